// IDW Interpolation as the catalogue runs it: the samples it gathers, the
// area, cell size, power and name it chooses, and the raster it hands back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/idw.hpp"
#include "analysis/tools.hpp"
#include "analysis/vector/grid.hpp"
#include "data/raster/geotiff.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace {

using nlohmann::json;

// The first corner is stored again at the end, so a square has five vertices. The sample counts
// below depend on this, because the closing vertex is sampled too.
geom::Ring square(double x, double y, double side) {
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
}

// Points with values of every kind, a line, a polygon with a hole and rows
// that give no sample.
data::Dataset mixed_layer() {
    data::Dataset ds("cities", geom::GeometryType::Point,
                     {{"pop", data::FieldType::Double, std::nullopt},
                      {"label", data::FieldType::Text, std::nullopt}});
    using data::Value;
    // Six points along y = 1 try one kind of value each. The integer, the text with blanks around
    // 12.5 and the boolean give samples of 10, 12.5 and 1; NaN, the text with a decimal comma and
    // null give none.
    ds.add_feature(geom::Geometry::point(1, 1), {Value::integer(10), Value::text("a")});
    ds.add_feature(geom::Geometry::point(2, 1), {Value::real(tests::kNaN), Value::text("nan")});
    ds.add_feature(geom::Geometry::point(3, 1), {Value::text(" 12.5\t"), Value::text("text")});
    ds.add_feature(geom::Geometry::point(4, 1), {Value::text("1,5"), Value::text("comma")});
    ds.add_feature(geom::Geometry::point(5, 1), {Value::boolean(true), Value::text("bool")});
    ds.add_feature(geom::Geometry::point(6, 1), {Value::null(), Value::text("null")});
    ds.add_feature(std::nullopt, {Value::integer(99), Value::text("no shape")});
    // Each finite vertex becomes a sample with the value of its row, so -4.5 is expected twice and
    // the infinite vertex is dropped without losing the others.
    ds.add_feature(geom::Geometry(geom::MultiPoint{{{1, 3}, {tests::kInf, 3}, {2, 3}}}),
                   {Value::real(-4.5)});  // fewer values than fields: label is Null
    ds.add_feature(geom::Geometry(geom::MultiLineString{{{{3, 3}, {4, 3.5}}, {{5, 3}}}}),
                   {Value::integer(7)});
    // The outline and the hole are sampled alike, five vertices each, which gives ten samples of
    // 30.
    ds.add_feature(geom::Geometry(geom::MultiPolygon{{{square(1, 4, 2), square(1.5, 4.5, 1)}}}),
                   {Value::real(30)});
    // Neither this point nor the null one at x = 6 may widen the samples' box, which ends at x =
    // 5.
    ds.add_feature(geom::Geometry::point(6, 5), {});  // no values at all
    return ds;
}

// The samples the layer above gives, in order.
std::vector<IdwSample> mixed_samples() {
    // Eight samples here and ten from the squares make the 18 points named in the messages. The
    // list keeps row and vertex order because rasters built from it are compared for exact
    // equality, and a floating-point sum can round differently in another order.
    std::vector<IdwSample> s = {{1, 1, 10},   {3, 1, 12.5}, {5, 1, 1},   {1, 3, -4.5},
                                {2, 3, -4.5}, {3, 3, 7},    {4, 3.5, 7}, {5, 3, 7}};
    for (const geom::Ring& ring : {square(1, 4, 2), square(1.5, 4.5, 1)}) {
        for (const geom::Coord c : ring) s.push_back({c.x, c.y, 30});
    }
    return s;
}

tests::FakeToolHost mixed_host() {
    tests::FakeToolHost host;
    host.layers.push_back(mixed_layer());
    return host;
}

struct Ran {
    std::string message;
    std::string name, file_name;
    data::RasterGrid raster;
};

// Runs the tool and unpacks its single raster. The ASSERT macros return without a value and so
// cannot be used in a function that returns a Ran; each failed check is recorded with EXPECT, and
// an empty Ran is returned before anything invalid is read.
Ran run_ok(tests::FakeToolHost& host, const json& params) {
    auto out = run("idwInterpolation", host, params);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return {};
    EXPECT_EQ(out->messages.size(), 1u);
    const Many* many = std::get_if<Many>(&out->result);
    EXPECT_TRUE(many && many->items.size() == 1);
    if (!many || many->items.size() != 1) return {};
    const RasterItem* item = std::get_if<RasterItem>(&many->items[0]);
    EXPECT_TRUE(item);
    if (!item) return {};
    // Decoding the returned bytes makes the later checks cover the written GeoTIFF, not just the
    // grid in memory.
    auto raster = data::open_geotiff_bytes(item->bytes, item->name);
    EXPECT_TRUE(raster) << raster.error();
    if (!raster) return {};
    return {out->messages.at(0), item->name, item->file_name, std::move(*raster)};
}

TEST(IdwInterpolation, RefusesWithTheWordsOfTheStepThatFails) {
    const json base = {{"input", "cities"}, {"field", "pop"}};
    // Works on a copy of base, so each case changes or adds only its own keys.
    auto with = [&](json extra) {
        json p = base;
        p.update(extra);
        return p;
    };
    const std::string extent_error = "the extent is xmin,ymin,xmax,ymax";
    const std::string pixel_error = "the pixel size must be more than zero";
    const std::string power_error = "the distance coefficient must be a number";
    const std::string too_few = "interpolation needs at least two points with values";
    struct Case {
        json params;
        std::string error;
    };
    // The last case has two faults and so fixes the order of the checks: 100 / 0.015625 gives 6400
    // cells a side, and the cell count must be refused before the negative power is. That cell
    // size is a power of two, so the division is exact.
    const std::vector<Case> cases = {
        {{{"input", "towns"}, {"field", "pop"}}, "no layer named 'towns'"},
        {with({{"field", "people"}}), "no field named 'people'"},
        // The field text is used as typed, untrimmed.
        {with({{"field", " pop"}}), "no field named ' pop'"},
        // Rows whose values are no numbers give no samples.
        {with({{"field", "label"}}), too_few},
        {with({{"extent", "1,2,3"}}), extent_error},
        {with({{"extent", "1,2,3,4,5"}}), extent_error},
        {with({{"extent", "1,2,3,4,"}}), extent_error},
        {with({{"extent", "1,2,x,4"}}), extent_error},
        {with({{"extent", "1;2;3;4"}}), extent_error},
        {with({{"pixelSize", 0}}), pixel_error},
        {with({{"pixelSize", -1}}), pixel_error},
        {with({{"pixelSize", "wide"}}), pixel_error},
        {with({{"pixelSize", "-0.5"}}), pixel_error},
        {with({{"pixelSize", true}}), pixel_error},
        {with({{"pixelSize", json::array({1})}}), pixel_error},
        {with({{"pixelSize", json::object()}}), pixel_error},
        {with({{"power", "steep"}}), power_error},
        {with({{"power", false}}), power_error},
        {with({{"power", json::array()}}), power_error},
        {with({{"power", -1}}), "the distance coefficient must be zero or more"},
        {with({{"power", "-1"}}), "the distance coefficient must be zero or more"},
        {with({{"extent", "0,0,100,100"}, {"pixelSize", 0.015625}, {"power", -1}}),
         "6400 × 6400 cells is too many; use a larger cell size"},
    };
    for (const Case& c : cases) {
        tests::FakeToolHost host = mixed_host();
        const auto out = run("idwInterpolation", host, c.params);
        ASSERT_FALSE(out) << c.params.dump();
        EXPECT_EQ(out.error(), c.error) << c.params.dump();
    }

    // No usable point, or only one.
    for (const std::size_t points : {0, 1}) {
        tests::FakeToolHost host;
        data::Dataset ds("few", geom::GeometryType::Point,
                         {{"v", data::FieldType::Double, std::nullopt}});
        // This row has a shape but no number. With points == 1 the layer holds two rows but one
        // sample, so the minimum of two must count samples, not rows.
        ds.add_feature(geom::Geometry::point(0, 0), {data::Value::text("none")});
        if (points == 1) ds.add_feature(geom::Geometry::point(1, 1), {data::Value::real(2)});
        host.layers.push_back(std::move(ds));
        const auto out = run("idwInterpolation", host, json{{"input", "few"}, {"field", "v"}});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), too_few);
    }
}

TEST(IdwInterpolation, SamplesEveryStoredVertexThatHasAValue) {
    tests::FakeToolHost host = mixed_host();
    // The column is called pop, so the lookup has to ignore case. No power is given, so the
    // expected grid uses 2.
    const Ran ran = run_ok(host, {{"input", "cities"}, {"field", "Pop"}, {"pixelSize", 0.25}});
    const std::vector<IdwSample> samples = mixed_samples();
    // The samples' box is 1..5 by 1..6, grown by a twentieth of each side.
    const geom::Extent padded{1 - 0.05 * 4, 1 - 0.05 * 5, 5 + 0.05 * 4, 6 + 0.05 * 5};
    const auto want = idw_grid(samples, padded, 0.25, 2, 0, "x");
    ASSERT_TRUE(want);
    // The padded box runs from 0.8 to 5.2 and from 0.75 to 6.25. At 0.25 a cell that is 17.6
    // columns, rounded up to 18, and exactly 22 rows.
    EXPECT_EQ(ran.message, "IDW Interpolation: 18 × 22 cells from 18 points");
    EXPECT_EQ(ran.raster.width, 18u);
    EXPECT_EQ(ran.raster.height, 22u);
    // The origin is the top left corner and the row step is negative, so rows run downwards from
    // max_y. The part of a column gained by rounding up lies past the right edge.
    EXPECT_EQ(ran.raster.georef, (data::GeoTransform{padded.min_x, padded.max_y, 0.25, -0.25}));
    EXPECT_TRUE(ran.raster.crs.is_geographic());
    EXPECT_EQ(ran.raster.nodata_f32(), want->nodata_f32());
    ASSERT_EQ(ran.raster.band_count(), 1u);
    EXPECT_EQ(ran.raster.bands[0].samples, want->bands[0].samples);
    // The field text as typed names the output.
    EXPECT_EQ(ran.name, "cities_Pop_idw");
    EXPECT_EQ(ran.file_name, "cities_Pop_idw.tif");
}

TEST(IdwInterpolation, ReadsTheAreaCellSizeAndPower) {
    const std::vector<IdwSample> samples = mixed_samples();
    // The samples' box grown by max(5 %, 0.01) of each side.
    const geom::Extent padded{1 - 0.05 * 4, 1 - 0.05 * 5, 5 + 0.05 * 4, 6 + 0.05 * 5};
    struct Case {
        json extra;
        geom::Extent extent;
        double cell, power;
    };
    // Each case pairs the parameters as typed with the area, cell size and power they should lead
    // to. In the first, the corners 10,50 and 0,40 are sorted into a box from 0,40 to 10,50.
    const std::vector<Case> cases = {
        // The corners in either order, blanks around the numbers.
        {{{"extent", " 10, 50, 0 ,40 "}, {"pixelSize", 0.5}}, {0, 40, 10, 50}, 0.5, 2},
        // A NaN of a pair gives way to the other number.
        {{{"extent", "nan,0,5,4"}, {"pixelSize", 0.5}}, {5, 0, 5, 4}, 0.5, 2},
        {{{"extent", ""}, {"pixelSize", "0.5"}}, padded, 0.5, 2},
        {{{"pixelSize", " 0.3 "}, {"power", "1.5"}}, padded, 0.3, 1.5},
        // Empty and null choose the automatic size and a power of 2.
        {{{"pixelSize", " "}, {"power", ""}}, padded, idw_cell_size(padded, 18), 2},
        {{{"pixelSize", nullptr}, {"power", nullptr}}, padded, idw_cell_size(padded, 18), 2},
        {json::object(), padded, idw_cell_size(padded, 18), 2},
        {{{"power", 0}, {"pixelSize", 1}}, padded, 1, 0},
        {{{"power", 3}, {"pixelSize", 1}}, padded, 1, 3},
    };
    for (const Case& c : cases) {
        tests::FakeToolHost host = mixed_host();
        json params = {{"input", "cities"}, {"field", "pop"}};
        params.update(c.extra);
        const Ran ran = run_ok(host, params);
        // The reference grid is computed directly from the expected settings, so a parameter that
        // was misread shows up as a different origin, size or sample.
        const auto want = idw_grid(samples, c.extent, c.cell, c.power, 0, "x");
        ASSERT_TRUE(want) << want.error();
        EXPECT_EQ(ran.raster.georef, want->georef) << params.dump();
        EXPECT_EQ(ran.raster.width, want->width) << params.dump();
        EXPECT_EQ(ran.raster.height, want->height) << params.dump();
        EXPECT_EQ(ran.raster.bands.at(0).samples, want->bands[0].samples) << params.dump();
    }
    // The automatic size: 300 cells across the larger side.
    tests::FakeToolHost host = mixed_host();
    const Ran ran = run_ok(host, {{"input", "cities"}, {"field", "pop"}});
    // The padded box is 4.4 by 5.5, so the larger side gives 5.5 / 300. About 240 × 300 cells
    // times 18 samples is 1,296,000, far below the bound of 400,000,000 at which idw_cell_size
    // starts to grow the cells.
    EXPECT_DOUBLE_EQ(ran.raster.georef.dx, 5.5 / 300);
    EXPECT_EQ(ran.message, "IDW Interpolation: " + std::to_string(ran.raster.width) + " × " +
                               std::to_string(ran.raster.height) + " cells from 18 points");
    // Dividing 5.5 by the cell size may land just above 300 and round up to one more cell, so 301
    // is allowed and the message is compared with the raster's own size.
    EXPECT_LE(std::max(ran.raster.width, ran.raster.height), 301u);
}

TEST(IdwInterpolation, ASelectionLimitsTheSamplesOfALayerNamedByText) {
    data::Dataset ds("pts", geom::GeometryType::Point,
                     {{"v", data::FieldType::Integer, std::nullopt}});
    for (int i = 0; i < 6; ++i)
        ds.add_feature(geom::Geometry::point(i, i % 3), {data::Value::integer(i)});
    const json by_name = {{"input", "pts"},
                          {"field", "v"},
                          {"pixelSize", 0.5},
                          {"extent", "0,0,5,2"},
                          {"output", "  surface "}};
    json by_id = by_name;
    // A number instead of text makes the tool look up table 4 rather than the layer called pts.
    // Both hold the same rows, so only the selection can make the two runs differ.
    by_id["input"] = 4;

    tests::FakeToolHost host;
    host.layers.push_back(ds);
    host.tables.emplace(4, ds);
    // These are row positions counted from 0, and the 4 among them has nothing to do with the
    // table's id.
    host.selections.push_back({"pts", {4, 1, 3}});
    const Ran selected = run_ok(host, by_name);
    EXPECT_EQ(selected.message, "IDW Interpolation: 10 × 4 cells from 3 points");
    EXPECT_EQ(selected.name, "surface");
    EXPECT_EQ(selected.file_name, "surface.tif");
    // The samples are expected in the order of the selection, 4, 1, 3, not in row order. Row 4
    // lies at 4, 4 % 3 = 1 and has the value 4.
    const std::vector<IdwSample> chosen = {{4, 1, 4}, {1, 1, 1}, {3, 0, 3}};
    const auto want = idw_grid(chosen, {0, 0, 5, 2}, 0.5, 2, 0, "x");
    ASSERT_TRUE(want);
    EXPECT_EQ(selected.raster.bands.at(0).samples, want->bands[0].samples);

    // The same rows as a table named by its id: every row, whatever the
    // layer of that name has selected.
    const Ran all = run_ok(host, by_id);
    EXPECT_EQ(all.message, "IDW Interpolation: 10 × 4 cells from 6 points");
}

}  // namespace
}  // namespace orvella::analysis
