// data.profile through the session: the World Atlas countries against their
// own GeoJSON text, a layer without fields, a layer read in place profiled
// over all its features, and the layer errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/gp/gp_testing.hpp"
#include "engine/session.hpp"
#include "map/source_testing.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;

std::string wfd_countries_path() {
    return (std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
            "assets/world-atlas/countries-default.geojson")
        .string();
}

json wfd_profile(Session& s, const json& params) {
    auto r = s.run("data.profile", params);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
}

const json* wfd_field(const json& answer, const std::string& name) {
    for (const json& f : answer["fields"]) {
        if (f["field"] == name) return &f;
    }
    return nullptr;
}

TEST(WorkflowsData, CountriesProfileMatchesTheirGeoJson) {
    const std::string path = wfd_countries_path();
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const json text = json::parse(in);
    const json& features = text["features"];

    Session s(Project::create("P"));
    auto added = s.run("layer.addData", {{"path", path}});
    ASSERT_TRUE(added) << added.error();
    const std::string layer = s.map().layers.back().name;
    const std::size_t steps = s.history.undo_stack.size();
    const json out = wfd_profile(s, {{"layer", layer}});
    EXPECT_EQ(out["features"], features.size());
    EXPECT_EQ(out["layer"], s.map().layers.back().dataset.name);

    // One record per field, in field order, each with every key.
    const auto& fields = s.map().layers.back().dataset.fields;
    ASSERT_EQ(out["fields"].size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const json& f = out["fields"][i];
        EXPECT_EQ(f["field"], fields[i].name);
        for (const char* key :
             {"count", "distinct", "max", "mean", "min", "nulls", "top", "truncated", "type"})
            EXPECT_TRUE(f.contains(key)) << key;
        EXPECT_EQ(f["count"], features.size());
    }

    // The continent field: distinct names, nulls and the most frequent one
    // counted from the file itself.
    std::map<std::string, std::uint64_t> continents;
    std::uint64_t missing = 0;
    double pop_min = 0, pop_max = 0, pop_sum = 0;
    bool first = true;
    for (const json& f : features) {
        const json& p = f["properties"];
        if (p.contains("continent") && p["continent"].is_string())
            ++continents[p["continent"].get<std::string>()];
        else
            ++missing;
        const double pop = p["pop_est"].get<double>();
        pop_min = first ? pop : std::min(pop_min, pop);
        pop_max = first ? pop : std::max(pop_max, pop);
        pop_sum += pop;
        first = false;
    }
    const auto most =
        std::max_element(continents.begin(), continents.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    const json* continent = wfd_field(out, "continent");
    ASSERT_NE(continent, nullptr);
    EXPECT_EQ((*continent)["distinct"], continents.size());
    EXPECT_EQ((*continent)["nulls"], missing);
    EXPECT_EQ((*continent)["top"][0], json({most->first, most->second}));
    EXPECT_TRUE((*continent)["mean"].is_null());
    EXPECT_EQ((*continent)["truncated"], false);

    const json* pop = wfd_field(out, "pop_est");
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ((*pop)["min"].get<double>(), pop_min);
    EXPECT_EQ((*pop)["max"].get<double>(), pop_max);
    EXPECT_NEAR((*pop)["mean"].get<double>(), pop_sum / features.size(), 1e-6 * pop_max);

    // Changes nothing: no undo step.
    EXPECT_EQ(s.history.undo_stack.size(), steps);
}

TEST(WorkflowsData, ALayerWithoutFieldsListsNoFields) {
    Session s(Project::create("P"));
    data::Dataset ds("dots", geom::GeometryType::Point, {});
    for (int i = 0; i < 3; ++i) ds.push_feature(geom::Geometry::point(i, i), {});
    s.add_layer(std::move(ds));
    const json out = wfd_profile(s, json::object());
    EXPECT_EQ(out, json({{"features", 3}, {"fields", json::array()}, {"layer", "dots"}}));
}

constexpr std::uint64_t kWfdStreamed = 40;

TEST(WorkflowsData, ALayerReadInPlaceIsProfiledWhole) {
    constexpr std::uint64_t kAll = kWfdStreamed;
    const auto script = [](const data::FeatureQuery& q) -> MapScriptedProvider::Answer {
        const std::size_t take = static_cast<std::size_t>(std::min(q.limit, kWfdStreamed));
        data::FeatureQueryResult r;
        for (std::size_t i = 0; i < take; ++i) {
            data::Feature f;
            f.id = i + 1;
            f.geometry = geom::Geometry::point(static_cast<double>(i), 0);
            f.attrs = {data::Value::integer(static_cast<std::int64_t>(i + 1))};
            r.features.push_back(std::move(f));
        }
        r.estimated_total = kAll;
        r.complete = take == kAll;
        return r;
    };
    data::SourceInfo info;
    info.name = "stream";
    info.geometry_type = geom::GeometryType::Point;
    info.feature_count = kAll;
    info.fields = {{"n", data::FieldType::Integer, std::nullopt}};
    auto provider = std::make_shared<MapScriptedProvider>(script, info);

    Session s(Project::create("P"));
    map::SourceLayer source;
    source.path = "stream.fgb";
    source.handle = provider;
    auto [m, index] = s.map_mut();
    (void)index;
    const auto id = m.take_next_layer_id();
    map::Layer l = map::Layer::from_source(std::move(source), id);
    l.name = "stream";
    l.dataset.name = "stream";
    l.dataset.fields = info.fields;
    std::vector<data::Feature> view;
    for (std::uint64_t i = 0; i < 2; ++i) {
        data::Feature f;
        f.id = i + 1;
        f.geometry = geom::Geometry::point(static_cast<double>(i), 0);
        f.attrs = {data::Value::integer(static_cast<std::int64_t>(i + 1))};
        view.push_back(std::move(f));
    }
    l.dataset.set_features(std::move(view));
    m.layers.push_back(std::move(l));
    s.selection.active_layer = id;

    const json out = wfd_profile(s, {{"layer", id}});
    EXPECT_EQ(out["features"], kAll);
    ASSERT_EQ(out["fields"].size(), 1u);
    EXPECT_EQ(out["fields"][0]["count"], kAll);
    EXPECT_EQ(out["fields"][0]["distinct"], kAll);
    EXPECT_EQ(out["fields"][0]["max"], 40.0);
    EXPECT_EQ(out["fields"][0]["type"], "Long");
    // The loaded view stays as it was.
    EXPECT_EQ(s.map().find_layer(id)->dataset.feature_count(), 2u);
}

TEST(WorkflowsData, LayerErrorsAreTheCommandsErrors) {
    tests::TempDir dir;
    const std::string tif = dir.at("cells.tif");
    {
        const auto bytes = gp_testing::tiff_bytes(4, 4);
        std::ofstream(tif, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    Session s(Project::create("P"));
    auto none = s.run("data.profile", json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "select a layer in the Layers pane first");

    auto added = s.run("layer.addData", {{"path", tif}});
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(s.map().layers.back().is_raster());
    struct Case {
        json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {json::object(), "this works on feature layers"},
        {{{"layer", s.map().layers.back().name}}, "this works on feature layers"},
        {{{"layer", "nowhere"}}, "no layer named 'nowhere'"},
        {{{"layer", 999}}, "no layer with id 999"},
    };
    for (const Case& c : cases) {
        auto r = s.run("data.profile", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace orvella::engine
