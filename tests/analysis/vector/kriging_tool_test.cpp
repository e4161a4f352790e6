// Ordinary Kriging as the catalogue runs it: the samples it gathers and
// merges, the parameters it reads, the defaults it fills in and the two
// GeoTIFF rasters it hands back.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/kriging.hpp"
#include "analysis/raster/pixels.hpp"
#include "analysis/runs.hpp"
#include "analysis/tools.hpp"
#include "analysis/vector/grid.hpp"
#include "data/raster/geotiff.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace {

using data::Value;
using nlohmann::json;

// Points with values of every kind, duplicates, a line and a polygon.
data::Dataset stations() {
    // Nine features follow, and five samples are to come out of them. Rows may give fewer values
    // than there are fields, so most fill temp alone, and label holds no text that reads as a
    // number.
    data::Dataset ds("stations", geom::GeometryType::Point,
                     {{"temp", data::FieldType::Double, std::nullopt},
                      {"label", data::FieldType::Text, std::nullopt}});
    ds.add_feature(geom::Geometry::point(0.5, 0.5), {Value::integer(10), Value::text("a")});
    // The same place within 1e-9: merged into one sample of 15.
    ds.add_feature(geom::Geometry::point(0.5 + 4e-10, 0.5 - 4e-10), {Value::integer(20)});
    // Text counts when it reads as a number once the blanks around it are dropped, so this becomes
    // a sample of 12.5.
    ds.add_feature(geom::Geometry::point(2.5, 0.5), {Value::text(" 12.5 "), Value::text("b")});
    ds.add_feature(geom::Geometry::point(1.5, 1.5), {Value::text("abc")});  // no number
    // In the data a boolean is a number, true giving 1, although the same true is refused as a
    // parameter further down.
    ds.add_feature(geom::Geometry::point(3.5, 1.5), {Value::boolean(true)});
    // A place with a NaN coordinate gives no sample, so the value 3 appears nowhere in kMerged.
    ds.add_feature(geom::Geometry::point(tests::kNaN, 1.5), {Value::integer(3)});
    // Without a geometry there is nowhere to put the 99, and the row is passed over.
    ds.add_feature(std::nullopt, {Value::integer(99)});
    // A line from (0, 2) to (1, 3) samples its box centre only.
    ds.add_feature(geom::Geometry(geom::MultiLineString{{{{0, 2}, {1, 3}}}}), {Value::real(40)});
    // Only the finite member can place the sample: -4 lands on (3.5, 2.5) and the infinite point
    // has no say in it.
    ds.add_feature(geom::Geometry(geom::MultiPoint{{{3.5, 2.5}, {tests::kInf, 1}}}),
                   {Value::real(-4)});
    return ds;
}

// What the layer above gives after merging, in x-then-y order.
const std::vector<KrigingSample> kMerged = {
    {0.5, 0.5, 15}, {0.5, 2.5, 40}, {2.5, 0.5, 12.5}, {3.5, 1.5, 1}, {3.5, 2.5, -4}};

// Each host owns its layer, taken by value and moved in, so a run in one test or table row cannot
// affect the next. The name inside the dataset is what the "input" parameter has to match.
tests::FakeToolHost host_of(data::Dataset ds) {
    tests::FakeToolHost host;
    host.layers.push_back(std::move(ds));
    return host;
}

// The two vectors run in parallel: index 0 is the prediction and index 1 the variance, once as the
// item handed back and once decoded. Both stay empty after any failure, so callers assert their
// size before indexing.
struct KrigingRan {
    std::string message;
    std::vector<RasterItem> items;
    std::vector<data::RasterGrid> rasters;
};

// Runs the tool through the catalogue and decodes what comes back. gtest allows ASSERT only in
// functions returning void, so each failure here is recorded with EXPECT and followed by an early
// return of an empty result.
KrigingRan run_kriging_ok(tests::FakeToolHost& host, const json& params) {
    auto out = run("kriging", host, params);
    EXPECT_TRUE(out) << (out ? "" : out.error()) << " " << params.dump();
    if (!out) return {};
    EXPECT_EQ(out->messages.size(), 1u);
    const Many* many = std::get_if<Many>(&out->result);
    EXPECT_TRUE(many && many->items.size() == 2);
    if (!many || many->items.size() != 2) return {};
    KrigingRan ran{out->messages.at(0), {}, {}};
    for (const OutputItem& item : many->items) {
        const RasterItem* raster = std::get_if<RasterItem>(&item);
        EXPECT_TRUE(raster);
        if (!raster) return {};
        // Decoding the bytes means that later comparisons cover the GeoTIFF writing and reading as
        // well as the kriging values.
        auto grid = data::open_geotiff_bytes(raster->bytes, raster->name);
        // gtest evaluates the streamed part only when the check fails, so error() is read only
        // when there is one.
        EXPECT_TRUE(grid) << grid.error();
        if (!grid) return {};
        ran.items.push_back(*raster);
        ran.rasters.push_back(std::move(*grid));
    }
    return ran;
}

// Adds keys to the usual request or replaces them, so an extra "field" wins over temp.
json with(const json& extra) {
    json p = {{"input", "stations"}, {"field", "temp"}};
    // A call of with({}) passes a null json, not an empty object, and update throws on anything
    // but an object.
    if (extra.is_object()) p.update(extra);
    return p;
}

// Each row breaks a working request in one or more ways and expects the whole message. Rows with
// several faults pin the order of the checks: whichever is tested first supplies the words.
TEST(KrigingTool, RefusesWithTheWordsOfTheStepThatFails) {
    const std::string too_few = "kriging needs at least two points with values";
    const std::string extent_error = "the extent is xmin,ymin,xmax,ymax";
    const std::string pixel_error = "the pixel size must be more than zero";
    struct Case {
        json params;
        std::string error;
    };
    // Label has only the texts a and b, so it yields no samples at all. Numeric text is accepted
    // for neighbours, which is why "1.99" fails for being below 2 while "many" fails for not being
    // a number; pixelSize has one message for both faults. In the row about too many cells,
    // 0x1p-11 is 1/2048 of a degree, so an extent of 4 by 3 gives 4 × 2048 = 8192 columns and 3 ×
    // 2048 = 6144 rows.
    const std::vector<Case> cases = {
        {{{"input", "towns"}, {"field", "temp"}}, "no layer named 'towns'"},
        {with({{"field", "rain"}}), "no field named 'rain'"},
        {with({{"field", " temp"}}), "no field named ' temp'"},
        {with({{"field", "label"}}), too_few},
        {with({{"extent", "0,0,4"}}), extent_error},
        {with({{"extent", "0,0,4,3,5"}}), extent_error},
        {with({{"extent", "0,0,x,3"}}), extent_error},
        // Every piece a finite number.
        {with({{"extent", "nan,0,10,10"}}), extent_error},
        {with({{"extent", "0,NaN,10,10"}}), extent_error},
        {with({{"extent", "inf,0,10,10"}}), extent_error},
        {with({{"extent", "0,0,10,-Infinity"}}), extent_error},
        {with({{"extent", "0,0,1e400,10"}}), extent_error},
        {with({{"neighbours", 1}}), "neighbours must be at least 2"},
        {with({{"neighbours", "1.99"}}), "neighbours must be at least 2"},
        {with({{"neighbours", "many"}}), "neighbours must be a number"},
        {with({{"neighbours", true}}), "neighbours must be a number"},
        {with({{"pixelSize", 0}}), pixel_error},
        {with({{"pixelSize", -1}}), pixel_error},
        {with({{"pixelSize", "abc"}}), pixel_error},
        {with({{"nugget", -1}}), "nugget must be a non-negative number"},
        {with({{"nugget", "some"}}), "nugget must be a number"},
        {with({{"sill", 0}}), "sill must be a positive number"},
        {with({{"sill", "x"}}), "sill must be a number"},
        {with({{"range", -2}}), "range must be a positive number"},
        {with({{"range", json::array()}}), "range must be a number"},
        // Checked in order: the nugget before the sill before the range.
        {with({{"nugget", -1}, {"sill", 0}, {"range", 0}}), "nugget must be a non-negative number"},
        {with({{"sill", 0}, {"range", 0}}), "sill must be a positive number"},
        // The neighbours before the pixel size.
        {with({{"neighbours", 0}, {"pixelSize", 0}}), "neighbours must be at least 2"},
        // The solver's refusal passes through.
        {with({{"extent", "0,0,4,3"}, {"pixelSize", 0x1p-11}}),
         "8192 × 6144 cells is too many; use a larger cell size"},
        // An unknown model is refused by the catalogue's check of the choice.
        {with({{"model", "linear"}}),
         "Ordinary Kriging: 'Variogram Model' must be one of Spherical, Exponential, Gaussian "
         "(not \"linear\")"},
    };
    for (const Case& c : cases) {
        tests::FakeToolHost host = host_of(stations());
        // Going through run, not run_kriging, puts the catalogue's own checks in front, and the
        // row with the unknown model depends on that.
        const auto out = run("kriging", host, c.params);
        ASSERT_FALSE(out) << c.params.dump();
        EXPECT_EQ(out.error(), c.error) << c.params.dump();
    }
}

// The first request has two faults, the wrong coordinate system and a missing field. Getting the
// message about degrees shows which check comes first.
TEST(KrigingTool, WantsDegreesBeforeLookingForTheField) {
    data::Dataset mercator = stations();
    // Only the label of the coordinate system changes. The coordinates are still small numbers
    // that would pass as degrees, so the refusal must come from the label and not from their size.
    mercator.crs = data::Crs::web_mercator();
    tests::FakeToolHost host = host_of(mercator);
    const auto out = run("kriging", host, with({{"field", "no such field"}}));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(),
              "kriging interpolation expects coordinates in degrees (WGS 84 / EPSG:4326)");
    data::Dataset lonlat = stations();
    lonlat.crs = data::Crs::lonlat();
    tests::FakeToolHost degrees = host_of(lonlat);
    EXPECT_TRUE(run("kriging", degrees, with({})));
}

// Two features go in but one sample is left after merging, so the minimum of two has to be counted
// after the merge and not on the rows of the layer.
TEST(KrigingTool, OnlyDuplicatesAreTooFewPoints) {
    data::Dataset ds("twins", geom::GeometryType::Point,
                     {{"v", data::FieldType::Integer, std::nullopt}});
    ds.add_feature(geom::Geometry::point(1, 1), {Value::integer(10)});
    ds.add_feature(geom::Geometry::point(1, 1), {Value::integer(20)});
    tests::FakeToolHost host = host_of(ds);
    const auto out = run("kriging", host, {{"input", "twins"}, {"field", "v"}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "kriging needs at least two points with values");
}

// The expected grid is built with the library's own functions from kMerged, so this checks what
// the tool feeds them: the samples, the box, the cell size, the variogram and the 12 neighbours it
// takes when none are given.
TEST(KrigingTool, GridOfTheMergedSamplesAndTheDefaults) {
    tests::FakeToolHost host = host_of(stations());
    const KrigingRan ran = run_kriging_ok(host, with({}));
    ASSERT_EQ(ran.rasters.size(), 2u);
    // The samples' box is not flat: it is used as it is.
    const geom::Extent box{0.5, 0.5, 3.5, 2.5};
    // The count passed is that of the five merged samples, not of the nine features. Using the
    // latter would change the default cell size and with it the whole grid.
    const double cell = default_pixel_size(box, kMerged.size(), 12);
    const Variogram v = Variogram::defaults(kMerged, box, VariogramModel{});
    // One grid with two bands comes back here, the prediction first and the variance second, while
    // the tool hands them over as two rasters of one band each. The loop below therefore pairs
    // raster b with band b.
    auto expected = kriging_grid(kMerged, box, cell, v, 12, "stations_temp_kriging");
    ASSERT_TRUE(expected) << expected.error();
    EXPECT_EQ(ran.message, "Ordinary Kriging (Spherical): " + std::to_string(expected->width) +
                               " × " + std::to_string(expected->height) + " cells from 5 points");
    // With no "output" given, the name is built from the layer, the field and the method; the
    // variance adds its suffix before the file extension.
    EXPECT_EQ(ran.items[0].name, "stations_temp_kriging");
    EXPECT_EQ(ran.items[0].file_name, "stations_temp_kriging.tif");
    EXPECT_EQ(ran.items[1].name, "stations_temp_kriging_variance");
    EXPECT_EQ(ran.items[1].file_name, "stations_temp_kriging_variance.tif");
    for (std::size_t b = 0; b < 2; ++b) {
        const data::RasterGrid& got = ran.rasters[b];
        ASSERT_EQ(got.bands.size(), 1u);
        EXPECT_EQ(got.width, expected->width);
        EXPECT_EQ(got.height, expected->height);
        EXPECT_EQ(got.georef, expected->georef);
        // Samples are compared exactly, with no tolerance, because both sides come from the same
        // calculation and the file has to keep each float as it was.
        EXPECT_EQ(got.bands[0].samples, expected->bands[b].samples) << b;
    }
}

TEST(KrigingTool, SamplesAreMergedTextsReadAndLinesTakeTheirBoxCentre) {
    // Cells of 1 degree over (0, 0)-(4, 3): every sample sits on a centre.
    tests::FakeToolHost host = host_of(stations());
    const KrigingRan ran = run_kriging_ok(host, with({{"extent", "0,0,4,3"}, {"pixelSize", 1}}));
    ASSERT_EQ(ran.rasters.size(), 2u);
    const data::RasterGrid& prediction = ran.rasters[0];
    const data::RasterGrid& variance = ran.rasters[1];
    ASSERT_EQ(prediction.width, 4u);
    ASSERT_EQ(prediction.height, 3u);
    EXPECT_EQ(ran.message, "Ordinary Kriging (Spherical): 4 × 3 cells from 5 points");
    for (const KrigingSample& s : kMerged) {
        // Rows count down from the north edge at y = 3. The sample at (3.5, 1.5) has 3 - 1.5 =
        // 1.5, cut to row 1, and column 3, so its index is 1 × 4 + 3 = 7.
        const auto i = static_cast<std::size_t>(3.0 - s.y) * 4 + static_cast<std::size_t>(s.x);
        // At its own place a sample is reproduced exactly and its variance is zero, which makes
        // the raster a direct readout of the merged values. The cast matches the float the band
        // stores.
        EXPECT_EQ(prediction.bands[0].samples[i], static_cast<float>(s.value)) << s.x << " " << s.y;
        EXPECT_EQ(variance.bands[0].samples[i], 0.0f) << s.x << " " << s.y;
    }
    // Not the line's vertex (0, 2) nor the text abc's point (1.5, 1.5).
    EXPECT_GT(variance.bands[0].samples[1 * 4 + 1], 0.0f);
}

TEST(KrigingTool, ParametersOverTheDefaults) {
    const geom::Extent box{0, 0, 4, 3};
    // Builds the reference on the same box and cell size as the runs below. If that fails it
    // returns a grid without bands, which the size check in the loop catches before any band is
    // indexed.
    const auto grid_of = [&](const Variogram& v, std::size_t k) {
        auto g = kriging_grid(kMerged, box, 0.5, v, k, "g");
        EXPECT_TRUE(g) << g.error();
        return g ? std::move(*g) : data::RasterGrid{};
    };
    // The default variogram is worked out from the requested extent, not from the tighter box
    // around the samples, so the reference has to use the same box.
    const Variogram defaults = Variogram::defaults(kMerged, box, VariogramModel{});
    const VariogramModel gaussian{VariogramModel::Gaussian};
    struct Case {
        json params;
        Variogram variogram;
        std::size_t neighbours;
        std::string model;
    };
    // Fractions are cut, not rounded: 2.9 gives 2 and "3.5" gives 3. A count of 40 is held to 32,
    // and null falls back to 12. The exponential row sets nugget, sill and range itself, so
    // nothing is left for the defaults. A nugget of 0 is allowed, since only negatives are
    // refused, and a blank sill counts as not given.
    const std::vector<Case> cases = {
        {with({{"neighbours", 2.9}}), defaults, 2, "Spherical"},
        {with({{"neighbours", "3.5"}}), defaults, 3, "Spherical"},
        {with({{"neighbours", 40}}), defaults, 32, "Spherical"},
        {with({{"neighbours", nullptr}}), defaults, 12, "Spherical"},
        {with({{"model", " gaussian "}}), Variogram::defaults(kMerged, box, gaussian), 12,
         "Gaussian"},
        {with({{"model", "EXPONENTIAL"}, {"nugget", "2"}, {"sill", 50}, {"range", 1.5}}),
         {2, 50, 1.5, VariogramModel{VariogramModel::Exponential}},
         12,
         "Exponential"},
        {with({{"model", "   "}}), defaults, 12, "Spherical"},
        {with({{"nugget", 0}, {"sill", " "}}), defaults, 12, "Spherical"},
    };
    for (const Case& c : cases) {
        json params = c.params;
        // Every row gets the same extent and cell size, 4 / 0.5 = 8 columns by 3 / 0.5 = 6 rows,
        // so that only the parameter under test can change the samples.
        params.update({{"extent", "0,0,4,3"}, {"pixelSize", 0.5}});
        tests::FakeToolHost host = host_of(stations());
        const KrigingRan ran = run_kriging_ok(host, params);
        ASSERT_EQ(ran.rasters.size(), 2u) << params.dump();
        EXPECT_EQ(ran.message, "Ordinary Kriging (" + c.model + "): 8 × 6 cells from 5 points");
        const data::RasterGrid expected = grid_of(c.variogram, c.neighbours);
        ASSERT_EQ(expected.bands.size(), 2u);
        EXPECT_EQ(ran.rasters[0].bands[0].samples, expected.bands[0].samples) << params.dump();
        EXPECT_EQ(ran.rasters[1].bands[0].samples, expected.bands[1].samples) << params.dump();
    }
}

TEST(KrigingTool, TheRunItselfReadsTheModelText) {
    // Without the catalogue's check in front: blanks name no model, and the
    // text is shown as received.
    tests::FakeToolHost host = host_of(stations());
    // The catalogue turns a blank model into Spherical, as the test above shows; called directly,
    // the run refuses it.
    const auto blank = run_kriging(host, with({{"model", "  "}, {"neighbours", 12}}));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "unknown variogram model '  '");
    const auto cubic = run_kriging(host, with({{"model", "Cubic"}}));
    ASSERT_FALSE(cubic);
    EXPECT_EQ(cubic.error(), "unknown variogram model 'Cubic'");
    // Leaving the model out is not the same as leaving it blank: the run then picks Spherical
    // itself. The samples' box spans 3 by 2 degrees, hence 6 × 4 cells of 0.5.
    const auto absent = run_kriging(host, with({{"pixelSize", 0.5}}));
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(absent->messages.at(0), "Ordinary Kriging (Spherical): 6 × 4 cells from 5 points");
    const auto spaced = run_kriging(host, with({{"pixelSize", 0.5}, {"model", " gaussian "}}));
    ASSERT_TRUE(spaced) << spaced.error();
    EXPECT_EQ(spaced->messages.at(0), "Ordinary Kriging (Gaussian): 6 × 4 cells from 5 points");
}

TEST(KrigingTool, ExtentCornersInEitherOrderAndFlatSamplesWiden) {
    tests::FakeToolHost host = host_of(stations());
    const KrigingRan usual =
        run_kriging_ok(host, with({{"extent", "0,0,4,3"}, {"pixelSize", 0.5}}));
    // Blanks around each number are ignored, and the corners (4, 3) and (0, 0) are put in order,
    // so this must give the same grid as the usual request.
    const KrigingRan swapped =
        run_kriging_ok(host, with({{"extent", " 4 , 3, 0,0 "}, {"pixelSize", 0.5}}));
    ASSERT_EQ(usual.rasters.size(), 2u);
    ASSERT_EQ(swapped.rasters.size(), 2u);
    EXPECT_EQ(usual.rasters[0].georef, swapped.rasters[0].georef);
    EXPECT_EQ(usual.rasters[0].bands[0].samples, swapped.rasters[0].bands[0].samples);
    EXPECT_EQ(usual.rasters[1].bands[0].samples, swapped.rasters[1].bands[0].samples);

    // Samples on one meridian: the x span is 0, so both axes widen, x by
    // 0.01 and y by a twentieth of its span.
    data::Dataset meridian("meridian", geom::GeometryType::Point,
                           {{"v", data::FieldType::Double, std::nullopt}});
    // The points are (5, 1), (5, 2) and (5, 3) with values 0, 2 and 4. The y span of 2 widens by
    // 0.1 at each end to 0.9 ... 3.1, and x becomes 4.99 ... 5.01.
    for (int i = 0; i < 3; ++i)
        meridian.add_feature(geom::Geometry::point(5, 1 + i), {Value::real(i * 2.0)});
    tests::FakeToolHost flat = host_of(meridian);
    const KrigingRan widened = run_kriging_ok(
        flat, {{"input", "meridian"}, {"field", "v"}, {"pixelSize", 0.25}, {"output", "m"}});
    ASSERT_EQ(widened.rasters.size(), 2u);
    // The origin is the north-west corner, so y0 is the upper edge, 3.1. The widened edges are not
    // exact in binary, hence the comparison that allows for rounding.
    EXPECT_DOUBLE_EQ(widened.rasters[0].georef.x0, 4.99);
    EXPECT_DOUBLE_EQ(widened.rasters[0].georef.y0, 3.1);
    // A width of 0.02 is far less than one cell of 0.25, yet the grid keeps at least one column.
    // In height, 8.8 cells become 9.
    EXPECT_EQ(widened.rasters[0].width, 1u);
    EXPECT_EQ(widened.rasters[0].height, 9u);  // 2.2 / 0.25
    EXPECT_EQ(widened.items[0].name, "m");
    EXPECT_EQ(widened.items[1].file_name, "m_variance.tif");
}

TEST(KrigingTool, PixelSizeNullOrBlankTakesTheDefault) {
    const geom::Extent box{0.5, 0.5, 3.5, 2.5};
    const double cell = default_pixel_size(box, kMerged.size(), 12);
    // These count as not given, unlike "abc" or 0, which are refused with the pixel size message.
    for (const json& size : {json(nullptr), json("  "), json("")}) {
        tests::FakeToolHost host = host_of(stations());
        const KrigingRan ran = run_kriging_ok(host, with({{"pixelSize", size}}));
        ASSERT_EQ(ran.rasters.size(), 2u);
        EXPECT_EQ(ran.rasters[0].georef.dx, cell) << size.dump();
    }
}

// An independent reader has to agree on the layout of the files, which the project's own decoder
// could not show by itself.
TEST(KrigingTool, GdalReadsBothRasters) {
    tests::FakeToolHost host = host_of(stations());
    const KrigingRan ran = run_kriging_ok(host, with({{"extent", "0,0,4,3"}, {"pixelSize", 0.5}}));
    ASSERT_EQ(ran.items.size(), 2u);
    tests::TempDir dir;
    for (const RasterItem& item : ran.items) {
        const auto path =
            dir.put(item.file_name, std::string(item.bytes.begin(), item.bytes.end()));
        const auto info = tests::gdalinfo_json(path.string());
        ASSERT_TRUE(info) << item.file_name;
        EXPECT_EQ((*info)["size"], json::array({8, 6}));
        ASSERT_EQ((*info)["bands"].size(), 1u);
        const json& band = (*info)["bands"][0];
        EXPECT_EQ(band["type"], "Float32");
        // gdalinfo prints the value as a double, so it is narrowed to the band's type before the
        // comparison.
        EXPECT_EQ(static_cast<float>(band["noDataValue"].get<double>()), ANALYSIS_NODATA);
        // GDAL's order is x origin, cell width, 0, y origin, 0, cell height. The last is negative
        // because rows run south from y = 3.
        EXPECT_EQ((*info)["geoTransform"], json::array({0.0, 0.5, 0.0, 3.0, 0.0, -0.5}));
    }
}

}  // namespace
}  // namespace orvella::analysis
