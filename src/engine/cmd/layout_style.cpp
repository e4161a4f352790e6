// The readers of an element's look in a command's parameters: colours, the
// box, widths, corner radius, text style, font, orientation, the map-frame
// grid and the extent indicator, and the two references to a frame's map (the
// layers a legend leaves out, the raster a colour bar shows). Each gives its
// value or the error text the command returns; none changes anything.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/project.hpp"
#include "map/map.hpp"

namespace orvella::engine::layout {

namespace text = base::text;

namespace {

using nlohmann::json;

// The value must be a string, or get_ref throws, so callers test is_string first. The view points
// into the JSON value and lives no longer than it does.
std::string_view as_text(const json& v) {
    return v.get_ref<const std::string&>();
}

// The text of a word the user gave, as an error message quotes it.
std::string in_quotes(std::string_view word) {
    return "'" + text::quoted_prefix(word) + "'";
}

// The edges of a frame that may carry grid labels, by name.
constexpr std::pair<std::string_view, bool map::GridEdges::*> kEdgeWords[] = {
    {"top", &map::GridEdges::top},
    {"bottom", &map::GridEdges::bottom},
    {"left", &map::GridEdges::left},
    {"right", &map::GridEdges::right}};

}  // namespace

// The starting grid before any option is applied: partly transparent lines with decimal labels on
// the bottom and left edges only.
map::Grid default_grid() {
    map::Grid g;
    g.step = 0.0;
    g.color = map::Color::rgba(64, 72, 85, 150);
    g.labels = true;
    g.style = map::GridStyle::Lines;
    g.tick_length = 2.0;
    g.width = 0.6;
    g.format = map::GridFormat::Decimal;
    g.hemisphere = true;
    g.edges = map::GridEdges{.top = false, .bottom = true, .left = true, .right = false};
    g.label_orientation = map::Orientation::Horizontal;
    return g;
}

// Only text that isn't a colour is an error. A value of another type gives the fallback without a
// word, so a caller that wants to refuse it checks the type first, as read_style does.
base::Result<map::Color> read_color(const json& params, std::string_view key, map::Color fallback) {
    const json* v = present(params, key);
    if (!v || !v->is_string()) return fallback;
    if (auto c = map::Color::parse_hex(as_text(*v))) return *c;
    return base::fail(std::string(key) + " must be #RRGGBB or #RRGGBBAA");
}

// Each of the four numbers comes from the parameters or, failing that, from the fallback. The
// limits are checked on the result, so they hold for default boxes as well.
base::Result<Box> read_box(const json& params, double page_width, double page_height,
                           const Box& fallback) {
    // A default box is fitted to the page (at most 10 mm short of it, at
    // least 5 mm); what the user gives is taken as it is.
    const auto fitted = [](double value, double page) {
        // On a page 210 mm wide a default of 250 becomes 200; on one of 12 mm the 5 mm floor wins
        // over 2.
        return std::max(std::min(value, page - 10.0), 5.0);
    };
    Box box;
    box.x = params::get_f64(params, "x").value_or(fallback.x);
    box.y = params::get_f64(params, "y").value_or(fallback.y);
    const auto w = params::get_f64(params, "w");
    box.w = w ? *w : fitted(fallback.w, page_width);
    const auto h = params::get_f64(params, "h");
    box.h = h ? *h : fitted(fallback.h, page_height);
    // Written as what must be true, so that a NaN fails both this and the place test.
    const auto size_ok = [](double v) { return v > 0.0 && v <= map::kMaxElementSide; };
    const auto place_ok = [](double v) {
        return v >= -map::kMaxElementPlace && v <= map::kMaxElementPlace;
    };
    if (!size_ok(box.w) || !size_ok(box.h) || !place_ok(box.x) || !place_ok(box.y)) {
        return base::fail("element sizes are more than 0 and up to 5000 mm");
    }
    return box;
}

// A width that is there but isn't a number is an error, not a reason to use the fallback. No range
// is applied here.
base::Result<double> read_width(const json& params, double fallback) {
    if (!given(params, "width")) return fallback;
    if (auto w = params::get_f64(params, "width")) return *w;
    return base::fail("width is a number of points");
}

base::Result<double> read_radius(const json& params, double fallback) {
    const json* v = given(params, "radius");
    if (!v) return fallback;
    if (v->is_number()) {
        // Negative and infinite values are refused, while a large one is cut down: 80 gives 50.
        const double r = v->get<double>();
        // Negative zero passes as zero.
        if (std::isfinite(r) && r >= 0.0) return std::min(r + 0.0, 50.0);
    }
    return base::fail("radius is millimetres, 0 or more");
}

// Starts from the fallback, so a key left out keeps its earlier value; the first bad value ends
// the reading.
base::Result<TextStyle> read_text_style(const json& params, const TextStyle& fallback) {
    TextStyle style = fallback;

    if (const json* v = given(params, "italic")) {
        // These are words given as text. The JSON numbers 1 and 0 are neither boolean nor string
        // and end in the error below.
        static constexpr std::pair<std::string_view, bool> kWords[] = {
            {"1", true},  {"on", true},  {"yes", true},  {"true", true},
            {"0", false}, {"no", false}, {"off", false}, {"false", false}};
        // Stays empty for an unknown word or type, which is how the error is told from a plain
        // false.
        std::optional<bool> italic;
        if (v->is_boolean()) {
            italic = v->get<bool>();
        } else if (v->is_string()) {
            // Exact lower case: "Yes" is not a yes.
            const std::string_view t = text::trim(as_text(*v));
            for (const auto& [word, value] : kWords) {
                if (t == word) italic = value;
            }
        }
        if (!italic) return base::fail("italic must be true or false");
        style.italic = *italic;
    }

    if (const json* v = given(params, "align")) {
        if (!v->is_string()) return base::fail("align must be left, center or right");
        const auto align = map::parse_text_align(as_text(*v));
        if (!align) {
            return base::fail("unknown alignment " + in_quotes(as_text(*v)) +
                              " (left, center or right)");
        }
        style.align = *align;
    }

    if (given(params, "letterSpacing")) {
        const auto spacing = params::get_f64(params, "letterSpacing");
        if (!spacing) return base::fail("letterSpacing must be a number of points");
        // Out-of-range spacing is pulled in, not refused: 80 becomes 50 and -9 becomes -5.
        style.letter_spacing = std::clamp(*spacing, -5.0, 50.0);
    }
    return style;
}

// An absent font keeps the fallback; a wrong type and an unknown word each have their own message.
base::Result<map::FontFamily> read_font(const json& params, map::FontFamily fallback) {
    const json* v = given(params, "font");
    if (!v) return fallback;
    if (!v->is_string()) return base::fail("font must be sans or serif");
    if (auto font = map::parse_font_family(as_text(*v))) return *font;
    return base::fail("unknown font " + in_quotes(as_text(*v)) + " (sans or serif)");
}

// An empty optional means "leave it as it is" and covers an absent key as well as a value that
// isn't text. Text is trimmed and lower-cased, so " Vertical " works, and any other word is an
// error.
base::Result<std::optional<map::Orientation>> read_orientation(const json& params,
                                                               std::string_view key) {
    const json* v = present(params, key);
    if (!v || !v->is_string()) return std::optional<map::Orientation>{};
    const std::string word = text::ascii_lowercase(text::trim(as_text(*v)));
    if (word == "horizontal") return std::optional{map::Orientation::Horizontal};
    if (word == "vertical") return std::optional{map::Orientation::Vertical};
    return base::fail("unknown orientation " + in_quotes(word) + " (horizontal or vertical)");
}

// Lays the options over a copy of `base`, so the caller's grid is untouched when one of them
// fails. Numbers out of range are clamped, unknown words are errors.
base::Result<map::Grid> read_grid_options(const json& params, const map::Grid& base) {
    map::Grid g = base;
    if (auto step = params::get_f64(params, "step")) g.step = std::clamp(*step, 0.0, 90.0);

    if (const auto color = params::get_str(params, "color")) {
        const auto c = map::Color::parse_hex(*color);
        if (!c) return base::fail("color must be #RRGGBB or #RRGGBBAA");
        g.color = *c;
    }
    if (auto labels = params::get_bool(params, "labels")) g.labels = *labels;

    if (const auto style = params::get_str(params, "style")) {
        const auto parsed = map::parse_grid_style(*style);
        if (!parsed) {
            return base::fail("unknown grid style " + in_quotes(*style) +
                              " (lines, ticks or linesAndTicks)");
        }
        g.style = *parsed;
    }
    if (auto tick = params::get_f64(params, "tickLength")) {
        g.tick_length = std::clamp(*tick, 0.0, 20.0);
    }
    if (auto width = params::get_f64(params, "width")) g.width = std::clamp(*width, 0.0, 10.0);

    if (const auto format = params::get_str(params, "format")) {
        const auto parsed = map::parse_grid_format(*format);
        if (!parsed)
            return base::fail("unknown format " + in_quotes(*format) + " (decimal or dms)");
        g.format = *parsed;
    }
    if (auto hemisphere = params::get_bool(params, "hemisphere")) g.hemisphere = *hemisphere;

    if (const json* edges = present(params, "edges")) {
        // The list replaces the base's edges and doesn't add to them: "top" alone switches bottom
        // and left off. An empty list or empty text switches all four off.
        map::GridEdges set{.top = false, .bottom = false, .left = false, .right = false};
        // Each name is looked at as it is found: a long list costs no copy.
        const auto take = [&](std::string_view item) -> base::Result<void> {
            const std::string_view trimmed = text::trim(item);
            // Empty names are skipped, so "top,,left" reads as top and left.
            if (trimmed.empty()) return {};
            const auto edge = text::lookup_word(trimmed, kEdgeWords);
            if (!edge) {
                // The word is cut before it is lower-cased, so a huge one isn't copied whole. One
                // character more than the quoted length is kept, so that in_quotes still receives
                // an over-long word as such.
                return base::fail("unknown edge " +
                                  in_quotes(text::ascii_lowercase(
                                      text::first_chars(trimmed, text::kQuotedPrefixChars + 1))) +
                                  " (top, bottom, left or right)");
            }
            set.*(*edge) = true;
            return {};
        };
        if (edges->is_string()) {
            std::string_view rest = as_text(*edges);
            for (;;) {
                const std::size_t comma = rest.find(',');
                // With no comma left, substr takes the whole rest, so the last name is handled
                // before the loop breaks. "top,left" gives "top", then "left".
                if (auto r = take(rest.substr(0, comma)); !r)
                    return base::fail(std::move(r.error()));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        } else if (edges->is_array()) {
            // All types are checked before any name, so a list with both an unknown edge and a
            // number reports the number.
            for (const auto& item : *edges) {
                if (!item.is_string()) return base::fail("edges are names");
            }
            for (const auto& item : *edges) {
                if (auto r = take(as_text(item)); !r) return base::fail(std::move(r.error()));
            }
        } else {
            return base::fail("edges is a list of top, bottom, left and right");
        }
        g.edges = set;
    }

    auto orientation = read_orientation(params, "labelOrientation");
    if (!orientation) return base::fail(std::move(orientation.error()));
    // Without the option the base's orientation stays.
    if (*orientation) g.label_orientation = **orientation;
    return g;
}

// The starting look is that of the given frame. A null pointer or an element of another kind
// leaves the fixed red, 2 points wide.
base::Result<ExtentStyle> read_extent_style(const json& params, const map::ElementKind* frame) {
    ExtentStyle style{map::Color::rgba(208, 28, 28, 255), 2.0};
    if (const auto* f = frame ? frame->get_if<map::ElementKind::MapFrame>() : nullptr) {
        style = ExtentStyle{f->extent_color, f->extent_width};
    }
    if (given(params, "width")) {
        const auto width = params::get_f64(params, "width");
        if (!width) return base::fail("width must be a number of points");
        // Zero and negative widths become 0.1, so the outline doesn't vanish.
        style.width = std::clamp(*width, 0.1, 20.0);
    }
    if (const json* v = given(params, "color")) {
        // Stricter than read_color: a value that isn't text is an error here and doesn't fall
        // back.
        const auto c = v->is_string() ? map::Color::parse_hex(as_text(*v)) : std::nullopt;
        if (!c) return base::fail("color must be #RRGGBB or #RRGGBBAA");
        style.color = *c;
    }
    return style;
}

// An absent list gives an empty optional, while an empty list gives an empty vector, so the caller
// can tell "not mentioned" from "leave out nothing". The frame and its map must be found even for
// an empty list.
base::Result<std::optional<std::vector<std::string>>> read_legend_exclude(
    std::span<const map::Map> maps, std::span<const map::Element> elements, std::uint32_t frame,
    const json& params) {
    using Names = std::optional<std::vector<std::string>>;
    constexpr std::size_t kMaxExcluded = 1000;
    const json* exclude = given(params, "exclude");
    if (!exclude) return Names{};
    if (!exclude->is_array()) return base::fail("exclude is a list of layer names");
    // Counted before repeated names are dropped. Each item is compared with the names already
    // kept, so the limit also bounds that work. The message repeats the number and has to change
    // with it.
    if (exclude->size() > kMaxExcluded) {
        return base::fail("a legend leaves out at most 1000 layers");
    }
    const auto* f = map::layout::find_frame(elements, frame);
    if (!f) return base::fail("the legend's frame isn't a map frame");
    const map::Map* m = Project::find_map(maps, f->map);
    if (!m) return base::fail(no_map(f->map));

    std::vector<std::string> names;
    for (const auto& item : *exclude) {
        if (!item.is_string()) return base::fail("exclude is a list of layer names");
        const map::Layer* layer = m->find_layer_by_name(text::trim(as_text(item)));
        if (!layer) {
            return base::fail("no layer " + in_quotes(as_text(item)) + " in map " +
                              in_quotes(m->name));
        }
        // The layer's own spelling is what gets stored, and a layer named twice goes in once.
        const bool listed = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return text::eq_ignore_ascii_case(n, layer->name);
        });
        if (!listed) names.push_back(layer->name);
    }
    return Names{std::move(names)};
}

// With no layer named, or a blank one, the map picks it, and finding none is an empty answer, not
// an error. A layer asked for by name must exist and be a raster.
base::Result<std::optional<std::string>> colorbar_raster(std::span<const map::Map> maps,
                                                         std::span<const map::Element> elements,
                                                         std::uint32_t frame,
                                                         std::optional<std::string_view> layer) {
    using Name = std::optional<std::string>;
    const auto* f = map::layout::find_frame(elements, frame);
    if (!f) return base::fail("no such frame");
    const map::Map* m = Project::find_map(maps, f->map);
    if (!m) return base::fail(no_map(f->map));

    const std::string_view wanted = layer ? text::trim(*layer) : std::string_view{};
    if (wanted.empty()) {
        const map::Layer* top = m->colorbar_layer(std::nullopt);
        return top ? Name{top->name} : Name{};
    }
    const map::Layer* found = m->colorbar_layer(std::string(wanted));
    if (!found || !found->is_raster()) {
        return base::fail("no raster layer " + in_quotes(wanted) + " in " +
                          text::quoted_prefix(m->name));
    }
    return Name{found->name};
}

}  // namespace orvella::engine::layout
