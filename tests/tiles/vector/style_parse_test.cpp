// The shapes of parsed style values: operators, special forms, caps on
// depth, arguments and pairs, the legacy-filter test and the legacy-filter
// conversion. Values of evaluations live in expression_cases.json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {
namespace style_parse_test_h2 {

using nlohmann::json;

// Every operator word in code order ("rgba" shares "rgb"'s code).
constexpr std::string_view kWords[] = {"get",        "has",      "id",        "geometry-type",
                                       "zoom",       "==",       "!=",        "<",
                                       "<=",         ">",        ">=",        "!",
                                       "all",        "any",      "none",      "in",
                                       "case",       "coalesce", "to-number", "to-string",
                                       "to-boolean", "to-color", "number",    "string",
                                       "boolean",    "array",    "typeof",    "concat",
                                       "upcase",     "downcase", "+",         "-",
                                       "*",          "/",        "%",         "^",
                                       "min",        "max",      "abs",       "round",
                                       "floor",      "ceil",     "sqrt",      "ln",
                                       "log10",      "log2",     "e",         "pi",
                                       "ln2",        "length",   "at",        "index-of",
                                       "slice",      "format",   "rgb"};

// Parses test JSON for the two helpers below. A parse failure is recorded with EXPECT rather than
// ASSERT, because ASSERT can't be used in a function that returns a value; the test then goes on
// with a null document, so the shape that follows will usually mismatch as well.
json doc(std::string_view text) {
    // The depth limit is passed explicitly because the cap tests feed in more than 40 nested
    // arrays. The text has to get through the JSON parser whole, so that the cut seen in the
    // result is the style parser's own.
    auto parsed = base::json::parse(text, base::json::kMaxDepthLimit);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? std::move(*parsed) : json();
}

// Quotes go around strings so that the text "5" and the number 5 give different shapes. Arrays
// recurse, so [3,"a"] keeps its inner quotes. The quoted text isn't escaped, so expected shapes
// must spell it raw.
std::string value_text(const StyleValue& v) {
    if (v.is_null()) return "null";
    if (v.as_string()) return "\"" + *v.as_string() + "\"";
    if (const auto* items = v.as_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < items->size(); ++i)
            out += (i ? "," : "") + value_text((*items)[i]);
        return out + "]";
    }
    return v.to_text();
}

// Declared ahead because the two overloads call each other: the pointer one unwraps a child, and
// the node one walks its children through pointers.
std::string shape(const StyleExpression& e);

std::string shape(const ExprPtr& e) {
    return e ? shape(*e) : "<none>";
}

// Turns a parsed tree into one line of text, so a test can compare a whole tree with a single
// string. Each node kind has its own branch and prefix; a new kind needs a branch here, since
// whatever falls through reaches the std::get at the end and throws std::bad_variant_access.
std::string shape(const StyleExpression& e) {
    if (const auto* l = std::get_if<LiteralNode>(&e.node)) return value_text(l->value);
    if (const auto* c = std::get_if<CallNode>(&e.node)) {
        // The operator's enum value indexes kWords, so the table must keep the enum's order;
        // OperatorWords checks that. A call written as "rgba" prints as "rgb", because both share
        // one code.
        std::string out = std::string(kWords[static_cast<int>(c->op)]) + "(";
        for (std::size_t i = 0; i < c->args.size(); ++i) out += (i ? "," : "") + shape(c->args[i]);
        return out + ")";
    }
    // Prints the input, then each branch as labels->output, then the fallback. Two labels "a" and
    // "b" sharing output 1 with fallback 0 read as match(input;"a"|"b"->1;0).
    if (const auto* m = std::get_if<MatchNode>(&e.node)) {
        std::string out = "match(" + shape(m->input) + ";";
        for (const auto& b : m->branches) {
            std::string labels;
            for (const auto& l : b.labels) labels += (labels.empty() ? "" : "|") + value_text(l);
            out += labels + "->" + shape(b.output) + ";";
        }
        return out + shape(m->fallback) + ")";
    }
    // Stop keys go through StyleValue so they print like number literals: 5 gives "5", where
    // std::to_string on a double would give "5.000000".
    const auto stops_text = [](const std::vector<ExprStop>& stops) {
        std::string out;
        for (const auto& s : stops)
            out += ";" + StyleValue(s.key).to_text() + "->" + shape(s.output);
        return out;
    };
    if (const auto* s = std::get_if<StepNode>(&e.node)) {
        // The fallback comes before the stops, the same place it has in the JSON form, so
        // step(zoom();0;5->1) means 0 until the input reaches 5.
        return "step(" + shape(s->input) + ";" + shape(s->fallback) + stops_text(s->stops) + ")";
    }
    // The base is printed even when it is 1, which lets the tests see that an unusable base was
    // replaced by 1.
    if (const auto* i = std::get_if<InterpolateNode>(&e.node)) {
        return "interpolate<" + StyleValue(i->base).to_text() + ">(" + shape(i->input) +
               stops_text(i->stops) + ")";
    }
    if (const auto* l = std::get_if<LetNode>(&e.node)) {
        std::string out = "let(";
        for (const auto& [name, value] : l->bindings) out += name + "=" + shape(value) + ";";
        return out + shape(l->body) + ")";
    }
    if (const auto* v = std::get_if<VarNode>(&e.node)) return "var(" + v->name + ")";
    if (const auto* t = std::get_if<TokenTemplateNode>(&e.node))
        return "template(" + shape(t->inner) + ")";
    // The legacy nodes get their own prefixes and unquoted keys, so lget(a) can't be mistaken for
    // the ordinary call get("a"). The conversion tests rely on that difference.
    if (const auto* g = std::get_if<LegacyGetNode>(&e.node)) return "lget(" + g->key + ")";
    if (const auto* h = std::get_if<LegacyHasNode>(&e.node)) return "lhas(" + h->key + ")";
    // Last remaining kind, taken with std::get instead of get_if so that an unhandled node throws
    // rather than printing something misleading.
    const auto& in = std::get<LegacyInNode>(e.node);
    std::string out = "lin(" + shape(in.subject);
    for (const auto& v : in.values) out += ";" + value_text(v);
    return out + ")";
}

// Parsing starts at depth 0, the outermost level, which is what the depth numbers in the cap tests
// count from.
std::string parsed(std::string_view text) {
    return shape(style::parse_expression(doc(text), 0));
}
// Same path as parsed(), but through the legacy-filter converter, which builds lget, lhas and lin
// nodes from plain string keys.
std::string legacy(std::string_view text) {
    return shape(style::convert_legacy_filter(doc(text), 0));
}

// `count` operator arrays nested in each other around `innermost`.
std::string nested(const char* word, int count, std::string_view innermost) {
    std::string text;
    // With word "abs", count 2 and innermost 5 the text is ["abs",["abs",5]]. The count must not
    // be negative, since it is cast to an unsigned size for the closing brackets.
    for (int i = 0; i < count; ++i) text += std::string("[\"") + word + "\",";
    text += innermost;
    text += std::string(static_cast<std::size_t>(count), ']');
    return text;
}

// Gives 0,1,2,... up to count - 1 without brackets, so callers can splice it into a larger array.
// Each value equals its index, which lets a test read from the last kept item where the list was
// cut.
std::string numbers(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i);
    return text;
}

// Ties kWords to the StyleOp enum in both directions: each word must be found, and its code must
// equal its index. shape() prints wrong names if this fails, so look at this test first when many
// shapes mismatch.
TEST(StyleParse, OperatorWords) {
    for (std::size_t code = 0; code < std::size(kWords); ++code) {
        const auto op = style::operator_from_name(kWords[code]);
        ASSERT_TRUE(op.has_value()) << kWords[code];
        EXPECT_EQ(static_cast<std::size_t>(*op), code) << kWords[code];
    }
    EXPECT_EQ(style::operator_from_name("rgba"), StyleOp::Rgb);
    // Special forms build nodes of their own and so have no operator code. The other words show
    // that lookup is exact: case, trailing spaces and extra letters all make it fail. "!has" isn't
    // an operator either; the parser rewrites it as "!" around "has".
    for (const char* word : {"step", "match", "let", "var", "literal", "interpolate", "Get", "get ",
                             "", "rgbaa", "=", "!has", "!in", "number-format"}) {
        EXPECT_FALSE(style::operator_from_name(word).has_value()) << word;
    }
}

// Shapes for well-formed and malformed input alike. Malformed input yields a smaller tree or a
// null literal rather than an error: an array headed by an unknown word becomes null, while one
// headed by a number stays a literal array.
TEST(StyleParse, LiteralsAndCalls) {
    struct Case {
        const char* json;
        const char* shape;
    };
    // Pairs are read left to right and unusable ones dropped. In the first step row, 5 gives 1,
    // "x" is no numeric key, and the trailing 10 has no output, so one stop remains. Stops keep
    // their written order, even 10 before 5. For match and let the last element is the fallback or
    // body, so a lone "b" before it is discarded. A label array is spread into separate labels,
    // but only one level: [[1, 2]] is the single label [1,2].
    const Case cases[] = {
        {R"(["get", "name"])", R"(get("name"))"},
        {R"(["Get", "name"])", "null"},
        {R"(["foo", 1])", "null"},
        {R"([1, 2, [3, "a"]])", R"([1,2,[3,"a"]])"},
        {R"([])", "[]"},
        {R"({"a": 1})", "null"},
        {R"(null)", "null"},
        {R"(12)", "12"},
        {R"("text")", R"("text")"},
        {R"(["rgba", 1, 2, 3])", "rgb(1,2,3)"},
        {R"(["+", ["get", "a"], [1, 2]])", R"(+(get("a"),[1,2]))"},
        {R"(["concat", {"x": 1}])", "concat(null)"},
        {R"(["step", ["zoom"], 0, 5, 1, "x", 2, 10])", "step(zoom();0;5->1)"},
        {R"(["step", ["zoom"], 0, 10, "a", 5, "b"])", R"(step(zoom();0;10->"a";5->"b"))"},
        {R"(["step"])", "step(null;null)"},
        {R"(["interpolate", ["exponential", 1.5], ["zoom"], 0, 0, 10, 1])",
         "interpolate<1.5>(zoom();0->0;10->1)"},
        {R"(["interpolate", ["linear"], ["zoom"], 0, 0])", "interpolate<1>(zoom();0->0)"},
        {R"(["interpolate", ["exponential", 0], ["zoom"]])", "interpolate<1>(zoom())"},
        {R"(["interpolate", ["exponential", -2], ["zoom"]])", "interpolate<1>(zoom())"},
        {R"(["interpolate", ["exponential"], ["zoom"]])", "interpolate<1>(zoom())"},
        {R"(["interpolate", ["cubic-bezier", 2], ["zoom"]])", "interpolate<1>(zoom())"},
        {R"(["interpolate", ["exponential", "2"], ["zoom"]])", "interpolate<1>(zoom())"},
        {R"(["interpolate-hcl", ["exponential", 2], ["get", "v"], 1, "red"])",
         R"(interpolate<2>(get("v");1->"red"))"},
        {R"(["interpolate-lab", ["linear"], 3, "k", 1, 2, 2])", "interpolate<1>(3;2->2)"},
        {R"(["match", ["get", "k"], ["a", "b"], 1, "c", 2, 0])",
         R"(match(get("k");"a"|"b"->1;"c"->2;0))"},
        {R"(["match", ["get", "k"], "a", 1, "b", 0])", R"(match(get("k");"a"->1;0))"},
        {R"(["match", ["get", "k"], [[1, 2]], 1, 0])", R"(match(get("k");[1,2]->1;0))"},
        {R"(["match", 1])", "null"},
        {R"(["match", 1, 2])", "match(1;2)"},
        {R"(["let", "x", 2, ["var", "x"]])", "let(x=2;var(x))"},
        {R"(["let", 5, 2, ["var", "x"]])", "let(var(x))"},
        {R"(["let", "a", 1, "b", ["var", "a"]])", "let(a=1;var(a))"},
        {R"(["let"])", "null"},
        {R"(["var", 3])", "var()"},
        {R"(["var"])", "var()"},
        {R"(["!has", "name"])", R"(!(has("name")))"},
        {R"(["!has"])", "!(has(null))"},
        {R"(["format", "a", {"font-scale": 1.2}, ["get", "b"], {}])", R"(format("a",get("b")))"},
        {R"(["number-format", 3.5, {"locale": "de"}])", "to-string(3.5)"},
        {R"(["literal", [1, ["get", "x"]]])", R"([1,["get","x"]])"},
        {R"(["literal", {"a": 1}])", "null"},
        {R"(["literal"])", "null"},
        {R"(["is-supported-script", "x"])", "true"},
        {R"(["within", {}])", "false"},
        {R"(["feature-state", "hover"])", "null"},
        {R"(["image", "x"])", "null"},
        {R"(["heatmap-density"])", "null"},
        {R"(["collator", {}])", "null"},
    };
    // The JSON is streamed into the failure message because the table rows carry no names.
    for (const auto& c : cases) EXPECT_EQ(parsed(c.json), c.shape) << c.json;
    // Any positive finite base counts, subnormal ones included.
    const auto tiny =
        style::parse_expression(doc(R"(["interpolate", ["exponential", 5e-324], ["zoom"]])"), 0);
    // 5e-324 is the smallest positive double. The base is read from the node itself, so the check
    // doesn't depend on how to_text prints so small a number.
    EXPECT_EQ(std::get<InterpolateNode>(tiny.node).base, 5e-324);
}

TEST(StyleParse, DepthAndCountCaps) {
    // 32 operators nest; the 33rd is dropped.
    std::string deep_expected;
    // Prefix for the 32 calls at depths 0 to 31, reused by the checks below.
    for (int i = 0; i < 32; ++i) deep_expected += "abs(";
    // The 5 sits at depth 32 and survives: the cap drops arrays there, not plain scalars.
    EXPECT_EQ(parsed(nested("abs", 32, "5")), deep_expected + "5" + std::string(32, ')'));
    // The 33rd "abs" sits at depth 32, so it is replaced by null together with its argument; the 5
    // never shows.
    EXPECT_EQ(parsed(nested("abs", 33, "5")), deep_expected + "null" + std::string(32, ')'));
    // A plain array is kept below depth 32 and dropped at it.
    std::string at31;
    for (int i = 0; i < 31; ++i) at31 += "abs(";
    EXPECT_EQ(parsed(nested("abs", 31, "[1]")), at31 + "[1]" + std::string(31, ')'));
    EXPECT_EQ(parsed(nested("abs", 32, "[1]")), deep_expected + "null" + std::string(32, ')'));
    // Nested literal arrays end in Null at depth 32.
    std::string arrays =
        "[" + std::string("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[") + "1" + std::string(41, ']');
    // The input has 41 nested arrays. Those at depths 0 to 31 are kept, and the one at depth 32
    // becomes null, which hides the inner 1.
    std::string array_shape;
    for (int i = 0; i < 32; ++i) array_shape += "[";
    EXPECT_EQ(parsed(arrays), array_shape + "null" + std::string(32, ']'));

    const auto call = style::parse_expression(doc("[\"concat\"," + numbers(5000) + "]"), 0);
    ASSERT_TRUE(std::holds_alternative<CallNode>(call.node));
    const auto& args = std::get<CallNode>(call.node).args;
    // ASSERT, because back() on an empty list would be undefined. The last argument being 4095
    // shows that the first 4096 were kept and the tail was cut.
    ASSERT_EQ(args.size(), 4096u);
    EXPECT_EQ(shape(args.back()), "4095");

    // "format" goes through its own argument handling, which skips option objects, so its cap is
    // checked separately.
    const auto format = style::parse_expression(doc("[\"format\"," + numbers(5000) + "]"), 0);
    EXPECT_EQ(std::get<CallNode>(format.node).args.size(), 4096u);

    const auto literal = style::parse_expression(doc("[" + numbers(5000) + "]"), 0);
    EXPECT_EQ(std::get<LiteralNode>(literal.node).value.as_array()->size(), 4096u);

    // Stop, branch and binding pairs: at most 1024 examined.
    const auto step = style::parse_expression(doc("[\"step\", 1, 0," + numbers(2100) + "]"), 0);
    // The 2100 numbers after the input and fallback form 1050 pairs: (0,1), (2,3) and so on. Pair
    // 1023 is the last one kept, and its key is 2 * 1023 = 2046.
    const auto& stops = std::get<StepNode>(step.node).stops;
    ASSERT_EQ(stops.size(), 1024u);
    EXPECT_EQ(stops.back().key, 2046);
    // Again 1050 pairs, with the final 0 as the fallback. The cap must not disturb finding that
    // fallback at the end of the array.
    const auto match = style::parse_expression(doc("[\"match\", 1," + numbers(2100) + ", 0]"), 0);
    EXPECT_EQ(std::get<MatchNode>(match.node).branches.size(), 1024u);
    // Labels inside one branch are limited to 4096, separately from the 1024 limit on branches.
    const auto labels =
        style::parse_expression(doc("[\"match\", 1, [" + numbers(5000) + "], 1, 0]"), 0);
    EXPECT_EQ(std::get<MatchNode>(labels.node).branches.at(0).labels.size(), 4096u);
    std::string let = "[\"let\"";
    // Builds 1100 bindings v0 to v1099, each name carrying its index, so the last kept name shows
    // where the cut fell.
    for (int i = 0; i < 1100; ++i) let += ",\"v" + std::to_string(i) + "\"," + std::to_string(i);
    let += ", 0]";
    const auto let_node = style::parse_expression(doc(let), 0);
    const auto& bindings = std::get<LetNode>(let_node.node).bindings;
    ASSERT_EQ(bindings.size(), 1024u);
    EXPECT_EQ(bindings.back().first, "v1023");
}

// Checks how a filter is told apart as expression or legacy form, which matters because ["==",
// "class", "park"] compares a property in one and two strings in the other.
TEST(StyleParse, LegacyFilterTest) {
    struct Case {
        const char* json;
        bool expression;
    };
    // A comparison is legacy when it has exactly two operands and neither is an array. "has" with
    // $type or $id is legacy, with another name it is an expression. "none", "!in" and "!has" are
    // legacy whatever they hold. "all" and "any" look at their children: one legacy child makes
    // the whole filter legacy, and with no children it is an expression.
    const Case cases[] = {
        {R"(["==", "class", "park"])", false},
        {R"(["==", ["get", "class"], "park"])", true},
        {R"(["==", "class", ["literal", "park"]])", true},
        {R"(["==", "class", "park", "x"])", true},
        {R"(["==", "class"])", true},
        {R"(["<", "rank", 3])", false},
        {R"(["has", "$type"])", false},
        {R"(["has", "$id"])", false},
        {R"(["has", "name"])", true},
        {R"(["has"])", false},
        {R"(["in", "class", "a", "b"])", false},
        {R"(["in", "a", ["get", "x"]])", true},
        {R"(["in", 1, "a"])", true},
        {R"(["in", "a"])", false},
        {R"(["!in", "a", ["get", "x"]])", false},
        {R"(["!has", "name"])", false},
        {R"(["none", ["==", ["get", "a"], 1]])", false},
        {R"(["all", ["==", "a", 1], true])", false},
        {R"(["all", ["==", ["get", "a"], 1], true])", true},
        {R"(["any"])", true},
        {R"(["any", ["has", "a"], ["==", "b", 1]])", false},
        {R"(["get", "a"])", true},
        {R"([1, 2])", true},
        {R"([])", false},
        {R"("string")", false},
        {R"(3)", false},
        {R"(null)", false},
        {R"({})", false},
        {R"(true)", true},
        {R"(false)", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(style::is_expression_filter(doc(c.json), 0), c.expression) << c.json;
    // Past the nesting cap an array counts as an expression.
    EXPECT_TRUE(style::is_expression_filter(doc(R"(["==", "a", 1])"), 33));
    // Depth 32 is still examined, so the plain comparison is recognised as legacy; one level
    // deeper the answer no longer depends on the content.
    EXPECT_FALSE(style::is_expression_filter(doc(R"(["==", "a", 1])"), 32));
    // Forty levels reach the cap before the legacy comparison is seen. The true given there passes
    // up through every "all".
    EXPECT_TRUE(style::is_expression_filter(doc(nested("all", 40, "[\"==\", \"a\", 1]")), 0));
    // With thirty levels the comparison is reached at depth 30, and its legacy answer decides the
    // result.
    EXPECT_FALSE(style::is_expression_filter(doc(nested("all", 30, "[\"==\", \"a\", 1]")), 0));
}

// Conversion turns the key string into a property lookup and leaves the operands as literals. What
// it can't read becomes the literal false, so a bad filter matches nothing instead of everything.
TEST(StyleParse, LegacyFilterConversion) {
    struct Case {
        const char* json;
        const char* shape;
    };
    // "!in" and "!has" become "!" around the positive node. Extra comparison operands are ignored,
    // but a missing one or a non-string key gives false. Inside "all", a bad child such as "x"
    // turns false by itself while its siblings are still converted. Expression operators like
    // "get" aren't accepted here.
    const Case cases[] = {
        {R"(["==", "$type", "Polygon"])", R"(==(lget($type),"Polygon"))"},
        {R"([">=", "rank", 2, "ignored"])", ">=(lget(rank),2)"},
        {R"(["!=", "a", [1, 2]])", "!=(lget(a),[1,2])"},
        {R"(["!in", "class", "a", "b"])", R"(!(lin(lget(class);"a";"b")))"},
        {R"(["in", "class"])", "lin(lget(class))"},
        {R"(["in", "$id", 1, null])", "lin(lget($id);1;null)"},
        {R"(["has", "$type"])", "lhas($type)"},
        {R"(["!has", "name"])", "!(lhas(name))"},
        {R"(["all", ["==", "a", 1], true, "x"])", "all(==(lget(a),1),true,false)"},
        {R"(["any"])", "any()"},
        {R"(["none", ["has", "b"]])", "none(lhas(b))"},
        {R"(["==", "class"])", "false"},
        {R"(["==", 1, 2])", "false"},
        {R"(["in", 1, 2])", "false"},
        {R"(["has"])", "false"},
        {R"(["!has", 3])", "false"},
        {R"(["xor", "a"])", "false"},
        {R"(["get", "a"])", "false"},
        {R"([1, "a"])", "false"},
        {R"([])", "false"},
        {R"(5)", "false"},
        {R"("a")", "false"},
        {R"(null)", "false"},
        {R"(false)", "false"},
        {R"(true)", "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(legacy(c.json), c.shape) << c.json;

    const auto in = style::convert_legacy_filter(doc("[\"in\", \"k\"," + numbers(5000) + "]"), 0);
    // The key is held apart from the values, so the 4096 limit counts values alone.
    EXPECT_EQ(std::get<LegacyInNode>(in.node).values.size(), 4096u);
    std::string many = "[\"all\"";
    for (int i = 0; i < 5000; ++i) many += ",true";
    const auto all = style::convert_legacy_filter(doc(many + "]"), 0);
    EXPECT_EQ(std::get<CallNode>(all.node).args.size(), 4096u);
    // Deep nesting ends in false below the cap.
    std::string deep_shape;
    // 33 calls at depths 0 to 32 are converted. The 34th, at depth 33, becomes false, so the inner
    // true is never reached. This is one level more than parse_expression allows, in line with the
    // limit in LegacyFilterTest.
    for (int i = 0; i < 33; ++i) deep_shape += "all(";
    EXPECT_EQ(legacy(nested("all", 34, "true")), deep_shape + "false" + std::string(33, ')'));
}

}  // namespace style_parse_test_h2
}  // namespace orvella::tiles
