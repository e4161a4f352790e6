// The layer property readers the painters use: one hash lookup, one
// evaluation, and a conversion to the plain value the painter needs. A
// missing property or a value of the wrong kind gives the reader's default
// or nothing, never an error.
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::tiles {

namespace style_readers_detail {

// Dash lengths after this many are neither checked nor used.
constexpr std::size_t kMaxDashes = 64;

// Nothing means that the map lacks the name. A property that is there but evaluates to Null gives
// a value holding Null, so callers have to test for both.
std::optional<StyleValue> evaluated(const StylePropertyMap& map, std::string_view name,
                                    const EvalContext& context) {
    const auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    // Each evaluation starts with a fresh scope, so nothing carries over from one property to the
    // next.
    StyleScope scope;
    return it->second.evaluate(context, scope);
}

// A Number finite both as a 64-bit and as a 32-bit float.
std::optional<float> finite_float(const std::optional<StyleValue>& value) {
    if (!value) return std::nullopt;
    const double* d = value->as_number();
    if (!d || !std::isfinite(*d)) return std::nullopt;
    const auto f = static_cast<float>(*d);
    // A value such as 1e300 is finite as a double but not as a float, hence the second test after
    // the conversion.
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

// The layout word of an enumeration, compared byte for byte.
template <class T, std::size_t N>
T layout_word(const StylePropertyMap& layout, std::string_view name, const EvalContext& context,
              const std::pair<std::string_view, T> (&words)[N], T fallback) {
    const auto value = evaluated(layout, name, context);
    const std::string* s = value ? value->as_string() : nullptr;
    // A missing property, a value that is not a String and a word outside the table all end at the
    // same fallback.
    if (!s) return fallback;
    for (const auto& [word, variant] : words)
        if (*s == word) return variant;
    return fallback;
}

}  // namespace style_readers_detail

using namespace style_readers_detail;

std::optional<StyleValue> StyleLayer::paint_value(std::string_view name,
                                                  const EvalContext& context) const {
    return evaluated(paint, name, context);
}

std::optional<StyleValue> StyleLayer::layout_value(std::string_view name,
                                                   const EvalContext& context) const {
    return evaluated(layout, name, context);
}

// Looks only for the name and evaluates nothing, so it is true even for a property whose value
// turns out to be Null.
bool StyleLayer::has_paint(std::string_view name) const {
    return paint.find(name) != paint.end();
}

bool StyleLayer::has_layout(std::string_view name) const {
    return layout.find(name) != layout.end();
}

std::optional<float> StyleLayer::paint_number(std::string_view name,
                                              const EvalContext& context) const {
    return finite_float(paint_value(name, context));
}

std::optional<float> StyleLayer::layout_number(std::string_view name,
                                               const EvalContext& context) const {
    return finite_float(layout_value(name, context));
}

std::optional<StyleColor> StyleLayer::paint_color(std::string_view name,
                                                  const EvalContext& context) const {
    const auto value = paint_value(name, context);
    return value ? style::color_of(*value) : std::nullopt;
}

bool StyleLayer::filter_matches(const EvalContext& context) const {
    // A layer without a filter takes every feature.
    if (!filter) return true;
    StyleScope scope;
    const StyleValue result = filter->evaluate(context, scope);
    // Only the Boolean true lets a feature through. There is no conversion by truthiness: a filter
    // that yields 1 or "yes" rejects it.
    const bool* b = result.as_bool();
    return b && *b;
}

std::optional<StyleColor> StyleLayer::fill_color(const EvalContext& context) const {
    // Extrusions keep their colour under a name of their own; all other kinds read "fill-color".
    return paint_color(
        kind == StyleLayerKind::FillExtrusion ? "fill-extrusion-color" : "fill-color", context);
}

std::optional<std::string> StyleLayer::text_field(const EvalContext& context) const {
    auto value = layout_value("text-field", context);
    // Null and arrays give no label, while other kinds are written out: the number 42 becomes
    // "42".
    if (!value || value->is_null() || value->as_array()) return std::nullopt;
    // The evaluated text itself when it is a String: the label is built once.
    std::string text =
        value->as_string() ? std::move(std::get<std::string>(value->v)) : value->to_text();
    // The trimmed part is a view into text, so text has to stay in place and unchanged until the
    // result is built.
    const std::string_view trimmed = base::text::trim(text);
    if (trimmed.empty()) return std::nullopt;
    // The case change works on the trimmed view and returns a new string.
    switch (text_transform(context)) {
        case TextTransform::Uppercase:
            return base::text::to_upper(trimmed);
        case TextTransform::Lowercase:
            return base::text::to_lower(trimmed);
        case TextTransform::None:
            break;
    }
    // Equal sizes mean that nothing was trimmed, so the string itself can be handed out without
    // building a second one.
    if (trimmed.size() == text.size()) return text;
    return std::string(trimmed);
}

TextTransform StyleLayer::text_transform(const EvalContext& context) const {
    // The word for no change is not listed, since the fallback already covers it. The tables of
    // placement, cap and join leave out their default in the same way.
    static constexpr std::pair<std::string_view, TextTransform> kWords[] = {
        {"uppercase", TextTransform::Uppercase}, {"lowercase", TextTransform::Lowercase}};
    return layout_word(layout, "text-transform", context, kWords, TextTransform::None);
}

std::optional<float> StyleLayer::symbol_sort_key(const EvalContext& context) const {
    return layout_number("symbol-sort-key", context);
}

SymbolPlacement StyleLayer::symbol_placement(const EvalContext& context) const {
    static constexpr std::pair<std::string_view, SymbolPlacement> kWords[] = {
        {"line", SymbolPlacement::Line}, {"line-center", SymbolPlacement::LineCenter}};
    return layout_word(layout, "symbol-placement", context, kWords, SymbolPlacement::Point);
}

// One unusable item, be it no Number, not finite or negative, rejects the whole list; dropping it
// alone would shift the alternation of dashes and gaps.
std::optional<std::vector<float>> StyleLayer::line_dasharray(const EvalContext& context) const {
    const auto value = paint_value("line-dasharray", context);
    const StyleValue::Array* items = value ? value->as_array() : nullptr;
    if (!items) return std::nullopt;
    std::vector<float> out;
    // Negative zero is the neutral start of a float sum. With an empty list it stays as it is and
    // fails the test after the loop.
    float sum = -0.0f;
    for (std::size_t i = 0; i < items->size() && i < kMaxDashes; ++i) {
        const double* d = (*items)[i].as_number();
        if (!d || !std::isfinite(*d)) return std::nullopt;
        const auto f = static_cast<float>(*d);
        if (!std::isfinite(f) || f < 0.0f) return std::nullopt;
        out.push_back(f);
        sum += f;
    }
    // Turns away the empty list and lists such as [0, 0], whose pattern would have no length to
    // advance along the line.
    if (!(sum > 0.0f)) return std::nullopt;
    return out;
}

LineCap StyleLayer::line_cap(const EvalContext& context) const {
    static constexpr std::pair<std::string_view, LineCap> kWords[] = {{"round", LineCap::Round},
                                                                      {"square", LineCap::Square}};
    return layout_word(layout, "line-cap", context, kWords, LineCap::Butt);
}

LineJoin StyleLayer::line_join(const EvalContext& context) const {
    static constexpr std::pair<std::string_view, LineJoin> kWords[] = {{"round", LineJoin::Round},
                                                                       {"bevel", LineJoin::Bevel}};
    return layout_word(layout, "line-join", context, kWords, LineJoin::Miter);
}

std::vector<std::string> StyleLayer::text_font(const EvalContext& context) const {
    const auto value = layout_value("text-font", context);
    const StyleValue::Array* items = value ? value->as_array() : nullptr;
    // The default stands in for a missing value, one that is no array, and an empty array. An
    // array with items but no String among them gives an empty list instead.
    if (!items || items->empty()) return {"Open Sans Regular", "Arial Unicode MS Regular"};
    std::vector<std::string> out;
    for (const StyleValue& item : *items)
        if (const std::string* s = item.as_string()) out.push_back(*s);
    return out;
}

float StyleLayer::text_size(const EvalContext& context) const {
    const auto v = layout_number("text-size", context);
    // Negative sizes become 0, and 16 applies when there is no usable number. finite_float has
    // already removed NaN and infinity.
    return v ? std::max(*v, 0.0f) : 16.0f;
}

}  // namespace orvella::tiles
