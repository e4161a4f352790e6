/*
 * Checks the settings that pick one time slice of a Zarr array: how `sanitize` brings them within
 * limits, what counts as equal, and how a slice is labelled. Each test fills in a `ZarrTime`
 * directly, calls one operation and compares the result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "map/style/raster_source.hpp"
#include "testing.hpp"

namespace {

using orvella::map::ZarrTime;

// Dates must be finite and strictly increasing. One bad date discards the whole list, so 1, 2, 2
// leaves nothing rather than 1, 2.
TEST(ZarrTimeSanitize, DatesTable) {
    struct Case {
        const char* what;
        std::vector<double> dates;
        std::size_t kept;
    };
    // One date more than the limit, so that the cut removes exactly the last entry.
    std::vector<double> many(20'001);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i);
    // Past the first 20,000 the dates are dropped before they are judged.
    std::vector<double> bad_tail = many;
    bad_tail.back() = orvella::tests::kNaN;
    const Case cases[] = {
        {"increasing", {1, 2, 3}, 3},
        {"repeated", {1, 2, 2}, 0},
        {"decreasing", {3, 1}, 0},
        {"NaN", {1, orvella::tests::kNaN}, 0},
        {"infinite", {1, orvella::tests::kInf}, 0},
        {"too many", many, 20'000},
        {"bad date beyond the limit", bad_tail, 20'000},
        {"none", {}, 0},
    };
    for (const auto& c : cases) {
        ZarrTime z;
        z.dates = c.dates;
        z.sanitize();
        ASSERT_EQ(z.dates.size(), c.kept) << c.what;
        for (std::size_t i = 0; i < c.kept; ++i) ASSERT_EQ(z.dates[i], c.dates[i]) << c.what;
    }
}

TEST(ZarrTimeSanitize, CutsIndexAndNamesAndClearsTheLoadedStep) {
    ZarrTime z;
    for (std::uint64_t i = 0; i < 40; ++i) z.index.emplace_back("d" + std::to_string(i), i);
    std::string wide;
    for (int i = 0; i < 5000; ++i) wide += "é";
    z.store = wide;
    // This name sits exactly at the limit of 4096 and must stay whole, while `dim` below is one
    // character over and loses it. `crs` is longer than both and is not cut.
    z.variable = std::string(4096, 'v');
    z.dim = std::string(4097, 't');
    z.crs = std::string(5000, 'c');
    z.loaded_step = 7;
    z.sanitize();
    ASSERT_EQ(z.index.size(), 32u);
    EXPECT_EQ(z.index.back(), (std::pair<std::string, std::uint64_t>{"d31", 31}));
    // Characters, not bytes: each "é" is two bytes.
    EXPECT_EQ(z.store.size(), 2u * 4096u);
    EXPECT_EQ(z.variable.size(), 4096u);
    EXPECT_EQ(z.dim.size(), 4096u);
    EXPECT_EQ(z.crs->size(), 5000u);
    EXPECT_FALSE(z.loaded_step);
}

TEST(ZarrTime, LoadedStepIsNotPartOfEquality) {
    ZarrTime a;
    a.variable = "sst";
    ZarrTime b = a;
    b.loaded_step = 3;
    EXPECT_EQ(a, b);
    b.offset = 1;
    EXPECT_NE(a, b);
}

// The label shows offset plus step, 3 + 4 = 7 in the first case. It replaces the index entry named
// like `dim`, and goes in front when there is none. The last case would wrap round to 3, so the
// sum stops at the largest 64-bit value.
TEST(ZarrTimeSliceLabel, Table) {
    struct Case {
        std::vector<std::pair<std::string, std::uint64_t>> index;
        std::uint64_t offset;
        std::uint64_t step;
        std::string label;
    };
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {{{"time", 0}, {"depth", 2}}, 3, 4, "sst[time=7,depth=2]"},
        {{}, 0, 0, "sst[time=0]"},
        {{{"depth", 2}, {"band", 1}}, 0, 9, "sst[time=9,depth=2,band=1]"},
        {{}, max - 1, 5, "sst[time=18446744073709551615]"},
    };
    for (const auto& c : cases) {
        ZarrTime z;
        z.variable = "sst";
        z.dim = "time";
        z.index = c.index;
        z.offset = c.offset;
        EXPECT_EQ(z.slice_label(c.step), c.label);
    }
}

}  // namespace
