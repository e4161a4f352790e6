#include "analysis/vector/planar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/planar/geos.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace {

using geom::Coord;
using nlohmann::json;

// The points as PROJ's own Mercator on the same sphere puts them, longitudes
// not wrapped (+over), or the inverse with `inverse`.
std::vector<Coord> proj_mercator(const std::vector<Coord>& points, bool inverse) {
    std::vector<std::string> args = {"+proj=merc", "+R=6378137", "+over", "-f", "%.12f"};
    if (inverse) args.insert(args.begin(), "-I");
    const auto coords = tests::proj_points(args, points);
    EXPECT_TRUE(coords) << coords.error();
    if (!coords) return {};
    EXPECT_EQ(coords->size(), points.size());
    return *coords;
}

geom::Polygon square_ring_lonlat(double x, double y, double side, bool closed) {
    geom::Ring ring = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    if (closed) ring.push_back(ring.front());
    return {ring};
}

TEST(Mercator, ForwardAndInverseAgreeWithProj) {
    const std::vector<Coord> lonlat = {{0, 0},        {13.4, 52.52}, {-74.006, 40.7128},
                                       {179.9, -45},  {-180, 85.05}, {190, 10},
                                       {-250.5, -60}, {2.35, 48.85}};
    const std::vector<Coord> peer = proj_mercator(lonlat, false);
    ASSERT_EQ(peer.size(), lonlat.size());
    std::vector<planar::Point> ours;
    for (std::size_t i = 0; i < lonlat.size(); ++i) {
        const auto points = mercator_points(geom::Geometry::point(lonlat[i].x, lonlat[i].y));
        ASSERT_TRUE(points && points->size() == 1);
        ours.push_back(points->front());
        EXPECT_NEAR(ours[i].x, peer[i].x, 1e-6) << i;
        EXPECT_NEAR(ours[i].y, peer[i].y, 1e-6) << i;
    }
    const std::vector<Coord> back = proj_mercator(ours, true);
    ASSERT_EQ(back.size(), ours.size());
    const std::vector<geom::Line> ours_back = lonlat_lines(std::vector<planar::Line>{ours});
    ASSERT_EQ(ours_back.size(), 1u);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours_back[0][i].x, back[i].x, 1e-9) << i;
        EXPECT_NEAR(ours_back[0][i].y, back[i].y, 1e-9) << i;
        EXPECT_NEAR(ours_back[0][i].x, lonlat[i].x, 1e-9) << i;
        EXPECT_NEAR(ours_back[0][i].y, lonlat[i].y, 1e-9) << i;
    }
}

TEST(Mercator, LatitudesBeyondTheLimitAreHeldAtIt) {
    const std::vector<Coord> limit = proj_mercator({{10, 85.05112878}, {10, -85.05112878}}, false);
    ASSERT_EQ(limit.size(), 2u);
    struct Case {
        double lat;
        double limit_y;
    };
    for (const Case c : {Case{90, limit[0].y}, Case{89.9, limit[0].y}, Case{-90, limit[1].y},
                         Case{tests::kInf, limit[0].y}}) {
        const auto shape = mercator_geometry(geom::Geometry::point(10, c.lat));
        const auto* p = std::get_if<planar::Point>(&shape);
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p->y, c.limit_y, 1e-6) << c.lat;
        const auto back = lonlat_lines(std::vector<planar::Line>{{*p, *p}});
        ASSERT_EQ(back.size(), 1u);
        // Back at about 85.0511 degrees, not at the pole.
        EXPECT_NEAR(std::abs(back[0][0].y), 85.05112878, 1e-8) << c.lat;
    }
}

TEST(MercatorPolygon, ClosesEveryRingAndKeepsTheOrder) {
    geom::Polygon polygon = square_ring_lonlat(0, 0, 10, false);
    polygon.push_back(square_ring_lonlat(2, 2, 2, true).front());
    polygon.push_back({});
    const auto planar = mercator_polygon(polygon);
    ASSERT_TRUE(planar);
    ASSERT_EQ(planar->outer.size(), 5u);
    EXPECT_EQ(planar->outer.front(), planar->outer.back());
    EXPECT_EQ(planar->outer[1], geom::web_mercator_forward(10, 0));
    ASSERT_EQ(planar->holes.size(), 2u);
    EXPECT_EQ(planar->holes[0].size(), 5u);
    EXPECT_EQ(planar->holes[0][2], geom::web_mercator_forward(4, 4));
    EXPECT_TRUE(planar->holes[1].empty());
    EXPECT_FALSE(mercator_polygon(geom::Polygon{}));

    const geom::MultiPolygon many{
        {square_ring_lonlat(0, 0, 1, true), {}, square_ring_lonlat(5, 5, 1, true)}};
    const std::vector<planar::Polygon> both = mercator_polygons(many);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].outer[0], geom::web_mercator_forward(5, 5));

    const std::vector<geom::Polygon> back = lonlat_polygons(both);
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[1].size(), 1u);
    EXPECT_NEAR(back[1][0][2].x, 6, 1e-12);
    EXPECT_NEAR(back[1][0][2].y, 6, 1e-12);
    const auto geometry = lonlat_multipolygon(both);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(std::get<geom::MultiPolygon>(geometry->value).polygons, back);
    EXPECT_FALSE(lonlat_multipolygon({}));
}

TEST(MercatorGeometry, KeepsTheKindOfEveryGeometry) {
    const geom::Geometry points(geom::MultiPoint{{{1, 2}, {3, 4}}});
    const geom::Geometry lines(geom::MultiLineString{{{{0, 0}, {1, 1}}, {{5, 5}}}});
    const geom::Geometry polygons(geom::MultiPolygon{{square_ring_lonlat(0, 0, 1, true)}});

    const auto mp = std::get<planar::MultiPoint>(mercator_geometry(points));
    EXPECT_EQ(mp.points, (std::vector<Coord>{geom::web_mercator_forward(1, 2),
                                             geom::web_mercator_forward(3, 4)}));
    EXPECT_EQ(*mercator_points(points), mp.points);
    EXPECT_FALSE(mercator_points(lines));
    EXPECT_FALSE(mercator_points(polygons));

    const auto ls = std::get<planar::Lines>(mercator_geometry(lines));
    ASSERT_EQ(ls.lines.size(), 2u);
    EXPECT_EQ(ls.lines[1], (planar::Line{geom::web_mercator_forward(5, 5)}));
    // Back to degrees, the one-point line is dropped.
    EXPECT_EQ(lonlat_lines(ls.lines).size(), 1u);

    const auto mpoly = std::get<planar::MultiPolygon>(mercator_geometry(polygons));
    ASSERT_EQ(mpoly.polygons.size(), 1u);
    EXPECT_EQ(mpoly.polygons[0].outer.size(), 5u);
}

data::Dataset polygon_layer() {
    data::Dataset ds("zones", geom::GeometryType::Polygon, {});
    ds.add_feature(geom::Geometry(geom::MultiPolygon{{square_ring_lonlat(0, 0, 1, true)}}), {});
    ds.add_feature(std::nullopt, {});
    ds.add_feature(geom::Geometry::point(5, 5), {});
    ds.add_feature(
        geom::Geometry(geom::MultiPolygon{
            {square_ring_lonlat(10, 0, 1, true), {}, square_ring_lonlat(20, 0, 1, true)}}),
        {});
    return ds;
}

TEST(LayerPolygons, TakesThePolygonsOfTheRowsInRowOrder) {
    const data::Dataset ds = polygon_layer();
    const std::vector<std::uint64_t> rows = {3, 1, 2, 0, 99};
    const std::vector<planar::Polygon> got = layer_polygons(rows, ds);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].outer[0], geom::web_mercator_forward(10, 0));
    EXPECT_EQ(got[1].outer[0], geom::web_mercator_forward(20, 0));
    EXPECT_EQ(got[2].outer[0], geom::web_mercator_forward(0, 0));
    EXPECT_TRUE(layer_polygons({}, ds).empty());
}

TEST(LayerPolygonsUnion, MergesTheTargetRowsOfAPolygonLayer) {
    tests::FakeToolHost host;
    host.layers.push_back(polygon_layer());
    data::Dataset points("pts", geom::GeometryType::Point, {});
    points.add_feature(geom::Geometry::point(0, 0), {});
    host.layers.push_back(points);
    host.layers.push_back(data::Dataset("empty", geom::GeometryType::Polygon, {}));

    const auto all = layer_polygons_union(host, json{{"clip", "zones"}}, "clip");
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->polygons.size(), 3u);

    host.selections.push_back({"zones", {0, 7}});
    const auto selected = layer_polygons_union(host, json{{"clip", "zones"}}, "clip");
    ASSERT_TRUE(selected) << selected.error();
    ASSERT_EQ(selected->polygons.size(), 1u);
    auto area = planar::area(*planar::to_geos(*selected));
    ASSERT_TRUE(area);
    const Coord a = geom::web_mercator_forward(0, 0), b = geom::web_mercator_forward(1, 1);
    EXPECT_NEAR(*area, (b.x - a.x) * (b.y - a.y), 1e-6);

    const auto none = layer_polygons_union(host, json{{"clip", "empty"}}, "clip");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->polygons.empty());

    const auto not_polygons = layer_polygons_union(host, json{{"clip", "PTS"}}, "clip");
    ASSERT_FALSE(not_polygons);
    EXPECT_EQ(not_polygons.error(), "'pts' is not a polygon layer");
    const auto missing = layer_polygons_union(host, json{{"clip", "nope"}}, "clip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no layer named 'nope'");
}

}  // namespace
}  // namespace orvella::analysis
