// Reads arbitrary bytes as colour text. Nothing may crash, and a colour that
// is read must read back the same from its own text form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tiles/vector/style_expression.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvella::tiles;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto colour = style::parse_color(text);
    if (!colour) return 0;
    const auto again = style::parse_color(StyleValue(*colour).to_text());
    if (!again || !(*again == *colour)) std::abort();
    return 0;
}
