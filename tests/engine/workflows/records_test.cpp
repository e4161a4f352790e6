// The record writers of the data and analysis commands: the histogram's
// binning, nulls for missing or non-finite floats, the limits of the listed
// arrays and the printed key order.
#include "engine/workflows/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvella::engine::workflows {
namespace {

using nlohmann::json;
using Column = std::vector<std::optional<double>>;

// JSON has no number for NaN or infinity, so these two values show where a writer must put null or
// leave a value out of a count.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs the writer on one column, taken as field 0, so that a case needs only its values and a bin
// count. EXPECT_EQ does not stop the function, so the return checks for an empty result before it
// reads the first record.
json one_histogram(const Column& column, std::size_t bins) {
    const std::vector<data::Field> fields = {{"pop", data::FieldType::Double, std::nullopt}};
    const std::vector<std::size_t> chosen = {0};
    const std::vector<Column> columns = {column};
    const json out = field_histograms(fields, chosen, columns, bins);
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? json() : out[0];
}

TEST(WorkflowRecords, HistogramBinsSpreadFromMinToMax) {
    struct Case {
        const char* name;
        Column column;
        std::size_t bins;
        std::vector<std::uint64_t> counts;
        json min;
        json max;
    };
    // Bins split the span from minimum to maximum evenly, and a value on an edge belongs to the
    // bin above it. Over 0 to 4 with four bins, 1.0 opens the second bin, while 4.0 has no bin
    // above and stays in the last, giving 2, 1, 1, 2. From -1e308 to 1e308 the plain difference
    // overflows to infinity, yet 0.0 must still land in the upper half. Without finite values the
    // limits are null, but the zero counts remain; with no bins the limits remain.
    const std::vector<Case> cases = {
        {"middle value in the upper bin", {0.0, 5.0, 10.0}, 2, {1, 2}, 0.0, 10.0},
        {"all equal in the first bin",
         Column(7, 3.0),
         10,
         {7, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         3.0,
         3.0},
        {"no values", {}, 3, {0, 0, 0}, json(), json()},
        {"absent values skipped", {std::nullopt, 1.0, std::nullopt, 2.0}, 2, {1, 1}, 1.0, 2.0},
        {"not-finite values skipped", {kNaN, kInf, -kInf, 4.0}, 2, {1, 0}, 4.0, 4.0},
        {"only not-finite values", {kNaN, kInf}, 2, {0, 0}, json(), json()},
        {"spread of four bins", {0.0, 0.99, 1.0, 2.5, 3.99, 4.0}, 4, {2, 1, 1, 2}, 0.0, 4.0},
        {"a span wider than a double", {-1e308, 0.0, 1e308}, 2, {1, 2}, -1e308, 1e308},
        {"no bins", {1.0, 2.0}, 0, {}, 1.0, 2.0},
        {"one bin", {1.0, 2.0, 3.0}, 1, {3}, 1.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json h = one_histogram(c.column, c.bins);
        EXPECT_EQ(h["counts"], json(c.counts));
        EXPECT_EQ(h["field"], "pop");
        EXPECT_EQ(h["min"], c.min);
        EXPECT_EQ(h["max"], c.max);
        // JSON numbers compare by value, so the equality above would accept 1.0 for 1. Only this
        // check holds the counts to unsigned integers.
        for (const json& n : h["counts"]) EXPECT_TRUE(n.is_number_unsigned());
    }
}

TEST(WorkflowRecords, HistogramsFollowTheChosenFieldsAndPrintSorted) {
    const std::vector<data::Field> fields = {{"a", data::FieldType::Integer, std::nullopt},
                                             {"b", data::FieldType::Double, std::nullopt}};
    // Columns pair with this list by position, not by field index: the third column belongs to
    // field 0, hence the minimum of 9.0 for "a". Index 7 names none of the two fields, so its
    // record has a null name but still counts its column.
    const std::vector<std::size_t> chosen = {1, 7, 0};
    const std::vector<Column> columns = {{1.0, 2.0}, {5.0}, {9.0}};
    const json out = field_histograms(fields, chosen, columns, 1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["field"], "b");
    EXPECT_TRUE(out[1]["field"].is_null());
    EXPECT_EQ(out[1]["counts"], json({1}));
    EXPECT_EQ(out[2]["field"], "a");
    EXPECT_EQ(out[2]["min"], 9.0);
    // The JSON library's default object keeps its keys sorted, which makes the text comparable as
    // a whole. Limits print as doubles with ".0", counts as integers.
    EXPECT_EQ(out[0].dump(), R"({"counts":[2],"field":"b","max":2.0,"min":1.0})");
}

TEST(WorkflowRecords, ProfileRecordCopiesTheProfile) {
    // min, max and mean stay unset here and must come out as null keys, not as missing ones. The
    // capped flag is written under the key "truncated".
    analysis::FieldProfile p;
    p.name = "name";
    p.type = "Text";
    p.count = 4;
    p.nulls = 1;
    p.distinct = 2;
    p.capped = true;
    p.top = {{"Paris", 2}, {"Rome", 1}};
    const json r = field_profile_record(p);
    EXPECT_EQ(r.dump(),
              R"({"count":4,"distinct":2,"field":"name","max":null,"mean":null,"min":null,)"
              R"("nulls":1,"top":[["Paris",2],["Rome",1]],"truncated":true,"type":"Text"})");
    EXPECT_TRUE(r["count"].is_number_unsigned());
    EXPECT_TRUE(r["top"][0][1].is_number_unsigned());

    // The opposite case: limits are set, while top and capped keep their defaults, which must give
    // an empty array and false.
    analysis::FieldProfile n;
    n.name = "pop";
    n.type = "Double";
    n.min = -2.5;
    n.max = 7.0;
    n.mean = kInf;  // a sum that ran past the largest double
    // The order is turned round, n before p, to show that records follow the list they are given.
    const json both = field_profile_records(std::vector<analysis::FieldProfile>{n, p});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["min"], -2.5);
    EXPECT_EQ(both[0]["max"], 7.0);
    EXPECT_TRUE(both[0]["mean"].is_null());
    EXPECT_EQ(both[0]["top"], json::array());
    EXPECT_EQ(both[0]["truncated"], false);
    EXPECT_EQ(both[1]["field"], "name");
}

TEST(WorkflowRecords, TopologyErrorsNameTheRuleAndKeepTheFirstThousand) {
    std::vector<analysis::TopologyFinding> findings;
    // Each finding carries its own index in its rows and in x, so a listed record tells which
    // finding it came from. 1500 is well past the 1000 that may be listed.
    for (std::uint64_t i = 0; i < 1500; ++i) {
        findings.push_back({{i, i + 1}, {static_cast<double>(i), 45.0}});
    }
    // One bad coordinate in each of two findings shows that only that coordinate turns null: the
    // first record loses its lon but keeps lat 45.0.
    findings[0].location.x = kNaN;
    findings[1].location.y = -kInf;
    // Nothing is cut at this step, so all 1500 errors can still be counted. The limit applies only
    // when the records are written.
    const auto errors =
        topology_errors(map::TopologyRule::Kind::MustNotOverlap, "parcels", findings);
    ASSERT_EQ(errors.size(), 1500u);
    EXPECT_EQ(errors[2].rule, "Must Not Overlap");
    EXPECT_EQ(errors[2].layer, "parcels");
    EXPECT_EQ(errors[2].rows, (std::vector<std::uint64_t>{2, 3}));

    const json listed = topology_error_records(errors, kMostListedTopologyErrors);
    ASSERT_EQ(listed.size(), 1000u);
    EXPECT_TRUE(listed[0]["lon"].is_null());
    EXPECT_EQ(listed[0]["lat"], 45.0);
    EXPECT_TRUE(listed[1]["lat"].is_null());
    // Rows 999 and 1000 belong to the finding with index 999, which proves that the first thousand
    // are kept, in order.
    EXPECT_EQ(listed[999]["rows"], json({999, 1000}));
    EXPECT_EQ(listed[2].dump(),
              R"({"lat":45.0,"layer":"parcels","lon":2.0,"rows":[2,3],"rule":"Must Not Overlap"})");
    // A limit of zero gives an empty array, not null, and a limit above the length gives just what
    // is there.
    EXPECT_EQ(topology_error_records(errors, 0), json::array());
    EXPECT_EQ(topology_error_records(std::span(errors).first(3), 1000).size(), 3u);
}

TEST(WorkflowRecords, EveryRuleKindHasItsDisplayName) {
    using Kind = map::TopologyRule::Kind;
    const std::vector<std::pair<Kind, std::string>> kinds = {
        {Kind::MustNotOverlap, "Must Not Overlap"},
        {Kind::MustNotHaveGaps, "Must Not Have Gaps"},
        {Kind::MustNotSelfIntersect, "Must Not Self-Intersect"},
        {Kind::MustNotHaveDangles, "Must Not Have Dangles"},
        {Kind::MustBeCoveredBy, "Must Be Covered By"},
    };
    // This finding names no rows, so its record must still hold "rows" as an empty array.
    const std::vector<analysis::TopologyFinding> one = {{{}, {1.0, 2.0}}};
    for (const auto& [kind, name] : kinds) {
        const auto errors = topology_errors(kind, "L", one);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rule, name);
        EXPECT_EQ(topology_error_records(errors, 1)[0]["rows"], json::array());
    }
}

TEST(WorkflowRecords, ClassEntriesNumberFromOneAndStopAtTheShorterList) {
    const std::vector<std::string> names = {"water", "forest", "urban"};
    const json three = class_entries(names, std::vector<std::uint64_t>{10, 20, 30});
    ASSERT_EQ(three.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Values count from one, so the name at index 0 gets value 1. The pixel counts 10, 20 and
        // 30 are chosen to equal ten times that value.
        EXPECT_EQ(three[i]["value"], i + 1);
        EXPECT_EQ(three[i]["class"], names[i]);
        EXPECT_EQ(three[i]["pixels"], 10 * (i + 1));
    }
    EXPECT_EQ(three[0].dump(), R"({"class":"water","pixels":10,"value":1})");
    // The shorter list decides, whichever it is: one pixel count against three names gives one
    // entry, and two names against three counts give two.
    EXPECT_EQ(class_entries(names, std::vector<std::uint64_t>{5}).size(), 1u);
    EXPECT_EQ(class_entries(std::span(names).first(2), std::vector<std::uint64_t>{1, 2, 3}).size(),
              2u);
}

TEST(WorkflowRecords, TopValuesAndTimeFields) {
    const std::vector<analysis::TextCount> values = {{"a", 3}, {"b", 2}, {"c", 1}};
    // The limit takes the first two in the order given, and a limit of 10 over three values gives
    // all three.
    const json top = top_value_records(values, 2);
    EXPECT_EQ(top.dump(), R"([{"count":3,"value":"a"},{"count":2,"value":"b"}])");
    EXPECT_EQ(top_value_records(values, 10).size(), 3u);

    // A share that is not a number becomes null, but its field stays in the list.
    const std::vector<std::pair<std::string, double>> shares = {{"when", 0.75}, {"other", kNaN}};
    EXPECT_EQ(time_field_records(shares).dump(),
              R"([{"field":"when","share":0.75},{"field":"other","share":null}])");
    EXPECT_EQ(time_field_records({}), json::array());
}

TEST(WorkflowRecords, SimilarRowsInTheirOrderWithNullForNonFinite) {
    // The rows are sorted neither by number nor by distance, so the output shows that the given
    // order is kept. The last row is the largest unsigned 64-bit number, which a signed integer or
    // a double could not carry exactly.
    const std::vector<analysis::SimilarRow> rows = {
        {7, 0.0}, {2, 1.5}, {9, kInf}, {4, kNaN}, {18446744073709551615ull, 2.0}};
    EXPECT_EQ(similar::rows_json(rows).dump(),
              R"([{"distance":0.0,"row":7},{"distance":1.5,"row":2},)"
              R"({"distance":null,"row":9},{"distance":null,"row":4},)"
              R"({"distance":2.0,"row":18446744073709551615}])");
    EXPECT_EQ(similar::rows_json({}), json::array());
}

}  // namespace
}  // namespace orvella::engine::workflows
