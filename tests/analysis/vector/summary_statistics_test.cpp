// Summary Statistics as the catalogue runs it: the groups of the case field,
// their order, the six statistics, the table's fields, and the World Atlas
// countries against SQLite's GROUP BY through ogrinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/tools.hpp"
#include "data/io/facades.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"
#include "xml_writer_peers.hpp"

namespace orvella::analysis {
namespace {

using data::Value;
using nlohmann::json;

// A table of one Double field "POP" and a case column of the given type,
// rows (case, pop).
data::Dataset table_of(data::FieldType case_type,
                       const std::vector<std::pair<Value, Value>>& rows) {
    // POP comes first and the case column second, so a row reads (pop, case) although callers
    // write (case, pop). Only the case column has an alias, which lets a test see whether the tool
    // copies a field whole or just its name.
    data::Dataset ds("places", geom::GeometryType::Point,
                     {{"POP", data::FieldType::Double, std::nullopt},
                      {"kind", case_type, std::string("Kind of place")}});
    // Pairs are swapped into field order here. Each row also gets a point, so a result without
    // geometry shows that the tool dropped it rather than never had any.
    for (const auto& [key, pop] : rows) ds.add_feature(geom::Geometry::point(0, 0), {pop, key});
    return ds;
}

// Runs the tool once over a host that holds just this layer and hands back the table it made.
// gtest's ASSERT macros work only in functions returning void, so failures are recorded with
// EXPECT and an empty dataset is returned; callers therefore check the row count before they
// index. Each selection pairs a layer's name with row positions.
data::Dataset statistics_of(
    data::Dataset input, const json& params,
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> selections = {}) {
    tests::FakeToolHost host;
    host.layers.push_back(std::move(input));
    host.selections = std::move(selections);
    auto out = run("summaryStatistics", host, params);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    if (!out) return {};
    auto* table = std::get_if<NewTable>(&out->result);
    EXPECT_TRUE(table);
    if (!table) return {};
    // Checked on every call, so each test that uses this helper also proves that the message
    // counts the rows of the finished table.
    EXPECT_EQ(out->messages,
              std::vector<std::string>{"Summary Statistics: " +
                                       std::to_string(table->dataset.feature_count()) + " rows"});
    // The dataset is a member of the result that `table` points into, not a local of its own, so
    // it would be copied without the explicit move. The message check above has to read its row
    // count first.
    return std::move(table->dataset);
}

// Uses at(), so a row with fewer attributes than the table has fields throws instead of reading
// past its end.
std::vector<Value> column(const data::Dataset& ds, std::size_t field) {
    std::vector<Value> out;
    for (const data::Feature& f : ds.features()) out.push_back(f.attrs.at(field));
    return out;
}

TEST(SummaryStatistics, StatisticsOfOneGroup) {
    // The POP field is declared Double but holds mixed kinds, to show what counts as a number: the
    // text " 2 " does despite its spaces, and true does as 1. "lots", NaN and Null are left out of
    // the count as well as the sum. The case column is all Null and isn't asked for, so it must
    // not appear in the result.
    const data::Dataset input =
        table_of(data::FieldType::Text, {{Value::null(), Value::integer(1)},
                                         {Value::null(), Value::text(" 2 ")},
                                         {Value::null(), Value::real(3)},
                                         {Value::null(), Value::boolean(true)},
                                         {Value::null(), Value::boolean(true)},
                                         {Value::null(), Value::text("lots")},
                                         {Value::null(), Value::real(tests::kNaN)},
                                         {Value::null(), Value::null()}});
    // Field names follow the stored name, whatever case "field" is typed in.
    const data::Dataset out = statistics_of(input, {{"input", "places"}, {"field", "pop"}});
    // With no output name given, the result is named after the input layer plus "_Statistics".
    EXPECT_EQ(out.name, "places_Statistics");
    EXPECT_EQ(out.geometry_type, geom::GeometryType::None);
    EXPECT_FALSE(out.crs);
    EXPECT_FALSE(out.source);
    // With no case field the table starts at COUNT. The parameter says "pop", yet the names end in
    // the stored "POP".
    const std::vector<data::Field> fields = {{"COUNT_POP", data::FieldType::Integer, std::nullopt},
                                             {"SUM_POP", data::FieldType::Double, std::nullopt},
                                             {"MEAN_POP", data::FieldType::Double, std::nullopt},
                                             {"MIN_POP", data::FieldType::Double, std::nullopt},
                                             {"MAX_POP", data::FieldType::Double, std::nullopt},
                                             {"STD_POP", data::FieldType::Double, std::nullopt}};
    EXPECT_EQ(out.fields, fields);
    ASSERT_EQ(out.feature_count(), 1u);
    // 1, 2, 3, 1 (true) and 1 again; the rest are no numbers.
    const data::Feature& row = out.features()[0];
    EXPECT_EQ(row.id, 1u);
    EXPECT_FALSE(row.geometry);
    // Mean 8 / 5 = 1.6; the squared distances are 0.36, 0.16, 1.96, 0.36 and 0.36, together 3.2.
    // Divided by the count, 5, that is 0.64, so the deviation is about 0.8: the population form,
    // not the sample form that divides by 4.
    const double mean = 8.0 / 5.0;
    double squares = 0.0;
    // Summed in row order, because the result is compared below without a tolerance and another
    // order of additions could round differently.
    for (const double x : {1.0, 2.0, 3.0, 1.0, 1.0}) squares += (x - mean) * (x - mean);
    const double std = std::sqrt(squares / 5.0);
    EXPECT_EQ(row.attrs, (std::vector<Value>{Value::integer(5), Value::real(8), Value::real(mean),
                                             Value::real(1), Value::real(3), Value::real(std)}));
}

TEST(SummaryStatistics, OneToFour) {
    const data::Dataset input =
        table_of(data::FieldType::Text, {{Value::null(), Value::integer(1)},
                                         {Value::null(), Value::integer(2)},
                                         {Value::null(), Value::integer(3)},
                                         {Value::null(), Value::integer(4)}});
    const data::Dataset out = statistics_of(input, {{"input", "places"}, {"field", "POP"}});
    ASSERT_EQ(out.feature_count(), 1u);
    // The squared distances from 2.5 are 2.25, 0.25, 0.25 and 2.25, which add up to 5; 5 / 4 =
    // 1.25 under the root. A sample deviation would have 5 / 3 there.
    EXPECT_EQ(out.features()[0].attrs,
              (std::vector<Value>{Value::integer(4), Value::real(10), Value::real(2.5),
                                  Value::real(1), Value::real(4), Value::real(std::sqrt(1.25))}));
}

TEST(SummaryStatistics, NoRowsAndRowsWithoutNumbers) {
    // Group "a" has one number; group "b" has two rows but no number, so it must still appear,
    // with a count of 0.
    const data::Dataset input =
        table_of(data::FieldType::Text, {{Value::text("a"), Value::integer(1)},
                                         {Value::text("b"), Value::text("none")},
                                         {Value::text("b"), Value::null()}});
    // A selection of stale positions gives no rows, and a table without rows.
    const data::Dataset empty =
        statistics_of(input, {{"input", "places"}, {"field", "POP"}}, {{"places", {7, 9}}});
    // The input has positions 0 to 2, so 7 and 9 match nothing. Without a case field that gives no
    // row at all rather than one row with a count of 0, but the six statistics fields are still
    // there.
    EXPECT_EQ(empty.feature_count(), 0u);
    EXPECT_EQ(empty.fields.size(), 6u);

    // Spaces around the case field's name are ignored, so " kind " finds "kind". The statistics
    // field is stricter: " POP" is refused in LookupFailuresPassThrough.
    const data::Dataset out =
        statistics_of(input, {{"input", "places"}, {"field", "POP"}, {"case", " kind "}});
    ASSERT_EQ(out.feature_count(), 2u);
    const std::vector<Value>& b = out.features()[1].attrs;
    // The group's key takes the first place and moves the statistics up by one: COUNT is at 1, SUM
    // 2, MEAN 3, MIN 4, MAX 5 and STD 6.
    ASSERT_EQ(b.size(), 7u);
    EXPECT_EQ(b[0], Value::text("b"));
    EXPECT_EQ(b[1], Value::integer(0));
    // The empty sum is a negative zero.
    ASSERT_TRUE(b[2].as_float());
    // -0.0 == 0.0 holds for doubles, so this line alone would accept either zero; the sign bit on
    // the next line tells them apart.
    EXPECT_EQ(*b[2].as_float(), 0.0);
    EXPECT_TRUE(std::signbit(*b[2].as_float()));
    // Without numbers the mean and the deviation are 0, while the least and the greatest are Null,
    // since no value could stand for them.
    EXPECT_EQ(b[3], Value::real(0));
    EXPECT_EQ(b[4], Value::null());
    EXPECT_EQ(b[5], Value::null());
    EXPECT_EQ(b[6], Value::real(0));

    // Only the selected rows count.
    const data::Dataset selected =
        statistics_of(input, {{"input", "places"}, {"field", "POP"}}, {{"places", {0, 0}}});
    // Position 0 is listed twice and its row counts twice: selected positions are taken as they
    // come, without removing duplicates.
    ASSERT_EQ(selected.feature_count(), 1u);
    EXPECT_EQ(selected.features()[0].attrs[0], Value::integer(2));
}

TEST(SummaryStatistics, GroupsInKeyOrder) {
    // `expected` and `counts` run in parallel, one entry for each group in output order, while
    // `keys` has one entry for each input row.
    struct Case {
        std::string what;
        data::FieldType type;
        std::vector<Value> keys;      // one row each, pop 1, 2, 3 ...
        std::vector<Value> expected;  // the groups' keys in order
        std::vector<std::int64_t> counts;
    };
    // Grouping and ordering follow different rules. The real 1.0, the integer 1 and the text "1"
    // tie in order but stay three groups, in the order they first came; the second integer 1 joins
    // the first, hence counts 1, 2, 1. 0.0 and -0.0 share a group that shows the key met first,
    // while each NaN opens a group of its own.
    const std::vector<Case> cases = {
        {"texts compare as texts",
         data::FieldType::Text,
         {Value::text("9"), Value::text("10")},
         {Value::text("10"), Value::text("9")},
         {1, 1}},
        {"integers numerically",
         data::FieldType::Integer,
         {Value::integer(10), Value::integer(9)},
         {Value::integer(9), Value::integer(10)},
         {1, 1}},
        {"a number text against an integer numerically",
         data::FieldType::Text,
         {Value::text("10"), Value::integer(9)},
         {Value::integer(9), Value::text("10")},
         {1, 1}},
        {"three kinds of 1 keep their first order",
         data::FieldType::Integer,
         {Value::real(1.0), Value::integer(1), Value::text("1"), Value::integer(1)},
         {Value::real(1.0), Value::integer(1), Value::text("1")},
         {1, 2, 1}},
        {"Null first",
         data::FieldType::Text,
         {Value::text("b"), Value::null(), Value::text("a"), Value::null()},
         {Value::null(), Value::text("a"), Value::text("b")},
         {2, 1, 1}},
        {"0 and -0 are one key, NaN never equals",
         data::FieldType::Double,
         {Value::real(0.0), Value::real(-0.0), Value::real(tests::kNaN), Value::real(tests::kNaN)},
         {Value::real(0.0), Value::real(tests::kNaN), Value::real(tests::kNaN)},
         {2, 1, 1}},
        // True reads as 1, below 5; "apple" is no number, so display texts
        // decide: "5" and "True" before "apple".
        {"a text that is no number by its display text",
         data::FieldType::Text,
         {Value::text("apple"), Value::integer(5), Value::boolean(true)},
         {Value::boolean(true), Value::integer(5), Value::text("apple")},
         {1, 1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<Value, Value>> rows;
        // Every row gets a numeric POP, so COUNT equals the size of the group. In "Null first" the
        // Null rows hold 2 and 4, which gives that group a count of 2.
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            rows.push_back({c.keys[i], Value::integer(static_cast<std::int64_t>(i + 1))});
        // "KIND" differs from the stored "kind" only in case and must still find it; the output
        // field keeps the stored spelling.
        const data::Dataset out = statistics_of(
            table_of(c.type, rows), {{"input", "places"}, {"field", "POP"}, {"case", "KIND"}});
        // The case field is copied whole: its name, type and alias.
        ASSERT_EQ(out.fields.size(), 7u) << c.what;
        EXPECT_EQ(out.fields[0], (data::Field{"kind", c.type, std::string("Kind of place")}));
        const std::vector<Value> keys = column(out, 0);
        // Stops the test on a wrong number of groups, because the loop below indexes `expected`
        // and `counts` by the same i.
        ASSERT_EQ(keys.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Compare by kind and display text: a NaN key equals nothing.
            EXPECT_EQ(keys[i].kind(), c.expected[i].kind()) << c.what << " " << i;
            // Kind and text are both needed: the integer 1 and the text "1" can look alike when
            // displayed, and two reals share a kind whatever their values.
            EXPECT_EQ(keys[i].to_text(), c.expected[i].to_text()) << c.what << " " << i;
            EXPECT_EQ(out.features()[i].attrs[1], Value::integer(c.counts[i]))
                << c.what << " " << i;
        }
    }
}

TEST(SummaryStatistics, LookupFailuresPassThrough) {
    const data::Dataset input =
        table_of(data::FieldType::Text, {{Value::text("a"), Value::integer(1)}});
    struct Case {
        json params;
        std::string error;
    };
    // The errors quote the name as it was typed, so the space in ' POP' survives. A missing case
    // field gets the same wording as a missing statistics field.
    const std::vector<Case> cases = {
        {{{"input", "roads"}, {"field", "POP"}}, "no layer named 'roads'"},
        {{{"input", "places"}, {"field", "people"}}, "no field named 'people'"},
        {{{"input", "places"}, {"field", " POP"}}, "no field named ' POP'"},
        {{{"input", "places"}, {"field", "POP"}, {"case", "region"}}, "no field named 'region'"},
    };
    for (const Case& c : cases) {
        tests::FakeToolHost host;
        host.layers.push_back(input);
        const auto out = run("summaryStatistics", host, c.params);
        ASSERT_FALSE(out) << c.params.dump();
        EXPECT_EQ(out.error(), c.error);
    }
}

// The continents ogrinfo prints for a query, in row order.
std::vector<std::string> ogr_texts(const std::string& file, const std::string& sql,
                                   const std::string& field) {
    // The SQLite dialect makes ogrinfo run the query in SQLite, so the grouping compared with ours
    // is SQLite's own.
    auto text = tests::run_gdal("ogrinfo", {"-q", "-ro", file, "-dialect", "SQLite", "-sql", sql});
    EXPECT_TRUE(text) << text.error();
    std::vector<std::string> out;
    if (!text) return out;
    std::istringstream in(*text);
    std::string line;
    // Matches a whole line such as "  continent (String) = Asia" and captures what follows the
    // equals sign. The field name goes into the pattern unescaped, so it must have no regex
    // characters in it.
    const std::regex value("^  " + field + R"( \(String\) = (.*)$)");
    while (std::getline(in, line)) {
        std::smatch m;
        // The match points into `line`, so its text is copied out before the next getline
        // overwrites that string.
        if (std::regex_match(line, m, value)) out.push_back(m[1]);
    }
    return out;
}

TEST(SummaryStatistics, WorldAtlasContinentsAsSqliteGroupsThem) {
    tests::TempDir dir;
    // Both sides work from this one copy: ogrinfo opens the file, and our reader is given its
    // text.
    const std::string file = dir.at("countries.geojson");
    std::filesystem::copy_file(tests::xml_writers::atlas_path("countries-default"), file);
    auto read = data::io::read_geojson_text(tests::TempDir::read(file), "countries");
    ASSERT_TRUE(read) << read.error();
    const data::Dataset out = statistics_of(
        read->dataset, {{"input", "countries"}, {"field", "pop_est"}, {"case", "continent"}});
    EXPECT_EQ(out.feature_count(), 8u);

    // Sums and extremes cast to REAL: ogrinfo writes integer results in a
    // 32-bit field, which Asia's sum overflows.
    const std::string sql =
        "SELECT continent, COUNT(pop_est) AS n, CAST(SUM(pop_est) AS REAL) AS total, "
        "AVG(pop_est) AS mean, CAST(MIN(pop_est) AS REAL) AS least, "
        "CAST(MAX(pop_est) AS REAL) AS most FROM countries GROUP BY continent";
    // The query has no ORDER BY, so the continents are read back in the order SQLite returns its
    // groups. Our rows are then held to that order, not just to the same set of names.
    const std::vector<std::string> continents = ogr_texts(file, sql, "continent");
    ASSERT_EQ(continents.size(), 8u);
    // In the order of our columns after the key, COUNT to MAX. The standard deviation is not
    // compared here; the tests on small tables cover it.
    const std::vector<std::string> names = {"n", "total", "mean", "least", "most"};
    std::vector<std::vector<double>> peer;
    for (const std::string& name : names) {
        // The query runs again for each statistic and one column is picked out each time, so
        // `peer` is indexed by statistic first and row second.
        auto values = tests::ogr_sql_numbers(file, sql, name);
        ASSERT_TRUE(values) << values.error();
        ASSERT_EQ(values->size(), 8u) << name;
        peer.push_back(*values);
    }
    for (std::size_t row = 0; row < 8; ++row) {
        const std::vector<Value>& attrs = out.features()[row].attrs;
        EXPECT_EQ(attrs[0], Value::text(continents[row]));
        for (std::size_t s = 0; s < names.size(); ++s) {
            // as_f64 reads the integer COUNT as well as the real columns, so one loop serves all
            // five.
            const auto ours = attrs[1 + s].as_f64();
            ASSERT_TRUE(ours) << continents[row] << " " << names[s];
            // The tolerance is relative, since the values range from small counts to populations
            // in the billions: a sum of 4e9 may differ by 4. Where the peer says 0 the tolerance
            // is 0 too, and <= still accepts an exact match.
            EXPECT_LE(std::fabs(*ours - peer[s][row]), 1e-9 * std::fabs(peer[s][row]))
                << continents[row] << " " << names[s] << ": " << *ours << " against "
                << peer[s][row];
        }
    }
}

}  // namespace
}  // namespace orvella::analysis
