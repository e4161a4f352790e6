// Reading style values into expression trees. Every word is resolved here,
// once per style load, so that evaluation dispatches on codes only. Style
// documents are hostile: nesting, argument, item and pair counts are capped,
// and whatever cannot be understood becomes a literal (Null for expressions,
// false for legacy filters) instead of an error.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {

namespace {

using nlohmann::json;

using style::kMaxDepth;
using style::kMaxItems;
using style::kMaxPairs;

// The view points at a string literal in the table, so a row owns nothing. Two words may share one
// code, as "rgb" and "rgba" do.
struct NamedOp {
    std::string_view word;
    StyleOp op;
};

// Sorted by word (byte order) for a binary search.
constexpr NamedOp kOperators[] = {
    {"!", StyleOp::Not},
    {"!=", StyleOp::Ne},
    {"%", StyleOp::Mod},
    {"*", StyleOp::Mul},
    {"+", StyleOp::Add},
    {"-", StyleOp::Sub},
    {"/", StyleOp::Div},
    {"<", StyleOp::Lt},
    {"<=", StyleOp::Le},
    {"==", StyleOp::Eq},
    {">", StyleOp::Gt},
    {">=", StyleOp::Ge},
    {"^", StyleOp::Pow},
    {"abs", StyleOp::Abs},
    {"all", StyleOp::All},
    {"any", StyleOp::Any},
    {"array", StyleOp::Array},
    {"at", StyleOp::At},
    {"boolean", StyleOp::Boolean},
    {"case", StyleOp::Case},
    {"ceil", StyleOp::Ceil},
    {"coalesce", StyleOp::Coalesce},
    {"concat", StyleOp::Concat},
    {"downcase", StyleOp::Downcase},
    {"e", StyleOp::E},
    {"floor", StyleOp::Floor},
    {"format", StyleOp::Format},
    {"geometry-type", StyleOp::GeometryType},
    {"get", StyleOp::Get},
    {"has", StyleOp::Has},
    {"id", StyleOp::Id},
    {"in", StyleOp::In},
    {"index-of", StyleOp::IndexOf},
    {"length", StyleOp::Length},
    {"ln", StyleOp::Ln},
    {"ln2", StyleOp::Ln2},
    {"log10", StyleOp::Log10},
    {"log2", StyleOp::Log2},
    {"max", StyleOp::Max},
    {"min", StyleOp::Min},
    {"none", StyleOp::None},
    {"number", StyleOp::Number},
    {"pi", StyleOp::Pi},
    {"rgb", StyleOp::Rgb},
    {"rgba", StyleOp::Rgb},
    {"round", StyleOp::Round},
    {"slice", StyleOp::Slice},
    {"sqrt", StyleOp::Sqrt},
    {"string", StyleOp::String},
    {"to-boolean", StyleOp::ToBoolean},
    {"to-color", StyleOp::ToColor},
    {"to-number", StyleOp::ToNumber},
    {"to-string", StyleOp::ToString},
    {"typeof", StyleOp::Typeof},
    {"upcase", StyleOp::Upcase},
    {"zoom", StyleOp::Zoom},
};

// Runs at compile time. The strict comparison rejects a duplicate word as well as a misplaced one,
// and a word sorts before any longer word it begins, as "ln" before "ln2".
constexpr bool operators_sorted() {
    for (std::size_t i = 1; i < std::size(kOperators); ++i) {
        if (!(kOperators[i - 1].word < kOperators[i].word)) return false;
    }
    return true;
}
static_assert(operators_sorted(), "the operator table must stay sorted for its binary search");

// The special forms that parse to something other than a call of their word.
enum class Special : std::uint8_t {
    Let,
    Var,
    NotHas,
    Step,
    Match,
    Interpolate,
    Format,
    NumberFormat,
    Literal,
    // For this form and the two below, parse_special returns a fixed literal and leaves the
    // arguments unparsed.
    True,
    False,
    Null
};

struct NamedSpecial {
    std::string_view word;
    Special form;
};

// Scanned from front to back, so the lookup does not depend on the order. "format" is also in
// kOperators; parse_operator asks this table first, so the special form wins. A word mapped to
// Null counts as known, while a word in neither table makes parse_operator return nothing.
constexpr NamedSpecial kSpecials[] = {
    {"!has", Special::NotHas},
    {"accumulated", Special::Null},
    {"collator", Special::Null},
    {"distance", Special::Null},
    {"elevation", Special::Null},
    {"feature-state", Special::Null},
    {"format", Special::Format},
    {"global-state", Special::Null},
    {"heatmap-density", Special::Null},
    {"image", Special::Null},
    {"interpolate", Special::Interpolate},
    {"interpolate-hcl", Special::Interpolate},
    {"interpolate-lab", Special::Interpolate},
    {"is-supported-script", Special::True},
    {"let", Special::Let},
    {"line-progress", Special::Null},
    {"literal", Special::Literal},
    {"match", Special::Match},
    {"number-format", Special::NumberFormat},
    {"object", Special::Null},
    {"properties", Special::Null},
    {"resolved-locale", Special::Null},
    {"step", Special::Step},
    {"var", Special::Var},
    {"within", Special::False},
};

// No match is not an error: parse_operator then tries the operator table.
std::optional<Special> special_from_name(std::string_view word) {
    for (const auto& s : kSpecials) {
        if (s.word == word) return s.form;
    }
    return std::nullopt;
}

StyleExpression null_literal() {
    return StyleExpression::literal(StyleValue());
}

// Argument `i` parsed one level deeper; a missing argument is a Null literal.
StyleExpression parse_arg(std::span<const json> args, std::size_t i, unsigned depth) {
    // Callers can therefore index arguments without checking the count, and a call that is too
    // short still yields a complete node.
    if (i >= args.size()) return null_literal();
    return style::parse_expression(args[i], depth + 1);
}

// The pointer is never null, because a missing argument becomes a shared Null literal.
ExprPtr shared_arg(std::span<const json> args, std::size_t i, unsigned depth) {
    return StyleExpression::share(parse_arg(args, i, depth));
}

// (key, output) pairs from `first` on; keys must be JSON numbers.
std::vector<ExprStop> stop_pairs(std::span<const json> args, std::size_t first, unsigned depth) {
    std::vector<ExprStop> stops;
    // Without this check the unsigned subtraction below would wrap: a "step" with only its input
    // has size 1 and first 2.
    if (first >= args.size()) return stops;
    // An odd item at the end is dropped: 5 arguments with first 2 leave 3 items, which make 1
    // pair. The cap counts pairs read, including those skipped for a bad key.
    const std::size_t pairs = std::min((args.size() - first) / 2, kMaxPairs);
    for (std::size_t p = 0; p < pairs; ++p) {
        const json& key = args[first + 2 * p];
        // Only this pair is lost. Positions come from p, so the later pairs stay aligned, and
        // stops keep the order of the document.
        if (!key.is_number()) continue;
        stops.push_back(ExprStop{key.get<double>(), shared_arg(args, first + 2 * p + 1, depth)});
    }
    return stops;
}

// Reads the curve description, the first argument of an interpolation: ["exponential", 1.5] gives
// 1.5. Other kinds and malformed descriptions give 1.
double interpolation_base(std::span<const json> args) {
    if (args.empty()) return 1;
    const json& kind = args[0];
    if (!kind.is_array() || kind.size() < 2) return 1;
    // The string test must come first, since get_ref throws when the JSON value has another type.
    if (!kind[0].is_string() || kind[0].get_ref<const std::string&>() != "exponential") return 1;
    if (!kind[1].is_number()) return 1;
    const double x = kind[1].get<double>();
    // NaN fails the first comparison, so it also falls back to 1. This keeps the rule that
    // InterpolateNode's base is above 0, and finite too.
    return (x > 0 && x < INFINITY) ? x : 1;
}

// The last argument is the body and the ones before it are name and value pairs. With 4 arguments,
// (4 - 1) / 2 gives 1 pair, and the third argument is ignored.
StyleExpression parse_let(std::span<const json> args, unsigned depth) {
    // Both the body index and the pair count subtract 1 from the size, which would wrap for an
    // empty list.
    if (args.empty()) return null_literal();
    LetNode let;
    let.body = shared_arg(args, args.size() - 1, depth);
    const std::size_t pairs = std::min((args.size() - 1) / 2, kMaxPairs);
    for (std::size_t p = 0; p < pairs; ++p) {
        const json& name = args[2 * p];
        // A binding without a text name is left out, and its value is not parsed.
        if (!name.is_string()) continue;
        let.bindings.emplace_back(name.get<std::string>(), shared_arg(args, 2 * p + 1, depth));
    }
    StyleExpression e;
    e.node = std::move(let);
    return e;
}

// The layout is input, then label and output pairs, then the fallback. With 7 arguments, 5 lie
// between the ends and make 2 pairs; argument 5 is ignored and argument 6 is the fallback.
StyleExpression parse_match(std::span<const json> args, unsigned depth) {
    // With two or more arguments, input and fallback are distinct and the subtraction of 2 below
    // cannot wrap. Exactly two give a match without branches.
    if (args.size() < 2) return null_literal();
    MatchNode match;
    match.input = shared_arg(args, 0, depth);
    match.fallback = shared_arg(args, args.size() - 1, depth);
    const std::size_t between = args.size() - 2;
    const std::size_t pairs = std::min(between / 2, kMaxPairs);
    for (std::size_t p = 0; p < pairs; ++p) {
        const json& label = args[1 + 2 * p];
        MatchBranch branch;
        // Labels are plain JSON values, not expressions, so ["a", "b"] here means two labels
        // sharing one output rather than a call of "a".
        if (label.is_array()) {
            const std::size_t n = std::min(label.size(), kMaxItems);
            branch.labels.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                branch.labels.push_back(StyleValue::from_json_at(label[i], depth + 1));
        } else {
            branch.labels.push_back(StyleValue::from_json_at(label, depth + 1));
        }
        branch.output = shared_arg(args, 2 + 2 * p, depth);
        match.branches.push_back(std::move(branch));
    }
    StyleExpression e;
    e.node = std::move(match);
    return e;
}

StyleExpression parse_special(Special form, std::span<const json> args, unsigned depth) {
    switch (form) {
        case Special::Let:
            return parse_let(args, depth);
        case Special::Var: {
            StyleExpression e;
            auto& var = e.node.emplace<VarNode>();
            // A missing or non-text name leaves the node's name empty instead of failing the
            // parse.
            if (!args.empty() && args[0].is_string()) var.name = args[0].get<std::string>();
            return e;
        }
        // There is no operator code for "!has", so it is built as Not around Has. Only the first
        // argument is used.
        case Special::NotHas: {
            std::vector<StyleExpression> inner;
            inner.push_back(parse_arg(args, 0, depth));
            std::vector<StyleExpression> outer;
            outer.push_back(StyleExpression::call(StyleOp::Has, std::move(inner)));
            return StyleExpression::call(StyleOp::Not, std::move(outer));
        }
        // ["step", ["zoom"], 1, 10, 2] gives the input zoom, the default 1 and one stop with key
        // 10 and output 2.
        case Special::Step: {
            StepNode step;
            step.input = shared_arg(args, 0, depth);
            step.fallback = shared_arg(args, 1, depth);
            step.stops = stop_pairs(args, 2, depth);
            StyleExpression e;
            e.node = std::move(step);
            return e;
        }
        case Special::Match:
            return parse_match(args, depth);
        // Argument 0 is the curve, 1 the input, and the stops start at 2. The three "interpolate"
        // words all come here, and the node does not record which one was used.
        case Special::Interpolate: {
            InterpolateNode interpolate;
            interpolate.base = interpolation_base(args);
            interpolate.input = shared_arg(args, 1, depth);
            interpolate.stops = stop_pairs(args, 2, depth);
            StyleExpression e;
            e.node = std::move(interpolate);
            return e;
        }
        case Special::Format: {
            // Section options (objects) carry fonts and scales that are not drawn.
            std::vector<StyleExpression> parts;
            for (const json& arg : args) {
                // The cap counts the parts kept, so skipped option objects do not use it up.
                if (parts.size() >= kMaxItems) break;
                if (arg.is_object()) continue;
                parts.push_back(style::parse_expression(arg, depth + 1));
            }
            return StyleExpression::call(StyleOp::Format, std::move(parts));
        }
        // Only the number is kept, as a ToString call; the formatting options are not read.
        case Special::NumberFormat: {
            std::vector<StyleExpression> inner;
            inner.push_back(parse_arg(args, 0, depth));
            return StyleExpression::call(StyleOp::ToString, std::move(inner));
        }
        // The argument is taken as raw JSON, which is how a style writes an array whose first item
        // is a string without it being read as a call. It is read at the call's own depth, so the
        // wrapper costs no nesting level.
        case Special::Literal:
            return args.empty()
                       ? null_literal()
                       : StyleExpression::literal(StyleValue::from_json_at(args[0], depth));
        case Special::True:
            return StyleExpression::literal(StyleValue(true));
        case Special::False:
            return StyleExpression::literal(StyleValue(false));
        case Special::Null:
            break;
    }
    return null_literal();
}

// The answer for a legacy filter that cannot be read. It is returned without passing through
// negated, so a malformed "!in" or "!has" is false too, not true.
StyleExpression false_literal() {
    return StyleExpression::literal(StyleValue(false));
}

// Each word listed here must also be in kOperators, because convert_legacy_filter dereferences the
// result of operator_from_name for it without a check.
bool is_comparison_word(std::string_view word) {
    return word == "==" || word == "!=" || word == "<" || word == "<=" || word == ">" ||
           word == ">=";
}

// These two keys exist only in legacy filters, so is_expression_filter uses them to tell the two
// kinds of "has" apart.
bool is_special_key(const json& item) {
    if (!item.is_string()) return false;
    const auto& s = item.get_ref<const std::string&>();
    return s == "$type" || s == "$id";
}

}  // namespace

// Walks the whole tree and stops at the first part that reads the feature. A Var counts as
// constant because the Let that binds it checks the bound value. So a Let with a "get" in a
// binding is not constant, even when its body never uses that name.
bool StyleExpression::is_feature_constant() const {
    // An unset child pointer has nothing to read, so it counts as constant.
    const auto constant = [](const ExprPtr& e) { return !e || e->is_feature_constant(); };
    if (std::get_if<LiteralNode>(&node) || std::get_if<VarNode>(&node)) return true;
    if (const auto* c = std::get_if<CallNode>(&node)) {
        // These four operators read the feature themselves. Any other call, Zoom included, depends
        // only on its arguments; a new operator that reads the feature must be added here, or its
        // value could be computed once and reused for all features.
        switch (c->op) {
            case StyleOp::Get:
            case StyleOp::Has:
            case StyleOp::Id:
            case StyleOp::GeometryType:
                return false;
            default:
                break;
        }
        for (const auto& arg : c->args) {
            if (!arg.is_feature_constant()) return false;
        }
        return true;
    }
    // Branch labels are stored values, so only the input, fallback and outputs need checking.
    if (const auto* m = std::get_if<MatchNode>(&node)) {
        if (!constant(m->input) || !constant(m->fallback)) return false;
        for (const auto& b : m->branches) {
            if (!constant(b.output)) return false;
        }
        return true;
    }
    if (const auto* s = std::get_if<StepNode>(&node)) {
        if (!constant(s->input) || !constant(s->fallback)) return false;
        for (const auto& stop : s->stops) {
            if (!constant(stop.output)) return false;
        }
        return true;
    }
    if (const auto* i = std::get_if<InterpolateNode>(&node)) {
        if (!constant(i->input)) return false;
        for (const auto& stop : i->stops) {
            if (!constant(stop.output)) return false;
        }
        return true;
    }
    if (const auto* l = std::get_if<LetNode>(&node)) {
        for (const auto& [name, value] : l->bindings) {
            if (!constant(value)) return false;
        }
        return constant(l->body);
    }
    // TokenTemplate and the legacy nodes read the feature.
    return false;
}

namespace style {

std::optional<StyleOp> operator_from_name(std::string_view word) {
    const auto* end = std::end(kOperators);
    const auto* it =
        std::lower_bound(std::begin(kOperators), end, word,
                         [](const NamedOp& a, std::string_view w) { return a.word < w; });
    // lower_bound gives the first word not less than the one sought, which need not be equal:
    // "log" lands on "log10" and must be rejected here.
    if (it == end || it->word != word) return std::nullopt;
    return it->op;
}

std::optional<StyleExpression> parse_operator(std::string_view word,
                                              std::span<const nlohmann::json> args,
                                              unsigned depth) {
    // Stricter by one than parse_expression, since the arguments would sit one level deeper: at
    // depth 32 a number is still read but a call becomes Null. This comes before the lookup, so
    // even an unknown word gives Null here, not nothing.
    if (depth >= kMaxDepth) return null_literal();
    if (const auto form = special_from_name(word)) return parse_special(*form, args, depth);
    const auto op = operator_from_name(word);
    if (!op) return std::nullopt;
    // Arguments past the cap are dropped. The count is not compared with what the operator
    // expects.
    const std::size_t n = std::min(args.size(), kMaxItems);
    std::vector<StyleExpression> parsed;
    parsed.reserve(n);
    for (std::size_t i = 0; i < n; ++i) parsed.push_back(parse_expression(args[i], depth + 1));
    return StyleExpression::call(*op, std::move(parsed));
}

StyleExpression parse_expression(const nlohmann::json& value, unsigned depth) {
    if (depth > kMaxDepth) return null_literal();
    if (value.is_array()) {
        // Text at the head makes an array a call: [1, 2] is a value, while ["a", "b"] is a call of
        // the unknown word "a" and gives Null.
        if (!value.empty() && value[0].is_string()) {
            // Reaching the underlying vector lets the arguments be passed as a span without
            // copying. Word and span point into the caller's JSON only while parsing; the finished
            // nodes hold their own strings and values.
            const auto& items = value.get_ref<const json::array_t&>();
            auto parsed = parse_operator(items[0].get_ref<const std::string&>(),
                                         std::span<const json>(items).subspan(1), depth);
            return parsed ? std::move(*parsed) : null_literal();
        }
        // A plain array is a value; at the deepest level it is dropped.
        return StyleExpression::literal(StyleValue::from_json_at(value, depth));
    }
    // Scalars keep their value; null and objects give Null.
    return StyleExpression::literal(StyleValue::from_json_at(value, depth));
}

// The two syntaxes share words, so the shape of the items decides. A false answer also covers
// empty arrays and values that are neither arrays nor booleans, which convert_legacy_filter turns
// into a false literal.
bool is_expression_filter(const nlohmann::json& value, unsigned depth) {
    if (value.is_boolean()) return true;
    if (!value.is_array() || value.empty()) return false;
    // Ends the recursion through nested "all" and "any".
    if (depth > kMaxDepth) return true;
    if (!value[0].is_string()) return true;
    const auto& word = value[0].get_ref<const std::string&>();
    const std::size_t count = value.size();
    // ["has", "name"] is read as an expression, ["has", "$type"] as a legacy filter.
    if (word == "has") {
        if (count == 1) return false;
        return !is_special_key(value[1]);
    }
    // ["in", "class", "a", "b"] is legacy, as its third item is a scalar. An array as second or
    // third item marks an expression, provided there are at least three items.
    if (word == "in") {
        if (count < 3) return false;
        if (!value[1].is_string()) return true;
        return value[2].is_array();
    }
    if (word == "!in" || word == "!has" || word == "none") return false;
    // ["==", "class", "park"] is legacy; ["==", ["get", "class"], "park"] is an expression, as is
    // any comparison that does not have exactly three items.
    if (is_comparison_word(word)) return count != 3 || value[1].is_array() || value[2].is_array();
    // One legacy item makes the whole combination legacy, because a single reader handles the
    // entire tree. With no items the answer is true.
    if (word == "all" || word == "any") {
        for (std::size_t i = 1; i < count; ++i) {
            if (!is_expression_filter(value[i], depth + 1)) return false;
        }
        return true;
    }
    return true;
}

StyleExpression convert_legacy_filter(const nlohmann::json& value, unsigned depth) {
    // A bare true or false stands for itself; any other scalar, null or object gives false.
    if (!value.is_array())
        return StyleExpression::literal(StyleValue(value.is_boolean() && value.get<bool>()));
    if (depth > kMaxDepth || value.empty() || !value[0].is_string()) return false_literal();
    const auto& word = value[0].get_ref<const std::string&>();
    const std::size_t count = value.size();
    // Points into the caller's JSON and is null when the second item is missing or not text. The
    // helpers below dereference it, so each branch that uses them tests it first.
    const std::string* key =
        count >= 2 && value[1].is_string() ? &value[1].get_ref<const std::string&>() : nullptr;
    const auto legacy_get = [&] {
        StyleExpression e;
        e.node = LegacyGetNode{*key};
        return e;
    };
    const auto legacy_in = [&] {
        LegacyInNode in;
        in.subject = StyleExpression::share(legacy_get());
        // A non-null key implies at least two items, so this cannot wrap. ["in", "class"] leaves
        // an empty value list.
        const std::size_t n = std::min(count - 2, kMaxItems);
        in.values.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            in.values.push_back(StyleValue::from_json_at(value[2 + i], depth + 1));
        StyleExpression e;
        e.node = std::move(in);
        return e;
    };
    const auto negated = [](StyleExpression inner) {
        std::vector<StyleExpression> args;
        args.push_back(std::move(inner));
        return StyleExpression::call(StyleOp::Not, std::move(args));
    };

    // Items are converted as legacy filters in turn, so one that cannot be read becomes false
    // inside the combination without discarding its neighbours.
    if (word == "all" || word == "any" || word == "none") {
        const StyleOp op = word == "all"   ? StyleOp::All
                           : word == "any" ? StyleOp::Any
                                           : StyleOp::None;
        const std::size_t n = std::min(count - 1, kMaxItems);
        std::vector<StyleExpression> items;
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            items.push_back(convert_legacy_filter(value[1 + i], depth + 1));
        return StyleExpression::call(op, std::move(items));
    }
    if (is_comparison_word(word)) {
        // Items after the third are ignored.
        if (!key || count < 3) return false_literal();
        std::vector<StyleExpression> args;
        args.push_back(legacy_get());
        // The right side is a plain value: an array here is data and is not parsed as a call.
        args.push_back(StyleExpression::literal(StyleValue::from_json_at(value[2], depth + 1)));
        return StyleExpression::call(*operator_from_name(word), std::move(args));
    }
    if (word == "in" || word == "!in") {
        if (!key) return false_literal();
        return word == "in" ? legacy_in() : negated(legacy_in());
    }
    if (word == "has" || word == "!has") {
        if (!key) return false_literal();
        StyleExpression has;
        has.node = LegacyHasNode{*key};
        return word == "has" ? std::move(has) : negated(std::move(has));
    }
    return false_literal();
}

}  // namespace style

}  // namespace orvella::tiles
