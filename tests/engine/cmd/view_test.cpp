// The view module through the session: walking and placing the camera (with
// map.goToXY under map.camera), the scene and picture effects and the terrain
// settings, their refusals, what they leave in the project and its history,
// and the settings read back from a saved project.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/raster.hpp"
#include "engine/adding/adding.hpp"
#include "engine/catalog.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/session.hpp"
#include "gdal_fixtures.hpp"
#include "map/camera.hpp"
#include "map/projection/globe.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace view_test {

using nlohmann::json;

// Radians per degree, pi / 180, for the cosines of pitch and latitude below.
constexpr double kDeg = 0.017453292519943295;

// Turns a result into text either way, so comparing it with an expected error also fails readably
// when the command went through: the answer then shows up as "<ok: ...>".
std::string vw_error(const CommandResult& r) {
    return r ? std::string("<ok: ") + r->dump() + ">" : r.error();
}

// Points the active map at (0, 0) from `res` metres per pixel.
void vw_look(Session& s, double res, double bearing = 0.0, double pitch = 0.0) {
    // map_mut() gives a pair whose first member is the map, held by reference here so that the
    // writes reach the session's own camera.
    map::Camera& c = s.map_mut().first.camera;
    c.center = {0.0, 0.0};
    c.res = res;
    c.bearing = bearing;
    c.pitch = pitch;
}

// A longitude and latitude in Web Mercator metres.
std::array<double, 2> vw_merc(double lon, double lat) {
    // The result is dereferenced without a check, so callers must pass a point that the projection
    // can take.
    const geom::Coord c = *map::mercator_forward(lon, lat);
    return {c.x, c.y};
}

// A one-band grid of heights over [10, 20] x [40, 50] degrees.
void vw_add_dem(Session& s, const std::string& name) {
    data::GridParts p;
    p.name = name;
    p.width = 4;
    p.height = 4;
    p.bands.push_back(std::vector<float>(16, 250.0f));
    // The top left corner is (10, 50) and a cell is 2.5 degrees wide and high. Four cells make 10
    // degrees, and the negative height makes the rows run south from 50 to 40.
    p.georef = {10.0, 50.0, 2.5, -2.5};
    auto g = data::RasterGrid::make(std::move(p));
    // A failed ASSERT in a helper returns from the helper alone. The calling test goes on, so its
    // own checks may then fail as well.
    ASSERT_TRUE(g) << g.error();
    auto r = add_raster_grid(s, name, std::move(*g));
    ASSERT_TRUE(r) << r.error();
}

// Adds a vector layer, which the tests use where a raster is wanted or where a layer must merely
// exist. It doesn't select the layer: a test that needs an active one sets the selection itself.
void vw_add_points(Session& s, const std::string& name) {
    data::Dataset ds(name, geom::GeometryType::Point, {});
    ds.push_feature(geom::Geometry::point(1.0, 2.0), {});
    map::Map& m = s.map_mut().first;
    const auto id = m.take_next_layer_id();
    m.layers.push_back(map::Layer::from_dataset(id, std::move(ds)));
}

// ---------------------------------------------------------------------------
// The module's table
// ---------------------------------------------------------------------------

TEST(ViewCommands, TableRowsInOrderWithTheirFourHandlers) {
    const auto specs = cmd::view::commands();
    const std::vector<std::string_view> ids = {
        "map.effects",  "map.colorVision", "layer.priority",  "map.drawingMode",
        "map.clipping", "map.terrain",     "map.displayType", "map.navigator",
        "map.camera",   "map.navigation",  "map.viewMode",    "map.walk"};
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(specs.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(specs[i].id, ids[i]);
        EXPECT_TRUE(specs[i].shortcut.empty()) << ids[i];
        // Four rows carry a handler; the others must have a null `run`.
        const bool built = ids[i] == "map.effects" || ids[i] == "map.terrain" ||
                           ids[i] == "map.camera" || ids[i] == "map.walk";
        EXPECT_EQ(specs[i].run != nullptr, built) << ids[i];
        // map.camera and map.walk count as not mutating although they move the camera. This agrees
        // with the tests below, where neither leaves an undo step.
        const bool mutating = ids[i] != "map.colorVision" && ids[i] != "map.displayType" &&
                              ids[i] != "map.navigator" && ids[i] != "map.camera" &&
                              ids[i] != "map.walk";
        EXPECT_EQ(specs[i].mutating, mutating) << ids[i];
        // param_names gives nothing for a parameter text it can't read, so this checks that the
        // text of each row parses.
        EXPECT_TRUE(CommandSpec::param_names(specs[i].params)) << ids[i];
    }
    // The fixed indexes rest on the order checked above: 0 is map.effects, 5 is map.terrain and 11
    // is map.walk.
    EXPECT_EQ(specs[0].label, "View Effects");
    EXPECT_EQ(specs[5].ribbon, "View › Scene");
    EXPECT_EQ(specs[11].ribbon, "Home › Navigate");
    EXPECT_EQ(*CommandSpec::param_names(specs[5].params),
              (std::vector<std::string>{"layer", "tiles", "encoding", "exaggeration", "off"}));

    Session s(Project::create("View"));
    // Row 2 is layer.priority. `enabled` answers with the reason a command can't run, or with
    // nothing when it can, so the same call is made before and after a layer is selected.
    EXPECT_EQ(specs[2].enabled(s), checks::kSelectLayer);
    vw_add_points(s, "Cities");
    s.selection.active_layer = s.map().layers.front().id;
    EXPECT_EQ(specs[2].enabled(s), std::nullopt);

    // The catalogue takes the four built ones, map.goToXY with them.
    std::vector<std::string_view> listed;
    // The catalogue is searched by id and not by position, so commands of other modules may stand
    // anywhere among these.
    for (const auto& spec : commands::catalog()) listed.push_back(spec.id);
    for (std::string_view id :
         {"map.effects", "map.terrain", "map.camera", "map.walk", "map.goToXY"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), id), listed.end()) << id;
    }
    // A row without a handler stays out of the catalogue; map.colorVision stands for that group.
    EXPECT_EQ(std::find(listed.begin(), listed.end(), "map.colorVision"), listed.end());
}

// ---------------------------------------------------------------------------
// map.walk
// ---------------------------------------------------------------------------

TEST(ViewWalk, StepsAlongAndAcrossTheHeading) {
    // Export size 1200 x 720: a step is 72 pixels.
    struct Case {
        // The expected move is given in whole steps along the map's axes, after turning by the
        // bearing. At bearing 90, forward is therefore east 1 and right is north -1.
        std::string name;
        json params;
        double bearing, pitch;
        double east, north;  // in steps of 72 x res
    };
    // Forward steps are divided by the cosine of the pitch: 1 / cos 60 is 2, and 1 / cos 85 is
    // about 11.47. Steps to the right aren't stretched.
    const double k85 = 1.0 / std::cos(85.0 * kDeg);
    // Counts are held to ±100 steps. A number written as text is read, while a word or a boolean
    // counts as 0 and is no error.
    const std::vector<Case> cases = {
        {"no parameters", json::object(), 0, 0, 0, 0},
        {"forward", {{"forward", 1}}, 0, 0, 0, 1},
        {"right", {{"right", 1}}, 0, 0, 1, 0},
        {"back and left", {{"forward", -2}, {"right", -1}}, 0, 0, -1, -2},
        {"forward heading east", {{"forward", 1}}, 90, 0, 1, 0},
        {"right heading east", {{"right", 1}}, 90, 0, 0, -1},
        {"forward held to 100", {{"forward", 500}}, 0, 0, 0, 100},
        {"right held to -100", {{"right", -1000}}, 0, 0, -100, 0},
        {"forward as text", {{"forward", "3"}}, 0, 0, 0, 3},
        {"unreadable counts 0", {{"forward", "far"}, {"right", true}}, 0, 0, 0, 0},
        {"pitch 60 doubles forward", {{"forward", 1}}, 0, 60, 0, 2},
        {"pitch 60 keeps right", {{"right", 1}}, 0, 60, 1, 0},
        {"pitch 85", {{"forward", 1}}, 0, 85, 0, k85},
    };
    for (const Case& c : cases) {
        // A new session for each case keeps one move from adding to the next.
        Session s(Project::create("View"));
        vw_look(s, 10.0, c.bearing, c.pitch);
        const auto r = s.run("map.walk", c.params);
        ASSERT_TRUE(r) << c.name << ": " << vw_error(r);
        const map::Camera& cam = s.map().camera;
        // At 10 metres per pixel a step of 72 pixels is 720 metres, so "back and left" ends at
        // (-720, -1440).
        EXPECT_NEAR(cam.center[0], c.east * 720.0, 1e-6) << c.name;
        EXPECT_NEAR(cam.center[1], c.north * 720.0, 1e-6) << c.name;
        // Walking without "up" must leave the resolution alone, whatever the pitch.
        EXPECT_DOUBLE_EQ(cam.res, 10.0) << c.name;
        // The answer holds the centre after the move, not the one it started from.
        const geom::Coord ll = s.map().center_lon_lat();
        EXPECT_EQ(*r, (json{{"lon", ll.x}, {"lat", ll.y}})) << c.name;
    }
}

// A step up multiplies the resolution by 1.25 and a step down by 0.8, so two up from 100 give 100
// * 1.5625 = 156.25.
TEST(ViewWalk, StepsOfHeightZoomAboutTheCentre) {
    struct Case {
        std::string name;
        json params;
        double res_before, res_after;
    };
    // Two limits apply: the count is held to ±20, and the resolution to 160000. In the last case
    // 20 steps from 30000 would give about 2.6 million, so the second limit decides.
    const std::vector<Case> cases = {
        {"one down", {{"up", -1}}, 100.0, 80.0},
        {"two up", {{"up", 2}}, 100.0, 156.25},
        {"held to 20", {{"up", 30}}, 10.0, 10.0 * std::pow(1.25, 20)},
        {"held to -20", {{"up", -30}}, 1000.0, 1000.0 * std::pow(0.8, 20)},
        {"resolution held to 160000", {{"up", 30}}, 30000.0, 160000.0},
    };
    for (const Case& c : cases) {
        Session s(Project::create("View"));
        vw_look(s, c.res_before);
        // The centre is moved off the origin because a zoom about (0, 0) would leave a centre at
        // the origin in place and go unnoticed.
        s.map_mut().first.camera.center = {5000.0, -7000.0};
        ASSERT_TRUE(s.run("map.walk", c.params)) << c.name;
        const map::Camera& cam = s.map().camera;
        // The tolerance scales with the expected value, as the results run from 80 up to 160000.
        EXPECT_NEAR(cam.res, c.res_after, c.res_after * 1e-12) << c.name;
        EXPECT_NEAR(cam.center[0], 5000.0, 1e-6) << c.name;
        EXPECT_NEAR(cam.center[1], -7000.0, 1e-6) << c.name;
    }
}

TEST(ViewWalk, UsesTheExportSizeShorterSide) {
    Session s(Project::create("View"));
    vw_look(s, 10.0);
    // The step is a tenth of the shorter side: 400 / 10 = 40 pixels, at 10 metres each 400 metres.
    // Using the height would give 900.
    s.export_size = {400.0, 900.0};
    ASSERT_TRUE(s.run("map.walk", json{{"forward", 1}}));
    EXPECT_NEAR(s.map().camera.center[1], 400.0, 1e-9);
}

TEST(ViewWalk, GlobeMapsMoveOnTheSphereAndStopShortOfThePoles) {
    Session s(Project::create("View"));
    vw_look(s, 5000.0);
    map::Map& m = s.map_mut().first;
    m.projection = map::MapProjection::globe();
    m.camera.center = vw_merc(10.0, 80.0);
    // A copy, because `m` refers to the live map and its camera changes when the command runs.
    const map::Camera before = m.camera;
    const auto r = s.run("map.walk", json{{"forward", 100}});
    ASSERT_TRUE(r) << vw_error(r);
    map::Camera want = before;
    // The expected camera comes from pan_globe itself: 100 steps of 72 pixels are 7200, with the
    // default export size of 1200 x 720. The test thus checks that the command uses the globe's
    // pan and passes it the right distance.
    map::pan_globe(want, 0.0, 7200.0, 1200.0, 720.0);
    EXPECT_EQ(s.map().camera, want);
    // Without this the comparison above would also hold if neither pan had moved the camera.
    EXPECT_NE(s.map().camera.center, before.center);
    const double lat = (*r)["lat"].get<double>();
    // The walk starts at latitude 80 and is long enough to run into the limit. The result must lie
    // north of the start but not beyond 85.
    EXPECT_LE(lat, 85.0 + 1e-9);
    EXPECT_GT(lat, 80.0);
}

TEST(ViewWalk, NeitherUndoStepNorHistoryNorMessage) {
    Session s(Project::create("View"));
    vw_look(s, 10.0);
    // The sizes are taken after vw_look, so the comparison covers the walk alone.
    const auto undo = s.history.undo_stack.size();
    const auto logged = s.log.entries.size();
    ASSERT_TRUE(s.run("map.walk", json{{"forward", 3}}));
    EXPECT_EQ(s.history.undo_stack.size(), undo);
    EXPECT_EQ(s.log.entries.size(), logged);
    // Walking doesn't record a view to go back to, unlike map.camera and map.goToXY below.
    EXPECT_TRUE(s.views.back_views.empty());
    EXPECT_FALSE(s.can_go_back());
}

TEST(ViewWalk, AddsTheMapMapToAProjectWithoutMaps) {
    Session s(Project::create("View"));
    s.project.maps.clear();
    // The start camera is read from a newly created map, so the expected value follows the
    // defaults if they change.
    const map::Camera fresh = map::Map::create("Map").camera;
    const auto r = s.run("map.walk", json{{"right", 1}});
    ASSERT_TRUE(r) << vw_error(r);
    ASSERT_EQ(s.project.maps.size(), 1u);
    EXPECT_EQ(s.project.maps[0].name, "Map");
    // One step right is 72 pixels at the new map's own resolution, counted from its own centre.
    // The command therefore adds the map first and then walks in it.
    EXPECT_NEAR(s.project.maps[0].camera.center[0], fresh.center[0] + 72.0 * fresh.res, 1e-6);
}

// ---------------------------------------------------------------------------
// map.camera and map.goToXY
// ---------------------------------------------------------------------------

TEST(ViewCamera, ReportsWithoutParametersAndChangesNothing) {
    Session s(Project::create("View"));
    vw_look(s, 10.0);
    // A centre away from the equator makes the reported scale depend on the latitude, which the
    // check below needs.
    s.map_mut().first.camera.center = vw_merc(10.0, 50.0);
    const map::Camera before = s.map().camera;
    const auto r = s.run("map.camera", json::object());
    ASSERT_TRUE(r) << vw_error(r);
    EXPECT_EQ(s.map().camera, before);
    EXPECT_NEAR((*r)["lon"].get<double>(), 10.0, 1e-9);
    EXPECT_NEAR((*r)["lat"].get<double>(), 50.0, 1e-9);
    // The scale is ground metres per pixel divided by a pixel size of 0.00028 metres. Mercator
    // metres shrink by the cosine of the latitude, so 10 at latitude 50 is about 6.43 on the
    // ground, a scale of about 1 : 22957.
    EXPECT_NEAR((*r)["scale"].get<double>(), 10.0 * std::cos(50.0 * kDeg) / 0.00028, 1e-6);
    EXPECT_EQ((*r)["projection"], "Web Mercator");
    // Longitude, latitude, scale and projection are the whole answer.
    EXPECT_EQ(r->size(), 4u);
    // A call that only reports must not leave a view to go back to.
    EXPECT_FALSE(s.can_go_back());

    s.map_mut().first.projection = map::MapProjection::globe();
    EXPECT_EQ((*s.run("map.camera", json::object()))["projection"], "Globe");
}

TEST(ViewCamera, PlacesTheCameraKeepingWhatIsNotGiven) {
    struct Case {
        std::string name;
        json params;
        double lon, lat;
        // When a scale is given the resolution is worked out from it, otherwise it must stay at
        // 10.
        std::optional<double> scale;  // nothing: the resolution stays
    };
    // The start is (10, 50), so a case with one coordinate must keep the other. A scale of zero or
    // below is ignored without an error, and the rest of the call still applies.
    const std::vector<Case> cases = {
        {"scale alone", {{"scale", 25000}}, 10.0, 50.0, 25000.0},
        {"latitude alone", {{"lat", 10}}, 10.0, 10.0, std::nullopt},
        {"longitude alone", {{"lon", -70}}, -70.0, 50.0, std::nullopt},
        {"numbers as texts", {{"lon", "12.5"}, {"lat", "41.9"}}, 12.5, 41.9, std::nullopt},
        {"all three", {{"lon", 10}, {"lat", 50}, {"scale", 1000000}}, 10.0, 50.0, 1e6},
        {"scale 0 keeps the resolution", {{"lat", 20}, {"scale", 0}}, 10.0, 20.0, std::nullopt},
        {"negative scale", {{"lon", 5}, {"scale", -3}}, 5.0, 50.0, std::nullopt},
    };
    for (const Case& c : cases) {
        Session s(Project::create("View"));
        vw_look(s, 10.0);
        s.map_mut().first.camera.center = vw_merc(10.0, 50.0);
        const auto r = s.run("map.camera", c.params);
        ASSERT_TRUE(r) << c.name << ": " << vw_error(r);
        EXPECT_NEAR((*r)["lon"].get<double>(), c.lon, 1e-9) << c.name;
        EXPECT_NEAR((*r)["lat"].get<double>(), c.lat, 1e-9) << c.name;
        const map::Map& m = s.map();
        // Measured at the new centre, because the resolution for a scale depends on the latitude.
        // For 25000 at latitude 50 it is 25000 * 0.00028 / 0.643, about 10.89.
        const double ground = m.ground_scale_at(m.camera.center[0], m.camera.center[1]);
        if (c.scale) {
            EXPECT_NEAR(m.camera.res, *c.scale * 0.00028 / ground, 1e-9) << c.name;
            EXPECT_NEAR((*r)["scale"].get<double>(), *c.scale, *c.scale * 1e-12) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(m.camera.res, 10.0) << c.name;
        }
        // The view before is one to go back to; not an undo step.
        ASSERT_FALSE(s.views.back_views.empty()) << c.name;
        // The recorded view must hold the old centre, so it has to be stored before the camera
        // moves.
        EXPECT_NEAR(s.views.back_views.back().y, vw_merc(10.0, 50.0)[1], 1e-6);
        EXPECT_TRUE(s.history.undo_stack.empty()) << c.name;
    }
}

TEST(ViewCamera, RefusalsLeaveTheCamera) {
    struct Case {
        std::string name;
        json params;
        std::string error;
    };
    const std::string range = "longitude must be within ±180 and latitude within ±90";
    // Either coordinate is checked even when it comes alone, and also when it is given as text.
    // The last case has a usable scale too, which must not be applied once the latitude is
    // refused.
    const std::vector<Case> cases = {
        {"longitude 181", {{"lon", 181}, {"lat", 0}}, range},
        {"longitude -180.5", {{"lon", -180.5}}, range},
        {"latitude 91", {{"lat", 91}}, range},
        {"latitude -90.01 as text", {{"lat", "-90.01"}, {"scale", 5000}}, range},
    };
    for (const Case& c : cases) {
        Session s(Project::create("View"));
        vw_look(s, 10.0);
        const map::Camera before = s.map().camera;
        const auto r = s.run("map.camera", c.params);
        // A success becomes "<ok: ...>" in vw_error, so this line also fails when a point is
        // wrongly accepted.
        EXPECT_EQ(vw_error(r), c.error) << c.name;
        EXPECT_EQ(s.map().camera, before) << c.name;
        EXPECT_TRUE(s.views.back_views.empty()) << c.name;
    }
}

TEST(ViewCamera, APointTheProjectionCannotShow) {
    Session s(Project::create("View"));
    vw_look(s, 10.0);
    s.map_mut().first.projection = map::MapProjection::custom("northPolar");
    // These two lines settle what the test rests on: the projection can show latitude 80 but not
    // 20. Both points lie within the longitude and latitude limits, so the refusal below can't
    // come from the range check.
    ASSERT_TRUE(s.map().project_lon_lat(37.0, 80.0));
    ASSERT_FALSE(s.map().project_lon_lat(37.0, 20.0));
    const map::Camera before = s.map().camera;
    const auto r = s.run("map.camera", json{{"lon", 37}, {"lat", 20}});
    EXPECT_EQ(vw_error(r), "that point is outside the map's projection");
    // The projection must be tried before the camera is written, or a refused point would leave
    // the camera changed.
    EXPECT_EQ(s.map().camera, before);
}

TEST(ViewGoToXY, ReadsItsAliasesBearingAndPitchAndRefusesMissingCoordinates) {
    Session s(Project::create("View"));
    vw_look(s, 10.0);
    // Here "x" and "y" stand for the longitude and latitude in degrees, not for map units. Bearing
    // 270 is turned into -90, and pitch 120 is held to 85.
    auto r = s.run("map.goToXY", json{{"x", 30}, {"y", -20}, {"bearing", 270}, {"pitch", 120}});
    ASSERT_TRUE(r) << vw_error(r);
    // Unlike map.camera, this command answers null on success.
    EXPECT_TRUE(r->is_null());
    const map::Camera& cam = s.map().camera;
    const geom::Coord want = *map::mercator_forward(30.0, -20.0);
    EXPECT_NEAR(cam.center[0], want.x, 1e-6);
    EXPECT_NEAR(cam.center[1], want.y, 1e-6);
    EXPECT_DOUBLE_EQ(cam.bearing, -90.0);
    EXPECT_DOUBLE_EQ(cam.pitch, 85.0);
    EXPECT_DOUBLE_EQ(cam.res, 10.0);

    const map::Camera before = s.map().camera;
    // Both coordinates are needed here, while map.camera keeps the one that isn't given. A text
    // that can't be read as a number counts as missing.
    EXPECT_EQ(vw_error(s.run("map.goToXY", json{{"lat", 1}})), "lon is required");
    EXPECT_EQ(vw_error(s.run("map.goToXY", json{{"lon", 1}, {"lat", "north"}})), "lat is required");
    EXPECT_EQ(s.map().camera, before);

    // Previous Extent takes the view back to where it was before the move.
    ASSERT_TRUE(s.back_extent());
    EXPECT_DOUBLE_EQ(s.map().camera.center[0], 0.0);
    EXPECT_DOUBLE_EQ(s.map().camera.center[1], 0.0);
}

TEST(ViewGoToXY, AddsTheMapMapOnlyForAPointItCanShow) {
    Session s(Project::create("View"));
    s.project.maps.clear();
    // The point is checked before a map is added, so a refusal leaves the project without maps.
    EXPECT_FALSE(s.run("map.goToXY", json{{"lon", 200}, {"lat", 0}}));
    EXPECT_TRUE(s.project.maps.empty());
    ASSERT_TRUE(s.run("map.goToXY", json{{"lon", 2}, {"lat", 3}, {"scale", 50000}}));
    ASSERT_EQ(s.project.maps.size(), 1u);
    EXPECT_EQ(s.project.maps[0].name, "Map");
    // The scale must hold on the new map too, at latitude 3 and not at the latitude it was created
    // with.
    EXPECT_NEAR(s.map_scale(), 50000.0, 1e-6);
}

// ---------------------------------------------------------------------------
// map.effects
// ---------------------------------------------------------------------------

const json kDefaultEffects = {{"stars", true},     {"sun_time", nullptr}, {"weather", "None"},
                              {"vignette", false}, {"edges", false},      {"tilt_shift", false},
                              {"grain", false},    {"brightness", 0},     {"contrast", 0},
                              {"saturation", 0},   {"sepia", 0}};

// Takes `base` by value, so the shared defaults stay as they are. Keys in `changes` replace those
// of the same name, and the other keys are kept.
json vw_with(json base, const json& changes) {
    for (const auto& [k, v] : changes.items()) base[k] = v;
    return base;
}

TEST(ViewEffects, NewMapAnswersTheDefaults) {
    Session s(Project::create("View"));
    const auto r = s.run("map.effects", json::object());
    ASSERT_TRUE(r) << vw_error(r);
    EXPECT_EQ(*r, kDefaultEffects);
    // Asking for the effects must not alter them, so the map still equals a default ViewEffects.
    EXPECT_EQ(s.map().view.effects, map::ViewEffects{});
}

TEST(ViewEffects, EditsHeldAndRead) {
    struct Case {
        std::string name;
        // Null means no earlier call. Otherwise this sets up values that the tested call has to
        // reset, keep or clear.
        json first;  // run before, when not null
        json params;
        json changes;  // of the defaults, in the answer and the map
    };
    // The parameters use "sunTime" and "tiltShift", but the answer uses "sun_time" and
    // "tilt_shift". Brightness, contrast and saturation are held to ±100 and sepia to 0 to 100. A
    // flag reads an unknown text as false but ignores a number. With "reset", the defaults are put
    // back first and the other parameters are applied on top.
    const std::vector<Case> cases = {
        {"reset then vignette",
         {{"weather", "rain"}, {"sepia", 30}},
         {{"reset", true}, {"vignette", true}},
         {{"vignette", true}}},
        {"reset as text", {{"grain", true}}, {{"reset", "yes"}}, json::object()},
        {"held levels",
         nullptr,
         {{"brightness", 250}, {"sepia", -5}, {"contrast", 500}},
         {{"brightness", 100}, {"sepia", 0}, {"contrast", 100}}},
        {"negative held",
         nullptr,
         {{"saturation", -300}, {"brightness", "-40"}},
         {{"saturation", -100}, {"brightness", -40}}},
        {"level as text", nullptr, {{"brightness", "40"}}, {{"brightness", 40}}},
        {"stars off by other text", nullptr, {{"stars", "nope"}}, {{"stars", false}}},
        {"stars as a number ignored", nullptr, {{"stars", 0}}, json::object()},
        {"flags from texts",
         nullptr,
         {{"edges", "on"}, {"tiltShift", "1"}, {"grain", "true"}},
         {{"edges", true}, {"tilt_shift", true}, {"grain", true}}},
        {"weather words", nullptr, {{"weather", "fog"}}, {{"weather", "Fog"}}},
        {"weather as a number ignored",
         {{"weather", "snow"}},
         {{"weather", 3}},
         {{"weather", "Snow"}}},
        {"sun time number", nullptr, {{"sunTime", 1700000000}}, {{"sun_time", 1700000000.0}}},
        {"sun time cleared", {{"sunTime", 5}}, {{"sunTime", nullptr}}, json::object()},
        {"sun time kept when absent", {{"sunTime", 5.5}}, {{"edges", false}}, {{"sun_time", 5.5}}},
    };
    for (const Case& c : cases) {
        Session s(Project::create("View"));
        // ASSERT here makes a broken setup stop the test, so it isn't mistaken for a fault in the
        // tested call.
        if (!c.first.is_null()) ASSERT_TRUE(s.run("map.effects", c.first)) << c.name;
        const auto r = s.run("map.effects", c.params);
        ASSERT_TRUE(r) << c.name << ": " << vw_error(r);
        const json want = vw_with(kDefaultEffects, c.changes);
        EXPECT_EQ(*r, want) << c.name;
        // A second call without parameters shows that the values were stored in the map and not
        // just echoed.
        EXPECT_EQ(*s.run("map.effects", json::object()), want) << c.name;
    }
}

TEST(ViewEffects, RefusalsChangeNothing) {
    struct Case {
        std::string name;
        json params;
        std::string error;
    };
    // "now" must be in lower case. A number written as text is refused here, although the levels
    // accept one.
    const std::string sun = R"(sunTime is seconds since 1970, "now" or null)";
    // Two cases join a bad value with a good one, brightness 10 and vignette true. Neither good
    // value may be applied, so the whole call has to be read before the map is written.
    const std::vector<Case> cases = {
        {"Now with a capital", {{"sunTime", "Now"}, {"brightness", 10}}, sun},
        {"sun time true", {{"sunTime", true}}, sun},
        {"sun time list", {{"sunTime", json::array({1})}}, sun},
        {"sun time object", {{"sunTime", json::object()}}, sun},
        {"sun time numeric text", {{"sunTime", "1700000000"}}, sun},
        {"weather with a capital",
         {{"weather", "Fog"}, {"vignette", true}},
         "unknown weather 'Fog'"},
        {"weather unknown", {{"weather", "hail"}}, "unknown weather 'hail'"},
    };
    for (const Case& c : cases) {
        Session s(Project::create("View"));
        // Sepia 12 gives the map a value other than the default, so a refusal that wrongly reset
        // the effects would be noticed.
        ASSERT_TRUE(s.run("map.effects", json{{"sepia", 12}}));
        const auto undo = s.history.undo_stack.size();
        const map::ViewEffects before = s.map().view.effects;
        EXPECT_EQ(vw_error(s.run("map.effects", c.params)), c.error) << c.name;
        EXPECT_EQ(s.map().view.effects, before) << c.name;
        EXPECT_EQ(s.history.undo_stack.size(), undo) << c.name;
    }
}

TEST(ViewEffects, NowIsThePresentTime) {
    Session s(Project::create("View"));
    // Reads the system clock as seconds since 1970 with fractions, the same unit as sunTime.
    const auto seconds = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const double before = seconds();
    const auto r = s.run("map.effects", json{{"sunTime", "now"}});
    const double after = seconds();
    ASSERT_TRUE(r) << vw_error(r);
    ASSERT_TRUE(s.map().view.effects.sun_time);
    // The stored time must lie between the two clock readings taken around the call. The small
    // margin allows for rounding.
    EXPECT_GE(*s.map().view.effects.sun_time, before - 1e-6);
    EXPECT_LE(*s.map().view.effects.sun_time, after + 1e-6);
    EXPECT_DOUBLE_EQ((*r)["sun_time"].get<double>(), *s.map().view.effects.sun_time);
}

TEST(ViewEffects, AnUndoStepEach) {
    Session s(Project::create("View"));
    ASSERT_TRUE(s.run("map.effects", json{{"weather", "haze"}}));
    ASSERT_TRUE(s.run("map.effects", json{{"contrast", 20}}));
    EXPECT_EQ(s.map().view.effects.contrast, 20.0);
    // The first undo takes back the contrast and must keep the haze of the earlier call; the
    // second returns to the defaults.
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.map().view.effects.contrast, 0.0);
    EXPECT_EQ(s.map().view.effects.weather, map::Weather::Haze);
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(s.map().view.effects, map::ViewEffects{});
}

// ---------------------------------------------------------------------------
// map.terrain
// ---------------------------------------------------------------------------

TEST(ViewTerrain, TileAddresses) {
    struct Case {
        std::string name;
        json params;
        json answer;
    };
    const std::string url = "https://t.example/{z}/{x}/{y}.png";
    // Spaces around the address are dropped, but its letters keep their case. "Terrain-RGB" and
    // "maptiler" are both answered as "mapbox", and an encoding that isn't text falls back to
    // "terrarium". An exaggeration of -3 is held to 0, while null counts as not given and leaves
    // the default of 1.
    const std::vector<Case> cases = {
        {"trimmed, case kept",
         {{"tiles", "  HTTPS://Tiles.Example/{z}/{x}/{y}.png \t"}},
         {{"source",
           {{"tiles", "HTTPS://Tiles.Example/{z}/{x}/{y}.png"}, {"encoding", "terrarium"}}},
          {"exaggeration", 1.0}}},
        {"minus y",
         {{"tiles", "http://t.example/{z}/{x}/{-y}.png"}},
         {{"source", {{"tiles", "http://t.example/{z}/{x}/{-y}.png"}, {"encoding", "terrarium"}}},
          {"exaggeration", 1.0}}},
        {"Terrain-RGB",
         {{"tiles", url}, {"encoding", "Terrain-RGB"}},
         {{"source", {{"tiles", url}, {"encoding", "mapbox"}}}, {"exaggeration", 1.0}}},
        {"maptiler",
         {{"tiles", url}, {"encoding", " maptiler "}, {"exaggeration", 2.5}},
         {{"source", {{"tiles", url}, {"encoding", "mapbox"}}}, {"exaggeration", 2.5}}},
        {"encoding as a number",
         {{"tiles", url}, {"encoding", 1}, {"exaggeration", "4"}},
         {{"source", {{"tiles", url}, {"encoding", "terrarium"}}}, {"exaggeration", 4.0}}},
        {"exaggeration held",
         {{"tiles", url}, {"exaggeration", -3}},
         {{"source", {{"tiles", url}, {"encoding", "terrarium"}}}, {"exaggeration", 0.0}}},
        {"exaggeration null",
         {{"tiles", url}, {"exaggeration", nullptr}},
         {{"source", {{"tiles", url}, {"encoding", "terrarium"}}}, {"exaggeration", 1.0}}},
    };
    for (const Case& c : cases) {
        Session s(Project::create("View"));
        const auto r = s.run("map.terrain", c.params);
        ASSERT_TRUE(r) << c.name << ": " << vw_error(r);
        EXPECT_EQ(*r, c.answer) << c.name;
        ASSERT_TRUE(s.map().view.terrain) << c.name;
        // get_if gives null when the source is a layer, so the next check also proves which kind
        // was stored.
        const auto* tiles = std::get_if<map::Terrain::Tiles>(&s.map().view.terrain->source);
        ASSERT_TRUE(tiles) << c.name;
        EXPECT_EQ(tiles->url, c.answer["source"]["tiles"]) << c.name;
    }
    Session s(Project::create("View"));
    ASSERT_TRUE(s.run("map.terrain", json{{"tiles", url}, {"encoding", "mapbox"}}));
    // The answers above carry the encoding as a word. This checks the enum kept in the map, which
    // the loop doesn't look at.
    EXPECT_EQ(std::get<map::Terrain::Tiles>(s.map().view.terrain->source).encoding,
              map::TerrainEncoding::Mapbox);
}

TEST(ViewTerrain, RefusalsChangeNothing) {
    struct Case {
        std::string name;
        json params;
        std::string error;
    };
    const std::string url = "https://t.example/{z}/{x}/{y}.png";
    const std::string xyz = "tiles is an XYZ URL with {z}, {x} and {y}";
    const std::string web = "tiles is a web address (http or https)";
    // Blank tiles lack both the scheme and the placeholders and get the web address message, so
    // that one takes precedence. The placeholders must be in lower case. The layer "Cities" is
    // found as "cities", and the message repeats the spelling from the call.
    const std::vector<Case> cases = {
        {"capital Z", {{"tiles", "https://t.example/{Z}/{x}/{y}.png"}}, xyz},
        {"no x", {{"tiles", "https://t.example/{z}/{y}.png"}}, xyz},
        {"no y", {{"tiles", "https://t.example/{z}/{x}.png"}}, xyz},
        {"ftp", {{"tiles", "ftp://t.example/{z}/{x}/{y}.png"}}, web},
        {"empty", {{"tiles", "   "}}, web},
        {"unknown encoding",
         {{"tiles", url}, {"encoding", "png"}},
         "unknown encoding 'png' (terrarium or mapbox)"},
        {"both", {{"tiles", url}, {"layer", "DEM"}}, "give a layer or tiles, not both"},
        {"no layer", {{"layer", "nope"}}, "no layer 'nope'"},
        {"not a raster",
         {{"layer", "cities"}},
         "'cities' isn't a raster layer (a DEM of heights in metres)"},
        {"exaggeration not a number",
         {{"layer", "DEM"}, {"exaggeration", "high"}},
         "exaggeration must be a number"},
        {"exaggeration a list",
         {{"exaggeration", json::array({2})}},
         "exaggeration must be a number"},
    };
    for (const Case& c : cases) {
        Session s(Project::create("View"));
        vw_add_dem(s, "DEM");
        vw_add_points(s, "Cities");
        // A terrain is set beforehand, so a refusal that cleared or replaced it would differ from
        // `before`. It also means that an exaggeration alone would be allowed, so those cases fail
        // for their value and not for a missing source.
        ASSERT_TRUE(s.run("map.terrain", json{{"tiles", url}, {"exaggeration", 3}}));
        const auto before = s.map().view.terrain;
        const auto undo = s.history.undo_stack.size();
        EXPECT_EQ(vw_error(s.run("map.terrain", c.params)), c.error) << c.name;
        EXPECT_EQ(s.map().view.terrain, before) << c.name;
        EXPECT_EQ(s.history.undo_stack.size(), undo) << c.name;
    }
}

TEST(ViewTerrain, LayersSourcesAndExaggeration) {
    Session s(Project::create("View"));
    vw_add_dem(s, "DEM");
    const std::string required =
        "layer (a DEM raster layer) or tiles (an elevation tile URL) is required";
    // Without a terrain nothing but a source will do.
    for (const json& p : {json::object(), json{{"exaggeration", 3}}, json{{"layer", 5}},
                          json{{"off", false}}, json::array(), json("dem")}) {
        EXPECT_EQ(vw_error(s.run("map.terrain", p)), required) << p.dump();
    }
    EXPECT_FALSE(s.map().view.terrain);

    // The layer's own spelling; the exaggeration held to 20.
    auto r = s.run("map.terrain", json{{"layer", "dem"}, {"exaggeration", 50}});
    ASSERT_TRUE(r) << vw_error(r);
    EXPECT_EQ(*r, (json{{"source", {{"layer", "DEM"}}}, {"exaggeration", 20.0}}));
    EXPECT_EQ(s.map().view.terrain, (map::Terrain{map::Terrain::Layer{"DEM"}, 20.0}));

    // The exaggeration alone changes only it; a new source keeps it.
    r = s.run("map.terrain", json{{"exaggeration", 3}});
    EXPECT_EQ(*r, (json{{"source", {{"layer", "DEM"}}}, {"exaggeration", 3.0}}));
    // No exaggeration is given with the new source, so the 3 set just before is carried over.
    r = s.run("map.terrain", json{{"tiles", "https://e.example/{z}/{x}/{y}.webp"}});
    EXPECT_EQ((*r)["exaggeration"], 3.0);
    // With a terrain an empty call keeps it, and "off" false counts as absent.
    r = s.run("map.terrain", json{{"off", false}});
    ASSERT_TRUE(r) << vw_error(r);
    EXPECT_EQ((*r)["source"]["tiles"], "https://e.example/{z}/{x}/{y}.webp");

    // "off" true wins over a layer naming nothing.
    r = s.run("map.terrain", json{{"off", true}, {"layer", "nope"}});
    ASSERT_TRUE(r) << vw_error(r);
    EXPECT_EQ(*r, (json{{"terrain", nullptr}}));
    EXPECT_FALSE(s.map().view.terrain);
    // The text "yes" doesn't count as true here, so the call sets the layer. The exaggeration is
    // back at 1 because the terrain that held 3 was removed by the call before.
    r = s.run("map.terrain", json{{"off", "yes"}, {"layer", "DEM"}});
    ASSERT_TRUE(r) << vw_error(r);
    EXPECT_EQ((*r)["exaggeration"], 1.0);

    // Each change is one undo step.
    ASSERT_TRUE(s.undo());
    EXPECT_FALSE(s.map().view.terrain);
    ASSERT_TRUE(s.undo());
    EXPECT_TRUE(s.map().view.terrain);
}

TEST(ViewTerrain, ADemWrittenByGdal) {
    tests::TempDir tmp;
    const std::string dem = tmp.at("dem.tif");
    const auto made =
        tests::run_gdal("gdal_create", {"-of", "GTiff", "-outsize", "20", "20", "-bands", "1",
                                        "-ot", "Float32", "-burn", "300", "-a_srs", "EPSG:4326",
                                        "-a_ullr", "10", "50", "12", "48", dem});
    // The test is skipped only when the program can't be found. If it is there but fails, the next
    // line reports that as a failure.
    if (!made && !tests::gdal_program("gdal_create")) GTEST_SKIP() << made.error();
    ASSERT_TRUE(made) << made.error();
    Session s(Project::create("View"));
    const auto added = s.run("layer.addData", json{{"path", dem}});
    ASSERT_TRUE(added) << vw_error(added);
    // The layer takes its name from the file, without the extension. The steps below rely on that
    // name.
    ASSERT_TRUE(s.map().find_layer_by_name("dem"));
    auto r = s.run("map.terrain", json{{"layer", "DEM"}, {"exaggeration", 30}});
    ASSERT_TRUE(r) << vw_error(r);
    // Asked for as "DEM", the layer is answered as "dem", its own spelling, and the exaggeration
    // of 30 is held to 20.
    EXPECT_EQ(*r, (json{{"source", {{"layer", "dem"}}}, {"exaggeration", 20.0}}));
    EXPECT_EQ(vw_error(s.run("map.terrain", json{{"layer", "nope"}})), "no layer 'nope'");
    // The refused call must leave the terrain as the call before it set it.
    EXPECT_EQ(s.map().view.terrain, (map::Terrain{map::Terrain::Layer{"dem"}, 20.0}));
    r = s.run("map.terrain", json{{"off", true}});
    ASSERT_TRUE(r) << vw_error(r);
    EXPECT_FALSE(s.map().view.terrain);
}

// ---------------------------------------------------------------------------
// Saved and read back
// ---------------------------------------------------------------------------

TEST(ViewSettingsFile, EffectsAndTerrainSurviveSaveAndOpen) {
    tests::TempDir tmp;
    Session s(Project::create("View"));
    // The values differ from the defaults, so one lost on the way would show. The fractions .25
    // and .5 would reveal numbers cut to integers, and both are exact in binary, so they can be
    // compared for equality.
    ASSERT_TRUE(s.run("map.effects", json{{"weather", "fog"},
                                          {"contrast", 20},
                                          {"sunTime", 1700000000.25},
                                          {"stars", false},
                                          {"sepia", 7.5}}));
    ASSERT_TRUE(s.run("map.terrain", json{{"tiles", "https://e.example/{z}/{x}/{y}.png"},
                                          {"encoding", "mapbox"},
                                          {"exaggeration", 2.5}}));
    const auto saved = s.run("project.saveAs", json{{"path", tmp.at("v.ovra")}});
    ASSERT_TRUE(saved) << vw_error(saved);

    // The second session starts from another project with default settings, so what it shows after
    // opening must come from the file.
    Session t(Project::create("Other"));
    const auto opened = t.run("project.open", json{{"path", tmp.at("v.ovra")}});
    ASSERT_TRUE(opened) << vw_error(opened);
    // The stored settings are compared directly, then the weather against its known value. The
    // last line compares the answers of map.effects in both sessions.
    EXPECT_EQ(t.map().view.effects, s.map().view.effects);
    EXPECT_EQ(t.map().view.terrain, s.map().view.terrain);
    EXPECT_EQ(t.map().view.effects.weather, map::Weather::Fog);
    EXPECT_EQ(*t.run("map.effects", json::object()), *s.run("map.effects", json::object()));
}

}  // namespace view_test
}  // namespace orvella::engine
