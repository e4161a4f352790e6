#pragma once
// Pictures written: PNG through libpng and JPEG through libjpeg-turbo, from
// interleaved samples with rows from the top.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"

namespace orvella::data::picture {

// What a PNG holds: 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA) channels
// of 8 or 16 bits; or, with a palette, one 8-bit channel of indexes.
struct PngPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 1;
    std::uint32_t bit_depth = 8;
    // width x height x channels samples in the one that matches bit_depth.
    std::vector<std::uint8_t> samples8;
    std::vector<std::uint16_t> samples16;
    std::vector<PaletteEntry> palette;
    // The grey level or RGB colour that stands for no value (a tRNS chunk):
    // one value for grey, three for RGB.
    std::vector<std::uint16_t> transparent;
};

// The PNG bytes, or the codec's message ("the picture has no pixels" for a
// zero side, "a PNG holds 1 to 4 channels of 8 or 16 bits" for other shapes).
base::Result<std::vector<std::uint8_t>> encode_png(const PngPicture& picture);

// A baseline JPEG of 8-bit grey (1 channel) or RGB (3 channels) samples at a
// quality of 1 to 100, or the codec's message.
base::Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> samples,
                                                    std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t channels, int quality);

// A raster's bands as a PNG, as GDAL's PNG driver writes one: 1 band grey (or
// palette indexes with its colour table), 2 grey and alpha, 3 RGB, 4 RGBA,
// in 8 bits for Byte samples and 16 for UInt16. The nodata value becomes the
// transparent grey or colour (the palette entry made clear); a cell with no
// value is written as it, or 0 without one. Every band is written when
// `band` is none or the raster is a colour one, else band `band` alone. Other
// sample types and band counts are "unsupported file type: ..." (the
// DataError text).
base::Result<std::vector<std::uint8_t>> export_png(const RasterGrid& raster,
                                                   std::optional<std::uint64_t> band);

}  // namespace orvella::data::picture
