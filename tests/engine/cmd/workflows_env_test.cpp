// gp.env: the extent of interest and the default cell size, through
// Session::run so a fault leaves the whole environment as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "data/raster.hpp"
#include "engine/session.hpp"
#include "map/projection/projection.hpp"

namespace workflows_env_test {

using nlohmann::json;
namespace eng = orvella::engine;
namespace odata = orvella::data;
namespace omap = orvella::map;
namespace geom = orvella::geom;

// These texts are compared whole, so rewording a message in the engine means changing it here too.
// kGeneral answers a value of the wrong kind, including an array that hasn't exactly four items;
// kFour answers four items that aren't all numbers or whose minimum isn't below its maximum.
constexpr const char* kGeneral = R"(extent is "view", "full", a layer name, four numbers or null)";
constexpr const char* kFour = "extent is [minLon, minLat, maxLon, maxLat]";
constexpr const char* kCell = "cellSize is degrees, above 0";
// Shared by the layer, "full" and "view" forms when there is nothing to measure, as opposed to a
// name that matches no layer.
constexpr const char* kEmpty = "that extent is empty";

struct Fixture {
    eng::Session s{eng::Project::create("P")};

    // "roads": points (1, 2) and (5, -3); "towns": (30, 40).
    Fixture() {
        odata::Dataset roads("roads", geom::GeometryType::Point, {});
        roads.push_feature(geom::Geometry::point(1, 2), {});
        roads.push_feature(geom::Geometry::point(5, -3), {});
        s.add_layer(std::move(roads));
        odata::Dataset towns("towns", geom::GeometryType::Point, {});
        towns.push_feature(geom::Geometry::point(30, 40), {});
        s.add_layer(std::move(towns));
    }
    // Runs gp.env and returns its reply. EXPECT rather than ASSERT, since ASSERT can't be used in
    // a function that returns a value; after a fault the null json makes the caller's comparison
    // fail too.
    json ok(const json& params) {
        auto r = s.run("gp.env", params);
        EXPECT_TRUE(r) << params.dump() << ": " << (r ? "" : r.error());
        return r ? *r : json();
    }
    // A run that succeeds comes back as "<ok: ...>", which equals no expected message, so the
    // comparison fails and prints the reply.
    std::string error(const json& params) {
        auto r = s.run("gp.env", params);
        return r ? "<ok: " + r->dump() + ">" : r.error();
    }
    // x and y are the view's centre in projected units and res is units per pixel, so the view
    // reaches half the export size times res to each side.
    void set_camera(double x, double y, double res) {
        s.map_mut().first.camera = omap::Camera{{x, y}, res, 0.0, 0.0};
    }
};

// The complete reply: both keys are there whichever one was passed, with null for a setting that
// isn't set. Numbers compare by value in json, so 60 here equals a stored 60.0.
json env(json extent, json cell) {
    return json{{"extent", std::move(extent)}, {"cellSize", std::move(cell)}};
}

// The calls share one session, so each expected reply builds on the settings left by the calls
// before it. Null parameters only read.
TEST(GpEnv, SetsClearsAndReports) {
    Fixture f;
    EXPECT_EQ(f.ok(nullptr), env(nullptr, nullptr));
    EXPECT_EQ(f.ok(json{{"extent", {0, 40, 20, 60}}, {"cellSize", 0.25}}),
              env({0, 40, 20, 60}, 0.25));
    ASSERT_TRUE(f.s.project.gp_env.extent);
    EXPECT_EQ(f.s.project.gp_env.extent->max_y, 60.0);
    // Absent keys and parameters that are not an object change nothing.
    EXPECT_EQ(f.ok(json::object()), env({0, 40, 20, 60}, 0.25));
    EXPECT_EQ(f.ok(json::array({1, 2})), env({0, 40, 20, 60}, 0.25));
    // Null clears one setting and keeps the other.
    EXPECT_EQ(f.ok(json{{"extent", nullptr}}), env(nullptr, 0.25));
    // Values beyond 180 and 90 degrees are kept as given, not clamped.
    EXPECT_EQ(f.ok(json{{"extent", {-200, -100, 200, 100}}}), env({-200, -100, 200, 100}, 0.25));
    EXPECT_EQ(f.ok(json{{"cellSize", nullptr}}), env({-200, -100, 200, 100}, nullptr));
    // A text holding a number is a number.
    EXPECT_EQ(f.ok(json{{"cellSize", " 0.5 "}}), env({-200, -100, 200, 100}, 0.5));
    // Just under the upper bound: 10 itself is refused in the fault cases below.
    EXPECT_EQ(f.ok(json{{"cellSize", 9.999}})["cellSize"], 9.999);
}

TEST(GpEnv, FaultsLeaveTheEnvironmentAsItWas) {
    struct Case {
        json params;
        const char* error;
    };
    // An extent given as numbers needs width and height: 1 to 1 and 5 to 5 are refused, as is 3 to
    // 1. Text inside the array isn't converted, though text for cellSize is, so "0" there fails as
    // the number 0 would.
    const std::vector<Case> cases = {
        {json{{"extent", {1, 2, 1, 3}}}, kFour},
        {json{{"extent", {3, 2, 1, 4}}}, kFour},
        {json{{"extent", {0, 5, 1, 5}}}, kFour},
        {json{{"extent", {0, "1", 2, 3}}}, kFour},
        {json{{"extent", {0, 1, 2, 3, 4}}}, kGeneral},
        {json{{"extent", {0, 1, 2}}}, kGeneral},
        {json{{"extent", json::array()}}, kGeneral},
        {json{{"extent", 5}}, kGeneral},
        {json{{"extent", true}}, kGeneral},
        {json{{"extent", json::object()}}, kGeneral},
        {json{{"extent", "nowhere"}}, "no layer 'nowhere'"},
        {json{{"cellSize", 0}}, kCell},
        {json{{"cellSize", -1}}, kCell},
        {json{{"cellSize", 10}}, kCell},
        {json{{"cellSize", 11.5}}, kCell},
        {json{{"cellSize", "abc"}}, kCell},
        {json{{"cellSize", true}}, kCell},
        {json{{"cellSize", json::array({1})}}, kCell},
        // The extent is written first; the cell size's fault undoes it too.
        {json{{"extent", {0, 0, 1, 1}}, {"cellSize", 10}}, kCell},
        {json{{"extent", nullptr}, {"cellSize", "0"}}, kCell},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Both settings start out filled with values no case uses, so a partial write or a wrongly
        // cleared setting would show.
        f.ok(json{{"extent", {5, 6, 7, 8}}, {"cellSize", 1}});
        // Counted after the setup call, which adds a step of its own.
        const auto steps = f.s.history.undo_stack.size();
        EXPECT_EQ(f.error(c.params), c.error) << c.params.dump();
        EXPECT_EQ(f.ok(nullptr), env({5, 6, 7, 8}, 1)) << c.params.dump();
        EXPECT_EQ(f.s.history.undo_stack.size(), steps) << c.params.dump();
    }
}

TEST(GpEnv, AChangeIsOneUndoStep) {
    Fixture f;
    f.ok(json{{"extent", {0, 0, 1, 1}}});
    f.ok(json{{"cellSize", 2}});
    // Asking, or setting the same again, is no step.
    const auto steps = f.s.history.undo_stack.size();
    // Reset by hand, so the check below sees only what the next two runs do.
    f.s.project_state.unsaved = false;
    f.ok(nullptr);
    // The text "2" becomes the number 2, which is already stored, so nothing changes.
    f.ok(json{{"cellSize", "2"}});
    EXPECT_EQ(f.s.history.undo_stack.size(), steps);
    EXPECT_FALSE(f.s.project_state.unsaved);
    // Undo goes backwards: the cell size goes first and the extent stays, then the second undo
    // clears the extent.
    ASSERT_TRUE(f.s.run("edit.undo", nullptr));
    EXPECT_EQ(f.ok(nullptr), env({0, 0, 1, 1}, nullptr));
    ASSERT_TRUE(f.s.run("edit.undo", nullptr));
    EXPECT_EQ(f.ok(nullptr), env(nullptr, nullptr));
}

TEST(GpEnv, ALayersExtent) {
    Fixture f;
    // Letter case is ignored; the first match wins.
    EXPECT_EQ(f.ok(json{{"extent", "Roads"}})["extent"], json({1, -3, 5, 2}));
    // One point: a box of no size is still an extent.
    EXPECT_EQ(f.ok(json{{"extent", "TOWNS"}})["extent"], json({30, 40, 30, 40}));

    // A raster layer: its grid's box in degrees.
    odata::GridParts p;
    p.name = "cells";
    p.width = 4;
    p.height = 2;
    p.bands.push_back(std::vector<float>(8, 1.0f));
    // Left edge 10 and top edge 50, then the cell steps: 4 columns of 2.5 reach 20 and 2 rows of
    // -5 come down to 40.
    p.georef = {10.0, 50.0, 2.5, -5.0};
    auto grid = odata::RasterGrid::make(std::move(p));
    ASSERT_TRUE(grid) << grid.error();
    // No features, so the box can only come from the raster set on the layer.
    odata::Dataset cells("cells", geom::GeometryType::Point, {});
    const auto id = f.s.add_layer(std::move(cells));
    f.s.map_mut().first.find_layer(id)->raster = omap::RasterLayer::from_path(
        std::make_shared<const odata::RasterGrid>(std::move(*grid)), "/nowhere/cells.tif");
    const json e = f.ok(json{{"extent", "cells"}})["extent"];
    // Stops here on a wrong size, because indexing a const json array past its end is undefined.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_NEAR(e[0].get<double>(), 10.0, 1e-9);
    EXPECT_NEAR(e[1].get<double>(), 40.0, 1e-9);
    EXPECT_NEAR(e[2].get<double>(), 20.0, 1e-9);
    EXPECT_NEAR(e[3].get<double>(), 50.0, 1e-9);

    // A raster layer without a raster, and a layer without geometry, have
    // nothing to measure.
    f.s.map_mut().first.find_layer(id)->raster = omap::RasterLayer{};
    EXPECT_EQ(f.error(json{{"extent", "cells"}}), kEmpty);
    f.s.add_layer(odata::Dataset("bare", geom::GeometryType::Point, {}));
    EXPECT_EQ(f.error(json{{"extent", "bare"}}), kEmpty);
    // Both faults left the raster's box in place.
    EXPECT_EQ(f.ok(nullptr)["extent"], e);
}

TEST(GpEnv, TheFullExtentOfTheVisibleLayers) {
    Fixture f;
    // Union of both layers: roads span 1 to 5 and -3 to 2, and the town at (30, 40) stretches the
    // maxima.
    EXPECT_EQ(f.ok(json{{"extent", "full"}})["extent"], json({1, -3, 30, 40}));
    f.s.map_mut().first.find_layer_by_name("towns")->visible = false;
    EXPECT_EQ(f.ok(json{{"extent", "full"}})["extent"], json({1, -3, 5, 2}));
    f.s.map_mut().first.find_layer_by_name("roads")->visible = false;
    EXPECT_EQ(f.error(json{{"extent", "full"}}), kEmpty);
    // The extent is stored as numbers when it is set, so hiding roads afterwards doesn't alter it.
    EXPECT_EQ(f.ok(nullptr)["extent"], json({1, -3, 5, 2}));
}

TEST(GpEnv, TheViewsFourCorners) {
    const double r = omap::kMercatorRadius;
    // Inverse spherical Mercator, from metres to degrees, worked out here independently of the
    // engine's own conversion.
    const auto lon = [&](double x) { return x / r * 180.0 / std::numbers::pi; };
    const auto lat = [&](double y) {
        return (2.0 * std::atan(std::exp(y / r)) - std::numbers::pi / 2.0) * 180.0 /
               std::numbers::pi;
    };
    Fixture f;
    f.s.export_size = {400.0, 200.0};
    // Half of 400 by 200 pixels at 1000 per pixel is 200000 by 100000, giving x from 800000 to
    // 1200000 and y from 400000 to 600000.
    f.set_camera(1000000.0, 500000.0, 1000.0);
    const json e = f.ok(json{{"extent", "view"}})["extent"];
    ASSERT_EQ(e.size(), 4u);
    EXPECT_NEAR(e[0].get<double>(), lon(800000.0), 1e-9);
    EXPECT_NEAR(e[1].get<double>(), lat(400000.0), 1e-9);
    EXPECT_NEAR(e[2].get<double>(), lon(1200000.0), 1e-9);
    EXPECT_NEAR(e[3].get<double>(), lat(600000.0), 1e-9);

    // Through the map's projection: a view wider than a world map whose
    // inverse fails off the map has no corner that converts, although its
    // middle does.
    f.s.map_mut().first.projection = omap::MapProjection::custom("robinson");
    ASSERT_TRUE(omap::projection::cached(f.s.map().projection));
    f.s.export_size = {1200.0, 720.0};
    // Half the view is 600 * 40000 = 24 million across, while a Robinson world map reaches only
    // about 17 million from its centre.
    f.set_camera(0.0, 0.0, 40000.0);
    EXPECT_EQ(f.error(json{{"extent", "view"}}), kEmpty);
    // Well inside the map every corner converts.
    f.set_camera(0.0, 0.0, 1000.0);
    const json inside = f.ok(json{{"extent", "view"}})["extent"];
    ASSERT_EQ(inside.size(), 4u);
    const auto proj = omap::projection::cached(f.s.map().projection);
    // The top right corner: half of 1200 by 720 pixels at 1000 per pixel.
    const auto corner = proj->inverse(600000.0, 360000.0);
    ASSERT_TRUE(corner);
    EXPECT_NEAR(inside[2].get<double>(), corner->x, 1e-9);
    EXPECT_NEAR(inside[3].get<double>(), corner->y, 1e-9);
    // The view is centred on the origin and the projection is symmetric, so west is the negative
    // of east.
    EXPECT_NEAR(inside[0].get<double>(), -corner->x, 1e-9);
}

// A selection by attributes starts afresh over the layer's rows, but the
// environment's extent still limits which rows it looks at; the layer's own
// selection is what a later run keeps to instead.
TEST(GpEnv, TheExtentLimitsASelectionByAttributes) {
    eng::Session s{eng::Project::create("P")};
    odata::Dataset towns("towns", geom::GeometryType::Point,
                         {odata::Field{"pop", odata::FieldType::Integer, std::nullopt}});
    towns.push_feature(geom::Geometry::point(1, 1), {odata::Value::integer(5)});
    towns.push_feature(geom::Geometry::point(10, 10), {odata::Value::integer(50)});
    towns.push_feature(geom::Geometry::point(30, 30), {odata::Value::integer(500)});
    s.add_layer(std::move(towns));
    // Each row's pop is above 1, so the condition alone selects all three and only the extent can
    // leave rows out. The extent isn't among these parameters; it comes from the session's
    // environment.
    const json select = {{"tool", "selectByAttributes"},
                         {"params", {{"input", "towns"}, {"where", "pop > 1"}}}};

    ASSERT_TRUE(s.run("gp.env", {{"extent", {0, 0, 20, 20}}}));
    auto inside = s.run("gp.run", select);
    ASSERT_TRUE(inside) << inside.error();
    // Rows are numbered from 0 in the order pushed; (30, 30) lies outside the 0 to 20 box.
    EXPECT_EQ(s.map().layers[0].selection, (std::vector<std::uint64_t>{0, 1}));

    ASSERT_TRUE(s.run("gp.env", {{"extent", nullptr}}));
    // Without this the run would keep to rows 0 and 1 left selected by the first one, and row 2
    // could not appear.
    s.map_mut().first.layers[0].selection.clear();
    auto all = s.run("gp.run", select);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(s.map().layers[0].selection, (std::vector<std::uint64_t>{0, 1, 2}));

    ASSERT_TRUE(s.run("gp.env", {{"extent", {20, 20, 40, 40}}}));
    s.map_mut().first.layers[0].selection.clear();
    auto far = s.run("gp.run", select);
    ASSERT_TRUE(far) << far.error();
    EXPECT_EQ(s.map().layers[0].selection, (std::vector<std::uint64_t>{2}));
}

}  // namespace workflows_env_test
