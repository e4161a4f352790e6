#pragma once
// Pictures that layouts, reports and feature attributes carry as Base64
// text (PNG, JPEG, WebP, GIF, BMP or ICO, told by their content), decoded
// into drawable pictures under fixed limits: sides of 1..20000 pixels read
// from the header before anything is decoded, 512 MiB for the decoder, and
// at most 4096 pixels a side once decoded (larger pictures are shrunk).
// Every failure gives nothing; the caller words it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "render/pixmap.hpp"

namespace orvella::data {
class Dataset;
}  // namespace orvella::data

namespace orvella::render::picture {

inline constexpr std::uint32_t kMaxHeaderSide = 20000;
inline constexpr std::uint64_t kMaxDecodeBytes = 536'870'912;
inline constexpr std::uint32_t kMaxPixmapSide = 4096;

// The picture of canonical Base64 text (white space around it ignored).
std::optional<Pixmap> decode_pixmap(std::string_view text);
// Only the picture's width and height, read from its header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> decode_base64(std::string_view text);

// The corners of a rectangle in target pixels, in any order.
struct PictureRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// Draws the picture held in the feature's `image` field (found by name, ASCII
// case ignored), scaled to the rectangle, through this thread's picture
// cache. Draws nothing for a missing or non-text value, a rectangle outside
// 1..100000 pixels a side, or a picture that doesn't decode.
void draw_feature_picture(Pixmap& target, const data::Dataset& dataset, std::size_t feature,
                          const PictureRect& rect, float opacity);
// The cache behind it: the entry of `key` whose text equals `text` byte for
// byte, decoded on a miss (a failed decode kept too); at most 32 entries and
// 256 MiB of pictures, the oldest evicted first.
void draw_cached(std::uint64_t key, const std::string& text, const PictureRect& rect, float opacity,
                 Pixmap& target);
// What this thread's picture cache holds: its entries, and their bytes (the
// pixels and each entry's kept text).
struct CacheUse {
    std::size_t entries = 0;
    std::uint64_t bytes = 0;
};
CacheUse cache_use();

}  // namespace orvella::render::picture
