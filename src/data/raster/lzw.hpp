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
std::vector<std::uint8_t> lzw_expand(std::span<const std::uint8_t> compressed,
                                     std::uint64_t expected);

// One decoded row of `t`-byte samples (t of 1, 2, 4 or 8), `s` samples a
// pixel, written as the bit patterns of its first `keep` samples in the
// machine's byte order to `out` (keep x t bytes), with the predictor undone:
// 1 none; 2 horizontal differencing (each sample adds the one s before it,
// wrapping at 8 x t bits); 3 floating point (bytes add up with stride s, then
// the row's t byte planes, most significant first, join into samples).
// Without a predictor the row is read in the file's byte order. `scratch`
// holds the row for predictor 3 and is reused between rows. Samples past the
// row's end are left alone.
void unpack_row(std::span<const std::uint8_t> row, std::size_t t, std::size_t s, unsigned predictor,
                bool little_endian, std::size_t keep, std::uint8_t* out,
                std::vector<std::uint8_t>& scratch);

}  // namespace orvella::data::lzw

namespace orvella::data::geotiff {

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
    // The largest expanded chunk and the largest compressed one, bytes.
    std::uint64_t max_expanded = 268'435'456;
    std::uint64_t max_packed = 268'435'456;

    static LzwChunkTags of(const Decoder& decoder, std::uint64_t n);
};

// Chunk n of an LZW image read from `input` by our own expansion, with
// predictors undone; v x s x r samples row by row, padding columns of edge
// tiles dropped. The decoder's overload holds the chunk to the decoder's own
// limits. Errors are "GeoTIFF: " messages.
base::Result<ChunkSamples> lzw_decode_chunk(const LzwChunkTags& tags, ByteSource& input,
                                            std::uint64_t n);
base::Result<ChunkSamples> lzw_decode_chunk(Decoder& decoder, std::uint64_t n);

}  // namespace orvella::data::geotiff
