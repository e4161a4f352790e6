/*
 * Compares segment_lengths with the great-circle distances that PROJ's geod prints for the same
 * points on the same sphere. A helper turns a line into point pairs, runs geod over them and picks
 * out the distances, and the tests match these one by one with the computed lengths.
 */
#include "analysis/rasterops/segments.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::rasterops {
namespace {

using geom::Coord;

// The great-circle lengths PROJ's geod gives between consecutive points.
std::vector<double> geod_lengths(const std::vector<Coord>& line) {
    tests::TempDir dir;
    std::string input;
    for (std::size_t i = 1; i < line.size(); ++i) {
        // geod reads latitude first.
        input += tests::exact_text(line[i - 1].y) + " " + tests::exact_text(line[i - 1].x) + " " +
                 tests::exact_text(line[i].y) + " " + tests::exact_text(line[i].x) + "\n";
    }
    const std::string file = dir.put("pairs.txt", input).string();
    const auto out = tests::run_peer(
        "geod", {"+a=6371008.8", "+b=6371008.8", "-I", "+units=m", "-f", "%.6f", file});
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    const std::vector<double> numbers = tests::numbers_in(*out);
    std::vector<double> lengths;
    // For each pair geod prints two azimuths and then the distance, so the distances are numbers
    // 2, 5, 8 and so on.
    for (std::size_t i = 2; i < numbers.size(); i += 3) lengths.push_back(numbers[i]);
    return lengths;
}

// The lines include a step across the 180th meridian, which must go the short way over one degree,
// and one across the pole, 0.2 degrees or about 22.2 km long.
TEST(SegmentLengths, AgreeWithGeodOnTheSphere) {
    const std::vector<std::vector<Coord>> lines = {
        {{0, 0}, {0, 1}, {1, 1}, {13.4, 52.52}, {-74.006, 40.7128}},
        {{179.5, 10}, {-179.5, 10}, {-179.5, -10}},
        {{0, 89.9}, {180, 89.9}, {10, -60}},
    };
    for (const auto& line : lines) {
        const std::vector<double> peer = geod_lengths(line);
        const std::vector<double> ours = segment_lengths(line);
        ASSERT_EQ(ours.size(), line.size() - 1);
        ASSERT_EQ(peer.size(), ours.size());
        for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], peer[i], 1e-3) << i;
    }
}

TEST(SegmentLengths, EdgeCases) {
    EXPECT_TRUE(segment_lengths({}).empty());
    EXPECT_TRUE(segment_lengths(std::vector<Coord>{{1, 1}}).empty());
    EXPECT_EQ(segment_lengths(std::vector<Coord>{{5, 5}, {5, 5}}), (std::vector<double>{0.0}));
    const std::vector<double> half = segment_lengths(std::vector<Coord>{{0, 0}, {180, 0}});
    ASSERT_EQ(half.size(), 1u);
    // Opposite points lie half a circumference apart, about 20015 km, whichever way the path runs.
    EXPECT_NEAR(half[0], std::numbers::pi * 6371008.8, 1e-6);
    const std::vector<double> peer = geod_lengths({{0, 0}, {180, 0}});
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_NEAR(half[0], peer[0], 1e-3);
}

}  // namespace
}  // namespace orvella::analysis::rasterops
