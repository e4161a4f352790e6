// Tissot's indicatrix tool: its grid rules and messages through a small host,
// the circles against PROJ's geod on the same sphere, and the distortion
// figures against the indicatrix of the host's own projection.
#include "analysis/vector/tissot_tool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/tissot.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/measure_peers.hpp"
#include "data/crs/proj_adapter.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis {
namespace tissot_tool_test {

using geom::Coord;
using nlohmann::json;

// A map on the globe (no projection) with a view.
class GlobeHost : public tests::FakeToolHost {
  public:
    // Left at its default it means that there is no map view: the tool then refuses the area "Map
    // Extent".
    MapView view;
    MapView map_view() override { return view; }
};

// A map in Web Mercator, as the session's default map is.
class MercatorHost : public GlobeHost {
  public:
    // This text turns up in two places, the tool's message and the `projection` field of every
    // circle.
    std::optional<std::string> map_projection_text() override { return "Web Mercator"; }
    std::optional<std::pair<double, double>> project_lonlat(double lon, double lat) override {
        const Coord at = geom::web_mercator_forward(lon, lat);
        return std::pair{at.x, at.y};
    }
};

// A map in PROJ's orthographic view of the hemisphere about (0, 0): the far
// side has no place on it.
class OrthographicHost : public GlobeHost {
  public:
    // The transformer can only be built once both definitions are parsed, so it lives in an
    // optional that the constructor fills. Its input is in degrees, as the tool passes longitudes
    // and latitudes.
    OrthographicHost() {
        const auto from = data::proj::Definition::parse("+proj=longlat +ellps=WGS84");
        const auto to = data::proj::Definition::parse("+proj=ortho +lat_0=0 +lon_0=0 +ellps=WGS84");
        auto made = data::proj::Transformer::create(*from, *to, data::proj::AngleUnit::Degrees);
        EXPECT_TRUE(made);
        transformer.emplace(std::move(*made));
    }
    std::optional<std::string> map_projection_text() override { return "Orthographic"; }
    std::optional<std::pair<double, double>> project_lonlat(double lon, double lat) override {
        // transform() works in place: after it succeeds, `lon` and `lat` hold the projected x and
        // y. Both are parameters taken by value, so the caller's numbers stay as they were. A
        // false result means the point has no place on the map and becomes nullopt.
        if (!transformer->transform(lon, lat)) return std::nullopt;
        return std::pair{lon, lat};
    }
    std::optional<data::proj::Transformer> transformer;
};

// The layer stores lat in field 0 and lon in field 1, whereas a Coord is x then y, so the two are
// swapped here.
std::vector<Coord> centres_of(const data::Dataset& layer) {
    std::vector<Coord> out;
    for (const data::Feature& f : layer.features())
        out.push_back({*f.attrs[1].as_float(), *f.attrs[0].as_float()});
    return out;
}

// Expects one polygon made of a single ring, without holes. The reference points into the feature,
// so the layer must outlive it.
const geom::Ring& ring_of(const data::Feature& feature) {
    const auto& polygons = std::get<geom::MultiPolygon>(feature.geometry->value).polygons;
    EXPECT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].size(), 1u);
    return polygons[0][0];
}

TEST(TissotTool, DefaultsOverTheWorldInWebMercator) {
    MercatorHost host;
    // Empty parameters bring in every default: radius 500 km, spacing 30° and the whole world.
    const tests::NewLayerRun ran = tests::new_layer_of(host, "tissot", json::object());
    ASSERT_EQ(ran.messages.size(), 1u);
    EXPECT_EQ(ran.messages[0],
              "Tissot's indicatrix: 55 circles of 500 km, every 30°; distortion fields for Web "
              "Mercator (they don't follow later projection changes)");
    const data::Dataset& layer = ran.layer;
    EXPECT_EQ(layer.name, "Tissot");
    EXPECT_EQ(layer.geometry_type, geom::GeometryType::Polygon);
    std::vector<std::string> names;
    for (const data::Field& f : layer.fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lat", "lon", "projection", "h", "k", "a", "b",
                                               "area_scale", "max_angle"}));
    EXPECT_EQ(layer.fields[2].ty, data::FieldType::Text);
    EXPECT_EQ(layer.fields[8].ty, data::FieldType::Double);

    // Row by row from the south, west to east within a row.
    std::vector<Coord> want;
    // Five latitudes from -60 to 60 times eleven longitudes from -150 to 150 make the 55 circles.
    // The poles and the 180° meridian have none. The comparison below is of ordered lists, so the
    // row order is tested too.
    for (int lat = -60; lat <= 60; lat += 30) {
        for (int lon = -150; lon <= 150; lon += 30) want.push_back({double(lon), double(lat)});
    }
    EXPECT_EQ(centres_of(layer), want);

    for (const data::Feature& f : layer.features()) {
        EXPECT_EQ(*f.attrs[2].as_text(), "Web Mercator");
        const geom::Ring& ring = ring_of(f);
        // 72 vertices, one every 5° of azimuth, plus the first one repeated to close the ring.
        // tissot_circle itself returns only the 72.
        ASSERT_EQ(ring.size(), 73u);
        EXPECT_EQ(ring.front(), ring.back());
        // The figures are the indicatrix of the host's projection, to 4 decimals.
        const Coord centre{*f.attrs[1].as_float(), *f.attrs[0].as_float()};
        // The same host that served the tool projects the points here, so this checks how the
        // figures reach the fields, not whether they are right; the next test compares them with
        // PROJ's.
        const auto figures = tissot_indicatrix(
            [&host](double lon, double lat) { return host.project_lonlat(lon, lat); }, centre.x,
            centre.y);
        ASSERT_TRUE(figures);
        // In the order of fields 3 to 8: h, k, a, b, area_scale and max_angle.
        const double expected[] = {figures->h,          figures->k,
                                   figures->a,          figures->b,
                                   figures->area_scale, figures->max_angular_distortion};
        for (std::size_t i = 0; i < 6; ++i) {
            // Exact equality works because both sides round in the same way: 1.23456 becomes
            // 12345.6, then 12346, then 1.2346.
            EXPECT_EQ(*f.attrs[3 + i].as_float(), std::round(expected[i] * 1e4) / 1e4)
                << centre.x << " " << centre.y << " " << i;
        }
    }
}

TEST(TissotTool, WebMercatorFiguresEqualProjsFactors) {
    // A missing proj program skips the test rather than failing it, so the suite still runs on
    // machines without PROJ's tools.
    if (!std::filesystem::exists("/usr/bin/proj"))
        GTEST_SKIP() << "PROJ's proj is missing (Debian package proj-bin)";
    MercatorHost host;
    const tests::NewLayerRun ran = tests::new_layer_of(host, "tissot", json::object());
    const std::vector<Coord> centres = centres_of(ran.layer);
    tests::TempDir dir;
    // One line of "lon lat" for each centre, in the layer's order, so that answer i belongs to
    // feature i.
    std::string input;
    for (const Coord c : centres)
        input += tests::exact_text(c.x) + " " + tests::exact_text(c.y) + "\n";
    const auto out = tests::run_peer(
        "proj", {"-S", "+proj=webmerc", "+ellps=WGS84", dir.put("p.txt", input).string()});
    ASSERT_TRUE(out) << out.error();
    std::string text = *out;
    for (char& c : text) {
        // proj puts the scale factors in angle brackets after x and y. Blanking the brackets
        // leaves plain numbers separated by spaces.
        if (c == '<' || c == '>') c = ' ';
    }
    const std::vector<double> numbers = tests::numbers_in(text);
    // Eight numbers a centre, 440 for the 55. A centre that proj could not answer would shift all
    // the later ones, so a wrong total stops the test here.
    ASSERT_EQ(numbers.size(), centres.size() * 8);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<data::Value>& v = ran.layer.features()[i].attrs;
        // proj: x y h k s omega a b; ours: h k a b area_scale max_angle.
        const double* p = &numbers[i * 8];
        // Pairs each of our fields with proj's figure of the same meaning, as the orders differ:
        // our area_scale in field 7 is proj's s at 4, and our max_angle in field 8 is its omega at
        // 5.
        const double pairs[][2] = {{*v[3].as_float(), p[2]}, {*v[4].as_float(), p[3]},
                                   {*v[5].as_float(), p[6]}, {*v[6].as_float(), p[7]},
                                   {*v[7].as_float(), p[4]}, {*v[8].as_float(), p[5]}};
        // The fixed part covers our rounding to four decimals, at most 5e-5, with a little to
        // spare. The relative part grows with the figure, because proj's printed digits are
        // limited too: at 90 it adds 4.5e-4.
        for (const auto& pair : pairs)
            EXPECT_NEAR(pair[0], pair[1], 5.1e-5 + 5e-6 * std::fabs(pair[1]));
    }
}

// Rows stop short of the poles, and sooner for large circles. At 0.01° the count is 17001 rows
// from -85 to 85 times 35999 longitudes, or 612018999; at 2° it is 85 rows from -84 to 84 times
// 179, or 15215. With a radius of 2500 km and a spacing of 10° the rows end at 60 instead of 80,
// leaving 13 times 35, or 455.
TEST(TissotTool, GridRulesAndMessages) {
    // An empty `lats` or `lons` means that the grid lines are not checked in that case, not that
    // none are expected.
    struct Case {
        const char* what;
        const char* params;
        MapView view;
        std::string outcome;  // the message's head, or the error
        std::vector<double> lats;
        std::vector<double> lons;
    };
    // Doubles as the mark of success: an outcome that starts with it is a message, and any other
    // is an error text.
    const std::string ok = "Tissot's indicatrix: ";
    const std::vector<double> world30 = {-150, -120, -90, -60, -30, 0, 30, 60, 90, 120, 150};
    // Views are given as west, south, east, north. A view from -300 to 300 is cut to one turn from
    // its west edge, which leaves -270, -180, -90 and 0. One from -1000 starts no further west
    // than -540, and -180, a full turn on, would repeat it and is left out. Longitudes are not
    // wrapped into -180 to 180. Radius or spacing values that can't be read as numbers, such as
    // "abc", null or [1], fall back to the defaults, but numbers out of range are errors.
    const Case cases[] = {
        {"spacing 90",
         R"({"spacing":90})",
         {},
         ok + "3 circles of 500 km, every 90°",
         {0},
         {-90, 0, 90}},
        {"radius 2500",
         R"({"radius":2500})",
         {},
         ok + "55 circles of 2500 km, every 30°",
         {-60, -30, 0, 30, 60},
         world30},
        {"radius 2500 at 10",
         R"({"radius":2500,"spacing":10})",
         {},
         ok + "455 circles of 2500 km, every 10°",
         {-60, -50, -40, -30, -20, -10, 0, 10, 20, 30, 40, 50, 60},
         {}},
        {"radius as text",
         R"({"radius":" 250 "})",
         {},
         ok + "55 circles of 250 km, every 30°",
         {},
         {}},
        {"spacing as text",
         R"({"spacing":"90"})",
         {},
         ok + "3 circles of 500 km, every 90°",
         {},
         {}},
        {"radius abc", R"({"radius":"abc"})", {}, ok + "55 circles of 500 km, every 30°", {}, {}},
        {"radius null",
         R"({"radius":null,"spacing":[1]})",
         {},
         ok + "55 circles of 500 km, every 30°",
         {},
         {}},
        {"smallest radius",
         R"({"radius":0.001})",
         {},
         ok + "55 circles of 0.001 km, every 30°",
         {},
         {}},
        {"half a km",
         R"({"radius":0.5,"spacing":45})",
         {},
         ok + "21 circles of 0.5 km, every 45°",
         {-45, 0, 45},
         {-135, -90, -45, 0, 45, 90, 135}},
        {"radius 0", R"({"radius":0})", {}, "Radius must be between 1 m and 2500 km", {}, {}},
        {"radius past 2500",
         R"({"radius":2500.001})",
         {},
         "Radius must be between 1 m and 2500 km",
         {},
         {}},
        {"spacing below",
         R"({"spacing":0.0099})",
         {},
         "Spacing must be between 0.01° and 90°",
         {},
         {}},
        {"spacing above",
         R"({"spacing":"90.5"})",
         {},
         "Spacing must be between 0.01° and 90°",
         {},
         {}},
        {"spacing 0.01",
         R"({"spacing":0.01})",
         {},
         "612018999 circles is too many (at most 10000): use a larger spacing",
         {},
         {}},
        {"spacing 2 is 80 by 180",
         R"({"spacing":2})",
         {},
         "15215 circles is too many (at most 10000): use a larger spacing",
         {},
         {}},
        {"map extent past a turn",
         R"({"spacing":90,"area":"Map Extent"})",
         {true, -300, -10, 300, 10},
         ok + "4 circles of 500 km, every 90°",
         {0},
         {-270, -180, -90, 0}},
        {"map extent of a country",
         R"({"spacing":5,"radius":100,"area":"Map Extent"})",
         {true, 5.8, 47.2, 15.1, 55.1},
         ok + "4 circles of 100 km, every 5°",
         {50, 55},
         {10, 15}},
        {"map extent beyond a turn and a half",
         R"({"spacing":90,"area":"Map Extent"})",
         {true, -1000, -10, 1000, 10},
         ok + "4 circles of 500 km, every 90°",
         {0},
         {-540, -450, -360, -270}},
        {"no map view",
         R"({"area":"Map Extent"})",
         {},
         "There's no map view to fill; choose World",
         {},
         {}},
        {"a view between grid lines",
         R"({"area":"Map Extent"})",
         {true, 1, 1, 2, 2},
         "No grid point every 30° falls in the area: use a smaller spacing",
         {},
         {}},
        {"a polar view",
         R"({"area":"Map Extent","spacing":0.5})",
         {true, -10, 89.6, 10, 90},
         "No grid point every 0.5° falls in the area: use a smaller spacing",
         {},
         {}},
        {"the world by name",
         R"({"area":"World"})",
         {true, 1, 1, 2, 2},
         ok + "55 circles of 500 km, every 30°",
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlobeHost host;
        host.view = c.view;
        const auto ran = tests::run_new_layer(host, "tissot", json::parse(c.params));
        if (c.outcome.starts_with(ok)) {
            ASSERT_TRUE(ran) << ran.error();
            ASSERT_EQ(ran->messages.size(), 1u);
            // GlobeHost names no projection, so each successful run ends with this note in place
            // of the distortion fields.
            EXPECT_EQ(ran->messages[0], c.outcome + "; no distortion fields on the globe");
            // Sets reduce the grid to its distinct rows and columns: 55 centres become 5 latitudes
            // and 11 longitudes. The order within the layer is not tested here.
            std::set<double> lats;
            std::set<double> lons;
            for (const Coord centre : centres_of(ran->layer)) {
                lats.insert(centre.y);
                lons.insert(centre.x);
            }
            // Compared without a tolerance, so every grid line must come out as exactly the double
            // written in the case.
            if (!c.lats.empty()) EXPECT_EQ(lats, std::set<double>(c.lats.begin(), c.lats.end()));
            if (!c.lons.empty()) EXPECT_EQ(lons, std::set<double>(c.lons.begin(), c.lons.end()));
        } else {
            ASSERT_FALSE(ran);
            EXPECT_EQ(ran.error(), c.outcome);
        }
    }
}

TEST(TissotTool, OnlyTheExactTextMapExtentFillsTheView) {
    // The run function itself, without the driver's spelling of choices.
    GlobeHost host;
    // The host has no view, which is what tells the two areas apart: a text taken for "Map Extent"
    // would fail, while the world gives 55 circles. Wrong case, a trailing space, an empty text
    // and an unknown name all have to give the world.
    for (const char* area : {"map extent", "Map Extent ", "", "Europe"}) {
        const auto out = run_tissot(host, json{{"area", area}});
        ASSERT_TRUE(out) << area;
        EXPECT_EQ(std::get<NewLayer>(out->result).dataset.feature_count(), 55u) << area;
    }
    // The exact text does ask for the view, and fails because there is none.
    EXPECT_FALSE(run_tissot(host, json{{"area", "Map Extent"}}));
    // Parameters that are not an object are accepted rather than refused.
    EXPECT_TRUE(run_tissot(host, json::array()));
}

TEST(TissotTool, OnTheGlobeOnlyTheCentresAndANamedOutput) {
    GlobeHost host;
    const tests::NewLayerRun ran =
        tests::new_layer_of(host, "tissot", json{{"spacing", 90}, {"output", "  rings "}});
    // The spaces around the given name are trimmed; at the end of this test a name of spaces alone
    // counts as none and gives "Tissot".
    EXPECT_EQ(ran.layer.name, "rings");
    // Without a projection the seven further fields are left out altogether, not filled with Nulls
    // as they are for a centre beyond a projection's edge.
    ASSERT_EQ(ran.layer.fields.size(), 2u);
    EXPECT_EQ(ran.layer.fields[0].name, "lat");
    EXPECT_EQ(ran.layer.fields[1].name, "lon");
    for (const data::Feature& f : ran.layer.features()) EXPECT_EQ(f.attrs.size(), 2u);
    EXPECT_EQ(tests::new_layer_of(host, "tissot", json{{"output", " "}}).layer.name, "Tissot");
}

TEST(TissotTool, CirclesBeyondTheProjectionsEdgeKeepTheirShapeWithoutFigures) {
    OrthographicHost host;
    const tests::NewLayerRun ran = tests::new_layer_of(host, "tissot", json::object());
    // A centre without a place on the map is not dropped: its circle is drawn on the sphere, which
    // needs no projection.
    ASSERT_EQ(ran.layer.feature_count(), 55u);
    std::size_t nulls = 0;
    for (const data::Feature& f : ran.layer.features()) {
        const double lon = *f.attrs[1].as_float();
        EXPECT_EQ(ring_of(f).size(), 73u);
        // Field 3 is h, the first of the six figures. The loop below requires the other five to be
        // Null or set along with it.
        const bool none = f.attrs[3].is_null();
        // The probes of a centre on the edge meridian reach past it too.
        EXPECT_EQ(none, std::fabs(lon) >= 90) << lon;
        for (std::size_t i = 3; i < 9; ++i) EXPECT_EQ(f.attrs[i].is_null(), none);
        nulls += none;
    }
    // Six of the eleven longitudes are at 90° or more from the middle, so 6 times 5 rows, or 30 of
    // the 55 circles, have no figures. The message must give the same number as was counted here.
    EXPECT_GT(nulls, 0u);
    EXPECT_EQ(ran.messages.at(0),
              "Tissot's indicatrix: 55 circles of 500 km, every 30°; distortion fields for "
              "Orthographic (they don't follow later projection changes); " +
                  std::to_string(nulls) + " at the projection's edge or beyond it have none");
}

TEST(TissotCircle, VerticesLieAtTheRadiusOnTheirAzimuths) {
    if (!std::filesystem::exists("/usr/bin/geod"))
        GTEST_SKIP() << "PROJ's geod is missing (Debian package proj-bin)";
    // Radii are in metres here, whereas the tool's parameter is in kilometres.
    struct Case {
        Coord centre;
        double radius;
        bool azimuths;  // geod's azimuth from a pole is measured otherwise
    };
    // Chosen for the awkward places: a circle across the 180° meridian, a centre at longitude 200,
    // a radius of one metre, a centre half a degree from the pole whose 50 km circle just stays
    // clear of it, and both poles themselves.
    const Case cases[] = {
        {{0, 0}, 500000, true},   {{30, 60}, 500000, true},    {{-150, -60}, 2500000, true},
        {{200, 45}, 1, true},     {{179.9, 10}, 100000, true}, {{10, 89.5}, 50000, true},
        {{0, 90}, 500000, false}, {{60, -90}, 300000, false},
    };
    std::vector<std::pair<Coord, Coord>> legs;
    for (const Case& c : cases) {
        const std::vector<Coord> ring = tissot_circle(c.centre.x, c.centre.y, c.radius);
        ASSERT_EQ(ring.size(), 72u);
        // All the circles go into one flat list, so that geod is started once for everything
        // rather than once for each circle.
        for (const Coord v : ring) legs.emplace_back(c.centre, v);
    }
    const std::vector<tests::GeodLeg> answered = tests::geod_inverse(legs);
    ASSERT_EQ(answered.size(), legs.size());
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        for (int k = 0; k < 72; ++k) {
            SCOPED_TRACE(std::to_string(n) + " vertex " + std::to_string(k));
            // Each case fills 72 places in a row, so vertex 3 of case 2 is at 2 * 72 + 3 = 147.
            const tests::GeodLeg& leg = answered[n * 72 + k];
            // The distance is checked for the poles as well; only the azimuth check is skipped
            // there.
            EXPECT_NEAR(leg.distance, cases[n].radius, 1e-6);
            if (!cases[n].azimuths) continue;
            // Vertex k should lie at azimuth 360 - 5k. geod may give the same direction as a
            // negative angle: for k = 18, -90 less 270 is -360, which fmod brings to 0. The two
            // steps below fold what is left into -180 to 180, so that -359.9999999 counts as a
            // tiny difference and not as nearly a full turn.
            double turn = std::fmod(leg.azimuth - (360.0 - 5.0 * k), 360.0);
            if (turn > 180) turn -= 360;
            if (turn < -180) turn += 360;
            EXPECT_NEAR(turn, 0.0, 1e-6);
        }
    }
    // North first, then turning west; longitudes are not wrapped.
    const std::vector<Coord> east = tissot_circle(200, 45, 1000);
    // Stays near 200 instead of becoming -160, so a ring is not torn apart where it passes 180°.
    EXPECT_NEAR(east[0].x, 200, 1e-12);
    EXPECT_GT(east[0].y, 45);
    // 18 steps of 5° are a quarter turn, and west of the centre means a smaller longitude; after
    // 54 steps the ring has come round to the east side. This settles the direction of turning
    // without needing geod's answer.
    EXPECT_LT(east[18].x, 200);  // azimuth 270
    EXPECT_GT(east[54].x, 200);  // azimuth 90
}

}  // namespace tissot_tool_test
}  // namespace orvella::analysis
