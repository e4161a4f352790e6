// XY Table To Point on small tables: how coordinates are read, the points
// placed (in a projected system, where PROJ's cs2cs places them), the rows
// kept without a point, and the two ways a run that places nothing fails.
#include "analysis/vector/xy_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/tools.hpp"
#include "analysis/vector/params.hpp"
#include "base/text.hpp"
#include "data/crs/crs.hpp"

namespace orvella::analysis {
namespace {

using data::Dataset;
using data::Field;
using data::FieldType;
using data::Value;
using nlohmann::json;

// Covers the reading of one cell, which the tool tests below build on: a usable coordinate is a
// finite number, or text that reads as one in full.
TEST(XyCoordinate, NumbersAndTextsWithASingleDecimalComma) {
    struct Case {
        Value value;
        std::optional<double> want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A single comma is a decimal mark and not a thousands separator, so "1,234" is 1.234. A
    // second comma, or a comma together with a point, is refused as ambiguous. 1e400 exceeds the
    // range of a double and is refused like infinity, and a boolean does not count as 1 or 0.
    const std::vector<Case> cases = {
        {Value::integer(-42), -42.0},
        {Value::real(2.5), 2.5},
        {Value::real(inf), std::nullopt},
        {Value::real(NAN), std::nullopt},
        {Value::text("12.5"), 12.5},
        {Value::text(" \t-3e2 "), -300.0},
        {Value::text("12,5"), 12.5},
        {Value::text(" 41,7 "), 41.7},
        {Value::text("1,234"), 1.234},
        {Value::text("-0,5"), -0.5},
        {Value::text(",5"), 0.5},
        {Value::text("1,234,5"), std::nullopt},
        {Value::text("1.234,5"), std::nullopt},
        {Value::text("1,5e400"), std::nullopt},
        {Value::text("1e400"), std::nullopt},
        {Value::text("inf"), std::nullopt},
        {Value::text("nan"), std::nullopt},
        {Value::text("12 5"), std::nullopt},
        {Value::text("north"), std::nullopt},
        {Value::text(""), std::nullopt},
        {Value::text(","), std::nullopt},
        {Value::boolean(true), std::nullopt},
        {Value::null(), std::nullopt},
    };
    for (const auto& c : cases) {
        // The comparison is exact, so "41,7" has to give the very double that the literal 41.7
        // gives, with no error from the comma's handling.
        EXPECT_EQ(xy_table::coordinate(c.value), c.want) << c.value.to_text();
    }
}

// A table whose fields "east" and "north" hold the given values.
Dataset xy_rows(const std::string& name, const std::vector<std::pair<Value, Value>>& rows) {
    // The coordinate fields are declared as text while many tests put numbers, booleans or nulls
    // in them, so reading has to go by each value and not by the field's type. The label records
    // the row's original position, which tells rows apart after a selection.
    Dataset table(name, geom::GeometryType::None,
                  {Field{"label", FieldType::Text, {}}, Field{"east", FieldType::Text, {}},
                   Field{"north", FieldType::Text, std::string("Northing")}});
    for (std::size_t i = 0; i < rows.size(); ++i) {
        table.push_feature(
            std::nullopt, {Value::text("row " + std::to_string(i)), rows[i].first, rows[i].second});
    }
    return table;
}

TEST(XyTableToPoint, RowsWithoutUsableCoordinatesStayWithoutAPoint) {
    tests::FakeToolHost host;
    // Four of the ten rows get no point: row 2 has two commas, row 4 has an x of 500000 beyond the
    // longitude range, row 5 has a null, and row 9 loses its y value below. Rows 3 and 6 sit
    // exactly on the limits of longitude and latitude, which are still accepted.
    Dataset table = xy_rows("visits", {
                                          {Value::real(10), Value::real(20)},
                                          {Value::text("12,5"), Value::text("41,7")},
                                          {Value::text("1,234,5"), Value::real(3)},
                                          {Value::integer(-180), Value::integer(-90)},
                                          {Value::real(500000), Value::real(10)},
                                          {Value::real(1), Value::null()},
                                          {Value::integer(180), Value::integer(90)},
                                          {Value::text(" 0 "), Value::text("0,0")},
                                          {Value::real(-1.5), Value::real(2.25)},
                                          {Value::real(7), Value::real(8)},
                                      });
    // Ids the output does not keep, and a row holding fewer values.
    for (std::size_t i = 0; i < table.feature_count(); ++i) table.features_mut()[i].id = 100 - i;
    // Leaves only the label and "east", so the lookup of "north" falls beyond the end of the row
    // and must count as a missing value.
    table.features_mut()[9].attrs.resize(2);
    // The table is copied into the host, since the local one is still needed below for the
    // expected fields and attributes. Its key, 3, is the number by which the last run names it.
    host.tables.emplace(3, table);

    // The field names carry stray spaces and another case on purpose; both are ignored when they
    // are matched to "east" and "north".
    const auto out =
        run("xyTableToPoint", host, json{{"input", "visits"}, {"x", " east"}, {"y", "NORTH "}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(
        out->messages,
        (std::vector<std::string>{
            "XY Table To Point: 6 points",
            "4 of 10 rows have no usable coordinates; they are in the table without a point"}));
    const auto* made = std::get_if<NewLayer>(&out->result);
    ASSERT_TRUE(made);
    const Dataset& points = made->dataset;
    EXPECT_EQ(points.name, "visits_Points");
    EXPECT_EQ(points.geometry_type, geom::GeometryType::Point);
    EXPECT_EQ(points.fields, table.fields);
    EXPECT_FALSE(points.crs);
    EXPECT_FALSE(points.source);
    const std::vector<std::optional<geom::Coord>> want = {geom::Coord{10, 20},
                                                          geom::Coord{12.5, 41.7},
                                                          std::nullopt,
                                                          geom::Coord{-180, -90},
                                                          std::nullopt,
                                                          std::nullopt,
                                                          geom::Coord{180, 90},
                                                          geom::Coord{0, 0},
                                                          geom::Coord{-1.5, 2.25},
                                                          std::nullopt};
    ASSERT_EQ(points.feature_count(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const data::Feature& f = points.features()[i];
        // Ids are numbered anew from 1 in row order, whatever the input had: the first row's 100
        // becomes 1.
        EXPECT_EQ(f.id, i + 1);
        EXPECT_EQ(f.geometry, want[i] ? std::optional(geom::Geometry::point(want[i]->x, want[i]->y))
                                      : std::nullopt)
            << i;
        std::vector<Value> attrs = table.features()[i].attrs;
        // The short row comes out filled up to the three fields, so the expected attributes are
        // padded the same way. For the other rows this changes nothing.
        attrs.resize(3);
        EXPECT_EQ(f.attrs, attrs) << i;
    }

    // The output's name; a table named by its number uses every row, one
    // named by text only its selection.
    host.selections.push_back({"visits", {8, 1, 2}});
    // The selection {8, 1, 2} means row positions, not the ids set above, and its order is kept:
    // row 8 comes first and row 2, the one with two commas, last. That makes one row of three
    // without a point. The spaces around the output name are trimmed.
    const auto by_text =
        run("xyTableToPoint", host,
            json{{"input", "visits"}, {"x", "east"}, {"y", "north"}, {"output", " Mine "}});
    ASSERT_TRUE(by_text) << by_text.error();
    const Dataset& picked = std::get<NewLayer>(by_text->result).dataset;
    EXPECT_EQ(picked.name, "Mine");
    ASSERT_EQ(picked.feature_count(), 3u);
    EXPECT_EQ(picked.features()[0].attrs[0], Value::text("row 8"));
    EXPECT_EQ(picked.features()[2].geometry, std::nullopt);
    EXPECT_EQ(by_text->messages.back(),
              "1 of 3 rows have no usable coordinates; they are in the table without a point");
    const auto by_id =
        run("xyTableToPoint", host, json{{"input", 3}, {"x", "east"}, {"y", "north"}});
    ASSERT_TRUE(by_id) << by_id.error();
    EXPECT_EQ(std::get<NewLayer>(by_id->result).dataset.feature_count(), 10u);
}

TEST(XyTableToPoint, ProjectedCoordinatesLandWhereCs2csPutsThem) {
    // The peer tool may be missing on a machine, in which case the test is skipped rather than
    // failed.
    if (!std::filesystem::exists("/usr/bin/cs2cs")) GTEST_SKIP() << "PROJ's cs2cs is not installed";
    // New York State Plane Long Island, US feet.
    const std::vector<std::pair<double, double>> feet = {
        {987654.3, 212345.6}, {1000000, 250000}, {913175.1, 120121.9}, {1067382.5, 271730.2}};
    std::vector<std::pair<Value, Value>> rows;
    std::string input;
    for (const auto& [x, y] : feet) {
        rows.emplace_back(Value::real(x), Value::real(y));
        input += tests::exact_text(x) + " " + tests::exact_text(y) + "\n";
    }
    // With a decimal comma, read as the same number.
    rows.emplace_back(Value::text("987654,3"), Value::text("212345,6"));
    // cs2cs gets the comma row written with a point, so the fifth result shows that the comma text
    // was read as the same number as the first row.
    input += "987654.3 212345.6\n";
    tests::FakeToolHost host;
    host.layers.push_back(xy_rows("survey", rows));

    tests::TempDir dir;
    const auto peer = tests::run_peer(
        "cs2cs", {"EPSG:2263", "EPSG:4326", "-f", "%.10f", dir.put("in.txt", input).string()});
    ASSERT_TRUE(peer) << peer.error();
    // cs2cs writes EPSG:4326 in its own axis order, latitude first, and a height.
    const std::vector<double> numbers = tests::numbers_in(*peer);
    // Three numbers for each of the five rows, 15 in all. Checked before the loop, which indexes
    // this list by row and would run past the end if cs2cs had printed less.
    ASSERT_EQ(numbers.size(), rows.size() * 3) << *peer;

    const auto out =
        run("xyTableToPoint", host,
            json{{"input", "survey"}, {"x", "east"}, {"y", "north"}, {"crs", " EPSG:2263 "}});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->messages, std::vector<std::string>{"XY Table To Point: 5 points"});
    const Dataset& points = std::get<NewLayer>(out->result).dataset;
    ASSERT_EQ(points.feature_count(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(points.features()[i].geometry) << i;
        const auto* p = std::get_if<geom::Point>(&points.features()[i].geometry->value);
        ASSERT_TRUE(p) << i;
        // The output stores longitude in x, so x is compared with the second number of each triple
        // and y with the first. cs2cs prints ten decimals, a rounding of at most 5e-11 degrees,
        // well inside the 1e-9 allowed.
        EXPECT_NEAR(p->c.x, numbers[i * 3 + 1], 1e-9) << i;
        EXPECT_NEAR(p->c.y, numbers[i * 3], 1e-9) << i;
    }

    // The same rows read as longitude/latitude place nothing.
    const auto unplaced =
        run("xyTableToPoint", host, json{{"input", "survey"}, {"x", "east"}, {"y", "north"}});
    // Values such as 987654.3 are good numbers but no longitudes, so every row is left out. The
    // run then fails with a hint to name the system instead of returning a table with no points.
    ASSERT_FALSE(unplaced);
    EXPECT_EQ(unplaced.error(),
              "survey: the coordinates aren't in EPSG:4326: give their coordinate system (\"crs\", "
              "such as EPSG:2263) to place them");
    // A blank system and a bare code are longitude/latitude too.
    for (const char* crs : {" ", "4326"}) {
        const auto again =
            run("xyTableToPoint", host,
                json{{"input", "survey"}, {"x", "east"}, {"y", "north"}, {"crs", crs}});
        ASSERT_FALSE(again) << crs;
        EXPECT_EQ(again.error(), unplaced.error()) << crs;
    }
}

TEST(XyTableToPoint, RunsThatPlaceNothingOrCannotStartFail) {
    tests::FakeToolHost host;
    host.layers.push_back(xy_rows("empty", {}));
    // Each row has at least one unusable value: a word, a boolean, and a number mixing point and
    // comma. One good coordinate out of two is not enough to place a row.
    host.layers.push_back(xy_rows("words", {{Value::text("here"), Value::real(1)},
                                            {Value::real(1), Value::boolean(true)},
                                            {Value::text("1.234,5"), Value::text("2")}}));
    struct Case {
        json params;
        std::string want;
    };
    const std::string bad_crs = "EPSG:not a code";
    // Messages quote the field names as the caller typed them, trimmed but with their case kept,
    // hence 'EAST' and 'North'. For a bad layer, field or system the expected text comes from the
    // helper that reports it, so the tool has to pass that error on unchanged. `host.layers[1]` is
    // "words" and depends on the order of the two pushes above. The last case also shows that the
    // system is checked before the rows, as "words" has no usable row either.
    const std::vector<Case> cases = {
        {json{{"input", "empty"}, {"x", " east "}, {"y", "north"}},
         "empty: no row has numbers in both 'east' and 'north'"},
        {json{{"input", "words"}, {"x", "EAST"}, {"y", " North\t"}},
         "words: no row has numbers in both 'EAST' and 'North'"},
        {json{{"input", "nowhere"}, {"x", "east"}, {"y", "north"}},
         layer_param(host, json{{"input", "nowhere"}}, "input").error()},
        {json{{"input", "words"}, {"x", "easting"}, {"y", "north"}},
         field_index(host.layers[1], "easting").error()},
        {json{{"input", "words"}, {"x", "east"}, {"y", "northing"}},
         field_index(host.layers[1], "northing").error()},
        {json{{"input", "words"}, {"x", "east"}, {"y", "north"}, {"crs", bad_crs}},
         data::Crs::parse(bad_crs).error()},
    };
    for (const auto& c : cases) {
        const auto out = run("xyTableToPoint", host, c.params);
        ASSERT_FALSE(out) << c.params.dump();
        EXPECT_EQ(out.error(), c.want) << c.params.dump();
    }
}

TEST(XyTableToPoint, FailuresQuoteOnlyAShortPrefixOfLongNames) {
    tests::FakeToolHost host;
    const std::string long_name(300, 'w');
    // The raw string is split around the name so that the 300 letters land between the quotes of
    // the projected system's name.
    const std::string wkt =
        R"(PROJCS[")" + long_name +
        R"(",GEOGCS["GCS_Tokyo",DATUM["D_Tokyo",SPHEROID["Bessel_1841",6377397.155,)"
        R"(299.1528128]],PRIMEM["Greenwich",0],UNIT["Degree",0.0174532925199433]],)"
        R"(PROJECTION["Transverse_Mercator"],PARAMETER["Central_Meridian",139.5],)"
        R"(UNIT["Meter",1.0]])";
    const auto crs = data::Crs::parse(wkt);
    ASSERT_TRUE(crs) << crs.error();
    // Guards the test itself: with a short code text there would be nothing to cut, and the length
    // limit below would prove nothing.
    ASSERT_GT(crs->code_text().size(), 200u);
    // 1e30 is finite and so passes as a coordinate, but it cannot be placed in this projection.
    // The run therefore fails with the message that quotes the system, not with the one about
    // missing numbers.
    host.layers.push_back(xy_rows("far", {{Value::real(1e30), Value::real(1e30)}}));

    const std::string long_x(300, 'x');
    const std::string long_y(300, 'y');
    Dataset blank("blank", geom::GeometryType::None,
                  {Field{long_x, FieldType::Text, {}}, Field{long_y, FieldType::Text, {}}});
    // Two nulls make the only row unusable, which leads to the message that quotes both field
    // names.
    blank.push_feature(std::nullopt, {Value::null(), Value::null()});
    host.layers.push_back(blank);

    struct Case {
        json params;
        std::string want;
    };
    const std::vector<Case> cases = {
        {json{{"input", "far"}, {"x", "east"}, {"y", "north"}, {"crs", wkt}},
         "far: the coordinates aren't in " + base::text::quoted_prefix(crs->code_text()) +
             ": give their coordinate system (\"crs\", such as EPSG:2263) to place them"},
        {json{{"input", "blank"}, {"x", long_x}, {"y", long_y}},
         "blank: no row has numbers in both '" + base::text::quoted_prefix(long_x) + "' and '" +
             base::text::quoted_prefix(long_y) + "'"},
    };
    for (const auto& c : cases) {
        const auto out = run("xyTableToPoint", host, c.params);
        ASSERT_FALSE(out) << c.params.dump();
        EXPECT_EQ(out.error(), c.want);
        // The expected texts use `quoted_prefix` themselves, so they would still match if it
        // stopped shortening. This fixed limit catches that: the two field names alone would take
        // 600 characters in full.
        EXPECT_LT(out.error().size(), 250u);
    }
}

}  // namespace
}  // namespace orvella::analysis
