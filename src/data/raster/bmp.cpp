/*
 * Decodes an uncompressed BMP held in memory into rows of 8-bit RGB or RGBA, top row first. decode
 * reads the header fields, then the colour masks or the palette, then checks the limits and the
 * length of the pixel data, and only then fills the output. Every refusal goes through fail_with,
 * which records the reason for the caller. The order matters: each read relies on a size check
 * made before it, and the pixel loop has no bounds checks of its own for the file bytes.
 */
#include "data/raster/bmp.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "data/raster/tiff_decoder.hpp"

namespace orvella::data::bmp {

namespace {

// The info header starts right after these bytes, and its field offsets are counted from there.
constexpr std::size_t kFileHeader = 14;

// Little-endian numbers at `at`; callers check that the bytes are there.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(geotiff::uint_at(b.data() + at, 4, true));
}

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(geotiff::uint_at(b.data() + at, 2, true));
}

// One colour channel held under a bit mask, scaled to 0..255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    // The largest value the counted bits can hold; at least 1 for a mask that isn't 0, so take can
    // divide by it.
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        // A zero mask means the channel is absent. Leaving here also avoids a shift by 32, which
        // is undefined.
        if (m == 0) return;
        shift = std::countr_zero(m);
        const std::uint32_t field = m >> shift;
        // A mask with holes counts only its lowest run of bits.
        const int bits = std::countr_one(field);
        max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
    }
    std::uint8_t take(std::uint32_t px) const {
        if (mask == 0) return 0;
        // 64 bits are needed because a 32-bit wide channel times 255 overflows 32 bits. Adding
        // half of max rounds to nearest: with mask 0x7C00 max is 31, and the value 16 gives (4080
        // + 15) / 31 = 132.
        const std::uint64_t v = (px >> shift) & max;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// Codes of the header's compression field. Only kRgb, kBitfields and kAlphaBitfields are decoded;
// the others are named so that their refusal can say what the file holds.
enum : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6
};

}  // namespace

// Returns false in every case, so a caller can record the reason and leave in one statement.
bool fail_with(Failure& failure, std::string text, bool over_limit) {
    failure.over_limit = over_limit;
    failure.text = std::move(text);
    return false;
}

// A side limit of 0 means no limit on that side. The byte limit has no such exception: 0 there
// refuses every picture that has pixels.
bool within_limits(std::uint32_t width, std::uint32_t height, std::uint64_t bytes_per_pixel,
                   const Limits& limits, Failure& failure) {
    if ((limits.max_width != 0 && width > limits.max_width) ||
        (limits.max_height != 0 && height > limits.max_height)) {
        return fail_with(failure, "the picture is " + std::to_string(width) + " × " +
                                      std::to_string(height) + " pixels, more than the " +
                                      std::to_string(limits.max_width) + " × " +
                                      std::to_string(limits.max_height) + " allowed");
    }
    // Two 32-bit sides times a 64-bit factor always fit in 128 bits, so the product cannot wrap
    // round and slip under the limit.
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(width) * height * bytes_per_pixel;
    if (bytes > limits.max_bytes) {
        return fail_with(
            failure,
            "decoding the picture needs more than " + std::to_string(limits.max_bytes) + " bytes",
            true);
    }
    return true;
}

bool looks_like_bmp(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

bool decode(std::span<const std::uint8_t> b, const Limits& limits, Image& out, Failure& failure) {
    if (!looks_like_bmp(b)) return fail_with(failure, "not a BMP file");
    // Four bytes past the file header are enough to read the info header's own size, which decides
    // how much more must be there.
    if (b.size() < kFileHeader + 4) return fail_with(failure, "the BMP file is cut short");
    const std::uint32_t data_offset = u32_at(b, 10);
    const std::uint32_t info_size = u32_at(b, 14);
    if (info_size == 12)
        return fail_with(failure, "BMP files with the old OS/2 header aren't supported");
    if (info_size < 40 || info_size > 4096) return fail_with(failure, "the BMP header is damaged");
    // With info_size at least 40, this check covers all the fixed fields read below, the last of
    // which ends 36 bytes into the info header.
    if (b.size() < kFileHeader + info_size) return fail_with(failure, "the BMP file is cut short");
    const std::size_t h0 = kFileHeader;
    const auto width_raw = static_cast<std::int32_t>(u32_at(b, h0 + 4));
    const auto height_raw = static_cast<std::int32_t>(u32_at(b, h0 + 8));
    const std::uint16_t planes = u16_at(b, h0 + 12);
    const std::uint16_t bpp = u16_at(b, h0 + 14);
    const std::uint32_t compression = u32_at(b, h0 + 16);
    const std::uint32_t colours_used = u32_at(b, h0 + 32);

    if (compression == kRle8 || compression == kRle4) {
        return fail_with(failure, "RLE-compressed BMP files aren't supported");
    }
    if (compression == kJpeg || compression == kPng) {
        return fail_with(failure, "BMP files holding JPEG or PNG data aren't supported");
    }
    if (compression != kRgb && compression != kBitfields && compression != kAlphaBitfields) {
        return fail_with(failure,
                         "the BMP compression " + std::to_string(compression) + " isn't supported");
    }
    if (planes != 1) return fail_with(failure, "the BMP header is damaged");
    // The lowest 32-bit value is refused because its negation below would overflow.
    if (width_raw <= 0 || height_raw == 0 ||
        height_raw == std::numeric_limits<std::int32_t>::min()) {
        return fail_with(failure, "the BMP has no pixels");
    }
    // A negative height marks rows stored from the top down; its size is still the row count, so
    // -100 means 100 rows.
    const bool top_down = height_raw < 0;
    const auto width = static_cast<std::uint32_t>(width_raw);
    const auto height = static_cast<std::uint32_t>(top_down ? -height_raw : height_raw);
    const bool palette_depth = bpp == 1 || bpp == 4 || bpp == 8;
    if (!palette_depth && bpp != 16 && bpp != 24 && bpp != 32) {
        return fail_with(
            failure, "BMP files of " + std::to_string(bpp) + " bits per pixel aren't supported");
    }
    if (compression != kRgb && bpp != 16 && bpp != 32)
        return fail_with(failure, "the BMP header is damaged");

    // Bit-field masks: inside a longer header, or just after a 40-byte one.
    std::size_t after_header = h0 + info_size;
    std::array<std::uint32_t, 4> masks{0, 0, 0, 0};
    bool have_masks = false;
    if (compression == kBitfields || compression == kAlphaBitfields) {
        const std::size_t count = compression == kAlphaBitfields ? 4 : 3;
        // A header this long holds the three colour masks itself, from its byte 40, and from 56
        // bytes on an alpha mask as well. Shorter headers have the masks after them, which needs a
        // length check of its own.
        if (info_size >= 52) {
            for (std::size_t i = 0; i < 3; ++i) masks[i] = u32_at(b, h0 + 40 + 4 * i);
            if (info_size >= 56) masks[3] = u32_at(b, h0 + 52);
        } else {
            if (b.size() < after_header + 4 * count)
                return fail_with(failure, "the BMP file is cut short");
            for (std::size_t i = 0; i < count; ++i) masks[i] = u32_at(b, after_header + 4 * i);
            after_header += 4 * count;
        }
        have_masks = true;
    } else if (bpp == 16) {
        // Five bits per channel; the top bit of each pixel belongs to no mask and is ignored.
        masks = {0x7C00, 0x03E0, 0x001F, 0};
        have_masks = true;
    } else if (bpp == 32) {
        // The fourth byte is not taken as alpha without a mask that says so, and the result has
        // three channels.
        masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
        have_masks = true;
    }

    std::vector<std::array<std::uint8_t, 3>> palette;
    if (palette_depth) {
        const std::uint32_t full = 1u << bpp;
        // Zero stands for the full table, so 4 bits per pixel then need 16 entries, or 64 bytes.
        const std::uint32_t n = colours_used == 0 ? full : colours_used;
        if (n > full) return fail_with(failure, "the BMP palette is damaged");
        if (after_header > b.size() || (b.size() - after_header) / 4 < n) {
            return fail_with(failure, "the BMP file is cut short");
        }
        palette.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t at = after_header + 4 * static_cast<std::size_t>(i);
            // Entries are stored blue, green, red and a fourth byte that is skipped.
            palette[i] = {b[at + 2], b[at + 1], b[at]};
        }
    }

    const std::uint32_t channels = have_masks && masks[3] != 0 ? 4 : 3;
    if (!within_limits(width, height, channels, limits, failure)) return false;
    const std::uint64_t out_bytes = static_cast<std::uint64_t>(width) * height * channels;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and get a stride
    // of 16. Width and depth are at least 1 here, so the stride is never 0.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bpp + 31) / 32 * 4;
    // Dividing the remaining bytes avoids a product that could overflow. The last row must be
    // there with its padding too.
    if (data_offset > b.size() || (b.size() - data_offset) / stride < height) {
        return fail_with(failure, "the BMP file is cut short");
    }

    const Channel ch[4] = {Channel(masks[0]), Channel(masks[1]), Channel(masks[2]),
                           Channel(masks[3])};
    // No failure can follow from here on, so a refused picture leaves the caller's image
    // untouched.
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.pixels.assign(static_cast<std::size_t>(out_bytes), 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The output runs from the top down, so for a file stored from the bottom up with 3 rows,
        // output row 0 comes from file row 2.
        const std::uint32_t file_row = top_down ? y : height - 1 - y;
        const std::uint8_t* row = b.data() + data_offset + stride * file_row;
        std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * width * channels;
        for (std::uint32_t x = 0; x < width; ++x, dst += channels) {
            if (palette_depth) {
                const std::uint32_t bit = x * bpp;
                const std::uint32_t byte = row[bit / 8];
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits, pixel 2
                // starts at bit 8 and shifts byte 1 by 4, while pixel 3 starts at bit 12 and
                // shifts it by 0.
                const std::uint32_t index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1u);
                // A palette may be shorter than the depth allows; an index beyond it keeps the
                // zeros from the fill above, which is black.
                if (index < palette.size())
                    std::copy(palette[index].begin(), palette[index].end(), dst);
            } else if (bpp == 24) {
                dst[0] = row[3 * x + 2];
                dst[1] = row[3 * x + 1];
                dst[2] = row[3 * x];
            } else {
                const std::uint32_t px =
                    bpp == 16 ? static_cast<std::uint32_t>(u16_at({row, stride}, 2 * x))
                              : u32_at({row, stride}, 4 * static_cast<std::size_t>(x));
                // Masks are in the order red, green, blue, alpha, so the channel index is also the
                // output position.
                for (std::uint32_t k = 0; k < channels; ++k) dst[k] = ch[k].take(px);
            }
        }
    }
    return true;
}

}  // namespace orvella::data::bmp
