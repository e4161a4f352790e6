// The row-group selection of GeoParquet reads and its small column steps.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "data/parquet/steps.hpp"
#include "geom/wkb.hpp"

namespace geoparquet_steps_test {

using namespace orvella;
using namespace orvella::data::parquet;

// Copies the eight bytes of the double as the host holds them, which match the plain little-endian
// form of Parquet statistics on a little-endian machine.
std::string dbytes(double v) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &v, 8);
    return s;
}

// Row groups with covering columns 0..3; a box of none has no statistics
// on its ymax column.
std::vector<RowGroup> groups(const std::vector<std::optional<geom::Extent>>& boxes) {
    std::vector<RowGroup> out;
    for (const auto& b : boxes) {
        RowGroup g;
        g.columns.resize(4);
        // Without a box the values are zeros, and the first three columns still get statistics
        // from them. Such a group shows that one absent statistic is enough to leave the whole box
        // unknown.
        const double v[4] = {b ? b->min_x : 0, b ? b->min_y : 0, b ? b->max_x : 0,
                             b ? b->max_y : 0};
        for (std::size_t i = 0; i < 4; ++i) {
            ColumnMetaData md;
            md.type = PhysicalType::Double;
            if (b || i < 3) {
                Statistics st;
                st.min_value = dbytes(v[i]);
                st.max_value = dbytes(v[i]);
                md.statistics = st;
            }
            g.columns[i].meta_data = md;
        }
        out.push_back(g);
    }
    return out;
}

// Indexes into RowGroup::columns in the order xmin, ymin, xmax, ymax, as groups() fills them.
const CoveringColumns kCov{0, 1, 2, 3};

TEST(GeoParquetSteps, CoveringPaths) {
    auto p = covering_bbox_paths(nlohmann::json::parse(
        R"({"ymax":["bbox","ymax"],"xmax":["bbox","xmax"],"xmin":["bbox","xmin"],"ymin":["bbox","ymin"]})"));
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[0], (std::vector<std::string>{"bbox", "xmin"}));
    EXPECT_EQ((*p)[1], (std::vector<std::string>{"bbox", "ymin"}));
    EXPECT_EQ((*p)[2], (std::vector<std::string>{"bbox", "xmax"}));
    EXPECT_EQ((*p)[3], (std::vector<std::string>{"bbox", "ymax"}));
    // An absent side, a path that is no array and a top-level array each give no result at all,
    // rather than a partial one.
    EXPECT_FALSE(
        covering_bbox_paths(nlohmann::json::parse(R"({"xmin":["a"],"ymin":["b"],"xmax":["c"]})")));
    EXPECT_FALSE(covering_bbox_paths(
        nlohmann::json::parse(R"({"xmin":["a"],"ymin":["b"],"xmax":["c"],"ymax":"d"})")));
    EXPECT_FALSE(covering_bbox_paths(nlohmann::json::parse(R"(["xmin"])")));
    // Inside a path the number 1 is skipped and "xmin" stays, while an empty array is accepted as
    // an empty path.
    auto mixed = covering_bbox_paths(
        nlohmann::json::parse(R"({"xmin":[1,"xmin"],"ymin":[],"xmax":["c"],"ymax":["d"]})"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ((*mixed)[0], (std::vector<std::string>{"xmin"}));
    EXPECT_TRUE((*mixed)[1].empty());
}

TEST(GeoParquetSteps, CandidatesAndRowTests) {
    const auto g = groups({geom::Extent{0, 0, 10, 10}, geom::Extent{20, 0, 30, 10}, std::nullopt,
                           geom::Extent{5, 5, 6, 6}});
    // Group 1 starts at x 20 and group 3 ends at x 6, so both miss the box; group 2 has to stay
    // because nothing proves that it lies outside.
    const geom::Extent box{10, 0, 19, 10};  // touches group 0 along its right edge
    EXPECT_EQ(candidate_row_groups(box, kCov, g), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(candidate_row_groups(std::nullopt, kCov, g), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(candidate_row_groups(box, std::nullopt, g), (std::vector<std::size_t>{0, 1, 2, 3}));
    // With min_x 5 above max_x 4 a bare overlap test would still accept group 0 (0 <= 4 and 10 >=
    // 5), so an inverted box must be recognised as matching nothing.
    EXPECT_EQ(candidate_row_groups(geom::Extent{5, 0, 4, 10}, kCov, g),
              (std::vector<std::size_t>{2}));
    EXPECT_EQ(candidate_row_groups(geom::Extent::empty(), kCov, g), (std::vector<std::size_t>{2}));

    // Group 1 lies apart from the box and is still reported: the question is whether the box
    // encloses the group, so disjoint groups have to be dropped by candidate_row_groups
    // beforehand.
    const std::vector<std::size_t> all{0, 1, 2, 3};
    // Group 0 equals the box: no test; group 3 inside; group 2 without statistics.
    EXPECT_EQ(partly_covered_row_groups(all, geom::Extent{0, 0, 10, 10}, kCov, g),
              (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(partly_covered_row_groups(all, std::nullopt, kCov, g).empty());
    EXPECT_TRUE(partly_covered_row_groups(all, geom::Extent{0, 0, 1, 1}, std::nullopt, g).empty());
}

TEST(GeoParquetSteps, ThinningAndHits) {
    const std::vector<std::size_t> seven{0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(thin_row_groups(seven, 3), (std::vector<std::size_t>{0, 3, 6}));
    EXPECT_EQ(thin_row_groups(seven, 1), seven);
    // The largest 64-bit stride leaves the first entry. Rounding up a count as 7 + stride - 1
    // would wrap to 5 here.
    EXPECT_EQ(thin_row_groups(seven, ~std::uint64_t{0}), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(thin_row_groups({}, 2).empty());
    const std::vector<std::size_t> three{4, 7, 9};
    // Masks belong to groups by position, not by group number: 4 has a hit in its second row, 7
    // has none, and 9 has no mask and is left out.
    const std::vector<std::vector<bool>> hits{{false, true}, {false}};
    EXPECT_EQ(row_groups_with_hits(three, hits), (std::vector<std::size_t>{4}));
}

TEST(GeoParquetSteps, PointsInBox) {
    auto wkb = [](const geom::Geometry& g) { return *geom::wkb::write_geometry(g); };
    const auto inside1 = wkb(geom::Geometry::point(1, 1));
    const auto outside = wkb(geom::Geometry::point(50, 1));
    const auto line = wkb(geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}}}));
    const auto border = wkb(geom::Geometry::point(2, 0));
    const auto multi = wkb(geom::Geometry(geom::MultiPoint{{{1, 1}}}));
    const std::vector<std::uint8_t> junk{1, 2, 3};
    using V = std::optional<std::span<const std::uint8_t>>;
    // The row number passed below is 100 plus the index, and the skipped null still takes index 0,
    // so inside1 becomes 101 and border 104. A multipoint is refused even with a single point
    // inside the box.
    const std::vector<V> values{std::nullopt, V(inside1), V(outside), V(line),
                                V(border),    V(multi),   V(junk)};
    std::vector<RowPoint> got;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        if (auto p = point_in_box(*values[i], 100 + i, geom::Extent{0, 0, 2, 2})) got.push_back(*p);
    }
    EXPECT_EQ(got, (std::vector<RowPoint>{{101, 1, 1}, {104, 2, 0}}));
}

TEST(GeoParquetSteps, ColumnValues) {
    using data::Value;
    using Slot = std::optional<std::size_t>;
    // Row 1 is a null; row 3 points past the values a damaged page delivered.
    const std::vector<Slot> rows{Slot(0), std::nullopt, Slot(1), Slot(9)};
    const std::vector<std::uint8_t> bools{1, 0};
    EXPECT_EQ(boolean_values(rows, bools),
              (std::vector<Value>{Value::boolean(true), Value::null(), Value::boolean(false),
                                  Value::null()}));
    const std::vector<std::int32_t> i32{-5, 1500};
    EXPECT_EQ(int32_values(rows, i32, std::nullopt),
              (std::vector<Value>{Value::integer(-5), Value::null(), Value::integer(1500),
                                  Value::null()}));
    // A scale turns the integer into a real: 1500 * 1e-3 is 1.5.
    EXPECT_EQ(int32_values(rows, i32, 1e-3)[2], Value::real(1.5));
    // The last argument reads the 32 bits as unsigned, so -5 becomes 2^32 - 5 = 4294967291.
    EXPECT_EQ(int32_values(rows, i32, std::nullopt, true)[0], Value::integer(4294967291));
    const std::vector<std::int64_t> i64{12345, -1};
    EXPECT_EQ(int64_values(rows, i64, 0.01)[0], Value::real(12345 * 0.01));
    EXPECT_EQ(int64_values(rows, i64, std::nullopt)[2], Value::integer(-1));
    const std::vector<float> floats{0.1f, 2.0f};
    EXPECT_EQ(float_values(rows, floats)[0], Value::real(static_cast<double>(0.1f)));
    const std::vector<double> doubles{0.1, 2.0};
    EXPECT_EQ(double_values(rows, doubles), (std::vector<Value>{Value::real(0.1), Value::null(),
                                                                Value::real(2.0), Value::null()}));
    // The result is as long as the row list, whatever the number of values.
    EXPECT_TRUE(double_values({}, doubles).empty());
}

}  // namespace geoparquet_steps_test
