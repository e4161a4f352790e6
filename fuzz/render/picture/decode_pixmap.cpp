// Arbitrary bytes, Base64-encoded, decoded as a picture: every codec (PNG,
// JPEG, WebP, GIF, BMP, ICO) sees the bytes. Nothing may crash; a decoded
// picture is at most 4096 pixels a side, holds only valid premultiplied
// pixels, and its header reads back through the size check.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/codec.hpp"
#include "check.hpp"
#include "render/picture/picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvella;
    const std::string text = base::base64_encode(std::span<const std::uint8_t>(data, size));
    const auto pixmap = render::picture::decode_pixmap(text);
    const auto sides = render::picture::decode_base64(text);
    if (!pixmap) return 0;
    fuzz::check(sides.has_value());
    fuzz::check(pixmap->width() >= 1 && pixmap->width() <= render::picture::kMaxPixmapSide);
    fuzz::check(pixmap->height() >= 1 && pixmap->height() <= render::picture::kMaxPixmapSide);
    if (sides->first <= render::picture::kMaxPixmapSide &&
        sides->second <= render::picture::kMaxPixmapSide) {
        fuzz::check(sides->first == pixmap->width() && sides->second == pixmap->height());
    }
    const std::uint32_t* words = pixmap->words();
    const std::size_t n = std::size_t{pixmap->width()} * pixmap->height();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t a = words[i] >> 24;
        fuzz::check(((words[i] >> 16) & 0xFF) <= a && ((words[i] >> 8) & 0xFF) <= a &&
                    (words[i] & 0xFF) <= a);
    }
    return 0;
}
