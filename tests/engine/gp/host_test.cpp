// What a running tool sees of the session through the two hosts.
#include "engine/gp/host.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/raster/open.hpp"
#include "engine/adding/adding.hpp"
#include "engine/gp/gp_testing.hpp"
#include "engine/session.hpp"
#include "geom/web_mercator.hpp"
#include "map/projection/projection.hpp"

namespace orvella::engine {
namespace {

using gp_testing::add_points;

std::uint32_t gph_add_table(Session& s, std::string name) {
    StandaloneTable t;
    t.dataset = data::Dataset(std::move(name), geom::GeometryType::None, {});
    return s.project.put_table(std::move(t));
}

TEST(SessionToolHost, LayersByNameThenTablesByNameOrNumber) {
    Session s(Project::create("P"));
    add_points(s, "Roads", 3);
    const auto roads_table = gph_add_table(s, "roads");
    gph_add_table(s, "Parcels");
    const auto third = gph_add_table(s, "Zones");
    ASSERT_EQ(third, 3u);
    gp::SessionToolHost host(s, {}, {});
    struct Case {
        const char* name;
        const data::Dataset* want;
    };
    const map::Layer& roads = s.map().layers.at(0);
    const Case cases[] = {
        {"roads", &roads.dataset},  // the layer, in any letter case, before the table
        {"ROADS", &roads.dataset},
        {"Parcels", &s.project.tables[1].dataset},
        {"parcels", &s.project.tables[1].dataset},
        {"3", &s.project.tables[2].dataset},  // a table's number as text
        {"nothing", nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(host.layer_by_name(c.name), c.want) << c.name;
    EXPECT_EQ(host.layer_by_id(roads_table), &s.project.tables[0].dataset);
    // Layers are not found by number.
    EXPECT_EQ(host.layer_by_id(roads.id + 100), nullptr);
    EXPECT_FALSE(host.raster_by_name("roads").has_value());
}

TEST(SessionToolHost, WholeCopiesAndExtentRows) {
    Session s(Project::create("P"));
    const auto id = add_points(s, "Points", 4);
    gp::OverrideDatasets copies;
    copies.emplace("points", data::Dataset("whole", geom::GeometryType::Point, {}));
    gp::ExtentCandidates rows;
    rows["points"] = {1, 3};
    gp::SessionToolHost host(s, rows, std::move(copies));
    const data::Dataset* found = host.layer_by_name("POINTS");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "whole");
    auto ids = host.selected_ids("points");
    EXPECT_EQ(std::vector<std::uint64_t>(ids.begin(), ids.end()), (rows["points"]));
    EXPECT_TRUE(host.selected_ids("other").empty());
    // A selection of two rows wins over the extent.
    s.map_mut().first.find_layer(id)->selection = {0, 2};
    ids = host.selected_ids("Points");
    EXPECT_EQ(std::vector<std::uint64_t>(ids.begin(), ids.end()),
              (std::vector<std::uint64_t>{0, 2}));
    const auto back = host.take_whole_copies();
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(host.layer_by_name("points"), &s.map().find_layer(id)->dataset);

    // No selection and no extent: the empty list, which tools read as all rows.
    gp::SessionToolHost plain(s, {}, {});
    s.map_mut().first.find_layer(id)->selection.clear();
    EXPECT_TRUE(plain.selected_ids("points").empty());
}

TEST(SessionToolHost, RasterLayers) {
    Session s(Project::create("P"));
    const auto bytes = gp_testing::tiff_bytes(4, 3);
    auto grid = data::raster::open("dem.tif", bytes);
    ASSERT_TRUE(grid) << grid.error();
    auto contents = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    auto layer = map::RasterLayer::from_contents(
        std::make_shared<const data::RasterGrid>(std::move(*grid)), "dem.tif", contents);
    auto added = add_raster_layer(s, "DEM", std::move(layer));
    ASSERT_TRUE(added) << added.error();
    gp::SessionToolHost host(s, {}, {});
    auto record = host.raster_by_name("dem");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->raster->width, 4u);
    EXPECT_EQ(record->embedded_name, "dem.tif");
    EXPECT_EQ(record->embedded_bytes, contents);
    EXPECT_EQ(record->source_path, std::nullopt);
}

TEST(SessionToolHost, ProjectionAndViewOfTheActiveMap) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    {
        // Web Mercator: the spherical formula up to the latitude limit, no
        // place beyond it.
        Session s(Project::create("P"));
        gp::SessionToolHost host(s, {}, {});
        EXPECT_EQ(host.map_projection_text(), "Web Mercator");
        const auto origin = host.project_lonlat(0, 0);
        ASSERT_TRUE(origin);
        EXPECT_NEAR(origin->first, 0.0, 1e-6);
        EXPECT_NEAR(origin->second, 0.0, 1e-6);
        const auto at_limit = host.project_lonlat(10, geom::kWebMercatorMaxLat);
        const auto limit = geom::web_mercator_forward(10, geom::kWebMercatorMaxLat);
        ASSERT_TRUE(at_limit);
        EXPECT_EQ(at_limit->second, limit.y);
        EXPECT_EQ(host.project_lonlat(10, 89.9), std::nullopt);
        EXPECT_EQ(host.project_lonlat(10, -85.06), std::nullopt);
        EXPECT_EQ(host.project_lonlat(nan, 0), std::nullopt);
        EXPECT_EQ(host.project_lonlat(0, INFINITY), std::nullopt);
        const auto view = host.map_view();
        const auto e = s.view_extent_lonlat();
        EXPECT_EQ(view.usable, !e.is_empty());
        EXPECT_EQ(view.min_lon, e.min_x);
        EXPECT_EQ(view.max_lat, e.max_y);
    }
    {
        // The globe: no projection, the whole world in view.
        Session s(Project::create("P"));
        s.map_mut().first.projection = map::MapProjection::globe();
        gp::SessionToolHost host(s, {}, {});
        EXPECT_EQ(host.map_projection_text(), std::nullopt);
        EXPECT_EQ(host.project_lonlat(0, 0), std::nullopt);
        const auto view = host.map_view();
        EXPECT_TRUE(view.usable);
        EXPECT_EQ(std::vector<double>({view.min_lon, view.min_lat, view.max_lon, view.max_lat}),
                  (std::vector<double>{-180, -90, 180, 90}));
    }
    {
        // A custom projection: its own forward, times its unit.
        Session s(Project::create("P"));
        s.map_mut().first.projection = map::MapProjection::custom("robinson");
        const auto built = map::projection::cached(s.map().projection);
        ASSERT_TRUE(built);
        gp::SessionToolHost host(s, {}, {});
        EXPECT_EQ(host.map_projection_text(), s.map().projection.title());
        const auto got = host.project_lonlat(12, 34);
        const auto want = built->forward(12, 34);
        ASSERT_TRUE(got && want);
        EXPECT_EQ(got->first, want->x * built->unit());
        EXPECT_EQ(got->second, want->y * built->unit());
    }
}

TEST(SessionToolHost, BuildsTheProjectionOnlyWhenAsked) {
    Session s(Project::create("P"));
    add_points(s, "Roads", 1);
    s.map_mut().first.projection = map::MapProjection::custom("+proj=eck4 +lon_0=11");
    const auto before = map::projection::cache_stats().builds;
    gp::SessionToolHost host(s, {}, {});
    ASSERT_NE(host.layer_by_name("roads"), nullptr);
    EXPECT_TRUE(host.selected_ids("roads").empty());
    EXPECT_EQ(map::projection::cache_stats().builds, before);
    EXPECT_TRUE(host.map_projection_text());
    EXPECT_EQ(map::projection::cache_stats().builds, before + 1);
    EXPECT_TRUE(host.project_lonlat(1, 2));
    EXPECT_EQ(map::projection::cache_stats().builds, before + 1);
}

TEST(PointToolHost, KnowsItsOneDatasetByExactName) {
    data::Dataset point("Clicked point", geom::GeometryType::Point, {});
    point.push_feature(geom::Geometry::point(1, 2), {});
    gp::PointToolHost host(std::move(point));
    ASSERT_NE(host.layer_by_name("Clicked point"), nullptr);
    EXPECT_EQ(host.layer_by_name("Clicked point")->feature_count(), 1u);
    EXPECT_EQ(host.layer_by_name("clicked point"), nullptr);
    EXPECT_EQ(host.layer_by_id(1), nullptr);
    EXPECT_TRUE(host.selected_ids("Clicked point").empty());
    EXPECT_FALSE(host.raster_by_name("Clicked point").has_value());
    EXPECT_EQ(host.map_projection_text(), std::nullopt);
    EXPECT_EQ(host.project_lonlat(0, 0), std::nullopt);
    EXPECT_FALSE(host.map_view().usable);
}

}  // namespace
}  // namespace orvella::engine
