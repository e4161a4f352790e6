// Layout and paint member values: literals, expression arrays and the older
// function objects ({"stops": ...}), all turned into the one kind of node
// that evaluation knows, so that no separate path exists for legacy syntax.
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles::style {

namespace style_property_detail {

using nlohmann::json;

// The returned pointer reaches into the object itself, so it holds only while the JSON lives
// unchanged. Null means the key is missing; a key that holds JSON null still gives a pointer.
const json* member(const json& object, std::string_view name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

StyleExpression zoom_input() {
    return StyleExpression::call(StyleOp::Zoom);
}

ExprPtr literal_of(const json& value) {
    return StyleExpression::share(StyleExpression::literal(StyleValue::from_json(value)));
}

// The interpolation base: a positive finite number, else 1.
double function_base(const json* v) {
    if (!v || !v->is_number()) return 1.0;
    const double d = v->get<double>();
    // Both comparisons are false for NaN, so it ends at 1 just as zero, negative and infinite
    // values do.
    return (d > 0.0 && d < std::numeric_limits<double>::infinity()) ? d : 1.0;
}

// The numeric stops of a list, as (key, literal output).
std::vector<ExprStop> numeric_stops(std::span<const FunctionStop> stops) {
    std::vector<ExprStop> out;
    for (const FunctionStop& s : stops) {
        // Stops with a key that is not a number are dropped, and the rest keep the order of the
        // list; nothing is sorted here.
        if (s.input && s.output && s.input->is_number())
            out.push_back(ExprStop{s.input->get<double>(), literal_of(*s.output)});
    }
    return out;
}

// The function type a stop suggests when the object names none: text and
// booleans select by category; numbers, colours and number arrays
// interpolate; anything else steps.
std::string_view inferred_type(const json& input, const json& output) {
    // The key is looked at before the output: the stop ["park", 3] is categorical although its
    // output is a number.
    if (input.is_boolean() || input.is_string()) return "categorical";
    if (output.is_number()) return "exponential";
    if (output.is_string() && parse_color(output.get_ref<const std::string&>()))
        return "exponential";
    // The empty array is ruled out first, because the loop would leave the flag true for it and
    // call it exponential.
    if (output.is_array() && !output.empty()) {
        bool numbers = true;
        for (const auto& item : output) numbers = numbers && item.is_number();
        if (numbers) return "exponential";
    }
    return "interval";
}

StyleExpression legacy_function(const json& object) {
    const json* default_member = member(object, "default");
    // Without a "default" member this is Null, which the last step reads as having no default.
    const StyleValue fallback =
        default_member ? StyleValue::from_json(*default_member) : StyleValue{};
    std::optional<std::string> property;
    if (const json* p = member(object, "property"); p && p->is_string())
        property = p->get<std::string>();
    const double base = function_base(member(object, "base"));
    std::optional<std::string> type;
    if (const json* t = member(object, "type"); t && t->is_string()) type = t->get<std::string>();

    std::vector<FunctionStop> stops;
    if (const json* s = member(object, "stops"); s && s->is_array()) {
        std::size_t examined = 0;
        for (const auto& item : *s) {
            // Malformed items count towards the cap as well, so a long list of unusable entries
            // also ends the loop.
            if (examined++ >= kMaxPairs) break;
            // Items after the first two are ignored. The stop holds pointers into the JSON and
            // copies nothing, so the document has to outlive the list.
            if (item.is_array() && item.size() >= 2)
                stops.push_back(FunctionStop{&item[0], &item[1]});
        }
    }

    // A function reads the named feature property if there is one, else the zoom.
    const StyleExpression input =
        property
            ? StyleExpression::call(StyleOp::Get, {StyleExpression::literal(StyleValue(*property))})
            : zoom_input();

    StyleExpression function;
    if (type && *type == "identity") {
        // Decided before the stops are looked at, since an identity function passes its input on
        // and needs none.
        function = input;
    } else if (stops.empty()) {
        // With nothing to choose from, the default is the whole value, or Null if there is none.
        return StyleExpression::literal(fallback);
    } else if (!stops.front().input->is_object()) {
        // The first stop alone decides the form of the whole list: an object as its key sends
        // every stop down the grouping branch below.
        const std::string_view word =
            type ? std::string_view(*type)
                 : inferred_type(*stops.front().input, *stops.front().output);
        function = build_function(word, input, stops, base);
    } else {
        // Zoom-and-property stops: consecutive stops of one zoom form a group
        // whose (value, output) pairs make the inner function.
        std::vector<std::pair<double, std::vector<FunctionStop>>> groups;
        for (const FunctionStop& s : stops) {
            if (!s.input->is_object()) continue;
            const json* z = member(*s.input, "zoom");
            const json* value = member(*s.input, "value");
            if (!z || !z->is_number() || !value) continue;
            const double zoom = z->get<double>();
            // Only neighbours are merged: the zooms 5, 5, 10, 5 give three groups, the last one a
            // second group for 5.
            if (groups.empty() || !(groups.back().first == zoom))
                groups.emplace_back(zoom, std::vector<FunctionStop>{});
            groups.back().second.push_back(FunctionStop{value, s.output});
        }
        std::string_view word = "interval";
        if (type) {
            word = *type;
        } else if (!groups.empty()) {
            // A group is created and given its first pair in the same pass of the loop, so front()
            // always finds one here.
            const FunctionStop& first = groups.front().second.front();
            word = inferred_type(*first.input, *first.output);
        }
        std::vector<ExprStop> zoom_stops;
        zoom_stops.reserve(groups.size());
        // One word shapes all the inner functions, taken from the type or from the first pair of
        // the first group, so groups never mix kinds.
        for (const auto& [zoom, pairs] : groups)
            zoom_stops.push_back(
                ExprStop{zoom, StyleExpression::share(build_function(word, input, pairs, base))});
        // The same word also rules between zooms: only "exponential" blends the inner results,
        // while every other word steps from one group to the next.
        if (word == "exponential") {
            function.node =
                InterpolateNode{base, StyleExpression::share(zoom_input()), std::move(zoom_stops)};
        } else {
            function = step_from_stops(zoom_input(), std::move(zoom_stops));
        }
    }

    // Only functions of a property get the default as a second operand. A categorical function
    // without a matching branch yields Null, which leaves room for it.
    if (property && !fallback.is_null())
        return StyleExpression::call(StyleOp::Coalesce,
                                     {std::move(function), StyleExpression::literal(fallback)});
    return function;
}

}  // namespace style_property_detail

StyleExpression read_property_value(const nlohmann::json& value) {
    using namespace style_property_detail;
    if (value.is_object()) return legacy_function(value);
    // A leading string may be an operator or plain data. When parse_operator gives nothing, as a
    // list of font names would, control falls through to the literal below.
    if (value.is_array() && !value.empty() && value.front().is_string()) {
        const auto& items = value.get_ref<const json::array_t&>();
        // The operands are a view of the array past its first item, not a copy.
        const std::span<const json> args(items.data() + 1, items.size() - 1);
        if (auto parsed = parse_operator(items.front().get_ref<const std::string&>(), args, 0))
            return std::move(*parsed);
    }
    // null, booleans, numbers, strings and plain arrays are literals (an array
    // of depth 0 converts its items at depth 1).
    return StyleExpression::literal(StyleValue::from_json(value));
}

// Any word other than "interval" and "categorical" interpolates, unknown ones included. The base
// matters only there; the other two kinds ignore it.
StyleExpression build_function(std::string_view type, const StyleExpression& input,
                               std::span<const FunctionStop> stops, double base) {
    using namespace style_property_detail;
    if (type == "interval") return step_from_stops(input, numeric_stops(stops));
    StyleExpression e;
    if (type == "categorical") {
        MatchNode match;
        match.input = StyleExpression::share(input);
        // Null as the fallback lets legacy_function put the default in its place.
        match.fallback = StyleExpression::share(StyleExpression::literal({}));
        // Keys of any JSON kind are kept here, unlike in numeric_stops, and the branches follow
        // the order of the list.
        for (const FunctionStop& s : stops) {
            if (!s.input || !s.output) continue;
            match.branches.push_back(
                MatchBranch{{StyleValue::from_json(*s.input)}, literal_of(*s.output)});
        }
        e.node = std::move(match);
        return e;
    }
    e.node = InterpolateNode{base, StyleExpression::share(input), numeric_stops(stops)};
    return e;
}

// The first output becomes the fallback and its key is dropped: (0, a), (10, b) turns into
// fallback a with the single stop (10, b), so inputs below 0 give a too. An empty list gives the
// Null literal.
StyleExpression step_from_stops(const StyleExpression& input, std::vector<ExprStop> stops) {
    if (stops.empty()) return StyleExpression::literal({});
    StepNode step;
    step.input = StyleExpression::share(input);
    // Has to be read before the erase, which removes the front stop.
    step.fallback = stops.front().output;
    stops.erase(stops.begin());
    step.stops = std::move(stops);
    StyleExpression e;
    e.node = std::move(step);
    return e;
}

}  // namespace orvella::tiles::style
