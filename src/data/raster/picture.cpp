/*
 * Decodes PNG, JPEG, WebP, BMP, GIF and ICO bytes into raster grids or RGBA pixels, and resamples
 * turned rasters onto north-up grids. Bytes are recognised by their signature, decoded into a
 * `Decoded` under the caller's limits, then split into float bands or converted to RGBA. Sizes
 * stated in a header are checked before the pixel buffers are made. PNG and JPEG can instead feed
 * rows straight into a RowReducer, so a large picture is never held whole. Their libraries report
 * errors by longjmp, so buffers that must survive a jump belong to structures outside the
 * jumped-over code.
 */
#include "data/raster/picture.hpp"

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

#include "base/read_file.hpp"
#include "data/dataset.hpp"
#include "data/raster/bmp.hpp"
#include "data/raster/png_errors.hpp"
#include "data/raster/tiff_decoder.hpp"

namespace orvella::data::raster {

namespace {

// The largest 32-bit unsigned value, since the output sides are cast to that type once they pass.
constexpr double kMaxTurnedSide = 4294967295.0;

// The bounding box, in map units, of the source raster's four transformed corners.
struct TurnExtent {
    double minx = 0.0, maxx = 0.0, miny = 0.0, maxy = 0.0;
};

// Output sides for a square cell of size e over the extent, at least 1 each.
std::pair<double, double> turned_sides(const TurnExtent& ext, double e) {
    // Rounding up keeps the far edge covered: an extent of 10.2 with cells of 1 gives 11 cells.
    // The floor of 1 keeps a degenerate extent from giving an empty grid.
    const double nx = std::max(std::ceil((ext.maxx - ext.minx) / e), 1.0);
    const double ny = std::max(std::ceil((ext.maxy - ext.miny) / e), 1.0);
    return {nx, ny};
}

bool turned_fits(double nx, double ny, double bands, std::uint64_t budget) {
    // Written as negated comparisons so that NaN and infinity fail too; casting either to an
    // integer below would be undefined.
    if (!(nx <= kMaxTurnedSide) || !(ny <= kMaxTurnedSide)) return false;
    // Both sides are whole numbers below 2^32, so the product of the first two
    // is exact in 64 bits; the band count may still overflow it.
    const auto cells = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(ny);
    // `bands` is at least 1 as the caller passes it, so the division in the next test has a
    // nonzero divisor. That division finds the overflow before the multiplication could wrap.
    const auto nb = static_cast<std::uint64_t>(bands);
    if (cells > std::numeric_limits<std::uint64_t>::max() / nb) return false;
    return cells * nb <= budget;
}

}  // namespace

// Places a raster with a rotated or sheared transform on a square-celled north-up grid by
// nearest-cell lookup. The transform maps column c and row r to x = a[0] + c*a[1] + r*a[2] and y =
// a[3] + c*a[4] + r*a[5]. `budget` caps output cells times bands; when the natural cell size
// exceeds it, the cells are enlarged rather than the request refused. Output cells outside the
// source stay NaN.
base::Result<TurnedBands> turn_north_up(const std::vector<std::vector<float>>& bands,
                                        std::uint32_t width, std::uint32_t height,
                                        const std::array<double, 6>& a, std::uint64_t budget) {
    const double det = a[1] * a[5] - a[2] * a[4];
    for (double v : a) {
        if (!std::isfinite(v)) return base::fail("the raster has no usable georeferencing");
    }
    // A zero determinant means rows and columns run along the same line, so the transform has no
    // inverse. isnormal also rejects subnormal, infinite and NaN values, which would ruin the
    // divisions by `det` further down.
    if (!std::isnormal(det)) return base::fail("the raster has no usable georeferencing");
    const std::uint64_t cells_in = static_cast<std::uint64_t>(width) * height;
    // The copy loop indexes each band by row * width + column without another check, so the sizes
    // must match exactly.
    for (const auto& b : bands) {
        if (b.size() != cells_in) return base::fail("band sizes don't match the raster size");
    }

    const double w = width;
    const double h = height;
    TurnExtent ext{
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    const std::array<std::pair<double, double>, 4> corners{
        {{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}};
    // An affine transform sends the raster's rectangle to a parallelogram, whose extremes lie at
    // its corners, so four points are enough for the bounding box.
    for (const auto& [c, r] : corners) {
        const double x = a[0] + c * a[1] + r * a[2];
        const double y = a[3] + c * a[4] + r * a[5];
        ext.minx = std::min(ext.minx, x);
        ext.maxx = std::max(ext.maxx, x);
        ext.miny = std::min(ext.miny, y);
        ext.maxy = std::max(ext.maxy, y);
    }

    // The side of a square with the area of one source cell, which keeps the resolution about the
    // same. For a[1]=6, a[2]=8, a[4]=8, a[5]=-6 the determinant is -100 and e is 10.
    double e = std::sqrt(std::fabs(det));
    // Counted as at least one band, so that a raster without bands still has its grid size bounded
    // and the overflow test never divides by zero.
    const double nbands = static_cast<double>(std::max<std::size_t>(bands.size(), 1));
    auto [nx, ny] = turned_sides(ext, e);
    // Cell count falls with the square of the cell size, so e grows by the square root of the
    // excess: four times over budget doubles e and halves both sides. Rounding the sides up can
    // leave the count slightly over, and the minimum growth of 1.01 keeps the loop moving. It
    // stops after 64 rounds, so the test is repeated afterwards.
    for (int i = 0; i < 64 && !turned_fits(nx, ny, nbands, budget); ++i) {
        const double over =
            nx * ny * nbands / static_cast<double>(std::max<std::uint64_t>(budget, 1));
        e *= std::max(std::sqrt(over), 1.01);
        std::tie(nx, ny) = turned_sides(ext, e);
    }
    if (!turned_fits(nx, ny, nbands, budget)) {
        return base::fail(std::to_string(width) + " × " + std::to_string(height) +
                          " pixels turned is too large to open");
    }

    TurnedBands out;
    out.width = static_cast<std::uint32_t>(nx);
    out.height = static_cast<std::uint32_t>(ny);
    // The origin is the top-left corner, hence the largest y, and rows go down through the
    // negative y step.
    out.georef = GeoTransform{ext.minx, ext.maxy, e, -e};
    const std::size_t ocells = static_cast<std::size_t>(out.width) * out.height;
    // NaN marks the corners of the turned grid that no source cell covers.
    out.bands.assign(bands.size(),
                     std::vector<float>(ocells, std::numeric_limits<float>::quiet_NaN()));
    for (std::uint32_t r = 0; r < out.height; ++r) {
        // The centre of the output row, taken relative to the source origin so that the inverse
        // below needs no translation.
        const double y = ext.maxy - (r + 0.5) * e - a[3];
        for (std::uint32_t c = 0; c < out.width; ++c) {
            const double x = ext.minx + (c + 0.5) * e - a[0];
            // The inverse of the 2 x 2 part of the transform gives fractional source coordinates;
            // floor picks the cell containing the output centre. Walking the output and looking
            // back, rather than pushing source cells forward, leaves no holes.
            const double sc = std::floor((a[5] * x - a[2] * y) / det);
            const double sr = std::floor((a[1] * y - a[4] * x) / det);
            // The bounds are tested while the values are still doubles, because casting a negative
            // or huge one to an index would be undefined. The negated form also skips NaN.
            if (!(sc >= 0.0 && sc < w && sr >= 0.0 && sr < h)) continue;
            const std::size_t from =
                static_cast<std::size_t>(sr) * width + static_cast<std::size_t>(sc);
            const std::size_t to = static_cast<std::size_t>(r) * out.width + c;
            for (std::size_t b = 0; b < bands.size(); ++b) out.bands[b][to] = bands[b][from];
        }
    }
    return out;
}

}  // namespace orvella::data::raster

namespace orvella::data::picture {

namespace {

// A picture source, its decoded pixels and the raster samples may each be this
// large at most.
constexpr std::uint64_t kMaxPictureBytes = 480'000'000;
// As floats these samples take 480,000,000 bytes, the same figure as the limit on the decoded
// pixels.
constexpr std::uint64_t kMaxRasterSamples = 120'000'000;
// Equal to 2^20, the last factor the doubling search in reduction_step tries.
constexpr std::uint32_t kMaxReduction = 1'048'576;
// Ground-overlay pictures are decoded within these bounds.
constexpr std::uint32_t kOverlaySide = 4096;
// Room for a full 4096 x 4096 picture at 8 bytes a pixel, which is four 16-bit channels.
constexpr std::uint64_t kOverlayBytes = 134'217'728;
constexpr double kOverlayMaxSide = 16384.0;
constexpr double kOverlayMaxCells = 33'554'432.0;
// In degrees. Turns smaller than this are treated as none, which spares the picture a resampling.
constexpr double kIgnoredAngle = 0.000000001;

std::string too_large(std::string_view name) {
    return std::string(name) +
           ": the picture is too large to open: save it as a TIFF, which is read at a reduced size";
}

std::string named(std::string_view name, std::string_view text) {
    std::string s(name);
    s += ": ";
    s += text;
    return s;
}

// The decoders share the bitmap decoder's limits and failure.
using DecodeLimits = bmp::Limits;
using DecodeFailure = bmp::Failure;

// Interleaved samples, 8-bit in `b8` or 16-bit in `b16`.
struct Decoded {
    // The sample vector in use holds width x height x channels values, row by row; `wide` says
    // which of the two it is. When a decoder shrinks while reading, both vectors stay empty and
    // only these sides and the layout are filled in.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    bool wide = false;
    std::vector<std::uint8_t> b8;
    std::vector<std::uint16_t> b16;
};

using Format = PictureFormat;

// These byte readers do no bounds check: the caller must know that two bytes, or four for the
// 32-bit ones, are present at `at`. Assembling values from single bytes makes the result
// independent of the machine's byte order and of alignment.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (static_cast<std::uint32_t>(b[at]) << 24) |
           (static_cast<std::uint32_t>(b[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b[at + 2]) << 8) | b[at + 3];
}

bool looks_like_gif(std::span<const std::uint8_t> b) {
    return b.size() >= 6 &&
           (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0);
}

// An icon file's header: reserved 0, type 1, at least one entry, and the whole
// directory present.
bool looks_like_ico(std::span<const std::uint8_t> b) {
    // The size test comes first so that the header reads stay in range. One entry needs 6 + 16 =
    // 22 bytes, three need 54.
    if (b.size() < 6 || le16(b, 0) != 0 || le16(b, 2) != 1) return false;
    const std::uint32_t count = le16(b, 4);
    return count > 0 && b.size() >= 6 + 16 * static_cast<std::size_t>(count);
}

// Goes by content alone, so a picture with the wrong extension still reaches the right decoder. A
// match promises little beyond the signature: a GIF is accepted from 6 bytes, so later header
// reads need their own length checks.
std::optional<Format> recognise(std::span<const std::uint8_t> b) {
    if (looks_like_gif(b)) return Format::Gif;
    if (looks_like_ico(b)) return Format::Ico;
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Format::Png;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
        std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
        return Format::WebP;
    }
    if (bmp::looks_like_bmp(b)) return Format::Bmp;
    return std::nullopt;
}

using bmp::fail_with;

// One row of decoded samples (8-bit, or native 16-bit when `wide`) as 8-bit
// straight RGBA.
void row_to_rgba8(const void* row, std::uint32_t width, std::uint32_t channels, bool wide,
                  std::uint8_t* out) {
    // Both views point at the same row; `wide` decides which one is read.
    const auto* b8 = static_cast<const std::uint8_t*>(row);
    const auto* b16 = static_cast<const std::uint16_t*>(row);
    const auto sample = [&](std::size_t i) -> std::uint8_t {
        if (!wide) return b8[i];
        // Scales 0..65535 to 0..255 with rounding: 32768 gives (32768 * 255 + 32767) / 65535 =
        // 128. The largest numerator is 16,744,192, well inside 32 bits.
        return static_cast<std::uint8_t>((static_cast<std::uint32_t>(b16[i]) * 255 + 32767) /
                                         65535);
    };
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t at = std::size_t{x} * channels;
        std::uint8_t* o = out + 4 * std::size_t{x};
        // One or two channels are grey, with alpha second, and the grey value is repeated in red,
        // green and blue. Three or four are colour. A missing alpha becomes 255, fully opaque.
        if (channels <= 2) {
            o[0] = o[1] = o[2] = sample(at);
            o[3] = channels == 2 ? sample(at + 1) : 255;
        } else {
            o[0] = sample(at);
            o[1] = sample(at + 1);
            o[2] = sample(at + 2);
            o[3] = channels == 4 ? sample(at + 3) : 255;
        }
    }
}

// A picture of w x h reduced to nw x nh as its rows arrive, top first: each
// source pixel falls on the new pixel floor(x * nw / w), floor(y * nh / h),
// and each new pixel averages the ones that fall on it, its colours weighted
// by alpha so that transparent pixels lend it no colour. Only one new row of
// sums is held besides the result.
class RowReducer {
  public:
    // Expects nw <= w and nh <= h, with the new sides at least 1; when enlarging, some new pixels
    // would receive no source pixel and stay zero.
    RowReducer(std::uint32_t w, std::uint32_t h, std::uint32_t nw, std::uint32_t nh)
        : w_(w),
          h_(h),
          nw_(nw),
          nh_(nh),
          out_(std::size_t{nw} * nh * 4, 0),
          sums_(std::size_t{nw} * 4, 0),
          counts_(nw, 0) {}

    // Rows must come in order from 0, since the sums of one output row are shared and written out
    // when the output row changes. With h = 5 and nh = 2, source rows 0 to 2 go to output row 0,
    // and rows 3 and 4 to output row 1.
    void add_row(std::uint32_t y, const std::uint8_t* rgba) {
        const std::uint64_t oy = std::uint64_t{y} * nh_ / h_;
        // Output row 0 is current from the start, so the first source row triggers no flush.
        if (oy != current_) {
            flush();
            current_ = oy;
        }
        for (std::uint32_t x = 0; x < w_; ++x) {
            const std::uint64_t ox = std::uint64_t{x} * nw_ / w_;
            const std::uint8_t* px = rgba + 4 * std::size_t{x};
            std::uint64_t* s = sums_.data() + 4 * static_cast<std::size_t>(ox);
            // Colours are weighted by alpha; the weights add up in s[3], which later serves both
            // as the divisor for colour and as the sum for mean alpha.
            s[0] += std::uint64_t{px[0]} * px[3];
            s[1] += std::uint64_t{px[1]} * px[3];
            s[2] += std::uint64_t{px[2]} * px[3];
            s[3] += px[3];
            ++counts_[static_cast<std::size_t>(ox)];
        }
    }

    // The last output row is still in the sums, since no following row has flushed it. The result
    // is moved out, so this may be called once, after the final row.
    std::vector<std::uint8_t> finish() {
        flush();
        return std::move(out_);
    }

  private:
    void flush() {
        std::uint8_t* row = out_.data() + static_cast<std::size_t>(current_) * nw_ * 4;
        for (std::uint32_t ox = 0; ox < nw_; ++ox) {
            const std::uint64_t n = counts_[ox];
            std::uint64_t* s = sums_.data() + 4 * std::size_t{ox};
            if (n != 0) {
                const std::uint64_t a = s[3];
                // Averages round to nearest by adding half the divisor. An opaque red pixel (255,
                // alpha 255) and a transparent black one give alpha (255 + 1) / 2 = 128 and red
                // (65025 + 127) / 255 = 255: the red is not darkened by its transparent neighbour.
                row[4 * ox + 3] = static_cast<std::uint8_t>((a + n / 2) / n);
                // With a total alpha of 0 there is no colour to recover and the division would be
                // by zero, so the colour is set to black.
                for (int k = 0; k < 3; ++k)
                    row[4 * ox + k] = a == 0 ? 0 : static_cast<std::uint8_t>((s[k] + a / 2) / a);
            }
            // Cleared here so that the next output row starts from zero without new allocations.
            s[0] = s[1] = s[2] = s[3] = 0;
            counts_[ox] = 0;
        }
    }

    std::uint32_t w_, h_, nw_, nh_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> counts_;
    std::uint64_t current_ = 0;
};

// The sides a picture of w x h shrinks to within fit x fit, keeping its
// proportions (each rounded, at least 1); the same sides when it fits.
std::pair<std::uint32_t, std::uint32_t> fitted_sides(std::uint32_t w, std::uint32_t h,
                                                     std::uint32_t fit) {
    if (w <= fit && h <= fit) return {w, h};
    // The tighter side sets the factor: 8000 x 3000 into 2000 gives 0.25, so 2000 x 750. For 10000
    // x 2 into 1000 the height rounds to 0 and is lifted to 1.
    const double f = std::min(static_cast<double>(fit) / w, static_cast<double>(fit) / h);
    return {static_cast<std::uint32_t>(std::max(std::round(w * f), 1.0)),
            static_cast<std::uint32_t>(std::max(std::round(h * f), 1.0))};
}

// Asks a decoder that can give its rows one at a time to shrink a picture
// larger than `fit_side` as the rows arrive, instead of holding it whole.
struct ShrinkRequest {
    // Both sides of the result end up at most this long; a picture that already fits is decoded
    // whole instead, leaving `reducer` empty.
    std::uint32_t fit_side = 0;
    std::optional<RowReducer> reducer;  // set when the rows went through it
    // The row being read and its RGBA copy, for either codec (kept here, out
    // of the reach of a decoder's longjmp).
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> rgba_row;
};

// ---- PNG (libpng; errors come back through longjmp, so the state that must
// outlive one lives in this caller-owned context) ----

constexpr std::uint64_t kMaxDeflateRatio = 1100;

// The input cursor, the error text and the row pointers of one decode. `at` never passes the end
// of `bytes`, which keeps the subtraction in png_read_bytes from wrapping.
struct PngContext {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    char error[256] = {};
    std::vector<png_bytep> rows;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in decode_png, so the copy below runs
    // only when enough bytes remain.
    if (ctx->bytes.size() - ctx->at < length) png_error(png, "the file is cut short");
    std::memcpy(out, ctx->bytes.data() + ctx->at, length);
    ctx->at += length;
}

// Reads a PNG as 1 to 4 channels of 8 or 16 bits. With `shrink` set and a picture larger than its
// side, rows go one at a time into the reducer and `out` receives only the sides and layout.
// Returns false with `failure` filled in, whether the cause is a limit or a libpng error.
bool decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Decoded& out,
                DecodeFailure& failure, ShrinkRequest* shrink = nullptr) {
    PngContext ctx;
    ctx.bytes = bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx,
                                             png_errors::failed<PngContext>, png_errors::warned);
    if (png == nullptr) return fail_with(failure, "the PNG decoder couldn't start");
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail_with(failure, "the PNG decoder couldn't start");
    }
    // Set when the stated size is refused, so that the failure is not taken
    // for a decoding error.
    volatile bool refused = false;
    // libpng errors raised from here on return to this point with a nonzero value. The jump runs
    // no destructors, so nothing that owns memory may be created as a local between here and the
    // end of the function.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail_with(failure, std::string("damaged PNG: ") + ctx.error);
    }
    png_set_read_fn(png, &ctx, png_read_bytes);
    // Sizes are checked here against the caller's limits instead.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    // Reads the chunks before the pixel data, so sides, colour type and depth are known before any
    // pixels are decoded.
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Deflate expands at most 1,032 times (the constant leaves a margin): a
    // file too short to hold the stated pixels is refused before their buffer
    // is made.
    const unsigned __int128 stated_bits =
        static_cast<unsigned __int128>(w) * h * png_get_channels(png, info) * depth;
    // A 1,000-byte file can account for 1,100,000 bytes of pixels at this ratio, so one stating
    // 1000 x 1000 at 3 bytes a pixel is refused. The product is kept in 128 bits because sides
    // near 2^31 with four 16-bit channels need about 68.
    if (stated_bits / 8 > static_cast<unsigned __int128>(bytes.size()) * kMaxDeflateRatio) {
        png_error(png, "the file is too short for the picture it states");
    }
    // These conversions reduce the PNG colour types to 1 to 4 plain channels: palette entries
    // become RGB, low-depth grey becomes 8-bit, and a transparency chunk becomes an alpha channel.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    // PNG stores 16-bit samples most significant byte first; they are read as native integers
    // later, so little-endian machines need the bytes swapped.
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    png_set_interlace_handling(png);
    // Applies the conversions requested above to the stored layout. The channel count, depth and
    // row size must be asked for after this call, since they differ from the file's: a palette
    // picture goes from 1 channel to 3 or 4.
    png_read_update_info(png, info);
    const std::uint32_t channels = png_get_channels(png, info);
    const bool wide = png_get_bit_depth(png, info) == 16;
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    // The row pointers and buffer sizes below assume tightly packed rows of this layout, so a
    // mismatch would make libpng write outside them.
    if (channels < 1 || channels > 4 ||
        rowbytes != static_cast<std::size_t>(w) * channels * (wide ? 2 : 1)) {
        png_error(png, "unexpected pixel layout");
    }
    // Interlaced pixels arrive in several passes over the whole picture, so no row is final until
    // the last pass and they cannot be shrunk row by row.
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const bool streamed =
        shrink != nullptr && !interlaced && (w > shrink->fit_side || h > shrink->fit_side);
    const auto [nw, nh] = streamed ? fitted_sides(w, h, shrink->fit_side)
                                   : std::pair<std::uint32_t, std::uint32_t>{w, h};
    if (streamed) {
        // Only the shrunk picture is held: the limits apply to the stated
        // sides and to the result's bytes.
        if (!bmp::within_limits(w, h, 0, limits, failure) ||
            !bmp::within_limits(nw, nh, 4, DecodeLimits{0, 0, limits.max_bytes}, failure)) {
            // The limit check has already written its reason to `failure`; the flag lets control
            // reach the common cleanup below.
            refused = true;
        } else {
            out.width = w;
            out.height = h;
            out.channels = channels;
            out.wide = wide;
            shrink->row.resize(rowbytes);
            shrink->rgba_row.resize(std::size_t{w} * 4);
            shrink->reducer.emplace(w, h, nw, nh);
            for (std::uint32_t y = 0; y < h; ++y) {
                png_read_row(png, shrink->row.data(), nullptr);
                row_to_rgba8(shrink->row.data(), w, channels, wide, shrink->rgba_row.data());
                shrink->reducer->add_row(y, shrink->rgba_row.data());
            }
        }
    } else if (!bmp::within_limits(w, h, static_cast<std::uint64_t>(channels) * (wide ? 2 : 1),
                                   limits, failure)) {
        refused = true;
    } else {
        out.width = w;
        out.height = h;
        out.channels = channels;
        out.wide = wide;
        std::uint8_t* base = nullptr;
        const std::size_t samples = static_cast<std::size_t>(w) * h * channels;
        if (wide) {
            out.b16.resize(samples);
            base = reinterpret_cast<std::uint8_t*>(out.b16.data());
        } else {
            out.b8.resize(samples);
            base = out.b8.data();
        }
        ctx.rows.resize(h);
        // Each pointer leads into the output buffer itself, so libpng writes the pixels in place
        // with no second copy.
        for (std::size_t y = 0; y < h; ++y) ctx.rows[y] = base + y * rowbytes;
        png_read_image(png, ctx.rows.data());
    }
    // Reached both on success and on a refused size. Decoding stops after the pixels, and the
    // chunks behind them are not read.
    png_destroy_read_struct(&png, &info, nullptr);
    return !refused;
}

// ---- JPEG (libjpeg-turbo) ----

struct JpegError {
    // Must stay the first member: libjpeg holds a pointer to it, and jpeg_on_error casts that
    // pointer back to the whole structure.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    int code = 0;
};

// libjpeg requires its error handler not to return, so this saves the message code and text, then
// jumps to the setjmp of whichever function is decoding.
void jpeg_on_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    err->code = err->pub.msg_code;
    (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

// A file that ends before its last scan, or whose scan data stops at a
// marker, would decode as grey rows past the end: libjpeg only warns of
// either, so those warnings end the decoding here.
void jpeg_on_message(j_common_ptr cinfo, int level) {
    // Negative levels are warnings. Other warnings and the trace messages are dropped without
    // output, so a picture with minor data damage still decodes.
    if (level < 0 &&
        (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER)) {
        (*cinfo->err->error_exit)(cinfo);
    }
}

// Huffman coding spends at least one bit on every 8 x 8 block of every
// component, so even a flat picture with the widest subsampling decodes to
// fewer than this many bytes per byte of scan data: a header that states a
// picture its scans cannot fill is refused before its buffer is made.
// Arithmetic coding can go below a bit per block, so it keeps a looser bound.
constexpr std::uint64_t kMaxJpegHuffmanRatio = 2'048;
// For scale, 1,000 bytes of scan data allow 2,048,000 decoded bytes under the Huffman bound and
// 65,536,000 under this one.
constexpr std::uint64_t kMaxJpegArithmeticRatio = 65'536;

// Ink samples (4 a pixel) turned into RGB (3 a pixel) in place. Adobe writes
// the inks inverted; others write them plain.
void cmyk_to_rgb(std::uint8_t* p, std::size_t pixels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i) {
        // The four inks are copied out before anything is written, because for the first pixel the
        // output overlaps its own input. Later outputs fall behind the inputs still to be read,
        // since 3 * i <= 4 * i.
        unsigned c = p[4 * i], m = p[4 * i + 1], y = p[4 * i + 2], k = p[4 * i + 3];
        // Brings plain inks to the inverted form, where 255 means no ink. A channel is then the
        // product of its ink and black: c = 200 and k = 128 give (25600 + 127) / 255 = 100.
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[3 * i] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[3 * i + 1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[3 * i + 2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    }
}

// Decodes a JPEG to 8-bit grey or RGB, with ink pictures converted to RGB. The header is read
// first, then the output size is checked against the limits and against the amount of scan data,
// and only then is decompression started. With `shrink` set, pictures above its side go through
// the reducer a scanline at a time.
bool decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Decoded& out,
                 DecodeFailure& failure, ShrinkRequest* shrink = nullptr) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    err.text[0] = '\0';
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_on_error;
    err.pub.emit_message = jpeg_on_message;
    volatile bool refused = false;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        // Both codes mean that libjpeg ran out of its memory allowance, so the failure is marked
        // as over the limit and not as damage; grid_from_picture then shows its "too large"
        // message.
        const bool memory = err.code == JERR_OUT_OF_MEMORY || err.code == JERR_NO_BACKING_STORE;
        if (memory) {
            return fail_with(failure,
                             "decoding the picture needs more than " +
                                 std::to_string(limits.max_bytes) + " bytes",
                             true);
        }
        return fail_with(failure, std::string("damaged JPEG: ") + err.text);
    }
    jpeg_create_decompress(&cinfo);
    // Bounds libjpeg's own working memory, such as the coefficients of a progressive picture,
    // which is separate from the output buffer made here. It is cut to 2^31 - 1 because `long` has
    // 32 bits on some platforms.
    cinfo.mem->max_memory_to_use =
        static_cast<long>(std::min<std::uint64_t>(limits.max_bytes, 0x7FFFFFFF));
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // The header has been read up to the first scan: what is left is the
    // scan data (and any later scans).
    const std::uint64_t scan_bytes = cinfo.src->bytes_in_buffer;
    const std::uint64_t max_ratio =
        cinfo.arith_code ? kMaxJpegArithmeticRatio : kMaxJpegHuffmanRatio;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg converts YCCK to CMYK but not to RGB, so both ink forms are requested as CMYK and
    // cmyk_to_rgb does the rest. Grey stays at one channel instead of being tripled.
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else {
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    }
    // Fills in the output sides and component count, which depend on the colour space just chosen,
    // without starting the decompression.
    jpeg_calc_output_dimensions(&cinfo);
    const std::uint32_t w = cinfo.output_width;
    const std::uint32_t h = cinfo.output_height;
    const auto components = static_cast<std::uint32_t>(cinfo.output_components);
    const bool streamed = shrink != nullptr && (w > shrink->fit_side || h > shrink->fit_side);
    const auto [nw, nh] = streamed ? fitted_sides(w, h, shrink->fit_side)
                                   : std::pair<std::uint32_t, std::uint32_t>{w, h};
    if (streamed ? !bmp::within_limits(w, h, 0, limits, failure) ||
                       !bmp::within_limits(nw, nh, 4, DecodeLimits{0, 0, limits.max_bytes}, failure)
                 : !bmp::within_limits(w, h, components, limits, failure)) {
        refused = true;
    } else if (static_cast<std::uint64_t>(w) * h * components > scan_bytes * max_ratio) {
        // For example, 1,000 bytes of Huffman scan data allow 2,048,000 output bytes, so a stated
        // 1000 x 1000 RGB picture of 3,000,000 bytes ends here.
        fail_with(failure, "damaged JPEG: the file is too short for the picture it states");
        refused = true;
    } else if (streamed) {
        // One scanline at a time into the reduction.
        out.width = w;
        out.height = h;
        // The row buffer still holds four inks a pixel as read; three is the count after the
        // conversion in the loop.
        out.channels = cmyk ? 3 : components;
        out.wide = false;
        shrink->row.resize(static_cast<std::size_t>(w) * components);
        shrink->rgba_row.resize(static_cast<std::size_t>(w) * 4);
        shrink->reducer.emplace(w, h, nw, nh);
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // Taken before the read, because jpeg_read_scanlines advances output_scanline.
            const std::uint32_t y = cinfo.output_scanline;
            JSAMPROW row = shrink->row.data();
            jpeg_read_scanlines(&cinfo, &row, 1);
            if (cmyk) cmyk_to_rgb(shrink->row.data(), w, cinfo.saw_Adobe_marker);
            row_to_rgba8(shrink->row.data(), w, out.channels, false, shrink->rgba_row.data());
            shrink->reducer->add_row(y, shrink->rgba_row.data());
        }
    } else {
        out.width = w;
        out.height = h;
        out.channels = cmyk ? 3 : components;
        out.wide = false;
        // Sized for the components as decoded: an ink picture needs four bytes a pixel here and
        // gives a quarter of them back after the conversion.
        out.b8.resize(static_cast<std::size_t>(w) * h * components);
        jpeg_start_decompress(&cinfo);
        const std::size_t stride = static_cast<std::size_t>(w) * components;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out.b8.data() + static_cast<std::size_t>(cinfo.output_scanline) * stride;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        if (cmyk)
            cmyk_to_rgb(out.b8.data(), static_cast<std::size_t>(w) * h, cinfo.saw_Adobe_marker);
    }
    // Destroying the object releases it in whatever state it is in, so a refused picture whose
    // decompression never started is handled by the same call.
    jpeg_destroy_decompress(&cinfo);
    // The RGB samples fill the first three quarters of the buffer. A streamed picture is excluded
    // because its `b8` is empty and resizing would allocate a full-size one.
    if (!refused && cmyk && !streamed) {
        out.b8.resize(static_cast<std::size_t>(w) * h * 3);
        out.b8.shrink_to_fit();
    }
    return !refused;
}

// ---- WebP (libwebp) ----

// True when the image chunk ("VP8 " or "VP8L") and every chunk before it lie
// wholly within the bytes: the decoder reads a header alone and would let a
// buffer of the stated size be made for a file that cannot fill it.
bool webp_image_chunk_present(std::span<const std::uint8_t> bytes) {
    auto le32 = [&](std::size_t at) { return geotiff::uint_at(bytes.data() + at, 4, true); };
    std::size_t at = 12;  // after "RIFF", the size and "WEBP"
    while (bytes.size() - at >= 8) {
        const std::uint64_t size = le32(at + 4);
        // Compared with what is left after the 8-byte chunk header, by subtraction, so a huge
        // stated size cannot wrap. Because of this test, finding the image chunk below also means
        // that its data is complete.
        if (size > bytes.size() - at - 8) return false;
        if (std::memcmp(bytes.data() + at, "VP8 ", 4) == 0 ||
            std::memcmp(bytes.data() + at, "VP8L", 4) == 0) {
            return true;
        }
        // Chunks are padded to an even length.
        at += 8 + static_cast<std::size_t>(size) + (size & 1);
        // The padding byte can put `at` one past the end; without this return the unsigned
        // subtraction in the loop condition would wrap to a huge number.
        if (at > bytes.size()) return false;
    }
    return false;
}

// Decodes a still WebP to 8-bit RGB, or RGBA when the header announces alpha. The checks go from
// cheap to costly: header, limits, presence of the image chunk, then the pixel buffer.
bool decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Decoded& out,
                 DecodeFailure& failure) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
        return fail_with(failure, "damaged WebP: its header couldn't be read");
    }
    if (features.has_animation)
        return fail_with(failure, "animated WebP pictures aren't supported");
    if (features.width <= 0 || features.height <= 0)
        return fail_with(failure, "damaged WebP: no pixels");
    const auto w = static_cast<std::uint32_t>(features.width);
    const auto h = static_cast<std::uint32_t>(features.height);
    const std::uint32_t channels = features.has_alpha ? 4 : 3;
    if (!bmp::within_limits(w, h, channels, limits, failure)) return false;
    if (!webp_image_chunk_present(bytes))
        return fail_with(failure, "damaged WebP: the file is cut short");
    // A local buffer that is moved to `out` only after decoding succeeds, so a failed decode
    // leaves `out` as it was.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * channels);
    const int stride = static_cast<int>(w * channels);
    const std::uint8_t* done =
        channels == 4 ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), px.data(), px.size(), stride)
                      : WebPDecodeRGBInto(bytes.data(), bytes.size(), px.data(), px.size(), stride);
    if (done == nullptr) return fail_with(failure, "damaged WebP: its pixels couldn't be decoded");
    out.width = w;
    out.height = h;
    out.channels = channels;
    out.wide = false;
    out.b8 = std::move(px);
    return true;
}

bool decode_bmp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Decoded& out,
                DecodeFailure& failure) {
    bmp::Image image;
    if (!bmp::decode(bytes, limits, image, failure)) return false;
    out.width = image.width;
    out.height = image.height;
    out.channels = image.channels;
    out.wide = false;
    out.b8 = std::move(image.pixels);
    return true;
}

// ---- GIF (giflib; only the first picture of an animation) ----

struct GifSource {
    // The input cursor that giflib hands back to gif_read through UserData.
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int length) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    // At the end of the data fewer bytes than asked for are returned, and giflib treats the short
    // count as a read error. A negative length counts as zero.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)),
                                                src->bytes.size() - src->at);
    if (n > 0) std::memcpy(out, src->bytes.data() + src->at, n);
    src->at += n;
    return static_cast<int>(n);
}

// The order in which an interlaced picture's rows arrive: every 8th row from
// 0, every 8th from 4, every 4th from 2, every 2nd from 1.
std::vector<std::uint32_t> gif_row_order(std::uint32_t height, bool interlaced) {
    std::vector<std::uint32_t> rows;
    rows.reserve(height);
    if (!interlaced) {
        for (std::uint32_t y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
    // With a height of 10 the passes give rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, so
    // each row appears exactly once.
    for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    }
    return rows;
}

// Draws the first frame of a GIF onto a transparent RGBA canvas the size of the logical screen.
// Records are read up to the first image descriptor, remembering the transparent colour on the
// way, and the frame's rows are then placed at its offset.
bool decode_gif(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Decoded& out,
                DecodeFailure& failure) {
    GifSource src{bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, gif_read, &error);
    if (gif == nullptr) return fail_with(failure, "damaged GIF: its header couldn't be read");
    // Closes the decoder on each of the many early returns below.
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int e = 0;
            DGifCloseFile(gif, &e);
        }
    } closer{gif};
    if (gif->SWidth <= 0 || gif->SHeight <= 0) return fail_with(failure, "damaged GIF: no pixels");
    const auto sw = static_cast<std::uint32_t>(gif->SWidth);
    const auto sh = static_cast<std::uint32_t>(gif->SHeight);
    if (!bmp::within_limits(sw, sh, 4, limits, failure)) return false;
    // No palette index is negative, so -1 matches nothing and the frame is opaque unless an
    // extension names a colour.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return fail_with(failure, "damaged GIF: the file is cut short");
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type == TERMINATE_RECORD_TYPE)
            return fail_with(failure, "damaged GIF: it holds no picture");
        if (type != EXTENSION_RECORD_TYPE) return fail_with(failure, "damaged GIF: unknown record");
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR)
            return fail_with(failure, "damaged GIF: the file is cut short");
        // The block's first byte is its length, and a graphics control block holds 4 bytes. If
        // several precede the picture, the last one that decodes sets the transparent index.
        if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] == 4) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
                transparent = gcb.TransparentColor;
        }
        // An extension is a chain of sub-blocks that ends with a null pointer. The rest must be
        // read even when it is not used, or the next record would be looked for in the middle of
        // it.
        while (ext != nullptr) {
            if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR)
                return fail_with(failure, "damaged GIF: the file is cut short");
        }
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR)
        return fail_with(failure, "damaged GIF: the picture's header couldn't be read");
    const GifImageDesc& desc = gif->Image;
    // A frame's own colour table takes precedence over the one shared by the whole file.
    const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr) return fail_with(failure, "damaged GIF: it has no colour table");
    if (desc.Width <= 0 || desc.Height <= 0) return fail_with(failure, "damaged GIF: no pixels");
    const auto fw = static_cast<std::uint32_t>(desc.Width);
    const auto fh = static_cast<std::uint32_t>(desc.Height);
    // A frame may state sides far beyond its screen; decoding them would cost
    // time the canvas never shows, so the frame's sides meet the same limits.
    if (!bmp::within_limits(fw, fh, 0, limits, failure)) return false;
    // The frame's rows are read one at a time into the screen-sized canvas,
    // which starts transparent.
    out.b8.assign(static_cast<std::size_t>(sw) * sh * 4, 0);
    std::vector<GifPixelType> line(fw);
    for (const std::uint32_t y : gif_row_order(fh, desc.Interlace)) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR)
            return fail_with(failure, "damaged GIF: its pixels couldn't be decoded");
        // Moves from frame to canvas coordinates; the sum is signed and 64-bit so that the bounds
        // tests that follow cannot be misled by wrapping.
        const std::int64_t cy = static_cast<std::int64_t>(desc.Top) + y;
        // Rows come top to bottom unless interlaced: none after this one lands.
        if (cy >= sh && !desc.Interlace) break;
        // Interlaced rows jump back up in later passes, so a row outside the canvas is skipped and
        // reading goes on.
        if (cy < 0 || cy >= sh) continue;
        std::uint8_t* row = out.b8.data() + static_cast<std::size_t>(cy) * sw * 4;
        for (std::uint32_t x = 0; x < fw; ++x) {
            const std::int64_t cx = static_cast<std::int64_t>(desc.Left) + x;
            const int index = line[x];
            // Such pixels leave the canvas transparent. The index test is needed because a colour
            // table may have fewer entries than the pixel codes can address.
            if (cx < 0 || cx >= sw || index == transparent || index >= colours->ColorCount)
                continue;
            const GifColorType c = colours->Colors[index];
            std::uint8_t* o = row + static_cast<std::size_t>(cx) * 4;
            o[0] = c.Red;
            o[1] = c.Green;
            o[2] = c.Blue;
            o[3] = 255;
        }
    }
    out.width = sw;
    out.height = sh;
    out.channels = 4;
    out.wide = false;
    return true;
}

// ---- ICO (the largest entry; a PNG or a bitmap without its file header) ----

struct IcoEntry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> data;
};

// Picks the entry with the greatest area, then the most bits a pixel; on a complete tie the
// earlier one stays. Entries whose data is empty or outside the file are passed over, so one bad
// entry does not spoil the icon. None when no entry is usable.
std::optional<IcoEntry> ico_largest(std::span<const std::uint8_t> b) {
    if (!looks_like_ico(b)) return std::nullopt;
    const std::uint32_t count = le16(b, 4);
    std::optional<IcoEntry> best;
    std::uint32_t best_bpp = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = 6 + 16 * static_cast<std::size_t>(i);
        // The directory has one byte a side, in which 0 stands for 256.
        const std::uint32_t w = b[e] == 0 ? 256 : b[e];
        const std::uint32_t h = b[e + 1] == 0 ? 256 : b[e + 1];
        const std::uint32_t bpp = le16(b, e + 6);
        const std::uint32_t size = le32(b, e + 8);
        const std::uint32_t offset = le32(b, e + 12);
        // The offset is tested first, so the subtraction cannot wrap and no sum of two large
        // values is formed.
        if (offset > b.size() || size > b.size() - offset || size == 0) continue;
        const std::uint64_t area = static_cast<std::uint64_t>(w) * h;
        const std::uint64_t best_area =
            best ? static_cast<std::uint64_t>(best->width) * best->height : 0;
        if (!best || area > best_area || (area == best_area && bpp > best_bpp)) {
            best = IcoEntry{w, h, b.subspan(offset, size)};
            best_bpp = bpp;
        }
    }
    return best;
}

bool looks_like_png(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0;
}

void put_le32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int k = 0; k < 4; ++k) v[at + k] = static_cast<std::uint8_t>(x >> (8 * k));
}

// An icon's bitmap: a 40-byte (or longer) info header whose height counts the
// colour rows and the 1-bit transparency mask under them, the palette, the
// colour rows, then the mask. It is handed to the bitmap decoder as a file of
// its own (a 32-bit one with its fourth byte as alpha), and the mask gives the
// alpha of the others.
bool decode_ico_bitmap(std::span<const std::uint8_t> dib, const DecodeLimits& limits, Decoded& out,
                       DecodeFailure& failure) {
    if (dib.size() < 40) return fail_with(failure, "damaged ICO: the picture is cut short");
    const std::uint32_t info = le32(dib, 0);
    if (info < 40 || info > dib.size()) return fail_with(failure, "damaged ICO: bad header");
    // Signed in the header, so a negative side is caught below before it could turn into a huge
    // unsigned one.
    const auto width = static_cast<std::int32_t>(le32(dib, 4));
    const auto height2 = static_cast<std::int32_t>(le32(dib, 8));
    const std::uint32_t bpp = le16(dib, 14);
    const std::uint32_t compression = le32(dib, 16);
    const std::uint32_t used = le32(dib, 32);
    if (width <= 0 || height2 < 2) return fail_with(failure, "damaged ICO: no pixels");
    if (compression != 0) return fail_with(failure, "compressed ICO bitmaps aren't supported");
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height2 / 2);
    if (!bmp::within_limits(w, h, 4, limits, failure)) return false;
    const bool alpha32 = bpp == 32;
    // A colour count of 0 in the header means the full table for the depth: 256 entries for 8
    // bits, 16 for 4 bits. Deeper pictures have no palette to step over.
    const std::uint64_t palette = bpp <= 8 ? (used == 0 ? (1u << bpp) : used) : 0;
    if (palette > 256) return fail_with(failure, "damaged ICO: bad palette");
    const std::uint64_t colour_at = info + 4 * palette;
    // Rows are padded to whole 4-byte units. A width of 33 at 24 bits takes (792 + 31) / 32 * 4 =
    // 100 bytes, and its 1-bit mask row (33 + 31) / 32 * 4 = 8.
    const std::uint64_t xor_stride = (static_cast<std::uint64_t>(w) * bpp + 31) / 32 * 4;
    const std::uint64_t and_stride = (static_cast<std::uint64_t>(w) + 31) / 32 * 4;
    const std::uint64_t and_at = colour_at + xor_stride * h;
    // Only the colour rows must be complete. A missing or short mask is tolerated, and the test
    // before the mask loop then skips it.
    if (and_at > dib.size()) return fail_with(failure, "damaged ICO: the picture is cut short");

    // What sits between the info header and the pixels of the rebuilt file: four 4-byte channel
    // masks for 32-bit pictures, or else the palette. A 256-colour icon thus has its pixels at 14
    // + 40 + 1024 = 1078, a 32-bit one at 70.
    const std::size_t extra = alpha32 ? 16 : static_cast<std::size_t>(4 * palette);
    const std::size_t header = 14 + 40 + extra;
    std::vector<std::uint8_t> file(header + static_cast<std::size_t>(xor_stride * h));
    file[0] = 'B';
    file[1] = 'M';
    put_le32(file, 2, static_cast<std::uint32_t>(file.size()));
    put_le32(file, 10, static_cast<std::uint32_t>(header));
    std::memcpy(file.data() + 14, dib.data(), 40);
    // Only the first 40 header bytes were copied, so a longer header's stated size must be set
    // back to 40 to match. The palette below is still taken from after the full original header.
    put_le32(file, 14, 40);
    // The plain height replaces the doubled one, or the bitmap decoder would expect the mask rows
    // as picture rows.
    put_le32(file, 14 + 8, h);
    if (alpha32) {
        put_le32(file, 14 + 16, 6);  // bit fields with alpha
        // Masks for red, green, blue and alpha, in that order, matching pixels stored as blue,
        // green, red, alpha bytes.
        put_le32(file, 54, 0x00FF0000);
        put_le32(file, 58, 0x0000FF00);
        put_le32(file, 62, 0x000000FF);
        put_le32(file, 66, 0xFF000000);
    } else {
        std::memcpy(file.data() + 54, dib.data() + info, extra);
    }
    std::memcpy(file.data() + header, dib.data() + colour_at,
                static_cast<std::size_t>(xor_stride * h));
    // Room for four bytes a pixel from the start, so a picture of three
    // grows its alpha in place and a single copy is ever held.
    bmp::Image image;
    image.pixels.reserve(static_cast<std::size_t>(w) * h * 4);
    if (!bmp::decode(file, limits, image, failure)) return false;
    // Frees the rebuilt file before the pixels are worked on further.
    file = {};
    out.width = image.width;
    out.height = image.height;
    out.wide = false;
    out.channels = 4;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    // Old 32-bit icons leave the alpha bytes zero and rely on the mask.
    if (image.channels == 4) {
        bool alpha_used = false;
        for (std::size_t i = 3; i < image.pixels.size() && !alpha_used; i += 4)
            alpha_used = image.pixels[i] != 0;
        // A single nonzero alpha byte is enough to take the channel as real, and the mask is then
        // ignored.
        if (alpha_used) {
            out.b8 = std::move(image.pixels);
            return true;
        }
        // Made opaque first, so that the mask below can clear the transparent pixels just as it
        // does for the other depths.
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
    } else {
        // From the last pixel back: each four-byte pixel lands at or after
        // the three bytes it is made from.
        image.pixels.resize(count * 4);
        std::uint8_t* px = image.pixels.data();
        for (std::size_t i = count; i-- > 0;) {
            const std::uint8_t r = px[3 * i], g = px[3 * i + 1], b = px[3 * i + 2];
            px[4 * i] = r;
            px[4 * i + 1] = g;
            px[4 * i + 2] = b;
            px[4 * i + 3] = 255;
        }
    }
    if (dib.size() - and_at >= and_stride * h) {
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * w * 4;
            // Mask rows are stored bottom first while the decoded picture runs top first, so
            // picture row 0 uses the last mask row.
            const std::uint8_t* mrow = dib.data() + and_at + and_stride * (h - 1 - y);
            for (std::uint32_t x = 0; x < w; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted by 5. A set bit
                // means transparent and clears colour as well as alpha.
                if (((mrow[x / 8] >> (7 - x % 8)) & 1) != 0) std::fill_n(row + 4 * x, 4, 0);
            }
        }
    }
    out.b8 = std::move(image.pixels);
    return true;
}

// The two kinds of entry are told apart by the PNG signature. The sides in the directory serve
// only for choosing the entry; the limits are applied to the sides in the entry's own header.
bool decode_ico(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Decoded& out,
                DecodeFailure& failure) {
    const auto entry = ico_largest(bytes);
    if (!entry) return fail_with(failure, "damaged ICO: no usable entry");
    if (looks_like_png(entry->data)) return decode_png(entry->data, limits, out, failure);
    return decode_ico_bitmap(entry->data, limits, out, failure);
}

constexpr const char* kUnknownPicture = "not a PNG, JPEG, BMP, WebP, GIF or ICO picture";

// The common entry for whole-picture decoding. `out` is meaningful only when this returns true;
// otherwise `failure` holds the reason.
bool decode_picture(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, Decoded& out,
                    DecodeFailure& failure) {
    const auto format = recognise(bytes);
    if (!format) return fail_with(failure, kUnknownPicture);
    switch (*format) {
        case Format::Gif:
            return decode_gif(bytes, limits, out, failure);
        case Format::Ico:
            return decode_ico(bytes, limits, out, failure);
        case Format::Png:
            return decode_png(bytes, limits, out, failure);
        case Format::Jpeg:
            return decode_jpeg(bytes, limits, out, failure);
        case Format::WebP:
            return decode_webp(bytes, limits, out, failure);
        case Format::Bmp:
            return decode_bmp(bytes, limits, out, failure);
    }
    return fail_with(failure, kUnknownPicture);
}

// Any decoded picture as 8-bit red, green, blue and alpha.
std::vector<std::uint8_t> to_rgba8(const Decoded& d) {
    const std::size_t pixels = static_cast<std::size_t>(d.width) * d.height;
    std::vector<std::uint8_t> out(pixels * 4);
    const auto sample = [&](std::size_t i) -> std::uint8_t {
        if (!d.wide) return d.b8[i];
        return static_cast<std::uint8_t>((static_cast<std::uint32_t>(d.b16[i]) * 255 + 32767) /
                                         65535);
    };
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::size_t at = p * d.channels;
        std::uint8_t* o = out.data() + 4 * p;
        if (d.channels <= 2) {
            o[0] = o[1] = o[2] = sample(at);
            o[3] = d.channels == 2 ? sample(at + 1) : 255;
        } else {
            o[0] = sample(at);
            o[1] = sample(at + 1);
            o[2] = sample(at + 2);
            o[3] = d.channels == 4 ? sample(at + 3) : 255;
        }
    }
    return out;
}

// The RGBA copy of a decoded picture, taking its samples when they already
// are RGBA so one copy is held, not two.
std::vector<std::uint8_t> take_rgba8(Decoded& d) {
    // The samples are moved out, so `d` keeps its sides but not its pixels afterwards.
    if (d.channels == 4 && !d.wide) return std::move(d.b8);
    return to_rgba8(d);
}

// A decoded picture reduced to nw x nh, a row at a time.
std::vector<std::uint8_t> reduce_rgba8(const Decoded& d, std::uint32_t nw, std::uint32_t nh) {
    RowReducer reducer(d.width, d.height, nw, nh);
    std::vector<std::uint8_t> row(std::size_t{d.width} * 4);
    // Counted in samples, not bytes, so the same row offset works for the 8-bit and the 16-bit
    // vector.
    const std::size_t samples = std::size_t{d.width} * d.channels;
    for (std::uint32_t y = 0; y < d.height; ++y) {
        const void* src = d.wide ? static_cast<const void*>(d.b16.data() + y * samples)
                                 : static_cast<const void*>(d.b8.data() + y * samples);
        row_to_rgba8(src, d.width, d.channels, d.wide, row.data());
        reducer.add_row(y, row.data());
    }
    return reducer.finish();
}

BandInterpretation interpretation_for(std::uint32_t channels) {
    switch (channels) {
        case 1:
            return BandInterpretation::plain();
        case 2:
            return BandInterpretation::grey_alpha();
        case 3:
            return BandInterpretation::rgb(false);
        default:
            return BandInterpretation::rgb(true);
    }
}

// Splits interleaved samples into one float band per channel, keeping the first pixel of each step
// x step block and not an average. A width of 5 with step 2 keeps columns 0, 2 and 4, which
// matches the rounded-up size reserved by band_buffers. A step of 0 counts as 1.
template <class T>
std::vector<std::vector<float>> split_any(std::span<const T> samples, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t channels,
                                          std::uint32_t step) {
    const std::uint64_t f = std::max<std::uint32_t>(step, 1);
    auto bands = band_buffers(width, height, step, channels);
    for (std::uint64_t r = 0; r < height; r += f) {
        for (std::uint64_t c = 0; c < width; c += f) {
            const std::uint64_t at = channels * (r * width + c);
            for (std::uint32_t k = 0; k < channels; ++k) {
                const std::uint64_t pos = at + k;
                // A buffer shorter than the stated size gives NaN cells instead of a read past its
                // end, and the bands keep their full length.
                bands[k].push_back(pos < samples.size()
                                       ? static_cast<float>(samples[static_cast<std::size_t>(pos)])
                                       : std::numeric_limits<float>::quiet_NaN());
            }
        }
    }
    return bands;
}

// Turns picture bytes into a grid in a placeholder frame, marked as not georeferenced. Bands are
// thinned by a power of two when they would exceed kMaxRasterSamples. Limit failures get the
// message that suggests a TIFF, others the decoder's own text.
base::Result<RasterGrid> grid_from_picture(std::string_view name,
                                           std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxPictureBytes) return base::fail(too_large(name));
    Decoded d;
    DecodeFailure failure;
    // The zero sides mean no limit on width or height; only the decoded byte count is bounded.
    if (!decode_picture(bytes, DecodeLimits{0, 0, kMaxPictureBytes}, d, failure)) {
        return base::fail(failure.over_limit ? too_large(name) : named(name, failure.text));
    }
    const auto f = reduction_step(d.width, d.height, d.channels, kMaxRasterSamples);
    if (!f) return base::fail(too_large(name));
    // Rounded up like the sample loop in split_any, so the grid's sides agree with the length of
    // its bands.
    const std::uint32_t w =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(d.width) + *f - 1) / *f);
    const std::uint32_t h =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(d.height) + *f - 1) / *f);
    GridParts parts;
    parts.name = std::string(name);
    parts.width = w;
    parts.height = h;
    if (d.wide) {
        parts.bands =
            split_bands(std::span<const std::uint16_t>(d.b16), d.width, d.height, d.channels, *f);
    } else {
        parts.bands =
            split_bands(std::span<const std::uint8_t>(d.b8), d.width, d.height, d.channels, *f);
    }
    // The decoded pixels go before the statistics are worked out.
    const auto full = std::make_pair(d.width, d.height);
    // Copied out because the next step empties `d`, and the layout is still needed to describe the
    // grid.
    const std::uint32_t channels = d.channels;
    const bool wide = d.wide;
    d = Decoded{};
    parts.georef = picture_frame(w, h);
    parts.crs = Crs::lonlat();
    parts.interpretation = interpretation_for(channels);
    parts.sample_type = wide ? "UInt16" : "UInt8";
    auto grid = RasterGrid::make(std::move(parts));
    if (!grid) return grid;
    grid->georeferenced = false;
    // Set only for a thinned picture. pam::apply relies on it to decide whether a side file's
    // statistics, taken over the full picture, should replace those of the grid.
    if (*f > 1) grid->full_size = full;
    return grid;
}

// Exact sine and cosine at whole quarter turns, so that a picture turned by
// 90 degrees keeps whole cell counts.
std::pair<double, double> sin_cos_degrees(double deg) {
    // The remainder keeps the sign of the angle, so 450 becomes 90 and -450 becomes -90; that is
    // why each quarter turn is tested in both signs.
    const double r = std::fmod(deg, 360.0);
    if (r == 0.0) return {0.0, 1.0};
    if (r == 90.0 || r == -270.0) return {1.0, 0.0};
    if (r == 180.0 || r == -180.0) return {0.0, -1.0};
    if (r == 270.0 || r == -90.0) return {-1.0, 0.0};
    const double rad = deg * std::numbers::pi / 180.0;
    return {std::sin(rad), std::cos(rad)};
}

}  // namespace

// The smallest power of two that brings the thinned sample count within `max_samples`. For 12000 x
// 12000 x 3 and a limit of 120,000,000, step 1 gives 432,000,000 and step 2 gives 6000 x 6000 x 3
// = 108,000,000, so the answer is 2. None when even the largest step is not enough.
std::optional<std::uint32_t> reduction_step(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t channels, std::uint64_t max_samples) {
    for (std::uint64_t f = 1; f <= kMaxReduction; f *= 2) {
        const std::uint64_t w = (static_cast<std::uint64_t>(width) + f - 1) / f;
        const std::uint64_t h = (static_cast<std::uint64_t>(height) + f - 1) / f;
        // Two 32-bit sides and a 32-bit channel count can need 96 bits, so the product is formed
        // in 128.
        const unsigned __int128 n = static_cast<unsigned __int128>(w) * h * channels;
        if (n <= std::numeric_limits<std::uint64_t>::max() && n <= max_samples)
            return static_cast<std::uint32_t>(f);
    }
    return std::nullopt;
}

std::vector<std::vector<float>> split_bands(std::span<const std::uint8_t> samples,
                                            std::uint32_t width, std::uint32_t height,
                                            std::uint32_t channels, std::uint32_t step) {
    return split_any(samples, width, height, channels, step);
}

std::vector<std::vector<float>> split_bands(std::span<const std::uint16_t> samples,
                                            std::uint32_t width, std::uint32_t height,
                                            std::uint32_t channels, std::uint32_t step) {
    return split_any(samples, width, height, channels, step);
}

// The buffers come back empty with their capacity reserved; the caller appends the samples row by
// row. A side that is not a multiple of the step is rounded up.
std::vector<std::vector<float>> band_buffers(std::uint32_t width, std::uint32_t height,
                                             std::uint32_t step, std::size_t count) {
    const std::uint64_t s = std::max<std::uint32_t>(step, 1);
    const std::uint64_t w = (width + s - 1) / s;
    const std::uint64_t h = (height + s - 1) / s;
    std::vector<std::vector<float>> out(count);
    for (auto& b : out) b.reserve(static_cast<std::size_t>(w * h));
    return out;
}

base::Result<Rgba8> decode_rgba8(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                                 std::uint32_t max_height, std::uint64_t max_bytes) {
    Decoded d;
    DecodeFailure failure;
    // A zero limit means "any" to the decoders; here every side is bounded.
    if (max_width == 0 || max_height == 0) return base::fail("the picture is too large");
    if (!decode_picture(bytes, DecodeLimits{max_width, max_height, max_bytes}, d, failure)) {
        return base::fail(failure.text);
    }
    // The decoder's byte limit counts the picture's own channels, but the result has four: an
    // 8-bit grey picture within the limit grows fourfold here.
    if (static_cast<std::uint64_t>(d.width) * d.height * 4 > max_bytes) {
        return base::fail("decoding the picture needs more than " + std::to_string(max_bytes) +
                          " bytes");
    }
    Rgba8 out;
    out.width = d.width;
    out.height = d.height;
    out.pixels = take_rgba8(d);
    return out;
}

// Like decode_rgba8, but shrinks the result to fit within fit_side x fit_side. PNG and JPEG are
// reduced while being read where possible; whatever was decoded whole is reduced afterwards with
// the same averaging.
base::Result<Rgba8> decode_rgba8_fit(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                                     std::uint32_t max_height, std::uint64_t max_bytes,
                                     std::uint32_t fit_side) {
    Decoded d;
    DecodeFailure failure;
    if (max_width == 0 || max_height == 0 || fit_side == 0)
        return base::fail("the picture is too large");
    const DecodeLimits limits{max_width, max_height, max_bytes};
    const auto format = recognise(bytes);
    if (format == Format::Png || format == Format::Jpeg) {
        // PNG and JPEG rows can be read one at a time: a large picture is
        // shrunk as it is read and never held at its full size.
        ShrinkRequest shrink;
        shrink.fit_side = fit_side;
        const bool done = format == Format::Png ? decode_png(bytes, limits, d, failure, &shrink)
                                                : decode_jpeg(bytes, limits, d, failure, &shrink);
        if (!done) return base::fail(failure.text);
        // Filled only if the rows were streamed. A small picture or an interlaced PNG leaves it
        // empty and continues below with its pixels in `d`.
        if (shrink.reducer) {
            // `d` holds the stated sides even though it has no pixels, so this gives the same
            // sides the decoder used to build the reducer.
            const auto [nw, nh] = fitted_sides(d.width, d.height, fit_side);
            Rgba8 out;
            out.width = nw;
            out.height = nh;
            out.pixels = shrink.reducer->finish();
            return out;
        }
    } else if (!decode_picture(bytes, limits, d, failure)) {
        return base::fail(failure.text);
    }
    const auto [nw, nh] = fitted_sides(d.width, d.height, fit_side);
    // Checked against the shrunk size, since that is what is returned.
    if (static_cast<std::uint64_t>(nw) * nh * 4 > max_bytes) {
        return base::fail("decoding the picture needs more than " + std::to_string(max_bytes) +
                          " bytes");
    }
    Rgba8 out;
    out.width = nw;
    out.height = nh;
    out.pixels = nw == d.width && nh == d.height ? take_rgba8(d) : reduce_rgba8(d, nw, nh);
    return out;
}

namespace {

// Reads a JPEG only as far as its header and reports the stated sides. Errors, including a file
// cut short in the header, jump back to the setjmp and give none.
std::optional<PictureHeader> probe_jpeg(std::span<const std::uint8_t> bytes,
                                        std::uint64_t max_bytes) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    err.text[0] = '\0';
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_on_error;
    err.pub.emit_message = jpeg_on_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use =
        static_cast<long>(std::min<std::uint64_t>(max_bytes, 0x7FFFFFFF));
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    PictureHeader h{Format::Jpeg, cinfo.image_width, cinfo.image_height};
    jpeg_destroy_decompress(&cinfo);
    return h;
}

std::optional<PictureHeader> probe_png(std::span<const std::uint8_t> b) {
    // The header chunk comes right after the 8-byte signature: its length at 8, its name at 12,
    // the width at 16 and the height at 20, both most significant byte first.
    if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    return PictureHeader{Format::Png, be32(b, 16), be32(b, 20)};
}

// A bitmap's info header (at `at`): 12-byte OS/2 sides are 16-bit, others
// signed 32-bit (a negative height marks rows stored top first).
std::optional<std::pair<std::uint32_t, std::uint32_t>> bitmap_sides(std::span<const std::uint8_t> b,
                                                                    std::size_t at) {
    if (b.size() < at + 16) return std::nullopt;
    const std::uint32_t info = le32(b, at);
    if (info == 12) return std::make_pair(le16(b, at + 4), le16(b, at + 6));
    if (info < 40) return std::nullopt;
    const auto w = static_cast<std::int32_t>(le32(b, at + 4));
    const auto h = static_cast<std::int32_t>(le32(b, at + 8));
    // The most negative height has no positive counterpart in 32 bits, so negating it would
    // overflow.
    if (w < 0 || h == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    return std::make_pair(static_cast<std::uint32_t>(w),
                          static_cast<std::uint32_t>(h < 0 ? -h : h));
}

}  // namespace

// Finds the format and stated sides without decoding pixels. The sides are not checked against
// limits or the amount of data, so they are a claim by the header; a decode may still fail.
std::optional<PictureHeader> probe_header(std::span<const std::uint8_t> bytes,
                                          std::uint64_t max_bytes) {
    const auto format = recognise(bytes);
    if (!format) return std::nullopt;
    switch (*format) {
        case Format::Png:
            return probe_png(bytes);
        case Format::Jpeg:
            return probe_jpeg(bytes, max_bytes);
        case Format::WebP: {
            WebPBitstreamFeatures features;
            if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK ||
                features.width < 0 || features.height < 0) {
                return std::nullopt;
            }
            return PictureHeader{Format::WebP, static_cast<std::uint32_t>(features.width),
                                 static_cast<std::uint32_t>(features.height)};
        }
        case Format::Bmp: {
            // A bitmap file has a 14-byte file header in front of its info header.
            const auto sides = bitmap_sides(bytes, 14);
            if (!sides) return std::nullopt;
            return PictureHeader{Format::Bmp, sides->first, sides->second};
        }
        case Format::Gif:
            // Recognition needs just the 6-byte signature, while the screen sides occupy bytes 6
            // to 9.
            if (bytes.size() < 10) return std::nullopt;
            return PictureHeader{Format::Gif, le16(bytes, 6), le16(bytes, 8)};
        case Format::Ico: {
            const auto entry = ico_largest(bytes);
            if (!entry) return std::nullopt;
            if (looks_like_png(entry->data)) {
                auto inner = probe_png(entry->data);
                // The sides come from the embedded PNG, but the caller is told the format of the
                // file it passed in.
                if (inner) inner->format = Format::Ico;
                return inner;
            }
            const auto sides = bitmap_sides(entry->data, 0);
            if (!sides) return std::nullopt;
            // An icon bitmap's height counts the colour rows and the mask rows together, so half
            // of it is the picture's height.
            return PictureHeader{Format::Ico, sides->first, sides->second / 2};
        }
    }
    return std::nullopt;
}

base::Result<RasterGrid> open_bytes(std::string_view name, std::span<const std::uint8_t> bytes) {
    return grid_from_picture(name, bytes);
}

base::Result<RasterGrid> open_file(std::string_view name, const std::string& path) {
    auto read = base::read_capped(path, kMaxPictureBytes);
    if (!read) return base::fail(DataError::io(read.error()).to_text());
    // An empty value here means that the file is over the size limit, as opposed to a read error
    // above.
    if (!*read) return base::fail(too_large(name));
    const std::string& bytes = **read;
    return grid_from_picture(name,
                             {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Places a picture in a longitude-latitude box as four bands, red, green, blue and alpha. A
// nonzero angle, in degrees and counterclockwise, turns it about the box's centre and resamples it
// onto a larger north-up grid with the same cell size, transparent outside the picture.
base::Result<RasterGrid> open_in_box(std::string_view name, std::span<const std::uint8_t> bytes,
                                     const LonLatBox& box, double angle) {
    const double west = box[0], south = box[1], east = box[2], north = box[3];
    // The negated test refuses a box with a NaN edge as well as one that is empty or reversed.
    if (!(east > west && north > south)) return base::fail(named(name, "an empty box"));
    Decoded d;
    DecodeFailure failure;
    if (!decode_picture(bytes, DecodeLimits{kOverlaySide, kOverlaySide, kOverlayBytes}, d,
                        failure)) {
        return base::fail(named(name, failure.text));
    }
    const std::uint32_t w = d.width;
    const std::uint32_t h = d.height;
    std::vector<std::vector<float>> bands;
    {
        // The scope frees the RGBA copy, and `d` is emptied inside it, so at its end only the
        // float bands remain.
        const std::vector<std::uint8_t> rgba = to_rgba8(d);
        d = Decoded{};
        bands = split_bands(std::span<const std::uint8_t>(rgba), w, h, 4, 1);
    }
    const GeoTransform g{west, north, (east - west) / w, -(north - south) / h};
    auto overlay_grid = [&](std::uint32_t width, std::uint32_t height,
                            std::vector<std::vector<float>> samples, const GeoTransform& georef) {
        GridParts parts;
        parts.name = std::string(name);
        parts.width = width;
        parts.height = height;
        parts.bands = std::move(samples);
        parts.georef = georef;
        parts.crs = Crs::lonlat();
        parts.interpretation = BandInterpretation::rgb(true);
        parts.sample_type = "UInt8";
        return RasterGrid::make(std::move(parts));
    };
    // An angle that is not finite is treated as no turn.
    if (!std::isfinite(angle) || std::fabs(angle) < kIgnoredAngle)
        return overlay_grid(w, h, std::move(bands), g);

    const auto [sin_t, cos_t] = sin_cos_degrees(angle);
    // Both cell sizes are positive here, with y pointing north, while g.dy is negative because
    // rows go south.
    const double sx = g.dx;
    const double sy = -g.dy;
    const double cx = g.x0 + g.dx * w / 2.0;
    const double cy = g.y0 + g.dy * h / 2.0;
    double minx = std::numeric_limits<double>::infinity(), maxx = -minx, miny = minx, maxy = -minx;
    // Turns the four corners about the centre to find the new extent. A 100 x 50 picture with
    // square cells turned by 90 degrees has corners at 25 across and 50 up from the centre, hence
    // 50 x 100 cells.
    for (const double ux : {-1.0, 1.0}) {
        for (const double uy : {-1.0, 1.0}) {
            const double x = ux * sx * w / 2.0;
            const double y = uy * sy * h / 2.0;
            const double tx = x * cos_t - y * sin_t;
            const double ty = x * sin_t + y * cos_t;
            minx = std::min(minx, tx);
            maxx = std::max(maxx, tx);
            miny = std::min(miny, ty);
            maxy = std::max(maxy, ty);
        }
    }
    const double nxd = std::clamp(std::ceil((maxx - minx) / sx), 1.0, kOverlayMaxSide);
    const double nyd = std::clamp(std::ceil((maxy - miny) / sy), 1.0, kOverlayMaxSide);
    const auto nx = static_cast<std::uint32_t>(nxd);
    const auto ny = static_cast<std::uint32_t>(nyd);
    // Needed besides the clamp on each side: two sides of 16384 would give 268,435,456 cells,
    // eight times the limit.
    if (nxd * nyd > kOverlayMaxCells) {
        return base::fail(named(name, "the turned picture is too large (" + std::to_string(nx) +
                                          " × " + std::to_string(ny) + " pixels)"));
    }
    // Zero in all four bands means transparent black, so the corners outside the turned picture
    // show nothing.
    std::vector<std::vector<float>> out(
        4, std::vector<float>(static_cast<std::size_t>(nx) * ny, 0.0f));
    for (std::uint32_t r = 0; r < ny; ++r) {
        const double ty = maxy - (r + 0.5) * sy;
        for (std::uint32_t c = 0; c < nx; ++c) {
            const double tx = minx + (c + 0.5) * sx;
            // Turns the cell's centre back by the angle to find where it lies in the unturned
            // picture, the reverse of the corner turn above.
            const double x = tx * cos_t + ty * sin_t;
            const double y = ty * cos_t - tx * sin_t;
            // Positions are measured from the centre, so half the width or height is added to
            // reach a column or row. Dividing by the negative g.dy makes rows count downwards.
            const double sc = std::floor(x / g.dx + w / 2.0);
            const double sr = std::floor(y / g.dy + h / 2.0);
            if (!(sc >= 0.0 && sc < w && sr >= 0.0 && sr < h)) continue;
            const std::size_t from =
                static_cast<std::size_t>(sr) * w + static_cast<std::size_t>(sc);
            const std::size_t to = static_cast<std::size_t>(r) * nx + c;
            for (std::size_t k = 0; k < 4; ++k) out[k][to] = bands[k][from];
        }
    }
    // Releases the source bands before the grid is made from the turned ones.
    bands.clear();
    bands.shrink_to_fit();
    // The extent was relative to the centre, so the centre is added back to get the top-left
    // corner.
    return overlay_grid(nx, ny, std::move(out), GeoTransform{cx + minx, cy + maxy, g.dx, g.dy});
}

}  // namespace orvella::data::picture
