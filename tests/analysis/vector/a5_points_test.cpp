// Points counted by their A5 cells a block at a time: any block size gives
// the counts of one block holding every point, and the cell limit stops
// the lookups in the block where it is passed.
#include "analysis/vector/a5_points.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/vector/a5_cells.hpp"

namespace {

using orvella::data::Dataset;
using orvella::data::Feature;
using orvella::data::FieldType;
using orvella::data::Value;
using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::GeometryType;
using orvella::geom::MultiPoint;
namespace an = orvella::analysis;

std::vector<const Feature*> all_of(const Dataset& layer) {
    std::vector<const Feature*> out;
    for (const Feature& f : layer.features()) out.push_back(&f);
    return out;
}

// The counts by cell in id order, every member of the tally kept.
using Row = std::tuple<std::uint64_t, double, std::uint64_t, std::size_t>;
std::map<an::a5::CellId, Row> rows_of(const an::A5PointCounts& counts) {
    std::map<an::a5::CellId, Row> out;
    for (const auto& [id, t] : counts.cells) out[id] = {t.count, t.sum, t.values, t.valued_by};
    return out;
}

TEST(A5PointCounts, EveryBlockSizeGivesTheOneBlockAnswer) {
    Dataset pts("Pts", GeometryType::Point, {{"v", FieldType::Double, std::nullopt}});
    std::uint64_t total = 0;
    for (int i = 0; i < 40; ++i) {
        const double lon = -170.0 + i * 8.3;
        const double lat = -60.0 + (i % 13) * 9.1;
        const Value value = i % 5 == 0 ? Value::null() : Value::real(i * 1.25);
        if (i % 3 == 0) {
            // Several points of one feature in one cell and in its
            // neighbours, cut between blocks by the small sizes.
            MultiPoint many;
            for (int k = 0; k < 9; ++k) many.points.push_back({lon + k * 0.05, lat + k * 0.03});
            if (i % 6 == 0) many.points.push_back({lon, 97.0});
            total += many.points.size();
            pts.push_feature(Geometry(std::move(many)), {value});
        } else {
            pts.push_feature(Geometry::point(lon, lat), {value});
            pts.push_feature(Geometry::point(lon + 1e-6, lat), {Value::real(0.5)});
            total += 2;
        }
    }
    pts.push_feature(Geometry(MultiPoint{}), {Value::real(3.0)});
    pts.push_feature(Geometry::point(400.0, 0.0), {Value::real(3.0)});
    total += 1;
    const std::vector<const Feature*> features = all_of(pts);
    for (const int r : {0, 4, 9, 15}) {
        an::A5PointCounts whole;
        ASSERT_TRUE(an::a5_count_points(features, 0, r, whole, total));
        EXPECT_EQ(whole.looked_up, total);
        std::uint64_t counted = 0;
        for (const auto& entry : whole.cells) counted += entry.second.count;
        EXPECT_EQ(counted + whole.skipped, total);
        EXPECT_EQ(whole.skipped, 8u);
        for (const std::size_t block :
             {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, an::kA5PointBlock}) {
            an::A5PointCounts blocks;
            ASSERT_TRUE(an::a5_count_points(features, 0, r, blocks, block));
            EXPECT_EQ(rows_of(blocks), rows_of(whole)) << "resolution " << r << ", block " << block;
            EXPECT_EQ(blocks.skipped, whole.skipped);
            EXPECT_EQ(blocks.looked_up, total);
        }
    }
}

TEST(A5PointCounts, StopsLookingUpInTheBlockThatPassesTheCellLimit) {
    // A million points a thousandth of a degree apart, each in a cell of
    // its own at resolution 30: the 200001st cell comes at the 200001st
    // point, and no block after that one is looked up.
    Dataset pts("Pts", GeometryType::Point, {});
    for (int i = 0; i < 1000; ++i) {
        MultiPoint row;
        row.points.reserve(1000);
        for (int j = 0; j < 1000; ++j) row.points.push_back({10.0 + j * 0.001, 10.0 + i * 0.001});
        pts.push_feature(Geometry(std::move(row)), {});
    }
    const std::vector<const Feature*> features = all_of(pts);
    an::A5PointCounts counts;
    const auto counted = an::a5_count_points(features, std::nullopt, 30, counts);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(),
              "The points fall in more than 200000 cells at resolution 30: use a coarser "
              "resolution");
    const std::uint64_t passing = an::kA5CellLimit + 1;
    const std::uint64_t blocks = (passing + an::kA5PointBlock - 1) / an::kA5PointBlock;
    EXPECT_EQ(counts.looked_up, blocks * an::kA5PointBlock);
    EXPECT_LT(counts.looked_up, 1000000u);
    EXPECT_EQ(counts.cells.size(), passing);
}

}  // namespace
