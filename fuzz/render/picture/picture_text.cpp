// Arbitrary text as a picture's Base64 text: the strict decoding and the
// trimming of white space around it, then the picture behind it. Nothing may
// crash, and a text that gives a picture gives its header's sides too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "render/picture/picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvella;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto pixmap = render::picture::decode_pixmap(text);
    const auto sides = render::picture::decode_base64(text);
    if (pixmap) {
        fuzz::check(sides.has_value());
        fuzz::check(pixmap->width() <= render::picture::kMaxPixmapSide &&
                    pixmap->height() <= render::picture::kMaxPixmapSide);
    }
    return 0;
}
