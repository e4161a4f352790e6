// Band choice and value ranges of COG colouring, over layouts without bytes
// (sparse tiles and tiles that cannot be read need no network).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cog_fixtures.hpp"

namespace orvella::tiles::cog {
namespace cog_stretch_cases {

using tests::cog_fixtures::layout_only;
using tests::cog_fixtures::level_of;
using tests::cog_fixtures::stretch_now;

// Band numbers here count from 0. `rgba` is copied to the file's alpha_fourth, which decides
// whether a four-band file's default includes band 3.
struct BandsCase {
    std::uint64_t file_bands;
    bool rgba;
    std::vector<std::uint16_t> asked;
    std::vector<std::uint64_t> expected;
};

// A request of one or three bands is taken as it stands, order included, when the file has each of
// them. Otherwise the default applies: band 0 for files of fewer than three bands, else 0, 1, 2,
// with 3 added for an alpha file. A valid request gets no alpha added: {3, 2, 1} stays as asked.
TEST(CogStretch, EffectiveBands) {
    const std::vector<BandsCase> cases = {
        {1, false, {}, {0}},
        {1, false, {0}, {0}},
        {1, false, {1}, {0}},  // band 2 of a one-band file: default
        {3, false, {2}, {2}},
        {3, false, {2, 1, 0}, {2, 1, 0}},
        {3, false, {1, 2, 4}, {0, 1, 2}},  // one asked band missing
        {3, false, {0, 1}, {0, 1, 2}},     // two bands: default
        {4, true, {}, {0, 1, 2, 3}},
        {4, true, {3, 2, 1}, {3, 2, 1}},
        {4, false, {}, {0, 1, 2}},
        {2, false, {}, {0}},
        {0, false, {0}, {0}},
    };
    for (const auto& c : cases) {
        auto file = layout_only({level_of(256, 256, 256, 4)}, c.file_bands);
        // The shared handle gives const access, but layout_only creates the object itself as
        // non-const, so writing through the cast is defined.
        const_cast<CogFile&>(*file).alpha_fourth = c.rgba;
        DisplayParams p;
        p.bands = c.asked;
        EXPECT_EQ(effective_bands(*file, p), c.expected)
            << c.file_bands << " bands, " << c.asked.size() << " asked";
    }
}

TEST(CogStretch, TypeRangesAndDequantize) {
    struct Case {
        std::string type;
        bool deq;
        float lo, hi;
    };
    // The 32-bit upper ends are powers of two because a float has 24 significant bits: 2147483647
    // rounds up to 2147483648. Float types have no useful limits of their own and get 0..255. The
    // dequantized ends are the integer limits put through dequantize: (127 / 127.5)^2 = 0.99217224
    // for Int8 and (255 / 127.5)^2 = 4 for UInt8.
    const std::vector<Case> cases = {
        {"Int8", false, -128, 127},
        {"Int16", false, -32768, 32767},
        {"Int32", false, -2147483648.0f, 2147483648.0f},
        {"UInt16", false, 0, 65535},
        {"UInt32", false, 0, 4294967296.0f},
        {"UInt8", false, 0, 255},
        {"Float32", false, 0, 255},
        {"Float64", false, 0, 255},
        {"Int8", true, -1.0078586f, 0.99217224f},
        {"UInt8", true, 0, 4},
    };
    for (const auto& c : cases) {
        const auto r = type_range(c.type, c.deq);
        EXPECT_FLOAT_EQ(r.first, c.lo) << c.type;
        EXPECT_FLOAT_EQ(r.second, c.hi) << c.type;
    }
    // The value is divided by 127.5 and squared with its sign kept: -63.75 gives -0.5, then -0.25.
    // NaN must pass through so that it can still mean no data, and negative zero keeps its sign
    // bit.
    EXPECT_TRUE(std::isnan(dequantize(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_FLOAT_EQ(dequantize(127.5f), 1.0f);
    EXPECT_FLOAT_EQ(dequantize(-63.75f), -0.25f);
    EXPECT_TRUE(std::signbit(dequantize(-0.0f)));
}

// Values that are not finite are dropped first, and the ends are picked at 2% and 98% of N - 1,
// rounded down. With N = 101 that is indexes 2 and 98. Equal ends are widened by one, so 7, 7, 7
// gives 7..8, and no values at all gives 0..1.
TEST(CogStretch, PercentileRange) {
    const float inf = std::numeric_limits<float>::infinity(),
                nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> hundred_one;
    for (int i = 0; i <= 100; ++i) hundred_one.push_back(static_cast<float>(100 - i));
    EXPECT_EQ(percentile_range(hundred_one), (std::pair<float, float>{2, 98}));
    EXPECT_EQ(percentile_range({7, 7, 7}), (std::pair<float, float>{7, 8}));
    EXPECT_EQ(percentile_range({nan, inf, -inf}), (std::pair<float, float>{0, 1}));
    EXPECT_EQ(percentile_range({}), (std::pair<float, float>{0, 1}));
    EXPECT_EQ(percentile_range({nan, 5, 3, inf}),
              (std::pair<float, float>{3, 4}));  // N = 2: indexes 0 and 0
    // Beyond 2^24 one more is the same float: the next float above keeps the
    // pair ordered.
    const auto big = percentile_range({3e9f, 3e9f, 3e9f});
    EXPECT_EQ(big.first, 3e9f);
    EXPECT_EQ(big.second, std::nextafter(3e9f, inf));
    // The selections pick what a full sort would.
    std::vector<float> shuffled;
    // 7919 shares no factor with 1000, so this is a permutation of 0..999 and each value equals
    // its sorted index. The ends are then 0.02 * 999 = 19.98, giving 19, and 0.98 * 999 = 979.02,
    // giving 979.
    for (int i = 0; i < 1000; ++i) shuffled.push_back(static_cast<float>((i * 7919) % 1000));
    EXPECT_EQ(percentile_range(shuffled), (std::pair<float, float>{19, 979}));
}

TEST(CogStretch, RangeInTheAddressWinsWithoutSampling) {
    // Tiles with bytes but no offset: any sampling would fail.
    auto level = level_of(512, 512, 256, 4);
    level.tile_byte_counts.assign(4, 10);
    auto file = layout_only({level}, 3, "Float32");
    DisplayParams p;
    p.range = std::pair<float, float>{-5, 5};
    const Stretch s = stretch_now(file, "http://x.test/a.tif", p);
    // The one range is repeated for each of the three default bands. Both maps stay empty because
    // a range from the address neither samples nor stores anything.
    EXPECT_EQ(s, Stretch(3, {-5.0f, 5.0f}));
    EXPECT_TRUE(file->results.empty());
    EXPECT_TRUE(file->failures.empty());
}

TEST(CogStretch, TooManyTilesToSampleGivesTheTypeRangeAndStoresIt) {
    // The coarsest level of at least 256 x 256 has 17 tiles.
    auto file = layout_only({level_of(17 * 64, 64, 64, 17)}, 1, "Int16");
    const Stretch s = stretch_now(file, "http://x.test/b.tif", DisplayParams{});
    EXPECT_EQ(s, Stretch(1, {-32768.0f, 32767.0f}));
    // Giving up on the tile count is a settled result, kept under the band list and flag in
    // `results`, unlike a failed read, which goes to `failures` and is tried again.
    EXPECT_EQ(file->results.count(StretchKey{{0}, false}), 1u);

    DisplayParams deq;
    deq.dequantize = true;
    auto int8 = layout_only({level_of(17 * 64, 64, 64, 17)}, 1, "Int8");
    EXPECT_EQ(stretch_now(int8, "http://x.test/c.tif", deq),
              Stretch(1, {-1.0078586f, 0.99217224f}));
}

TEST(CogStretch, SparseSampleStretchesOverZeroToOne) {
    auto file = layout_only({level_of(512, 512, 256, 4), level_of(256, 256, 256, 1)}, 1, "Float32");
    // Zero offsets and counts mark sparse tiles, which supply no values, so the range is that of
    // an empty sample. The Float32 type range would be 0..255, so 0..1 shows that sampling
    // succeeded and merely found nothing.
    EXPECT_EQ(stretch_now(file, "http://x.test/d.tif", DisplayParams{}), Stretch(1, {0.0f, 1.0f}));
    EXPECT_EQ(file->results.at(StretchKey{{0}, false}), Stretch(1, {0.0f, 1.0f}));
}

TEST(CogStretch, FailedSamplingFallsBackForAMinuteThenSamplesAgain) {
    auto t = Clock::now();
    // The clock reads `t` by reference, so moving `t` forward moves the reader's time without
    // sleeping. It has to be taken out again before `t` goes out of scope.
    testing::set_clock([&t] { return t; });
    auto level = level_of(256, 256, 256, 1);
    level.tile_byte_counts = {10};  // bytes but no offset: the read fails
    auto file = layout_only({level}, 1, "UInt16");
    const StretchKey key{{0}, false};
    EXPECT_EQ(stretch_now(file, "http://x.test/e.tif", DisplayParams{}),
              Stretch(1, {0.0f, 65535.0f}));
    EXPECT_TRUE(file->results.empty());
    ASSERT_EQ(file->failures.count(key), 1u);
    const auto first = file->failures.at(key);

    t += std::chrono::seconds(59);
    EXPECT_EQ(stretch_now(file, "http://x.test/e.tif", DisplayParams{}),
              Stretch(1, {0.0f, 65535.0f}));
    EXPECT_EQ(file->failures.at(key), first);  // not sampled again

    // The failure is now exactly 60 seconds old, which already counts as expired. The new failure
    // time equals `t`, which tells a fresh attempt from a reused one, since the returned range is
    // the same.
    t += std::chrono::seconds(1);
    EXPECT_EQ(stretch_now(file, "http://x.test/e.tif", DisplayParams{}),
              Stretch(1, {0.0f, 65535.0f}));
    EXPECT_EQ(file->failures.at(key), t);  // sampled (and failed) again
    testing::set_clock({});
}

TEST(CogStretch, ResultCacheKeepsAtMost64Keys) {
    auto file = layout_only({level_of(256, 256, 256, 1)}, 3);
    // Six of the 70 keys have to go. The test pins only the size and the survival of the newest
    // key, not which older ones are dropped.
    for (std::uint64_t i = 0; i < 70; ++i)
        store_stretch(*file, StretchKey{{i}, false}, Stretch(1, {0.0f, 1.0f}));
    EXPECT_EQ(file->results.size(), 64u);
    EXPECT_EQ(file->results.count(StretchKey{{69}, false}), 1u);
    store_stretch(*file, StretchKey{{69}, false},
                  Stretch(1, {2.0f, 3.0f}));  // replacing keeps the others
    EXPECT_EQ(file->results.size(), 64u);
    EXPECT_EQ(file->results.at(StretchKey{{69}, false}), Stretch(1, {2.0f, 3.0f}));
}

}  // namespace cog_stretch_cases
}  // namespace orvella::tiles::cog
