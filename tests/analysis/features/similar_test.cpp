// Rows ranked by the distance between their z-score vectors and a chosen
// row's: the edge cases, and a generated table against SciPy's zscore and
// cdist.
#include "analysis/features/similar.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "data/dataset.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis {
namespace similar_test {

using data::Value;

// A table of Double fields f0, f1, ... from rows of values.
data::Dataset table_of(std::size_t fields, std::vector<std::vector<Value>> rows) {
    // Every field is declared Double whatever its values are, so the cases can put texts, booleans
    // and Nulls in a numeric column. A row may hold fewer values than there are fields and is
    // passed on as it stands.
    std::vector<data::Field> defs;
    for (std::size_t i = 0; i < fields; ++i)
        defs.push_back({"f" + std::to_string(i), data::FieldType::Double, std::nullopt});
    data::Dataset out("t", geom::GeometryType::None, defs);
    for (auto& row : rows) out.add_feature(std::nullopt, std::move(row));
    return out;
}

// Makes rows of one value each for a table of one field: 1, 2, 10 becomes {1}, {2}, {10}, and the
// position in the list is the row index.
std::vector<std::vector<Value>> column(std::vector<Value> values) {
    std::vector<std::vector<Value>> rows;
    for (Value& v : values) rows.push_back({std::move(v)});
    return rows;
}

Value n(double v) {
    return Value::real(v);
}

// The wanted distances can be worked out by hand. For 1, 2 and 10 the mean is 4.3333 and the
// population deviation sqrt(48.667 / 3) = 4.0277, so row 1 lies 1 / 4.0277 = 0.2483 from row 0 and
// row 2 lies 9 / 4.0277 = 2.2346.
TEST(MostSimilarFeatures, EdgeCases) {
    const std::vector<std::size_t> f0 = {0};
    const std::vector<std::size_t> f01 = {0, 1};
    struct Case {
        const char* what;
        data::Dataset table;
        // A row index into the whole table. `want` uses the same numbering, so rows that are left
        // out do not shift the indices of those after them.
        std::uint64_t query;
        std::vector<std::size_t> fields;
        std::uint64_t k;
        std::vector<SimilarRow> want;
    };
    // A row left out of the ranking can still count in the statistics. Where row 1 lacks f1, f0
    // keeps 1, 2 and 3 with deviation 0.8165 and f1 has 0 and 1 with deviation 0.5, so the
    // distance is sqrt(6 + 4) = 3.1623. Without that row's 2 it would be sqrt(8).
    const std::vector<Case> cases = {
        {"1, 2 and 10",
         table_of(1, column({n(1), n(2), n(10)})),
         0,
         f0,
         10,
         {{1, 0.2483}, {2, 2.2346}}},
        {"a constant field adds nothing",
         table_of(2, {{n(1), n(5)}, {n(2), n(5)}, {n(10), n(5)}}),
         0,
         f01,
         10,
         {{1, 0.2483}, {2, 2.2346}}},
        {"a Null row is left out",
         table_of(1, column({n(1), Value::null(), n(2), n(10)})),
         0,
         f0,
         10,
         {{2, 0.2483}, {3, 2.2346}}},
        {"a row missing the field is left out",
         table_of(2, {{n(1), n(0)}, {n(2)}, {n(3), n(1)}}),
         0,
         f01,
         10,
         {{2, 3.1623}}},
        {"a Null query row", table_of(1, column({n(1), Value::null(), n(10)})), 1, f0, 10, {}},
        {"a query row beyond the rows", table_of(1, column({n(1), n(2)})), 2, f0, 10, {}},
        {"a text with blanks reads as its number",
         table_of(1, column({Value::text(" 2.5 "), n(2.5), n(4)})),
         0,
         f0,
         10,
         {{1, 0}, {2, 2.1213}}},
        {"a row whose distance overflows to NaN is left out",
         table_of(1, column({n(0), n(1.7e308), n(-1.7e308), n(-1.7e308)})),
         0,
         f0,
         10,
         {{2, 0}, {3, 0}}},
        {"a text that is no number is left out",
         table_of(1, column({n(1), Value::text("many"), n(2), n(10)})),
         0,
         f0,
         10,
         {{2, 0.2483}, {3, 2.2346}}},
        {"true reads as 1",
         table_of(1, column({Value::boolean(true), Value::integer(1), n(3)})),
         0,
         f0,
         10,
         {{1, 0}, {2, 2.1213}}},
        {"k = 1 keeps the nearest",
         table_of(1, column({n(1), n(2), n(10)})),
         0,
         f0,
         1,
         {{1, 0.2483}}},
        {"k = 0", table_of(1, column({n(1), n(2), n(10)})), 0, f0, 0, {}},
        {"equal distances in row order",
         table_of(1, column({n(5), n(6), n(4), n(5)})),
         0,
         f0,
         10,
         {{3, 0}, {1, 1.4142}, {2, 1.4142}}},
    };
    for (const Case& c : cases) {
        const std::vector<SimilarRow> got = most_similar_features(c.table, c.query, c.fields, c.k);
        // Fatal, because the loop below indexes `want` by the size of `got`.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].row, c.want[i].row) << c.what;
            EXPECT_NEAR(got[i].distance, c.want[i].distance, 1e-4) << c.what;
        }
    }
}

// SciPy standardises the columns (population deviation, missing values
// omitted) and measures to the query row; rows with a missing value drop
// out and the rest are ranked by a stable sort.
constexpr const char* kSimilarScript = R"(import sys
import numpy as np
from scipy.spatial.distance import cdist
from scipy.stats import zscore
table = np.genfromtxt(sys.argv[1], delimiter=',')
query = int(sys.argv[2])
z = zscore(table, axis=0, nan_policy='omit')
d = cdist(z[query:query + 1], z)[0]
order = [int(i) for i in np.argsort(d, kind='stable') if i != query and not np.isnan(d[i])]
for i in order[:int(sys.argv[3])]:
    print(i, repr(float(d[i])))
)";

TEST(MostSimilarFeatures, AgreesWithScipy) {
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> value(-50, 150);
    std::vector<std::vector<Value>> rows;
    std::string csv;
    for (int r = 0; r < 60; ++r) {
        std::vector<Value> row;
        for (int f = 0; f < 3; ++f) {
            // Cells 5, 22, 39 and so on up to 175 are missing: 11 of the 180, in 11 different rows
            // and spread over all three fields. That leaves 49 complete rows.
            const bool missing = (r * 3 + f) % 17 == 5;
            // The factor gives the fields ranges of 200, 400 and 600, so distances between raw
            // values would not pass for distances between z-scores.
            const double v = value(random) * (f + 1);
            row.push_back(missing  ? Value::null()
                          : f == 2 ? Value::text(tests::exact_text(v))
                                   : Value::real(v));
            csv += (f ? "," : "") + (missing ? std::string("nan") : tests::exact_text(v));
        }
        rows.push_back(std::move(row));
        csv += "\n";
    }
    const data::Dataset table = table_of(3, std::move(rows));
    tests::TempDir dir;
    const std::string script = dir.put("similar.py", kSimilarScript).string();
    const std::string data = dir.put("table.csv", csv).string();
    const std::vector<std::size_t> fields = {0, 1, 2};
    // The query rows must be complete ones, as a row with a missing cell has no distances to rank.
    // Each leaves 48 candidates, more than the 25 asked for.
    for (const std::uint64_t query : {0u, 8u, 33u}) {
        auto peer = tests::run_peer("python3", {script, data, std::to_string(query), "25"});
        ASSERT_TRUE(peer) << peer.error();
        const std::vector<double> numbers = tests::numbers_in(*peer);
        const std::vector<SimilarRow> got = most_similar_features(table, query, fields, 25);
        // The script prints a row index and a distance per line, so result i is at numbers 2i and
        // 2i + 1.
        ASSERT_EQ(got.size() * 2, numbers.size()) << *peer;
        // Keeps two equally short or empty answers from passing as agreement.
        ASSERT_EQ(got.size(), 25u);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(static_cast<double>(got[i].row), numbers[2 * i]) << query << " " << i;
            // The tolerance grows with the distance: about 1e-12 near zero, 4e-12 at a distance of
            // 3.
            EXPECT_NEAR(got[i].distance, numbers[2 * i + 1], 1e-12 * (1 + numbers[2 * i + 1]))
                << query << " " << i;
        }
    }
}

}  // namespace similar_test
}  // namespace orvella::analysis
