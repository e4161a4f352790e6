#pragma once
// What the whole-set reader and the streamed source share about a set's files:
// where the side files of a .shp are, whatever the letter case of their names;
// the 100-byte header of the .shp and .shx; the coordinate system a .prj names;
// and the test that an extent can be longitude/latitude at all.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/read/path_tests.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::shp {

// Bytes of a .shp or .shx header.
inline constexpr std::size_t kHeaderBytes = 100;

// The header facts of a .shp or .shx.
struct FileHeader {
    // The file length the header declares, in 16-bit words.
    std::int32_t file_words = 0;
    std::int32_t shape_type = 0;
    // The stored box: min x, min y, max x, max y.
    geom::Extent box;

    // The declared length in bytes; none when it is shorter than the header.
    std::optional<std::uint64_t> declared_length() const;
};

// The header at the start of `bytes`; `ext` ("shp" or "shx") names the file in
// the messages: "the .{ext} header is cut short" below 100 bytes, "not a .{ext}
// file" without the file code 9994.
base::Result<FileHeader> parse_header(std::span<const std::uint8_t> bytes, std::string_view ext);

// The coordinate system a .prj text names: none without text; none with the
// warning "the .prj file: {error}; coordinates are read as longitude/latitude"
// when the text does not read; otherwise the system, with its note added as
// "the .prj file: {note}".
std::optional<Crs> prj_system(const std::optional<std::string>& prj,
                              std::vector<std::string>& warnings);
// The warning for a .prj whose system cannot be used: "the .prj file:
// {error}; coordinates are read as longitude/latitude".
std::string unusable_prj_warning(std::string_view error);

// The warning of a set whose coordinates cannot be longitude/latitude.
inline constexpr std::string_view kNotLonLatWarning =
    "coordinates are not longitude/latitude; Orvella reads them as WGS 84 and they may draw out of "
    "place";

// True when `extent` is not empty and reaches beyond -180.5 .. 180.5 in x or
// -90.5 .. 90.5 in y: half a degree of slack over longitude/latitude.
bool beyond_lonlat(const geom::Extent& extent);

}  // namespace orvella::data::shp
