// Hostile TIFF bytes through the palette patch and the decoder with the
// single-tile limits: walk the directories, read the tags the readers ask
// for, decode every chunk (with the LZW fall-back) and the whole image.
// Never crash, never exceed the limits, and every decoded chunk fits them.
#include "data/raster/tiff_decoder.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "data/raster/chunks.hpp"
#include "data/raster/lzw.hpp"

namespace gt = orvella::data::geotiff;

namespace {

std::size_t element_bytes(const gt::ChunkSamples& s) {
    return std::visit([](const auto& v) { return sizeof(v[0]); }, s.v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const gt::DecoderLimits limits = gt::DecoderLimits::tile();
    auto source =
        gt::PaletteAsGrayReader::make(gt::memory_source(std::span<const std::uint8_t>(data, size)));
    if (!source) return 0;
    auto decoder = gt::Decoder::open(std::move(*source), limits);
    if (!decoder) return 0;
    for (int image = 0; image < 4; ++image) {
        (void)decoder->color_type();
        for (std::uint16_t tag :
             {256, 257, 258, 259, 262, 273,   277,   278,   279,   284,   317,   320,   322,
              323, 324, 325, 338, 339, 33550, 33922, 34264, 34735, 34736, 34737, 42112, 42113}) {
            (void)decoder->tag_u16s(tag);
            (void)decoder->tag_u64s(tag);
            (void)decoder->tag_f64s(tag);
            (void)decoder->tag_ascii(tag);
        }
        const std::uint32_t w = decoder->width(), h = decoder->height();
        const std::uint32_t chunks = gt::chunk_count(w, h, 64, 64);
        for (std::uint64_t n = 0; n < 64 && n < chunks; ++n) {
            auto c = gt::read_chunk(*decoder, n);
            // Both the decoder's chunks and the LZW path's keep to the limits
            // (sub-byte samples unpack to a byte each).
            if (c && c->size() * element_bytes(*c) > limits.max_decoded) __builtin_trap();
        }
        if (static_cast<std::uint64_t>(w) * h <= 65536) {
            if (w > 0 && h > 0) {
                // The whole image, then every third pixel: each band holds
                // exactly the cells of its grid.
                for (std::uint32_t step : {1u, 3u}) {
                    auto bands =
                        gt::read_bands_decimated(*decoder, w, h, 1, false, step, std::nullopt);
                    const std::uint64_t cells = gt::ceil_div(w, step) * gt::ceil_div(h, step);
                    if (bands && (bands->bands.size() != 1 || bands->bands[0].size() != cells))
                        __builtin_trap();
                }
            }
        }
        if (!decoder->next_image()) break;
    }
    // The expansion alone, bounded by the expected size.
    const auto out =
        orvella::data::lzw::lzw_expand(std::span<const std::uint8_t>(data, size), 4096);
    if (out.size() > 4096) __builtin_trap();
    return 0;
}
