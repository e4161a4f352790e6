#pragma once
// GeoTIFF chunks (strips or tiles) turned into samples: the palette patch in
// front of every decoder, one chunk read with the LZW fall-back, and a whole
// image read at an integer step on several threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/raster/tiff_decoder.hpp"

namespace orvella::data::geotiff {

// Presents the palette images of a TIFF as grey ones: every
// PhotometricInterpretation entry of type SHORT and value 3 in the first 64
// directories reads as 1. The scan never fails on bad content; only seeking
// the wrapped source to 0 can fail.
class PaletteAsGrayReader final : public ByteSource {
  public:
    static base::Result<std::unique_ptr<PaletteAsGrayReader>> make(
        std::unique_ptr<ByteSource> inner);
    base::Result<std::size_t> read(std::span<std::uint8_t> out) override;
    base::Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override;
    // Whether any PhotometricInterpretation was patched.
    bool patched() const { return !patches_.empty(); }

  private:
    struct Patch {
        std::uint64_t pos;
        std::uint8_t first;
        std::uint8_t second;
    };
    PaletteAsGrayReader(std::unique_ptr<ByteSource> inner, std::vector<Patch> patches)
        : inner_(std::move(inner)), patches_(std::move(patches)) {}
    std::unique_ptr<ByteSource> inner_;
    std::vector<Patch> patches_;
    std::uint64_t pos_ = 0;
};

// "GeoTIFF: " + text: the lead of the GeoTIFF readers' error messages.
std::string lead(std::string_view text);
// a / b rounded up, for b > 0.
constexpr std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// The name of a sample kind's type ("UInt8", "Int16", "Float16", ...).
std::string sample_type_name(ChunkSamples::Kind kind);

// Decoded samples as 32-bit floats (each the nearest float of its value) and
// the name of their type ("UInt8", "Int16", "Float16", "Float64", ...).
std::pair<std::vector<float>, std::string> samples_to_f32(ChunkSamples samples);

// A palette of n colours from a ColorMap: entry i is (map[i] / 257,
// map[n + i] / 257, map[2n + i] / 257, 255), integer division. The caller
// checks that the map holds 3n values.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba8&) const = default;
};
std::vector<Rgba8> palette_from_color_map(std::span<const std::uint16_t> map, std::size_t n);

// Opens a file for a worker: an 8,192-byte read buffer behind the palette
// patch.
base::Result<std::unique_ptr<ByteSource>> open_file_decoder(const std::string& path);

// What a worker thread needs to open its own decoder on the same image.
struct ReopenFactory {
    std::function<base::Result<std::unique_ptr<ByteSource>>()> open;
    std::uint64_t image_index = 0;
    DecoderLimits limits;
    // Worker threads to start; 0 for as many as the machine has processors.
    unsigned workers = 0;
};

// One chunk of the current image; the decoder's own decoding, or for LZW
// images the decoder refuses, our own expansion with predictors 2 and 3
// undone. Errors are "GeoTIFF: " messages.
base::Result<ChunkSamples> read_chunk(Decoder& decoder, std::uint64_t n);

struct DecimatedBands {
    std::vector<std::vector<float>> bands;
    std::string sample_type;
};
// Every band of a width x height image at an integer step (every step-th
// column of every step-th row), ceil(width / step) x ceil(height / step)
// cells each, NaN where no chunk gives a value. With a factory and at least
// 16 chunks, read on up to 16 threads, each with its own decoder; fewer when
// the decoded chunks the threads hold at once would pass 480,000,000 bytes.
base::Result<DecimatedBands> read_bands_decimated(Decoder& decoder, std::uint32_t width,
                                                  std::uint32_t height, std::size_t bands,
                                                  bool apart, std::uint32_t step,
                                                  const std::optional<ReopenFactory>& factory);

// The chunk grid of one image as the decimated read walks it. Chunks are
// numbered plane by plane, and within a plane row of chunks by row of chunks,
// left to right.
struct ChunkLayout {
    std::uint64_t planes = 1;  // the band count when bands are stored apart, else 1
    std::uint64_t samples_per_chunk_pixel = 1;  // 1 when bands are stored apart
    std::uint32_t width = 0, height = 0;
    std::uint32_t chunk_width = 1, chunk_height = 1;  // at least 1
    std::uint32_t chunks_across = 0;
    std::uint32_t chunks_per_plane = 0;  // 4,294,967,295 when the product overflows
    bool bands_apart = false;

    // Left column, top row, visible columns and rows of chunk k.
    struct Place {
        std::uint64_t x0, y0, columns, rows;
    };
    Place place(std::uint64_t k) const;
    // Whether chunk k holds a pixel sampled at `step`.
    bool wanted(std::uint64_t k, std::uint32_t step) const;
};

// Writes the sampled pixels of chunk k (plane p) into the bands: chunky
// samples go to bands 0.. in pixel order, a plane's to band p. Writes past a
// band, past the samples or to a missing band are skipped. Typed samples are
// turned into floats one by one, only those kept.
void place_chunk(const ChunkLayout& layout, std::vector<std::vector<float>>& bands,
                 std::span<const float> samples, std::uint64_t plane, std::uint64_t k,
                 std::uint32_t step, std::uint64_t out_width);
void place_chunk(const ChunkLayout& layout, std::vector<std::vector<float>>& bands,
                 const ChunkSamples& samples, std::uint64_t plane, std::uint64_t k,
                 std::uint32_t step, std::uint64_t out_width);

// Tag helpers.
// (the largest BitsPerSample + 7) / 8, at least 1.
std::uint32_t bytes_per_sample(const Decoder& decoder);
std::uint16_t max_bits_per_sample(const Decoder& decoder);
bool is_lzw_compressed(const Decoder& decoder);
bool extra_sample_is_alpha(const Decoder& decoder);
std::uint32_t chunk_count(std::uint32_t width, std::uint32_t height, std::uint32_t chunk_width,
                          std::uint32_t chunk_height);
// The text of the first (name, text) pair named `name`, or none.
std::optional<std::string> param_value(std::span<const std::pair<std::string, std::string>> params,
                                       std::string_view name);
// Whether `param_value` finds the name and its text reads as a finite decimal number.
bool param_is_finite(std::span<const std::pair<std::string, std::string>> params,
                     std::string_view name);

}  // namespace orvella::data::geotiff
