// raster.function and raster.functionChain through the session: the errors
// in the order the checks run, the parameter readings (band, z-factor, sun
// altitude, ranges, thresholds), naming, resampling, chains, undo, and the
// terrain and band-math results against GDAL's own programs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/raster/band_math.hpp"
#include "analysis/raster/pixels.hpp"
#include "analysis/raster/reclassify.hpp"
#include "analysis/raster/terrain.hpp"
#include "data/raster.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/open.hpp"
#include "engine/adding/adding.hpp"
#include "engine/session.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace workflows_raster_test {

using nlohmann::json;
namespace eng = orvella::engine;
namespace odata = orvella::data;
namespace rasterops = orvella::analysis::rasterops;
using orvella::analysis::ANALYSIS_NODATA;

// A UTM grid (EPSG:32633, 30 m cells) of `bands` bands: band 1 a smooth
// surface with a ridge, band b a shifted copy of it; `nodata` at one cell.
odata::RasterGrid wfr_grid(std::uint32_t w, std::uint32_t h, std::size_t bands = 1,
                           std::string name = "dem") {
    // The parts are filled field by field and handed to make at the end, which may refuse them.
    // Samples lie row by row, so row r, column c is at r * w + c.
    odata::GridParts p;
    p.name = std::move(name);
    p.width = w;
    p.height = h;
    for (std::size_t b = 0; b < bands; ++b) {
        // The width is widened to size_t before the multiplication, so a large w * h does not wrap
        // in 32 bits.
        std::vector<float> v(static_cast<std::size_t>(w) * h);
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c)
                v[std::size_t{r} * w + c] =
                    static_cast<float>(100.0 + 40.0 * std::sin(c / 4.0) * std::cos(r / 3.0) +
                                       2.0 * c + 7.0 * static_cast<double>(b));
        p.bands.push_back(std::move(v));
    }
    // Only band 1 gets the hole, at row 0, column 0. Band 2 keeps 107 there, 7 above the 100 that
    // band 1 would have had. A constant shift leaves a slope as it was, so this hole is what sets
    // a slope of band 1 apart from one of band 2 beyond rounding.
    p.bands[0][0] = -9999.0f;
    p.nodata = -9999.0;
    p.georef = {500000.0, 5000000.0, 30.0, -30.0};
    p.crs = odata::Crs::epsg(32633);
    auto g = odata::RasterGrid::make(std::move(p));
    EXPECT_TRUE(g) << g.error();
    return std::move(*g);
}

// A session holding the grid, every band of it, as a layer of its own name.
void wfr_add(eng::Session& s, odata::RasterGrid grid) {
    // The name is copied out before the grid is moved into its shared pointer, because both the
    // path and the layer name are still needed after that.
    std::string name = grid.name;
    auto layer = orvella::map::RasterLayer::from_path(
        std::make_shared<const odata::RasterGrid>(std::move(grid)), "/nowhere/" + name + ".tif");
    auto added = eng::add_raster_layer(s, std::move(name), std::move(layer));
    // A failed ASSERT in a helper leaves only the helper, so the calling test goes on and would
    // then fail on the absent layer.
    ASSERT_TRUE(added) << added.error();
}

// Finds the first layer with exactly this name that holds a grid, and returns null if there is
// none. The pointer is borrowed from the layer's shared grid, so it must not be used once that
// grid is gone. With two layers of one name the earlier one wins, which is why tests that repeat
// an output name start a new session.
const odata::RasterGrid* wfr_layer_grid(const eng::Session& s, const std::string& name) {
    for (const auto& layer : s.map().layers)
        if (layer.name == name && layer.raster && layer.raster->raster)
            return layer.raster->raster.get();
    return nullptr;
}

// Runs a command that is expected to fail and returns its message. A success gives the text "(no
// error)", which matches none of the expected messages, so the comparison fails without asking a
// successful result for its error.
std::string wfr_error(eng::Session& s, const std::string& id, const json& params) {
    auto r = s.run(id, params);
    return r ? std::string("(no error)") : r.error();
}

// The one band the command added, checked for its name.
std::vector<float> wfr_run(eng::Session& s, const std::string& id, const json& params,
                           const std::string& expected_name) {
    auto r = s.run(id, params);
    EXPECT_TRUE(r) << r.error();
    // An empty vector on failure lets the caller's own comparison fail instead of reading a result
    // that is not there.
    if (!r) return {};
    const odata::RasterGrid* grid = wfr_layer_grid(s, expected_name);
    EXPECT_NE(grid, nullptr) << expected_name;
    if (!grid) return {};
    // These three checks hold for each output read through this helper: one band, Float32, and the
    // analysis nodata value whatever nodata the source declared.
    EXPECT_EQ(grid->band_count(), 1u);
    EXPECT_EQ(grid->sample_type, "Float32");
    EXPECT_EQ(grid->nodata_f32(), ANALYSIS_NODATA);
    // The samples are copied out, so they stay usable after the session is gone.
    return grid->bands[0].samples;
}

// Rows with two mistakes pin the order of the checks. Band 0 together with the function "nope"
// reports the band, and so does band 4 with no function at all, so the band is checked before the
// function. The ndvi row gives no bands and fails on band 4, because its default near-infrared
// band lies beyond the three bands of dem.
TEST(RasterFunctions, ErrorsComeInTheOrderTheChecksRun) {
    eng::Session s(eng::Project::create("P"));
    wfr_add(s, wfr_grid(12, 10, 3));
    wfr_add(s, wfr_grid(6, 5, 1, "small"));
    struct Case {
        json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {json::object(), "layer is required"},
        {{{"layer", 5}, {"function", "slope"}}, "layer is required"},
        {{{"layer", "nope"}, {"function", "slope"}}, "no raster layer 'nope'"},
        {{{"layer", "dem"}, {"band", 0}, {"function", "nope"}}, "dem has bands 1 to 3"},
        {{{"layer", "dem"}, {"band", 4}}, "dem has bands 1 to 3"},
        {{{"layer", "dem"}}, "function is required"},
        {{{"layer", "dem"}, {"function", 3}}, "function is required"},
        {{{"layer", "dem"}, {"function", "Slope"}}, "unknown raster function 'Slope'"},
        {{{"layer", "dem"}, {"function", "bandMath"}},
         "expression is required (b1, b2… with + - * /)"},
        {{{"layer", "dem"}, {"function", "bandMath"}, {"expression", "b1 +"}},
         "unexpected ' ' in the expression"},
        {{{"layer", "dem"}, {"function", "remap"}}, "ranges is [[lo, hi, value], …]"},
        {{{"layer", "dem"}, {"function", "remap"}, {"ranges", {{0, 1}}}},
         "each range is [lo, hi, value]"},
        {{{"layer", "dem"}, {"function", "threshold"}}, "value is required"},
        {{{"layer", "dem"}, {"function", "threshold"}, {"value", "x"}}, "value is required"},
        {{{"layer", "dem"}, {"function", "resample"}}, "target (a raster to match) is required"},
        {{{"layer", "dem"}, {"function", "resample"}, {"target", "gone"}},
         "no raster layer 'gone'"},
        {{{"layer", "dem"}, {"function", "ndvi"}}, "the raster has no band 4"},
    };
    // The count is taken after the setup and compared after all rows, to show that no refused
    // command left a layer behind.
    const std::size_t layers = s.map().layers.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(wfr_error(s, "raster.function", c.params), c.error);
    }
    EXPECT_EQ(s.map().layers.size(), layers);
    // An enormous name is quoted as a short prefix only.
    const std::string huge(100000, 'q');
    EXPECT_LT(wfr_error(s, "raster.function", {{"layer", huge}}).size(), 200u);
    EXPECT_LT(wfr_error(s, "raster.function", {{"layer", "dem"}, {"function", huge}}).size(), 200u);
}

// Each row sets a command's parameters against a direct call of the analysis function with the
// value they should be read as, so the row shows the reading alone and not whether the formula is
// right.
TEST(RasterFunctions, BandZFactorAndSunReadingsFollowTheirRules) {
    const odata::RasterGrid grid = wfr_grid(12, 10, 3);
    // Bands count from 0 in the analysis functions and from 1 in the command, so a row with "band"
    // 2 expects slope(1, ...).
    const auto slope = [&](std::size_t band, double z) { return *rasterops::slope(grid, band, z); };
    const auto shade = [&](double az, double alt, double z) {
        return *rasterops::hillshade(grid, 0, az, alt, z);
    };
    struct Case {
        json params;
        std::vector<float> expected;
    };
    // A band that is negative, fractional or text falls back to the first one, while 0 is refused,
    // as the error test shows. A z-factor given as text is trimmed and parsed. One that cannot be
    // read, such as "abc" or true, counts as 1, and numbers are held between 0.0001 and 100000.
    // The sun's altitude is held between 0 and 90, so 120 becomes 90 and -5 becomes 0. Without
    // parameters the sun stands at azimuth 315, altitude 45. Aspect takes no z-factor, so its 7
    // changes nothing.
    const std::vector<Case> cases = {
        {{{"function", "slope"}, {"band", 2}}, slope(1, 1.0)},
        {{{"function", "slope"}, {"band", 2.5}}, slope(0, 1.0)},
        {{{"function", "slope"}, {"band", -1}}, slope(0, 1.0)},
        {{{"function", "slope"}, {"band", "2"}}, slope(0, 1.0)},
        {{{"function", "slope"}, {"zFactor", " 2.5 "}}, slope(0, 2.5)},
        {{{"function", "slope"}, {"zFactor", 3}}, slope(0, 3.0)},
        {{{"function", "slope"}, {"zFactor", "abc"}}, slope(0, 1.0)},
        {{{"function", "slope"}, {"zFactor", true}}, slope(0, 1.0)},
        {{{"function", "slope"}, {"zFactor", 0}}, slope(0, 0.0001)},
        {{{"function", "slope"}, {"zFactor", 1e9}}, slope(0, 100000.0)},
        {{{"function", "aspect"}, {"band", 3}, {"zFactor", 7}}, *rasterops::aspect(grid, 2)},
        {{{"function", "hillshade"}}, shade(315, 45, 1)},
        {{{"function", "hillshade"}, {"altitude", 120}, {"azimuth", 10}}, shade(10, 90, 1)},
        {{{"function", "hillshade"}, {"altitude", -5}, {"zFactor", 2}}, shade(315, 0, 2)},
        {{{"function", "ndvi"}, {"nir", 3}, {"red", 1}},
         *orvella::analysis::band_math::evaluate(grid, "(b3 - b1) / (b3 + b1)")},
        {{{"function", "bandMath"}, {"expression", "b2 * 2 - B1"}},
         *orvella::analysis::band_math::evaluate(grid, "b2*2-b1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        // Many rows produce the same name, dem_slope. In a shared session the lookup by name would
        // find the result of the first such row, so each row gets its own session.
        eng::Session s(eng::Project::create("P"));
        wfr_add(s, odata::RasterGrid(grid));
        json params = c.params;
        params["layer"] = "DEM";  // ASCII letters match without regard to case
        // The default output name uses the layer's own spelling, "dem", although the request says
        // "DEM".
        const std::string name = "dem_" + params["function"].get<std::string>();
        EXPECT_EQ(wfr_run(s, "raster.function", params, name), c.expected);
    }
    // Slope and hillshade change with the z-factor, so the rows above can fail.
    EXPECT_NE(slope(0, 1.0), slope(0, 2.5));
    // This pair differs in the sun's altitude, 45 against 90, with the z-factor held at 1.
    EXPECT_NE(shade(315, 45, 1), shade(315, 90, 1));
}

// Pins what happens on the boundaries of a threshold and a range, and to cells without a value.
TEST(RasterFunctions, RemapAndThresholdCells) {
    odata::GridParts p;
    p.name = "cells";
    p.width = 5;
    p.height = 1;
    // The cells are chosen for the edges: just under 5, exactly 5, the declared nodata, exactly
    // 10, and a NaN, which has to count as nodata too although it is not the declared value.
    p.bands = {{4.99f, 5.0f, -9999.0f, 10.0f, std::numeric_limits<float>::quiet_NaN()}};
    p.nodata = -9999.0;
    p.georef = {10.0, 50.0, 0.1, -0.1};
    auto grid = odata::RasterGrid::make(std::move(p));
    ASSERT_TRUE(grid) << grid.error();
    const float N = ANALYSIS_NODATA;
    struct Case {
        json params;
        std::vector<float> expected;
    };
    // A threshold is inclusive: 5 gives 1 and 4.99 gives 0. A range includes its low end but not
    // its high end, so 10 is outside [0, 10) and becomes nodata, or stays 10 with "keep", for
    // which the text "yes" also counts as true. The first matching range wins: with {5, 11, 2}
    // before {0, 100, 3}, 5 and 10 become 2 and only 4.99 falls through to 3. Nodata and NaN cells
    // come out as nodata even with "keep".
    const std::vector<Case> cases = {
        {{{"function", "threshold"}, {"value", 5}}, {0, 1, N, 1, N}},
        {{{"function", "threshold"}, {"value", "5"}, {"keep", true}}, {0, 1, N, 1, N}},
        {{{"function", "remap"}, {"ranges", {{0, 10, 1}}}}, {1, 1, N, N, N}},
        {{{"function", "remap"}, {"ranges", {{0, 10, 1}}}, {"keep", true}}, {1, 1, N, 10, N}},
        {{{"function", "remap"}, {"ranges", {{0, 10, 1}}}, {"keep", "yes"}}, {1, 1, N, 10, N}},
        {{{"function", "remap"}, {"ranges", json::array()}}, {N, N, N, N, N}},
        {{{"function", "remap"}, {"ranges", json::array()}, {"keep", true}}, {4.99f, 5, N, 10, N}},
        {{{"function", "remap"}, {"ranges", {{5, 11, 2}, {0, 100, 3}}}}, {3, 2, N, 2, N}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        eng::Session s(eng::Project::create("P"));
        wfr_add(s, odata::RasterGrid(*grid));
        json params = c.params;
        params["layer"] = "cells";
        params["name"] = "out";
        EXPECT_EQ(wfr_run(s, "raster.function", params, "out"), c.expected);
    }
    // Only the first 1000 ranges are read: a broken 1001st is never seen.
    json ranges = json::array();
    // The ranges run from [1000, 1001) to [1999, 2000), all above the largest cell value of 10, so
    // each cell comes out as nodata and the result shows only that the command succeeded.
    for (int i = 0; i < 1000; ++i) ranges.push_back({1000 + i, 1001 + i, i});
    ranges.push_back("broken");
    eng::Session s(eng::Project::create("P"));
    wfr_add(s, odata::RasterGrid(*grid));
    EXPECT_EQ(
        wfr_run(s, "raster.function",
                {{"layer", "cells"}, {"function", "remap"}, {"ranges", ranges}}, "cells_remap"),
        (std::vector<float>{N, N, N, N, N}));
    // Dropping the first range moves the broken entry from place 1001 to place 1000, inside the
    // part that is read, and the same call now fails.
    ranges.erase(ranges.begin());
    EXPECT_EQ(wfr_error(s, "raster.function",
                        {{"layer", "cells"}, {"function", "remap"}, {"ranges", ranges}}),
              "each range is [lo, hi, value]");
}

// Only the letters A to Z are folded. "HÖHE" differs from "Höhe" in the umlaut and is not found,
// while "HöHE" differs in ASCII letters alone and is. The output again takes the layer's own
// spelling.
TEST(RasterFunctions, LayerNamesCompareOnlyAsciiLettersWithoutCase) {
    eng::Session s(eng::Project::create("P"));
    wfr_add(s, wfr_grid(6, 5, 1, "Höhe"));
    EXPECT_EQ(wfr_error(s, "raster.function", {{"layer", "HÖHE"}, {"function", "slope"}}),
              "no raster layer 'HÖHE'");
    EXPECT_EQ(
        wfr_run(s, "raster.function", {{"layer", "HöHE"}, {"function", "slope"}}, "Höhe_slope")
            .size(),
        30u);
}

// The result must take the size and placement of the target raster, not those of the source.
TEST(RasterFunctions, ResampleLandsOnTheTargetGrid) {
    eng::Session s(eng::Project::create("P"));
    wfr_add(s, wfr_grid(12, 10));
    odata::GridParts p;
    p.name = "coarse";
    p.width = 4;
    p.height = 3;
    p.bands = {std::vector<float>(12, 1.0f)};
    // The target has 90 m cells and starts half a source cell, 15 m, to the south-east. Its first
    // cell centre is therefore 60 m from the source's corner, on the edge between two 30 m cells.
    // Its right edge is at 375 m, past the source's 360 m, so the grids neither nest nor share an
    // extent.
    p.georef = {500000.0 + 15.0, 5000000.0 - 15.0, 90.0, -90.0};
    p.crs = odata::Crs::epsg(32633);
    auto coarse = odata::RasterGrid::make(std::move(p));
    ASSERT_TRUE(coarse) << coarse.error();
    // The expected band is computed here because the next statement moves the target grid into the
    // session.
    const auto expected = *rasterops::align_band(*wfr_layer_grid(s, "dem"), 0, *coarse);
    wfr_add(s, std::move(*coarse));
    EXPECT_EQ(
        wfr_run(s, "raster.function",
                {{"layer", "dem"}, {"function", "resample"}, {"target", "coarse"}}, "dem_resample"),
        expected);
    const odata::RasterGrid* out = wfr_layer_grid(s, "dem_resample");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 4u);
    EXPECT_EQ(out->georef, wfr_layer_grid(s, "coarse")->georef);
    // In a chain the resampled step lies on the target's grid too.
    EXPECT_EQ(wfr_run(s, "raster.functionChain",
                      {{"layer", "dem"},
                       {"steps",
                        {{{"function", "resample"}, {"target", "coarse"}},
                         {{"function", "threshold"}, {"value", 150}}}}},
                      "dem_resample_threshold")
                  .size(),
              12u);
}

// 8001 * 8000 is 64,008,000 cells, one column above 64 million. The target really holds that many
// samples, about 256 MB of floats, so this test needs far more memory than its neighbours.
TEST(RasterFunctions, ResampleRefusesATargetOfMoreThan64MillionCells) {
    eng::Session s(eng::Project::create("P"));
    wfr_add(s, wfr_grid(6, 5));
    odata::GridParts p;
    p.name = "huge";
    p.width = 8001;
    p.height = 8000;
    p.bands = {std::vector<float>(std::size_t{8001} * 8000, 0.0f)};
    p.georef = {500000.0, 5000000.0, 1.0, -1.0};
    p.crs = odata::Crs::epsg(32633);
    auto huge = odata::RasterGrid::make(std::move(p));
    ASSERT_TRUE(huge) << huge.error();
    wfr_add(s, std::move(*huge));
    EXPECT_EQ(wfr_error(s, "raster.function",
                        {{"layer", "dem"}, {"function", "resample"}, {"target", "huge"}}),
              "the target grid is too large");
}

// Covers what a chain passes from step to step, how its output is named, and that it counts as one
// action for undo.
TEST(RasterChains, StepsWorkOnThePreviousResultAndNameTheOutput) {
    eng::Session s(eng::Project::create("P"));
    wfr_add(s, wfr_grid(12, 10, 3));
    const odata::RasterGrid& dem = *wfr_layer_grid(s, "dem");
    const json ranges = {{0, 5, 1}, {5, 15, 2}, {15, 90, 3}};
    // The chain is rebuilt by hand: slope of the second band with z-factor 2, wrapped as a
    // one-band raster, then reclassified from band 0 of that raster. The remap step names no band,
    // so it reads the first and only band of the intermediate.
    auto slope = rasterops::new_float32(dem, "dem", {*rasterops::slope(dem, 1, 2.0)});
    ASSERT_TRUE(slope);
    std::vector<rasterops::ValueRange> parsed = {{0, 5, 1}, {5, 15, 2}, {15, 90, 3}};
    const auto expected = *rasterops::reclassify_ranges(*slope, 0, parsed, false);
    const std::size_t undo = s.history.undo_stack.size();
    EXPECT_EQ(wfr_run(s, "raster.functionChain",
                      {{"layer", "dem"},
                       {"steps",
                        {{{"function", "slope"}, {"band", 2}, {"zFactor", 2}},
                         {{"function", "remap"}, {"ranges", ranges}}}}},
                      "dem_slope_remap"),
              expected);
    // Two steps ran but one undo entry was added, so a single undo takes back the whole chain.
    EXPECT_EQ(s.history.undo_stack.size(), undo + 1);
    // The values vary, so the comparison above can fail.
    EXPECT_NE(std::count(expected.begin(), expected.end(), 1.0f), 0);
    // Slopes below 5 fall in class 1 and those from 15 up to 90 in class 3, and both must occur.
    EXPECT_NE(std::count(expected.begin(), expected.end(), 3.0f), 0);

    // An intermediate raster keeps the grid a later step measures on, here
    // one of longitude/latitude cells sized in metres at its middle latitude.
    odata::RasterGrid geographic = wfr_grid(12, 10, 1, "geo");
    geographic.crs = odata::Crs::lonlat();
    // The samples are reused, but the grid is made anew so that it is set up in longitude and
    // latitude from the start. Near latitude 60 a cell of 0.001 degrees is about 111 m tall but
    // only about 56 m wide. An intermediate that lost its coordinate system or placement would
    // therefore give a different hillshade.
    auto lonlat = odata::RasterGrid::make({"geo",
                                           12,
                                           10,
                                           {geographic.bands[0].samples},
                                           {10.0, 60.0, 0.001, -0.001},
                                           odata::Crs::lonlat(),
                                           -9999.0,
                                           {},
                                           "Float32"});
    ASSERT_TRUE(lonlat) << lonlat.error();
    auto first = rasterops::new_float32(*lonlat, "geo", {*rasterops::slope(*lonlat, 0, 1.0)});
    ASSERT_TRUE(first) << first.error();
    const auto twice = *rasterops::hillshade(*first, 0, 315, 45, 1.0);
    wfr_add(s, std::move(*lonlat));
    EXPECT_EQ(wfr_run(s, "raster.functionChain",
                      {{"layer", "geo"},
                       {"steps", {{{"function", "slope"}}, {{"function", "hillshade"}}}}},
                      "geo_slope_hillshade"),
              twice);

    // The outer braces are the array of steps, the next pair the step object, the inner one its
    // key and value. With one level fewer this would be an object, which the command answers with
    // "steps is required".
    const json one = {{{"function", "aspect"}}};
    // The return value is not needed: the helper itself fails when no layer of the expected name
    // exists. A name of blanks counts as no name and gives the default one, and the 250-letter
    // name below is cut to 200.
    wfr_run(s, "raster.functionChain", {{"layer", "dem"}, {"steps", one}, {"name", "   "}},
            "dem_aspect");
    const std::string long_name(250, 'n');
    wfr_run(s, "raster.functionChain", {{"layer", "dem"}, {"steps", one}, {"name", long_name}},
            std::string(200, 'n'));
}

// Errors about the layer or the list of steps come back bare, while an error inside a step is
// prefixed with its number, counted from 1, and its function.
TEST(RasterChains, ErrorsAreWrappedByStepAndLeaveNoLayer) {
    eng::Session s(eng::Project::create("P"));
    wfr_add(s, wfr_grid(12, 10, 3));
    json many = json::array();
    for (int i = 0; i < 21; ++i) many.push_back({{"function", "slope"}});
    struct Case {
        json params;
        std::string error;
    };
    // A question mark stands in when a step has no function given as text, or is no object at all,
    // like the 7. In the aspect row, band 3 is fine for the first step, but the second sees the
    // one-band slope result and so has bands 1 to 1. That message still says "dem", because the
    // intermediate keeps the layer's name. In the last row four steps succeed before the fifth
    // fails, and still nothing may be left behind.
    const std::vector<Case> cases = {
        {{{"steps", json::array()}}, "layer is required"},
        {{{"layer", "x"}}, "no raster layer 'x'"},
        {{{"layer", "dem"}}, "steps is required"},
        {{{"layer", "dem"}, {"steps", {{"function", "slope"}}}}, "steps is required"},
        {{{"layer", "dem"}, {"steps", json::array()}}, "give 1 to 20 steps"},
        {{{"layer", "dem"}, {"steps", many}}, "give 1 to 20 steps"},
        {{{"layer", "dem"}, {"steps", {{{"function", "slope"}}, 7}}},
         "step 2 (?): function is required"},
        {{{"layer", "dem"}, {"steps", {{{"function", "slope"}}, {{"function", 1}}}}},
         "step 2 (?): function is required"},
        {{{"layer", "dem"}, {"steps", {{{"function", "slope"}}, {{"function", "ndvi"}}}}},
         "step 2 (ndvi): the raster has no band 4"},
        {{{"layer", "dem"},
          {"steps", {{{"function", "slope"}, {"band", 3}}, {{"function", "aspect"}, {"band", 2}}}}},
         "step 2 (aspect): dem has bands 1 to 1"},
        {{{"layer", "dem"}, {"steps", {{{"function", "Slope"}}}}},
         "step 1 (Slope): unknown raster function 'Slope'"},
        {{{"layer", "dem"},
          {"steps",
           {{{"function", "slope"}},
            {{"function", "slope"}},
            {{"function", "aspect"}},
            {{"function", "hillshade"}},
            {{"function", "remap"}, {"ranges", 1}}}}},
         "step 5 (remap): ranges is [[lo, hi, value], …]"},
    };
    const std::size_t layers = s.map().layers.size();
    const std::size_t undo = s.history.undo_stack.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(wfr_error(s, "raster.functionChain", c.params), c.error);
        // Layers and undo entries are checked after each row, so a leak is reported with the
        // parameters that caused it.
        EXPECT_EQ(s.map().layers.size(), layers);
        EXPECT_EQ(s.history.undo_stack.size(), undo);
    }
    // Twenty steps are allowed.
    many.erase(many.begin());
    // The name is 3 + 20 * 6 = 123 characters long, below the cut at 200, so it is expected in
    // full.
    const std::string twenty = "dem" + [] {
        std::string names;
        for (int i = 0; i < 20; ++i) names += "_slope";
        return names;
    }();
    EXPECT_EQ(
        wfr_run(s, "raster.functionChain", {{"layer", "dem"}, {"steps", many}}, twenty).size(),
        120u);
}

// A computed layer holds both a grid in memory and the bytes of a GeoTIFF. The test reads those
// bytes back and compares the two field by field, so that saving and reopening a project does not
// change the raster.
TEST(RasterResults, AOneBandFloatResultIsWhatItsGeoTiffReadsBackAs) {
    // A system typed as PROJ text has no GeoTIFF keys to write again: that
    // grid is kept as read back, so it shows what a reopened project shows.
    auto typed = odata::Crs::parse(
        "+proj=tmerc +lat_0=0 +lon_0=15.5 +k=0.9996 +x_0=500000 "
        "+y_0=0 +datum=WGS84 +units=m +no_defs");
    ASSERT_TRUE(typed) << typed.error();
    for (const odata::Crs crs : {odata::Crs::epsg(32633), odata::Crs::lonlat(), *typed}) {
        eng::Session s(eng::Project::create("P"));
        odata::RasterGrid dem = wfr_grid(12, 10);
        dem.crs = crs;
        // The projected origin of 500000, 5000000 is no position in degrees, so the
        // longitude/latitude pass gets an origin and cell size of its own.
        if (crs == odata::Crs::lonlat()) dem.georef = {10.0, 50.0, 0.01, -0.01};
        auto out = rasterops::new_float32(dem, "res", {*rasterops::slope(dem, 0, 1.0)});
        ASSERT_TRUE(out) << out.error();
        out->crs = crs;
        // The coordinate system and placement were changed on a finished grid. Passing the parts
        // through make once more gives a grid built for the final values.
        auto fixed = odata::RasterGrid::make(
            {"res", 12, 10, {out->bands[0].samples}, dem.georef, crs, out->nodata, {}, "Float32"});
        ASSERT_TRUE(fixed) << fixed.error();
        ASSERT_TRUE(eng::add_raster_grid(s, "res", std::move(*fixed)));
        const auto& layer = s.map().layers.back();
        ASSERT_TRUE(layer.raster && layer.raster->embedded);
        // The embedded bytes are opened under a plain file name and no file is written. What the
        // reader returns is the reference for the checks below.
        auto read = odata::raster::open("res.tif", *layer.raster->embedded);
        ASSERT_TRUE(read) << read.error();
        const odata::RasterGrid& kept = *layer.raster->raster;
        EXPECT_EQ(kept.name, "res");
        EXPECT_EQ(kept.width, read->width);
        EXPECT_EQ(kept.height, read->height);
        EXPECT_EQ(kept.crs, read->crs);
        EXPECT_EQ(kept.georef, read->georef);
        EXPECT_EQ(kept.lonlat_bounds, read->lonlat_bounds);
        EXPECT_EQ(kept.nodata, read->nodata);
        EXPECT_EQ(kept.sample_type, read->sample_type);
        EXPECT_EQ(kept.interpretation, read->interpretation);
        EXPECT_EQ(kept.source_path, read->source_path);
        EXPECT_EQ(kept.georeferenced, read->georeferenced);
        ASSERT_EQ(read->band_count(), 1u);
        EXPECT_EQ(kept.bands[0].name, read->bands[0].name);
        EXPECT_EQ(kept.bands[0].samples, read->bands[0].samples);
        EXPECT_EQ(kept.bands[0].stats, read->bands[0].stats);
        EXPECT_EQ(kept.nodata_nan, read->nodata_nan);
    }
}

// --- Against GDAL's programs ---------------------------------------------

constexpr std::uint32_t kPeerW = 64;
// The grid is 64 by 48 cells, large enough that the two rows and two columns of edge cells left
// out of the terrain comparison are a small part of it.
constexpr std::uint32_t kPeerH = 48;

// `bands` Float32 bands written as a GeoTIFF by gdal_translate (EPSG:32633,
// 30 m cells); empty text when that failed.
std::string wfr_peer_tif(const orvella::tests::TempDir& dir, const std::string& stem,
                         const std::vector<float>& samples, std::uint32_t bands) {
    const std::string bin =
        orvella::tests::write_envi(dir.dir, stem, kPeerW, kPeerH, bands, samples, 4);
    const std::string tif = dir.at(stem + ".tif");
    // The corners follow from the cell size: 500000 + 30 * 64 = 501920 to the east and 5000000 -
    // 30 * 48 = 4998560 to the south.
    const std::string err = orvella::tests::gdal_translate(
        {"-of", "GTiff", "-a_srs", "EPSG:32633", "-a_ullr", "500000", "5000000",
         std::to_string(500000 + 30 * kPeerW), std::to_string(5000000 - 30 * kPeerH), bin, tif});
    EXPECT_EQ(err, "");
    return err.empty() ? tif : std::string();
}

// Waves on a tilted plane, so that few cells are flat, with a wall 25 m high on columns 31 to 33
// that adds steep slopes. It has no nodata cells.
std::vector<float> wfr_peer_surface() {
    std::vector<float> v(std::size_t{kPeerW} * kPeerH);
    for (std::uint32_t r = 0; r < kPeerH; ++r)
        for (std::uint32_t c = 0; c < kPeerW; ++c)
            v[std::size_t{r} * kPeerW + c] =
                static_cast<float>(300.0 + 60.0 * std::sin(c / 5.0) * std::cos(r / 4.0) + 1.5 * c -
                                   0.8 * r + (c > 30 && c < 34 ? 25.0 : 0.0));
    return v;
}

// Reads a raster into the caller's holder and returns a pointer to it, or null on failure. The
// pointer is valid only as long as the holder, which is why the caller declares the holder first.
const odata::RasterGrid* wfr_read_peer(const std::string& path, odata::RasterGrid& holder) {
    auto read = odata::open_raster_for_mosaic(path);
    EXPECT_TRUE(read) << read.error();
    if (!read) return nullptr;
    holder = std::move(*read);
    return &holder;
}

TEST(RasterFunctionsPeers, TerrainMatchesGdaldemOnInteriorCells) {
    if (!orvella::tests::gdal_program("gdaldem")) GTEST_SKIP() << "gdal-bin is not installed";
    orvella::tests::TempDir dir;
    const std::string dem = wfr_peer_tif(dir, "dem", wfr_peer_surface(), 1);
    ASSERT_FALSE(dem.empty());
    eng::Session s(eng::Project::create("P"));
    auto added = s.run("layer.addData", json{{"path", dem}});
    ASSERT_TRUE(added) << added.error();

    struct Case {
        const char* function;
        double tolerance;
    };
    // gdaldem works in 32-bit floats: on a nearly flat cell its aspect carries
    // the rounding of its height differences (about 1e-6 m per metre over a
    // gradient g, so 1e-6 / g radians), which the tolerance there allows for.
    std::vector<float> their_slope;
    std::size_t gentle = 0;
    for (const Case c : {Case{"slope", 1e-4}, Case{"aspect", 1e-3}, Case{"hillshade", 1.0}}) {
        SCOPED_TRACE(c.function);
        const std::string peer = dir.at(std::string("gdal_") + c.function + ".tif");
        auto ran = orvella::tests::run_gdal("gdaldem", {c.function, "-q", dem, peer});
        ASSERT_TRUE(ran) << ran.error();
        odata::RasterGrid holder;
        const odata::RasterGrid* theirs = wfr_read_peer(peer, holder);
        ASSERT_NE(theirs, nullptr);
        const std::vector<float> ours =
            wfr_run(s, "raster.function", {{"layer", "dem"}, {"function", c.function}},
                    std::string("dem_") + c.function);
        ASSERT_EQ(ours.size(), theirs->bands[0].samples.size());
        std::size_t compared = 0;
        // Edge cells lack a full 3 by 3 neighbourhood, and by default gdaldem writes nodata there,
        // so the loops leave out the outermost rows and columns.
        for (std::uint32_t r = 1; r + 1 < kPeerH; ++r) {
            for (std::uint32_t col = 1; col + 1 < kPeerW; ++col) {
                const std::size_t i = std::size_t{r} * kPeerW + col;
                const float want = theirs->bands[0].samples[i];
                // A flat cell has no aspect. gdaldem marks it with -9999 and this program with -1,
                // so the markers are compared here and the cell is not counted as a numeric match.
                if (std::string_view(c.function) == "aspect" && want == -9999.0f) {
                    EXPECT_EQ(ours[i], -1.0f) << "flat cell " << col << "," << r;
                    continue;
                }
                double tolerance = c.tolerance;
                if (std::string_view(c.function) == "aspect") {
                    // The gradient is the tangent of the slope angle. At a gradient of 0.01 the
                    // allowance is 1e-6 / 0.01 radians, about 0.0057 degrees, and replaces the
                    // usual 0.001. At 0.1 it would be about 0.00057, so 0.001 stays. The change
                    // comes at a gradient of about 0.057.
                    const double g = std::tan(their_slope[i] * M_PI / 180.0);
                    tolerance = std::max(tolerance, 1e-6 / g * 180.0 / M_PI);
                    if (tolerance > c.tolerance) ++gentle;
                }
                EXPECT_NEAR(ours[i], want, tolerance) << "cell " << col << "," << r;
                ++compared;
            }
        }
        // There are 62 * 46 = 2852 interior cells, and more than 2566 of them must have been
        // compared as numbers, so the test cannot pass by skipping most cells as flat.
        EXPECT_GT(compared, std::size_t{(kPeerW - 2) * (kPeerH - 2) * 9 / 10});
        if (std::string_view(c.function) == "slope") their_slope = theirs->bands[0].samples;
    }
    // Fewer than 285 cells may have used the wider tolerance, which keeps the aspect check strict
    // over most of the surface.
    EXPECT_LT(gentle, std::size_t{(kPeerW - 2) * (kPeerH - 2) / 10});
}

TEST(RasterFunctionsPeers, BandMathMatchesGdalCalcOnEveryFiniteCell) {
    if (!orvella::tests::gdal_program("gdal_calc.py")) GTEST_SKIP() << "gdal_calc.py is missing";
    orvella::tests::TempDir dir;
    const std::size_t n = std::size_t{kPeerW} * kPeerH;
    // Both bands share one vector: band 1 fills the first n values and band 2 the next n.
    std::vector<float> samples(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        samples[i] = static_cast<float>(i % 17) * 0.75f;
        // The remainder is cast to int before 6 is taken off, since an unsigned value would wrap.
        // The periods 17 and 13 share no factor, so each pair of values occurs within 221 cells.
        // Among them are 3.75 with -3.75, which divides 7.5 by zero, and 0 with 0. The values are
        // multiples of 0.25, so these sums are exactly zero in floats.
        samples[n + i] = static_cast<float>(static_cast<int>(i % 13) - 6) * 1.25f;
    }
    const std::string two = wfr_peer_tif(dir, "two", samples, 2);
    ASSERT_FALSE(two.empty());
    const std::string peer = dir.at("calc.tif");
    auto ran = orvella::tests::run_gdal(
        "gdal_calc.py", {"--quiet", "-A", two, "--A_band=1", "-B", two, "--B_band=2",
                         "--calc=(A-B)/(A+B)", "--type=Float32", "--outfile=" + peer});
    ASSERT_TRUE(ran) << ran.error();
    odata::RasterGrid holder;
    const odata::RasterGrid* theirs = wfr_read_peer(peer, holder);
    ASSERT_NE(theirs, nullptr);

    eng::Session s(eng::Project::create("P"));
    auto added = s.run("layer.addData", json{{"path", two}});
    ASSERT_TRUE(added) << added.error();
    const std::vector<float> ours =
        wfr_run(s, "raster.function",
                {{"layer", "two"}, {"function", "bandMath"}, {"expression", "(b1-b2)/(b1+b2)"}},
                "two_bandMath");
    ASSERT_EQ(ours.size(), n);
    std::size_t finite = 0, other = 0;
    const std::optional<float> their_nodata = theirs->nodata_f32();
    for (std::size_t i = 0; i < n; ++i) {
        const float want = theirs->bands[0].samples[i];
        // If their file declares no nodata, the optional is empty and compares unequal to any
        // number, so the finite test decides alone.
        if (std::isfinite(want) && want != their_nodata) {
            // The tolerance is 1e-6 for results up to 1 in size and grows with larger ones,
            // because the quotient gets big where the two bands nearly cancel.
            EXPECT_NEAR(ours[i], want, 1e-6 * std::max(1.0f, std::abs(want))) << "cell " << i;
            ++finite;
        } else {
            // Where their result is infinite, NaN or nodata, this program must have written its
            // own nodata value.
            EXPECT_EQ(ours[i], ANALYSIS_NODATA) << "cell " << i;
            ++other;
        }
    }
    EXPECT_GT(finite, n / 2);
    EXPECT_GT(other, 0u);  // the divisions by zero are there
}

// A computed raster keeps the GeoTIFF a plain export of it writes: exporting
// it writes those bytes, the same as encoding it afresh; a raster kept from
// file contents the user gave is encoded afresh.
TEST(WorkflowsRaster, AComputedRasterExportsTheBytesItKeeps) {
    orvella::tests::TempDir dir;
    eng::Session s(eng::Project::create("P"));
    wfr_add(s, wfr_grid(40, 30));
    auto slope = s.run("raster.function", {{"layer", "dem"}, {"function", "slope"}});
    ASSERT_TRUE(slope) << slope.error();
    const auto* layer = s.map().find_layer_by_name("dem_slope");
    ASSERT_NE(layer, nullptr);
    // This must be non-null for the test to mean anything: it is the kept GeoTIFF that the exports
    // below are compared with through a fresh encoding.
    ASSERT_NE(layer->raster->kept_plain_geotiff(), nullptr);
    auto fresh = odata::export_geotiff(*layer->raster->raster, std::nullopt);
    ASSERT_TRUE(fresh) << fresh.error();
    // The raster has one band, so leaving "band" out and asking for band 1 must give the same
    // bytes. Both passes write to s.tif, and each reads it before the next one overwrites it.
    for (const json& band : {json(), json(1)}) {
        json params = {{"layer", "dem_slope"}, {"path", dir.at("s.tif")}};
        if (!band.is_null()) params["band"] = band;
        auto exported = s.run("share.exportRaster", params);
        ASSERT_TRUE(exported) << exported.error();
        const std::string written = orvella::tests::TempDir::read(dir.at("s.tif"));
        EXPECT_EQ(written, std::string(fresh->begin(), fresh->end()));
    }

    // The same bytes kept as file contents of the user's are not taken for
    // an export of the grid.
    auto contents = std::make_shared<const std::vector<std::uint8_t>>(*fresh);
    auto opened = odata::raster::open("mine.tif", *contents);
    ASSERT_TRUE(opened) << opened.error();
    auto added = eng::add_raster_layer(
        s, "mine",
        orvella::map::RasterLayer::from_contents(
            std::make_shared<const odata::RasterGrid>(std::move(*opened)), "mine.tif", contents));
    ASSERT_TRUE(added) << added.error();
    const auto* mine = s.map().find_layer_by_name("mine");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->raster->kept_plain_geotiff(), nullptr);
}

}  // namespace workflows_raster_test
