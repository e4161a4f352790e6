/*
 * Decodes Base64 picture text into premultiplied pixmaps and draws them into rectangles, keeping
 * recent results in a cache. A feature draw finds the text attribute, checks the rectangle, hashes
 * the text to a key and hands both to the cached draw, which decodes only on a miss. The cache
 * belongs to its thread, so it needs no lock. The conversions between straight and premultiplied
 * samples also live here and serve other code.
 */
#include "render/picture/picture.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"
#include "data/raster/picture.hpp"
#include "render/picture/straight.hpp"

namespace orvella::render::picture {

namespace {

std::optional<std::vector<std::uint8_t>> picture_bytes(std::string_view text) {
    return base::base64_decode(base::text::trim(text));
}

// round(c * a / 255) without a division.
std::uint32_t premultiply(std::uint32_t c, std::uint32_t a) {
    const std::uint32_t t = c * a + 128;
    return (t + (t >> 8)) >> 8;
}

StraightTable make_straight_table() {
    StraightTable table{};
    for (int alpha = 0; alpha < 255; ++alpha) {
        const double a = alpha / 255.0;
        for (int c = 0; c < 256; ++c) {
            // At alpha 0 the division gives NaN for c = 0, stored as 0, and infinity for any other
            // c, clamped to 255. An ordinary case: c = 51 under alpha 100 is 130.05 + 0.5,
            // truncated to 130.
            const double v = c / a + 0.5;
            table[alpha][c] =
                std::isnan(v) ? 0
                              : static_cast<std::uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0));
        }
    }
    return table;
}

// These limits hold for each thread's cache by itself, so total memory can grow with the number of
// drawing threads.
constexpr std::size_t kCacheEntries = 32;
constexpr std::uint64_t kCacheBytes = 256ull * 1024 * 1024;
constexpr std::size_t kKeyEdge = 512;

struct CacheEntry {
    std::uint64_t key = 0;
    std::string text;
    // Empty when decoding failed; keeping that result spares a new attempt on every draw.
    std::optional<Pixmap> pixmap;
    std::uint64_t bytes = 0;
};

struct PictureCache {
    std::deque<CacheEntry> entries;  // oldest first
    std::uint64_t bytes = 0;
};

PictureCache& thread_cache() {
    thread_local PictureCache cache;
    return cache;
}

// Hashes the length and up to 512 bytes from each end, so the cost stays flat for long texts.
// Texts that differ only in the middle share a key, which is why draw_cached compares the full
// text too. Below 1024 bytes the two ends overlap, which does no harm.
std::uint64_t text_key(const std::string& text) {
    const std::size_t n = text.size();
    const std::size_t edge = std::min(n, kKeyEdge);
    base::SipHash13 hash(0x6f7276656c6c6170ull, 0x6963747572657321ull);
    for (int k = 0; k < 8; ++k)
        hash.update_byte(static_cast<std::uint8_t>(std::uint64_t{n} >> (8 * k)));
    const std::string_view all(text);
    hash.update(all.substr(0, edge));
    hash.update(all.substr(n - edge));
    return hash.finish();
}

bool rect_side_ok(float side) {
    // The finite test also turns away NaN and infinite corners, which carry through the
    // subtraction into the side.
    return std::isfinite(side) && side >= 1.0f && side <= 100000.0f;
}

}  // namespace

// The caller must supply width * height * 4 readable bytes; the buffer's length can't be checked
// here.
std::optional<Pixmap> pixmap_of_rgba8(const std::uint8_t* rgba, std::uint32_t width,
                                      std::uint32_t height) {
    auto pixmap = Pixmap::create(width, height);
    if (!pixmap) return std::nullopt;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    const std::uint8_t* src = rgba;
    std::uint32_t* dst = pixmap->words();
    for (std::size_t i = 0; i < count; ++i, src += 4) {
        const std::uint32_t a = src[3];
        std::uint32_t r = src[0], g = src[1], b = src[2];
        if (a != 255) {
            r = premultiply(r, a);
            g = premultiply(g, a);
            b = premultiply(b, a);
        }
        dst[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return pixmap;
}

const StraightTable& straight_table() {
    // Built on the first call and constant afterwards, so threads can share it; the language makes
    // that first initialisation thread-safe.
    static const StraightTable table = make_straight_table();
    return table;
}

std::optional<Pixmap> decode_pixmap(std::string_view text) {
    const auto bytes = picture_bytes(text);
    if (!bytes) return std::nullopt;
    // The header is read first, so a picture with unacceptable sides is refused before its pixels
    // are decoded.
    const auto header = data::picture::probe_header(*bytes, kMaxDecodeBytes);
    if (!header) return std::nullopt;
    if (header->width < 1 || header->width > kMaxHeaderSide || header->height < 1 ||
        header->height > kMaxHeaderSide) {
        return std::nullopt;
    }
    auto rgba = data::picture::decode_rgba8_fit(*bytes, kMaxHeaderSide, kMaxHeaderSide,
                                                kMaxDecodeBytes, kMaxPixmapSide);
    if (!rgba) return std::nullopt;
    return pixmap_of_rgba8(rgba->pixels.data(), rgba->width, rgba->height);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> decode_base64(std::string_view text) {
    const auto bytes = picture_bytes(text);
    if (!bytes) return std::nullopt;
    const auto header = data::picture::probe_header(*bytes, kMaxDecodeBytes);
    if (!header) return std::nullopt;
    return std::make_pair(header->width, header->height);
}

void draw_cached(std::uint64_t key, const std::string& text, const PictureRect& rect, float opacity,
                 Pixmap& target) {
    PictureCache& cache = thread_cache();
    // A hit leaves the entry where it is, so eviction follows the order of insertion, not of last
    // use.
    auto it = std::find_if(cache.entries.begin(), cache.entries.end(),
                           [&](const CacheEntry& e) { return e.key == key && e.text == text; });
    if (it == cache.entries.end()) {
        CacheEntry entry;
        entry.key = key;
        entry.text = text;
        entry.pixmap = decode_pixmap(text);
        // The kept text counts as much as the pixels (a failed decode keeps
        // its text alone).
        entry.bytes = entry.text.size();
        if (entry.pixmap)
            entry.bytes += std::uint64_t{entry.pixmap->width()} * entry.pixmap->height() * 4;
        // Room is made before the new entry goes in. The loop also stops at an empty cache, so an
        // entry larger than the byte limit is still stored, alone, and can be drawn.
        while (!cache.entries.empty() &&
               (cache.entries.size() >= kCacheEntries || cache.bytes + entry.bytes > kCacheBytes)) {
            // Must come before pop_front, which destroys the entry whose size is read here.
            cache.bytes -= cache.entries.front().bytes;
            cache.entries.pop_front();
        }
        cache.bytes += entry.bytes;
        cache.entries.push_back(std::move(entry));
        // push_back invalidates deque iterators, so the position is taken afresh.
        it = std::prev(cache.entries.end());
    }
    if (!it->pixmap) return;
    const Pixmap& src = *it->pixmap;
    // Taking the smaller corner and absolute sides means swapped corners draw the same picture,
    // never a mirrored one.
    const double x = std::min(rect.x0, rect.x1);
    const double y = std::min(rect.y0, rect.y1);
    const double w = std::fabs(static_cast<double>(rect.x1) - rect.x0);
    const double h = std::fabs(static_cast<double>(rect.y1) - rect.y0);
    // Maps source pixels to target pixels: a picture 200 wide in a rectangle 50 wide gets an x
    // scale of 0.25. Pad repeats the border pixels, so bilinear filtering doesn't fade the edges
    // to transparent.
    const Affine to_target{w / src.width(), 0, 0, h / src.height(), x, y};
    target.draw_pixmap(src, to_target, opacity, true, Pixmap::Edge::Pad);
}

CacheUse cache_use() {
    const PictureCache& cache = thread_cache();
    return {cache.entries.size(), cache.bytes};
}

void draw_feature_picture(Pixmap& target, const data::Dataset& dataset, std::size_t feature,
                          const PictureRect& rect, float opacity) {
    std::optional<std::size_t> field;
    // The first matching field wins, even if its value turns out not to be text.
    for (std::size_t i = 0; i < dataset.fields.size(); ++i) {
        const std::string& name = dataset.fields[i].name;
        if (name.size() == 5 && base::text::eq_ignore_ascii_case(name, "image")) {
            field = i;
            break;
        }
    }
    if (!field) return;
    if (feature >= dataset.feature_count()) return;
    const auto& attrs = dataset.features()[feature].attrs;
    // A feature may carry fewer values than the dataset has fields.
    if (*field >= attrs.size()) return;
    const std::string* text = attrs[*field].as_text();
    if (text == nullptr) return;
    const float w = std::fabs(rect.x1 - rect.x0);
    const float h = std::fabs(rect.y1 - rect.y0);
    // Checked before hashing, so an unusable rectangle costs no decode and no cache entry.
    if (!rect_side_ok(w) || !rect_side_ok(h)) return;
    draw_cached(text_key(*text), *text, rect, opacity, target);
}

}  // namespace orvella::render::picture
