#pragma once
// The TIFF decoder the GeoTIFF readers work through: libtiff over a byte
// source of ours (a file with a read buffer, bytes in memory, or the kept byte
// ranges of a remote file), with per-decoder allocation limits. libtiff's own
// header stays inside the implementation.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace orvella::data::geotiff {

// TIFF tag numbers the raster readers and writers look up.
namespace tag {
inline constexpr std::uint16_t kNewSubfileType = 254;
inline constexpr std::uint16_t kBitsPerSample = 258;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kPhotometric = 262;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kSamplesPerPixel = 277;
inline constexpr std::uint16_t kRowsPerStrip = 278;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kPlanarConfiguration = 284;
inline constexpr std::uint16_t kPredictor = 317;
inline constexpr std::uint16_t kColorMap = 320;
inline constexpr std::uint16_t kTileWidth = 322;
inline constexpr std::uint16_t kTileLength = 323;
inline constexpr std::uint16_t kTileOffsets = 324;
inline constexpr std::uint16_t kTileByteCounts = 325;
inline constexpr std::uint16_t kExtraSamples = 338;
inline constexpr std::uint16_t kSampleFormat = 339;
inline constexpr std::uint16_t kPixelScale = 33550;
inline constexpr std::uint16_t kTiepoint = 33922;
inline constexpr std::uint16_t kTransformation = 34264;
inline constexpr std::uint16_t kKeyDirectory = 34735;
inline constexpr std::uint16_t kDoubleParams = 34736;
inline constexpr std::uint16_t kAsciiParams = 34737;
inline constexpr std::uint16_t kGdalNodata = 42113;
}  // namespace tag

// Where a seek is counted from.
enum class SeekFrom : std::uint8_t { Start, Current, End };

// A readable, seekable byte source. Errors are input/output error texts.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Copies up to `out.size()` bytes at the current position; 0 at the end.
    virtual base::Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
    // Moves the position; gives the new position from the start.
    virtual base::Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) = 0;
};

// A file opened for reading behind a read buffer of `buffer_bytes` (8,192 for
// the readers). The error is the system's text.
base::Result<std::unique_ptr<ByteSource>> open_file_source(const std::string& path,
                                                           std::size_t buffer_bytes = 8192);
// Bytes in memory, shared with the caller (they must outlive the source).
std::unique_ptr<ByteSource> memory_source(std::span<const std::uint8_t> bytes);

// Limits set on every decoder.
struct DecoderLimits {
    std::uint64_t max_decoded = 0;       // largest decoded result, bytes
    std::uint64_t max_tag_bytes = 0;     // largest value list of one tag, bytes
    std::uint64_t max_intermediate = 0;  // largest intermediate buffer, bytes

    // Whole-raster reads: 480,000,000 / 64 MiB / 256 MiB.
    static DecoderLimits whole() { return {480'000'000ull, 64ull << 20, 256ull << 20}; }
    // Single-tile access: 32 MiB / 16 MiB / 64 MiB.
    static DecoderLimits tile() { return {32ull << 20, 16ull << 20, 64ull << 20}; }
    bool operator==(const DecoderLimits&) const = default;
};

// The colour type of an image, as the decoder classifies it from
// PhotometricInterpretation, SamplesPerPixel and BitsPerSample.
struct ColorType {
    enum class Kind : std::uint8_t {
        Gray,
        RGB,
        Palette,
        GrayA,
        RGBA,
        CMYK,
        CMYKA,
        YCbCr,
        Lab,
        Multiband,
        Other
    };
    Kind kind = Kind::Gray;
    // Bit depth (the largest BitsPerSample).
    std::uint16_t bits = 8;
    // Samples per pixel (Multiband's n).
    std::uint16_t samples = 1;

    // "Gray(8)", "RGB(16)", "CMYK(8)", "Palette(8)", "Multiband(5)"-style text:
    // the kind's name and its bit depth in parentheses.
    std::string text() const;
    bool operator==(const ColorType&) const = default;
};

// The samples of one decoded chunk or image, row by row and, for chunky
// storage, pixel by pixel with the samples of a pixel together. F16 holds the
// raw half-precision bit patterns.
struct ChunkSamples {
    using Variant =
        std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                     std::vector<std::uint32_t>, std::vector<std::uint64_t>,
                     std::vector<std::uint16_t>, std::vector<float>, std::vector<double>,
                     std::vector<std::int8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                     std::vector<std::int64_t>>;
    // Variant indexes, in the order of the kinds.
    enum Kind : std::size_t { U8 = 0, U16, U32, U64, F16, F32, F64, I8, I16, I32, I64 };
    Variant v;

    Kind kind() const { return static_cast<Kind>(v.index()); }
    std::size_t size() const;
    // n zero samples of a kind.
    static ChunkSamples make(Kind k, std::size_t n);
};

// The sample kind of a SampleFormat and BitsPerSample pair: formats 1 and 4
// unsigned, 2 signed, 3 floating point (16, 32 or 64 bits); unsigned samples
// of 1 to 7 bits unpack to U8. Other pairs fail with "{bits}-bit samples of
// format {format} aren't supported".
base::Result<ChunkSamples::Kind> sample_kind_for(std::uint16_t format, std::uint16_t bits);

// One decoder on one byte source, positioned on one image (directory) of the
// file. Not shared between threads: workers open decoders of their own.
//
// JPEG-compressed YCbCr images are decoded to RGB by the decoder itself (the
// JPEG library converts and upsamples): their colour type stays YCbCr, but
// `read_chunk` gives R, G, B samples, so readers must not
// convert them again. Other YCbCr images come out as stored.
class Decoder {
  public:
    // Reads the header and the first directory. Errors are the decoder's
    // texts (without the "GeoTIFF: " lead, which callers add).
    static base::Result<Decoder> open(std::unique_ptr<ByteSource> source,
                                      const DecoderLimits& limits);
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;
    ~Decoder();

    // The directory the decoder is on, counting every directory from 0.
    std::uint64_t image_index() const;
    // Moves to a directory by index; the decoder's error text on failure.
    base::Result<void> seek_image(std::uint64_t index);
    // Moves to the next directory; fails at the end of the chain.
    base::Result<void> next_image();

    bool little_endian() const;
    bool big_tiff() const;
    std::uint32_t width() const;
    std::uint32_t height() const;
    // The colour type of the current image; the decoder's error text when the
    // tags needed to classify it cannot be read.
    base::Result<ColorType> color_type() const;

    // A tag's values; none when the tag is absent or cannot be read as such.
    // Integer tags of any integer type convert to the asked width when they
    // fit; `tag_f64s` also takes integer and rational tags.
    std::optional<std::vector<std::uint16_t>> tag_u16s(std::uint16_t tag) const;
    std::optional<std::vector<std::uint64_t>> tag_u64s(std::uint16_t tag) const;
    std::optional<std::vector<double>> tag_f64s(std::uint16_t tag) const;
    // An ASCII tag's text (up to its first NUL).
    std::optional<std::string> tag_ascii(std::uint16_t tag) const;

    // The decoder's own decoding of chunk n (strip or tile, numbered plane by
    // plane as TIFF numbers them), typed by SampleFormat and BitsPerSample.
    base::Result<ChunkSamples> read_chunk(std::uint64_t n);

    // Where chunk n's stored bytes lie: its offset and byte count, as the
    // decoder's own chunk list gives them; none for a chunk the list lacks.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> chunk_location(std::uint64_t n) const;

    // The limits the decoder was opened with.
    const DecoderLimits& limits() const;

    // The byte source, for reading raw chunk bytes (the LZW fall-back).
    ByteSource& input();

  private:
    struct Impl;
    explicit Decoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Fills `out` from the source's position: true when every byte came, false
// when the source ran dry first; an I/O error gives its text.
base::Result<bool> read_exact(ByteSource& source, std::span<std::uint8_t> out);

// The unsigned value of `bytes` (at most 8) bytes at p, least significant
// first when `little_endian`, else most significant first.
std::uint64_t uint_at(const std::uint8_t* p, std::size_t bytes, bool little_endian);

// The first value of an integer tag of the decoder's current image (as
// `tag_u64s` reads it); none when the tag is absent or empty.
std::optional<std::uint64_t> first_tag_value(const Decoder& decoder, std::uint16_t tag);

}  // namespace orvella::data::geotiff
