// Selections by a long outline beside GEOS's prepared intersects test
// (geosop intersectsPrep) on the same shapes, one answer per shape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/selection/outline.hpp"
#include "base/text.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::selection {
namespace {

using geom::Coord;

// A petalled ring of `count` vertices about (cx, cy) in projected metres,
// its radius wobbling at three scales: simple, since the angle only grows.
std::vector<Coord> petal_outline(std::size_t count, Coord centre, double radius,
                                 std::mt19937_64& random) {
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    std::vector<Coord> ring;
    ring.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The last angle stops one step short of a full turn, so the ring is left open and its
        // first vertex is not repeated.
        const double angle =
            2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
        // The factor stays between 0.6595 and 1.3405, so at a radius of 10000 each vertex lies
        // about 6595 to 13405 from the centre; the radius never reaches zero, where the ring would
        // fold over itself.
        const double r = radius * (1 + 0.3 * std::sin(12 * angle) + 0.04 * std::sin(301 * angle) +
                                   0.0005 * jitter(random));
        ring.push_back({centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)});
    }
    return ring;
}

// With close set, the first point is written again at the end, as WKT requires of a polygon ring,
// so points must then hold at least one entry.
void append_coords(std::string& out, const std::vector<Coord>& points, bool close) {
    out += '(';
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i > 0) out += ", ";
        out += tests::exact_text(points[i].x) + " " + tests::exact_text(points[i].y);
    }
    if (close) out += ", " + tests::exact_text(points[0].x) + " " + tests::exact_text(points[0].y);
    out += ')';
}

// Writes just the first line or first polygon, so shapes given to it must have a single part. An
// empty collection throws from at(0), and a kind other than these three throws from std::get.
std::string shape_wkt(const geom::Geometry& g) {
    std::string out;
    if (const auto* point = std::get_if<geom::Point>(&g.value)) {
        return "POINT (" + tests::exact_text(point->c.x) + " " + tests::exact_text(point->c.y) +
               ")";
    }
    if (const auto* lines = std::get_if<geom::MultiLineString>(&g.value)) {
        out = "LINESTRING ";
        append_coords(out, lines->lines.at(0), false);
        return out;
    }
    const geom::Polygon& polygon = std::get<geom::MultiPolygon>(g.value).polygons.at(0);
    out = "POLYGON (";
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        if (i > 0) out += ", ";
        // The random triangles already end at their first corner, so closing writes it twice; the
        // extra edge has no length and leaves the shape unchanged.
        append_coords(out, polygon[i], true);
    }
    return out + ")";
}

TEST(SelectionOutlinePeer, LongOutlineSelectsWhatGeosopIntersects) {
    // The seed fixes the engine's output, but the standard leaves the distributions' algorithms
    // open, so shapes may differ between standard libraries.
    std::mt19937_64 random(77);
    const Coord centre{431000.5, 5200000.25};
    const double radius = 10000;
    const std::vector<Coord> ring = petal_outline(20000, centre, radius, random);
    // 20000 points is the largest count that passes; outline_test.cpp expects 20001 to be refused.
    const auto outline = select_by_outline(ring);
    ASSERT_TRUE(outline) << outline.error().text();

    // The square of probes has area 9 r^2 and the petals cover about 3.29 r^2, so some 36 percent
    // of the points should be selected, well within the bounds checked at the end.
    std::uniform_real_distribution<double> across(-1.5 * radius, 1.5 * radius);
    std::uniform_real_distribution<double> step(-400.0, 400.0);
    const auto somewhere = [&] {
        // Braced initialisers are evaluated left to right, so x is drawn before y whatever the
        // compiler.
        return Coord{centre.x + across(random), centre.y + across(random)};
    };
    std::vector<geom::Geometry> shapes;
    for (int i = 0; i < 100000; ++i) {
        const Coord p = somewhere();
        shapes.push_back(geom::Geometry::point(p.x, p.y));
    }
    for (int i = 0; i < 2000; ++i) {
        std::vector<Coord> line{somewhere()};
        for (int k = 0; k < 3; ++k)
            line.push_back({line.back().x + step(random), line.back().y + step(random)});
        shapes.emplace_back(geom::MultiLineString{{line}});
    }
    for (int i = 0; i < 1000; ++i) {
        const Coord a = somewhere();
        geom::Ring triangle{a,
                            {a.x + step(random), a.y + step(random)},
                            {a.x + step(random), a.y + step(random)},
                            a};
        shapes.emplace_back(geom::MultiPolygon{{{triangle}}});
    }
    // Around the whole outline, with and without a hole holding it, and a
    // small box at its centre.
    const double far = 2 * radius;
    // The box reaches 20000 from the centre, beyond the outline's 13405, so no edges cross and
    // only containment can select it.
    shapes.emplace_back(geom::MultiPolygon{
        {tests::box(centre.x - far, centre.y - far, centre.x + far, centre.y + far)}});
    geom::Polygon holed =
        tests::box(centre.x - 3 * far, centre.y - 3 * far, centre.x + 3 * far, centre.y + 3 * far);
    // Index 0 takes the box's outer ring and makes it a hole. The outline lies wholly within the
    // hole, so this shape must not be selected.
    holed.push_back(tests::box(centre.x - far, centre.y - far, centre.x + far, centre.y + far)[0]);
    shapes.emplace_back(geom::MultiPolygon{{holed}});
    shapes.emplace_back(geom::MultiPolygon{
        {tests::box(centre.x - 10, centre.y - 10, centre.x + 10, centre.y + 10)}});

    tests::TempDir dir;
    std::string outline_text = "POLYGON (";
    append_coords(outline_text, ring, true);
    outline_text += ")\n";
    std::string shapes_text;
    // One shape goes on each line, in vector order, since the answers are matched to shapes by
    // position alone.
    for (const geom::Geometry& g : shapes) shapes_text += shape_wkt(g) + "\n";
    const std::string a = dir.put("outline.wkt", outline_text).string();
    const std::string b = dir.put("shapes.wkt", shapes_text).string();
    auto peer = tests::run_peer("geosop", {"-a", a, "-b", b, "-f", "txt", "intersectsPrep"});
    ASSERT_TRUE(peer) << peer.error();
    std::istringstream answers(*peer);
    std::string answer;
    std::size_t i = 0;
    std::size_t selected = 0;
    while (std::getline(answers, answer)) {
        // Stops before shapes[i] is read if there are more answers than shapes.
        ASSERT_LT(i, shapes.size());
        const bool theirs = base::text::trim(answer) == "true";
        // Any other text ends the test, so a message in the output is not taken for a "false".
        ASSERT_TRUE(theirs || base::text::trim(answer) == "false") << answer;
        const bool ours = outline->intersects(shapes[i]);
        EXPECT_EQ(ours, theirs) << i << ": " << shape_wkt(shapes[i]);
        selected += ours;
        ++i;
    }
    // Catches output that ends early, which the loop alone would accept.
    EXPECT_EQ(i, shapes.size());
    // Both answers occur in numbers.
    EXPECT_GT(selected, 20000u);
    EXPECT_LT(selected, 80000u);
}

// A ring of random corners crosses itself hundreds of times; GEOS's repair
// of it as a polygon (geosop makeValid) fills it by the even-odd rule too, so
// points inside one are inside the other.
TEST(SelectionOutlinePeer, CrossingOutlineFillsWhatGeosopsRepairFills) {
    std::mt19937_64 random(91);
    std::uniform_int_distribution<int> corner(0, 1000);
    std::vector<Coord> ring;
    // Whole-number corners at these offsets are exact in a double, so both sides start from the
    // same ring.
    for (int i = 0; i < 100; ++i) ring.push_back({2e6 + corner(random), 6e6 + corner(random)});
    const auto outline = select_by_outline(ring);
    ASSERT_TRUE(outline) << outline.error().text();

    // Reaches 10 units past the corners' range on each side, so some points lie outside whatever
    // the ring looks like.
    std::uniform_real_distribution<double> across(-10, 1010);
    std::vector<Coord> points;
    std::string points_text;
    for (int i = 0; i < 20000; ++i) {
        points.push_back({2e6 + across(random), 6e6 + across(random)});
        points_text += "POINT (" + tests::exact_text(points.back().x) + " " +
                       tests::exact_text(points.back().y) + ")\n";
    }
    tests::TempDir dir;
    std::string outline_text = "POLYGON (";
    append_coords(outline_text, ring, true);
    outline_text += ")\n";
    const std::string drawn = dir.put("drawn.wkt", outline_text).string();
    auto repaired = tests::run_peer("geosop", {"-a", drawn, "-f", "wkt", "makeValid"});
    ASSERT_TRUE(repaired) << repaired.error();
    // The repaired polygon goes back through a file to become the first operand of the second run.
    const std::string valid = dir.put("valid.wkt", *repaired).string();
    const std::string probes = dir.put("points.wkt", points_text).string();
    auto peer =
        tests::run_peer("geosop", {"-a", valid, "-b", probes, "-f", "txt", "intersectsPrep"});
    ASSERT_TRUE(peer) << peer.error();
    std::istringstream answers(*peer);
    std::string answer;
    std::size_t i = 0;
    std::size_t inside = 0;
    while (std::getline(answers, answer) && i < points.size()) {
        const bool theirs = base::text::trim(answer) == "true";
        EXPECT_EQ(outline->contains_point(points[i].x, points[i].y), theirs)
            << points[i].x << " " << points[i].y;
        inside += theirs;
        ++i;
    }
    EXPECT_EQ(i, points.size());
    // Guards against agreement by one constant answer, such as an empty repair matched by an empty
    // fill.
    EXPECT_GT(inside, 2000u);
    EXPECT_LT(inside, 18000u);
}

}  // namespace
}  // namespace orvella::analysis::selection
