// Lays out, measures and wraps arbitrary bytes as label text with the built-in
// font. Nothing may crash; at most 500 glyphs are placed; finite sizes give
// finite widths and ink bounds; a repeated measurement answers the same;
// wrapped lines, with their spaces taken out, spell the first 2000 characters
// without their spaces.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const int kBuiltinOnly = (setenv("ORVELLA_BUILTIN_FONTS", "", 1), 0);

std::string without_spaces(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != ' ') out.push_back(c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace text = orvella::render::text;
    using orvella::render::TextStyle;
    (void)kBuiltinOnly;
    if (size < 2) return 0;
    // The first byte picks the style and a maximum width; the rest is the text.
    const std::uint8_t knobs = data[0];
    const std::string_view t(reinterpret_cast<const char*>(data + 1), size - 1);
    TextStyle style;
    style.bold = knobs & 1;
    style.italic = knobs & 2;
    style.serif = knobs & 4;
    if (knobs & 8) style.family = knobs;
    const float size_pt = 4.0f + static_cast<float>(knobs >> 4);

    const auto face = text::select_face(style).face;
    const auto line =
        text::layout_glyphs(t, size_pt * 1.33f, face, text::secondary_sans(face, style.bold));
    check(line.count == line.glyphs.size() && line.count <= 500);
    check(std::isfinite(line.advance));

    const float w = text::width(t, size_pt, style);
    check(std::isfinite(w) && w >= 0.0f);
    check(text::width(t, size_pt, style) == w);
    check(text::max_line_width(t, size_pt, style) >= 0.0f);
    const auto [left, right] = text::ink_bounds(t, size_pt * 1.33f, style, 0.5f);
    check(std::isfinite(left) && std::isfinite(right) && left <= right);
    (void)text::covers(t, style.bold);

    const float max_width = static_cast<float>(knobs) * 0.75f;
    const auto lines = text::wrap(t, size_pt, style.bold, 0.0f, max_width);
    check(!lines.empty());
    if (lines.size() == 1 && lines[0] == t) return 0;
    std::string joined;
    for (const auto& l : lines) {
        check(!l.empty());
        joined += l;
    }
    check(without_spaces(joined) == without_spaces(orvella::base::text::first_chars(t, 2000)));
    return 0;
}
