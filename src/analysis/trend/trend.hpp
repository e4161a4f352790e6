#pragma once
// Monotonic trend in one time series: the Mann-Kendall statistic S with its
// tie-corrected variance, a normal score Z with the continuity correction and
// a two-sided p-value, Sen's slope and an intercept. Four tests: the modified
// test of Hamed and Rao (1998, the default), the modified test of Yue and Wang
// (2004), the seasonal test of Hirsch et al. (1982) and the plain test.
//
// A series is two lists of one length, times (in the caller's time unit) and
// values; only pairs whose time and value are both finite take part. Every
// function is pure and may run on many threads at once: the only thing that
// outlives a call is the scratch list the caller lends (cleared at the start
// of each call, its capacity kept), so a caller running one test per raster
// cell allocates no list of pairwise slopes per cell.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvella::analysis::trend {

// Which test. The period (seasons per time unit) matters for `Seasonal` only.
struct TrendMethod {
    enum Kind : std::uint8_t { HamedRao = 0, YueWang = 1, Seasonal = 2, MannKendall = 3 };
    Kind kind = HamedRao;
    std::uint32_t period = 0;
    friend bool operator==(const TrendMethod&, const TrendMethod&) = default;
};

// The test a name asks for. The name is trimmed, lowered (ASCII) and freed of
// every blank, "&", "-" and "_": empty, "mmk", "modified" and "hamedrao" give
// HamedRao; "yuewang" YueWang; "seasonal" Seasonal with the period held to
// 2..366; "mk", "original" and "mannkendall" MannKendall; anything else
// nothing (the caller words the refusal).
std::optional<TrendMethod> parse_method(std::string_view text, std::uint64_t period);

struct TrendResult {
    std::size_t count = 0;  // observations used
    double slope = 0;       // Sen's slope, value units per time unit
    double intercept = 0;   // median(values) - slope * median(times)
    double s = 0;           // the statistic S
    double var_s = 0;       // the variance of S, tie-corrected, times `correction`
    double correction = 1;  // the variance factor (1 for the plain and seasonal tests)
    double z = 0;           // normal score with the continuity correction
    double p = 1;           // two-sided p-value
};

// The observations most a test takes: every pair is visited.
inline constexpr std::size_t kMostObservations = 4000;
// Season indices must stay below this.
inline constexpr std::uint32_t kSeasonLimit = 4096;

// The test `method` on a series. `period` gives the seasons of the seasonal
// test (0 counts as 1): an observation at time t is in season
// floor(frac(t) * period + 1e-9), at most period - 1. Nothing when the lists
// differ in length, fewer than 4 or more than 4,000 observations are usable,
// alpha is not inside (0, 1), or no two usable times differ.
std::optional<TrendResult> mann_kendall(std::span<const double> times,
                                        std::span<const double> values, TrendMethod method,
                                        std::uint32_t period, double alpha,
                                        std::vector<double>& scratch);

// The seasonal test with the caller's season of every observation (the three
// lists of one length); the same refusals as mann_kendall, and those of
// seasonal_test.
std::optional<TrendResult> seasonal_mann_kendall(std::span<const double> times,
                                                 std::span<const double> values,
                                                 std::span<const std::uint32_t> seasons,
                                                 double alpha, std::vector<double>& scratch);

// The seasonal test on observations already sorted by time: S, its variance
// and the slopes come from pairs within one season; seasons of a single
// observation take no part. Nothing when the lists differ in length, there
// are no seasons, there are more than 4,000 observations, a season index
// reaches kSeasonLimit, fewer than 4
// observations lie in seasons of two or more, or there is no slope.
std::optional<TrendResult> seasonal_test(std::span<const double> times,
                                         std::span<const double> values,
                                         std::span<const std::uint32_t> seasons,
                                         std::vector<double>& scratch);

// The autocorrelation of a series at lags 0 .. n - 1 (deviations from the
// mean over their sum of squares); all 0 when the series is constant, empty
// for an empty series.
std::vector<double> autocorrelation(std::span<const double> series);
// The coefficients at lags first_lag .. end_lag - 1: for lag k, the sum of
// d[j] * d[j + k] for j below min(length - k, deviations - k), over
// `denominator` (the sum is -0 when there are no terms).
std::vector<double> autocorrelation(std::span<const double> deviations, std::size_t length,
                                    std::size_t first_lag, std::size_t end_lag, double denominator);

// The variance of S under no trend with the tie correction: (n(n-1)(2n+5)
// minus t(t-1)(2t+5) for every run of t > 1 equal values) / 18.
double s_variance(std::span<const double> values);

// median(values) - slope * median(times) (the mean of the two middle values
// for an even count); NaN when a list holds NaN, nothing for an empty list.
std::optional<double> sen_intercept(std::span<const double> times, std::span<const double> values,
                                    double slope);

// The standard normal quantile: Acklam's rational approximation and one
// Halley step; -inf for q <= 0, +inf for q >= 1, NaN for NaN.
double normal_quantile(double q);

// The complementary error function by W. J. Cody's rational Chebyshev
// approximations (|x| <= 0.46875, up to 4, beyond 4; 0 beyond 27).
double erfc(double x);

}  // namespace orvella::analysis::trend
