// Texts filled for the page they are drawn on, and the number texts of
// generated labels.
#include "render/layout/tokens.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/text.hpp"
#include "map/layout/frame_geometry.hpp"
#include "map/layout/layout.hpp"
#include "map/layout/placeholders.hpp"
#include "map/map.hpp"

namespace orvella::render::layout {

namespace {

// A clock set before the epoch gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

std::uint64_t at_least_one(std::uint64_t v) {
    return v == 0 ? 1 : v;
}

}  // namespace

// Fills the page's own tokens first and leaves the rest to expand_placeholders. The replacements
// run one after another on the same string, so a page name that contains {layout} has that filled
// in as well.
std::string fill_text(std::string_view text, const map::Layout& layout, const PageInfo& page,
                      const FrameContext& frame) {
    const map::Map* map = frame.map;
    const double scale = map ? map->ground_scale_at(frame.center_x, frame.center_y) *
                                   frame.resolution / map::layout::kLayoutPixelM
                             : 0.0;
    std::string out(text);
    // Must come before expand_placeholders, which gets the scale as a plain number: only here are
    // the separators of its text swapped.
    if (layout.decimal_comma && map)
        out = base::text::replace_all(out, "{scale}",
                                      "1:" + text::swap_separators(map::layout::scale_text(scale)));
    out = base::text::replace_all(out, "{page}", std::to_string(at_least_one(page.number)));
    out = base::text::replace_all(out, "{pages}", std::to_string(at_least_one(page.count)));
    out = base::text::replace_all(out, "{pageName}", page.name);
    out = base::text::replace_all(out, "{layout}", layout.name);

    map::layout::PlaceholderContext context;
    context.time = now_seconds();
    if (map) {
        context.map = map->name;
        context.crs = map->projection.title();
        context.scale = scale;
        for (const auto& layer : map->layers) {
            // Graphics layers are left out of the count.
            if (!layer.graphics) ++context.layers;
        }
        // When the centre can't be unprojected, the context keeps its default centre.
        if (auto ll = map->unproject(frame.center_x, frame.center_y)) context.center = *ll;
    }
    return map::layout::expand_placeholders(out, context);
}

// Looks for the fewest decimals that make the step a whole number. Step 0.25 becomes 2.5 and then
// 25, so it takes two, and the value 1.5 prints as "1.50" and is trimmed to "1.5".
std::string format_by_step(double value, double step) {
    int precision = -1;
    double factor = 1.0;
    for (int d = 0; d <= 5; ++d, factor *= 10.0) {
        const double w = step * factor;
        // The tolerance grows with w above 1, since products such as 0.1 * 10 need not be exact in
        // binary.
        if (std::fabs(w - std::round(w)) < 1e-9 * std::max(std::fabs(w), 1.0)) {
            precision = d;
            break;
        }
    }
    if (precision < 0) {
        // No count up to 5 fitted, so the step's size decides: 1/3 has a floored logarithm of -1
        // and gets 2 decimals. A step that is not finite or not positive gets 1.
        precision = std::isfinite(step) && step > 0.0
                        ? static_cast<int>(std::clamp(1.0 - std::floor(std::log10(step)), 0.0, 6.0))
                        : 1;
    }
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", precision, value);
    std::string out(buf);
    // Without a point the zeros belong to the number itself, so 100 is left alone.
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        while (!out.empty() && out.back() == '.') out.pop_back();
    }
    // A tick that rounds to zero is labelled 0, not -0.
    if (out == "-0") out = "0";
    return out;
}

}  // namespace orvella::render::layout

namespace orvella::render::text {

// Both signs are swapped in a single pass, as two replacements in a row would turn the first
// result back. "1,234.5" becomes "1.234,5".
std::string swap_separators(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch == '.') {
            ch = ',';
        } else if (ch == ',') {
            ch = '.';
        }
    }
    return out;
}

std::string decimal_comma(std::string text, bool on) {
    if (!on) return text;
    return swap_separators(text);
}

}  // namespace orvella::render::text
