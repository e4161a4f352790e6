/*
 * Checks the table of built-in analysis tools that builtin_tools returns: which tools it holds and
 * in what order, their titles, parameters, defaults and run functions, and how a parameter kind is
 * written as text. Most tests walk the whole table and apply one rule to each record, while a few
 * look up a single tool through the builtin helper and pin its exact fields. The last two tests
 * use no table, only hand-made kinds passed to kind_text and names_layer. Adding a tool means
 * updating the expected id list and the title count, and the count of defaults if its parameters
 * have any.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "analysis/tools.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace orvella::analysis {
namespace {

// Finds a record by its exact id, case included, and returns a reference into the table itself,
// not a copy. An unknown id throws, so callers can use the result without a check and the test
// that asked fails.
const ToolSpec& builtin(std::string_view id) {
    for (const ToolSpec& spec : builtin_tools()) {
        if (spec.id == id) return spec;
    }
    throw std::runtime_error("no built-in " + std::string(id));
}

TEST(Catalog, TheTableHoldsTheTwentyOneToolsInListingOrder) {
    // The vectors are compared element by element further down, so moving a tool fails the test as
    // surely as adding or dropping one.
    const std::vector<std::string> want = {"buffer",
                                           "clip",
                                           "erase",
                                           "dissolve",
                                           "convexHull",
                                           "featureToPoint",
                                           "xyTableToPoint",
                                           "simplify",
                                           "tissot",
                                           "a5Grid",
                                           "a5Aggregate",
                                           "selectByLocation",
                                           "selectByAttributes",
                                           "countPoints",
                                           "calculateGeometry",
                                           "summaryStatistics",
                                           "exportFeatures",
                                           "idwInterpolation",
                                           "spatialJoin",
                                           "kriging",
                                           "zonalStats"};
    std::vector<std::string> ids;
    std::set<std::string> titles;
    for (const ToolSpec& spec : builtin_tools()) {
        ids.push_back(spec.id);
        // Titles go into the set in lowercase, so two that differ only in case collapse into one
        // entry and the size falls below 21.
        titles.insert(base::text::ascii_lowercase(spec.name));
        EXPECT_FALSE(spec.name.empty()) << spec.id;
        EXPECT_FALSE(spec.toolbox.empty()) << spec.id;
        EXPECT_FALSE(spec.summary.empty()) << spec.id;
        EXPECT_NE(spec.run, nullptr) << spec.id;
    }
    EXPECT_EQ(ids, want);
    EXPECT_EQ(titles.size(), 21u) << "no two titles alike, even apart from case";
    // Ids and titles never collide across tools either, so a lookup by title
    // can never be shadowed by another tool's id.
    for (const ToolSpec& a : builtin_tools()) {
        for (const ToolSpec& b : builtin_tools()) {
            // A tool is not compared with itself, because an id may equal its own title apart from
            // case, as with buffer and "Buffer". The test is by address, so two separate records
            // with the same id would still be compared.
            if (&a != &b) {
                EXPECT_FALSE(base::text::eq_ignore_ascii_case(a.id, b.name)) << a.id << " " << b.id;
            }
        }
    }
}

TEST(Catalog, FiveTitlesAreTheirOwnIdApartFromCase) {
    std::vector<std::string> same;
    for (const ToolSpec& spec : builtin_tools()) {
        if (base::text::eq_ignore_ascii_case(spec.id, spec.name)) same.push_back(spec.id);
    }
    EXPECT_EQ(same, (std::vector<std::string>{"buffer", "clip", "erase", "dissolve", "simplify"}));
}

TEST(Catalog, ParameterShapesOfSomeTools) {
    EXPECT_EQ(builtin("calculateGeometry").params.size(), 1u);
    // Each tissot parameter is optional, so leaving one out is allowed.
    for (const ParamSpec& p : builtin("tissot").params) EXPECT_FALSE(p.required) << p.name;

    const ToolSpec& buffer = builtin("buffer");
    EXPECT_EQ(buffer.name, "Buffer");
    EXPECT_EQ(buffer.toolbox, "Analysis › Proximity");
    struct Want {
        const char* name;
        const char* label;
        const char* kind;
        bool required;
        const char* fallback;
    };
    // Fallbacks are written as JSON text: the number is a bare 100, while a string keeps its own
    // quotes, as in "Kilometers". An empty fallback means the parameter has no default.
    const std::vector<Want> want = {
        {"input", "Input Features", "Layer", true, ""},
        {"distance", "Distance", "Number", true, "100"},
        {"units", "Units", R"(Choice(["Kilometers", "Meters", "Miles", "Feet"]))", false,
         R"("Kilometers")"},
        {"dissolve", "Dissolve", R"(Choice(["None", "All"]))", false, R"("None")"},
        {"output", "Output Name", "Text", false, ""},
    };
    // This has to stop the test on a mismatch, since the loop indexes buffer.params by the length
    // of want and would read past the end of a shorter list.
    ASSERT_EQ(buffer.params.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const ParamSpec& p = buffer.params[i];
        EXPECT_EQ(p.name, want[i].name);
        EXPECT_EQ(p.label, want[i].label);
        // Comparing the kind's text checks the tag and, for a Choice, its values and their order
        // in one go.
        EXPECT_EQ(kind_text(p.kind), want[i].kind);
        EXPECT_EQ(p.required, want[i].required);
        EXPECT_EQ(p.fallback, want[i].fallback);
        EXPECT_EQ(p.help, "");
    }
}

TEST(Catalog, DefaultsAreJsonTextOfTheParametersKind) {
    int defaults = 0;
    for (const ToolSpec& spec : builtin_tools()) {
        // The set is new for each tool, so a parameter name may recur across tools but not within
        // one.
        std::set<std::string> names;
        for (const ParamSpec& p : spec.params) {
            EXPECT_TRUE(names.insert(p.name).second) << spec.id << "." << p.name;
            EXPECT_FALSE(p.label.empty()) << spec.id << "." << p.name;
            // Parameters without a default skip the rest: an empty string is not valid JSON and
            // would fail the parse below.
            if (p.fallback.empty()) continue;
            ++defaults;
            const auto value = base::json::parse(p.fallback);
            ASSERT_TRUE(value.has_value()) << spec.id << "." << p.name << ": " << p.fallback;
            switch (p.kind.tag) {
                case ParamKindTag::Number:
                    EXPECT_TRUE(value->is_number()) << spec.id << "." << p.name;
                    break;
                case ParamKindTag::Choice: {
                    // An assertion rather than an expectation, because get<std::string>() below
                    // throws on a JSON value that is not a string.
                    ASSERT_TRUE(value->is_string()) << spec.id << "." << p.name;
                    const auto& c = p.kind.choices;
                    EXPECT_NE(std::find(c.begin(), c.end(), value->get<std::string>()), c.end())
                        << spec.id << "." << p.name;
                    break;
                }
                case ParamKindTag::Text:
                    EXPECT_TRUE(value->is_string()) << spec.id << "." << p.name;
                    break;
                // Only Number, Choice and Text parameters may carry a default; one on another
                // kind, such as Layer or Field, fails here.
                default:
                    ADD_FAILURE() << "a default on " << spec.id << "." << p.name;
            }
        }
    }
    EXPECT_EQ(defaults, 25);
    // The band default is the text "1", not the number.
    const ToolSpec& zonal = builtin("zonalStats");
    // The fallback text includes the quotes, so it parses to a JSON string. A bare 1 would parse
    // to a number, which does not compare equal to the string "1".
    EXPECT_EQ(*base::json::parse(zonal.params[2].fallback), nlohmann::json("1"));
    EXPECT_EQ(zonal.params[2].name, "bands");
}

TEST(Catalog, KindsOnlyProvidersUseAppearInNoBuiltIn) {
    for (const ToolSpec& spec : builtin_tools()) {
        for (const ParamSpec& p : spec.params) {
            for (ParamKindTag unused : {ParamKindTag::RasterLayers, ParamKindTag::VectorLayers,
                                        ParamKindTag::Bool, ParamKindTag::Path}) {
                EXPECT_NE(p.kind.tag, unused) << spec.id << "." << p.name;
            }
            // Holds in both directions: a Choice must list at least one value, and a parameter of
            // another kind must list none.
            EXPECT_EQ(p.kind.tag == ParamKindTag::Choice, !p.kind.choices.empty())
                << spec.id << "." << p.name;
        }
    }
}

TEST(Catalog, EveryToolRunsItsOwnCode) {
    EmptyToolHost host;
    for (const ToolSpec& spec : builtin_tools()) {
        // Runs with no parameters on an empty host, so a tool may well refuse. Either success or
        // an error passes, as long as the error is not the "not available in this build" message.
        const auto out = spec.run(host, nlohmann::json::object());
        if (out) continue;
        EXPECT_NE(out.error(), spec.name + ": not available in this build") << spec.id;
        EXPECT_FALSE(out.error().ends_with("not available in this build")) << spec.id;
    }
}

TEST(Catalog, BuiltInIsTheTablesOwnRecordNotAnEqualOne) {
    for (const ToolSpec& spec : builtin_tools()) EXPECT_TRUE(is_builtin(spec)) << spec.id;
    // The copy has the same field values but a different address, which is_builtin must tell apart
    // from the table's record.
    const ToolSpec copy = builtin_tools()[0];
    EXPECT_EQ(copy.id, "buffer");
    EXPECT_FALSE(is_builtin(copy));
    const ToolSpec other{"buffer", "Buffer", "", "", {}, nullptr};
    EXPECT_FALSE(is_builtin(other));
    // The table is built once: the records keep their places.
    EXPECT_EQ(builtin_tools().data(), builtin_tools().data());
}

TEST(Catalog, KindNamesAndWhichKindsNameLayers) {
    struct Case {
        ParamKindTag tag;
        const char* text;
        bool names_layer;
    };
    // Only the single vector kinds name a layer: the raster kinds and the plural VectorLayers do
    // not. A Choice without values still prints its brackets.
    const std::vector<Case> cases = {
        {ParamKindTag::Layer, "Layer", true},
        {ParamKindTag::PolygonLayer, "PolygonLayer", true},
        {ParamKindTag::PointLayer, "PointLayer", true},
        {ParamKindTag::Field, "Field", false},
        {ParamKindTag::NumericField, "NumericField", false},
        {ParamKindTag::CoordinateField, "CoordinateField", false},
        {ParamKindTag::Number, "Number", false},
        {ParamKindTag::Text, "Text", false},
        {ParamKindTag::Choice, "Choice([])", false},
        {ParamKindTag::RasterLayer, "RasterLayer", false},
        {ParamKindTag::VectorLayer, "VectorLayer", true},
        {ParamKindTag::RasterLayers, "RasterLayers", false},
        {ParamKindTag::VectorLayers, "VectorLayers", false},
        {ParamKindTag::Bool, "Bool", false},
        {ParamKindTag::Path, "Path", false},
    };
    for (const Case& c : cases) {
        const ParamKind kind{c.tag, {}};
        EXPECT_EQ(kind_text(kind), c.text);
        EXPECT_EQ(kind.names_layer(), c.names_layer) << c.text;
    }
}

TEST(Catalog, ChoiceValuesAreWrittenAsDebugText) {
    struct Case {
        std::vector<std::string> choices;
        const char* text;
    };
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {{"Kilometers", "Meters", "Miles", "Feet"},
         R"(Choice(["Kilometers", "Meters", "Miles", "Feet"]))"},
        {{"say \"hi\""}, R"(Choice(["say \"hi\""]))"},
        {{"a\\b"}, R"(Choice(["a\\b"]))"},
        {{"one\ntwo\r\tthree"}, R"(Choice(["one\ntwo\r\tthree"]))"},
        {{"nul\0here"s}, R"(Choice(["nul\0here"]))"},
        {{"bell\x07", "del\x7f"}, R"(Choice(["bell\u{7}", "del\u{7f}"]))"},
        {{"c1\u0085", "soft\u00adhyphen", "zero\u200bwidth", "bom\ufeff"},
         R"(Choice(["c1\u{85}", "soft\u{ad}hyphen", "zero\u{200b}width", "bom\u{feff}"]))"},
        {{"it's", "Ñandú", "km²", "→ 東京"}, R"(Choice(["it's", "Ñandú", "km²", "→ 東京"]))"},
        {{""}, R"(Choice([""]))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kind_text(ParamKind{ParamKindTag::Choice, c.choices}), c.text);
    }
}

}  // namespace
}  // namespace orvella::analysis
