// Arcs linearised here against GDAL's own linearisation of the same arcs:
// ogr2ogr -nlt CONVERT_TO_LINEAR on circular strings written as WKT.
#include "geom/arcs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::geom {
namespace {

using orvella::tests::TempDir;

// Seventeen significant digits bring a double back unchanged when it is read again, so GDAL starts
// from the same positions as the code under test. The longest such text has about 24 characters,
// well within the buffer.
std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// A position on the circle of centre (cx, cy) and radius r at `degrees`.
Coord on_circle(double cx, double cy, double r, double degrees) {
    // Angles run counter-clockwise from the positive x axis: 90 degrees gives (cx, cy + r).
    // Negative degrees run clockwise, as in the sweep from 0 to -301.
    const double t = degrees * 3.14159265358979323846 / 180.0;
    return {cx + r * std::cos(t), cy + r * std::sin(t)};
}

// The lines GDAL makes of each circular string, in order.
std::vector<std::vector<Coord>> gdal_lines(const std::vector<std::vector<Coord>>& strings) {
    TempDir dir;
    std::string csv = "id,WKT\n";
    for (std::size_t i = 0; i < strings.size(); ++i) {
        // The quotes keep the commas between positions from splitting the WKT into several CSV
        // columns.
        csv += std::to_string(i) + ",\"CIRCULARSTRING (";
        for (std::size_t k = 0; k < strings[i].size(); ++k) {
            if (k) csv += ",";
            csv += number(strings[i][k].x) + " " + number(strings[i][k].y);
        }
        csv += ")\"\n";
    }
    dir.put("arcs.csv", csv);
    // Fifteen decimals keep the rounding of the printed text far below the 1e-9 tolerance of the
    // comparison. The lines go to standard output, which run_gdal hands back.
    auto out = orvella::tests::run_gdal(
        "ogr2ogr", {"-f", "GeoJSON", "-lco", "COORDINATE_PRECISION=15", "-nlt", "CONVERT_TO_LINEAR",
                    "/vsistdout/", dir.at("arcs.csv")});
    // The message is evaluated only when the check fails, so error() is not called on a result
    // that holds a value. The check does not end the function; the empty list returned below then
    // fails the caller's size assertion.
    EXPECT_TRUE(out.has_value()) << out.error();
    std::vector<std::vector<Coord>> lines;
    if (!out) return lines;
    const auto doc = nlohmann::json::parse(*out);
    for (const auto& f : doc["features"]) {
        std::vector<Coord> line;
        for (const auto& p : f["geometry"]["coordinates"])
            line.push_back({p[0].get<double>(), p[1].get<double>()});
        lines.push_back(std::move(line));
    }
    return lines;
}

TEST(Arcs, DrawnAsGdalDrawsThem) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
    // Sweeps of every size (tiny, short of one step, about a half turn,
    // nearly a whole turn), both senses, far from the origin, and chains.
    const std::vector<std::vector<Coord>> strings = {
        {on_circle(0, 0, 1, 0), on_circle(0, 0, 1, 1), on_circle(0, 0, 1, 2)},
        {on_circle(0, 0, 1, 10), on_circle(0, 0, 1, 13), on_circle(0, 0, 1, 19)},
        {on_circle(0, 0, 1, 0), on_circle(0, 0, 1, 23), on_circle(0, 0, 1, 47)},
        {{0, 0}, {1, 1}, {2, 0}},
        {{0, 0}, {0.5, 0.1}, {1, 0}},
        {on_circle(3, -2, 5, 200), on_circle(3, -2, 5, 100), on_circle(3, -2, 5, 10)},
        {on_circle(0, 0, 2, 0), on_circle(0, 0, 2, 170), on_circle(0, 0, 2, 357)},
        {on_circle(0, 0, 2, 0), on_circle(0, 0, 2, -100), on_circle(0, 0, 2, -301)},
        {on_circle(500000, 4649776, 120, 30), on_circle(500000, 4649776, 120, 75),
         on_circle(500000, 4649776, 120, 131)},
        {on_circle(-73.98, 40.75, 0.01, 90), on_circle(-73.98, 40.75, 0.01, 150),
         on_circle(-73.98, 40.75, 0.01, 210)},
        {{0, 0}, {1, 1}, {2, 0}, {3, -1}, {4, 0}, {5, 2}, {6, 0}},
        {{0, 0}, {1, 0}, {2, 0}},  // on one line
        {{0, 0}, {2, 0}, {0, 0}},  // the whole circle
        {{10, 10}, {10, 14}, {10, 10}},
    };
    // Lines and strings are matched by position, so the counts must agree before any index is
    // used.
    const auto peer = gdal_lines(strings);
    ASSERT_EQ(peer.size(), strings.size());
    for (std::size_t i = 0; i < strings.size(); ++i) {
        SCOPED_TRACE("circular string " + std::to_string(i));
        std::vector<Coord> ours;
        ASSERT_TRUE(linearise_arc_chain(strings[i], ours));
        // Equal vertex counts mean both sides cut the arc into the same number of steps. The
        // assertion also keeps the loop below inside the peer's line.
        ASSERT_EQ(ours.size(), peer[i].size());
        // The tolerance grows with the largest coordinate, because a double's spacing does too.
        // Near y = 4649776 it is about 0.005, while for the unit circle it stays at 1e-9.
        double scale = 1.0;
        for (const Coord& c : strings[i]) scale = std::max({scale, std::abs(c.x), std::abs(c.y)});
        for (std::size_t k = 0; k < ours.size(); ++k) {
            EXPECT_NEAR(ours[k].x, peer[i][k].x, 1e-9 * scale) << "vertex " << k;
            EXPECT_NEAR(ours[k].y, peer[i][k].y, 1e-9 * scale) << "vertex " << k;
        }
    }
}

TEST(Arcs, ChainsNeedAnOddCountOfAtLeastThree) {
    // Neighbouring arcs share an end, so n arcs take 2n + 1 positions: 3, 5, 7. Two or four
    // positions are refused, and nothing is appended.
    std::vector<Coord> out;
    EXPECT_FALSE(linearise_arc_chain(std::vector<Coord>{{0, 0}, {1, 1}}, out));
    EXPECT_FALSE(linearise_arc_chain(std::vector<Coord>{{0, 0}, {1, 1}, {2, 0}, {3, 1}}, out));
    EXPECT_TRUE(out.empty());
}

TEST(Arcs, AppendedArcsShareTheirJoint) {
    // The line already ends where the arc starts, so that position must not be added twice. The
    // arc drawn into an empty list does include its start, hence a difference of one vertex, the
    // leading (-1, 0).
    std::vector<Coord> out{{-1, 0}, {0, 0}};
    linearise_arc({0, 0}, {1, 1}, {2, 0}, out);
    std::vector<Coord> alone;
    linearise_arc({0, 0}, {1, 1}, {2, 0}, alone);
    ASSERT_EQ(out.size(), alone.size() + 1);
    EXPECT_EQ(std::vector<Coord>(out.begin() + 1, out.end()), alone);
}

TEST(Arcs, CircleThroughThreePositions) {
    // The same circle from three positions on it and from a diameter.
    std::vector<Coord> three, diameter;
    ASSERT_TRUE(linearise_circle({1, 0}, {0, 1}, {-1, 0}, three));
    // An arc that ends where it starts is a whole circle, with the middle position opposite the
    // start: here centre (0, 0) and radius 1.
    linearise_arc({1, 0}, {-1, 0}, {1, 0}, diameter);
    ASSERT_EQ(three.size(), diameter.size());
    for (std::size_t k = 0; k < three.size(); ++k) {
        EXPECT_NEAR(three[k].x, diameter[k].x, 1e-12);
        EXPECT_NEAR(three[k].y, diameter[k].y, 1e-12);
    }
    // Clockwise: the same circle read backwards, after what `out` held.
    std::vector<Coord> clockwise{{5, 5}, {1, 0}};
    // Passing (0, -1) second reverses the sense. The list already ends at the start (1, 0), which
    // is shared, so the circle is read from index 1, after the untouched (5, 5).
    ASSERT_TRUE(linearise_circle({1, 0}, {0, -1}, {-1, 0}, clockwise));
    EXPECT_EQ(clockwise.front(), (Coord{5, 5}));
    EXPECT_EQ(std::vector<Coord>(clockwise.begin() + 1, clockwise.end()),
              std::vector<Coord>(diameter.rbegin(), diameter.rend()));
    std::vector<Coord> none;
    // Three different positions on one line have no circle through them, so the call fails and
    // leaves the list empty.
    EXPECT_FALSE(linearise_circle({0, 0}, {1, 1}, {2, 2}, none));
    EXPECT_TRUE(none.empty());
}

TEST(Arcs, PositionsTooFarApartStayAsTheyAre) {
    std::vector<Coord> out;
    // The difference between 1e308 and -1e308 overflows to infinity, so no finite centre comes
    // from plain arithmetic. The result may hold at most as many vertices as the three positions
    // given, all finite.
    linearise_arc({1e308, 0}, {-1e308, 1e308}, {-1e308, -1e308}, out);
    for (const Coord& c : out) EXPECT_TRUE(is_finite(c));
    EXPECT_LE(out.size(), 3u);
}

}  // namespace
}  // namespace orvella::geom
