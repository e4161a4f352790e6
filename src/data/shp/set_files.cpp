/*
 * Decodes the fixed header of a .shp or .shx, turns .prj text into a coordinate system and tests
 * an extent against degree limits. A bad header is returned as an error, while an unreadable .prj
 * only adds a warning, so the caller can go on without a system.
 */
#include "data/shp/set_files.hpp"

#include <system_error>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "data/crs/wkt.hpp"

namespace orvella::data::shp {

namespace {

constexpr std::int32_t kFileCode = 9994;
constexpr double kLonLimit = 180.5;
constexpr double kLatLimit = 90.5;

}  // namespace

std::optional<std::uint64_t> FileHeader::declared_length() const {
    // The signed comparison also refuses negative lengths: 49 words give none, 50 give 100 bytes.
    // Widening before doubling keeps large lengths from overflowing 32 bits.
    if (file_words < std::int32_t(kHeaderBytes / 2)) return std::nullopt;
    return std::uint64_t(file_words) * 2;
}

base::Result<FileHeader> parse_header(std::span<const std::uint8_t> bytes, std::string_view ext) {
    const std::string which(ext);
    if (bytes.size() < kHeaderBytes) return base::fail("the ." + which + " header is cut short");
    if (base::load_be<std::int32_t>(bytes.data()) != kFileCode)
        return base::fail("not a ." + which + " file");
    FileHeader header;
    // Byte order changes within the header: the file code and length are big-endian, the shape
    // type and box little-endian.
    header.file_words = base::load_be<std::int32_t>(bytes.data() + 24);
    header.shape_type = base::load_le<std::int32_t>(bytes.data() + 32);
    header.box = geom::Extent{
        base::load_le<double>(bytes.data() + 36), base::load_le<double>(bytes.data() + 44),
        base::load_le<double>(bytes.data() + 52), base::load_le<double>(bytes.data() + 60)};
    return header;
}

std::string unusable_prj_warning(std::string_view error) {
    return "the .prj file: " + std::string(error) + "; coordinates are read as longitude/latitude";
}

std::optional<Crs> prj_system(const std::optional<std::string>& prj,
                              std::vector<std::string>& warnings) {
    if (!prj) return std::nullopt;
    auto read = crs::wkt_to_proj(*prj);
    if (!read) {
        warnings.push_back(unusable_prj_warning(read.error()));
        return std::nullopt;
    }
    if (read->warning) warnings.push_back("the .prj file: " + *read->warning);
    return std::move(read->crs);
}

bool beyond_lonlat(const geom::Extent& e) {
    // The limits themselves pass: a max_x of 180.5 is accepted, 181 is not.
    return !e.is_empty() && (e.min_x < -kLonLimit || e.max_x > kLonLimit || e.min_y < -kLatLimit ||
                             e.max_y > kLatLimit);
}

}  // namespace orvella::data::shp
