// The expression language, checked by one table of cases
// (expression_cases.json beside this file): each case is read, evaluated
// against its feature and zoom, and compared with its expected value. Every
// case is evaluated a second time with the literal side of each "=="/"!="
// hidden behind a "coalesce", which keeps the value but takes the general
// path, so the property comparison shortcut must agree with it everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {
namespace expression_test_h2 {

using nlohmann::json;

// Turns the JSON case table into the expression engine's own types and judges what comes back with
// a strict comparison. For each case, expand, feature_of and expected_value build the input, the
// feature and the answer, and read_case picks the parser. The tree is evaluated as parsed, then
// rewritten by without_shortcut and evaluated again, with same_value comparing both times. The
// remaining tests leave the table aside and put inline cases straight to is_feature_constant,
// interpolation_factor and interpolate_values. No state is carried from one test to another.
json load_cases() {
    // Built from the source path the compiler recorded, so the source tree must still be in place
    // when the test runs.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "expression_cases.json";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = base::json::parse(text.str());
    // A fatal assertion needs a void function, so this one only records the failure. The empty
    // object returned then stops the table test at its check for "cases".
    EXPECT_TRUE(parsed.has_value()) << path << ": " << (parsed ? "" : parsed.error());
    return parsed ? std::move(*parsed) : json::object();
}

// {"$text": [[piece, count], ...]} written out.
std::string repeated_text(const json& pieces) {
    std::string out;
    // [["ab", 2], ["c", 1]] gives "ababc", and a count of 0 adds nothing. Very long strings can
    // thus stay short in the table.
    for (const auto& p : pieces) {
        for (std::uint64_t i = 0; i < p.at(1).get<std::uint64_t>(); ++i)
            out += p.at(0).get<std::string>();
    }
    return out;
}

bool is_text_form(const json& j) {
    // The size check matters: an object with "$text" and a second key is not a text form.
    return j.is_object() && j.size() == 1 && j.contains("$text");
}

// The expression JSON with every $text form written out.
json expand(const json& j) {
    if (is_text_form(j)) return repeated_text(j["$text"]);
    if (j.is_array()) {
        // Made an array explicitly because a default json is null, and an empty input array would
        // otherwise come back as null instead of [].
        json out = json::array();
        for (const auto& item : j) out.push_back(expand(item));
        return out;
    }
    // Objects other than the text form are copied whole and not searched, so a "$text" deeper
    // inside one stays as it is.
    return j;
}

// JSON has no literal for NaN or the infinities, so the table spells them as words. Spelling -0
// the same way keeps its sign whatever the JSON reader does with it. An unknown word records a
// failure and yields 0, so the remaining cases still run.
double special_number(const std::string& word) {
    if (word == "NaN") return std::nan("");
    if (word == "inf") return INFINITY;
    if (word == "-inf") return -INFINITY;
    if (word == "-0") return -0.0;
    ADD_FAILURE() << "unknown number word " << word;
    return 0;
}

StyleValue expected_value(const json& j) {
    if (j.is_null()) return StyleValue();
    if (j.is_boolean()) return StyleValue(j.get<bool>());
    // Integers in the table become doubles too, so an expected 3 and a computed 3.0 are the same
    // value.
    if (j.is_number()) return StyleValue(j.get<double>());
    if (j.is_string()) return StyleValue(j.get<std::string>());
    if (j.is_array()) {
        StyleValue::Array items;
        // The recursion lets an array hold the object forms below as well, such as a NaN or a
        // colour among plain items.
        for (const auto& item : j) items.push_back(expected_value(item));
        return StyleValue(std::move(items));
    }
    // From here on the value is an object, told apart by its key: "$text", "color" or "number". An
    // object with none of them, an empty one included, is reported as a failure.
    if (is_text_form(j)) return StyleValue(repeated_text(j["$text"]));
    if (j.contains("color")) {
        // Four whole numbers from 0 to 255, in the order red, green, blue, alpha.
        const auto& c = j["color"];
        return StyleValue(StyleColor{c[0].get<std::uint8_t>(), c[1].get<std::uint8_t>(),
                                     c[2].get<std::uint8_t>(), c[3].get<std::uint8_t>()});
    }
    if (j.contains("number")) return StyleValue(special_number(j["number"].get<std::string>()));
    ADD_FAILURE() << "unreadable expected value " << j.dump();
    return StyleValue();
}

// Structural identity that also tells NaN from NaN-free values and -0 from 0.
bool same_value(const StyleValue& a, const StyleValue& b) {
    // Must come first: once both hold the same kind, the unchecked dereferences of b below cannot
    // meet a null pointer.
    if (a.v.index() != b.v.index()) return false;
    if (const auto* x = a.as_number()) {
        const double y = *b.as_number();
        // NaN compares unequal even to itself, so two NaNs are matched by hand, and a NaN against
        // a number is a mismatch.
        if (std::isnan(*x) || std::isnan(y)) return std::isnan(*x) && std::isnan(y);
        // 0.0 == -0.0 is true, so the sign bit is compared as well.
        return *x == y && std::signbit(*x) == std::signbit(y);
    }
    if (const auto* x = a.as_array()) {
        const auto& y = *b.as_array();
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            // Items go through this function rather than ==, so a NaN inside an array still
            // matches a NaN and -0 still differs from 0.
            if (!same_value((*x)[i], y[i])) return false;
        }
        return true;
    }
    return a == b;
}

std::string show(const StyleValue& v) {
    // Indexed by the position of the alternative in StyleValue's variant. The order here must
    // follow that variant, and a new alternative needs a name here or the lookup runs past the
    // end.
    static const char* const kinds[] = {"Null", "Bool", "Number", "String", "Color", "Array"};
    std::string text = v.to_text();
    // Expanded texts can be huge, so a failure message shows the first 80 bytes and the full size.
    if (text.size() > 80)
        text = text.substr(0, 80) + "... (" + std::to_string(v.to_text().size()) + " bytes)";
    return std::string(kinds[v.v.index()]) + " " + text;
}

// The flag separates a case with no feature, evaluated with the zoom alone, from a case whose
// feature merely has no id or properties.
struct OwnedFeature {
    VectorTileFeature feature;
    bool present = false;
};

OwnedFeature feature_of(const json& desc) {
    OwnedFeature out;
    // A case without a "feature" entry arrives here as null and leaves present false.
    if (desc.is_null()) return out;
    out.present = true;
    auto& f = out.feature;
    if (desc.contains("id")) f.id = desc["id"].get<std::uint64_t>();
    // An absent type and an unrecognised one both end up as Unknown.
    const std::string type = desc.value("type", "Unknown");
    f.geometry_type = type == "Point"        ? TileGeometryType::Point
                      : type == "LineString" ? TileGeometryType::LineString
                      : type == "Polygon"    ? TileGeometryType::Polygon
                                             : TileGeometryType::Unknown;
    // Properties are a list of [key, value] pairs rather than an object, which keeps their order
    // and allows the same key twice.
    for (const auto& p : desc.value("properties", json::array())) {
        const json& value = p.at(1);
        TileValue tv;
        if (value.is_string()) {
            tv = value.get<std::string>();
        } else if (value.is_boolean()) {
            tv = value.get<bool>();
        } else if (value.is_number()) {
            tv = value.get<double>();
        } else {
            // What is left must be an object like {"number": "NaN"}; at() throws for anything
            // else, null included.
            tv = special_number(value.at("number").get<std::string>());
        }
        f.properties.push_back(TileProperty{p.at(0).get<std::string>(), tv});
    }
    return out;
}

StyleExpression read_case(const json& expr, const std::string& read) {
    if (read == "filter") {
        // The filter's own shape decides between the expression parser and the legacy conversion,
        // while "legacy" below forces the conversion whatever the shape.
        return style::is_expression_filter(expr, 0) ? style::parse_expression(expr, 0)
                                                    : style::convert_legacy_filter(expr, 0);
    }
    if (read == "legacy") return style::convert_legacy_filter(expr, 0);
    if (read == "template") {
        // The parsed expression becomes the inner part of a token template, so its result goes
        // through the template node when evaluated.
        StyleExpression e;
        e.node = TokenTemplateNode{StyleExpression::share(style::parse_expression(expr, 0))};
        return e;
    }
    // An unknown word is recorded as a failure, yet the case is still read as a plain expression
    // so that the loop can go on.
    EXPECT_EQ(read, "expression");
    return style::parse_expression(expr, 0);
}

// A copy of the tree in which the literal right side of every two-argument
// "=="/"!=" becomes ["coalesce", literal]: the same value, but no longer
// the shape the comparison shortcut takes. Counts the comparisons changed.
StyleExpression without_shortcut(const StyleExpression& e, int& changed);

ExprPtr without_shortcut(const ExprPtr& e, int& changed) {
    // A null child stays null. Otherwise a new node is built instead of changing the one pointed
    // to, because the parsed tree must stay intact for comparison with the rewritten one.
    return e ? StyleExpression::share(without_shortcut(*e, changed)) : e;
}

StyleExpression without_shortcut(const StyleExpression& e, int& changed) {
    StyleExpression out = e;
    if (auto* c = std::get_if<CallNode>(&out.node)) {
        // Arguments are rewritten before the call itself, so comparisons nested inside a
        // comparison are changed and counted too.
        for (auto& arg : c->args) arg = without_shortcut(arg, changed);
        // ["==", ["get", "a"], 1] becomes ["==", ["get", "a"], ["coalesce", 1]] and adds 1 to
        // changed. A literal on the left alone, or a call with three arguments, is left as it was.
        if ((c->op == StyleOp::Eq || c->op == StyleOp::Ne) && c->args.size() == 2 &&
            std::holds_alternative<LiteralNode>(c->args[1].node)) {
            StyleExpression wrapped;
            wrapped.node = CallNode{StyleOp::Coalesce, {c->args[1]}};
            c->args[1] = std::move(wrapped);
            ++changed;
        }
    } else if (auto* m = std::get_if<MatchNode>(&out.node)) {
        // This branch and those below reach child expressions held outside a call's arguments. A
        // node type with children but no branch here would keep its comparisons in their first
        // shape, untested on the general path.
        m->input = without_shortcut(m->input, changed);
        m->fallback = without_shortcut(m->fallback, changed);
        // Only the branch outputs are rewritten; the labels they are matched on stay as copied.
        for (auto& b : m->branches) b.output = without_shortcut(b.output, changed);
    } else if (auto* s = std::get_if<StepNode>(&out.node)) {
        s->input = without_shortcut(s->input, changed);
        s->fallback = without_shortcut(s->fallback, changed);
        for (auto& stop : s->stops) stop.output = without_shortcut(stop.output, changed);
    } else if (auto* i = std::get_if<InterpolateNode>(&out.node)) {
        i->input = without_shortcut(i->input, changed);
        for (auto& stop : i->stops) stop.output = without_shortcut(stop.output, changed);
    } else if (auto* l = std::get_if<LetNode>(&out.node)) {
        l->body = without_shortcut(l->body, changed);
        // Each binding is a pair, and its second half is the expression bound.
        for (auto& b : l->bindings) b.second = without_shortcut(b.second, changed);
    } else if (auto* t = std::get_if<TokenTemplateNode>(&out.node)) {
        t->inner = without_shortcut(t->inner, changed);
    }
    return out;
}

// The shapes the shortcut answers: a legacy key or a "get" of a literal
// String against a literal.
bool takes_shortcut(const CallNode& c) {
    // ["==", ["get", "name"], "Main"] passes all the checks below. With its two sides swapped it
    // does not, because the literal must be on the right.
    if ((c.op != StyleOp::Eq && c.op != StyleOp::Ne) || c.args.size() != 2) return false;
    if (!std::holds_alternative<LiteralNode>(c.args[1].node)) return false;
    if (std::holds_alternative<LegacyGetNode>(c.args[0].node)) return true;
    const auto* get = std::get_if<CallNode>(&c.args[0].node);
    if (!get || get->op != StyleOp::Get || get->args.empty()) return false;
    const auto* key = std::get_if<LiteralNode>(&get->args[0].node);
    // as_string() gives null for other kinds, so a "get" with a numeric or computed key does not
    // count.
    return key && key->value.as_string();
}

int shortcut_count(const StyleExpression& e) {
    int n = 0;
    // Only call arguments are followed, so a comparison inside a match, step, interpolate or let
    // is not counted.
    if (const auto* c = std::get_if<CallNode>(&e.node)) {
        if (takes_shortcut(*c)) ++n;
        for (const auto& arg : c->args) n += shortcut_count(arg);
    }
    return n;
}

TEST(StyleExpressionCases, TableThroughBothComparisonPaths) {
    const json doc = load_cases();
    // Also catches a table that could not be parsed, which load_cases returns as an empty object.
    ASSERT_TRUE(doc.contains("cases"));
    const json& features = doc["features"];
    int shortcut_cases = 0;
    int cases = 0;
    for (const json& c : doc["cases"]) {
        ++cases;
        const json expr = expand(c.at("expr"));
        const std::string read = c.value("read", "expression");
        json feature_desc;
        // A string names an entry in the shared "features" table, and at() throws if there is none
        // of that name. Anything else is the description itself.
        if (c.contains("feature"))
            feature_desc = c["feature"].is_string() ? features.at(c["feature"].get<std::string>())
                                                    : c["feature"];
        const float zoom = c.contains("zoom") ? c["zoom"].get<float>() : 0.0f;
        // Kept in a named local so that the feature outlives both evaluations made through the
        // context.
        const OwnedFeature owned = feature_of(feature_desc);
        const EvalContext context =
            owned.present ? EvalContext::of(owned.feature, zoom) : EvalContext::zoom_only(zoom);
        const StyleValue expected = expected_value(c.at("expected"));
        // Dumps the table's own form, before "$text" is written out, so labels stay short even for
        // huge strings.
        const std::string label = c.at("expr").dump().substr(0, 160) + " read as " + read;

        const StyleExpression parsed = read_case(expr, read);
        // Passed in explicitly so that it can be inspected afterwards: whatever an evaluation adds
        // to the scope must be gone when it returns.
        StyleScope scope;
        const StyleValue got = parsed.evaluate(context, scope);
        EXPECT_TRUE(same_value(got, expected))
            << label << "\n  got      " << show(got) << "\n  expected " << show(expected);
        EXPECT_TRUE(scope.empty()) << label;

        int changed = 0;
        const StyleExpression general = without_shortcut(parsed, changed);
        // Nothing was rewritten, so a second run would only repeat the first.
        if (changed == 0) continue;
        // The right side is now a call instead of a literal, so no counted shape may remain.
        // Otherwise the second run could take the same path as the first.
        EXPECT_EQ(shortcut_count(general), 0) << label;
        if (shortcut_count(parsed) > 0) ++shortcut_cases;
        // Compared with the first result, not with the expected value, so a disagreement between
        // the two paths shows up on its own even when both are wrong.
        const StyleValue slow = general.evaluate(context);
        EXPECT_TRUE(same_value(slow, got))
            << label << "\n  shortcut " << show(got) << "\n  general  " << show(slow);
    }
    // Keeps a table that has been cut short from passing with few cases.
    EXPECT_GT(cases, 300);
    // The table must keep exercising the shortcut in all its shapes.
    EXPECT_GT(shortcut_cases, 40);
}

TEST(StyleExpressionCases, FeatureConstancyFollowsWhatIsRead) {
    struct Case {
        const char* expr;
        bool constant;
    };
    // Constancy is decided from the tree, not from a value. A "let" that binds a "get" is not
    // constant even though its body is just 1, and for match, step and interpolate one feature
    // read in the input, an output or the fallback is enough.
    const Case cases[] = {
        {R"(5)", true},
        {R"(["zoom"])", true},
        {R"(["get", "name"])", false},
        {R"(["has", "name"])", false},
        {R"(["id"])", false},
        {R"(["geometry-type"])", false},
        {R"(["+", 1, ["zoom"]])", true},
        {R"(["+", 1, ["get", "n"]])", false},
        {R"(["var", "x"])", true},
        {R"(["let", "x", ["get", "n"], 1])", false},
        {R"(["let", "x", 2, ["var", "x"]])", true},
        {R"(["match", ["zoom"], 1, "a", "b"])", true},
        {R"(["match", ["zoom"], 1, ["get", "a"], "b"])", false},
        {R"(["match", ["zoom"], 1, "a", ["id"]])", false},
        {R"(["step", ["zoom"], 0, 5, ["get", "w"]])", false},
        {R"(["step", ["get", "w"], 0, 5, 1])", false},
        {R"(["step", ["zoom"], ["id"], 5, 1])", false},
        {R"(["interpolate", ["linear"], ["zoom"], 0, 1, 5, 2])", true},
        {R"(["interpolate", ["linear"], ["zoom"], 0, 1, 5, ["get", "w"]])", false},
        {R"(["interpolate", ["linear"], ["get", "w"], 0, 1])", false},
    };
    for (const auto& c : cases) {
        auto parsed = base::json::parse(c.expr);
        ASSERT_TRUE(parsed.has_value()) << c.expr;
        EXPECT_EQ(style::parse_expression(*parsed, 0).is_feature_constant(), c.constant) << c.expr;
    }
    // The legacy forms and templates read the feature.
    for (const char* filter : {R"(["==", "a", 1])", R"(["has", "a"])", R"(["in", "a", 1])"}) {
        auto parsed = base::json::parse(filter);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_FALSE(style::convert_legacy_filter(*parsed, 0).is_feature_constant()) << filter;
    }
    // A bare true reads nothing, so it stays constant even through the legacy conversion.
    EXPECT_TRUE(style::convert_legacy_filter(json(true), 0).is_feature_constant());
    // Wraps the plain literal "x", which holds no token and is constant by itself, so the answer
    // below comes from the template node.
    StyleExpression templ;
    templ.node =
        TokenTemplateNode{StyleExpression::share(StyleExpression::literal(StyleValue("x")))};
    EXPECT_FALSE(templ.is_feature_constant());
}

TEST(StyleExpressionCases, InterpolationFactor) {
    struct Case {
        double base, progress, difference, expected;
    };
    // The curve is (base^progress - 1) / (base^difference - 1). Base 2 with 1 of 2 gives (2 - 1) /
    // (4 - 1) = 1/3, and base 0.5 gives -0.5 / -0.75 = 2/3. Near base 1 that would be 0/0, hence
    // the linear rule there. A difference that is zero, negative or NaN gives 0, and so does a
    // progress that is NaN or infinite.
    const Case cases[] = {
        {1, 5, 10, 0.5},
        {1 + 1e-10, 5, 10, 0.5},  // bases within 1e-9 of 1 are linear
        {2, 1, 2, 1.0 / 3},
        {2, -1, 2, 0},   // clamped
        {1, 15, 10, 1},  // clamped
        {1, 5, 0, 0},
        {1, 5, -1, 0},
        {1, 5, std::nan(""), 0},
        {1e308, 2, 4, 0.5},  // overflowing powers fall back to linear
        {1, std::nan(""), 4, 0},
        {1, INFINITY, 4, 0},
        {0.5, 1, 2, 2.0 / 3},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(style::interpolation_factor(c.base, c.progress, c.difference), c.expected,
                    1e-12)
            << c.base << " " << c.progress << " " << c.difference;
    }
}

TEST(StyleExpressionCases, InterpolateValuesAtTheEnds) {
    // Values that do not interpolate switch from the lower to the upper only at t = 1.
    EXPECT_EQ(style::interpolate_values(StyleValue("a"), StyleValue("b"), 0.99), StyleValue("a"));
    EXPECT_EQ(style::interpolate_values(StyleValue("a"), StyleValue("b"), 1), StyleValue("b"));
    // The switch also holds between different kinds, here from a boolean to a number.
    EXPECT_EQ(style::interpolate_values(StyleValue(true), StyleValue(2), 1), StyleValue(2));
    EXPECT_EQ(style::interpolate_values(StyleValue(), StyleValue(2), 0.5), StyleValue());
    // Both strings read as colours, so they mix even at 0.5. The first is red with alpha 0, so its
    // red carries no weight: the result is pure blue, with alpha 127.5 rounded to 128.
    EXPECT_EQ(style::interpolate_values(StyleValue("#ff000000"), StyleValue("#0000ffff"), 0.5),
              StyleValue(StyleColor{0, 0, 255, 128}));
    // A colour also mixes with a string that names one: 255 * 0.75 = 191.25, rounded to 191, while
    // the alpha stays 255.
    EXPECT_EQ(style::interpolate_values(StyleValue(StyleColor{255, 255, 255, 255}),
                                        StyleValue("black"), 0.25),
              StyleValue(StyleColor{191, 191, 191, 255}));
    // The lower array comes back whole. 1 and 3 are not mixed to 2, although they could be,
    // because the pair beside them, 2 and "x", cannot be.
    EXPECT_EQ(style::interpolate_values(StyleValue(StyleValue::Array{1, 2}),
                                        StyleValue(StyleValue::Array{3, "x"}), 0.5),
              StyleValue(StyleValue::Array{1, 2}));
}

}  // namespace expression_test_h2
}  // namespace orvella::tiles
