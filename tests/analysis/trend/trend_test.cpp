/*
 * Checks the Mann-Kendall trend tests against results worked by hand, then against SciPy and
 * numpy. The hand-worked part covers the refusals, the limits, the season handling and the helpers
 * for variance, intercept, autocorrelation, method names and the normal distribution. For the
 * comparison, generated series go to a Python script as JSON, and the script prints one row of
 * numbers per series followed by a row of quantiles. The test reads those numbers by position, so
 * the order of printing and the offsets used here must change together. Calls lend a scratch list
 * that is reused from one to the next, and results must not depend on what it holds.
 */
#include "analysis/trend/trend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::trend::trend_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> trend_counting(std::size_t n, double from = 1) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = from + static_cast<double>(i);
    return out;
}

// The list is taken by value, so scaling leaves the caller's series as it was.
std::vector<double> trend_scaled(std::vector<double> x, double k) {
    for (double& v : x) v *= k;
    return x;
}

// A series and the test to run on it.
struct TrendCase {
    const char* name;
    std::vector<double> times;
    std::vector<double> values;
    TrendMethod method;
    double alpha;
    std::optional<TrendResult> want;  // nothing: the test gives nothing
};

// A failed ASSERT leaves only this helper, so the caller goes on to its next case; what names the
// case in the message.
void expect_trend_result(const std::optional<TrendResult>& got,
                         const std::optional<TrendResult>& want, const std::string& what) {
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    // Both are empty at this point, and reading fields through an empty optional would be
    // undefined.
    if (!want) return;
    const auto near = [&](double g, double w, const char* field) {
        // The tolerance is relative for wanted values above 1 in size and a flat 1e-12 below that,
        // so a wanted 0 does not demand exact equality.
        EXPECT_NEAR(g, w, 1e-12 * std::max(1.0, std::fabs(w))) << what << ": " << field;
    };
    EXPECT_EQ(got->count, want->count) << what;
    near(got->slope, want->slope, "slope");
    near(got->intercept, want->intercept, "intercept");
    // S is a sum of signs and so a whole number, which is why it is compared exactly, as the count
    // is.
    EXPECT_EQ(got->s, want->s) << what;
    near(got->var_s, want->var_s, "var_s");
    near(got->correction, want->correction, "correction");
    near(got->z, want->z, "z");
    near(got->p, want->p, "p");
}

// The plain test's result from S and its variance (p through the standard
// library's erfc).
TrendResult trend_plain(std::size_t n, double slope, double intercept, double s, double var) {
    // S is moved one step towards zero before it is divided by its standard deviation: S = 45 with
    // variance 125 gives 44 / sqrt(125) = 3.93548. S = 0 is handled apart, since the step would
    // otherwise give it a sign.
    const double z = s == 0 ? 0 : (s > 0 ? s - 1 : s + 1) / std::sqrt(var);
    // The 1 is the correction factor, as the plain test leaves the variance alone. The p-value is
    // two-sided, hence the absolute value of z.
    return {n, slope, intercept, s, var, 1, z, std::erfc(std::fabs(z) / std::numbers::sqrt2)};
}

TEST(Trend, EdgeCasesOfTheTests) {
    const std::vector<double> t10 = trend_counting(10);
    const std::vector<double> v10 = trend_scaled(t10, 2);
    std::vector<double> v10_nan = v10;
    // The pair is dropped, not the series: 9 observations remain, with S = 9 * 8 / 2 = 36 and the
    // slope still 2.
    v10_nan[4] = kNaN;
    // Five years of months as fractional years: a strong seasonal pattern
    // over a rise of 3 a year, so that only same-month pairs give slope 3.
    std::vector<double> months_t;
    std::vector<double> months_v;
    for (int y = 0; y < 5; ++y) {
        for (int m = 0; m < 12; ++m) {
            months_t.push_back(y + m / 12.0);
            // Months differ by 100 and years by 3, so a pair taken across months would swamp the
            // slope of 3.
            months_v.push_back(3.0 * y + 100.0 * m);
        }
    }
    // With each month present once, no season has a pair to compare, so the seasonal test must
    // give nothing.
    const std::vector<double> one_year_t(months_t.begin(), months_t.begin() + 12);
    const std::vector<double> one_year_v(months_v.begin(), months_v.begin() + 12);
    const TrendMethod mk{TrendMethod::MannKendall, 0};
    const TrendMethod monthly{TrendMethod::Seasonal, 12};

    // The infinite time leaves the values 1, 2, 2, 5 at times 1 to 4: the slopes 0, 1/2, 1, 4/3,
    // 3/2, 3 have median 7/6, and one tied pair makes S 5. Monthly, each of 12 seasons adds 10 to
    // S, making 120; the median value is (512 + 600) / 2 = 556 and the median time 2 + 5.5 / 12.
    // Equal values still give a result, with p = 1, while equal times give none, having no slope.
    const std::vector<TrendCase> cases = {
        {"2t over 1..10", t10, v10, mk, 0.05, trend_plain(10, 2, 0, 45, 125)},
        {"one value NaN", t10, v10_nan, mk, 0.05, trend_plain(9, 2, 0, 36, 9 * 8 * 23 / 18.0)},
        {"an infinite time",
         {1, 2, kInf, 3, 4},
         {1, 2, 3, 2, 5},
         mk,
         0.05,
         trend_plain(4, 7.0 / 6, 2 - 7.0 / 6 * 2.5, 5, (4 * 3 * 13 - 2 * 1 * 9) / 18.0)},
        {"three observations", {1, 2, 3}, {1, 2, 3}, mk, 0.05, std::nullopt},
        {"4,001 observations", trend_counting(4001), trend_counting(4001), mk, 0.05, std::nullopt},
        {"alpha 0", t10, v10, mk, 0, std::nullopt},
        {"alpha 1", t10, v10, mk, 1, std::nullopt},
        {"alpha NaN", t10, v10, mk, kNaN, std::nullopt},
        {"lists of two lengths", t10, {1, 2, 3, 4, 5}, mk, 0.05, std::nullopt},
        {"all values equal", t10, std::vector<double>(10, 7.5), mk, 0.05,
         TrendResult{10, 0, 7.5, 0, 0, 1, 0, 1}},
        {"all times equal", std::vector<double>(6, 3.0), trend_counting(6), mk, 0.05, std::nullopt},
        {"all values equal, Hamed and Rao",
         t10,
         std::vector<double>(10, 1),
         {TrendMethod::HamedRao, 0},
         0.05,
         TrendResult{10, 0, 1, 0, 0, 1, 0, 1}},
        {"monthly over 5 years", months_t, months_v, monthly, 0.05,
         trend_plain(60, 3, 556 - 3 * (2 + 5.5 / 12), 120, 12 * (5 * 4 * 15 / 18.0))},
        {"every month once", one_year_t, one_year_v, monthly, 0.05, std::nullopt},
    };
    std::vector<double> scratch = {1, 2, 3};  // stale contents that must not matter
    for (const TrendCase& c : cases) {
        const auto got =
            mann_kendall(c.times, c.values, c.method, c.method.period, c.alpha, scratch);
        expect_trend_result(got, c.want, c.name);
    }

    // The figures as written for the 2t series.
    const auto rising = mann_kendall(t10, v10, mk, 0, 0.05, scratch);
    ASSERT_TRUE(rising);
    EXPECT_NEAR(rising->z, 3.93548, 1e-5);
    EXPECT_NEAR(rising->p, 0.0000830, 1e-7);
    // 4,000 is the most taken; its slopes stay in the lent list.
    EXPECT_TRUE(mann_kendall(trend_counting(4000), trend_counting(4000), mk, 0, 0.05, scratch));
    // Every pair of the 4,000 observations has a slope, 4000 * 3999 / 2 = 7,998,000 in all, and
    // the list must keep that room after the call so that later calls can reuse it.
    EXPECT_GE(scratch.capacity(), std::size_t{4000 * 3999 / 2});
}

TEST(Trend, SeasonalTestWithTheCallersSeasons) {
    const std::vector<double> t = trend_counting(8);
    // The two seasons alternate. The intercept uses the medians of the whole series, not of a
    // season: values (4 + 10) / 2 = 7 and times 4.5, with the median slope (0.5 + 5) / 2 = 2.75.
    const std::vector<double> v = {1, 10, 2, 20, 3, 30, 4, 40};
    const std::vector<std::uint32_t> odd_even = {0, 1, 0, 1, 0, 1, 0, 1};
    std::vector<double> scratch;
    // Two seasons of 4 rising values: S = 12, variance 2 * 4*3*13/18; the
    // slopes are 1/2 (first season) and 5 (second), six each.
    expect_trend_result(seasonal_mann_kendall(t, v, odd_even, 0.05, scratch),
                        trend_plain(8, (0.5 + 5) / 2, 7 - 2.75 * 4.5, 12, 2 * 4 * 3 * 13 / 18.0),
                        "two seasons");
    // 4095 is the highest season number accepted. Numbers may have gaps: seasons 1 and 4095 work
    // without the ones between.
    const std::vector<std::uint32_t> top = {4095, 1, 4095, 1, 4095, 1, 4095, 1};
    EXPECT_TRUE(seasonal_mann_kendall(t, v, top, 0.05, scratch));
    std::vector<std::uint32_t> too_many = top;
    // A single number over the limit makes the whole call give nothing, even though the other
    // observations are usable.
    too_many[0] = 4096;
    EXPECT_FALSE(seasonal_mann_kendall(t, v, too_many, 0.05, scratch));
    // Seven seasons for eight observations are refused, as there must be one season for each
    // observation.
    EXPECT_FALSE(seasonal_mann_kendall(t, v, std::span(odd_even).first(7), 0.05, scratch));
    // Seasons of one take no part: here only three observations are left.
    EXPECT_FALSE(seasonal_mann_kendall(t, v, std::vector<std::uint32_t>{0, 0, 0, 1, 2, 3, 4, 5},
                                       0.05, scratch));
    // An empty season list is a length mismatch too and does not mean a single season.
    EXPECT_FALSE(seasonal_test(t, v, {}, scratch));
    // Called on its own, the test keeps the limit of 4,000 observations.
    const std::vector<double> many = trend_counting(4001);
    // All observations are in season 0, so only the count of 4,001 can be the cause of the
    // refusal; the same lists cut to 4,000 pass.
    const std::vector<std::uint32_t> halves(4001, 0);
    EXPECT_FALSE(seasonal_test(many, many, halves, scratch));
    EXPECT_TRUE(seasonal_test(std::span(many).first(4000), std::span(many).first(4000),
                              std::span(halves).first(4000), scratch));
}

TEST(Trend, VarianceInterceptAndAutocorrelation) {
    // Four values give 4 * 3 * 13 = 156, and the tied pair of 2s takes off 2 * 1 * 9 = 18, leaving
    // 138 / 18.
    EXPECT_NEAR(s_variance(std::vector<double>{1, 2, 2, 3}), (4 * 3 * 13 - 2 * 1 * 9) / 18.0,
                1e-12);
    EXPECT_NEAR(s_variance(std::vector<double>{1, 2, 2, 3}), 7.6667, 1e-4);
    // -0.0 and 0.0 count as equal, so there are two tied pairs, each taking off 18. Comparing bit
    // patterns would miss the first pair.
    EXPECT_EQ(s_variance(std::vector<double>{-0.0, 0.0, 5, 5}), (4 * 3 * 13 - 2 * 18) / 18.0);
    // NaN ties with nothing.
    EXPECT_EQ(s_variance(std::vector<double>{kNaN, kNaN, 1, 2}), 4 * 3 * 13 / 18.0);

    // The medians of times and values are taken separately: the times give 2.5, the unsorted
    // values give (3 + 5) / 2 = 4, and 4 - 2 * 2.5 = -1.
    EXPECT_EQ(sen_intercept(std::vector<double>{1, 2, 3, 4}, std::vector<double>{9, 1, 5, 3}, 2),
              4 - 2 * 2.5);
    EXPECT_FALSE(sen_intercept({}, std::vector<double>{1}, 1));
    // NaN among the times is not refused here: a value does come back, and it is NaN. Only an
    // empty list gives nothing.
    EXPECT_TRUE(
        std::isnan(*sen_intercept(std::vector<double>{1, kNaN}, std::vector<double>{1, 2}, 1)));

    const std::vector<double> x = {1, 3, 2, 5, 4};
    const std::vector<double> rho = autocorrelation(x);
    ASSERT_EQ(rho.size(), 5u);
    EXPECT_DOUBLE_EQ(rho[0], 1);
    // Deviations -2 0 -1 2 1, sum of squares 10.
    EXPECT_DOUBLE_EQ(rho[1], (0 + 0 - 2 + 2) / 10.0);
    // At lag 4 only the first and last deviations pair up: -2 * 1 = -2, over 10.
    EXPECT_DOUBLE_EQ(rho[4], -2 / 10.0);
    // A constant series has a sum of squares of 0, so dividing would give NaN. The answer is zeros
    // instead, at lag 0 as well.
    EXPECT_EQ(autocorrelation(std::vector<double>(4, 2.5)), std::vector<double>(4, 0.0));
    EXPECT_TRUE(autocorrelation(std::vector<double>{}).empty());
    // Lags past the series have no terms: -0 over the denominator.
    const std::vector<double> d = {-2, 0, -1, 2, 1};
    // This form takes deviations as they are, the length to use, the first lag, the lag to stop
    // before, and the denominator. With length 3, lag 2 has the single term -2 * -1 = 2, and lags
    // 3 and 4 have none.
    const std::vector<double> past = autocorrelation(d, 3, 2, 5, 10);
    ASSERT_EQ(past.size(), 3u);
    EXPECT_EQ(past[0], 2 / 10.0);
    EXPECT_TRUE(past[1] == 0 && std::signbit(past[1]) && std::signbit(past[2]));
    // The same first and last lag make an empty range, so nothing is returned even though the
    // series has terms at lag 3.
    EXPECT_TRUE(autocorrelation(d, 5, 3, 3, 10).empty());
}

TEST(Trend, ParseMethodNames) {
    struct Name {
        const char* text;
        std::uint64_t period;
        std::optional<TrendMethod> want;
    };
    // Case, outer spaces and the separator between the words do not matter, and a blank name means
    // Hamed-Rao; extra words are refused. The period counts only for the seasonal method, where it
    // is held to 2 to 366. That limit must apply to the full 64 bits: 2^40 cut to 32 bits would be
    // 0 and come out as 2 instead of 366.
    const std::vector<Name> names = {
        {" Hamed & Rao ", 0, TrendMethod{TrendMethod::HamedRao, 0}},
        {"hamed-rao", 0, TrendMethod{TrendMethod::HamedRao, 0}},
        {"", 0, TrendMethod{TrendMethod::HamedRao, 0}},
        {"  ", 0, TrendMethod{TrendMethod::HamedRao, 0}},
        {"MMK", 0, TrendMethod{TrendMethod::HamedRao, 0}},
        {"Modified", 0, TrendMethod{TrendMethod::HamedRao, 0}},
        {"yue-wang", 0, TrendMethod{TrendMethod::YueWang, 0}},
        {"Yue_Wang", 0, TrendMethod{TrendMethod::YueWang, 0}},
        {"Seasonal", 1, TrendMethod{TrendMethod::Seasonal, 2}},
        {"seasonal", 0, TrendMethod{TrendMethod::Seasonal, 2}},
        {"seasonal", 12, TrendMethod{TrendMethod::Seasonal, 12}},
        {"Seasonal", 400, TrendMethod{TrendMethod::Seasonal, 366}},
        {"seasonal", std::uint64_t{1} << 40, TrendMethod{TrendMethod::Seasonal, 366}},
        {"Mann-Kendall", 0, TrendMethod{TrendMethod::MannKendall, 0}},
        {"mk", 0, TrendMethod{TrendMethod::MannKendall, 0}},
        {"ORIGINAL", 0, TrendMethod{TrendMethod::MannKendall, 0}},
        {"sen", 0, std::nullopt},
        {"mann kendall test", 0, std::nullopt},
    };
    for (const Name& n : names) EXPECT_EQ(parse_method(n.text, n.period), n.want) << n.text;
}

TEST(Trend, ErfcAndNormalQuantile) {
    // The bare name is the trend namespace's own function, which hides the global one; the
    // standard one is written std::erfc below.
    EXPECT_EQ(erfc(0), 1);
    EXPECT_EQ(erfc(30), 0);
    // The true value is near 5e-319, which only a subnormal double can hold, so flushing such
    // numbers to zero would fail here.
    EXPECT_GT(erfc(27), 0);  // still computed at the cut-off itself
    // For negative arguments the result is 2 - erfc(-x), and the part taken off is zero this far
    // out.
    EXPECT_EQ(erfc(-30), 2);
    EXPECT_TRUE(std::isnan(erfc(kNaN)));
    // Every region of the approximation, both signs, against the standard
    // library's erfc.
    double worst = 0;
    // About 5,300 points are tried. The scan stops at 26, where the value is still a normal
    // double; further out it becomes subnormal and a relative error says little.
    for (double x = -6; x <= 26; x += 0.001953125 * 3.1) {
        const double want = std::erfc(x);
        worst = std::max(worst, std::fabs(erfc(x) - want) / want);
    }
    // These are points at and a rounding step or two above 0.46875 and 4, where a jump between
    // formulas would show, and arguments so small that the result is 1.
    for (double x : {0.46875, 0.46875 + 1e-16, 4.0, 4.0 + 1e-15, 1e-300, 1e-17, -1e-17})
        worst = std::max(worst, std::fabs(erfc(x) - std::erfc(x)) / std::erfc(x));
    EXPECT_LT(worst, 1.5e-15);

    EXPECT_NEAR(normal_quantile(0.975), 1.959964, 1e-6);
    // Probabilities at or below 0 give minus infinity and 1 gives plus infinity; only NaN comes
    // back as NaN.
    EXPECT_EQ(normal_quantile(0), -kInf);
    EXPECT_EQ(normal_quantile(-1), -kInf);
    EXPECT_EQ(normal_quantile(1), kInf);
    EXPECT_TRUE(std::isnan(normal_quantile(kNaN)));
    // The smallest probabilities still have a quantile.
    const double smallest = normal_quantile(std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(std::isfinite(smallest) && smallest < -38) << smallest;
}

// The comparison below: plain S, its variance, Z and p from SciPy's
// kendalltau and norm, Sen's slope and intercept from theilslopes; the
// Hamed-Rao and Yue-Wang factors and the seasonal test computed by numpy
// from their published formulas; and norm.ppf for the quantiles.
constexpr const char* kTrendScipyScript = R"PY(
import json, sys
import numpy as np
from scipy import stats

def s_var(v):
    _, counts = np.unique(v, return_counts=True)
    n = len(v)
    return (n * (n - 1) * (2 * n + 5) - sum(c * (c - 1) * (2 * c + 5) for c in counts)) / 18.0

def s_of(t, v):
    # S from Kendall's tau-b and the ties of the values (times are distinct).
    n = len(v)
    if np.all(v == v[0]):
        return 0.0
    tau = stats.kendalltau(t, v)[0]
    n0 = n * (n - 1) / 2
    _, counts = np.unique(v, return_counts=True)
    n2 = sum(c * (c - 1) / 2 for c in counts)
    s = tau * np.sqrt(n0 * (n0 - n2))
    if abs(s - round(s)) > 1e-6:
        sys.exit("S from tau is not a whole number: %r" % s)
    return float(round(s))

def z_p(s, var):
    z = 0.0
    if s != 0 and var > 0 and np.isfinite(var):
        z = (s - 1 if s > 0 else s + 1) / np.sqrt(var)
    return z, 2 * stats.norm.sf(abs(z))

def acf(x, lags):
    d = x - x.mean()
    c = np.dot(d, d)
    if c == 0:
        return np.zeros(lags)
    return np.array([np.dot(d[:len(x) - k], d[k:]) for k in range(lags)]) / c

def usable(f):
    return f if f > 0 and np.isfinite(f) else 1.0

def hamed_rao(t, v, slope, alpha):
    n = len(v)
    # Residuals equal but for the rounding of the slope rank as ties.
    rho = acf(stats.rankdata(np.round(v - slope * t, 9)), n)
    bound = stats.norm.ppf(1 - alpha / 2) / np.sqrt(n)
    big = [k for k in range(1, n) if abs(rho[k]) > bound]
    V = sum(rho[k] * (n - k) * (n - k - 1) * (n - k - 2) for k in big)
    return usable(1 + 2 * V / (n * (n - 1) * (n - 2)))

def yue_wang(t, v, slope):
    n = len(v)
    return usable(1 + 2 * (1 - 1 / n) * acf(v - slope * t, 2)[1])

def seasonal(t, v, period):
    p = max(period, 1)
    season = np.minimum(np.floor((t - np.floor(t)) * p + 1e-9), p - 1)
    s, var, count, slopes = 0.0, 0.0, 0, []
    for g in np.unique(season):
        tg, vg = t[season == g], v[season == g]
        if len(tg) < 2:
            continue
        s += s_of(tg, vg)
        var += s_var(vg)
        count += len(tg)
        dt = tg[None, :] - tg[:, None]
        later = dt > 0
        slopes.extend((vg[None, :] - vg[:, None])[later] / dt[later])
    slope = np.median(slopes)
    z, pv = z_p(s, var)
    return [count, s, var, z, pv, slope, np.median(v) - slope * np.median(t)]

cases = json.load(open(sys.argv[1]))
for c in cases["series"]:
    t = np.array(c["t"], dtype=float)
    v = np.array(c["v"], dtype=float)
    keep = np.isfinite(t) & np.isfinite(v)
    t, v = t[keep], v[keep]
    order = np.argsort(t, kind="stable")
    t, v = t[order], v[order]
    alpha = c["alpha"]
    n = len(v)
    ts = stats.theilslopes(v, t)
    slope, intercept = ts[0], ts[1]
    s, var = s_of(t, v), s_var(v)
    row = [n, s, var, *z_p(s, var), slope, intercept]
    for f in (hamed_rao(t, v, slope, alpha), yue_wang(t, v, slope)):
        row += [f, var * f, *z_p(s, var * f)]
    row += seasonal(t, v, c["period"])
    print(" ".join(repr(float(x)) for x in row))
print(" ".join(repr(float(stats.norm.ppf(q))) for q in cases["quantiles"]))
)PY";

// A repeatable noise in [-0.5, 0.5).
struct TrendNoise {
    std::uint64_t state;
    double next() {
        // Unsigned arithmetic wraps by definition, so the same starting state gives the same
        // numbers on any platform, which the standard library's distributions do not promise.
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        z ^= z >> 31;
        // The top 53 bits fit a double exactly. Scaled by 2^-53 they lie in [0, 1), and taking off
        // 0.5 centres them on zero.
        return static_cast<double>(z >> 11) * 0x1p-53 - 0.5;
    }
};

struct TrendSeries {
    std::vector<double> t;
    std::vector<double> v;
    double alpha;
    // Seasons per unit of time: with period 4 and times a quarter apart, the fractional part of a
    // time picks one of four seasons.
    std::uint32_t period;
};

std::vector<TrendSeries> trend_peer_series() {
    // One generator feeds the series in turn, so an added or removed draw changes every series
    // built after it.
    TrendNoise noise{7};
    std::vector<TrendSeries> out;
    TrendSeries rising{{}, {}, 0.05, 4};  // noisy rise, quarterly seasons
    for (int i = 0; i < 50; ++i) {
        rising.t.push_back(i * 0.25);
        rising.v.push_back(0.4 * i + 6 * noise.next());
    }
    out.push_back(rising);
    TrendSeries ties{{}, {}, 0.1, 12};  // monthly, a slow fall, whole numbers
    for (int i = 0; i < 120; ++i) {
        ties.t.push_back(2000 + i / 12.0);
        // Rounding to whole numbers makes many equal values, which brings the tie term of the
        // variance into play.
        ties.v.push_back(std::round(-0.05 * i + 3 * noise.next()));
    }
    out.push_back(ties);
    TrendSeries persistent{{}, {}, 0.05, 2};  // autocorrelated noise on a rise
    double e = 0;
    for (int i = 0; i < 300; ++i) {
        // Each value keeps 0.8 of the one before, so neighbours are correlated and the corrected
        // tests must move away from a factor of 1.
        e = 0.8 * e + noise.next();
        persistent.t.push_back(i * 0.5);
        persistent.v.push_back(0.01 * i + e);
    }
    out.push_back(persistent);
    TrendSeries shuffled{{}, {}, 0.05, 3};  // times out of order, halves, unusable pairs
    for (int i = 0; i < 40; ++i) {
        // 17 and 40 have no common factor, so k takes each value from 0 to 39 once: the times are
        // out of order but distinct, as the script's S from tau needs.
        const int k = (i * 17) % 40;
        shuffled.t.push_back(k * 1.5 + 0.25);
        // Doubling, rounding and halving again leaves multiples of 0.5, so this series has ties
        // that are not whole numbers.
        shuffled.v.push_back(std::round(2 * (0.1 * k + 2 * noise.next())) / 2);
    }
    // Each added pair has one unusable half, the time in the first and the value in the second.
    // Both sides must drop the whole pair and keep 40 observations.
    shuffled.t.push_back(kNaN), shuffled.v.push_back(1);
    shuffled.t.push_back(3), shuffled.v.push_back(kInf);
    out.push_back(shuffled);
    TrendSeries flat{{}, {}, 0.2, 10};  // noise alone
    for (int i = 0; i < 1000; ++i) {
        flat.t.push_back(i * 0.01);
        flat.v.push_back(noise.next());
    }
    out.push_back(flat);
    TrendSeries falling{{}, {}, 0.05, 5};  // a steep fall: p far in the tail
    for (int i = 0; i < 200; ++i) {
        falling.t.push_back(i * 0.2);
        falling.v.push_back(-3 * i * 0.2 + 4 * noise.next());
    }
    out.push_back(falling);
    TrendSeries long_ties{{}, {}, 0.05, 2};  // long enough for millions of slopes, most tied
    for (int i = 0; i < 1600; ++i) {
        // 1,600 observations make 1600 * 1599 / 2 = 1,279,200 slopes. Half-unit steps with period
        // 2 split them into two seasons of 800.
        long_ties.t.push_back(i * 0.5);
        long_ties.v.push_back(std::round(0.002 * i + 2 * noise.next()));
    }
    out.push_back(long_ties);
    // The order matters to the caller, which looks up the persistent series by its index, 2.
    return out;
}

// The error allowed is relative, with 1e-12 added so that a wanted value of 0 can still be met
// after rounding.
void expect_trend_close(double got, double want, const std::string& what) {
    EXPECT_LE(std::fabs(got - want), 1e-9 * std::fabs(want) + 1e-12)
        << what << ": " << got << " against " << want;
}

// want points at the first of seven numbers in the script's order: count, S, variance, z, p,
// slope, intercept. Without with_line only the first five are read.
void expect_trend_row(const TrendResult& got, const double* want, bool with_line,
                      const std::string& what) {
    EXPECT_EQ(static_cast<double>(got.count), want[0]) << what;
    EXPECT_EQ(got.s, want[1]) << what;
    expect_trend_close(got.var_s, want[2], what + " var_s");
    expect_trend_close(got.z, want[3], what + " z");
    expect_trend_close(got.p, want[4], what + " p");
    if (!with_line) return;
    expect_trend_close(got.slope, want[5], what + " slope");
    expect_trend_close(got.intercept, want[6], what + " intercept");
}

TEST(Trend, TestsEqualScipyAndThePublishedFormulas) {
    // The skip ends the test at once, so a machine without Python reports it as skipped, not
    // failed.
    if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    const std::vector<TrendSeries> series = trend_peer_series();
    const std::vector<double> quantiles = {1e-10, 0.001, 0.02425, 0.3, 0.5, 0.95, 0.975, 0.99999};
    nlohmann::json input = {{"series", nlohmann::json::array()}, {"quantiles", quantiles}};
    for (const TrendSeries& s : series)
        input["series"].push_back(
            {{"t", s.t}, {"v", s.v}, {"alpha", s.alpha}, {"period", s.period}});
    tests::TempDir dir;
    // JSON has no NaN or infinity, so dump writes them as null. numpy turns null into NaN in a
    // float array, and the script's isfinite filter then drops the pair.
    const auto path = dir.put("series.json", input.dump());
    const auto out = tests::run_peer("python3", {"-c", kTrendScipyScript, path.string()});
    ASSERT_TRUE(out) << out.error();
    const std::vector<double> numbers = tests::numbers_in(*out);
    // Seven numbers for the plain test, four each for Hamed-Rao and Yue-Wang, and seven for the
    // seasonal test make 22, so the groups start at 0, 7, 11 and 15.
    constexpr std::size_t kRow = 22;
    // The full count is checked before any pointer is taken into the list, because the offsets
    // below are not bounds-checked.
    ASSERT_EQ(numbers.size(), series.size() * kRow + quantiles.size()) << *out;

    std::vector<double> scratch;
    for (std::size_t i = 0; i < series.size(); ++i) {
        const TrendSeries& s = series[i];
        const double* want = numbers.data() + i * kRow;
        const std::string name = "series " + std::to_string(i);
        const auto plain =
            mann_kendall(s.t, s.v, {TrendMethod::MannKendall, 0}, 0, s.alpha, scratch);
        ASSERT_TRUE(plain) << name;
        expect_trend_row(*plain, want, true, name + " plain");
        EXPECT_EQ(plain->correction, 1);
        // The empty braces ask for the default method, and the columns it is held against are
        // those of Hamed-Rao.
        const auto hamed_rao = mann_kendall(s.t, s.v, {}, 0, s.alpha, scratch);
        const auto yue_wang =
            mann_kendall(s.t, s.v, {TrendMethod::YueWang, 0}, 0, s.alpha, scratch);
        ASSERT_TRUE(hamed_rao && yue_wang) << name;
        // The number in each tuple is where that method's four columns begin: factor, corrected
        // variance, z and p.
        for (const auto& [got, at, what] :
             {std::tuple{*hamed_rao, 7, "Hamed-Rao"}, std::tuple{*yue_wang, 11, "Yue-Wang"}}) {
            expect_trend_close(got.correction, want[at], name + " " + what + " factor");
            expect_trend_close(got.var_s, want[at + 1], name + " " + what + " var_s");
            expect_trend_close(got.z, want[at + 2], name + " " + what + " z");
            expect_trend_close(got.p, want[at + 3], name + " " + what + " p");
            // The correction scales the variance and so changes z and p, but the slope must stay
            // exactly that of the plain test.
            EXPECT_EQ(got.slope, plain->slope);
        }
        const TrendMethod seasons{TrendMethod::Seasonal, s.period};
        const auto seasonal = mann_kendall(s.t, s.v, seasons, s.period, s.alpha, scratch);
        ASSERT_TRUE(seasonal) << name;
        // The seasonal columns begin at 15 and have the plain test's layout, so the same row check
        // serves both. The count there leaves out seasons with a single observation.
        expect_trend_row(*seasonal, want + 15, true, name + " seasonal");
    }
    // The Hamed-Rao factors differ from 1 where the series are persistent.
    EXPECT_NE(numbers[2 * kRow + 7], 1.0);
    // The quantiles follow the last series row, one for each probability and in the order they
    // were sent.
    const double* ppf = numbers.data() + series.size() * kRow;
    for (std::size_t i = 0; i < quantiles.size(); ++i)
        expect_trend_close(normal_quantile(quantiles[i]), ppf[i], "quantile");
}

}  // namespace
}  // namespace orvella::analysis::trend::trend_test
