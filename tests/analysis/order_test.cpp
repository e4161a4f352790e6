/*
 * Sorts small vectors with two comparison functors through base::stable_sort_by and checks the
 * result against a written-out order. One test covers points with NaN, infinities and signed
 * zeros, the other texts with counts. The element types are plain structs declared here, so the
 * functors have to work from member names alone.
 */
#include "analysis/order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/order.hpp"
#include "geom/geometry.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace {

struct Sample {
    double x;
    double y;
    int tag;
};

TEST(ByXThenY, SortsSamplesInTheTotalOrderOfFloats) {
    const double nan = tests::kNaN;
    // A tag is the sample's input position. Tags 0 and 6 are the same point (1, 2), so 0 before 6
    // shows stability.
    std::vector<Sample> samples = {{1, 2, 0},    {nan, 0, 1}, {0.0, 5, 2},
                                   {-0.0, 5, 3}, {1, -1, 4},  {-nan, 0, 5},
                                   {1, 2, 6},    {1, nan, 7}, {-tests::kInf, 9, 8}};
    base::stable_sort_by(samples, ByXThenY{});
    std::vector<int> order;
    for (const Sample& s : samples) order.push_back(s.tag);
    // -NaN, -inf, -0 before +0, then x = 1 by y (NaN last), equal ones kept
    // in their order, +NaN last.
    EXPECT_EQ(order, (std::vector<int>{5, 8, 3, 2, 4, 0, 6, 7, 1}));
    EXPECT_TRUE(ByXThenY{}(geom::Coord{0, 0}, geom::Coord{0, 1}));
}

struct Entry {
    std::string text;
    unsigned long long count;
};

TEST(ByCountThenText, PutsLargerCountsFirstThenTextsByBytes) {
    // The count 9 goes first; the tie at 5 falls to the text, which puts a before b.
    std::vector<Entry> entries = {{"b", 5}, {"a", 5}, {"c", 9}};
    base::stable_sort_by(entries, ByCountThenText{});
    std::vector<std::string> texts;
    for (const Entry& e : entries) texts.push_back(e.text + ":" + std::to_string(e.count));
    EXPECT_EQ(texts, (std::vector<std::string>{"c:9", "a:5", "b:5"}));

    // Bytes, not letters: capitals before small letters, UTF-8 after ASCII.
    std::vector<Entry> bytes = {{"\xc3\xa9", 1}, {"e", 1}, {"E", 1}, {"", 1}};
    base::stable_sort_by(bytes, ByCountThenText{});
    EXPECT_EQ(bytes[0].text, "");
    EXPECT_EQ(bytes[1].text, "E");
    EXPECT_EQ(bytes[2].text, "e");
    EXPECT_EQ(bytes[3].text, "\xc3\xa9");
}

}  // namespace
}  // namespace orvella::analysis
