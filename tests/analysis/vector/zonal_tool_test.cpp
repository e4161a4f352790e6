/*
 * Exercises the zonal statistics tool from its parameter parsers up to whole runs. The run tests
 * put a polygon layer and a raster into a fake host, call the tool, and read back either the new
 * layer with its messages or the error text. Most expected numbers follow from the small raster
 * and the two zones built by the helpers below, so a change to a helper shifts the values in
 * several tests. The tests build their own hosts and share only constants, so their order does not
 * matter. The last test checks the same results against GDAL instead of hand-worked numbers.
 */
#include "analysis/vector/zonal_tool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/zonal_peer.hpp"
#include "analysis/raster/zone_grids.hpp"
#include "analysis/result_checks.hpp"
#include "analysis/runs.hpp"
#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "data/raster.hpp"
#include "data/raster/open.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::zonal_tool_test {

using nlohmann::json;
using zonal::Stat;
using Stats = std::vector<Stat>;
using Bands = std::vector<std::size_t>;

// The order matters as well as the content: it is the order of the default selection, and so of
// the output fields when no statistics are named.
const Stats kAll = {Stat::Mean, Stat::Min, Stat::Max, Stat::Sum, Stat::Count, Stat::StdDev};

// Closed ring: the first corner is repeated at the end, giving five points, and it runs
// counter-clockwise when x0 < x1 and y0 < y1.
geom::Ring square(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// Wraps the parts in a MultiPolygon even when there is only one. Within a part the first ring is
// the exterior and later rings are holes.
geom::Geometry polygon(std::vector<geom::Polygon> parts) {
    return geom::Geometry(geom::MultiPolygon{std::move(parts)});
}

// A 4 x 4 lon/lat raster of one-degree cells from (0, 4), samples 1..16 row by
// row from the north, and a second band of ten times those.
std::shared_ptr<const data::RasterGrid> raster(std::string name,
                                               std::vector<std::string> band_names = {}) {
    data::GridParts parts;
    parts.name = std::move(name);
    parts.width = 4;
    parts.height = 4;
    std::vector<float> one(16), ten(16);
    for (int i = 0; i < 16; ++i) {
        one[i] = static_cast<float>(i + 1);
        ten[i] = static_cast<float>(10 * (i + 1));
    }
    // The third band repeats the first, so band lists such as "1 3" are valid and the range errors
    // read "1 to 3".
    parts.bands = {one, ten, one};
    // The origin is the north-west corner and the negative cell height makes rows run south, so
    // row r, column c has its centre at (c + 0.5, 3.5 - r) and holds 4r + c + 1 in band 1.
    parts.georef = data::GeoTransform{0.0, 4.0, 1.0, -1.0};
    auto made = data::RasterGrid::make(std::move(parts));
    // An EXPECT, since the ASSERT macros can only be used in functions returning void.
    EXPECT_TRUE(made) << made.error();
    // Stops at the shorter of the two lists, so bands without a given name keep the one that make
    // left them with.
    for (std::size_t i = 0; i < band_names.size() && i < made->bands.size(); ++i) {
        made->bands[i].name = band_names[i];
    }
    return std::make_shared<const data::RasterGrid>(std::move(*made));
}

// Each square covers cell centres with a margin to spare: 0.2 to 1.8 takes in the centres 0.5 and
// 1.5 on both axes and no others, which keeps the expected counts clear of edge rules.
data::Dataset zones(std::string name = "zones") {
    data::Dataset d(std::move(name), geom::GeometryType::Polygon,
                    {data::Field{"label", data::FieldType::Text, std::nullopt}});
    // The bottom-left 2 x 2 block (9, 10, 13, 14) and the top row (1..4).
    d.push_feature(polygon({{square(0.2, 0.2, 1.8, 1.8)}}), {data::Value::text("block")});
    d.push_feature(polygon({{square(0.1, 3.1, 3.9, 3.9)}}), {data::Value::text("top")});
    return d;
}

// The zones become layers[0] and the raster rasters[0]. Tests that need more layers, rasters or
// selections push them onto the returned host.
tests::FakeToolHost host_with(data::Dataset zone_layer,
                              std::shared_ptr<const data::RasterGrid> grid) {
    tests::FakeToolHost host;
    host.layers.push_back(std::move(zone_layer));
    host.rasters.push_back(RasterRecord{std::move(grid), std::nullopt, std::nullopt, nullptr});
    return host;
}

// The reference points into the ToolOutput, which must outlive it. A result that is not a NewLayer
// makes std::get throw, and the test fails there.
const data::Dataset& output_of(const ToolOutput& out) {
    return std::get<NewLayer>(out.result).dataset;
}

std::vector<std::string> field_names(const data::Dataset& d) {
    std::vector<std::string> names;
    for (const data::Field& f : d.fields) names.push_back(f.name);
    return names;
}

// Equal values, floats within a few units in the last place.
void expect_values(const std::vector<data::Value>& got, const std::vector<data::Value>& want) {
    // The fatal checks leave only this function, not the calling test. The size has to match
    // before the loop indexes both lists.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // Kinds are compared first, so an integer 4 does not pass for a real 4.0 and both as_float
        // calls below have a value to dereference.
        ASSERT_EQ(got[i].kind(), want[i].kind());
        if (want[i].kind() == data::Value::Kind::Float) {
            EXPECT_DOUBLE_EQ(*got[i].as_float(), *want[i].as_float());
        } else {
            EXPECT_EQ(got[i], want[i]);
        }
    }
}

// Covers the selection grammar: names ignore case and surrounding blanks, "std" and "std_dev" are
// other spellings of stddev, repeats are dropped, and the first mention sets the order.
TEST(ZonalParseStats, ReadsTextsAndArrays) {
    struct Case {
        json params;
        Stats stats;  // when error is empty
        std::string error;
    };
    // "count, all" shows how "all" merges: Count is already listed and stays first, then the rest
    // of kAll follows without it. Parameters with no "stats" key, or with a null one, select kAll,
    // whereas a blank text, empty brackets or an empty array is an error.
    const Case cases[] = {
        {json::object(), kAll, ""},
        {json{{"stats", nullptr}}, kAll, ""},
        {json::array(), kAll, ""},
        {json{{"stats", "Mean; MAX"}}, {Stat::Mean, Stat::Max}, ""},
        {json{{"stats", "[min, min]"}}, {Stat::Min}, ""},
        {json{{"stats", "[\"sum\", \"Std_Dev\"]"}}, {Stat::Sum, Stat::StdDev}, ""},
        {json{{"stats", " std ;stddev"}}, {Stat::StdDev}, ""},
        {json{{"stats", "count, all"}},
         {Stat::Count, Stat::Mean, Stat::Min, Stat::Max, Stat::Sum, Stat::StdDev},
         ""},
        {json{{"stats", "mean,"}}, {}, "stats selection contains an empty statistic entry"},
        {json{{"stats", "mean,,max"}}, {}, "stats selection contains an empty statistic entry"},
        {json{{"stats", "  "}}, {}, "stats parameter cannot be empty string"},
        {json{{"stats", "[ ]"}}, {}, "stats parameter cannot be empty brackets"},
        {json{{"stats", "median"}},
         {},
         "unknown statistic 'median': choose from mean, min, max, sum, count, stddev, or all"},
        {json{{"stats", json::array({"all", "mean"})}}, kAll, ""},
        {json{{"stats", json::array({"MAX", " min "})}}, {Stat::Max, Stat::Min}, ""},
        {json{{"stats", json::array()}}, {}, "stats array cannot be empty"},
        {json{{"stats", json::array({"mean", 2})}}, {}, "statistic names must be strings"},
        {json{{"stats", json::array({"mean", " "})}}, {}, "statistic name cannot be empty"},
        // An element is one name: it is not split.
        {json{{"stats", json::array({"mean, max"})}},
         {},
         "unknown statistic 'mean, max': choose from mean, min, max, sum, count, stddev, or all"},
        {json{{"stats", 3}}, {}, "stats parameter must be a string or array of strings"},
        {json{{"stats", json::object()}},
         {},
         "stats parameter must be a string or array of strings"},
    };
    for (const Case& c : cases) {
        // The dumped parameters name the failing row in the test output.
        SCOPED_TRACE(c.params.dump());
        const auto got = zonal::parse_stats(c.params);
        tests::expect_result(got, c.stats, c.error);
    }
    // A blank name given to the single-name parser has its own message, which lists the choices,
    // unlike the one parse_stats gives for a blank array element.
    const auto empty = zonal::parse_stat_name("  ");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(),
              "empty statistic name: choose from mean, min, max, sum, count, stddev, or all");
    // Even one name comes back as a list, hence the comparison with a one-element Stats.
    const auto count = zonal::parse_stat_name(" Count ");
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, Stats{Stat::Count});
}

// Band numbers are 1-based in the parameters and 0-based in the result, so 2 becomes index 1.
TEST(ZonalParseBands, ReadsNumbersTextsAndArrays) {
    struct Case {
        json value;
        // The number of bands in the raster, which bounds the accepted numbers and is what "all"
        // expands to.
        std::uint64_t count;
        Bands bands;  // when error is empty
        std::string error;
    };
    // The array 2, "2", 1 gives {1, 0}: the text counts as the same band, the repeat is dropped
    // and the order of first mention stays. Unlike a statistic, a text inside an array is split,
    // so "1 3" adds two bands. A whole decimal such as 3.0 is accepted. With a count of 0 the
    // missing bands are reported before the value is judged, so "x" gets that error too.
    const Case cases[] = {
        {nullptr, 3, {0}, ""},
        {2, 3, {1}, ""},
        {3.0, 3, {2}, ""},
        {2.5, 3, {}, "band numbers must be integers, not decimals"},
        {0, 3, {}, "band numbers must be positive (1-based)"},
        {-1, 3, {}, "band numbers must be positive (1-based)"},
        {4, 3, {}, "band index 4 is invalid: raster has bands 1 to 3"},
        {"all", 3, {0, 1, 2}, ""},
        {"[1;3]", 3, {0, 2}, ""},
        {"1, x", 3, {}, "invalid band number 'x'"},
        {json::array({2, "2", 1}), 3, {1, 0}, ""},
        {json::array({"1 3", 2}), 3, {0, 2, 1}, ""},
        {json::array({"all", 1}), 2, {0, 1}, ""},
        {json::array(), 3, {}, "bands array cannot be empty"},
        {json::array({1, true}), 3, {}, "band items must be numbers or strings"},
        {json::array({1, " "}), 3, {}, "band items cannot be empty strings"},
        {json::array({1, 1.5}), 3, {}, "band numbers must be integers, not decimals"},
        {true, 3, {}, "bands must be a number, string, or array of numbers/strings"},
        {json::object(), 3, {}, "bands must be a number, string, or array of numbers/strings"},
        {nullptr, 0, {}, "raster has no bands"},
        {"x", 0, {}, "raster has no bands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        const auto got = zonal::parse_bands(c.value, c.count);
        tests::expect_result(got, c.bands, c.error);
    }
}

TEST(ZonalEmptyOutput, CopiesTheFieldsOnly) {
    data::Dataset z = zones();
    // The source, the system and its incomplete flag are set to values that would show up in the
    // output if they were copied along with the fields.
    z.source = "zones.geojson";
    z.crs = data::Crs::web_mercator();
    z.crs_incomplete = true;
    const data::Dataset out = zonal::empty_output("out", z, geom::GeometryType::Polygon);
    EXPECT_EQ(out.name, "out");
    EXPECT_EQ(out.geometry_type, geom::GeometryType::Polygon);
    EXPECT_EQ(out.fields, z.fields);
    EXPECT_EQ(out.feature_count(), 0u);
    EXPECT_FALSE(out.source);
    // The empty layer starts without a system, though a finished tool result does carry that of
    // its zones, as TakesZonesInTheirOwnSystem checks.
    EXPECT_FALSE(out.crs);
    EXPECT_FALSE(out.crs_incomplete);
}

// Field names are a prefix, a band part when several bands are chosen, and the statistic, made
// unique against the fields already there.
TEST(ZonalStatsTool, NamesTheFields) {
    struct Case {
        const char* what;
        std::vector<std::string> band_names;
        json params;
        std::vector<std::string> zone_fields;
        std::vector<std::string> fields;  // the new ones
    };
    // With one band, a real band name replaces the raster name, while "Gray", "Band 1" and an
    // empty name count as no name. With several bands the parts are "b2" or the real name. A given
    // prefix is trimmed and wins over both. Clashes ignore case and take the next free number:
    // dem_stddev and dem_stddev_2 are taken, so the new field is dem_stddev_3.
    const Case cases[] = {
        {"a grey band", {"Gray"}, json{{"stats", "mean"}}, {}, {"dem_mean"}},
        {"a named band", {"elevation"}, json{{"stats", "mean"}}, {}, {"elevation_mean"}},
        {"numbered bands",
         {"Band 1", "Band 2"},
         json{{"stats", "mean,count"}, {"bands", "1,2"}},
         {},
         {"dem_b1_mean", "dem_b1_count", "dem_b2_mean", "dem_b2_count"}},
        {"named bands",
         {"red", "Band 2"},
         json{{"stats", "max"}, {"bands", "[2, 1]"}},
         {},
         {"dem_b2_max", "dem_red_max"}},
        {"an empty band name", {""}, json{{"stats", "sum"}}, {}, {"dem_sum"}},
        {"\"band \" is a name", {"band 1"}, json{{"stats", "sum"}}, {}, {"band 1_sum"}},
        {"a prefix and two bands",
         {"Band 1"},
         json{{"stats", "mean,min"}, {"bands", "1 3"}, {"prefix", " z "}},
         {},
         {"z_b1_mean", "z_b1_min", "z_b3_mean", "z_b3_min"}},
        {"a clash with a zone field",
         {"Band 1"},
         json{{"stats", "mean"}, {"prefix", "z"}},
         {"Z_MEAN"},
         {"z_mean_2"}},
        {"clashes with zone fields and new names",
         {"elevation"},
         json{{"stats", "std, mean"}, {"bands", "1"}, {"prefix", "dem"}},
         {"dem_stddev", "dem_stddev_2", "dem_mean"},
         {"dem_stddev_3", "dem_mean_2"}},
        {"all six",
         {"Band 1"},
         json::object(),
         {},
         {"dem_mean", "dem_min", "dem_max", "dem_sum", "dem_count", "dem_stddev"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data::Dataset z("zones", geom::GeometryType::Polygon, {});
        for (const std::string& f : c.zone_fields)
            z.fields.push_back({f, data::FieldType::Text, std::nullopt});
        z.push_feature(polygon({{square(0.2, 0.2, 1.8, 1.8)}}), {});
        tests::FakeToolHost host = host_with(z, raster("dem", c.band_names));
        // The rows are const and hold only what varies, so the two layer names are added to a
        // copy.
        json params = c.params;
        params["raster"] = "dem";
        params["polygons"] = "zones";
        const auto ran = run(std::string_view("zonalStats"), host, params);
        ASSERT_TRUE(ran) << ran.error();
        // The zone fields come first and unchanged; the new fields follow, grouped by band and
        // then in the order of the statistics.
        std::vector<std::string> want = c.zone_fields;
        want.insert(want.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ(field_names(output_of(*ran)), want);
    }
}

// The bands are asked for as 2, 1 and the statistics out of their default order, so the checks
// also pin down that the columns follow the request.
TEST(ZonalStatsTool, WritesTheStatisticsOfEachZone) {
    data::Dataset z = zones();
    // An id unlike the neighbouring ones shows that ids are carried over and not numbered afresh.
    z.features_mut()[1].id = 42;
    z.features_mut()[0].attrs.clear();  // padded to the zone fields
    tests::FakeToolHost host = host_with(z, raster("dem"));
    const auto ran = run(std::string_view("zonalStats"), host,
                         json{{"raster", "dem"},
                              {"polygons", "zones"},
                              {"bands", json::array({2, 1})},
                              {"stats", "count, sum, mean, min, max, stddev"}});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->messages,
              (std::vector<std::string>{"Calculated zonal statistics for 2 feature(s)"}));
    const data::Dataset& out = output_of(*ran);
    EXPECT_EQ(out.name, "zones_ZonalStats");
    EXPECT_EQ(out.geometry_type, geom::GeometryType::Polygon);
    // One zone field and six statistics for each of two bands: 1 + 2 x 6 = 13. Columns 1 to 6
    // belong to band 2 and 7 to 12 to band 1.
    ASSERT_EQ(out.fields.size(), 13u);
    EXPECT_EQ(out.fields[1].name, "dem_b2_count");
    // A count is written as an integer; the sum after it is a double.
    EXPECT_EQ(out.fields[1].ty, data::FieldType::Integer);
    EXPECT_EQ(out.fields[2].ty, data::FieldType::Double);
    EXPECT_EQ(out.fields[7].name, "dem_b1_count");
    ASSERT_EQ(out.feature_count(), 2u);
    const auto& f = out.features();
    EXPECT_EQ(f[0].id, z.features()[0].id);
    EXPECT_EQ(f[1].id, 42u);
    EXPECT_EQ(f[0].geometry, z.features()[0].geometry);
    using data::Value;
    // Population deviation of 9, 10, 13, 14: the mean is 11.5, the squares are 6.25 + 2.25 + 2.25
    // + 6.25 = 17, and 17 / 4 = 4.25. Dividing by n - 1 would fail here.
    const double dev = std::sqrt(4.25);
    // The leading null is the padded label of the zone whose attributes were cleared. Band 2 holds
    // ten times band 1, so each of its statistics except the count is ten times as large.
    expect_values(f[0].attrs, {Value::null(), Value::integer(4), Value::real(460), Value::real(115),
                               Value::real(90), Value::real(140), Value::real(10 * dev),
                               Value::integer(4), Value::real(46), Value::real(11.5),
                               Value::real(9), Value::real(14), Value::real(dev)});
    EXPECT_EQ(f[1].attrs[0], Value::text("top"));
    // The top row of band 1 is 1, 2, 3, 4: sum 10, mean 2.5 and variance (2.25 + 0.25 + 0.25 +
    // 2.25) / 4 = 1.25.
    EXPECT_EQ(f[1].attrs[7], Value::integer(4));
    EXPECT_EQ(f[1].attrs[8], Value::real(10));
    EXPECT_EQ(f[1].attrs[9], Value::real(2.5));
    EXPECT_NEAR(*f[1].attrs[12].as_float(), std::sqrt(1.25), 1e-12);
    // The zones are read, not changed.
    EXPECT_EQ(host.layers[0].fields.size(), 1u);
}

TEST(ZonalStatsTool, HonoursTheSelectionAndTheOutputName) {
    tests::FakeToolHost host = host_with(zones(), raster("dem"));
    // Entry 1 picks the second zone, "top"; 9 matches no zone and is passed over without an error.
    host.selections.push_back({"zones", {1, 9}});
    const auto ran =
        run(std::string_view("zonalStats"), host,
            json{{"raster", "dem"}, {"polygons", "zones"}, {"stats", "sum"}, {"output", " mine "}});
    ASSERT_TRUE(ran) << ran.error();
    const data::Dataset& out = output_of(*ran);
    // The output name is trimmed, and it replaces the default made from the layer name and
    // "_ZonalStats".
    EXPECT_EQ(out.name, "mine");
    ASSERT_EQ(out.feature_count(), 1u);
    EXPECT_EQ(out.features()[0].attrs,
              (std::vector<data::Value>{data::Value::text("top"), data::Value::real(10)}));
}

// One bad zone does not fail the run: it is reported by its 1-based number and still gets a row.
TEST(ZonalStatsTool, ReportsBadZonesAndWritesThemEmpty) {
    data::Dataset z("zones", geom::GeometryType::Polygon, {});
    const double nan = std::nan("");
    z.push_feature(std::nullopt, {});                             // 1
    z.push_feature(polygon({{square(0.2, 0.2, 1.8, 1.8)}}), {});  // 2: fine
    // Two points are too few for a ring.
    z.push_feature(polygon({{geom::Ring{{0, 0}, {1, 1}}}}), {});  // 3
    // The exterior is good, but one bad hole rejects the whole feature instead of being left out.
    z.push_feature(polygon({{square(0.2, 0.2, 1.8, 1.8), geom::Ring{{nan, 0}, {1, 1}, {0, 1}}}}),
                   {});                                               // 4
    // Geometry of another type inside a polygon layer is reported just like a missing one.
    z.push_feature(geom::Geometry::point(1, 1), {});                  // 5
    z.push_feature(polygon({}), {});                                  // 6
    // The second part has no rings at all, which spoils the feature despite its good first part.
    z.push_feature(polygon({{square(0.2, 0.2, 1.8, 1.8)}, {}}), {});  // 7
    z.push_feature(std::nullopt, {});                                 // 8
    tests::FakeToolHost host = host_with(z, raster("dem"));
    const auto ran = run(std::string_view("zonalStats"), host,
                         json{{"raster", "dem"}, {"polygons", "zones"}, {"stats", "count,mean"}});
    ASSERT_TRUE(ran) << ran.error();
    // Features 1, 3, 4, 5 and 6 use up the five detailed lines, so 7 and 8 appear only in the
    // closing "2 more". The first line counts all eight rows, bad ones included.
    EXPECT_EQ(ran->messages,
              (std::vector<std::string>{
                  "Calculated zonal statistics for 8 feature(s)",
                  "7 feature(s) had invalid geometry or failed coordinate transformation",
                  "feature 1: missing or empty geometry",
                  "feature 3: exterior ring is invalid: part 0: fewer than 3 vertices",
                  "feature 4: hole 1 is invalid: part 0: non-finite coordinate",
                  "feature 5: missing or empty geometry",
                  "feature 6: missing or empty geometry",
                  "... and 2 more feature failure(s)",
              }));
    const auto& f = output_of(*ran).features();
    ASSERT_EQ(f.size(), 8u);
    for (std::size_t i = 0; i < f.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 1) {
            EXPECT_EQ(f[i].attrs,
                      (std::vector<data::Value>{data::Value::integer(4), data::Value::real(11.5)}));
        } else {
            // A bad zone has a count of 0 but a null mean, since no cells leave nothing to
            // average.
            EXPECT_EQ(f[i].attrs,
                      (std::vector<data::Value>{data::Value::integer(0), data::Value::null()}));
        }
        // (The NaN of feature 4 equals nothing.)
        if (i != 3) EXPECT_EQ(f[i].geometry, z.features()[i].geometry);
    }
}

// Unlike a bad ring, a part that fails to project is dropped alone and the remaining parts still
// count.
TEST(ZonalStatsTool, ReportsPartsTheRasterCannotPlace) {
    const auto grid = tests::ortho_grid(std::vector<float>(16, 2.0f));
    ASSERT_TRUE(grid);
    data::Dataset z("zones", geom::GeometryType::Polygon, {});
    const geom::Polygon far = {square(170, -5, 175, 5)};
    const geom::Polygon near = {square(0.1, -1.2, 1.2, -0.1)};
    // The failing parts stand at 0 and 2, on both sides of the good one. The message must give
    // these positions in the original list; they are 0-based, while the feature number is 1-based.
    z.push_feature(polygon({far, near, far}), {});
    tests::FakeToolHost host = host_with(z, grid);
    const auto ran = run(std::string_view("zonalStats"), host,
                         json{{"raster", "ortho"}, {"polygons", "zones"}, {"stats", "count,sum"}});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->messages,
              (std::vector<std::string>{
                  "Calculated zonal statistics for 1 feature(s)",
                  "2 polygon part(s) could not be projected onto the raster grid; valid parts were "
                  "retained",
                  "feature 1: raster projection failed for polygon part(s) [0, 2]",
              }));
    // The part that remains covers a single cell, and every sample is 2, so the count is 1 and the
    // sum 2.
    EXPECT_EQ(output_of(*ran).features()[0].attrs,
              (std::vector<data::Value>{data::Value::integer(1), data::Value::real(2)}));
}

TEST(ZonalStatsTool, TakesZonesInTheirOwnSystem) {
    // The same two zones in degrees as EPSG:4326, with no system, and in Web
    // Mercator metres give the same statistics.
    auto with_crs = [](std::optional<data::Crs> crs, bool mercator) {
        data::Dataset z = zones();
        z.crs = crs;
        if (mercator) {
            for (data::Feature& f : z.features_mut()) {
                f.geometry = geom::map_coords(*f.geometry, [](geom::Coord c) {
                    // Dereferenced without a check, which holds because the zones lie within 0 to
                    // 4 degrees, well inside the Web Mercator range.
                    return *data::CrsTransform::web_mercator().from_lonlat(c.x, c.y);
                });
            }
        }
        return z;
    };
    const json params = {{"raster", "dem"}, {"polygons", "zones"}, {"stats", "count,sum,max"}};
    std::vector<std::vector<data::Value>> results;
    for (const auto& [crs, mercator] :
         {std::pair{std::optional<data::Crs>{}, false},
          std::pair{std::optional{data::Crs::epsg(4326)}, false},
          std::pair{std::optional{data::Crs::lonlat()}, false},
          std::pair{std::optional{data::Crs::web_mercator()}, true}}) {
        tests::FakeToolHost host = host_with(with_crs(crs, mercator), raster("dem"));
        const auto ran = run(std::string_view("zonalStats"), host, params);
        ASSERT_TRUE(ran) << ran.error();
        const data::Dataset& out = output_of(*ran);
        // The result stays in the system of the zones, and zones without one give a result without
        // one.
        EXPECT_EQ(out.crs, crs);
        // Both features are joined into one row of eight values, label, count, sum and max for
        // each, so a whole run compares in one step.
        std::vector<data::Value> row;
        for (const data::Feature& f : out.features())
            row.insert(row.end(), f.attrs.begin(), f.attrs.end());
        results.push_back(row);
    }
    using data::Value;
    const std::vector<Value> want = {Value::text("block"), Value::integer(4),  Value::real(46),
                                     Value::real(14),      Value::text("top"), Value::integer(4),
                                     Value::real(10),      Value::real(4)};
    // Compared exactly, without a tolerance: a shift of even one cell from the conversion would
    // change a count, sum or maximum.
    for (const auto& row : results) EXPECT_EQ(row, want);
}

TEST(ZonalStatsTool, FailsBeforeComputingAnything) {
    data::Dataset points("pts", geom::GeometryType::Point, {});
    data::Dataset table("tbl", geom::GeometryType::None, {});
    // A mutable copy, since raster() hands out a pointer to const and the flag below has to be
    // cleared.
    auto unplaced = std::make_shared<data::RasterGrid>(*raster("pic"));
    unplaced->georeferenced = false;
    tests::FakeToolHost host = host_with(zones(), raster("dem"));
    host.layers.push_back(points);
    host.layers.push_back(table);
    host.rasters.push_back(RasterRecord{unplaced, std::nullopt, std::nullopt, nullptr});
    struct Case {
        json params;
        std::string error;
    };
    // A raster value that is not text, or is empty, counts as absent, while a bad polygons value
    // is looked up as an empty name. Names are not trimmed, so " dem" finds nothing. A layer
    // without geometry is called Table data in the message.
    const Case cases[] = {
        {json{{"polygons", "zones"}}, "parameter 'raster' is required"},
        {json{{"raster", ""}, {"layer", ""}, {"polygons", "zones"}},
         "parameter 'raster' is required"},
        {json{{"raster", 5}, {"polygons", "zones"}}, "parameter 'raster' is required"},
        {json{{"raster", "nope"}, {"polygons", "zones"}}, "no raster layer named 'nope'"},
        {json{{"raster", " dem"}, {"polygons", "zones"}}, "no raster layer named ' dem'"},
        {json{{"raster", "pic"}, {"polygons", "zones"}},
         "pic has no coordinates: georeference it first (raster.georeference)"},
        {json{{"raster", "dem"}, {"polygons", "pts"}},
         "layer 'pts' is Point data; zonal statistics needs polygon geometries"},
        {json{{"raster", "dem"}, {"polygons", "tbl"}},
         "layer 'tbl' is Table data; zonal statistics needs polygon geometries"},
        {json{{"raster", "dem"}, {"polygons", 3}}, "no layer named ''"},
        {json{{"raster", "dem"}, {"polygons", "nope"}}, "no layer named 'nope'"},
        {json{{"raster", "dem"}, {"polygons", "zones"}, {"bands", 4}},
         "band index 4 is invalid: raster has bands 1 to 3"},
        {json{{"raster", "dem"}, {"polygons", "zones"}, {"stats", "mean,"}},
         "stats selection contains an empty statistic entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        // Calls the tool function directly, so the error texts are compared just as it returns
        // them.
        const auto got = run_zonal_stats(host, c.params);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
    // `layer` stands for `raster` and `input` for `polygons`.
    const auto alt =
        run_zonal_stats(host, json{{"layer", "DEM"}, {"polygons", 3}, {"input", "zones"}});
    ASSERT_TRUE(alt) << alt.error();
    EXPECT_EQ(output_of(*alt).feature_count(), 2u);
}

// The statistics of each zone equal GDAL's over the zones gdal_rasterize burns
// onto a DEM gdal_translate made.
TEST(ZonalStatsTool, MatchesGdalRasterize) {
    tests::TempDir dir;
    // Has to run before the DEM is read, because the directory starts out empty and this step puts
    // dem.tif there.
    const auto peer = tests::zonal_peer::fixture_with_peer_stats(dir);
    ASSERT_TRUE(peer) << peer.error();

    const std::string dem_path = dir.at("dem.tif");
    // Kept in a named local so that the bytes are still there while the raster is opened from
    // them.
    const std::string dem_bytes = tests::TempDir::read(dem_path);
    auto dem = data::raster::open(dem_path, base::text::as_bytes(dem_bytes));
    ASSERT_TRUE(dem) << dem.error();
    // The layer takes its name from the file without the extension, and the field names expected
    // below start with it.
    EXPECT_EQ(dem->name, "dem");

    data::Dataset z("zones", geom::GeometryType::Polygon,
                    {data::Field{"zid", data::FieldType::Integer, std::nullopt}});
    const json doc = json::parse(tests::zonal_peer::zones_geojson());
    for (const json& feature : doc["features"]) {
        const json& g = feature["geometry"];
        // A Polygon is wrapped in one more array, so that it and a MultiPolygon both read as a
        // list of polygons in the loops below.
        json polys = g["type"] == "Polygon" ? json::array({g["coordinates"]}) : g["coordinates"];
        std::vector<geom::Polygon> parts;
        for (const json& p : polys) {
            geom::Polygon rings;
            for (const json& r : p) {
                geom::Ring ring;
                for (const json& c : r) ring.push_back({c[0].get<double>(), c[1].get<double>()});
                rings.push_back(ring);
            }
            parts.push_back(rings);
        }
        // The zid travels through the tool as an ordinary attribute and is what pairs an output
        // row with GDAL's figures.
        z.push_feature(polygon(parts),
                       {data::Value::integer(feature["properties"]["zid"].get<int>())});
    }
    tests::FakeToolHost host =
        host_with(z, std::make_shared<const data::RasterGrid>(std::move(*dem)));
    // No bands or statistics are named, so this also runs the defaults: the first band and all six
    // statistics.
    const auto ran =
        run(std::string_view("zonalStats"), host, json{{"raster", "dem"}, {"polygons", "zones"}});
    ASSERT_TRUE(ran) << ran.error();
    const data::Dataset& out = output_of(*ran);
    ASSERT_EQ(field_names(out), (std::vector<std::string>{"zid", "dem_mean", "dem_min", "dem_max",
                                                          "dem_sum", "dem_count", "dem_stddev"}));
    ASSERT_EQ(out.feature_count(), 3u);
    for (const data::Feature& f : out.features()) {
        const int zid = static_cast<int>(*f.attrs[0].as_int());
        SCOPED_TRACE(zid);
        // Checked first because at() throws for a zone the peer has no figures for.
        ASSERT_TRUE(peer->count(zid));
        const tests::zonal_peer::PeerStats& p = peer->at(zid);
        // Guards against a comparison that passes on zones of hardly any cells.
        EXPECT_GT(p.count, 3u);
        // Columns follow the field list above: 0 zid, 1 mean, 2 min, 3 max, 4 sum, 5 count, 6
        // stddev.
        EXPECT_EQ(*f.attrs[5].as_int(), static_cast<std::int64_t>(p.count));
        // Minimum and maximum are samples picked from the raster, not computed, so they must match
        // exactly. The sum, mean and deviation depend on rounding and the order of adding, and get
        // tolerances.
        EXPECT_EQ(*f.attrs[2].as_float(), p.min);
        EXPECT_EQ(*f.attrs[3].as_float(), p.max);
        EXPECT_DOUBLE_EQ(*f.attrs[4].as_float(), p.sum);
        // The tolerance scales with the size of the mean, while the one for the deviation below is
        // absolute.
        EXPECT_NEAR(*f.attrs[1].as_float(), p.mean, 1e-12 * std::abs(p.mean));
        EXPECT_NEAR(*f.attrs[6].as_float(), p.stddev, 1e-9);
    }
}

}  // namespace orvella::analysis::zonal_tool_test
