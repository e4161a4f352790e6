/*
 * Tests class_breaks, which turns sorted values into upper class limits, and the parsing and
 * naming of its methods. Small hand-worked tables come first, followed by seeded random data
 * checked against slower independent computations: an exhaustive search for natural breaks,
 * selection and long double arithmetic for the others. The values are passed in ascending order,
 * and the last break is expected to equal the largest value, which is also what lets within_ssd
 * cover each value.
 */
#include "map/style/classify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace orvella::map {
namespace {

using symbology::class_breaks;
using V = std::vector<double>;

// Both ends are included, so range(0, 10) holds 11 values.
V range(int from, int to) {
    V v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

void expect_near_all(const V& got, const V& want, double tol, const std::string& what) {
    // A size mismatch returns from this helper before the loop could index past the shorter list;
    // the calling test goes on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol) << what << " break " << i;
}

TEST(ClassifyTest, ParseMethodNames) {
    struct Case {
        std::string text;
        std::optional<Classification> want;
    };
    // Case and outer blanks are ignored, and one space or underscore may stand between the words.
    // Hyphens and doubled spaces are refused, and so is std dev, although STDDEV is accepted.
    const std::vector<Case> cases = {
        {"  Natural Breaks  ", Classification::NaturalBreaks},
        {"JENKS", Classification::NaturalBreaks},
        {"natural_breaks", Classification::NaturalBreaks},
        {"NaturalBreaks", Classification::NaturalBreaks},
        {"Equal Interval", Classification::EqualInterval},
        {"equal_interval", Classification::EqualInterval},
        {"Quantile", Classification::Quantile},
        {"Geometric", Classification::GeometricInterval},
        {"geometric_interval", Classification::GeometricInterval},
        {"STDDEV", Classification::StandardDeviation},
        {"standard deviation", Classification::StandardDeviation},
        {"\tmanual\n", Classification::Manual},
        {"natural-breaks", std::nullopt},
        {"std dev", std::nullopt},
        {"natural  breaks", std::nullopt},
        {"", std::nullopt},
        {"quantiles", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_classification(c.text), c.want) << "'" << c.text << "'";
}

TEST(ClassifyTest, SavedNames) {
    // The cast relies on the six methods having the values 0 to 5; a method added after them needs
    // a higher limit here.
    for (int i = 0; i <= 5; ++i) {
        const auto m = static_cast<Classification>(i);
        EXPECT_EQ(classification_from_name(classification_name(m)), m);
    }
    EXPECT_EQ(classification_name(Classification::GeometricInterval), "GeometricInterval");
    // Saved names must match in case, unlike typed text.
    EXPECT_EQ(classification_from_name("naturalbreaks"), std::nullopt);
}

TEST(ClassifyTest, DegenerateInputsGiveOneBreak) {
    const Classification all[] = {
        Classification::NaturalBreaks,     Classification::EqualInterval,
        Classification::Quantile,          Classification::GeometricInterval,
        Classification::StandardDeviation, Classification::Manual};
    for (const Classification m : all) {
        const std::string what = std::string(classification_name(m));
        EXPECT_TRUE(class_breaks(V{}, 5, m).empty()) << what;
        // A single distinct value can form just one class, so the requested count has no effect,
        // even at 0.
        for (const std::size_t k : {0u, 1u, 2u, 7u}) {
            EXPECT_EQ(class_breaks(V{5}, k, m), V{5}) << what;
            EXPECT_EQ(class_breaks(V{3, 3, 3}, k, m), V{3}) << what;
        }
        EXPECT_EQ(class_breaks(range(1, 10), 1, m), V{10}) << what;
        EXPECT_EQ(class_breaks(range(1, 10), 0, m), V{10}) << what;
    }
}

TEST(ClassifyTest, MethodCases) {
    struct Case {
        std::string what;
        V values;
        std::size_t k;
        Classification method;
        V want;
        // Zero selects exact comparison; a positive value is the allowed difference per break.
        double tol;
    };
    // Quantile on 1..10 with k 4 takes the floor(i * 10 / 4)-th values: 2, 5, 7, 10. For 40, 40,
    // 60, 60 the mean is 50 and the deviation 10; k 5 gives candidates 35, 45, 55 and 65, of which
    // the outer two lie beyond the data and 55 adds no value after 45, leaving 45 and the maximum
    // 60. For 1, 2, 3 in two classes both cuts cost 0.5, so the tie rule decides.
    const std::vector<Case> cases = {
        {"equal interval 0..10",
         range(0, 10),
         4,
         Classification::EqualInterval,
         {2.5, 5, 7.5, 10},
         0},
        {"manual as equal interval", range(0, 10), 4, Classification::Manual, {2.5, 5, 7.5, 10}, 0},
        {"quantile 1..10", range(1, 10), 4, Classification::Quantile, {2, 5, 7, 10}, 0},
        {"quantile k above n", {1, 2, 3}, 5, Classification::Quantile, {1, 2, 3}, 0},
        {"geometric 1..1000",
         {1, 10, 100, 1000},
         3,
         Classification::GeometricInterval,
         {10, 100, 1000},
         1e-9},
        {"geometric from 0",
         range(0, 100),
         2,
         Classification::GeometricInterval,
         {std::sqrt(101.0) - 1, 100},
         1e-12},
        {"stddev k4", {40, 40, 60, 60}, 4, Classification::StandardDeviation, {50, 60}, 1e-9},
        {"stddev k5", {40, 40, 60, 60}, 5, Classification::StandardDeviation, {45, 60}, 1e-9},
        {"stddev tens",
         {10, 20, 30, 40, 50, 60, 70, 80, 90},
         4,
         Classification::StandardDeviation,
         {50 - 10 * std::sqrt(20.0 / 3.0), 50, 50 + 10 * std::sqrt(20.0 / 3.0), 90},
         1e-9},
        {"jenks three groups",
         {1, 2, 3, 10, 11, 12, 20, 21, 22},
         3,
         Classification::NaturalBreaks,
         {3, 12, 22},
         0},
        {"jenks fewer distinct than k", {1, 1, 2, 2}, 3, Classification::NaturalBreaks, {1, 2}, 0},
        {"jenks tie takes the longer last class",
         {1, 2, 3},
         2,
         Classification::NaturalBreaks,
         {1, 3},
         0},
        {"jenks k above n", {1, 5, 9}, 6, Classification::NaturalBreaks, {1, 5, 9}, 0},
        {"equal interval negative range",
         {-10, -5, 0},
         2,
         Classification::EqualInterval,
         {-5, 0},
         0},
    };
    for (const Case& c : cases) {
        const V got = class_breaks(c.values, c.k, c.method);
        if (c.tol == 0) {
            EXPECT_EQ(got, c.want) << c.what;
        } else {
            expect_near_all(got, c.want, c.tol, c.what);
        }
        // Calling back() on an empty vector is undefined, so the test has to stop here first.
        ASSERT_FALSE(got.empty()) << c.what;
        EXPECT_EQ(got.back(), c.values.back()) << c.what;
    }
    // The stddev tens case lies at about 24.18 and 75.82.
    const V tens =
        class_breaks(V{10, 20, 30, 40, 50, 60, 70, 80, 90}, 4, Classification::StandardDeviation);
    EXPECT_NEAR(tens[0], 24.18, 0.005);
    EXPECT_NEAR(tens[2], 75.82, 0.005);
}

TEST(ClassifyTest, GeometricWithHugeRange) {
    // max - min overflows: the breaks are mixed from the ends instead.
    const double big = std::numeric_limits<double>::max();
    const V got = class_breaks(V{-big, 0, big}, 2, Classification::GeometricInterval);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::isfinite(got[0]));
    // Two geometric classes over 0 to 100 break at sqrt(101) - 1, about 9.05; f is that as a share
    // of the range, about 0.09, and is applied here to the range from -big to big.
    const double f = (std::sqrt(101.0) - 1) / 100;
    EXPECT_DOUBLE_EQ(got[0], f * big + (1 - f) * -big);
    EXPECT_EQ(got[1], big);
    const V sd =
        class_breaks(V{-big, -big / 2, big / 2, big}, 4, Classification::StandardDeviation);
    for (const double b : sd) EXPECT_TRUE(std::isfinite(b));
    EXPECT_EQ(sd.back(), big);
}

// Sum of squared deviations of the classes the breaks make.
double within_ssd(const V& sorted, const V& breaks) {
    double total = 0;
    std::size_t start = 0;
    for (const double b : breaks) {
        // A break belongs to the class it closes, so equal values stay together. Values above the
        // last break would go uncounted, so the breaks must end at the maximum.
        std::size_t end = start;
        while (end < sorted.size() && sorted[end] <= b) ++end;
        long double sum = 0;
        for (std::size_t i = start; i < end; ++i) sum += sorted[i];
        // An empty class gets mean 0 instead of a division by zero.
        const long double mean = end > start ? sum / static_cast<long double>(end - start) : 0;
        for (std::size_t i = start; i < end; ++i)
            total += static_cast<double>((sorted[i] - mean) * (sorted[i] - mean));
        start = end;
    }
    return total;
}

// The least within-class sum over every way to cut the sorted values into
// exactly c non-empty runs, by trying them all.
double best_ssd(const V& sorted, std::size_t c) {
    const std::size_t n = sorted.size();
    double best = std::numeric_limits<double>::infinity();
    // c must be at least 1, since c - 1 is unsigned and would wrap at 0.
    std::vector<std::size_t> cuts(c - 1);
    // Enumerate cut positions 1 <= cut_1 < ... < cut_{c-1} <= n-1.
    std::function<void(std::size_t, std::size_t)> rec = [&](std::size_t idx, std::size_t from) {
        if (idx == c - 1) {
            V breaks;
            // A cut is the index where the next class starts, so the class before it ends at the
            // value one place earlier.
            for (const std::size_t cut : cuts) breaks.push_back(sorted[cut - 1]);
            breaks.push_back(sorted.back());
            best = std::min(best, within_ssd(sorted, breaks));
            return;
        }
        // The bound leaves room for the c - 2 - idx cuts still to come: with 5 values and 3
        // classes the first cut stops at 3, so the second can still be 4.
        for (std::size_t cut = from; cut + (c - 2 - idx) <= n - 1; ++cut) {
            cuts[idx] = cut;
            rec(idx + 1, cut + 1);
        }
    };
    rec(0, 1);
    return best;
}

TEST(ClassifyTest, NaturalBreaksReachTheExhaustiveOptimum) {
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> uni(-50.0, 150.0);
    for (int trial = 0; trial < 60; ++trial) {
        const std::size_t n = 4 + static_cast<std::size_t>(rng() % 9);  // 4..12 values
        const std::size_t k = 2 + static_cast<std::size_t>(rng() % 4);  // 2..5 classes
        V values(n);
        for (double& v : values) v = std::round(uni(rng) * 100) / 100;
        std::sort(values.begin(), values.end());
        const V got = class_breaks(values, k, Classification::NaturalBreaks);
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        EXPECT_EQ(got.back(), values.back());
        // k can exceed n, as with 4 values and 5 classes. No such cut exists then, and the search
        // would return infinity.
        const double best = best_ssd(values, std::min(k, n));
        // Sums are compared instead of breaks, because different cuts can be equally good. The
        // tolerance grows with the sum, with 1 added for sums near 0.
        EXPECT_NEAR(within_ssd(values, got), best, 1e-7 * (1 + best)) << "trial " << trial;
    }
}

TEST(ClassifyTest, NaturalBreaksSampleLargeInputs) {
    std::mt19937_64 rng(7);
    std::lognormal_distribution<double> dist(2.0, 1.0);
    V values(5003);
    for (double& v : values) v = dist(rng);
    std::sort(values.begin(), values.end());
    const V got = class_breaks(values, 5, Classification::NaturalBreaks);
    // The sample: value floor(i * n / 1000) for i = 0..999.
    V sample;
    for (std::size_t i = 0; i < 1000; ++i) sample.push_back(values[i * values.size() / 1000]);
    // The last sampled index is 999 * 5003 / 1000 = 4997, short of the final index 5002. The check
    // makes sure the sample misses the maximum, so that replacing the last break below really
    // matters.
    ASSERT_NE(sample.back(), values.back());
    V on_sample = class_breaks(sample, 5, Classification::NaturalBreaks);
    on_sample.back() = values.back();
    EXPECT_EQ(got, on_sample);
    EXPECT_EQ(got.back(), values.back());
}

TEST(ClassifyTest, OtherMethodsAgreeWithDirectComputation) {
    std::mt19937_64 rng(99);
    for (int trial = 0; trial < 40; ++trial) {
        const std::size_t n = 2 + static_cast<std::size_t>(rng() % 500);
        const std::size_t k = 2 + static_cast<std::size_t>(rng() % 11);
        // Staying above zero keeps max / min valid for the geometric formula below.
        std::uniform_real_distribution<double> uni(0.5, 1000.0);
        V unsorted(n);
        for (double& v : unsorted) v = uni(rng);
        V values = unsorted;
        std::sort(values.begin(), values.end());
        const double min = values.front(), max = values.back();
        const std::string what = "trial " + std::to_string(trial);

        // Quantile: break i is the floor(i*n/k)-th smallest value, found by
        // selection on the unsorted data.
        V q_want;
        for (std::size_t i = 1; i <= k; ++i) {
            const std::size_t q = i * n / k;
            // nth_element reorders its input, so each round starts from a fresh copy.
            V tmp = unsorted;
            // With more classes than values q can be 0, as for n 2, k 12, i 1; the smallest value
            // is used then instead of letting q - 1 wrap.
            const std::size_t idx = q == 0 ? 0 : q - 1;
            std::nth_element(tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(idx),
                             tmp.end());
            if (q_want.empty() || q_want.back() != tmp[idx]) q_want.push_back(tmp[idx]);
        }
        q_want.back() = max;
        EXPECT_EQ(class_breaks(values, k, Classification::Quantile), q_want) << what;

        // Equal interval and geometric interval in long double.
        V eq, geo;
        for (std::size_t i = 1; i <= k; ++i) {
            const long double t = static_cast<long double>(i) / k;
            eq.push_back(static_cast<double>(min + (static_cast<long double>(max) - min) * t));
            geo.push_back(
                static_cast<double>(min * std::pow(static_cast<long double>(max) / min, t)));
        }
        expect_near_all(class_breaks(values, k, Classification::EqualInterval), eq, 1e-9, what);
        expect_near_all(class_breaks(values, k, Classification::GeometricInterval), geo, 1e-9,
                        what);

        // Standard deviation: mean and population deviation in long double,
        // then the candidate rule with counts found by linear scans.
        long double sum = 0;
        for (const double v : unsorted) sum += v;
        const long double mean = sum / n;
        long double sq = 0;
        for (const double v : unsorted) sq += (v - mean) * (v - mean);
        const long double dev = std::sqrt(sq / n);
        V sd_want;
        std::size_t prev = 0;
        for (std::size_t h = 1; h < k; ++h) {
            // Candidates lie one deviation apart, centred on the mean: k 4 gives offsets -1, 0, 1
            // and k 5 gives -1.5, -0.5, 0.5, 1.5.
            const double cand =
                static_cast<double>(mean + (static_cast<long double>(h) - k / 2.0L) * dev);
            if (!(cand > min && cand < max)) continue;
            const auto below = static_cast<std::size_t>(std::count_if(
                unsorted.begin(), unsorted.end(), [&](double v) { return v <= cand; }));
            // A candidate that takes in no further values would close an empty class, so it is
            // skipped.
            if (below > prev) {
                sd_want.push_back(cand);
                prev = below;
            }
        }
        sd_want.push_back(max);
        expect_near_all(class_breaks(values, k, Classification::StandardDeviation), sd_want, 1e-6,
                        what);
    }
}

}  // namespace
}  // namespace orvella::map
