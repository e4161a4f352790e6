// analysis.viewshed and analysis.lineOfSight over elevation rasters, checked
// against gdal_viewshed for the cells an observer sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "analysis/raster/pixels.hpp"
#include "analysis/raster/visibility.hpp"
#include "data/raster/open.hpp"
#include "engine/adding/adding.hpp"
#include "engine/session.hpp"
#include "engine/workflows/rasters.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace {

using nlohmann::json;
namespace rasterops = analysis::rasterops;

// The ridge DEM: 300 x 300 cells of 30 m in UTM zone 33 (about 14.7°E,
// 45.2°N), a plain at 100 m with a 300 m ridge winding north to south
// near column 170 and a 120 m hill in the south-west.
constexpr std::uint32_t kVisSize = 300;
// In metres. The ridge grid is 300 * 30 = 9000 m on a side.
constexpr double kVisCell = 30.0;
// The west edge of the grids that vis_utm makes, as kVisY0 is their north edge. Sharing one
// corner, cell (5, 5) of one such grid lies on cell (5, 5) of another.
constexpr double kVisX0 = 480000.0;
constexpr double kVisY0 = 5010000.0;

// Row by row from the north-west, so cell (c, r) is at r * 300 + c. Both shapes are Gaussians: the
// ridge falls to 1/e of its height 10 columns from the crest, the hill 8 cells from column 60, row
// 240.
std::vector<float> vis_ridge_values() {
    std::vector<float> v(static_cast<std::size_t>(kVisSize) * kVisSize);
    for (std::uint32_t r = 0; r < kVisSize; ++r) {
        // The crest stays between columns 145 and 195. In row 150, where several tests put their
        // observer, sin(5) = -0.959 puts it at column 146.
        const double crest = 170.0 + 25.0 * std::sin(r / 30.0);
        for (std::uint32_t c = 0; c < kVisSize; ++c) {
            const double across = (c - crest) / 10.0;
            // The double constants make the differences signed; subtracting in std::uint32_t would
            // wrap for cells west or north of the hill.
            const double hill = ((c - 60.0) * (c - 60.0) + (r - 240.0) * (r - 240.0)) / 64.0;
            v[r * kVisSize + c] = static_cast<float>(100.0 + 300.0 * std::exp(-across * across) +
                                                     120.0 * std::exp(-hill));
        }
    }
    return v;
}

// Callers pass w * h samples, row by row from the north. Without a nodata value the grid is made
// with none set.
data::RasterGrid vis_utm(const std::string& name, std::uint32_t w, std::uint32_t h,
                         std::vector<float> values, std::optional<double> nodata = {}) {
    data::GridParts p;
    p.name = name;
    p.width = w;
    p.height = h;
    p.bands.push_back(std::move(values));
    // The cell height is negative because rows run southwards from the north edge. vis_centre
    // relies on that sign when it adds (row + 0.5) * dy.
    p.georef = {kVisX0, kVisY0, kVisCell, -kVisCell};
    p.crs = data::Crs::epsg(32633);
    p.nodata = nodata;
    auto g = data::RasterGrid::make(std::move(p));
    // An ASSERT macro returns without a value, so a function that returns a grid can only use
    // EXPECT here.
    EXPECT_TRUE(g) << g.error();
    return std::move(*g);
}

void vis_add(Session& s, data::RasterGrid g) {
    // Copied out first: g is moved into the same call, and the order in which arguments are
    // evaluated is not fixed.
    std::string name = g.name;
    auto r = add_raster_grid(s, std::move(name), std::move(g));
    // On failure this leaves vis_add alone; the calling test goes on.
    ASSERT_TRUE(r) << r.error();
}

// The longitude and latitude of a cell's centre of a UTM grid.
geom::Coord vis_centre(const data::RasterGrid& g, double col, double row) {
    // The half cell leads from the corner to the centre. Cell (80, 150) gives x = 480000 + 80.5 *
    // 30 = 482415 and y = 5010000 - 150.5 * 30 = 5005485. The arguments are doubles, so a caller
    // may also ask for a point between centres.
    const auto p = g.transform.to_lonlat(g.georef.x0 + (col + 0.5) * g.georef.dx,
                                         g.georef.y0 + (row + 0.5) * g.georef.dy);
    EXPECT_TRUE(p);
    return p.value_or(geom::Coord{});
}

// Null when the id names no layer or the layer holds no raster, so callers check it before reading
// samples.
std::shared_ptr<const data::RasterGrid> vis_layer_raster(const Session& s, std::uint32_t id) {
    const map::Layer* l = s.map().find_layer(id);
    if (!l || !l->raster) return nullptr;
    return l->raster->raster;
}

// The viewshed command's band, read back from its layer.
std::vector<float> vis_band_of(const Session& s, const json& answer) {
    // at() throws when the answer has no "layer", which ends the test with an error instead of
    // reading some other layer.
    const auto g = vis_layer_raster(s, answer.at("layer").get<std::uint32_t>());
    EXPECT_TRUE(g);
    // An empty band stands for a missing layer; the size and equality checks in the tests then
    // fail without a null being read.
    return g ? g->bands[0].samples : std::vector<float>{};
}

// A session holding the ridge DEM and an observer on the plain west of the ridge. In the
// observer's row the crest is 66 columns east, about 2 km, so a radius of 3000 m reaches past it.
struct VisRidge {
    Session s{Project::create("P")};
    // The grid as the session holds it, so a direct rasterops call works on the same samples and
    // georeference as the command does.
    std::shared_ptr<const data::RasterGrid> dem;
    geom::Coord observer;
    VisRidge() {
        vis_add(s, vis_utm("dem", kVisSize, kVisSize, vis_ridge_values()));
        dem = *workflows::find_raster_layer(s, "dem");
        observer = vis_centre(*dem, 80, 150);
    }
    // Parameters for the ridge and its observer. Keys in extra replace the defaults, so a test can
    // pass its own "lon" and keep the rest.
    json at(json extra) const {
        json p = {{"layer", "dem"}, {"lon", observer.x}, {"lat", observer.y}};
        for (auto& [k, v] : extra.items()) p[k] = v;
        return p;
    }
};

// A case with several faults shows which one is reported first: an empty object lacks everything
// and names the layer, and a layer without lon and lat names lon.
TEST(Viewshed, RefusalsComeInOrderAndAddNothing) {
    VisRidge v;
    vis_add(v.s, vis_utm("holes", 10, 10, std::vector<float>(100, -9999.0f), -9999.0));
    // Taken from the ridge DEM but used on "holes": the two grids share their north-west corner
    // and cell size, so this is also the centre of cell (5, 5) there, where each sample is
    // no-data.
    const geom::Coord hole = vis_centre(*v.dem, 5, 5);
    // A strip 900 km long and two cells wide: even clipped to it, the
    // longest radius (500 km) reaches 30,000 cells, whose rays would take up
    // to 15,000 steps: 450,000,000 visits.
    vis_add(v.s, vis_utm("strip", 30000, 2, std::vector<float>(60000, 40.0f)));
    const geom::Coord middle = vis_centre(**workflows::find_raster_layer(v.s, "strip"), 15000, 0);
    struct Case {
        json params;
        std::string error;
    };
    // Wrong types and the text "inf" are refused with the same words as a missing value. Bands
    // count from 1 in the parameters, so 0 is refused as 2 is on a raster with one band.
    const std::vector<Case> cases = {
        {json::object(), "layer is required"},
        {{{"layer", 5}}, "layer is required"},
        {{{"layer", "ridge"}, {"lon", 1}, {"lat", 1}}, "no raster layer 'ridge'"},
        {{{"layer", "dem"}}, "lon is required"},
        {{{"layer", "dem"}, {"lon", nullptr}, {"lat", 45}}, "lon is required"},
        {{{"layer", "dem"}, {"lon", "east"}, {"lat", 45}}, "lon is required"},
        {{{"layer", "dem"}, {"lon", "inf"}, {"lat", 45}}, "lon is required"},
        {{{"layer", "dem"}, {"lon", 14.8}}, "lat is required"},
        {{{"layer", "dem"}, {"lon", 14.8}, {"lat", {45}}}, "lat is required"},
        {v.at({{"band", 2}}), "dem has bands 1 to 1"},
        {v.at({{"band", 0}}), "dem has bands 1 to 1"},
        {{{"layer", "dem"}, {"lon", 20.0}, {"lat", 45.2}}, "the observer is outside the raster"},
        {{{"layer", "holes"}, {"lon", hole.x}, {"lat", hole.y}}, "the observer stands on no-data"},
        {{{"layer", "strip"}, {"lon", middle.x}, {"lat", middle.y}, {"radius", 1e6}},
         "the radius covers too many cells; use a smaller radius"},
    };
    // Counted once the three rasters are in, so a refused command that still left a layer behind
    // would show as a higher count.
    const std::size_t layers = v.s.map().layers.size();
    for (const Case& c : cases) {
        auto r = v.s.run("analysis.viewshed", c.params);
        // The error is read only after the run is known to have failed; a success ends the test
        // here.
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error(), c.error) << c.params.dump();
        EXPECT_EQ(v.s.map().layers.size(), layers) << c.params.dump();
    }
}

TEST(Viewshed, AnswersTheLayerAndTheVisibleCellsAndSeesItsOwnCell) {
    VisRidge v;
    auto r = v.s.run("analysis.viewshed", v.at({{"radius", 3000}}));
    ASSERT_TRUE(r) << r.error();
    // Two keys and no more: "layer" and "visibleCells".
    EXPECT_EQ(r->size(), 2u) << r->dump();
    ASSERT_TRUE((*r)["visibleCells"].is_number_unsigned());
    const std::vector<float> band = vis_band_of(v.s, *r);
    ASSERT_EQ(band.size(), std::size_t{kVisSize} * kVisSize);
    // The count in the answer has to match the ones in the stored band; zeros and no-data cells
    // don't count as visible.
    EXPECT_EQ((*r)["visibleCells"].get<std::size_t>(),
              static_cast<std::size_t>(std::count(band.begin(), band.end(), 1.0f)));
    EXPECT_EQ(band[150 * kVisSize + 80], 1.0f);
    // Some cells are hidden behind the ridge, the far ones are out of reach.
    EXPECT_GT(std::count(band.begin(), band.end(), 0.0f), 1000);
    // Column 299 is 219 columns from the observer, 6570 m against a radius of 3000 m. Out of reach
    // is marked no-data, which keeps it apart from 0, in reach but hidden.
    EXPECT_EQ(band[150 * kVisSize + 299], analysis::ANALYSIS_NODATA);
    const auto layer = vis_layer_raster(v.s, (*r)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(layer);
    // Without a "name" the layer is called after its source raster, with "_viewshed" added.
    EXPECT_EQ(layer->name, "dem_viewshed");
    EXPECT_EQ(layer->crs, data::Crs::epsg(32633));

    // The spaces around the name are trimmed: the lookup below uses the bare text.
    auto named =
        v.s.run("analysis.viewshed", v.at({{"radius", 3000}, {"name", "  From the road "}}));
    ASSERT_TRUE(named) << named.error();
    EXPECT_TRUE(workflows::find_raster_layer(v.s, "From the road"));
    // One undo has to take the whole layer away again.
    ASSERT_TRUE(v.s.undo());
    EXPECT_FALSE(workflows::find_raster_layer(v.s, "From the road"));
}

// Each check runs the command and the rasterops function side by side and compares the whole
// bands. The function is given the value that the command should arrive at after parsing,
// defaulting and clamping.
TEST(Viewshed, NumbersMayBeWrittenAsTextAndAreClamped) {
    VisRidge v;
    const auto service = [&](double height, double radius) {
        // The band is 0 here because the function counts from 0, while the command's parameter
        // counts from 1.
        auto b = rasterops::viewshed(*v.dem, 0, v.observer.x, v.observer.y, height, radius);
        EXPECT_TRUE(b) << b.error();
        return b.value_or(std::vector<float>{});
    };
    const auto command = [&](json extra) {
        auto r = v.s.run("analysis.viewshed", v.at(std::move(extra)));
        EXPECT_TRUE(r) << r.error();
        return r ? vis_band_of(v.s, *r) : std::vector<float>{};
    };
    // The clamps must matter on this ground for the checks below to mean
    // anything.
    ASSERT_NE(service(-5, 3000), service(0, 3000));
    // Without a difference between 1.7 m and 0 m, the check of the default height below would pass
    // whichever of the two the command used.
    ASSERT_NE(service(1.7, 3000), service(0, 3000));
    EXPECT_EQ(command({{"radius", 3000}, {"height", -5}}), service(0, 3000));
    // A missing height means 1.7 m.
    EXPECT_EQ(command({{"radius", 3000}}), service(1.7, 3000));
    EXPECT_EQ(command({{"radius", " 3000 "}, {"height", "0.0"}}), service(0, 3000));
    char lon[40];
    // Nine decimals of a degree are about a tenth of a millimetre, so the parsed longitude stays
    // at the centre of the observer's cell. The spaces test the trimming.
    std::snprintf(lon, sizeof lon, " %.9f ", v.observer.x);
    EXPECT_EQ(command({{"radius", 3000}, {"lon", lon}}), service(1.7, 3000));
    // A radius of 0 is 1 m: the observer's cell alone.
    const std::vector<float> own = command({{"radius", 0}});
    EXPECT_EQ(own, service(1.7, 1.0));
    // One visible cell, and the other 89,999 out of reach.
    EXPECT_EQ(std::count(own.begin(), own.end(), 1.0f), 1);
    EXPECT_EQ(std::count(own.begin(), own.end(), analysis::ANALYSIS_NODATA),
              static_cast<std::ptrdiff_t>(own.size()) - 1);
}

// Two caps, each with its own raster: a height of 20,000 m is cut to 10,000 m on the wall, and a
// radius of 900 km to 500 km on the one-degree grid.
TEST(Viewshed, TheTallestObserverAndTheLongestRadiusAreCapped) {
    // A wall 15 km high at column 20 and a peak of 14.9 km at column 39: an
    // eye 10 km up sees past the wall only when raised to 20 km.
    std::vector<float> wall(40 * 40, 0.0f);
    // The eye is at column 10, the wall 10 cells on and the peak 29. From 10 km the sight line
    // over the wall climbs 500 m a cell and passes column 39 at 24,500 m, above the peak. From 20
    // km it falls 500 m a cell, to 5,500 m there, so the peak shows.
    for (std::uint32_t r = 0; r < 40; ++r) {
        wall[r * 40 + 20] = 15000.0f;
        wall[r * 40 + 39] = 14900.0f;
    }
    Session s(Project::create("P"));
    vis_add(s, vis_utm("wall", 40, 40, wall));
    const auto dem = *workflows::find_raster_layer(s, "wall");
    const geom::Coord o = vis_centre(*dem, 10, 20);
    const auto service = [&](double height) {
        // The radius of 2000 m covers the 870 m to the peak, so only the height decides what is
        // seen.
        return *rasterops::viewshed(*dem, 0, o.x, o.y, height, 2000);
    };
    // The two heights must give different bands, or the comparison after the run could not tell a
    // capped height from an uncapped one.
    ASSERT_NE(service(20000), service(10000));
    auto r =
        s.run("analysis.viewshed",
              {{"layer", "wall"}, {"lon", o.x}, {"lat", o.y}, {"height", 20000}, {"radius", 2000}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(vis_band_of(s, *r), service(10000));

    // Cells of a degree: 500 km reach only a few cells; 900 km is cut to that.
    data::GridParts p;
    p.name = "coarse";
    p.width = 20;
    p.height = 20;
    p.bands.push_back(std::vector<float>(400, 10.0f));
    // Cells of one degree from 0°E, 50°N, running south to 30°N. The observer at 10.5, 40.5 is the
    // centre of column 10, row 9.
    p.georef = {0.0, 50.0, 1.0, -1.0};
    auto coarse = data::RasterGrid::make(std::move(p));
    ASSERT_TRUE(coarse) << coarse.error();
    const auto [cx, cy] = coarse->cell_size_m();
    ASSERT_GT(std::hypot(20 * cx, 20 * cy), 500000.0);  // the default is cut too
    // Added as a copy, since far still computes on coarse afterwards.
    vis_add(s, *coarse);
    const auto far = [&](double radius) {
        return *rasterops::viewshed(*coarse, 0, 10.5, 40.5, 1.7, radius);
    };
    ASSERT_NE(far(900000), far(500000));
    // A number, the same number as text, and null, which here means that the key is left out so
    // that the default radius applies.
    for (const json& radius : {json(900000), json("9e5"), json(nullptr)}) {
        json params = {{"layer", "coarse"}, {"lon", 10.5}, {"lat", 40.5}};
        if (!radius.is_null()) params["radius"] = radius;
        auto c = s.run("analysis.viewshed", params);
        ASSERT_TRUE(c) << c.error();
        EXPECT_EQ(vis_band_of(s, *c), far(500000)) << radius.dump();
    }
}

// The observer stands in a corner, the place from which the default radius has to reach furthest.
TEST(Viewshed, WithoutARadiusTheWholeDiagonalIsInReach) {
    Session s(Project::create("P"));
    constexpr std::uint32_t kW = 60, kH = 40;
    std::vector<float> flat(kW * kH);
    // The height is the column number: sample 61 is column 1 of row 1 and gets 1 m. The ground
    // rises eastwards by 1 m a cell.
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<float>(i % kW);
    vis_add(s, vis_utm("slope", kW, kH, flat));
    const auto dem = *workflows::find_raster_layer(s, "slope");
    const geom::Coord corner = vis_centre(*dem, 0, 0);
    auto r = s.run("analysis.viewshed", {{"layer", "slope"}, {"lon", corner.x}, {"lat", corner.y}});
    ASSERT_TRUE(r) << r.error();
    const std::vector<float> band = vis_band_of(s, *r);
    const auto [cx, cy] = dem->cell_size_m();
    // Measured from edge to edge, 2163 m, while the furthest cell centre is hypot(59 * 30, 39 *
    // 30) = 2122 m away. That margin keeps the opposite corner in reach.
    const double diagonal = std::hypot(cx * kW, cy * kH);
    EXPECT_NEAR(diagonal, std::hypot(1800.0, 1200.0), 1.0);
    EXPECT_EQ(band, *rasterops::viewshed(*dem, 0, corner.x, corner.y, 1.7, diagonal));
    EXPECT_EQ(std::count(band.begin(), band.end(), analysis::ANALYSIS_NODATA), 0);
    // Half the diagonal must leave cells out; otherwise the absence of no-data above would say
    // nothing about the default.
    const auto half = *rasterops::viewshed(*dem, 0, corner.x, corner.y, 1.7, diagonal / 2);
    EXPECT_GT(std::count(half.begin(), half.end(), analysis::ANALYSIS_NODATA), 0);
}

TEST(Viewshed, WithoutARadiusAThousandByAThousandCellsOf30mRunFromTheMiddle) {
    // The default radius, the diagonal (42,426 m), reaches 1,415 cells each
    // way, far past the raster's edges; the cells the rays visit are the
    // raster's own million.
    constexpr std::uint32_t kN = 1000;
    std::vector<float> hills(std::size_t{kN} * kN);
    // Heights run from about 240 to 560 m: a gentle rise to the east with waves of up to 60 m
    // either way, enough to hide some ground.
    for (std::uint32_t r = 0; r < kN; ++r)
        for (std::uint32_t c = 0; c < kN; ++c)
            hills[std::size_t{r} * kN + c] = static_cast<float>(
                300.0 + 0.2 * c + 60.0 * std::sin(c / 41.0) * std::cos(r / 57.0));
    Session s(Project::create("P"));
    vis_add(s, vis_utm("hills", kN, kN, std::move(hills)));
    const auto dem = *workflows::find_raster_layer(s, "hills");
    const auto [cx, cy] = dem->cell_size_m();
    const double diagonal = std::hypot(cx * kN, cy * kN);
    EXPECT_NEAR(diagonal, 42426.4, 0.1);
    const geom::Coord middle = vis_centre(*dem, 500, 500);
    auto r = s.run("analysis.viewshed", {{"layer", "hills"}, {"lon", middle.x}, {"lat", middle.y}});
    ASSERT_TRUE(r) << r.error();
    const std::vector<float> band = vis_band_of(s, *r);
    ASSERT_EQ(band.size(), std::size_t{kN} * kN);
    EXPECT_EQ(band, *rasterops::viewshed(*dem, 0, middle.x, middle.y, 1.7, diagonal));
    // Every cell lies within the radius; the hills hide some, not all.
    EXPECT_EQ(std::count(band.begin(), band.end(), analysis::ANALYSIS_NODATA), 0);
    const auto seen = static_cast<std::size_t>(std::count(band.begin(), band.end(), 1.0f));
    EXPECT_EQ((*r)["visibleCells"].get<std::size_t>(), seen);
    // Wide bounds, 1 % of the million cells at either end: they catch a result that is nearly all
    // hidden or nearly all visible without fixing an exact count.
    EXPECT_GT(seen, 10000u);
    EXPECT_LT(seen, band.size() - 10000u);
    EXPECT_EQ(band[500 * kN + 500], 1.0f);
}

// Both programs read the same GeoTIFF. Their cells are paired by position on the ground, and at
// least 95 % of the pairs must agree; an exact match is not asked for.
TEST(Viewshed, AgreesWithGdalViewshedWithinTheRadius) {
    orvella::tests::TempDir dir;
    const std::string bin =
        orvella::tests::write_envi(dir.dir, "ridge", kVisSize, kVisSize, 1, vis_ridge_values(), 4);
    const std::string dem_path = dir.at("dem.tif");
    // The south-east corner, 489000 and 5001000. The -a_ullr option takes the upper left corner
    // first, then the lower right.
    const double x1 = kVisX0 + kVisSize * kVisCell, y1 = kVisY0 - kVisSize * kVisCell;
    const std::string made = orvella::tests::gdal_translate(
        {"-of", "GTiff", "-a_srs", "EPSG:32633", "-a_ullr", std::to_string(kVisX0),
         std::to_string(kVisY0), std::to_string(x1), std::to_string(y1), bin, dem_path});
    ASSERT_EQ(made, "");

    Session s(Project::create("P"));
    auto added = s.run("layer.addData", {{"path", dem_path}});
    ASSERT_TRUE(added) << added.error();
    const auto dem = *workflows::find_raster_layer(s, "dem");
    // Column and row on the ridge grid, and the radius in metres.
    struct Observer {
        double col, row, radius;
    };
    // The first two observers stand west of the crest, the third east of it, so the ridge is met
    // from both sides.
    for (const Observer& o :
         {Observer{80, 150, 3000}, Observer{160, 60, 2500}, Observer{230, 250, 4000}}) {
        // gdal_viewshed takes the observer in the raster's own coordinates, the command in
        // longitude and latitude. Both are worked out from the same cell centre.
        const double ox = kVisX0 + (o.col + 0.5) * kVisCell;
        const double oy = kVisY0 - (o.row + 0.5) * kVisCell;
        const geom::Coord at = vis_centre(*dem, o.col, o.row);
        auto r = s.run("analysis.viewshed", {{"layer", "dem"},
                                             {"lon", at.x},
                                             {"lat", at.y},
                                             {"height", 1.7},
                                             {"radius", o.radius}});
        ASSERT_TRUE(r) << r.error();
        const std::vector<float> ours = vis_band_of(s, *r);
        ASSERT_EQ(ours.size(), std::size_t{kVisSize} * kVisSize);

        const std::string out = dir.at("seen.tif");
        // The height and the radius are the ones given to the command. The marks 255, 0 and 128
        // for visible, hidden and out of range are distinct, so the comparison below can tell the
        // three apart.
        auto ran = orvella::tests::run_gdal(
            "gdal_viewshed", {"-q", "-cc", "0.75", "-oz", "1.7", "-ox", std::to_string(ox), "-oy",
                              std::to_string(oy), "-md", std::to_string(o.radius), "-vv", "255",
                              "-iv", "0", "-ov", "128", dem_path, out});
        ASSERT_TRUE(ran) << ran.error();
        auto theirs = data::open_raster_for_mosaic(out);
        ASSERT_TRUE(theirs) << theirs.error();
        const data::GeoTransform& g = theirs->georef;
        std::size_t compared = 0, agreed = 0;
        for (std::uint32_t r2 = 0; r2 < theirs->height; ++r2) {
            for (std::uint32_t c2 = 0; c2 < theirs->width; ++c2) {
                // Goes through the output's own georeference, so the cells still pair up if the
                // output covers only a part of the DEM and its column 0 is not ours.
                const double x = g.x0 + (c2 + 0.5) * g.dx;
                const double y = g.y0 + (r2 + 0.5) * g.dy;
                // floor, because a plain cast rounds towards zero: a point half a cell west of the
                // grid gives -0.5 and would land in column 0. As -1 it is skipped by the bounds
                // check.
                const auto col = static_cast<std::int64_t>(std::floor((x - kVisX0) / kVisCell));
                const auto row = static_cast<std::int64_t>(std::floor((kVisY0 - y) / kVisCell));
                if (col < 0 || row < 0 || col >= kVisSize || row >= kVisSize) continue;
                // Cells within the radius, leaving its edge out.
                if (std::hypot(x - ox, y - oy) > o.radius - 2 * kVisCell) continue;
                const float seen = theirs->bands[0].samples[r2 * theirs->width + c2];
                const float mine = ours[static_cast<std::size_t>(row) * kVisSize + col];
                // This far inside the radius neither program may call a cell out of range; such a
                // cell would blur the count of agreements.
                ASSERT_NE(seen, 128.0f) << c2 << "," << r2;
                ASSERT_TRUE(mine == 0.0f || mine == 1.0f) << col << "," << row;
                ++compared;
                if ((seen == 255.0f) == (mine == 1.0f)) ++agreed;
            }
        }
        // With nothing compared this is 0 / 0, not a number, and both checks below fail.
        const double share = static_cast<double>(agreed) / static_cast<double>(compared);
        // Guards against a high share from a handful of cells. The smallest circle, 2440 m or 81
        // cells in radius, holds about 20,800 cells before the raster's north edge cuts some off.
        EXPECT_GT(compared, 15000u);
        EXPECT_GE(share, 0.95) << o.col << "," << o.row << ": " << agreed << " of " << compared;
        // Both see something and miss something: the ridge stands between.
        EXPECT_GT(std::count(ours.begin(), ours.end(), 0.0f), 100) << o.col << "," << o.row;
        // The next observer writes to the same path, and must not be compared with a result left
        // over from this one.
        std::remove(out.c_str());
    }
}

// The line of a feature of the line-of-sight layer.
const geom::Line& vis_line(const data::Feature& f) {
    // Refers into the feature, so it is good only while the layer's dataset stays as it is. A
    // geometry of another kind, or one without a line, throws.
    return std::get<geom::MultiLineString>(f.geometry->value).lines.at(0);
}

TEST(LineOfSight, AcrossTheRidgeTheStretchesSplitWhereTheRidgeHidesTheGround) {
    VisRidge v;
    // In the observer's row, 180 columns east. The crest near column 146 is 66 / 180 = 0.37 of the
    // way along.
    const geom::Coord target = vis_centre(*v.dem, 260, 150);
    auto r = v.s.run(
        "analysis.lineOfSight",
        {{"layer", "dem"}, {"from", {v.observer.x, v.observer.y}}, {"to", {target.x, target.y}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)["visible"], false);
    const json& profile = (*r)["profile"];
    ASSERT_EQ(profile.size(), 100u);
    EXPECT_EQ(profile[0]["distance"], 0.0);
    EXPECT_EQ(profile[0]["visible"], true);
    EXPECT_NEAR(profile[0]["elevation"].get<double>(), v.dem->bands[0].samples[150 * kVisSize + 80],
                1e-3);
    // Every 4th of 400 samples over the path: the last entry is sample 396.
    const double length = profile[1]["distance"].get<double>() / 4.0 * 399.0;
    EXPECT_NEAR(length, 180 * kVisCell, 30.0);  // a sphere's distance, not the grid's
    EXPECT_NEAR(profile[99]["distance"].get<double>(), length * 396.0 / 399.0, 0.5);
    EXPECT_EQ(profile[99]["visible"], false);
    for (const json& e : profile) {
        EXPECT_EQ(e.size(), 3u);
        EXPECT_TRUE(e["elevation"].is_number());
    }

    const map::Layer* layer = v.s.map().find_layer((*r)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->dataset.name, "Line of Sight");
    EXPECT_EQ(layer->dataset.geometry_type, geom::GeometryType::Polyline);
    ASSERT_EQ(layer->dataset.fields.size(), 1u);
    EXPECT_EQ(layer->dataset.fields[0].name, "visible");
    EXPECT_EQ(layer->dataset.fields[0].ty, data::FieldType::Boolean);
    const auto& features = layer->dataset.features();
    // The stretches come in path order: the visible one from the observer, then the hidden one to
    // the target.
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0].attrs.at(0), data::Value::boolean(true));
    EXPECT_EQ(features[1].attrs.at(0), data::Value::boolean(false));
    const geom::Line& seen = vis_line(features[0]);
    const geom::Line& hidden = vis_line(features[1]);
    // Neighbouring stretches share the sample where the visibility turns, so the drawn line has no
    // gap.
    EXPECT_EQ(seen.back(), hidden.front());
    EXPECT_EQ(seen.size() + hidden.size(), 401u);  // 400 samples, one shared
    EXPECT_NEAR(seen.front().x, v.observer.x, 1e-9);
    EXPECT_NEAR(hidden.back().x, target.x, 1e-9);
    // The ridge's crest lies in the hidden stretch's first part or at the
    // turn: the turn is past the half-way point to the crest.
    const double turn = (seen.back().x - v.observer.x) / (target.x - v.observer.x);
    EXPECT_GT(turn, 0.2);
    EXPECT_LT(turn, 0.5);
    // Drawn by its visibility.
    const auto* unique = std::get_if<map::Renderer::Unique>(&layer->renderer.kind);
    ASSERT_TRUE(unique);
    EXPECT_EQ(unique->field, "visible");
    EXPECT_EQ(unique->classes.size(), 2u);
}

TEST(LineOfSight, OverFlatGroundOneVisibleStretch) {
    Session s(Project::create("P"));
    vis_add(s, vis_utm("flat", 100, 100, std::vector<float>(100 * 100, 250.0f)));
    const auto dem = *workflows::find_raster_layer(s, "flat");
    const geom::Coord a = vis_centre(*dem, 20, 50);
    // 33.33 columns on, a point between cell centres, so that the path is 1000 m long in the grid.
    const geom::Coord b = vis_centre(*dem, 20 + 1000.0 / kVisCell, 50);
    auto r = s.run("analysis.lineOfSight", {{"layer", "flat"},
                                            {"from", {a.x, a.y}},
                                            {"to", {b.x, b.y}},
                                            {"name", "Walk"},
                                            {"observerHeight", "2"},
                                            {"targetHeight", 1}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["visible"], true);
    ASSERT_EQ((*r)["profile"].size(), 100u);
    // Entry 1 is sample 4 of a path with 399 steps: 4 * 1000 / 399 = 10.03 m.
    EXPECT_NEAR((*r)["profile"][1]["distance"].get<double>(), 4.0 * 1000.0 / 399.0, 0.5);
    const map::Layer* layer = s.map().find_layer((*r)["layer"].get<std::uint32_t>());
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->dataset.name, "Walk");
    ASSERT_EQ(layer->dataset.feature_count(), 1u);
    EXPECT_EQ(layer->dataset.features()[0].attrs.at(0), data::Value::boolean(true));
    // Nothing turns along the way, so the one line holds all 400 samples and no point is shared.
    EXPECT_EQ(vis_line(layer->dataset.features()[0]).size(), 400u);
}

TEST(LineOfSight, RefusalsComeInOrderAndAddNothing) {
    VisRidge v;
    const geom::Coord t = vis_centre(*v.dem, 200, 150);
    // Two numbers in braces become a JSON array, [lon, lat], the form that the command asks for.
    const json from = {v.observer.x, v.observer.y};
    const json to = {t.x, t.y};
    // Shared by the last two cases: a start off the raster, and a target equal to the start, which
    // is refused in the same words.
    const std::string nothing = "the observer is outside the raster or on no-data";
    struct Case {
        json params;
        std::string error;
    };
    // A point must be an array of two numbers with a latitude in range: one number, a latitude of
    // 95, a text, and a pair holding "45" as text are all refused. Text passes for single numbers
    // such as observerHeight, but not inside a point.
    const std::vector<Case> cases = {
        {{{"from", from}, {"to", to}}, "layer is required"},
        {{{"layer", "nope"}, {"from", from}, {"to", to}}, "no raster layer 'nope'"},
        {{{"layer", "dem"}, {"to", to}}, "from is [lon, lat]"},
        {{{"layer", "dem"}, {"from", {10}}, {"to", to}}, "from is [lon, lat]"},
        {{{"layer", "dem"}, {"from", {10, 95}}, {"to", to}}, "from is [lon, lat]"},
        {{{"layer", "dem"}, {"from", "10, 45"}, {"to", to}}, "from is [lon, lat]"},
        {{{"layer", "dem"}, {"from", from}}, "to is [lon, lat]"},
        {{{"layer", "dem"}, {"from", from}, {"to", {t.x, "45"}}}, "to is [lon, lat]"},
        {{{"layer", "dem"}, {"from", from}, {"to", to}, {"band", 3}}, "dem has bands 1 to 1"},
        // The longitude is not range-checked: the point passes, the raster
        // has no value there.
        {{{"layer", "dem"}, {"from", {200, 45}}, {"to", to}}, nothing},
        {{{"layer", "dem"}, {"from", from}, {"to", from}}, nothing},
    };
    const std::size_t layers = v.s.map().layers.size();
    for (const Case& c : cases) {
        auto r = v.s.run("analysis.lineOfSight", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        EXPECT_EQ(r.error(), c.error) << c.params.dump();
        EXPECT_EQ(v.s.map().layers.size(), layers) << c.params.dump();
    }
}

}  // namespace
}  // namespace orvella::engine
