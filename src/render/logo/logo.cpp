/*
 * Turns PNG pictures built into the program into a logo of a requested size and writes it out as
 * raw pixels, a BMP or an ICO. A request picks a stored picture, decodes it to premultiplied ARGB
 * words and resamples it in two passes unless the side already matches. The BMP path then goes
 * back to straight alpha and blends over white, while the ICO path encodes each size as a PNG.
 * Failures travel up as an empty optional, so a caller gets a whole result or none. The one shared
 * state is a constant table.
 */
#include "render/logo/logo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "base/embedded.hpp"
#include "data/raster/picture.hpp"
#include "render/picture/straight.hpp"

namespace orvella::render::embedded {
ORVELLA_EMBEDDED(kLogo16)
ORVELLA_EMBEDDED(kLogo24)
ORVELLA_EMBEDDED(kLogo32)
ORVELLA_EMBEDDED(kLogo48)
ORVELLA_EMBEDDED(kLogo64)
ORVELLA_EMBEDDED(kLogo128)
ORVELLA_EMBEDDED(kLogo256)
ORVELLA_EMBEDDED(kLogo512)
}  // namespace orvella::render::embedded

namespace orvella::render::logo {

namespace {

struct StoredLogo {
    std::uint32_t side;
    const unsigned char* bytes;
    const std::size_t* size;
};

// Sides must stay in ascending order: stored_for takes the first one that is large enough and
// falls back to the last.
const std::array<StoredLogo, 8>& stored() {
    using namespace embedded;
    static const std::array<StoredLogo, 8> table{{
        {16, kLogo16, &kLogo16_size},
        {24, kLogo24, &kLogo24_size},
        {32, kLogo32, &kLogo32_size},
        {48, kLogo48, &kLogo48_size},
        {64, kLogo64, &kLogo64_size},
        {128, kLogo128, &kLogo128_size},
        {256, kLogo256, &kLogo256_size},
        {512, kLogo512, &kLogo512_size},
    }};
    return table;
}

// Requests outside this range are clamped, not refused: 0 gives a 16-pixel logo and 5000 a
// 1024-pixel one.
constexpr std::uint32_t kMinSide = 16;
constexpr std::uint32_t kMaxSide = 1024;
constexpr std::uint32_t kMaxCanvas = 2048;
// Each of these sides is also a stored side, so write_ico gets its pictures from image() without
// any resampling.
constexpr std::array<std::uint32_t, 7> kIconSides = {16, 24, 32, 48, 64, 128, 256};

// The smallest stored picture at least the request, the largest above it.
const StoredLogo& stored_for(std::uint32_t size) {
    // A request of 100 passes 16 to 64 and stops at 128; 600 passes them all and gets 512, which
    // is then enlarged.
    for (const StoredLogo& s : stored()) {
        if (size <= s.side) return s;
    }
    return stored().back();
}

std::optional<Pixmap> decode_stored(const StoredLogo& s) {
    const std::span<const std::uint8_t> bytes(s.bytes, *s.size);
    // The decoder's byte limit is twice the size of the RGBA8 result: 16 x 16 x 8 = 2048 bytes for
    // the smallest logo, whose pixels take 1024.
    auto rgba =
        data::picture::decode_rgba8(bytes, s.side, s.side, std::uint64_t{s.side} * s.side * 8);
    // The table's side must match the real picture, because image() compares against s.side to
    // decide whether scaling is needed.
    if (!rgba || rgba->width != s.side || rgba->height != s.side) return std::nullopt;
    return picture::pixmap_of_rgba8(rgba->pixels.data(), s.side, s.side);
}

// Keys' cubic convolution kernel with a = -0.5.
double keys(double x) {
    // The kernel is 1 at 0 and 0 at every other whole distance, so a sample that falls exactly on
    // a source pixel keeps its value. It is negative between 1 and 2, which sharpens edges but
    // lets results overshoot the source range.
    constexpr double a = -0.5;
    x = std::fabs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    return 0.0;
}

// For each output position along one axis, the four source positions (edges
// repeated) and their weights, pixel centres mapped onto pixel centres.
struct Taps {
    std::array<std::uint32_t, 4> at;
    std::array<double, 4> w;
};

// The kernel always spans four source pixels and isn't widened for shrinking. That holds up
// because stored_for keeps reductions below a factor of two; the steepest is 512 to 257.
std::vector<Taps> cubic_taps(std::uint32_t src, std::uint32_t dst) {
    std::vector<Taps> taps(dst);
    const double scale = static_cast<double>(src) / dst;
    for (std::uint32_t i = 0; i < dst; ++i) {
        // With src 128 and dst 100 the scale is 1.28, so output 0 lies at 0.5 * 1.28 - 0.5 = 0.14.
        // That gives base 0, t 0.14 and source positions -1, 0, 1 and 2, the first clamped to 0.
        const double u = (i + 0.5) * scale - 0.5;
        const double base = std::floor(u);
        const double t = u - base;
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            const double pos = base - 1 + k;
            taps[i].at[k] = static_cast<std::uint32_t>(std::clamp(pos, 0.0, src - 1.0));
            // The tap k lies at base + k - 1, so its signed distance from the sample is t - (k -
            // 1); keys() drops the sign.
            taps[i].w[k] = keys(t - (k - 1));
            sum += taps[i].w[k];
        }
        // Dividing by the sum removes rounding error, so a flat area keeps its exact level.
        for (double& w : taps[i].w) w /= sum;
    }
    return taps;
}

// The picture drawn bicubically onto a side x side transparent picture, on
// its premultiplied samples; each result is kept a valid premultiplied pixel.
std::optional<Pixmap> scale_bicubic(const Pixmap& src, std::uint32_t side) {
    auto out = Pixmap::create(side, side);
    if (!out) return std::nullopt;
    const std::uint32_t sw = src.width();
    const std::uint32_t sh = src.height();
    // The weights depend on one coordinate alone, so they are worked out once per column and once
    // per row instead of per pixel.
    const auto xt = cubic_taps(sw, side);
    const auto yt = cubic_taps(sh, side);
    // Horizontal pass: sh rows of side pixels, four channels as doubles.
    std::vector<double> mid(std::size_t{sh} * side * 4);
    // This pass changes only the width. Its values stay unrounded and unclamped, so rounding
    // happens once, after the vertical pass.
    for (std::uint32_t y = 0; y < sh; ++y) {
        const std::uint32_t* row = src.words() + std::size_t{y} * sw;
        for (std::uint32_t x = 0; x < side; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t w = row[xt[x].at[k]];
                const double f = xt[x].w[k];
                // Channel 0 is the top byte, alpha, followed by red, green and blue; the second
                // pass relies on the same order.
                for (int c = 0; c < 4; ++c) acc[c] += f * ((w >> (24 - 8 * c)) & 0xFF);
            }
            std::copy(acc, acc + 4, mid.begin() + (std::size_t{y} * side + x) * 4);
        }
    }
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const double* m = mid.data() + (std::size_t{yt[y].at[k]} * side + x) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += yt[y].w[k] * m[c];
            }
            // acc holds alpha, red, green, blue.
            const auto a = static_cast<std::uint32_t>(std::clamp(std::lround(acc[0]), 0L, 255L));
            std::uint32_t word = a << 24;
            for (int c = 1; c < 4; ++c) {
                // Colours are clamped to the rounded alpha, not to 255, since a premultiplied
                // channel can't exceed its alpha. With alpha 100, an overshoot to 104 becomes 100.
                const auto v = static_cast<std::uint32_t>(
                    std::clamp(std::lround(acc[c]), 0L, static_cast<long>(a)));
                word |= v << (24 - 8 * c);
            }
            out->words()[std::size_t{y} * side + x] = word;
        }
    }
    return out;
}

// Writes the low `bytes` bytes of v, lowest first, as BMP and ICO both require: 54 in four bytes
// is 54, 0, 0, 0. Higher bytes are dropped.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

}  // namespace

std::optional<Pixmap> image(std::uint32_t size) {
    const StoredLogo& s = stored_for(size);
    auto decoded = decode_stored(s);
    if (!decoded) return std::nullopt;
    // The stored picture is chosen from the unclamped size, which gives the same choice: below 16
    // it is the first, above 512 the last.
    const std::uint32_t side = std::clamp(size, kMinSide, kMaxSide);
    if (side == s.side) return decoded;
    return scale_bicubic(*decoded, side);
}

std::optional<StraightLogo> rgba(std::uint32_t size) {
    auto pix = image(size);
    if (!pix) return std::nullopt;
    StraightLogo out;
    out.side = pix->width();
    const std::size_t n = std::size_t{out.side} * out.side;
    out.rgba.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t w = pix->words()[i];
        const std::uint32_t a = w >> 24;
        std::uint8_t* o = out.rgba.data() + 4 * i;
        const std::uint32_t rgb[3] = {(w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF};
        // Fully transparent pixels come out as 0, 0, 0, because the straight table gives 0 for a
        // zero channel under zero alpha.
        for (int c = 0; c < 3; ++c) o[c] = picture::straight_channel(rgb[c], a);
        o[3] = static_cast<std::uint8_t>(a);
    }
    return out;
}

std::vector<std::uint8_t> bmp_canvas(const StraightLogo& logo, std::uint32_t canvas_width,
                                     std::uint32_t canvas_height, std::int32_t at_x,
                                     std::int32_t at_y) {
    const std::uint32_t w = std::clamp<std::uint32_t>(canvas_width, 1, kMaxCanvas);
    const std::uint32_t h = std::clamp<std::uint32_t>(canvas_height, 1, kMaxCanvas);
    // BMP rows are padded to a multiple of four bytes: for w = 5, 15 bytes of pixels become (15 +
    // 3) / 4 * 4 = 16. At the largest canvas the image takes 6144 * 2048 = 12,582,912 bytes, well
    // inside the 32-bit fields.
    const std::uint32_t stride = (3 * w + 3) / 4 * 4;
    const std::uint32_t image_size = stride * h;
    std::vector<std::uint8_t> out;
    out.reserve(54 + image_size);
    // The 14-byte file header comes first, then the 40-byte info header, so pixels start at byte
    // 54. Field order and widths are fixed by the format.
    out.push_back('B');
    out.push_back('M');
    put_le(out, 54 + image_size, 4);
    put_le(out, 0, 4);
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, w, 4);
    // A positive height means rows are stored bottom-up, which is why the pixel loop runs from the
    // last row to the first.
    put_le(out, h, 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);
    put_le(out, image_size, 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    const std::int64_t s = logo.side;
    // A buffer that doesn't match its side is never indexed; the canvas then stays white.
    const bool whole = logo.rgba.size() == static_cast<std::size_t>(s * s * 4);
    for (std::int64_t row = static_cast<std::int64_t>(h) - 1; row >= 0; --row) {
        const std::int64_t ly = row - at_y;
        for (std::uint32_t col = 0; col < w; ++col) {
            // Signed 64-bit arithmetic lets the logo start off the canvas: at_x = -10 puts logo
            // column 10 in canvas column 0, and the part outside is cropped.
            const std::int64_t lx = static_cast<std::int64_t>(col) - at_x;
            std::uint32_t rgb[3] = {255, 255, 255};
            if (whole && lx >= 0 && lx < s && ly >= 0 && ly < s) {
                const std::uint8_t* p = logo.rgba.data() + 4 * (ly * s + lx);
                const std::uint32_t a = p[3];
                // The division truncates: black at alpha 128 gives (0 + 127 * 255) / 255 = 127.
                for (int c = 0; c < 3; ++c) rgb[c] = (p[c] * a + (255 - a) * 255) / 255;
            }
            // BMP stores each pixel as blue, green, red.
            out.push_back(static_cast<std::uint8_t>(rgb[2]));
            out.push_back(static_cast<std::uint8_t>(rgb[1]));
            out.push_back(static_cast<std::uint8_t>(rgb[0]));
        }
        for (std::uint32_t pad = 3 * w; pad < stride; ++pad) out.push_back(0);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> write_bmp(std::uint32_t size, std::uint32_t canvas_width,
                                                   std::uint32_t canvas_height, std::int32_t at_x,
                                                   std::int32_t at_y) {
    const auto logo = rgba(size);
    if (!logo) return std::nullopt;
    return bmp_canvas(*logo, canvas_width, canvas_height, at_x, at_y);
}

std::optional<std::vector<std::uint8_t>> write_ico() {
    std::vector<std::vector<std::uint8_t>> pngs;
    // All pictures are encoded before anything is written, because the directory in front of them
    // needs each one's length. One failure gives up the whole icon.
    for (const std::uint32_t side : kIconSides) {
        auto pix = image(side);
        if (!pix) return std::nullopt;
        auto png = pix->encode_png();
        if (png.empty()) return std::nullopt;
        pngs.push_back(std::move(png));
    }
    std::vector<std::uint8_t> out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);
    put_le(out, kIconSides.size(), 2);
    // Picture data starts after the 6-byte header and one 16-byte entry per size: 6 + 16 * 7 =
    // 118. Each entry then moves the offset on by its own PNG's length.
    std::uint64_t offset = 6 + 16 * kIconSides.size();
    for (std::size_t i = 0; i < kIconSides.size(); ++i) {
        const std::uint32_t side = kIconSides[i];
        // The size fields are one byte wide, and the format writes 256 as 0.
        out.push_back(static_cast<std::uint8_t>(side == 256 ? 0 : side));
        out.push_back(static_cast<std::uint8_t>(side == 256 ? 0 : side));
        out.push_back(0);
        out.push_back(0);
        put_le(out, 1, 2);
        put_le(out, 32, 2);
        put_le(out, pngs[i].size(), 4);
        put_le(out, offset, 4);
        offset += pngs[i].size();
    }
    // The PNGs must follow in directory order with no gaps, or the offsets written above would
    // point to the wrong data.
    for (const auto& png : pngs) out.insert(out.end(), png.begin(), png.end());
    return out;
}

}  // namespace orvella::render::logo
