// The guided analyses over vector layers through the session: the
// neighbourhood search and its selection, interpolation against gdal_grid,
// routes against NetworkX's shortest paths, and simulated points checked
// against OGR's own point-in-polygon test; with each command's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/features/random_points.hpp"
#include "engine/session.hpp"
#include "map/source_testing.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;

// ---- helpers ----

std::string wan_atlas(const char* file) {
    // The path climbs two levels from ORVELLA_TEST_DATA before descending into assets/world-atlas.
    // A trailing slash on that macro would use up one of the two steps, as parent_path() of "a/b/"
    // is "a/b".
    return (std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
            "assets/world-atlas" / file)
        .string();
}

// Standard output of a shell command; nothing when it fails to start or
// exits with an error.
std::optional<std::string> wan_output(const std::string& cmd) {
    // popen() starts a shell, so a program that isn't installed still yields a pipe. Its absence
    // shows up later as a non-zero status from pclose(). Standard error isn't captured unless the
    // command redirects it itself.
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    // The pipe is read to its end before closing, so the child can't be cut off while still
    // writing. A failing status drops the text already read, which keeps callers from parsing half
    // an answer.
    if (::pclose(pipe) != 0) return std::nullopt;
    return text;
}

// The shell's "command -v" accepts both a bare name looked up on the PATH and an absolute path, so
// callers may pass "gdal_grid" or "/usr/bin/python3". The name goes into the shell line unquoted
// and must not hold spaces.
bool wan_have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A small deterministic sequence in [0, 1).
struct WanRandom {
    // The seed is given by aggregate initialisation, as in WanRandom{11}, and each call to next()
    // replaces it. Adding or removing a draw in a test therefore shifts every value drawn after
    // it.
    std::uint64_t state;
    double next() {
        // A linear congruential step that relies on unsigned arithmetic wrapping modulo 2^64.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so 11 of them are dropped.
        // The remaining 53 fit a double exactly, and the largest result is (2^53 - 1) / 2^53,
        // which stays below 1.
        return double(state >> 11) / double(1ULL << 53);
    }
};

// Seven decimals are the shared precision of the peer comparisons: the same text goes into the
// GeoJSON and through std::stod into the test's own numbers, so both sides start from equal
// doubles.
std::string wan_fixed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.7f", v);
    return buf;
}

// One polygon with a single ring and no holes. The ring is closed by repeating its first corner,
// and it runs counter-clockwise as long as x0 < x1 and y0 < y1.
geom::Geometry wan_square(double x0, double y0, double x1, double y1) {
    return geom::Geometry(
        geom::MultiPolygon{{{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}}});
}

// Builds a one-part line, so the number of segments a feature contributes is its number of points
// less one.
geom::Geometry wan_line(std::vector<geom::Coord> points) {
    return geom::Geometry(geom::MultiLineString{{std::move(points)}});
}

// The pointer refers to the layer held by the session's map. The tests use it before running the
// next command, and copy the dataset when they need it for longer.
const map::Layer* wan_layer(const Session& s, std::uint32_t id) {
    return s.map().find_layer(id);
}

// at() throws when the answer has no "layer", so the null json that wan_run returns after a
// failure ends the test here instead of passing on a made-up id.
std::uint32_t wan_id(const json& answer) {
    return answer.at("layer").get<std::uint32_t>();
}

// The command's refusal, checking that it left the layers and the undo
// history as they were.
std::string wan_refusal(Session& s, const char* command, const json& params) {
    // Both counts must be taken before the command runs, since they are the baseline for the
    // comparisons below.
    const std::size_t layers = s.map().layers.size();
    const std::size_t steps = s.history.undo_stack.size();
    auto r = s.run(command, params);
    EXPECT_FALSE(r) << params.dump();
    EXPECT_EQ(s.map().layers.size(), layers) << params.dump();
    EXPECT_EQ(s.history.undo_stack.size(), steps) << params.dump();
    // An unexpected success gives an empty text. The callers compare with a message that isn't
    // empty, so they fail as well and name the case.
    return r ? std::string() : r.error();
}

// Runs a command that is expected to succeed. The ASSERT macros need a function returning void, so
// a failure is recorded with EXPECT and the caller gets a null json to go on with.
json wan_run(Session& s, const char* command, const json& params) {
    auto r = s.run(command, params);
    EXPECT_TRUE(r) << command << " " << params.dump() << ": " << (r ? "" : r.error());
    return r ? *r : json();
}

// ---- analysis.neighborhood ----

// Layers around (10, 50): roads with numbers to sum, a polygon holding the
// centre, and layers that must never be searched although they hold a point
// right at the centre.
struct WanNeighbourhood {
    Session s{Project::create("P")};
    std::uint32_t roads = 0, parks = 0, hidden = 0, grouped = 0, raster = 0, graphics = 0, far = 0;

    // The point lies exactly at the search centre, so a layer wrongly included in the search would
    // be listed with distance 0 and couldn't be missed by a test on the layer list.
    static data::Dataset at_centre(const char* name) {
        data::Dataset d(name, geom::GeometryType::Point, {});
        d.add_feature(geom::Geometry::point(10.0, 50.0), {});
        return d;
    }

    WanNeighbourhood() {
        // The three columns separate the rules for sums: an integer and a double column count,
        // while the text column doesn't, even where its values read as numbers ("9" and "1").
        data::Dataset r("roads", geom::GeometryType::Polyline,
                        {{"lanes", data::FieldType::Integer, {}},
                         {"width", data::FieldType::Double, {}},
                         {"label", data::FieldType::Text, {}}});
        // ~700 m north, ~1.4 km north, ~50 km north (outside 10 km), and one
        // the definition query hides.
        r.add_feature(wan_line({{9.99, 50.0063}, {10.01, 50.0063}}),
                      {data::Value::integer(2), data::Value::real(7.5), data::Value::text("9")});
        // The width is stored as padded text in a double column and still has to count: 7.5 + 2.5
        // gives the 10.0 expected for "width".
        r.add_feature(
            wan_line({{9.99, 50.0126}, {10.01, 50.0126}}),
            {data::Value::integer(3), data::Value::text(" 2.5 "), data::Value::text("1")});
        // 0.45 degrees of latitude is about 50 km. If the radius were ignored, this line alone
        // would lift the lanes sum from 5 to 105.
        r.add_feature(wan_line({{9.99, 50.45}, {10.01, 50.45}}),
                      {data::Value::integer(100), data::Value::real(100.0), data::Value::null()});
        // At 0.003 degrees, roughly 330 m, this is the nearest line of all. Forgetting the
        // definition query would show in three places: the count, the nearest distance and the
        // lanes sum.
        r.add_feature(
            wan_line({{9.99, 50.003}, {10.01, 50.003}}),
            {data::Value::integer(1000), data::Value::boolean(true), data::Value::null()});
        roads = s.add_layer(std::move(r));

        // The "open" column is an integer but its first value is a boolean, which the summary
        // counts as 1.
        data::Dataset p("parks", geom::GeometryType::Polygon,
                        {{"open", data::FieldType::Integer, {}}});
        p.add_feature(wan_square(9.9, 49.9, 10.1, 50.1), {data::Value::boolean(true)});
        // This square begins a whole degree of longitude east of the centre, about 71 km at
        // latitude 50, so its 4 must stay out of the "open" sum for a 10 km radius.
        p.add_feature(wan_square(11.0, 49.9, 11.1, 50.1), {data::Value::integer(4)});
        parks = s.add_layer(std::move(p));

        // These five layers start out alike, and the lines below give each its own reason to be
        // skipped or, for "far", to be searched in vain.
        hidden = s.add_layer(at_centre("hidden"));
        grouped = s.add_layer(at_centre("grouped"));
        raster = s.add_layer(at_centre("raster"));
        graphics = s.add_layer(at_centre("graphics"));
        far = s.add_layer(at_centre("far"));

        map::Map& m = s.map_mut().first;
        m.find_layer(roads)->definition_query = "lanes < 1000";
        m.find_layer(hidden)->visible = false;
        // The layer's own visible flag is left on, and just the group around it is switched off.
        // The search must therefore look at the group as well as the layer.
        map::LayerGroup g;
        g.name = "Off";
        g.visible = false;
        g.children = {grouped};
        m.add_group(std::move(g));
        // An empty raster is enough to mark the layer as one, although its dataset still holds the
        // point at the centre.
        m.find_layer(raster)->raster.emplace();
        m.find_layer(graphics)->graphics = true;
        // Moved far away: searched, nothing found.
        m.find_layer(far)->dataset.features_mut()[0].geometry = geom::Geometry::point(40, 10);
    }
};

TEST(WorkflowsAnalysis, NeighbourhoodSummarisesWhatLiesAround) {
    WanNeighbourhood n;
    // Taken after the fixture has been built, so that only steps added by the search itself would
    // show in the comparison at the end.
    const std::size_t steps = n.s.history.undo_stack.size();
    const json out =
        wan_run(n.s, "analysis.neighborhood", {{"lon", 10}, {"lat", " 50 "}, {"radius", 10000}});
    // The radius is given in metres and answered in kilometres. The latitude is passed as text
    // with blanks around it and must be read as the number 50.
    EXPECT_EQ(out["radiusKm"], 10.0);
    const json& layers = out["layers"];
    // In the map's layer order: lines above polygons.
    ASSERT_EQ(layers.size(), 2u) << out.dump();
    // "far" is searched but has nothing within the radius, so it is left out of the list instead
    // of appearing with a count of zero. That is why two entries remain.
    const json& roads = layers[0];
    const json& parks = layers[1];
    EXPECT_EQ(parks["layer"], "parks");
    EXPECT_EQ(parks["count"], 1);
    // Inside the polygon: at distance 0.
    EXPECT_EQ(parks["nearestKm"], 0.0);
    EXPECT_EQ(parks["sums"], json({{"open", 1.0}}));

    EXPECT_EQ(roads["layer"], "roads");
    EXPECT_EQ(roads["count"], 2);
    // The nearest line runs 0.0063 degrees north of the centre; at about 111.2 km to a degree that
    // is 0.70 km.
    EXPECT_NEAR(roads["nearestKm"].get<double>(), 0.7, 0.05);
    // Integers and doubles summed, numeric text too; the text field isn't.
    EXPECT_EQ(roads["sums"], json({{"lanes", 5.0}, {"width", 10.0}}));
    EXPECT_EQ(n.s.history.undo_stack.size(), steps);
}

TEST(WorkflowsAnalysis, NeighbourhoodLayerListsAndLimits) {
    WanNeighbourhood n;
    // Returns the names in the order of the answer, so the comparisons below check the layer order
    // along with the content.
    auto names = [&](const json& params) {
        std::vector<std::string> out;
        const json answer = wan_run(n.s, "analysis.neighborhood", params);
        for (const json& e : answer["layers"]) out.push_back(e["layer"]);
        return out;
    };
    const json at = {{"lon", 10}, {"lat", 50}, {"radius", 3000}};
    json roads_only = at;
    // Names match whatever their case. The entries 7 and "nothing" add no layer to the answer, and
    // they don't cause a refusal either.
    roads_only["layers"] = {"ROADS", 7, "nothing"};
    EXPECT_EQ(names(roads_only), std::vector<std::string>{"roads"});
    // An empty list means no layers at all, whereas a value that isn't a list, tried next, counts
    // as no list given and searches everything that can be searched.
    json none = at;
    none["layers"] = json::array();
    EXPECT_EQ(names(none), std::vector<std::string>{});
    json not_a_list = at;
    not_a_list["layers"] = "roads";
    EXPECT_EQ(names(not_a_list), (std::vector<std::string>{"roads", "parks"}));
    // Asking for the layers that are never searched finds nothing.
    json excluded = at;
    // Naming a layer explicitly doesn't lift its exclusion. Each of these has a point at distance
    // 0, so an empty answer can only come from the exclusion rules.
    excluded["layers"] = {"hidden", "grouped", "raster", "graphics"};
    EXPECT_EQ(names(excluded), std::vector<std::string>{});
    // Once shown, the hidden layer is searched.
    n.s.map_mut().first.find_layer(n.hidden)->visible = true;
    EXPECT_EQ(names(excluded), std::vector<std::string>{"hidden"});

    // 9e6 m would be 9,000 km. The radius is cut to 5,000 km and the command still succeeds, with
    // the reduced value reported back.
    const json huge =
        wan_run(n.s, "analysis.neighborhood", {{"lon", 10}, {"lat", 50}, {"radius", 9e6}});
    EXPECT_EQ(huge["radiusKm"], 5000.0);
    // 40E 10N lies about 4,800 km away: inside the limited radius.
    bool far_found = false;
    for (const json& e : huge["layers"]) far_found = far_found || e["layer"] == "far";
    EXPECT_TRUE(far_found);
}

TEST(WorkflowsAnalysis, NeighbourhoodRefusals) {
    WanNeighbourhood n;
    struct Case {
        json params;
        const char* error;
    };
    // Each case spoils one parameter and leaves the others valid. A zero, negative or unreadable
    // radius gets the same message as a missing one.
    const std::vector<Case> cases = {
        {{{"lat", 50}, {"radius", 10}}, "lon is required"},
        {{{"lon", "east"}, {"lat", 50}, {"radius", 10}}, "lon is required"},
        {{{"lon", 10}, {"radius", 10}}, "lat is required"},
        {{{"lon", 10}, {"lat", 50}}, "radius is required (metres)"},
        {{{"lon", 10}, {"lat", 50}, {"radius", 0}}, "radius is required (metres)"},
        {{{"lon", 10}, {"lat", 50}, {"radius", -5}}, "radius is required (metres)"},
        {{{"lon", 10}, {"lat", 50}, {"radius", "x"}}, "radius is required (metres)"},
    };
    // wan_refusal also checks that the layers and the undo history keep their size, so each case
    // tests more than the message.
    for (const Case& c : cases) {
        EXPECT_EQ(wan_refusal(n.s, "analysis.neighborhood", c.params), c.error) << c.params.dump();
    }
}

TEST(WorkflowsAnalysis, NeighbourhoodSelectsWhatItFound) {
    WanNeighbourhood n;
    {
        map::Map& m = n.s.map_mut().first;
        m.find_layer(n.far)->selection = {0};
        m.find_layer(n.roads)->selection = {2};
    }
    const std::size_t steps = n.s.history.undo_stack.size();
    // The text "yes" counts as true here. The roads at positions 0 and 1 get selected, while
    // position 3 is nearer still but hidden by the definition query.
    wan_run(n.s, "analysis.neighborhood",
            {{"lon", 10}, {"lat", 50}, {"radius", 3000}, {"select", "yes"}});
    EXPECT_TRUE(wan_layer(n.s, n.far)->selection.empty());
    EXPECT_EQ(wan_layer(n.s, n.roads)->selection, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(wan_layer(n.s, n.parks)->selection, (std::vector<std::uint64_t>{0}));
    // Selecting is not an undo step.
    EXPECT_EQ(n.s.history.undo_stack.size(), steps);

    // Without select the selection stays as it is.
    n.s.map_mut().first.find_layer(n.far)->selection = {0};
    // An explicit false behaves like leaving the parameter out: the search runs, yet the selection
    // on "far" survives although nothing was found there.
    wan_run(n.s, "analysis.neighborhood",
            {{"lon", 10}, {"lat", 50}, {"radius", 3000}, {"select", false}});
    EXPECT_EQ(wan_layer(n.s, n.far)->selection, (std::vector<std::uint64_t>{0}));
}

// ---- analysis.interpolate ----

// A point layer "pts" with a field "v" of the given points (x, y, value).
std::uint32_t wan_points(Session& s, const std::vector<std::array<double, 3>>& points,
                         const char* name = "pts") {
    // The position in the given list becomes the feature's position. The name can be changed so
    // that one session can hold several such layers, as the refusal test needs.
    data::Dataset d(name, geom::GeometryType::Point, {{"v", data::FieldType::Double, {}}});
    for (const auto& p : points)
        d.add_feature(geom::Geometry::point(p[0], p[1]), {data::Value::real(p[2])});
    return s.add_layer(std::move(d));
}

// The reference points into the layer's grid and isn't a copy, so it is used before the session
// runs another command. The answer must name a raster layer, because a failed EXPECT doesn't stop
// the dereference that follows.
const data::RasterGrid& wan_raster(const Session& s, const json& answer) {
    const map::Layer* l = wan_layer(s, wan_id(answer));
    EXPECT_TRUE(l && l->raster && l->raster->raster);
    return *l->raster->raster;
}

TEST(WorkflowsAnalysis, InterpolationMatchesGdalGrid) {
    if (!wan_have("gdal_grid") || !wan_have("/usr/bin/python3")) GTEST_SKIP() << "no gdal_grid";
    tests::TempDir dir;
    WanRandom rnd{11};
    std::vector<std::array<double, 3>> points;
    std::string geojson = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 60; ++i) {
        // Written with seven decimals and read back the same by both sides.
        const double x = std::stod(wan_fixed(20.0 + 2.0 * rnd.next()));
        // The values are drawn in the fixed order x, y, v. Latitudes stay within one degree of the
        // equator, where a degree of longitude is almost as long as one of latitude.
        const double y = std::stod(wan_fixed(-1.0 + 2.0 * rnd.next()));
        const double v = std::stod(wan_fixed(100.0 + 50.0 * rnd.next()));
        points.push_back({x, y, v});
        if (i) geojson += ",";
        geojson += R"({"type":"Feature","properties":{"v":)" + wan_fixed(v) +
                   R"(},"geometry":{"type":"Point","coordinates":[)" + wan_fixed(x) + "," +
                   wan_fixed(y) + "]}}";
    }
    geojson += "]}";
    dir.put("pts.geojson", geojson);

    Session s(Project::create("P"));
    wan_points(s, points);
    // The peer measures plain degrees where we shrink the east-west part by
    // the cosine of the latitude (at most 1.5e-4 here): with every point
    // weighed the cells agree everywhere; with the twelve nearest a near tie
    // for twelfth place may fall the other way in a few cells.
    struct Peer {
        const char* algorithm;
        json neighbours;
        double least_share;  // of the cells within 0.1 %
    };
    // Sixty neighbours are all the points there are, to match the peer's plain inverse distance.
    // The null in the second row leaves the parameter out, so the command's default is compared
    // with twelve neighbours; the peer's radius of 100 degrees reaches every point.
    const std::vector<Peer> peers = {
        {"invdist:power=2", 60, 1.0},
        {"invdistnn:power=2:max_points=12:radius=100", json(), 0.995},
    };
    for (const Peer& peer_run : peers) {
        SCOPED_TRACE(peer_run.algorithm);
        // The field is asked for as "V" although the layer calls it "v", so each run also covers
        // matching without regard to case.
        json params = {{"layer", "pts"}, {"field", "V"}, {"cellSize", 0.05}};
        if (!peer_run.neighbours.is_null()) params["neighbors"] = peer_run.neighbours;
        const json out = wan_run(s, "analysis.interpolate", params);
        const data::RasterGrid& r = wan_raster(s, out);
        ASSERT_EQ(r.bands.size(), 1u);
        // y0 is the northern edge and dy is negative, so y1 comes out as the southern edge. The
        // peer's -tye option below is therefore given y1 first.
        const double x0 = r.georef.x0, y0 = r.georef.y0;
        const double x1 = x0 + r.width * r.georef.dx, y1 = y0 + r.height * r.georef.dy;
        EXPECT_NEAR(r.georef.dx, 0.05, 1e-12);

        const std::string tif = dir.at("peer.tif");
        // The peer gets the extent and size of our own result, so both grids have the same cells
        // and can be compared by index. Float64 output keeps rounding to single precision out of
        // the differences.
        const std::string cmd = std::string("gdal_grid -q -zfield v -a ") + peer_run.algorithm +
                                " -ot Float64 -txe " + wan_fixed(x0) + " " + wan_fixed(x1) +
                                " -tye " + wan_fixed(y1) + " " + wan_fixed(y0) + " -outsize " +
                                std::to_string(r.width) + " " + std::to_string(r.height) + " '" +
                                dir.at("pts.geojson") + "' '" + tif + "' 2>&1";
        ASSERT_TRUE(wan_output(cmd)) << cmd;
        // ravel() flattens the peer's array row by row, the order in which our samples are
        // compared with it. The size and geotransform come along to confirm that the cells do
        // coincide.
        const auto values = wan_output(
            "/usr/bin/python3 -c \"import json,sys; from osgeo import gdal; "
            "d=gdal.Open(sys.argv[1]);"
            " print(json.dumps([d.RasterXSize, d.RasterYSize, d.GetGeoTransform(),"
            " d.ReadAsArray().ravel().tolist()]))\" '" +
            tif + "'");
        ASSERT_TRUE(values);
        const json peer = json::parse(*values);
        ASSERT_EQ(peer[0], r.width);
        ASSERT_EQ(peer[1], r.height);
        // The peer's grid starts at its north-west corner like ours.
        EXPECT_NEAR(peer[2][0].get<double>(), x0, 1e-6);
        EXPECT_NEAR(peer[2][3].get<double>(), y0, 1e-6);
        const auto& ours = r.bands[0].samples;
        ASSERT_EQ(peer[3].size(), ours.size());
        std::size_t close = 0;
        double worst = 0.0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const double theirs = peer[3][i].get<double>();
            // The difference is relative. Every input lies between 100 and 150 and an
            // inverse-distance result is a weighted mean of inputs, so the divisor stays far from
            // zero.
            const double off = std::abs(ours[i] - theirs) / std::abs(theirs);
            if (off <= 1e-3) ++close;
            worst = std::max(worst, off);
        }
        // The share is a lower bound on cells within 0.1 %: all of them for the first peer, 99.5 %
        // for the second. The separate limit on the worst cell keeps the remaining few from being
        // arbitrary.
        EXPECT_GE(double(close), peer_run.least_share * double(ours.size()))
            << close << " of " << ours.size() << " cells; worst " << worst;
        // Even a tie falling the other way moves a cell by little.
        EXPECT_LT(worst, 0.02);
    }
}

TEST(WorkflowsAnalysis, InterpolationCellSizeAndExtent) {
    Session s(Project::create("P"));
    // A 3 x 1.5 degree spread: grown by 5 % each side to 3.3 x 1.65.
    wan_points(s, {{10, 20, 1}, {13, 21.5, 2}, {11, 20.5, 3}});
    const json out = wan_run(s, "analysis.interpolate", {{"layer", "pts"}, {"field", "v"}});
    const data::RasterGrid& r = wan_raster(s, out);
    // With no cell size given, the longer side is divided by 300: 3.3 / 300 = 0.011. The shorter
    // side follows from it, 1.65 / 0.011 = 150 rows.
    EXPECT_NEAR(r.georef.dx, 0.011, 1e-12);
    // The west edge is 10 less 5 % of the width of 3, and the north edge is 21.5 plus 5 % of the
    // height of 1.5.
    EXPECT_NEAR(r.georef.x0, 9.85, 1e-9);
    EXPECT_NEAR(r.georef.y0, 21.575, 1e-9);
    // The width may be one cell more because 3.3 / 0.011 isn't exact in doubles, and rounding up
    // can turn a hair over 300 into 301.
    EXPECT_NEAR(double(r.width), 300.0, 1.0);
    EXPECT_EQ(r.height, 150u);
    // The default name: the dataset's, the field as given, "_idw".
    EXPECT_EQ(wan_layer(s, wan_id(out))->name, "pts_v_idw");

    // Points on one line: the flat side grows by the least margin.
    Session flat(Project::create("P"));
    // The longer side is 0.3 and grows to 0.33, which sets the cell size. The height is zero, so 5
    // % of it would leave no rows; the margin of 0.01 puts the north edge at 5.01.
    wan_points(flat, {{0, 5, 1}, {0.3, 5, 2}});
    const data::RasterGrid& f =
        wan_raster(flat, wan_run(flat, "analysis.interpolate", {{"layer", "pts"}, {"field", "v"}}));
    EXPECT_NEAR(f.georef.dx, 0.33 / 300, 1e-12);
    EXPECT_NEAR(f.georef.y0, 5.01, 1e-9);

    // The environment's cell size when none is given; a given one wins; the
    // environment's extent replaces the points' box.
    wan_run(s, "gp.env", {{"cellSize", 0.5}});
    const json env = wan_run(s, "analysis.interpolate", {{"layer", "pts"}, {"field", "v"}});
    EXPECT_EQ(wan_raster(s, env).georef.dx, 0.5);
    EXPECT_EQ(wan_raster(s, env).width, 7u);  // ceil(3.3 / 0.5)
    // The cell size is given as text and is read as a number. It applies to this run alone, since
    // the session still holds the environment's 0.5.
    const json given = wan_run(s, "analysis.interpolate",
                               {{"layer", "pts"}, {"field", "v"}, {"cellSize", "0.25"}});
    EXPECT_EQ(wan_raster(s, given).georef.dx, 0.25);
    // The extent reads west, south, east, north. The cell size of 0.5 set earlier remains in
    // force, so 40 x 30 degrees become 80 x 60 cells, and no margin is added around a given
    // extent.
    wan_run(s, "gp.env", {{"extent", {0, 0, 40, 30}}});
    const json boxed = wan_run(s, "analysis.interpolate",
                               {{"layer", "pts"}, {"field", "v"}, {"name", "  boxed "}});
    const data::RasterGrid& b = wan_raster(s, boxed);
    EXPECT_EQ(b.width, 80u);
    EXPECT_EQ(b.height, 60u);
    EXPECT_EQ(b.georef.x0, 0.0);
    EXPECT_EQ(wan_layer(s, wan_id(boxed))->name, "boxed");
}

TEST(WorkflowsAnalysis, InterpolationPowerAndNeighbourLimits) {
    Session s(Project::create("P"));
    wan_points(s, {{0, 0, 1}, {1, 0, 5}, {0, 1, 9}, {1, 1, 2}, {0.5, 0.2, 7}});
    // Samples are returned by value, so two runs can be compared although each adds a layer of its
    // own. An argument of {} becomes a null json and not an object, hence the check before
    // update().
    auto cells = [&](json extra) {
        json p = {{"layer", "pts"}, {"field", "v"}, {"cellSize", 0.1}};
        if (extra.is_object()) p.update(extra);
        return wan_raster(s, wan_run(s, "analysis.interpolate", p)).bands.at(0).samples;
    };
    // The power is held between 0.5 and 10, and equal grids show that values beyond a limit act
    // like the limit itself. An unreadable power falls back to 2.
    EXPECT_EQ(cells({{"power", 20}}), cells({{"power", 10}}));
    EXPECT_EQ(cells({{"power", 0.1}}), cells({{"power", 0.5}}));
    EXPECT_NE(cells({{"power", 10}}), cells({{"power", 2}}));
    EXPECT_EQ(cells({{"power", "x"}}), cells({{"power", 2}}));
    // Zero neighbours is raised to one, but a negative or fractional count is treated as not given
    // and means the default of 12. There are only five points, so the default weighs them all.
    EXPECT_EQ(cells({{"neighbors", 0}}), cells({{"neighbors", 1}}));
    EXPECT_EQ(cells({{"neighbors", 4.5}}), cells({}));
    EXPECT_EQ(cells({{"neighbors", -3}}), cells({{"neighbors", 12}}));
    EXPECT_NE(cells({{"neighbors", 1}}), cells({}));
    // As a command line writes it; a text is not a count.
    EXPECT_EQ(cells(json::parse(R"({"neighbors": 1})")), cells({{"neighbors", 1}}));
    EXPECT_EQ(cells({{"neighbors", "1"}}), cells({}));
}

TEST(WorkflowsAnalysis, InterpolationRefusals) {
    Session s(Project::create("P"));
    wan_points(s, {{0, 0, 1}, {1, 1, 2}});
    wan_points(s, {{0, 0, 1}}, "single");
    {
        // A layer with a raster and no geometry, to reach the refusal for layers that aren't made
        // of features.
        data::Dataset r("grid", geom::GeometryType::None, {});
        const std::uint32_t id = s.add_layer(std::move(r));
        s.map_mut().first.find_layer(id)->raster.emplace();
    }
    struct Case {
        json params;
        std::string error;
    };
    // The last case follows the extent rule: the two points span 1 degree, which grows to 1.1, and
    // 1.1 / 0.0001 gives the 11000 cells a side named in the message.
    const std::vector<Case> cases = {
        {{{"layer", "nope"}, {"field", "v"}}, "no layer named 'nope'"},
        {{{"layer", 999}, {"field", "v"}}, "no layer with id 999"},
        {{{"layer", "grid"}, {"field", "v"}}, "this works on feature layers"},
        {{{"layer", "pts"}}, "field is required"},
        {{{"layer", "pts"}, {"field", 3}}, "field is required"},
        {{{"layer", "pts"}, {"field", "depth"}}, "no field named 'depth'"},
        {{{"layer", "single"}, {"field", "v"}},
         "interpolation needs at least two points with values"},
        {{{"layer", "pts"}, {"field", "v"}, {"cellSize", -1}}, "the cell size must be positive"},
        {{{"layer", "pts"}, {"field", "v"}, {"cellSize", 0.0001}},
         "11000 × 11000 cells is too many; use a larger cell size"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wan_refusal(s, "analysis.interpolate", c.params), c.error) << c.params.dump();
    }
}

// ---- analysis.route ----

// A street grid of n x n jittered junctions near (5, 45), each block side a
// line of its own unless dropped, some with a diagonal, every line with a
// "toll" factor; written as GeoJSON with seven decimals.
struct WanStreets {
    std::string geojson;
    // Indexed as nodes[i][j], with i counting eastward and j northward, so nodes[0][8] is the
    // north-west corner.
    std::vector<std::vector<geom::Coord>> nodes;
    int n = 9;

    WanStreets() {
        WanRandom rnd{5};
        nodes.assign(n, std::vector<geom::Coord>(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Junctions are 0.01 degrees apart and move by less than 0.003, so neighbours stay
                // at least about 0.007 apart along the grid and can't merge or change places.
                nodes[i][j] = {std::stod(wan_fixed(5.0 + 0.01 * i + 0.003 * rnd.next())),
                               std::stod(wan_fixed(45.0 + 0.01 * j + 0.003 * rnd.next()))};
            }
        geojson = R"({"type":"FeatureCollection","features":[)";
        bool first = true;
        // Appends one line feature. The middle point is written only when bend is set, and then
        // the single line feature counts as two segments of a route.
        auto add = [&](geom::Coord a, geom::Coord mid, geom::Coord b, bool bend, double toll) {
            geojson += first ? "" : ",";
            first = false;
            std::string coords = "[" + wan_fixed(a.x) + "," + wan_fixed(a.y) + "]";
            if (bend) coords += ",[" + wan_fixed(mid.x) + "," + wan_fixed(mid.y) + "]";
            coords += ",[" + wan_fixed(b.x) + "," + wan_fixed(b.y) + "]";
            geojson += R"({"type":"Feature","properties":{"toll":)" + wan_fixed(toll) +
                       R"(},"geometry":{"type":"LineString","coordinates":[)" + coords + "]}}";
        };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // Looking only east, north and north-east visits each pair of neighbours once, so
                // no line is written twice in opposite directions.
                for (const auto [di, dj] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
                    if (i + di >= n || j + dj >= n) continue;
                    const double keep = rnd.next();
                    // A diagonal stays when the draw is at most 0.25, a block side when it is at
                    // least 0.2. That keeps about a quarter of the diagonals and four fifths of
                    // the sides, so routes have to find ways round gaps.
                    if (di + dj == 2 ? keep > 0.25 : keep < 0.2) continue;
                    const geom::Coord a = nodes[i][j], b = nodes[i + di][j + dj];
                    // The middle is shifted 0.001 degrees east, then rounded like the junctions so
                    // that both programs read the same bend.
                    const geom::Coord mid{std::stod(wan_fixed((a.x + b.x) / 2 + 0.001)),
                                          std::stod(wan_fixed((a.y + b.y) / 2))};
                    add(a, mid, b, rnd.next() < 0.3, 0.5 + 2.0 * rnd.next());
                }
            }
        geojson += "]}";
    }
};

// NetworkX's shortest path between two junctions over the file's lines, with
// haversine lengths on the 6,371,008.8 m sphere; weighted by the toll when
// asked. Prints the path's cost and its length.
std::optional<std::pair<double, double>> wan_networkx(const std::string& path, geom::Coord a,
                                                      geom::Coord b, bool toll) {
    // Points become integer keys in units of 1e-7 degrees, so line ends written alike fall on one
    // node. Edges have no direction, and of two between the same nodes the cheaper one stays. The
    // length is that of the route chosen by cost, not the shortest length.
    const std::string script = R"(
import json, math, sys
import networkx as nx
R = 6371008.8
def hav(p, q):
    f1, f2 = math.radians(p[1]), math.radians(q[1])
    dl = math.radians(q[0] - p[0])
    h = math.sin((f2 - f1) / 2) ** 2 + math.cos(f1) * math.cos(f2) * math.sin(dl / 2) ** 2
    return 2 * R * math.asin(min(math.sqrt(h), 1.0))
key = lambda p: (round(p[0] * 1e7), round(p[1] * 1e7))
doc = json.load(open(sys.argv[1]))
g = nx.Graph()
for f in doc["features"]:
    c = f["geometry"]["coordinates"]
    t = f["properties"]["toll"] if sys.argv[6] == "1" else 1.0
    for p, q in zip(c, c[1:]):
        d = hav(p, q)
        u, v = key(p), key(q)
        if not g.has_edge(u, v) or g[u][v]["cost"] > d * t:
            g.add_edge(u, v, cost=d * t, length=d)
s = key((float(sys.argv[2]), float(sys.argv[3])))
e = key((float(sys.argv[4]), float(sys.argv[5])))
route = nx.shortest_path(g, s, e, weight="cost")
cost = sum(g[u][v]["cost"] for u, v in zip(route, route[1:]))
length = sum(g[u][v]["length"] for u, v in zip(route, route[1:]))
print(json.dumps([cost, length]))
)";
    tests::TempDir dir;
    dir.put("route.py", script);
    // The ends are passed with seven decimals like the file, so their keys match existing nodes.
    // The last argument chooses between toll and plain length.
    const auto out = wan_output("/usr/bin/python3 '" + dir.at("route.py") + "' '" + path + "' " +
                                wan_fixed(a.x) + " " + wan_fixed(a.y) + " " + wan_fixed(b.x) + " " +
                                wan_fixed(b.y) + (toll ? " 1" : " 0"));
    if (!out) return std::nullopt;
    const json j = json::parse(*out);
    return std::pair{j[0].get<double>(), j[1].get<double>()};
}

TEST(WorkflowsAnalysis, RouteLengthMatchesNetworkx) {
    if (std::system("/usr/bin/python3 -c 'import networkx' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no networkx";
    tests::TempDir dir;
    const WanStreets streets;
    const std::string path = dir.put("streets.geojson", streets.geojson).string();
    Session s(Project::create("P"));
    ASSERT_TRUE(s.run("layer.addData", {{"path", path}}));
    // Copied as text because each route below adds another layer to the map, and the name has to
    // go on meaning the streets.
    const std::string layer = s.map().layers.front().name;

    // Two trips cross the whole grid along different diagonals and the third stays inside it. Only
    // the first can make use of the north-east diagonals all the way.
    const std::vector<std::pair<geom::Coord, geom::Coord>> trips = {
        {streets.nodes[0][0], streets.nodes[8][8]},
        {streets.nodes[0][8], streets.nodes[8][0]},
        {streets.nodes[2][7], streets.nodes[6][1]},
    };
    for (const auto& [a, b] : trips) {
        for (const bool toll : {false, true}) {
            SCOPED_TRACE(toll ? "toll" : "length");
            const auto peer = wan_networkx(path, a, b, toll);
            ASSERT_TRUE(peer);
            json params = {{"layer", layer}, {"from", {a.x, a.y}}, {"to", {b.x, b.y}}};
            if (toll) params["costField"] = "TOLL";
            const json out = wan_run(s, "analysis.route", params);
            // The tolerance is one millionth of the peer's value, so it scales with the trip. The
            // cost is in metres times the toll factor, and in plain metres without one.
            EXPECT_NEAR(out["cost"].get<double>(), peer->first, 1e-6 * peer->first);
            EXPECT_NEAR(out["lengthKm"].get<double>() * 1000.0, peer->second, 1e-6 * peer->second);
            // A line moves by at most one junction in i and in j. The first trip thus needs at
            // least 8 segments, while the other two go against the diagonals and need at least 16
            // and 10.
            EXPECT_GE(out["segments"].get<std::uint64_t>(), 8u);
            const map::Layer* added = wan_layer(s, wan_id(out));
            ASSERT_TRUE(added);
            EXPECT_EQ(added->name.rfind("Route on " + layer, 0), 0u) << added->name;
            const data::Dataset& d = added->dataset;
            EXPECT_EQ(d.geometry_type, geom::GeometryType::Polyline);
            ASSERT_EQ(d.fields.size(), 2u);
            EXPECT_EQ(d.fields[0].name, "length_km");
            EXPECT_EQ(d.fields[1].name, "cost");
            EXPECT_EQ(d.fields[1].ty, data::FieldType::Double);
            ASSERT_EQ(d.feature_count(), 1u);
            const auto& f = d.features()[0];
            // Exact equality is meant: the attribute table and the answer must carry the same
            // double, not two separate calculations.
            EXPECT_EQ(f.attrs[0].as_f64(), out["lengthKm"].get<double>());
            EXPECT_EQ(f.attrs[1].as_f64(), out["cost"].get<double>());
            const auto& line = std::get<geom::MultiLineString>(f.geometry->value);
            ASSERT_EQ(line.lines.size(), 1u);
            // The route is one unbroken line, so it has one vertex more than it has segments. Its
            // first and last vertices also show that it runs from "from" to "to".
            EXPECT_EQ(line.lines[0].size(), out["segments"].get<std::size_t>() + 1);
            EXPECT_NEAR(line.lines[0].front().x, a.x, 1e-9);
            EXPECT_NEAR(line.lines[0].back().y, b.y, 1e-9);
        }
    }
}

TEST(WorkflowsAnalysis, RouteParametersAndRefusals) {
    Session s(Project::create("P"));
    data::Dataset st("streets", geom::GeometryType::Polyline,
                     {{"factor", data::FieldType::Double, {}}});
    // Two touching lines, a gap of 0.03 degrees, and a third line. The factors of 3 on the first
    // two make a weighted cost easy to tell from a plain length.
    st.add_feature(wan_line({{0, 0}, {0.01, 0}}), {data::Value::real(3.0)});
    st.add_feature(wan_line({{0.01, 0}, {0.02, 0}}), {data::Value::real(3.0)});
    st.add_feature(wan_line({{0.05, 0}, {0.06, 0}}), {data::Value::real(1.0)});
    s.add_layer(std::move(st));
    data::Dataset poly("blocks", geom::GeometryType::Polygon, {});
    poly.add_feature(wan_square(0, 0, 1, 1), {});
    s.add_layer(std::move(poly));

    const json trip = {{"layer", "streets"}, {"from", {0, 0}}, {"to", {0.02, 0}}};
    // A cost field that is not a text means none: the cost is the length.
    json numeric = trip;
    numeric["costField"] = 5;
    const json plain = wan_run(s, "analysis.route", numeric);
    EXPECT_NEAR(plain["cost"].get<double>(), plain["lengthKm"].get<double>() * 1000.0, 1e-6);
    EXPECT_EQ(plain["segments"], 2);
    EXPECT_EQ(wan_layer(s, wan_id(plain))->name, "Route on streets");
    json costed = trip;
    costed["costField"] = "factor";
    costed["name"] = "Tolls";
    const json c = wan_run(s, "analysis.route", costed);
    // Both lines of the trip carry the factor 3, so the cost is exactly three times the length in
    // metres.
    EXPECT_NEAR(c["cost"].get<double>(), 3.0 * plain["cost"].get<double>(), 1e-6);
    EXPECT_EQ(wan_layer(s, wan_id(c))->name, "Tolls");

    struct Case {
        json params;
        std::string error;
    };
    json off = trip;
    off["to"] = {0.02, 0.001};  // about 111 m off the line
    json off_no_snap = off;
    // A negative distance acts as zero, as the expected message shows. The other case allows 100
    // m, just short of the 111 m the end lies off.
    off_no_snap["snapDistance"] = -1;
    json off_far_snap = off;
    off_far_snap["snapDistance"] = 100;
    // 0.055 is in the middle of the third line, so the end itself is on the network, but no chain
    // of lines crosses the gap to reach it.
    json apart = trip;
    apart["to"] = {0.055, 0};
    // The case with the unknown cost field has no ends at all, which fixes the order of checks:
    // the field comes before "from" and "to". A latitude of 95 is out of range and is refused like
    // a malformed pair.
    const std::vector<Case> cases = {
        {{{"layer", "nope"}}, "no layer named 'nope'"},
        {{{"layer", 999}}, "no layer with id 999"},
        {{{"layer", "blocks"}, {"from", {0, 0}}, {"to", {1, 1}}}, "routes run over a line layer"},
        {{{"layer", "streets"}, {"costField", "speed"}}, "no field named 'speed'"},
        {{{"layer", "streets"}, {"to", {0, 0}}}, "from is [lon, lat]"},
        {{{"layer", "streets"}, {"from", {0, 0}}, {"to", {0, 95}}}, "to is [lon, lat]"},
        {off_no_snap, "a route end is more than 0 m from the network"},
        {off_far_snap, "a route end is more than 100 m from the network"},
        {apart, "the two points aren't connected by the network"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(wan_refusal(s, "analysis.route", k.params), k.error) << k.params.dump();
    }
    // The default snap distance of 1 km takes the end 111 m off.
    EXPECT_TRUE(s.run("analysis.route", off));

    // Only lines passing the definition query take part.
    s.map_mut().first.find_layer_by_name("streets")->definition_query = "factor < 2";
    // Only the third line passes the filter. It begins at 0.05 degrees, over 5 km from the trip's
    // start, so the default snap distance no longer reaches.
    EXPECT_EQ(wan_refusal(s, "analysis.route", trip),
              "a route end is more than 1.0 km from the network");
}

// A layer read in place whose view holds only its first feature; its source
// yields `all`.
std::uint32_t wan_streamed(Session& s, const char* name, geom::GeometryType type,
                           std::vector<data::Feature> all) {
    // The lambda owns a copy of the features, so the provider can answer after this function has
    // returned. It looks at the query's limit and nothing else, which means filters in a query
    // have no effect on the answer.
    const auto script = [all](const data::FeatureQuery& q) -> MapScriptedProvider::Answer {
        data::FeatureQueryResult r;
        const std::size_t take = std::min<std::uint64_t>(q.limit, all.size());
        r.features.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(take));
        r.estimated_total = all.size();
        // Complete is set only when the limit cut nothing off, so a reader that asks for too few
        // can tell that more exist.
        r.complete = take == all.size();
        return r;
    };
    data::SourceInfo info;
    info.name = name;
    info.geometry_type = type;
    info.feature_count = all.size();
    map::SourceLayer source;
    source.path = std::string(name) + ".fgb";
    source.handle = std::make_shared<MapScriptedProvider>(script, info);
    map::Map& m = s.map_mut().first;
    const auto id = m.take_next_layer_id();
    map::Layer l = map::Layer::from_source(std::move(source), id);
    l.name = name;
    l.dataset.name = name;
    l.dataset.geometry_type = type;
    // The view gets just the first feature while the source reports them all. A command that works
    // on the view alone therefore gives a visibly smaller result. The list must hold at least one
    // feature.
    l.dataset.set_features({all.front()});
    m.layers.push_back(std::move(l));
    return id;
}

TEST(WorkflowsAnalysis, RoutesAndSimulationsCoverALayerReadInPlace) {
    Session s(Project::create("P"));
    std::vector<data::Feature> lines;
    for (int i = 0; i < 3; ++i) {
        // The three lines join end to end, so a route to 0.03 needs every one of them. Reading
        // only the view would leave the far end unconnected.
        data::Feature f;
        f.id = std::uint64_t(i) + 1;
        f.geometry = wan_line({{0.01 * i, 0}, {0.01 * (i + 1), 0}});
        lines.push_back(std::move(f));
    }
    const std::uint32_t streets = wan_streamed(s, "streets", geom::GeometryType::Polyline, lines);
    const json route =
        wan_run(s, "analysis.route", {{"layer", streets}, {"from", {0, 0}}, {"to", {0.03, 0}}});
    EXPECT_EQ(route["segments"], 3);
    // Running the command must not load the rest of the features into the layer's view.
    EXPECT_EQ(wan_layer(s, streets)->dataset.feature_count(), 1u);

    std::vector<data::Feature> squares;
    for (int i = 0; i < 3; ++i) {
        data::Feature f;
        f.id = std::uint64_t(i) + 1;
        f.geometry = wan_square(i, 0, i + 1, 1);
        squares.push_back(std::move(f));
    }
    const std::uint32_t blocks = wan_streamed(s, "blocks", geom::GeometryType::Polygon, squares);
    // Two points in each of the three squares of the source make 6; the one square in the view
    // would have given 2.
    const json all = wan_run(s, "analysis.simulate", {{"layer", blocks}, {"count", 2}});
    EXPECT_EQ(all["points"], 6);
    // A selection names features of the view: only those are used.
    s.map_mut().first.find_layer(blocks)->selection = {0};
    // The selected position 0 is a single square, so two points are expected even though the
    // source has three squares.
    const json picked = wan_run(s, "analysis.simulate", {{"layer", blocks}, {"count", 2}});
    EXPECT_EQ(picked["points"], 2);
}

// ---- analysis.simulate ----

// Every point within the polygon it names, by OGR's own test over the two
// files.
std::optional<std::string> wan_outside(const std::string& polygons, const std::string& points) {
    // The "polygon" attribute is used as an index into the file's features, so it must be the
    // feature's position counted from zero. Within() is false for a point on the boundary. The
    // total is printed too, so that points lost on the way would be noticed.
    const std::string script = R"(
import sys
from osgeo import ogr
countries = ogr.Open(sys.argv[1])
polys = [f.GetGeometryRef().Clone() for f in countries.GetLayer()]
points = ogr.Open(sys.argv[2])
bad = 0
total = 0
for f in points.GetLayer():
    total += 1
    if not f.GetGeometryRef().Within(polys[f.GetField("polygon")]):
        bad += 1
print(bad, total)
)";
    tests::TempDir dir;
    dir.put("within.py", script);
    return wan_output("/usr/bin/python3 '" + dir.at("within.py") + "' '" + polygons + "' '" +
                      points + "'");
}

std::string wan_points_geojson(const data::Dataset& d) {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    char buf[128];
    bool first = true;
    for (const auto& f : d.features()) {
        const auto& p = std::get<geom::Point>(f.geometry->value).c;
        // Seventeen significant digits bring a double back exactly, so OGR tests the very points
        // that were made and not rounded neighbours that might fall across a border.
        std::snprintf(buf, sizeof buf, "%.17g,%.17g", p.x, p.y);
        out += first ? "" : ",";
        first = false;
        out += R"({"type":"Feature","properties":{"polygon":)" +
               std::to_string(*f.attrs[0].as_int()) +
               R"(},"geometry":{"type":"Point","coordinates":[)" + buf + "]}}";
    }
    return out + "]}";
}

TEST(WorkflowsAnalysis, SimulatedPointsRepeatAndLieInsideTheirCountries) {
    if (std::system("/usr/bin/python3 -c 'from osgeo import ogr' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no python3-gdal";
    const std::string countries = wan_atlas("countries-default.geojson");
    Session s(Project::create("P"));
    ASSERT_TRUE(s.run("layer.addData", {{"path", countries}}));
    const map::Layer& source = s.map().layers.front();
    const std::string name = source.name;
    const std::size_t polygons = source.dataset.feature_count();
    ASSERT_GT(polygons, 100u);

    const json params = {{"layer", name}, {"count", 3}, {"seed", 7}};
    const json a = wan_run(s, "analysis.simulate", params);
    const json b = wan_run(s, "analysis.simulate", params);
    // These are copies, because another simulation runs below while the first result is still
    // needed.
    const data::Dataset da = wan_layer(s, wan_id(a))->dataset;
    const data::Dataset db = wan_layer(s, wan_id(b))->dataset;
    EXPECT_EQ(wan_layer(s, wan_id(a))->name, name + "_simulated");
    EXPECT_EQ(da.geometry_type, geom::GeometryType::Point);
    ASSERT_EQ(da.fields.size(), 1u);
    EXPECT_EQ(da.fields[0].name, "polygon");
    EXPECT_EQ(da.fields[0].ty, data::FieldType::Integer);
    EXPECT_EQ(a["points"], da.feature_count());
    // Three points are asked of each polygon, but the check only demands more than two on average,
    // which leaves room for polygons that receive fewer.
    EXPECT_GT(da.feature_count(), 2 * polygons);
    ASSERT_EQ(da.feature_count(), db.feature_count());
    for (std::size_t i = 0; i < da.feature_count(); ++i) {
        EXPECT_EQ(da.features()[i].geometry, db.features()[i].geometry);
        EXPECT_EQ(da.features()[i].attrs, db.features()[i].attrs);
    }
    // Another seed, other points.
    json other = params;
    other["seed"] = 8;
    const data::Dataset dc = wan_layer(s, wan_id(wan_run(s, "analysis.simulate", other)))->dataset;
    EXPECT_NE(dc.features()[0].geometry, da.features()[0].geometry);

    tests::TempDir dir;
    const std::string pts = dir.put("pts.geojson", wan_points_geojson(da)).string();
    const auto outside = wan_outside(countries, pts);
    ASSERT_TRUE(outside);
    // The script prints the misses and then the total, and print() ends the line. Comparing the
    // whole text checks both that no point is outside and that all were read.
    EXPECT_EQ(*outside, "0 " + std::to_string(da.feature_count()) + "\n");
}

// Four squares with a number each; the second selected in some cases.
struct WanSquares {
    Session s{Project::create("P")};
    // The values of "n" cover the readings of a count: a fraction, a negative number, padded
    // numeric text, a boolean and a null. The text column holds nothing that reads as a number.
    WanSquares() {
        data::Dataset d("squares", geom::GeometryType::Polygon,
                        {{"n", data::FieldType::Double, {}}, {"t", data::FieldType::Text, {}}});
        d.add_feature(wan_square(0, 0, 1, 1), {data::Value::real(2.5), data::Value::text("x")});
        d.add_feature(wan_square(2, 0, 3, 1), {data::Value::real(-3), data::Value::text("x")});
        d.add_feature(wan_square(4, 0, 5, 1), {data::Value::text(" 4 "), data::Value::text("x")});
        d.add_feature(wan_square(6, 0, 7, 1), {data::Value::boolean(true), data::Value::text("x")});
        d.add_feature(wan_square(8, 0, 9, 1), {data::Value::null(), data::Value::text("x")});
        s.add_layer(std::move(d));
    }
    // Points per polygon position.
    std::vector<std::size_t> per_polygon(const json& answer) const {
        // One slot for each of the five squares, so a square without points shows as 0. at()
        // throws if a point names a position beyond them.
        std::vector<std::size_t> out(5, 0);
        for (const auto& f : wan_layer(s, wan_id(answer))->dataset.features())
            ++out.at(*f.attrs[0].as_int());
        return out;
    }
};

TEST(WorkflowsAnalysis, SimulationCountsFromAField) {
    WanSquares q;
    using Counts = std::vector<std::size_t>;
    struct Case {
        json extra;
        Counts counts;
    };
    // The count is the value times the rate, rounded: 2.5 gives 3, and with rate 2 it gives 5.
    // Negative and null values give none, and a rate of -2 gives none even for the -3, whose
    // product would be positive. A fixed count of 0 is raised to 1, and without count or field it
    // is 100.
    const std::vector<Case> cases = {
        {{{"field", "N"}}, {3, 0, 4, 1, 0}},
        {{{"field", "n"}, {"rate", 2}}, {5, 0, 8, 2, 0}},
        {{{"field", "n"}, {"rate", 0.2}}, {1, 0, 1, 0, 0}},  // 0.5 rounds up, 0.2 down
        {{{"field", "n"}, {"rate", -2}}, {0, 0, 0, 0, 0}},
        {{{"field", "t"}}, {0, 0, 0, 0, 0}},
        {{{"count", 4}}, {4, 4, 4, 4, 4}},
        {{{"count", 0}}, {1, 1, 1, 1, 1}},
        {{{"count", "2"}}, {2, 2, 2, 2, 2}},
        {{{"field", 9}, {"count", 2}}, {2, 2, 2, 2, 2}},  // a field that isn't a text: none
        {{}, {100, 100, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        json params = {{"layer", "squares"}};
        if (c.extra.is_object()) params.update(c.extra);
        const json out = wan_run(q.s, "analysis.simulate", params);
        EXPECT_EQ(q.per_polygon(out), c.counts) << params.dump();
    }

    // Each polygon is drawn with the seed plus its position.
    const json seeded =
        wan_run(q.s, "analysis.simulate", {{"layer", "squares"}, {"field", "n"}, {"seed", 9.8}});
    const data::Dataset& source = q.s.map().find_layer_by_name("squares")->dataset;
    // Position 2 is the square whose text value reads as 4. The seed 9.8 is cut to 9, and its own
    // position is added to that.
    const std::uint64_t third[] = {2};
    const auto expected = analysis::random_points_in_polygons(source, third, 4, 9 + 2);
    const auto& made = wan_layer(q.s, wan_id(seeded))->dataset.features();
    // The counts are 3, 0, 4, 1 and 0, together 8. Points are stored in polygon order, so those of
    // position 2 start at index 3.
    ASSERT_EQ(made.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(made[3 + i].geometry, geom::Geometry::point(expected[i].x, expected[i].y));
    }

    // The selection, when there is one, picks the polygons.
    q.s.map_mut().first.find_layer_by_name("squares")->selection = {3, 0};
    // The selection lists position 3 before 0, and both get their two points while the other
    // squares get none.
    EXPECT_EQ(
        q.per_polygon(wan_run(q.s, "analysis.simulate", {{"layer", "squares"}, {"count", 2}})),
        (Counts{2, 0, 0, 2, 0}));
}

// Polygons without area reject every candidate; counted from a field, they
// share the one budget of draws, so a polygon after them gets no points
// rather than each of them spending a budget of its own.
TEST(WorkflowsAnalysis, SimulationFromAFieldSharesOneDrawBudget) {
    Session s{Project::create("P")};
    data::Dataset d("flat", geom::GeometryType::Polygon, {{"n", data::FieldType::Double, {}}});
    for (int i = 0; i < 3; ++i) {
        // Three corners on one line: a polygon of no area.
        d.add_feature(geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {1, 1}, {2, 2}, {0, 0}}}}}),
                      {data::Value::real(100000)});
    }
    d.add_feature(wan_square(4, 0, 5, 1), {data::Value::real(5)});
    s.add_layer(std::move(d));
    // Every draw in a polygon without area is wasted, so each one uses up its full allowance of
    // draws for 100,000 points.
    const std::uint64_t per_sliver = 100000 * analysis::kRandomPointDrawsPerPoint;
    // These two conditions make the expected message hold: the budget outlasts two of the flat
    // polygons and is used up in the third. If the constants change, the test stops here instead
    // of failing on the text further down.
    ASSERT_LT(2 * per_sliver, analysis::kRandomPointDrawBudget);
    ASSERT_GE(3 * per_sliver, analysis::kRandomPointDrawBudget);
    const json out = wan_run(s, "analysis.simulate", {{"layer", "flat"}, {"field", "n"}});
    // The command succeeds with no points. The square in fourth place asked for five, but the
    // draws were gone before its turn.
    EXPECT_EQ(out["points"], 0);
    // The log keeps entries from earlier commands, so calling this again after the second run and
    // getting the same single entry shows that nothing was added.
    const auto stops = [&] {
        std::vector<std::string> infos;
        for (const auto& entry : s.log.entries) {
            if (entry.level == MessageLevel::Info && entry.text.starts_with("the simulation"))
                infos.push_back(entry.text);
        }
        return infos;
    };
    const std::vector<std::string> once = {
        "the simulation stopped after 3 of 4 polygons: too many candidate points fell outside "
        "them"};
    EXPECT_EQ(stops(), once);
    // Only the square: nothing stops early, nothing more is said.
    s.map_mut().first.find_layer_by_name("flat")->selection = {3};
    EXPECT_EQ(wan_run(s, "analysis.simulate", {{"layer", "flat"}, {"field", "n"}})["points"], 5);
    EXPECT_EQ(stops(), once);
}

TEST(WorkflowsAnalysis, SimulationSeeds) {
    WanSquares q;
    // Returns the geometry by value, so two runs can be compared side by side. One point in each
    // square is enough, as the first comes from position 0 and depends on the seed alone.
    auto first_point = [&](json extra) {
        json params = {{"layer", "squares"}, {"count", 1}};
        if (extra.is_object()) params.update(extra);
        return wan_layer(q.s, wan_id(wan_run(q.s, "analysis.simulate", params)))
            ->dataset.features()[0]
            .geometry;
    };
    // The default seed is 42, and a text that isn't a number falls back to it.
    EXPECT_EQ(first_point({}), first_point({{"seed", 42}}));
    EXPECT_EQ(first_point({{"seed", "x"}}), first_point({{"seed", 42}}));
    // Out-of-range seeds are moved to the nearest limit, a negative one to 0 and 1e30 to the
    // largest 64-bit value. Fractions are cut off, also in numeric text.
    EXPECT_EQ(first_point({{"seed", -4}}), first_point({{"seed", 0}}));
    EXPECT_EQ(first_point({{"seed", " 7.9 "}}), first_point({{"seed", 7}}));
    EXPECT_EQ(first_point({{"seed", 1e30}}), first_point({{"seed", 18446744073709551615ULL}}));
    EXPECT_NE(first_point({{"seed", 7}}), first_point({{"seed", 8}}));
}

TEST(WorkflowsAnalysis, SimulationRefusals) {
    Session s(Project::create("P"));
    data::Dataset lines("roads", geom::GeometryType::Polyline, {});
    lines.add_feature(wan_line({{0, 0}, {1, 1}}), {});
    s.add_layer(std::move(lines));
    // 20,000 tiny squares.
    data::Dataset many("cells", geom::GeometryType::Polygon, {});
    // Integer division lays the squares out in 100 rows of 200. At 51 points each they would make
    // 1,020,000, just over the limit of a million.
    for (int i = 0; i < 20000; ++i) {
        const double x = (i % 200) * 0.01, y = (i / 200) * 0.01;
        many.add_feature(wan_square(x, y, x + 0.01, y + 0.01), {});
    }
    s.add_layer(std::move(many));
    // Eleven squares asking for 100,000 points each by their field.
    data::Dataset rich("rich", geom::GeometryType::Polygon, {{"n", data::FieldType::Integer, {}}});
    // Each value of 250,000 is capped at 100,000 points, so eleven squares ask for 1,100,000 and
    // are refused, while ten would fit.
    for (int i = 0; i < 11; ++i) {
        rich.add_feature(wan_square(i, 0, i + 1, 1), {data::Value::integer(250000)});
    }
    s.add_layer(std::move(rich));

    struct Case {
        json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"layer", "nope"}}, "no layer named 'nope'"},
        {{{"layer", 999}}, "no layer with id 999"},
        {{{"layer", "roads"}}, "points are simulated inside polygons"},
        {{{"layer", "rich"}, {"field", "pop"}}, "no field named 'pop'"},
        {{{"layer", "cells"}, {"count", 51}},
         "that would make more than a million points; lower the count"},
        {{{"layer", "rich"}, {"field", "n"}},
         "that would make more than a million points; lower the rate"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wan_refusal(s, "analysis.simulate", c.params), c.error) << c.params.dump();
    }
    // Fifty in each of the 20,000 squares is a million: allowed.
    const json ok = wan_run(s, "analysis.simulate", {{"layer", "cells"}, {"count", 50}});
    // The limit is inclusive: exactly a million points are made, where one more in each square was
    // refused above.
    EXPECT_EQ(ok["points"], 1000000);
    // Ten polygons at the 100,000 cap make exactly a million: allowed too.
    s.map_mut().first.find_layer_by_name("rich")->dataset.features_mut().pop_back();
    // Without the cap the ten squares would ask for 2,500,000 points, so this success proves that
    // the cap is applied before the total is checked.
    const json ten = wan_run(s, "analysis.simulate", {{"layer", "rich"}, {"field", "n"}});
    EXPECT_EQ(ten["points"], 1000000);
}

}  // namespace
}  // namespace orvella::engine
