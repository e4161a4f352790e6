/*
 * Checks how skipped_features thins out a list of search hits by entering a shared empty feature
 * in a map for the hits it passes over. The hits are cut into runs of `block`; one run in every
 * `stride` stays out of the map, and the hits of the other runs are entered under the base offset
 * plus their own. Entries are compared by pointer, not by bytes, because they all share the one
 * buffer of empty_feature.
 */
#include "data/fgb/skip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

namespace fgb = orvella::data::fgb;

std::vector<fgb::SearchHit> fs_hits(std::size_t n) {
    std::vector<fgb::SearchHit> hits;
    for (std::size_t i = 0; i < n; ++i) hits.emplace_back(100 * i, i);
    return hits;
}

TEST(FlatGeobufEmptyFeature, BytesAndSharing) {
    const std::vector<std::uint8_t> expected = {0x0C, 0, 0,    0, 0x08, 0, 0, 0,
                                                0x04, 0, 0x04, 0, 0x04, 0, 0, 0};
    EXPECT_EQ(*fgb::empty_feature(), expected);
    EXPECT_EQ(fgb::empty_feature().get(), fgb::empty_feature().get());
}

TEST(FlatGeobufSkippedFeatures, RunsOfBlocks) {
    const auto hits = fs_hits(1000);
    fgb::PrefetchedFeatures map;
    fgb::skipped_features(hits, 5000, 3, 4, fgb::empty_feature(), map);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // The pattern repeats every 12 hits: hit 13 is in run 4, and 4 % 4 is 0, so it is fetched.
        const bool fetched = (i / 3) % 4 == 0;  // 0-2, 12-14, 24-26, ...
        const auto it = map.find(5000 + 100 * i);
        if (fetched) {
            ++kept;
            EXPECT_EQ(it, map.end()) << i;
        } else {
            ASSERT_NE(it, map.end()) << i;
            EXPECT_EQ(it->second.get(), fgb::empty_feature().get());
        }
    }
    EXPECT_EQ(map.size(), hits.size() - kept);
}

TEST(FlatGeobufSkippedFeatures, Table) {
    struct Case {
        const char* what;
        std::uint64_t block;
        std::uint64_t stride;
        std::vector<bool> skipped;  // per hit of six
    };
    const Case cases[] = {
        {"stride 1 skips nothing", 2, 1, {false, false, false, false, false, false}},
        {"stride 0 keeps the first block", 2, 0, {false, false, true, true, true, true}},
        {"stride 2", 2, 2, {false, false, true, true, false, false}},
        {"block 1 stride 3", 1, 3, {false, true, true, false, true, true}},
        {"block 0 counts as 1", 0, 2, {false, true, false, true, false, true}},
    };
    const auto hits = fs_hits(6);
    for (const auto& c : cases) {
        fgb::PrefetchedFeatures map;
        fgb::skipped_features(hits, 0, c.block, c.stride, fgb::empty_feature(), map);
        for (std::size_t i = 0; i < hits.size(); ++i)
            EXPECT_EQ(map.contains(100 * i), c.skipped[i]) << c.what << i;
    }
}

TEST(FlatGeobufSkippedFeatures, ReplacesEntriesAndLeavesOverflowingOffsetsOut) {
    fgb::PrefetchedFeatures map;
    const auto fetched =
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    // Key 110 is the base 10 plus the second hit's offset 100, so the call has to overwrite this
    // entry.
    map[10 + 100] = fetched;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<fgb::SearchHit> hits = {{0, 0}, {100, 1}, {max - 5, 2}};
    // Stride 0 keeps only hit 0 out; for the third hit, max - 5 + 10 would wrap round to 4, so it
    // gets no entry.
    fgb::skipped_features(hits, 10, 1, 0, fgb::empty_feature(), map);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at(110).get(), fgb::empty_feature().get());
}

}  // namespace
