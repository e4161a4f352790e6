// layer.addData on a shapefile set: read in place through its index when
// "stream" asks for it, else read whole; a "crs" overrides the .prj either
// way and stays with a layer read in place, which opens again with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "data/crs/crs.hpp"
#include "data/provider.hpp"
#include "data/shp/shp_set_builder.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace layer_add_shapefile_test {

using namespace orvella;
using nlohmann::json;
namespace sets = orvella::tests::shp_sets;

// Five points at (i, 2i) with their names.
std::string five_points(const tests::TempDir& dir) {
    std::vector<sets::Bytes> records;
    std::vector<sets::Row> rows;
    for (int i = 0; i < 5; ++i) {
        records.push_back(sets::point(i, 2 * i));
        rows.push_back({{"p" + std::to_string(i)}});
    }
    return sets::write_set(dir.dir, "pts", sets::shp_files({1, 0, 0, 4, 8}, records),
                           sets::dbf_bytes({{"name", 'C', 8}}, rows))
        .string();
}

TEST(LayerAddShapefile, StreamChoosesInPlaceOrWhole) {
    tests::TempDir cache;
    tests::ScopedEnv env("ORVELLA_SHP_CACHE", cache.dir.string());
    tests::TempDir dir;
    const std::string shp = five_points(dir);
    engine::Session s(engine::Project::create("P"));

    struct Case {
        json params;
        bool streamed;
    };
    const Case cases[] = {
        {{{"path", shp}, {"stream", true}}, true},
        {{{"path", shp}, {"stream", false}}, false},
        // Few records and no "stream": read whole.
        {{{"path", shp}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto r = s.run("layer.addData", c.params);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->value("streamed", false), c.streamed);
        EXPECT_EQ((*r)["features"], 5);
        const map::Layer* layer = s.map().find_layer((*r)["layer"].get<std::uint32_t>());
        ASSERT_TRUE(layer);
        EXPECT_TRUE(layer->name.starts_with("pts"));
        if (c.streamed) {
            ASSERT_TRUE(layer->source && layer->source->handle);
            EXPECT_EQ(layer->source->path, std::filesystem::absolute(shp).string());
            const auto& info = layer->source->handle->info();
            EXPECT_EQ(info.kind, "Shapefile");
            auto all = layer->source->handle->query({std::nullopt, 10});
            ASSERT_TRUE(std::holds_alternative<data::FeatureQueryResult>(all));
            const auto& features = std::get<data::FeatureQueryResult>(all).features;
            ASSERT_EQ(features.size(), 5u);
            EXPECT_EQ(features[3].geometry, geom::Geometry::point(3, 6));
            EXPECT_EQ(features[3].attrs[0], data::Value::text("p3"));
        } else {
            EXPECT_FALSE(layer->source);
            EXPECT_EQ(layer->dataset.source, shp);
            ASSERT_EQ(layer->dataset.features().size(), 5u);
            EXPECT_EQ(layer->dataset.features()[3].geometry, geom::Geometry::point(3, 6));
            EXPECT_EQ(layer->dataset.features()[3].attrs[0], data::Value::text("p3"));
        }
    }
}

TEST(LayerAddShapefile, OverrideStaysWithTheLayerReadInPlace) {
    tests::TempDir cache;
    tests::ScopedEnv env("ORVELLA_SHP_CACHE", cache.dir.string());
    tests::TempDir dir;
    const std::string shp = five_points(dir);
    engine::Session s(engine::Project::create("P"));

    // The coordinates read as Web Mercator metres: (4, 8) is just east of 0, 0.
    auto r = s.run("layer.addData", {{"path", shp}, {"stream", true}, {"crs", " EPSG:3857 "}});
    ASSERT_TRUE(r) << r.error();
    const map::Layer* layer = s.map().find_layer((*r)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(layer && layer->source);
    EXPECT_EQ(layer->source->shapefile_crs, data::Crs::web_mercator());
    EXPECT_EQ(layer->source->handle->info().crs, "EPSG:3857");

    // Opened again (as a saved project is), the override still holds.
    map::SourceLayer again = *layer->source;
    again.handle.reset();
    auto opened = map::Layer::open_source(again);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(again.handle);
    EXPECT_EQ(again.handle->info().crs, "EPSG:3857");
    EXPECT_LT(again.handle->info().extent.max_x, 0.001);

    // A custom definition is a valid override too.
    auto custom = s.run("layer.addData",
                        {{"path", shp}, {"stream", true}, {"crs", "+proj=merc +datum=WGS84"}});
    ASSERT_TRUE(custom) << custom.error();
    // It is stated by its definition, which reads back as the same system.
    const map::Layer* merc = s.map().find_layer((*custom)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(merc && merc->source && merc->source->handle);
    const std::string stated = merc->source->handle->info().crs;
    EXPECT_TRUE(stated.starts_with("+proj=merc")) << stated;
    auto reread = data::Crs::parse(stated);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(*reread, merc->source->shapefile_crs);

    // Errors: the parser's text, and the reader's text, unprefixed.
    auto bad = s.run("layer.addData", {{"path", shp}, {"crs", "nonsense"}});
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().starts_with(shp)) << bad.error();
    std::filesystem::remove(dir.dir / "pts.dbf");
    for (bool stream : {true, false}) {
        auto missing = s.run("layer.addData", {{"path", shp}, {"stream", stream}});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "Shapefile: " + dir.at("pts.dbf") + " is missing");
    }
}

}  // namespace layer_add_shapefile_test
