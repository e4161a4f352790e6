// Merging features into one and exploding a multipart feature, the merged
// polygons compared with geosop's union of the same polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/topology/topology.hpp"
#include "analysis/vector/planar.hpp"
#include "geom/web_mercator.hpp"
#include "temp_dir.hpp"

namespace orvella {
namespace {

namespace an = analysis;
using geom::Coord;
using geom::Geometry;

// Takes metres and gives degrees through the inverse projection, so the tests can state sizes in
// round metres; mercator_polygons brings the results back to metres before areas are measured.
Coord lonlat(double x, double y) {
    return geom::web_mercator_inverse(x, y);
}
// A box polygon laid out in metres, stored in degrees.
geom::Polygon box_polygon(double x0, double y0, double x1, double y1) {
    // The first corner is repeated at the end to close the ring. With x0 < x1 and y0 < y1 the
    // corners run counter-clockwise, which the reversal in the union test relies on.
    return {{lonlat(x0, y0), lonlat(x1, y0), lonlat(x1, y1), lonlat(x0, y1), lonlat(x0, y0)}};
}

TEST(TopologyMerge, JoinsPointsAndLinesInOrder) {
    const Geometry point = Geometry::point(1, 2);
    const Geometry pair(geom::MultiPoint{{{3, 4}, {5, 6}}});
    // Parts are appended in the order of the inputs, and the multipoint contributes both of its
    // points, so one and two points make three.
    const auto points = an::merge_geometries(std::vector<Geometry>{point, pair});
    ASSERT_TRUE(points);
    EXPECT_EQ(*points, Geometry(geom::MultiPoint{{{1, 2}, {3, 4}, {5, 6}}}));

    const Geometry a(geom::MultiLineString{{{{0, 0}, {1, 1}}}});
    const Geometry b(geom::MultiLineString{{{{2, 2}, {3, 3}}, {{4, 4}, {5, 5}}}});
    // A geometry of another class than the first adds nothing.
    const auto lines = an::merge_geometries(std::vector<Geometry>{a, point, b});
    ASSERT_TRUE(lines);
    EXPECT_EQ(
        *lines,
        Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}, {{4, 4}, {5, 5}}}}));

    // No input at all, or an input without a single part, gives nothing rather than an empty
    // geometry.
    EXPECT_FALSE(an::merge_geometries({}));
    EXPECT_FALSE(an::merge_geometries(std::vector<Geometry>{Geometry(geom::MultiLineString{})}));
    EXPECT_FALSE(an::merge_geometries(std::vector<Geometry>{Geometry(geom::MultiPolygon{})}));
}

TEST(TopologyMerge, OverlappingPolygonsBecomeTheirUnionAsGeosMakesIt) {
    // The second runs clockwise: merging orients it first.
    geom::Polygon second = box_polygon(5, 5, 15, 15);
    // Reversing the whole ring keeps it closed, because its first and last points are equal.
    std::reverse(second[0].begin(), second[0].end());
    const std::vector<Geometry> parts{Geometry(geom::MultiPolygon{{box_polygon(0, 0, 10, 10)}}),
                                      Geometry(geom::MultiPolygon{{second}})};
    const auto merged = an::merge_geometries(parts);
    ASSERT_TRUE(merged);
    const auto& polygons = std::get<geom::MultiPolygon>(merged->value).polygons;
    // The boxes share the square from (5, 5) to (10, 10), so the union is one connected polygon
    // and not two.
    ASSERT_EQ(polygons.size(), 1u);

    const std::vector<an::planar::Polygon> ours =
        an::mercator_polygons(std::get<geom::MultiPolygon>(merged->value));
    std::string inputs;
    for (const Geometry& part : parts)
        inputs += tests::multipolygon_wkt(
                      an::mercator_polygons(std::get<geom::MultiPolygon>(part.value))) +
                  "\n";
    tests::TempDir dir;
    // The inputs are written one per line, and -c gathers them into one collection, so that
    // unaryUnion dissolves the two boxes together instead of handling each alone.
    auto peer = tests::run_peer(
        "geosop", {"-a", dir.put("in.wkt", inputs).string(), "-c", "-f", "wkt", "unaryUnion"});
    ASSERT_TRUE(peer) << peer.error();
    // The same area up to the round trip through degrees and the peer's
    // printed digits.
    auto apart = tests::run_peer(
        "geosop", {"-a", dir.put("ours.wkt", tests::multipolygon_wkt(ours)).string(), "-b",
                   dir.put("peer.wkt", *peer).string(), "-f", "wkt", "symDifference"});
    ASSERT_TRUE(apart) << apart.error();
    // The symmetric difference holds what lies in one result and not in the other, so equal shapes
    // leave an area near zero wherever their rings start.
    auto left = tests::wkt_areas(*apart);
    ASSERT_TRUE(left && left->size() == 1) << *apart;
    EXPECT_LT(left->front(), 1e-6) << tests::multipolygon_wkt(ours) << "\n" << *peer;
    auto area = tests::wkt_areas(tests::multipolygon_wkt(ours));
    ASSERT_TRUE(area);
    // Two boxes of 100 square metres less the shared 25 counted twice: 100 + 100 - 25 = 175.
    EXPECT_NEAR(area->front(), 175.0, 1e-6);
}

TEST(TopologyExplode, SplitsEveryKindIntoItsStoredParts) {
    EXPECT_EQ(an::explode_geometry(Geometry::point(1, 2)),
              (std::vector<Geometry>{Geometry::point(1, 2)}));
    EXPECT_EQ(an::explode_geometry(Geometry(geom::MultiPoint{{{1, 2}, {3, 4}}})),
              (std::vector<Geometry>{Geometry::point(1, 2), Geometry::point(3, 4)}));
    const geom::Line first{{0, 0}, {1, 1}};
    const geom::Line second{{2, 2}, {3, 3}, {4, 2}};
    // Each line comes back as a MultiLineString of one line, in stored order and with its own
    // number of points.
    EXPECT_EQ(an::explode_geometry(Geometry(geom::MultiLineString{{first, second}})),
              (std::vector<Geometry>{Geometry(geom::MultiLineString{{first}}),
                                     Geometry(geom::MultiLineString{{second}})}));

    geom::Polygon holed = box_polygon(0, 0, 10, 10);
    // Only ring 0 of each small box is taken, and it is appended after the outer ring as a hole.
    holed.push_back(box_polygon(2, 2, 4, 4)[0]);
    holed.push_back(box_polygon(6, 6, 8, 8)[0]);
    const std::vector<geom::Polygon> three{box_polygon(20, 0, 30, 10), holed,
                                           box_polygon(40, 0, 50, 10)};
    const std::vector<Geometry> parts = an::explode_geometry(Geometry(geom::MultiPolygon{three}));
    // This must stop the test on a wrong count, since the loop and the check after it index parts
    // directly.
    ASSERT_EQ(parts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(parts[i], Geometry(geom::MultiPolygon{{three[i]}})) << i;
    // The holes stay with their own polygon: one outer ring and two holes make three rings, not
    // three separate parts.
    EXPECT_EQ(std::get<geom::MultiPolygon>(parts[1].value).polygons[0].size(), 3u);
    EXPECT_TRUE(an::explode_geometry(Geometry(geom::MultiPolygon{})).empty());
}

}  // namespace
}  // namespace orvella
