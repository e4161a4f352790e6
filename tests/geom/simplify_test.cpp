#include "geom/simplify.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace orvella::geom {
namespace {

constexpr double kSimplifyR = 6378137.0;
constexpr double kSimplifyPi = 3.141592653589793;

// A Web Mercator point (metres) in longitude/latitude.
Coord simplify_lonlat(double x, double y) {
    return Coord{
        x / kSimplifyR * 180.0 / kSimplifyPi,
        (2.0 * std::atan(std::exp(y / kSimplifyR)) - kSimplifyPi / 2.0) * 180.0 / kSimplifyPi};
}
// The Mercator y of a latitude in degrees.
double simplify_merc_y(double lat) {
    return kSimplifyR * std::log(std::tan(kSimplifyPi / 4.0 + lat * kSimplifyPi / 360.0));
}

TEST(SimplifyRdp, KeepsEndsAndVerticesFartherThanTheTolerance) {
    struct Case {
        const char* what;
        std::vector<Coord> line;
        double tolerance;
        std::vector<Coord> expected;
    };
    const std::vector<Case> cases = {
        {"collinear middle dropped", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0.5, {{0, 0}, {3, 0}}},
        {"zero tolerance keeps collinear", {{0, 0}, {1, 0}, {2, 0}}, 0.0, {{0, 0}, {1, 0}, {2, 0}}},
        {"negative tolerance keeps all",
         {{0, 0}, {1, 0.1}, {2, 0}},
         -1.0,
         {{0, 0}, {1, 0.1}, {2, 0}}},
        {"bump above kept", {{0, 0}, {5, 2}, {10, 0}}, 1.0, {{0, 0}, {5, 2}, {10, 0}}},
        {"bump at tolerance dropped", {{0, 0}, {5, 1}, {10, 0}}, 1.0, {{0, 0}, {10, 0}}},
        {"two points unchanged", {{0, 0}, {1, 1}}, 100.0, {{0, 0}, {1, 1}}},
        // The farthest vertex splits the line; each half is simplified alone.
        {"nested split",
         {{0, 0}, {1, 1.4}, {2, 3}, {3, 1.6}, {4, 0}},
         0.5,
         {{0, 0}, {2, 3}, {4, 0}}},
        // Distance to the segment, not the infinite line: (12, 0) lies 2 past b.
        {"beyond the segment end", {{0, 0}, {12, 0}, {10, 0}}, 1.5, {{0, 0}, {12, 0}, {10, 0}}},
        // A closed ring: the chord is a point, distances are radial.
        {"ring", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, 3.0, {{0, 0}, {4, 4}, {0, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(simplify_rdp(c.line, c.tolerance), c.expected) << c.what;
}

TEST(SimplifyMetres, ToleranceGrowsWithLatitudeOnTheMercatorPlane) {
    // At 60 degrees 10 ground metres are 20 Mercator metres: a vertex 15 m
    // off the chord goes, one 25 m off stays.
    const double y = simplify_merc_y(60.0);
    for (const auto& [offset, kept] :
         std::vector<std::pair<double, bool>>{{15.0, false}, {25.0, true}}) {
        const Geometry line(MultiLineString{
            {{simplify_lonlat(0, y), simplify_lonlat(500, y + offset), simplify_lonlat(1000, y)}}});
        const Geometry out = simplify_metres(line, 10.0);
        const auto& lines = std::get<MultiLineString>(out.value).lines;
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].size(), kept ? 3u : 2u) << offset;
        EXPECT_NEAR(lines[0].back().x, simplify_lonlat(1000, y).x, 1e-9);
        EXPECT_NEAR(lines[0].back().y, 60.0, 1e-9);
    }
    // At the equator the same 15 m bump is above 10 m and stays.
    const Geometry equator(MultiLineString{
        {{simplify_lonlat(0, 0), simplify_lonlat(500, 15), simplify_lonlat(1000, 0)}}});
    EXPECT_EQ(std::get<MultiLineString>(simplify_metres(equator, 10.0).value).lines[0].size(), 3u);
}

TEST(SimplifyMetres, RingsStayClosedAndShapesFallBackUnchanged) {
    // A square of 1000 m with a 3 m bump on its east side: the bump goes,
    // the ring stays closed; an open ring comes back closed.
    const Ring ring = {simplify_lonlat(0, 0),      simplify_lonlat(1000, 0),
                       simplify_lonlat(1003, 500), simplify_lonlat(1000, 1000),
                       simplify_lonlat(0, 1000),   simplify_lonlat(0, 0)};
    const Ring open = {simplify_lonlat(0, 0), simplify_lonlat(1000, 0), simplify_lonlat(1000, 1000),
                       simplify_lonlat(0, 1000)};
    const Geometry square(MultiPolygon{{{ring}, {open}}});
    const Geometry simplified = simplify_metres(square, 50.0);
    const auto& polygons = std::get<MultiPolygon>(simplified.value).polygons;
    ASSERT_EQ(polygons.size(), 2u);
    for (const auto& rings : polygons) {
        ASSERT_EQ(rings.size(), 1u);
        EXPECT_EQ(rings[0].size(), 5u);
        EXPECT_EQ(rings[0].front(), rings[0].back());
    }

    struct Case {
        const char* what;
        Geometry input;
    };
    const std::vector<Case> unchanged = {
        {"point", Geometry::point(10, 20)},
        {"multipoint", Geometry(MultiPoint{{{1, 2}, {3, 4}, {5, 6}}})},
        {"lines all too short", Geometry(MultiLineString{{{{1, 1}}, {}}})},
        {"no polygons", Geometry(MultiPolygon{{{}}})},
    };
    for (const auto& c : unchanged) EXPECT_EQ(simplify_metres(c.input, 1000.0), c.input) << c.what;

    // Short lines are dropped from a geometry that keeps others.
    const Geometry mixed(MultiLineString{{{{1, 1}}, {{0, 0}, {0.001, 0.001}}}});
    EXPECT_EQ(std::get<MultiLineString>(simplify_metres(mixed, 1.0).value).lines.size(), 1u);
}

TEST(SimplifyMetres, ZeroToleranceKeepsEveryVertex) {
    const Geometry line(MultiLineString{{{{0, 0}, {1, 0}, {2, 0}, {3, 0}}}});
    const Geometry simplified = simplify_metres(line, 0.0);
    const auto& out = std::get<MultiLineString>(simplified.value).lines.at(0);
    ASSERT_EQ(out.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(out[i].x, static_cast<double>(i), 1e-9);
}

TEST(SimplifyMetres, KeptVerticesAreTheOriginalsAndRingsNeverCollapse) {
    // Kept vertices are not taken through the plane and back: no drift, and a
    // ring at the pole keeps its latitude of -90.
    const Line line = {{10.2, 45.3}, {10.25, 45.3001}, {10.3, 45.3}, {12.7, 46.9}};
    const Geometry kept_geometry = simplify_metres(Geometry(MultiLineString{{line}}), 50.0);
    const auto& kept = std::get<MultiLineString>(kept_geometry.value);
    ASSERT_EQ(kept.lines.at(0).size(), 3u);
    EXPECT_EQ(kept.lines[0][0], line[0]);
    EXPECT_EQ(kept.lines[0][2], line[3]);
    const Ring pole = {{-180, -90}, {0, -90}, {180, -90}, {180, -80}, {-180, -80}, {-180, -90}};
    const Geometry polar_geometry = simplify_metres(Geometry(MultiPolygon{{{pole}}}), 10.0);
    const auto& polar = std::get<MultiPolygon>(polar_geometry.value);
    for (const Coord& c : polar.polygons.at(0).at(0)) EXPECT_TRUE(c.y == -90 || c.y == -80) << c.y;
    // A tolerance far larger than the ring would leave two points: the ring
    // keeps its own five instead.
    const Ring square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    const Geometry big_geometry = simplify_metres(Geometry(MultiPolygon{{{square}}}), 1e6);
    const auto& big = std::get<MultiPolygon>(big_geometry.value);
    EXPECT_EQ(big.polygons.at(0).at(0), square);
    // The same with a ring stored open: its own points, closed.
    const Ring open_square(square.begin(), square.end() - 1);
    const Geometry open_geometry = simplify_metres(Geometry(MultiPolygon{{{open_square}}}), 1e6);
    EXPECT_EQ(std::get<MultiPolygon>(open_geometry.value).polygons.at(0).at(0), square);
}

}  // namespace
}  // namespace orvella::geom
