#pragma once
// Our own reading of LZW-compressed TIFF chunks, for the chunks the TIFF
// decoder refuses: the TIFF 6.0 LZW variant, row splitting in the file's byte
// order, and the undoing of predictors 2 (horizontal differencing) and 3
// (floating point).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "data/raster/tiff_decoder.hpp"

namespace orvella::data::lzw {

// Expands TIFF LZW bytes (codes most significant bit first, clear 256,
// end-of-information 257, widths 9 to 12 bits growing one code early) up to
// `expected` bytes. A damaged or unterminated stream is not an error: the
// bytes produced before the damage are returned and the caller judges their
// length.
std::vector<std::uint8_t> lzw_expand(std::span<const std::uint8_t> compressed, std::uint64_t expected);

// A decoded row cut into unsigned samples of `width` bytes (1 to 8), read
// least significant byte first when `little_endian`, else most significant
// first. A shorter last piece still gives one sample.
std::vector<std::uint64_t> row_samples(std::span<const std::uint8_t> row, std::size_t width, bool little_endian);

// Undoes horizontal differencing in place: each value adds the one `stride`
// positions before it, kept to the low 8 x `bytes` bits.
void undo_horizontal_differencing(std::vector<std::uint64_t>& values, std::size_t stride, unsigned bytes);

// Undoes the floating-point predictor on one row of `t`-byte samples with `s`
// samples a pixel: bytes add up with stride s, then the row's t byte planes
// (most significant first) are joined into raw sample bit patterns.
std::vector<std::uint64_t> undo_float_predictor(std::span<const std::uint8_t> row, std::size_t s, std::size_t t);

}  // namespace orvella::data::lzw

namespace orvella::data::geotiff {

// An empty sample list for the LZW path (8, 16, 32 or 64 bits; floats of 32
// or 64 bits), with room for `capacity` samples; other pairs fail with
// "{}-bit samples of format {} aren't supported".
base::Result<ChunkSamples> sample_buffer_for(std::uint16_t format, std::uint16_t bits, std::size_t capacity);

// Appends raw values, each narrowed to the list's kind by keeping its low bits
// (32-bit and 64-bit floats take the bit patterns). F16 lists take nothing.
void append_samples(ChunkSamples& list, std::span<const std::uint64_t> raw);

// What the LZW path reads of one image's tags for chunk n; absent tags stay
// empty.
struct LzwChunkTags {
    std::uint32_t width = 0, height = 0;
    bool little_endian = true;
    std::optional<std::uint64_t> tile_width, tile_length, rows_per_strip;
    std::optional<std::vector<std::uint16_t>> bits;
    std::optional<std::vector<std::uint16_t>> sample_format;
    std::optional<std::uint64_t> samples_per_pixel;
    std::optional<std::uint16_t> planar, predictor, photometric;
    std::optional<std::uint64_t> offset, byte_count;  // of chunk n

    static LzwChunkTags of(const Decoder& decoder, std::uint64_t n);
};

// Chunk n of an LZW image read from `input` by our own expansion, with
// predictors undone; v x s x r samples row by row, padding columns of edge
// tiles dropped. Errors are "GeoTIFF: " messages.
base::Result<ChunkSamples> lzw_decode_chunk(const LzwChunkTags& tags, ByteSource& input, std::uint64_t n);
base::Result<ChunkSamples> lzw_decode_chunk(Decoder& decoder, std::uint64_t n);

}  // namespace orvella::data::geotiff
