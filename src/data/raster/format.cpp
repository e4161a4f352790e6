/*
 * Describes the raster formats to the format registry: a descriptor pairs a list of file
 * extensions with a look at the first bytes, which recognises TIFF alone among them.
 */
#include "data/raster/format.hpp"

#include <array>

namespace orvella::data::raster {

namespace {

constexpr std::array<std::string_view, 7> kExtensions{"tif", "tiff", "asc", "png",
                                                      "jpg", "jpeg", "pdf"};

// Classic and BigTIFF headers, in either byte order.
std::optional<std::string_view> sniff(const format::ContentHead& head) {
    const auto b = head.bytes;
    if (b.size() < 4) return std::nullopt;
    // The byte order decides where the version's zero byte lies: 49 49 2A 00 is little-endian, 4D
    // 4D 00 2A big-endian.
    if ((b[0] == 'I' && b[1] == 'I' && (b[2] == 0x2A || b[2] == 0x2B) && b[3] == 0) ||
        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 0x2A || b[3] == 0x2B)))
        return "tif";
    return std::nullopt;
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "raster",
    .extensions = kExtensions,
    .sniff = sniff,
    .opens = format::Opens::Raster,
};

}  // namespace orvella::data::raster
