/*
 * Runs Select Layer By Location on small made-up layers and on the World Atlas. Most synthetic
 * tests build a fake host with an input layer and a selecting layer, run the tool, and compare the
 * selected positions and the message. Some go through the catalogue's run, others call
 * select_location::run directly to set the number of threads. The atlas tests load the same layers
 * into the host and into a GeoPackage, where SQL finds the expected cities. Tests that rely on
 * ground distances first make sure that a geodesic buffer can be built.
 */
#include "analysis/vector/select_location.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/geodesic/buffer.hpp"
#include "analysis/tools.hpp"
#include "gdal_fixtures.hpp"
#include "geom/bodies.hpp"
#include "temp_dir.hpp"
#include "xml_writer_peers.hpp"

namespace orvella::analysis::select_location_test {
namespace {

using nlohmann::json;
using Rows = std::vector<std::uint64_t>;

// One counter-clockwise ring, closed by repeating its first corner. The nested braces stand for
// polygons, rings and points in turn.
geom::Geometry square(double x0, double y0, double x1, double y1) {
    return geom::Geometry(
        geom::MultiPolygon{{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}});
}

// Degrees of longitude along the equator for a distance in metres.
double east_of(double metres) {
    // Arc length over radius gives radians, and the second division turns them into degrees: 25 m
    // is about 0.000225 degrees. It is exact on the equator only; at latitude 10 the same degrees
    // cover about 1.5 percent less ground.
    return metres / geom::kSphereRadius / geom::kDegToRad;
}

// A geometry's place in the list becomes its row position, and an empty optional becomes a feature
// without a shape. The layer type is Polygon throughout, even where points and lines are stored.
data::Dataset shapes(std::string name, std::vector<std::optional<geom::Geometry>> geometries) {
    data::Dataset ds(std::move(name), geom::GeometryType::Polygon, {});
    for (auto& g : geometries) ds.push_feature(std::move(g), {});
    return ds;
}

// Zones: a far box, the box 0..10 and a feature without a shape (also as
// table 7). Sites, by position: inside, on the edge, far off, no shape, a
// line across the box, 25 m east of the edge, 40 m east of it.
tests::FakeToolHost host() {
    tests::FakeToolHost h;
    h.layers.push_back(shapes("zones", {square(50, 50, 51, 51), square(0, 0, 10, 10), {}}));
    // The same three shapes as the zones layer, but kept as a table under the id 7, so that
    // selecting by id can be told apart from selecting by name.
    h.tables.emplace(7, shapes("zone table", {square(50, 50, 51, 51), square(0, 0, 10, 10), {}}));
    h.layers.push_back(shapes("Sites", {geom::Geometry::point(5, 5),
                                        geom::Geometry::point(10, 5),
                                        geom::Geometry::point(20, 20),
                                        {},
                                        geom::Geometry(geom::MultiLineString{{{{-5, 5}, {15, 5}}}}),
                                        geom::Geometry::point(10 + east_of(25), 0),
                                        geom::Geometry::point(10 + east_of(40), 0)}));
    return h;
}

// A guard for the tests with a distance. If no buffer can be made, they stop here with a clear
// reason instead of failing later on a list of rows.
bool buffers_built() {
    return geodesic::geodesic_buffer(geom::Geometry::point(0, 0), 1000).has_value();
}

struct Case {
    const char* what;
    json params;  // beside input "Sites" and select "zones"
    Rows rows;
};

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Each case gets a new host, so nothing carries over from one run to the next.
        tests::FakeToolHost h = host();
        // The input's own selection is not consulted.
        h.selections.push_back({"sites", {2}});
        json params = c.params;
        // Input and select are written after the case's own parameters are copied, so a case
        // cannot replace them; tests that need other layers build their own parameters.
        params["input"] = "Sites";
        params["select"] = "zones";
        const auto out = analysis::run("selectByLocation", h, params);
        ASSERT_TRUE(out) << c.what << ": " << out.error();
        const auto& selection = std::get<Selection>(out->result);
        EXPECT_EQ(selection.layer, "Sites") << c.what;
        EXPECT_EQ(selection.rows, c.rows) << c.what;
        EXPECT_EQ(out->messages,
                  std::vector<std::string>{"Selected " + std::to_string(c.rows.size()) +
                                           " features in Sites"})
            << c.what;
    }
}

TEST(SelectByLocation, SelectsWhatMeetsTheSelectingShapes) {
    // Sites 0, 1 and 4 lie inside, on the edge and across the box. Inverting gives 2, 5 and 6 but
    // not 3, which has no shape and is in neither answer. Negative, unreadable, infinite and NaN
    // distances all act as no distance: site 5, only 25 m away, stays out.
    check({
        {"default: touching, crossing or within", json::object(), {0, 1, 4}},
        {"invert: an edge point is no miss, no shape never", {{"invert", "yes"}}, {2, 5, 6}},
        {"invert No", {{"invert", " no "}}, {0, 1, 4}},
        {"negative distance", {{"distance", -3}}, {0, 1, 4}},
        {"unreadable distance", {{"distance", "far"}}, {0, 1, 4}},
        {"text infinity", {{"distance", "inf"}}, {0, 1, 4}},
        {"text not a number", {{"distance", "nan"}}, {0, 1, 4}},
    });
}

TEST(SelectByLocation, SelectsWithinADistanceOnTheGround) {
    ASSERT_TRUE(buffers_built()) << "the geodesic buffer gave no circle";
    // 100 feet are 30.48 m, which reaches site 5 at 25 m but not site 6 at 40 m. Without units the
    // distance is in kilometres, so 0.045 means 45 m and takes in both. The inverted 30 m case
    // leaves 2 and 6, and site 3 is again left out for want of a shape.
    check({
        {"100 feet reach 30.48 m", {{"distance", 100}, {"units", "Feet"}}, {0, 1, 4, 5}},
        {"trimmed text distance", {{"distance", " 0.045 "}}, {0, 1, 4, 5, 6}},
        {"inverted within 30 m",
         {{"distance", 30}, {"units", "Meters"}, {"invert", "Yes"}},
         {2, 6}},
    });
}

// A buffer drawn across the antimeridian runs past longitude 180; the places
// it covers on the other side are written near -180 and are selected too.
TEST(SelectByLocation, ADistanceReachesAcrossTheAntimeridian) {
    ASSERT_TRUE(buffers_built()) << "the geodesic buffer gave no circle";
    tests::FakeToolHost h;
    h.layers.push_back(shapes("ports", {geom::Geometry::point(180 - east_of(1000), 10)}));
    // The port lies 1 km west of longitude 180. The first ship is 2 km beyond it, about 3 km from
    // the port; the second is about 10 km away, outside the 5 km; the third is on the port's own
    // side, about 3 km off.
    h.layers.push_back(shapes("ships", {geom::Geometry::point(-180 + east_of(2000), 10),
                                        geom::Geometry::point(-180 + east_of(9000), 10),
                                        geom::Geometry::point(180 - east_of(4000), 10)}));
    const auto out = select_location::run(
        h, {{"input", "ships"}, {"select", "ports"}, {"distance", 5}, {"units", "Kilometers"}}, 1);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(std::get<Selection>(out->result).rows, (Rows{0, 2}));
}

TEST(SelectByLocation, RefusesDistancesPastTheLimit) {
    // The limit holds after conversion to a common unit: 3107 miles are about 5000.2 km, and 1e308
    // miles would overflow a double once turned into metres, yet still get the ordinary message.
    // Unknown units are quoted untrimmed. In the last case both the units and the layer are wrong,
    // and the layer is reported first.
    const std::vector<std::pair<json, const char*>> cases = {
        {{{"distance", 5000.001}}, "Distance is too large (limit 5000 km)"},
        {{{"distance", 3107}, {"units", "Miles"}}, "Distance is too large (limit 5000 km)"},
        {{{"distance", 1e308}, {"units", "Miles"}}, "Distance is too large (limit 5000 km)"},
        {{{"distance", "5000000.5"}, {"units", "Meters"}}, "Distance is too large (limit 5000 km)"},
        {{{"distance", 1}, {"units", "Parsecs "}},
         "Units must be one of Kilometers, Meters, Miles, Feet (not 'Parsecs ')"},
        {{{"distance", 1}, {"units", "Yards"}, {"input", "nowhere"}}, "no layer named 'nowhere'"},
    };
    for (const auto& [given, error] : cases) {
        tests::FakeToolHost h = host();
        json params = {{"input", "Sites"}, {"select", "zones"}};
        // The case's values overwrite the defaults, which is how the last case replaces the input
        // layer.
        params.update(given);
        const auto out = select_location::run(h, params, 1);
        ASSERT_FALSE(out) << given.dump();
        EXPECT_EQ(out.error(), error);
    }
    tests::FakeToolHost h = host();
    // The limit itself is allowed: 5000 km exactly runs, while 5000.001 above is refused.
    const auto at_limit = analysis::run(
        "selectByLocation", h, {{"input", "Sites"}, {"select", "zones"}, {"distance", 5000}});
    ASSERT_TRUE(at_limit) << at_limit.error();
}

TEST(SelectByLocation, ASelectingLayerByNameKeepsItsSelectionAndByIdUsesAll) {
    const std::vector<std::pair<json, Rows>> cases = {
        {"zones", Rows{}},              // only the far box is selected
        {7, Rows{0, 1, 4}},             // a table by id: every feature
        {"zone table", Rows{0, 1, 4}},  // no selection under that name
    };
    for (const auto& [select, rows] : cases) {
        tests::FakeToolHost h = host();
        // The selection is stored as ZONES and still applies to zones, so case is ignored here
        // too. It names position 0 twice, which is the far box that no site touches.
        h.selections.push_back({"ZONES", {0, 0}});
        const auto out =
            analysis::run("selectByLocation", h, {{"input", "Sites"}, {"select", select}});
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(std::get<Selection>(out->result).rows, rows) << select.dump();
    }
    // A selection whose every position is stale selects nothing to test
    // against, so the inverted run selects every site with a shape.
    tests::FakeToolHost h = host();
    h.selections.push_back({"zones", {99}});
    const auto out = analysis::run("selectByLocation", h,
                                   {{"input", "Sites"}, {"select", "zones"}, {"invert", "Yes"}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(std::get<Selection>(out->result).rows, (Rows{0, 1, 2, 4, 5, 6}));
}

// A ring that crosses itself (a bow tie over 0..2) among the selecting
// shapes is repaired, not fatal: its two lobes select, the gap between them
// does not. A shape GEOS can make nothing valid of (a point past every finite
// coordinate in the plane) is left out, and the message says so.
TEST(SelectByLocation, ABowTieSelectsByItsLobesAndWhatCannotBeRepairedIsSkipped) {
    // The ring crosses itself at about (1, 1). One lobe lies to the left with its base on x = 0,
    // the other to the right with its base on x = 2; above and below the crossing are the gaps.
    const geom::Geometry bow_tie(geom::MultiPolygon{{{{{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}}}}});
    // The bow tie is repaired and so never counts as skipped. Only the points at 1e308 do, once in
    // the second case and twice in the third, which covers both the singular and the plural ending
    // of the message.
    const std::vector<std::pair<std::vector<std::optional<geom::Geometry>>, std::string>> cases = {
        {{bow_tie, square(100, 0, 101, 1)}, "Selected 3 features in probes"},
        {{geom::Geometry::point(1e308, 0), bow_tie},
         "Selected 3 features in probes; 1 feature with an invalid outline was skipped"},
        {{geom::Geometry::point(1e308, 0), bow_tie, geom::Geometry::point(-1e308, 1)},
         "Selected 3 features in probes; 2 features with an invalid outline were skipped"},
    };
    // A probe with such a point, near a selecting shape, is skipped as well.
    const geom::Geometry stray(geom::MultiPoint{{{0.3, 1}, {1e308, 1}}});
    for (const auto& [ties, message] : cases) {
        tests::FakeToolHost h;
        h.layers.push_back(shapes("ties", ties));
        // Probe 0 sits in the left lobe, 2 in the right one, and 3 is the bow tie itself. Probes 1
        // and 4 lie in the upper gap, inside the bounding box but outside the shape, so a test on
        // boxes alone would wrongly take them.
        h.layers.push_back(shapes(
            "probes", {square(0.2, 0.9, 0.4, 1.1), square(0.9, 1.6, 1.1, 1.8),
                       geom::Geometry::point(1.8, 1), bow_tie, geom::Geometry::point(1, 1.9)}));
        // The rows, their order and the count of skipped shapes must not depend on how the work is
        // split among threads.
        for (const unsigned threads : {1u, 3u}) {
            const auto out =
                select_location::run(h, {{"input", "probes"}, {"select", "ties"}}, threads);
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(std::get<Selection>(out->result).rows, (Rows{0, 2, 3})) << message;
            EXPECT_EQ(out->messages, std::vector<std::string>{message});
        }
    }
    tests::FakeToolHost h;
    h.layers.push_back(shapes("ties", {bow_tie}));
    h.layers.push_back(shapes("probes", {stray, geom::Geometry::point(0.3, 1)}));
    const auto out = select_location::run(h, {{"input", "probes"}, {"select", "ties"}}, 1);
    ASSERT_TRUE(out) << out.error();
    // The stray probe has a point inside the left lobe, but its other point rules out the whole
    // feature. Skipped input features are counted in the message in the same way as skipped
    // selecting shapes.
    EXPECT_EQ(std::get<Selection>(out->result).rows, (Rows{1}));
    EXPECT_EQ(out->messages,
              std::vector<std::string>{"Selected 1 features in probes; 1 feature with an invalid "
                                       "outline was skipped"});
}

// ---- against GDAL's SQLite dialect on Web Mercator copies of the World Atlas ----

class AtlasSelect : public ::testing::Test {
  protected:
    // Runs before each test on a new fixture object, so every test converts the atlas into a
    // temporary directory of its own. Without the GDAL programs the test is skipped, not failed.
    void SetUp() override {
        if (!tests::gdal_program("ogr2ogr") || !tests::gdal_program("ogrinfo"))
            GTEST_SKIP() << "ogr2ogr or ogrinfo is missing (Debian package gdal-bin)";
        gpkg = dir.at("atlas.gpkg");
        // The order matters: cities is loaded second and is later read as host.layers[1].
        for (const char* name : {"countries-default", "cities"}) {
            std::vector<std::string> args = {"-t_srs", "EPSG:3857", "-nln", name};
            // The first pass creates the file. The second must open it with -update to add its
            // layer beside the one already there.
            if (std::filesystem::exists(gpkg)) args.push_back("-update");
            args.push_back(gpkg);
            args.push_back(tests::xml_writers::atlas_path(name).string());
            auto made = tests::run_peer("ogr2ogr", args);
            ASSERT_TRUE(made) << made.error();
            auto layer = tests::xml_writers::atlas(name);
            ASSERT_TRUE(layer) << layer.error();
            // The layer takes the name that the parameters and the SQL use, so both sides refer to
            // it in the same way.
            layer->name = name;
            host.layers.push_back(std::move(*layer));
        }
    }

    // The positions of the cities the SQL's `row` column lists.
    Rows peer(const std::string& sql) {
        auto listing =
            tests::run_peer("ogrinfo", {"-ro", "-q", "-dialect", "SQLite", "-sql", sql, gpkg});
        EXPECT_TRUE(listing) << listing.error();
        Rows rows;
        // Matches a whole line such as "  row (Integer) = 12" and captures the number. The type in
        // brackets is left open, and any other line of the listing is ignored. A failed run gives
        // no lines and therefore no rows.
        const std::regex value(R"(^  row \(\w+\) = (\d+)$)");
        std::istringstream in(listing ? *listing : std::string());
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            if (std::regex_match(line, m, value)) rows.push_back(std::stoull(m[1]));
        }
        return rows;
    }

    tests::TempDir dir;
    std::string gpkg;
    tests::FakeToolHost host;
};

TEST_F(AtlasSelect, SelectsTheCitiesSqliteFindsInCountries) {
    // A GeoPackage numbers its features from 1 and rows count from 0, hence fid - 1. EXISTS lists
    // a city once even if it meets two countries, and ORDER BY keeps the list ascending, as the
    // set operations further down require.
    const Rows expected = peer(
        "SELECT c.fid - 1 AS row FROM cities c WHERE EXISTS (SELECT 1 FROM \"countries-default\" "
        "p WHERE ST_Intersects(c.geom, p.geom)) ORDER BY c.fid");
    // Bounds on both sides keep the comparison meaningful: a listing that failed or matched nearly
    // nothing stops the test here.
    ASSERT_GT(expected.size(), 150u);
    ASSERT_LT(expected.size(), 243u);
    const json params = {{"input", "cities"}, {"select", "countries-default"}};
    for (const unsigned threads : {1u, 3u}) {
        const auto out = select_location::run(host, params, threads);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(std::get<Selection>(out->result).rows, expected);
        EXPECT_EQ(out->messages,
                  std::vector<std::string>{"Selected " + std::to_string(expected.size()) +
                                           " features in cities"});
    }
    // The others, inverted; every city has a shape.
    json inverted = params;
    inverted["invert"] = "Yes";
    const auto out = select_location::run(host, inverted, 0);
    ASSERT_TRUE(out) << out.error();
    Rows all(host.layers[1].feature_count());
    // Builds every position from 0 to the feature count less one. set_difference needs both lists
    // sorted, and what it leaves is exactly what the inverted run must select.
    std::iota(all.begin(), all.end(), 0);
    Rows rest;
    std::set_difference(all.begin(), all.end(), expected.begin(), expected.end(),
                        std::back_inserter(rest));
    EXPECT_EQ(std::get<Selection>(out->result).rows, rest);
}

TEST_F(AtlasSelect, ADistanceSelectsAtLeastTheTouchingCities) {
    ASSERT_TRUE(buffers_built()) << "the geodesic buffer gave no circle";
    const Rows touching = peer(
        "SELECT c.fid - 1 AS row FROM cities c WHERE EXISTS (SELECT 1 FROM \"countries-default\" "
        "p WHERE ST_Intersects(c.geom, p.geom)) ORDER BY c.fid");
    // Within 100 km of a country: every city within 90 km of one, by
    // SpatiaLite's planar distance scaled back to the ground at the city.
    const Rows near = peer(
        "SELECT c.fid - 1 AS row FROM cities c WHERE EXISTS (SELECT 1 FROM \"countries-default\" "
        "p WHERE ST_Distance(c.geom, p.geom) * 6371008.8 / 6378137 * 2 / "
        "(exp(ST_Y(c.geom) / 6378137) + exp(-ST_Y(c.geom) / 6378137)) < 90000) ORDER BY c.fid");
    const auto out = select_location::run(
        host, {{"input", "cities"}, {"select", "countries-default"}, {"distance", 100}}, 0);
    ASSERT_TRUE(out) << out.error();
    const Rows& rows = std::get<Selection>(out->result).rows;
    // Only inclusion is tested, not equality, since the two sides measure distance differently:
    // every city the SQL puts within 90 km must be among those selected at 100 km. std::includes
    // relies on all of these lists being in ascending order.
    EXPECT_TRUE(std::includes(rows.begin(), rows.end(), touching.begin(), touching.end()));
    EXPECT_TRUE(std::includes(rows.begin(), rows.end(), near.begin(), near.end()));
    // Makes sure the distance brings in more cities than touching alone; otherwise the check on
    // `near` could pass without testing the buffer.
    EXPECT_GT(near.size(), touching.size());
}

}  // namespace
}  // namespace orvella::analysis::select_location_test
