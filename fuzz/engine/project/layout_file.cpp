// Reading hostile layout files: never crash, every fault is one text with its
// position, and a layout read and repaired writes (indented, as a layout file
// is saved) to a text that reads again and writes back to the very same
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/project/doc_layout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace doc = orvella::engine::doc;
    using orvella::map::Layout;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto layout = doc::from_text<Layout>(text);
    if (!layout) {
        if (layout.error().find(" at line ") == std::string::npos) __builtin_trap();
        return 0;
    }
    layout->sanitize();
    const std::string first = doc::to_text(*layout, doc::Style::Indented);
    auto again = doc::from_text<Layout>(first);
    if (!again) __builtin_trap();
    if (doc::to_text(*again, doc::Style::Indented) != first) __builtin_trap();
    return 0;
}
