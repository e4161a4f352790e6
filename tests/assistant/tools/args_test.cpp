// Lenient tool arguments, cut texts, feature rows and parameter entries.
#include "assistant/tools/args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "analysis/tool.hpp"
#include "data/dataset.hpp"
#include "map/layer.hpp"

namespace orvella::assistant::tools_args_tests {
namespace {

using nlohmann::json;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(tools_args, reads_a_text_argument_leniently) {
    struct Case {
        const char* name;
        json arguments;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"trimmed", {{"command", " \t layer.list\u00a0\n"}}, "layer.list"},
        {"empty still present", {{"command", ""}}, ""},
        {"blank still present", {{"command", "   "}}, ""},
        {"integer", {{"command", 7}}, "7"},
        {"negative", {{"command", -12}}, "-12"},
        {"float", {{"command", 2.5}}, "2.5"},
        {"null", {{"command", nullptr}}, std::nullopt},
        {"bool", {{"command", true}}, std::nullopt},
        {"array", {{"command", json::array({"a"})}}, std::nullopt},
        {"object", {{"command", {{"a", 1}}}}, std::nullopt},
        {"absent", {{"other", "x"}}, std::nullopt},
        {"not an object", json::array({"command"}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tools::text_arg(c.arguments, "command"), c.expected) << c.name;
}

TEST(tools_args, reads_the_params_argument_leniently) {
    struct Case {
        const char* name;
        json arguments;
        json expected;
    };
    const Case cases[] = {
        {"object in a string", {{"params", " {\"a\": 1} "}}, {{"a", 1}}},
        {"array in a string", {{"params", "[1, 2]"}}, json::array({1, 2})},
        {"scalar in a string", {{"params", "3"}}, 3},
        {"not JSON", {{"params", "a=1"}}, nullptr},
        {"two values", {{"params", "{} {}"}}, nullptr},
        {"too deep", {{"params", std::string(200, '[') + std::string(200, ']')}}, nullptr},
        {"blank string", {{"params", " \n "}}, json::object()},
        {"empty string", {{"params", ""}}, json::object()},
        {"object", {{"params", {{"b", "x"}}}}, {{"b", "x"}}},
        {"empty object", {{"params", json::object()}}, json::object()},
        {"null", {{"params", nullptr}}, json::object()},
        {"number", {{"params", 4}}, json::object()},
        {"bool", {{"params", false}}, json::object()},
        {"array", {{"params", json::array({1})}}, json::object()},
        {"absent", {{"other", 1}}, json::object()},
        {"not an object", "params", json::object()},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::call_params(c.arguments), c.expected) << c.name;
    const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(tools::call_params({{"params", deep_ok}}).is_array());
}

TEST(tools_args, cuts_texts_by_characters_with_a_notice) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {std::string(200, 'a'), 200, std::string(200, 'a')},
        {std::string(201, 'a'), 200, std::string(200, 'a') + "… (cut: 201 characters in all)"},
        {repeat("日", 5), 5, repeat("日", 5)},
        {repeat("日", 6), 2, "日日… (cut: 6 characters in all)"},
        {"abc", 0, "… (cut: 3 characters in all)"},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::cut_text(c.text, c.limit), c.expected) << c.text;
}

data::Dataset sample() {
    data::Dataset dataset("places", geom::GeometryType::Point,
                          {data::Field::make("name", data::FieldType::Text),
                           data::Field::make("pop", data::FieldType::Integer),
                           data::Field::make("area", data::FieldType::Double),
                           data::Field::make("open", data::FieldType::Boolean),
                           data::Field::make("_row", data::FieldType::Integer),
                           data::Field::make("note", data::FieldType::Text)});
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<data::Feature> features(3);
    features[0].geometry = geom::Geometry::point(12.345678, 41.9);
    features[0].attrs = {data::Value::text("Rome"), data::Value::integer(2800000),
                         data::Value::real(1285.5), data::Value::boolean(true),
                         data::Value::integer(-4),  data::Value::null()};
    features[1].attrs = {data::Value::text(repeat("é", 201)), data::Value::integer(1),
                         data::Value::real(inf)};
    features[2].geometry = geom::Geometry::point(-0.000016, 1e-6);
    features[2].attrs = {data::Value::text("x"), data::Value::integer(0),
                         data::Value::real(std::nan(""))};
    dataset.set_features(std::move(features));
    return dataset;
}

TEST(tools_args, turns_a_feature_into_a_row) {
    const data::Dataset dataset = sample();
    const std::vector<std::size_t> all = {0, 1, 2, 3, 4, 5, 17};
    struct Case {
        std::size_t row;
        std::vector<std::size_t> fields;
        std::optional<json> expected;
    };
    const Case cases[] = {
        {0, all,
         json{{"_lat", 41.9},
              {"_lon", 12.34568},
              {"_row", -4},
              {"area", 1285.5},
              {"name", "Rome"},
              {"note", nullptr},
              {"open", true},
              {"pop", 2800000}}},
        {0, {}, json{{"_lat", 41.9}, {"_lon", 12.34568}, {"_row", 0}}},
        // No geometry: no position; values beyond the feature's list skipped.
        {1, all,
         json{{"_row", 1},
              {"area", nullptr},
              {"name", repeat("é", 200) + "… (cut: 201 characters in all)"},
              {"pop", 1}}},
        // Kept to five decimals.
        {2,
         {2, 1},
         json{{"_lat", 0.0}, {"_lon", -0.00002}, {"_row", 2}, {"area", nullptr}, {"pop", 0}}},
        {3, all, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tools::feature_row(dataset, c.fields, c.row), c.expected) << c.row;
    }
    // An empty geometry has no finite centre.
    data::Dataset lines("lines", geom::GeometryType::Polyline, {});
    std::vector<data::Feature> features(1);
    features[0].geometry = geom::Geometry(geom::MultiLineString{});
    lines.set_features(std::move(features));
    EXPECT_EQ(tools::feature_row(lines, {}, 0), (json{{"_row", 0}}));
}

TEST(tools_args, tells_a_new_layer_by_its_id) {
    map::Layer layer;
    layer.id = 7;
    const std::vector<std::uint32_t> before = {1, 3, 9};
    EXPECT_TRUE(tools::is_new_layer(before, layer));
    layer.id = 3;
    EXPECT_FALSE(tools::is_new_layer(before, layer));
    EXPECT_TRUE(tools::is_new_layer({}, layer));
}

TEST(tools_args, describes_a_parameter) {
    analysis::ParamSpec choice{{analysis::ParamKindTag::Choice, {"a", "b"}},
                               "mode",
                               "Mode",
                               "\"a\"",
                               repeat("h", 300),
                               true};
    EXPECT_EQ(tools::param_entry(choice), (json{{"default", "\"a\""},
                                                {"help", repeat("h", 300)},
                                                {"kind", {{"choice", json::array({"a", "b"})}}},
                                                {"label", "Mode"},
                                                {"name", "mode"},
                                                {"required", true}}));
    analysis::ParamSpec polygons{
        {analysis::ParamKindTag::PolygonLayer, {}}, "zones", "Zones", "", repeat("ü", 301), false};
    EXPECT_EQ(tools::param_entry(polygons),
              (json{{"default", ""},
                    {"help", repeat("ü", 300) + "… (cut: 301 characters in all)"},
                    {"kind", "PolygonLayer"},
                    {"label", "Zones"},
                    {"name", "zones"},
                    {"required", false}}));
    const std::pair<analysis::ParamKindTag, const char*> kinds[] = {
        {analysis::ParamKindTag::Layer, "Layer"},
        {analysis::ParamKindTag::NumericField, "NumericField"},
        {analysis::ParamKindTag::VectorLayers, "VectorLayers"},
        {analysis::ParamKindTag::Path, "Path"},
    };
    for (const auto& [tag, name] : kinds) {
        analysis::ParamSpec spec{{tag, {}}, "p", "P", "", "", false};
        EXPECT_EQ(tools::param_entry(spec).at("kind"), name) << name;
    }
}

}  // namespace
}  // namespace orvella::assistant::tools_args_tests
