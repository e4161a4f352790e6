/*
 * Tells LAS from LAZ content and turns a path or a byte buffer into a lidar source. Callers reach
 * it all through the descriptor: `sniff` decides from the first bytes, and the two source
 * functions take the layer name and coordinate system from the options. A buffer is read in full
 * before its source is made, so a read error comes back instead of a source.
 */
#include "data/las/format.hpp"

#include <array>

#include "data/las/las.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::las {

namespace {

constexpr std::array<std::string_view, 2> kExtensions{"las", "laz"};

// A LAZ file flags its compressed point records in the top bits of the point
// format byte (offset 104).
std::optional<std::string_view> sniff(const format::ContentHead& head) {
    const auto b = head.bytes;
    if (!head.starts_with("LASF")) return std::nullopt;
    // Without byte 104 the compression bits can't be seen, so the answer is "las"; with it, 0x83
    // gives "laz".
    if (b.size() <= 104) return "las";
    return b[104] >= 0x40 ? "laz" : "las";
}

format::ProviderResult source_path(const std::string& path, const format::OpenOptions& options) {
    return format::boxed(
        LidarSource::open_file(path, format::layer_name(path, options), format::crs_of(options)));
}

format::ProviderResult source_bytes(std::string_view name,
                                    std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                    const format::OpenOptions& options) {
    auto read = read_bytes(*bytes, format::layer_name(name, options), format::crs_of(options));
    if (auto* e = std::get_if<DataError>(&read)) return std::move(*e);
    return std::make_unique<LidarSource>(std::get<LasRead>(std::move(read)));
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "las",
    .extensions = kExtensions,
    .sniff = sniff,
    .opens = format::Opens::InPlace,
    .caps = {.reads_in_place = true, .crs_override = true},
    .source_path = source_path,
    .source_bytes = source_bytes,
};

}  // namespace orvella::data::las
