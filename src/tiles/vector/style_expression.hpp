#pragma once
// The value language of map styles: the values every evaluation gives
// (`StyleValue`), the parsed form of a filter or property value
// (`StyleExpression`) and what an evaluation reads besides it
// (`EvalContext`). Parsing never fails: style documents are hostile input,
// so depth, argument and pair counts are capped, and whatever cannot be
// understood becomes a literal Null (false for a legacy filter).
// Evaluation never fails either: an operator given values it cannot use
// gives Null, and the caller decides what that means.
#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tiles/vector/vector_tile.hpp"

namespace orvella::tiles {

// Four 8-bit channels, straight (not premultiplied) alpha, 255 opaque.
struct StyleColor {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const StyleColor&) const = default;
};

namespace style {

// Caps on what a hostile style document can make parsing and evaluation
// build: nesting of operators and literal arrays; arguments of a call, items
// of an array, labels and "in" values; stop, branch and binding pairs; bytes
// of text one evaluation step builds.
inline constexpr unsigned kMaxDepth = 32;
inline constexpr std::size_t kMaxItems = 4096;
inline constexpr std::size_t kMaxPairs = 1024;
inline constexpr std::size_t kMaxTextBytes = 65536;

// A colour channel from a number: clamped to 0..255 and rounded half away
// from zero; NaN gives 0.
std::uint8_t color_channel(double v);
// Appends `piece` while `out` stays within kMaxTextBytes; a piece that would
// pass the cap is cut at a character boundary. False when the piece was cut
// or the text was already full: nothing more may be appended.
bool append_capped(std::string& out, std::string_view piece);

}  // namespace style

// Null, Bool, Number, String, Color, Array, in that order (the order of the
// names "typeof" answers).
struct StyleValue {
    using Array = std::vector<StyleValue>;
    std::variant<std::monostate, bool, double, std::string, StyleColor, Array> v;

    StyleValue() = default;
    StyleValue(bool b) : v(b) {}                      // NOLINT
    StyleValue(double d) : v(d) {}                    // NOLINT
    StyleValue(int i) : v(static_cast<double>(i)) {}  // NOLINT
    StyleValue(std::string s) : v(std::move(s)) {}    // NOLINT
    StyleValue(const char* s) : v(std::string(s)) {}  // NOLINT
    StyleValue(StyleColor c) : v(c) {}                // NOLINT
    StyleValue(Array a) : v(std::move(a)) {}          // NOLINT

    bool is_null() const { return v.index() == 0; }
    const bool* as_bool() const { return std::get_if<bool>(&v); }
    const double* as_number() const { return std::get_if<double>(&v); }
    const std::string* as_string() const { return std::get_if<std::string>(&v); }
    const StyleColor* as_color() const { return std::get_if<StyleColor>(&v); }
    const Array* as_array() const { return std::get_if<Array>(&v); }

    // The text form: Null empty, "true"/"false", whole numbers below 1e15
    // without decimals, other numbers in the shortest form without exponent,
    // "rgba(r,g,b,a)", "[a,b]"; at most 65,536 bytes.
    std::string to_text() const;
    bool is_truthy() const;
    // The style language's equality: same variant; numbers as 64-bit floats
    // (NaN equals nothing, 0 equals -0); arrays item by item.
    bool equals(const StyleValue& other) const;
    // Structural identity, for tests (IEEE rules for numbers).
    bool operator==(const StyleValue& other) const = default;

    // JSON null and objects give Null; arrays below depth 32 give Arrays of
    // their first 4096 items (one level deeper), else Null.
    static StyleValue from_json(const nlohmann::json& value);
    static StyleValue from_json_at(const nlohmann::json& value, unsigned depth);
    // A feature property (absent: Null).
    static StyleValue from_property(const TileValue* value);
    // The first value that converts to a number / a colour.
    static std::optional<double> first_number(std::span<const StyleValue> values);
    static std::optional<StyleColor> first_color(std::span<const StyleValue> values);
};

// The operators of a call, in the order of their codes.
enum class StyleOp : std::uint8_t {
    Get,
    Has,
    Id,
    GeometryType,
    Zoom,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Not,
    All,
    Any,
    None,
    In,
    Case,
    Coalesce,
    ToNumber,
    ToString,
    ToBoolean,
    ToColor,
    Number,
    String,
    Boolean,
    Array,
    Typeof,
    Concat,
    Upcase,
    Downcase,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
    Min,
    Max,
    Abs,
    Round,
    Floor,
    Ceil,
    Sqrt,
    Ln,
    Log10,
    Log2,
    E,
    Pi,
    Ln2,
    Length,
    At,
    IndexOf,
    Slice,
    Format,
    Rgb
};

struct StyleExpression;
using ExprPtr = std::shared_ptr<const StyleExpression>;

struct ExprStop {
    double key = 0;
    ExprPtr output;
};
struct LiteralNode {
    StyleValue value;
};
struct CallNode {
    StyleOp op = StyleOp::Get;
    std::vector<StyleExpression> args;
};
struct MatchBranch {
    std::vector<StyleValue> labels;
    ExprPtr output;
};
struct MatchNode {
    ExprPtr input;
    ExprPtr fallback;
    std::vector<MatchBranch> branches;
};
struct StepNode {
    ExprPtr input;
    ExprPtr fallback;  // the default, below the first stop
    std::vector<ExprStop> stops;
};
struct InterpolateNode {
    double base = 1;  // > 0
    ExprPtr input;
    std::vector<ExprStop> stops;
};
struct LetNode {
    ExprPtr body;
    std::vector<std::pair<std::string, ExprPtr>> bindings;
};
struct VarNode {
    std::string name;
};
// The text result of `inner` with each "{name}" replaced by the feature's
// property of that name.
struct TokenTemplateNode {
    ExprPtr inner;
};
// A legacy filter key ("$id" and "$type" included).
struct LegacyGetNode {
    std::string key;
};
struct LegacyHasNode {
    std::string key;
};
struct LegacyInNode {
    ExprPtr subject;  // always a LegacyGet
    std::vector<StyleValue> values;
};

// The bindings of Let nodes during one top-level evaluation.
using StyleScope = std::vector<std::pair<std::string, StyleValue>>;

// What an evaluation reads besides the expression.
struct EvalContext {
    std::optional<std::uint64_t> id;
    std::span<const TileProperty> properties;  // first of a name wins
    float zoom = 0;
    std::uint8_t geometry_type = 0;  // the `TileGeometryType` code

    static EvalContext zoom_only(float zoom) { return EvalContext{std::nullopt, {}, zoom, 0}; }
    static EvalContext of(const VectorTileFeature& feature, float zoom) {
        return EvalContext{feature.id, feature.properties, zoom,
                           static_cast<std::uint8_t>(feature.geometry_type)};
    }
};

struct StyleExpression {
    std::variant<LiteralNode, CallNode, MatchNode, StepNode, InterpolateNode, LetNode, VarNode,
                 TokenTemplateNode, LegacyGetNode, LegacyHasNode, LegacyInNode>
        node;

    StyleExpression() : node(LiteralNode{}) {}
    static StyleExpression literal(StyleValue value) {
        StyleExpression e;
        e.node = LiteralNode{std::move(value)};
        return e;
    }
    static ExprPtr share(StyleExpression e) {
        return std::make_shared<const StyleExpression>(std::move(e));
    }
    static StyleExpression call(StyleOp op, std::vector<StyleExpression> args = {}) {
        StyleExpression e;
        e.node = CallNode{op, std::move(args)};
        return e;
    }

    // The value for one context; `scope` holds the Let bindings (callers of a
    // top-level evaluation pass an empty one).
    StyleValue evaluate(const EvalContext& context, StyleScope& scope) const;
    StyleValue evaluate(const EvalContext& context) const {
        StyleScope scope;
        return evaluate(context, scope);
    }
    // True when the value cannot depend on the feature ("zoom" counts as
    // constant), so that it may be evaluated once with a zoom-only context.
    bool is_feature_constant() const;
};

namespace style {

std::optional<StyleOp> operator_from_name(std::string_view word);
// An expression array's head word and the items after it.
std::optional<StyleExpression> parse_operator(std::string_view word,
                                              std::span<const nlohmann::json> args, unsigned depth);
StyleExpression parse_expression(const nlohmann::json& value, unsigned depth);
// Whether a layer filter is read as an expression (else as a legacy filter).
bool is_expression_filter(const nlohmann::json& value, unsigned depth);
StyleExpression convert_legacy_filter(const nlohmann::json& value, unsigned depth);

// CSS-like colour text ("#f0c", "rgba(255, 0, 0, 0.5)", "hsl(120deg 50% 40%)",
// "steelblue", "transparent"); nothing for anything else.
std::optional<StyleColor> parse_color(std::string_view text);
// A Color value, or a String holding colour text; nothing for anything else.
std::optional<StyleColor> color_of(const StyleValue& value);
// Hue in degrees within [0, 360), saturation and lightness within [0, 1].
std::array<std::uint8_t, 3> hsl_to_rgb(double hue, double saturation, double lightness);

// The two halves of an interpolation.
double interpolation_factor(double base, double progress, double difference);
StyleValue interpolate_values(const StyleValue& lower, const StyleValue& upper, double t);

// A member of a layer's "paint" or "layout": literals, expressions and the
// legacy zoom and property functions, all as one kind of node.
StyleExpression read_property_value(const nlohmann::json& value);
// One legacy function for (input JSON, output JSON) stops.
struct FunctionStop {
    const nlohmann::json* input = nullptr;
    const nlohmann::json* output = nullptr;
};
StyleExpression build_function(std::string_view type, const StyleExpression& input,
                               std::span<const FunctionStop> stops, double base);
// Step from ordered (key, output) stops: the first output below the second key.
StyleExpression step_from_stops(const StyleExpression& input, std::vector<ExprStop> stops);

}  // namespace style

}  // namespace orvella::tiles
