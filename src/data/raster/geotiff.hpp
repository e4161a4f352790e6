#pragma once
// Whole-raster GeoTIFF reading: one image of a file, of bytes in memory or of
// the kept byte ranges of a remote file becomes a `RasterGrid`. An image over
// the sample budget is read from the largest stored reduced image that fits,
// or at a power-of-two step; the grid then records the full size.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"
#include "data/raster/chunks.hpp"
#include "data/raster/kept_parts.hpp"

namespace orvella::data::geotiff {

// Samples (width x height x bands) one whole-raster read may produce; its
// bytes may be four times as many.
inline constexpr std::uint64_t kSampleBudget = 120'000'000;

// Whether the current image is a transparency mask (NewSubfileType bit 2).
bool is_mask_image(const Decoder& decoder);
// Compression 7 (JPEG).
bool is_jpeg_compressed(const Decoder& decoder);

// A file by path, through an 8,192-byte read buffer; worker threads of a
// decimated read open the same path again.
base::Result<RasterGrid> read_file(const std::string& path, std::string_view name);

// The GeoTIFF held in the kept ranges of `reader` (its length and ranges; a
// fresh miss record and position 0 are used): the grid, or the first range
// that has to be fetched before trying again.
base::Result<OpenOutcome<RasterGrid>> read_kept_parts(const KeptPartsReader& reader,
                                                      std::string_view name);

// The reader itself over a patched source; `reopen` (its `open` only; the
// image index and limits are filled in here) lets worker threads open their
// own decoders.
base::Result<RasterGrid> read_raster(std::unique_ptr<PaletteAsGrayReader> source,
                                     std::string_view name, std::uint64_t budget,
                                     std::optional<ReopenFactory> reopen);

// Y, Cb, Cr bands turned into R, G, B in place (rounded, clamped to 0..255);
// anything but exactly three bands is left alone.
void ycbcr_to_rgb(std::vector<std::vector<float>>& bands);

}  // namespace orvella::data::geotiff

namespace orvella::data {

// A GeoTIFF held in memory.
base::Result<RasterGrid> open_geotiff_bytes(std::span<const std::uint8_t> bytes,
                                            std::string_view name);

}  // namespace orvella::data
