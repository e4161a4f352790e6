// Distances from a point to a geometry in its own plane, checked with GEOS's
// geosop on the same shapes, and geometries carried into Web Mercator,
// checked with PROJ's spherical Mercator.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "geom/geometry.hpp"
#include "geom/web_mercator.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::geom {
namespace planar_distance_test {

// With no precision given, std::to_chars writes the shortest text that reads back as the same
// double, so the peer program measures exactly our coordinates. That text takes at most 24
// characters, which fits in the 32. No terminator is written, so the string is built from the
// range.
std::string number_text(double v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

// Writes one parenthesised WKT run, such as "(0 0, 10 0)". The separator goes before each vertex
// but the first.
std::string run_text(const std::vector<Coord>& run) {
    std::string out = "(";
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (i) out += ", ";
        out += number_text(run[i].x) + " " + number_text(run[i].y);
    }
    return out + ")";
}

// The geometry as GEOS measures the same distance: points as they are, lines
// as lines and a polygon's rings as lines (the distance to the boundary).
std::string peer_wkt(const Geometry& g) {
    // The alternatives are tried in turn, and what is left is taken as a MultiPolygon by std::get,
    // which throws if the value holds something else.
    if (const auto* p = std::get_if<Point>(&g.value))
        return "POINT(" + number_text(p->c.x) + " " + number_text(p->c.y) + ")";
    if (const auto* mp = std::get_if<MultiPoint>(&g.value)) {
        std::string out = "MULTIPOINT(";
        // Each point is passed as a run of one vertex to get its own parentheses: "MULTIPOINT((10
        // 0), (1 1), (-5 5))".
        for (std::size_t i = 0; i < mp->points.size(); ++i)
            out += (i ? ", " : "") + run_text({mp->points[i]});
        return out + ")";
    }
    std::vector<std::vector<Coord>> runs;
    if (const auto* ml = std::get_if<MultiLineString>(&g.value)) {
        runs = ml->lines;
    } else {
        // Outlines and holes of all polygons go into one flat list, since only the nearest edge
        // matters. An open ring is written open here, without its closing edge, so a case with
        // such a ring has to bring its own peer text.
        for (const Polygon& polygon : std::get<MultiPolygon>(g.value).polygons)
            runs.insert(runs.end(), polygon.begin(), polygon.end());
    }
    std::string out = "MULTILINESTRING(";
    for (std::size_t i = 0; i < runs.size(); ++i) out += (i ? ", " : "") + run_text(runs[i]);
    return out + ")";
}

// geosop's distance from the point to the shape; none when geosop is missing.
std::optional<double> geosop_distance(double x, double y, const std::string& wkt) {
    // An empty result means only that the program is absent, which lets the caller skip instead of
    // fail.
    if (!std::filesystem::exists("/usr/bin/geosop")) return std::nullopt;
    const tests::ProgramRun run = tests::run_program(
        "/usr/bin/geosop", {"-a", "POINT(" + number_text(x) + " " + number_text(y) + ")", "-b", wkt,
                            "-f", "txt", "distance"});
    // An ASSERT would not compile here, because it returns without a value. The failure is
    // recorded and the function goes on.
    EXPECT_TRUE(run.exited) << run.output;
    double v = std::nan("");
    std::istringstream(run.output) >> v;
    return v;
}

// One closed ring of five vertices and no holes, counterclockwise when x0 < x1 and y0 < y1.
Polygon square(double x0, double y0, double x1, double y1) {
    return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
}
Geometry lines(std::vector<Line> l) {
    return Geometry(MultiLineString{std::move(l)});
}
Geometry polygons(std::vector<Polygon> p) {
    return Geometry(MultiPolygon{std::move(p)});
}

TEST(PlanarDistance, AgreesWithGeos) {
    constexpr double nan = tests::kNaN;
    struct Case {
        const char* what;
        Geometry shape;
        Coord from;
        // The shape GEOS is given when it cannot take ours as it is.
        std::optional<std::string> peer;
    };
    // Many cases are 3-4-5 triangles, so a failure is easy to check by hand: (-3, 4) is 5 from the
    // end (0, 0), (13, -4) is 5 from (10, 0), and (13, 14) is 5 from the corner (10, 10). From (5,
    // 3) the hole's edge at y = 4 is 1 away while the outline is 3 away. For the open ring, (-2,
    // 5) is 2 from the closing edge at x = 0, but about 5.39 from the nearest corner if that edge
    // were forgotten.
    const std::vector<Case> cases = {
        {"point", Geometry::point(3, 4), {0, 0}, {}},
        {"nearest of several points", Geometry(MultiPoint{{{10, 0}, {1, 1}, {-5, 5}}}), {0, 0}, {}},
        {"a point that is not finite is passed over",
         Geometry(MultiPoint{{{nan, 1}, {4, 4}}}),
         {0, 0},
         "POINT(4 4)"},
        {"foot inside the segment", lines({{{0, 0}, {10, 0}}}), {3, 4}, {}},
        {"before the first vertex", lines({{{0, 0}, {10, 0}}}), {-3, 4}, {}},
        {"past the last vertex", lines({{{0, 0}, {10, 0}}}), {13, -4}, {}},
        {"nearest of several lines",
         lines({{{0, 10}, {10, 10}}, {{0, 0}, {5, 5}, {10, 0}}}),
         {5, 2},
         {}},
        {"a line of one vertex is that vertex",
         lines({{{1, 1}}, {{50, 50}, {60, 60}}}),
         {4, 5},
         "GEOMETRYCOLLECTION(POINT(1 1), LINESTRING(50 50, 60 60))"},
        {"a segment of equal ends is that point", lines({{{2, 2}, {2, 2}}}), {5, 6}, "POINT(2 2)"},
        {"segments touching a vertex that is not finite are passed over",
         lines({{{0, 0}, {nan, nan}, {5, 5}, {6, 5}}}),
         {5, 0},
         "LINESTRING(5 5, 6 5)"},
        {"outside a polygon", polygons({square(0, 0, 10, 10)}), {13, 14}, {}},
        {"inside a polygon measures to its outline", polygons({square(0, 0, 10, 10)}), {5, 3}, {}},
        {"the nearest ring may be a hole",
         polygons({{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
                    {{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}}}}),
         {5, 3},
         {}},
        {"nearest of several polygons",
         polygons({square(0, 0, 1, 1), square(20, 0, 21, 1)}),
         {15, 0.5},
         {}},
        {"an open ring is bounded by its closing edge",
         polygons({{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}}),
         {-2, 5},
         "LINESTRING(0 0, 10 0, 10 10, 0 10, 0 0)"},
        {"metres of a map plane",
         lines(
             {{{1113194.9079327357, 2273030.926987689}, {3339584.723798207, 1118889.9748579594}}}),
         {2000000.25, 1000000.5},
         {}},
    };
    for (const Case& c : cases) {
        const double ours = c.shape.planar_distance(c.from.x, c.from.y);
        // A case's own peer text wins over the generated one. It describes the part of the shape
        // that should count, such as the finite points alone.
        const std::optional<double> peer =
            geosop_distance(c.from.x, c.from.y, c.peer ? *c.peer : peer_wkt(c.shape));
        // The skip leaves the whole test at the first case, so without geosop no distance is
        // compared.
        if (!peer) GTEST_SKIP() << "geosop is not installed";
        // geosop writes six significant digits.
        ASSERT_FALSE(std::isnan(*peer)) << c.what;
        // Rounding to six significant digits moves a value by at most 5e-6 of itself, so 1e-5
        // relative leaves room. Below a distance of 1 the allowance stays at 1e-5 absolute.
        EXPECT_NEAR(ours, *peer, 1e-5 * std::max(1.0, *peer)) << c.what;
    }
}

// None of these shapes has a vertex with both coordinates finite: one NaN is enough to rule a
// vertex out. The answer must be infinity and not 0 or NaN, so that it loses to a real distance
// when a caller takes the smallest.
TEST(PlanarDistance, NothingToMeasureIsInfinitelyFar) {
    constexpr double nan = tests::kNaN;
    const Geometry shapes[] = {
        Geometry(MultiPoint{}),
        Geometry::point(nan, 0),
        lines({}),
        lines({{}}),
        lines({{{nan, 0}, {1, nan}}}),
        polygons({}),
        polygons({{}}),
        polygons({{{}}}),
    };
    for (const Geometry& g : shapes) EXPECT_EQ(g.planar_distance(0, 0), tests::kInf);
}

TEST(ToWebMercator, EveryCoordinateAsSphericalMercator) {
    // One shape for each kind of geometry, with negative coordinates, several parts, a line of one
    // vertex and a polygon with a hole.
    const Geometry shapes[] = {
        Geometry::point(10, 60),
        Geometry(MultiPoint{{{-179.5, -33.25}, {0, 0}}}),
        lines({{{2.35, 48.85}, {-74, 40.7}}, {{151.2, -33.9}}}),
        polygons({{{{-10, -10}, {10, -10}, {10, 10}, {-10, 10}, {-10, -10}},
                   {{1, 1}, {2, 1}, {2, 2}, {1, 1}}}}),
    };
    if (!std::filesystem::exists("/usr/bin/proj")) GTEST_SKIP() << "proj is not installed";
    for (const Geometry& g : shapes) {
        std::vector<Coord> in;
        // Input and output are flattened by the same method, so the n-th coordinate of one belongs
        // to the n-th of the other. The tag and vertex count are asserted first to make that
        // pairing hold.
        g.push_coords(in);
        const Geometry out = g.to_web_mercator();
        ASSERT_EQ(out.tag(), g.tag());
        ASSERT_EQ(out.vertex_count(), g.vertex_count());
        std::vector<Coord> got;
        out.push_coords(got);
        tests::TempDir dir;
        std::string text;
        for (Coord c : in) text += number_text(c.x) + " " + number_text(c.y) + "\n";
        // The file has one "longitude latitude" pair per line, and proj answers with one "x y"
        // pair per line in the same order. Nine decimals keep its rounding far below the 1e-6 m
        // tolerance.
        const tests::ProgramRun run = tests::run_program(
            "/usr/bin/proj",
            {"+proj=merc", "+R=6378137", "-f", "%.9f", dir.put("lonlat.txt", text).string()});
        ASSERT_TRUE(run.exited) << run.output;
        std::istringstream peer(run.output);
        for (Coord c : got) {
            double x = 0, y = 0;
            // Stops at the first missing or unreadable pair, since later pairs would no longer
            // line up.
            ASSERT_TRUE(peer >> x >> y);
            EXPECT_NEAR(c.x, x, 1e-6);
            EXPECT_NEAR(c.y, y, 1e-6);
        }
    }
}

TEST(ToWebMercator, LatitudesStopAtTheSquareWorld) {
    const Geometry g = lines({{{10, 89}, {10, -90}, {10, kWebMercatorMaxLat}}});
    std::vector<Coord> got;
    g.to_web_mercator().push_coords(got);
    ASSERT_EQ(got.size(), 3u);
    // Latitude 89 lies beyond the limit and is pulled back to it, so it must land exactly on the
    // point given at the limit itself.
    EXPECT_EQ(got[0], got[2]);
    // Latitude -90, whose Mercator y would be infinite, stops at the southern limit, the mirror
    // image of the northern one.
    EXPECT_DOUBLE_EQ(got[1].y, -got[2].y);
    // The square world: y at the limit equals x at longitude 180.
    EXPECT_NEAR(got[2].y, web_mercator_forward(180, 0).x, 1e-3);
}

}  // namespace planar_distance_test
}  // namespace orvella::geom
