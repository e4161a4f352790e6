// The readers that adding and editing elements share: an element id, the
// lock check, an optional number, the colour bar's tick side, a line's
// course and arrowheads, and the options of a kind read over its current
// values. Each gives its value or the error text the command returns.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "render/text/fonts.hpp"

namespace orvella::engine::layout {

namespace {

using nlohmann::json;
namespace text = base::text;

// A key holding null counts as present here, since present() tests for the key alone. Such a
// request passes the early return of the option readers and yields a kind, even if no value in it
// changes.
bool any_present(const json& params, std::initializer_list<std::string_view> keys) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](std::string_view k) { return present(params, k) != nullptr; });
}

// A parameter's JSON text as a message shows it: a string in double quotes,
// anything else as written, both cut to a short prefix.
std::string json_text(const json& v) {
    if (v.is_string()) return "\"" + text::quoted_prefix(v.get_ref<const std::string&>()) + "\"";
    return text::quoted_prefix(v.dump());
}

// An absent key, or a value that is not a string, leaves `out` as it was and still succeeds. Only
// a string that fails to parse is an error, and `out` is written after that check.
base::Result<void> read_hex(const json& params, std::string_view key, map::Color& out) {
    const json* v = present(params, key);
    if (!v || !v->is_string()) return {};
    const auto c = map::Color::parse_hex(v->get_ref<const std::string&>());
    if (!c) return base::fail(std::string(key) + " must be #RRGGBB or #RRGGBBAA");
    out = *c;
    return {};
}

// A word read through `parse`; none when the key is absent or not a string.
template <class T, class Parse>
base::Result<void> read_word(const json& params, std::string_view key, Parse parse, T& out,
                             std::string_view what, std::string_view choices) {
    const auto word = params::get_str(params, key);
    if (!word) return {};
    const auto parsed = parse(*word);
    if (!parsed) {
        return base::fail("unknown " + std::string(what) + " '" + text::quoted_prefix(*word) +
                          "' (" + std::string(choices) + ")");
    }
    out = *parsed;
    return {};
}

// The clamp also runs when no width was sent, so a stored width outside the range is pulled in by
// an edit of another option: a rectangle at 60 that is sent only a fill comes back at 50. A null
// width counts as not sent.
base::Result<void> read_stroke_width(const json& params, double& out, double low, double high) {
    if (given(params, "width")) {
        const auto w = params::get_f64(params, "width");
        if (!w) return base::fail("width is a number of points");
        out = *w;
    }
    out = std::clamp(out, low, high);
    return {};
}

using Kind = map::ElementKind;
using Options = base::Result<std::optional<map::ElementKind>>;

// The kind is taken by value, so a failure halfway drops the partly edited copy and the caller's
// element stays as it was. An empty optional means that none of these keys was named, which is
// neither an error nor a changed kind. The other option readers below follow the same pattern.
Options north_arrow_options(Kind::NorthArrow k, const json& params) {
    if (!any_present(params, {"style", "fill", "outline"})) return std::optional<Kind>{};
    if (auto r = read_word(params, "style", map::parse_north_arrow_style, k.style,
                           "north arrow style", "classic, compass, triangle or star");
        !r)
        return base::fail(std::move(r.error()));
    if (auto r = read_hex(params, "fill", k.fill); !r) return base::fail(std::move(r.error()));
    if (auto r = read_hex(params, "outline", k.outline); !r)
        return base::fail(std::move(r.error()));
    return std::optional<Kind>{std::move(k)};
}

Options scale_bar_options(Kind::ScaleBar k, const json& params) {
    if (!any_present(params, {"style", "units", "divisions"})) return std::optional<Kind>{};
    if (auto r = read_word(params, "style", map::parse_scale_bar_style, k.style, "scale bar style",
                           "alternating, stepped or line");
        !r)
        return base::fail(std::move(r.error()));
    if (auto r = read_word(params, "units", map::parse_scale_units, k.units, "units",
                           "auto, kilometers, meters, miles or feet");
        !r)
        return base::fail(std::move(r.error()));
    if (present(params, "divisions")) {
        // The value is rounded first and then held to 1 to 10, so 2.5 gives 3, 0 gives 1 and 40
        // gives 10 instead of an error.
        const auto d = params::get_f64(params, "divisions");
        if (!d) return base::fail("divisions is a number");
        // std::round goes half away from zero.
        k.divisions = static_cast<std::uint64_t>(std::clamp(std::round(*d), 1.0, 10.0));
    }
    return std::optional<Kind>{std::move(k)};
}

template <class Shape>
Options shape_options(Shape k, const json& params) {
    if (!any_present(params, {"fill", "outline", "color", "width", "radius"}))
        return std::optional<Kind>{};
    // "outline" is read after "color", so it wins.
    for (const std::string_view key : {"fill", "color", "outline"}) {
        // "color" and "outline" both write the outline, and only "fill" reaches the fill. A key
        // that is not sent leaves its target alone, so "color" by itself still sets the outline.
        map::Color& target = key == "fill" ? k.fill : k.outline;
        if (auto r = read_hex(params, key, target); !r) return base::fail(std::move(r.error()));
    }
    // A shape may have a stroke of 0, while line_options holds its width to at least 0.1.
    if (auto r = read_stroke_width(params, k.width, 0.0, 50.0); !r)
        return base::fail(std::move(r.error()));
    // The test is made at compile time because this template also serves Ellipse, where the branch
    // is dropped. A "radius" sent to an ellipse passes the key check above but is never read.
    if constexpr (std::is_same_v<Shape, Kind::Rectangle>) {
        auto radius = read_radius(params, k.radius);
        if (!radius) return base::fail(std::move(radius.error()));
        k.radius = *radius;
    }
    return std::optional<Kind>{std::move(k)};
}

Options line_options(Kind::Line k, const json& params) {
    if (!any_present(params, {"color", "width", "dir", "head"})) return std::optional<Kind>{};
    // The guard matters on an edit: read_line_direction answers Horizontal when "dir" is missing,
    // so calling it without the check would turn a vertical line horizontal whenever only its
    // colour changed.
    if (given(params, "dir")) {
        auto dir = read_line_direction(params);
        if (!dir) return base::fail(std::move(dir.error()));
        k.dir = *dir;
    }
    // No guard is needed here, since the current head goes in as the fallback and comes back when
    // "head" is absent or null.
    auto head = read_arrowhead(params, k.head);
    if (!head) return base::fail(std::move(head.error()));
    k.head = *head;
    if (auto r = read_stroke_width(params, k.width, 0.1, 50.0); !r)
        return base::fail(std::move(r.error()));
    if (const json* v = present(params, "color"); v && v->is_string()) {
        const auto c = map::Color::parse_hex(v->get_ref<const std::string&>());
        if (!c) return base::fail("color must be #RRGGBB or #RRGGBBAA");
        k.color = *c;
    }
    return std::optional<Kind>{std::move(k)};
}

}  // namespace

const char* const kSerifWarning =
    "no serif font is installed here, so the text is drawn in the sans-serif";

// The font set is looked up only for Serif; any other family answers false without asking.
bool serif_missing(map::FontFamily font) {
    return font == map::FontFamily::Serif && render::fonts::serif_set() == nullptr;
}

std::string locked_message(const map::Element& element) {
    return "'" + text::quoted_prefix(element.name) + "' is locked: unlock it first";
}

base::Result<std::uint32_t> element_param(const json& params) {
    const json* v = present(params, "element");
    const auto id = v ? params::whole_index(*v) : std::nullopt;
    // The bound keeps the cast below from wrapping: 4294967296 would otherwise become element 0. A
    // missing id and an unusable one give the same message.
    if (!id || *id > 0xFFFF'FFFFull) return base::fail("element is required");
    return static_cast<std::uint32_t>(*id);
}

// An id that matches no element passes as unlocked, so success here does not prove that the
// element exists. The caller has to look it up itself.
base::Result<void> check_unlocked(std::span<const map::Element> elements, std::uint32_t id) {
    const map::Element* e = map::layout::find_element(elements, id);
    if (e && e->locked) return base::fail(locked_message(*e));
    return {};
}

// There are three outcomes: an empty optional when the key is absent or null, the number, or an
// error built from the key and `noun`, as in "width is a number".
base::Result<std::optional<double>> read_optional_number(const json& params, std::string_view key,
                                                         std::string_view noun) {
    if (!given(params, key)) return std::optional<double>{};
    if (const auto v = params::get_f64(params, key)) return std::optional<double>{*v};
    return base::fail(std::string(key) + " is " + std::string(noun));
}

base::Result<std::optional<map::TickSide>> read_tick_side(const json& params) {
    const auto word = params::get_str(params, "tickSide");
    if (!word) return std::optional<map::TickSide>{};
    if (const auto side = map::parse_tick_side(*word)) return std::optional<map::TickSide>{*side};
    return base::fail("unknown tickSide '" + text::quoted_prefix(*word) +
                      "' (below, above, right or left)");
}

base::Result<map::LineDirection> read_line_direction(const json& params) {
    const json* v = given(params, "dir");
    // This default suits a line that is being added; line_options avoids it when editing.
    if (!v) return map::LineDirection::Horizontal;
    // A value that is not a string skips the parse and falls through to the error, so 3 is
    // reported as an unknown line direction 3 and is not ignored.
    if (v->is_string()) {
        if (const auto dir = map::parse_line_direction(v->get_ref<const std::string&>()))
            return *dir;
    }
    return base::fail("unknown line direction " + json_text(*v) +
                      " (horizontal, vertical, falling or rising)");
}

// The caller chooses what a missing or null "head" means, and an edit passes the arrowhead the
// element already has.
base::Result<map::ArrowHead> read_arrowhead(const json& params, map::ArrowHead fallback) {
    const json* v = given(params, "head");
    if (!v) return fallback;
    if (v->is_string()) {
        if (const auto head = map::parse_arrow_head(v->get_ref<const std::string&>())) return *head;
    }
    return base::fail("unknown arrowhead " + json_text(*v) + " (none, end, start or both)");
}

base::Result<std::optional<map::ElementKind>> read_kind_options(const map::ElementKind& current,
                                                                const json& params) {
    // The visitor is instantiated for each alternative of the variant, so the branches must be `if
    // constexpr`: a plain `if` would have to compile north_arrow_options with a ScaleBar.
    // `current` is only read, and a filled result is a whole new kind, not a list of changes.
    return std::visit(
        [&](const auto& k) -> Options {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Kind::NorthArrow>) {
                return north_arrow_options(k, params);
            } else if constexpr (std::is_same_v<K, Kind::ScaleBar>) {
                return scale_bar_options(k, params);
            } else if constexpr (std::is_same_v<K, Kind::Rectangle> ||
                                 std::is_same_v<K, Kind::Ellipse>) {
                return shape_options(k, params);
            } else if constexpr (std::is_same_v<K, Kind::Line>) {
                return line_options(k, params);
            } else {
                // Kinds without options here, such as a map frame or a legend, give the empty
                // optional whatever the request holds, the same answer as when no known key was
                // named.
                return std::optional<Kind>{};
            }
        },
        current.value);
}

}  // namespace orvella::engine::layout
