#pragma once
// Pictures (PNG, JPEG, BMP, WebP, GIF, ICO, recognised by their content) as unplaced
// rasters, ground-overlay pictures turned into their box, and rotated rasters
// resampled onto a north-up grid.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"

namespace orvella::data::picture {

// The picture branch of raster opening: bytes held in memory, named by the
// raster name. Messages begin with the name and ": ".
base::Result<RasterGrid> open_bytes(std::string_view name, std::span<const std::uint8_t> bytes);
// The same over a file, whose size is checked before any of it is read.
base::Result<RasterGrid> open_file(std::string_view name, const std::string& path);
// A ground overlay: the picture decoded within 4,096 x 4,096 pixels, placed
// in the box (west, south, east, north) and turned counter-clockwise by
// `angle` degrees about the box centre. A non-finite angle, or one below
// 1e-9 degrees, leaves it box-aligned.
base::Result<RasterGrid> open_in_box(std::string_view name, std::span<const std::uint8_t> bytes,
                                     const LonLatBox& box, double angle);
// Interleaved samples of `channels` per pixel, `width` x `height` of them,
// into one band per channel keeping every `step`-th row and column. A position
// past the end of `samples` gives NaN.
std::vector<std::vector<float>> split_bands(std::span<const std::uint8_t> samples,
                                            std::uint32_t width, std::uint32_t height,
                                            std::uint32_t channels, std::uint32_t step);
std::vector<std::vector<float>> split_bands(std::span<const std::uint16_t> samples,
                                            std::uint32_t width, std::uint32_t height,
                                            std::uint32_t channels, std::uint32_t step);
// The smallest reduction step (1, 2, 4, ... up to 1,048,576) at which the
// picture holds at most `max_samples` samples; none when even the largest
// does not fit.
std::optional<std::uint32_t> reduction_step(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t channels, std::uint64_t max_samples);
// `count` empty sample lists, each with room for ceil(width / step) x
// ceil(height / step) samples.
std::vector<std::vector<float>> band_buffers(std::uint32_t width, std::uint32_t height,
                                             std::uint32_t step, std::size_t count);

// A picture decoded to 8-bit red, green, blue and alpha (straight alpha),
// rows from the top.
struct Rgba8 {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// Decodes a PNG, JPEG, BMP or WebP picture held in memory. The stated sides
// are checked against the limits, and the decoded samples and the RGBA copy
// against `max_bytes`, before anything that large is allocated; the message
// is the codec's text.
base::Result<Rgba8> decode_rgba8(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                                 std::uint32_t max_height, std::uint64_t max_bytes);
// The same, a picture with a side above `fit_side` shrunk to fit within
// fit_side x fit_side keeping its proportions (each side rounded, at least 1),
// every new pixel the alpha-weighted average of the source pixels that fall
// on it. The full-size RGBA copy is never made: the reduction reads the
// decoded samples directly.
base::Result<Rgba8> decode_rgba8_fit(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                                     std::uint32_t max_height, std::uint64_t max_bytes,
                                     std::uint32_t fit_side);

enum class PictureFormat { Png, Jpeg, Bmp, WebP, Gif, Ico };
struct PictureHeader {
    PictureFormat format = PictureFormat::Png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The format and stated size of a picture, read from its header alone (no
// pixel is decoded; the JPEG reader's memory is held to `max_bytes`). An icon
// states the size of its largest entry. Nothing for an unknown format or a
// header that can't be read.
std::optional<PictureHeader> probe_header(std::span<const std::uint8_t> bytes,
                                          std::uint64_t max_bytes);

}  // namespace orvella::data::picture

namespace orvella::data::raster {

// Bands resampled north-up by nearest neighbour from an affine transform
// (X = a0 + c*a1 + r*a2, Y = a3 + c*a4 + r*a5).
struct TurnedBands {
    std::vector<std::vector<float>> bands;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    GeoTransform georef;
};
// The output keeps the source's extent with one square cell, grown until
// width x height x bands is within `budget`; cells no source cell covers are
// NaN. "the raster has no usable georeferencing" for a non-finite or
// degenerate transform; "W × H pixels turned is too large to open" when no
// cell size fits the budget.
base::Result<TurnedBands> turn_north_up(const std::vector<std::vector<float>>& bands,
                                        std::uint32_t width, std::uint32_t height,
                                        const std::array<double, 6>& a, std::uint64_t budget);

}  // namespace orvella::data::raster
