#include "analysis/trend/trend.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/raster/inputs.hpp"
#include "base/order.hpp"
#include "base/text.hpp"

namespace orvella::analysis::trend {

namespace {

constexpr std::size_t kFewestObservations = 4;
constexpr std::uint32_t kFewestSeasons = 2;
constexpr std::uint32_t kMostSeasons = 366;
// A season's position within its time unit is nudged up by this so that
// times written as k / period land in season k despite rounding.
constexpr double kSeasonNudge = 0.000000001;
// Detrended values this close (relative to the largest) rank as ties.
constexpr double kRankTolerance = 0.000000000001;

// A time-sorted series of usable observations.
struct Series {
    std::vector<double> times;
    std::vector<double> values;
    std::vector<std::uint32_t> seasons;  // filled for the seasonal test only
};

// The finite (time, value) pairs (the input filter of the analyses), sorted
// by time with equal times in input order; `seasons`, when given, is carried
// along.
Series usable_series(std::span<const double> times, std::span<const double> values,
                     std::span<const std::uint32_t> seasons) {
    Series out;
    const auto keep = [&out](double t, double v) {
        out.times.push_back(t);
        out.values.push_back(v);
    };
    if (seasons.empty()) {
        auto pairs = finite_pairs(times, values);
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        out.times.reserve(pairs.size());
        out.values.reserve(pairs.size());
        for (const auto& [t, v] : pairs) keep(t, v);
    } else {
        auto triples = finite_triples(times, values, seasons);
        std::stable_sort(triples.begin(), triples.end(), [](const auto& a, const auto& b) {
            return std::get<0>(a) < std::get<0>(b);
        });
        out.times.reserve(triples.size());
        out.values.reserve(triples.size());
        out.seasons.reserve(triples.size());
        for (const auto& [t, v, season] : triples) {
            keep(t, v);
            out.seasons.push_back(season);
        }
    }
    return out;
}

bool usable_count(std::size_t n) {
    return n >= kFewestObservations && n <= kMostObservations;
}
bool usable_alpha(double alpha) {
    return alpha > 0.0 && alpha < 1.0;
}

// The mean of two middle values; halved first only when the sum overflows.
double middle_of(double lower, double upper) {
    const double mean = (lower + upper) / 2;
    return std::isfinite(mean) ? mean : lower / 2 + upper / 2;
}

// The median of a non-empty list without NaN, by selection (the list is
// reordered). For an even count the lower middle is the largest of the lower
// half that nth_element leaves in front of the upper middle.
double median_by_selection(std::span<double> list) {
    const std::size_t half = list.size() / 2;
    const auto upper = list.begin() + static_cast<std::ptrdiff_t>(half);
    std::nth_element(list.begin(), upper, list.end());
    if (list.size() % 2 == 1) return *upper;
    return middle_of(*std::max_element(list.begin(), upper), *upper);
}

// Lists at least this long are first narrowed to the values between two
// quantiles of an evenly spread sample of them.
constexpr std::size_t kNarrowFrom = std::size_t{1} << 16;
constexpr std::size_t kSampleSize = 8192;
// Sample positions each side of the median's: about five standard
// deviations of where the median falls in a sample of that size.
constexpr std::size_t kSampleReach = 230;

// 1 when low <= x <= high, else 0, without a branch.
std::size_t in_range(double x, double low, double high) {
    return static_cast<std::size_t>(x >= low) & static_cast<std::size_t>(x <= high);
}

// A range expected to hold a list's median (from a sample of the list), and
// how many of the list's values lie below it and inside it.
struct Bracket {
    double low = 0;
    double high = 0;
    std::size_t below = 0;
    std::size_t inside = 0;
};

// The values at the sample ranks around the sample's median (the sample is
// reordered); nothing for a sample too small to say much.
std::optional<Bracket> bracket_of(std::vector<double>& sample) {
    const std::size_t count = sample.size();
    if (count < kSampleSize / 2) return std::nullopt;
    const std::size_t reach = kSampleReach * count / kSampleSize + 1;
    const auto low_at = sample.begin() + static_cast<std::ptrdiff_t>(count / 2 - reach);
    const auto high_at = sample.begin() + static_cast<std::ptrdiff_t>(count / 2 + reach);
    std::nth_element(sample.begin(), low_at, sample.end());
    std::nth_element(low_at + 1, high_at, sample.end());
    return Bracket{*low_at, *high_at, 0, 0};
}

// The median of a list of finite values whose bracket has been counted over
// it: when the middle ranks fall inside the bracket, one pass keeps only the
// values inside (the list is scratch) and selection runs on those alone;
// else the whole list is used.
double median_in_bracket(std::span<double> list, const Bracket& bracket) {
    const std::size_t m = list.size();
    const std::size_t upper_rank = m / 2;
    const std::size_t lower_rank = m % 2 == 0 ? upper_rank - 1 : upper_rank;
    const std::size_t below = bracket.below;
    if (m == 0 || below > lower_rank || upper_rank >= below + bracket.inside)
        return median_by_selection(list);
    const double low = bracket.low;
    const double high = bracket.high;
    std::size_t kept = 0;
    for (const double x : list) {
        list[kept] = x;
        kept += in_range(x, low, high);
    }
    const std::span<double> middle = list.first(kept);
    const auto upper = middle.begin() + static_cast<std::ptrdiff_t>(upper_rank - below);
    std::nth_element(middle.begin(), upper, middle.end());
    if (m % 2 == 1) return *upper;
    return middle_of(*std::max_element(middle.begin(), upper), *upper);
}

// The same median as median_by_selection; long lists (millions of pairwise
// slopes) are narrowed first through the bracket of an evenly spaced sample.
double median_in_place(std::span<double> list) {
    const std::size_t m = list.size();
    if (m < kNarrowFrom) return median_by_selection(list);
    std::vector<double> sample(kSampleSize);
    const std::size_t stride = m / kSampleSize;
    for (std::size_t i = 0; i < kSampleSize; ++i) sample[i] = list[i * stride + stride / 2];
    std::optional<Bracket> bracket = bracket_of(sample);
    for (const double x : list) {
        bracket->below += x < bracket->low;
        bracket->inside += in_range(x, bracket->low, bracket->high);
    }
    return median_in_bracket(list, *bracket);
}

// The median of a copy of `list` held in `work`; NaN when the list holds NaN.
double median_of(std::span<const double> list, std::vector<double>& work) {
    if (std::any_of(list.begin(), list.end(), [](double v) { return std::isnan(v); }))
        return std::numeric_limits<double>::quiet_NaN();
    work.assign(list.begin(), list.end());
    return median_in_place(work);
}

std::optional<double> intercept_with(std::span<const double> times, std::span<const double> values,
                                     double slope, std::vector<double>& work) {
    if (times.empty() || values.empty()) return std::nullopt;
    const double value_median = median_of(values, work);
    return value_median - slope * median_of(times, work);
}

// The bracket of the slopes of a time-sorted series, from the slopes of
// pairs spread evenly over the order in which pair_statistics visits them;
// nothing for short series.
std::optional<Bracket> slope_bracket(std::span<const double> t, std::span<const double> v) {
    const std::size_t n = t.size();
    const std::size_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
    if (pairs < kNarrowFrom) return std::nullopt;
    const std::size_t stride = pairs / kSampleSize;
    std::vector<double> sample;
    sample.reserve(kSampleSize);
    std::size_t i = 0;
    std::size_t row_start = 0;  // the number of pairs before row i
    for (std::size_t k = 0; k < kSampleSize; ++k) {
        const std::size_t at = k * stride + stride / 2;
        while (at >= row_start + (n - 1 - i)) row_start += n - 1 - i++;
        const std::size_t j = i + 1 + (at - row_start);
        if (!(t[j] > t[i])) continue;
        const double slope = (v[j] - v[i]) / (t[j] - t[i]);
        if (std::isfinite(slope)) sample.push_back(slope);
    }
    return bracket_of(sample);
}

// S over every pair i < j of a time-sorted series, and the slope of every
// pair whose times differ appended to `slopes` when finite; with a bracket,
// the slopes below and inside it are counted on the way. The times are
// sorted, so the partners of i with a later time are one stretch from the
// end of i's run of equal times on: both loops run without branches.
std::int64_t pair_statistics(std::span<const double> t, std::span<const double> v,
                             std::vector<double>& slopes, Bracket* bracket = nullptr) {
    const std::size_t n = t.size();
    if (n < 2) return 0;
    const std::size_t before = slopes.size();
    slopes.resize(before + n * (n - 1) / 2);
    double* out = slopes.data() + before;
    std::int64_t s = 0;
    std::size_t written = 0;
    std::size_t later = 0;  // the first index whose time exceeds t[i]
    bool finite = true;
    const double low = bracket ? bracket->low : 0;
    const double high = bracket ? bracket->high : 0;
    std::size_t below = 0;
    std::size_t inside = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double ti = t[i];
        const double vi = v[i];
        std::int64_t row = 0;
        for (std::size_t j = i + 1; j < n; ++j) row += (v[j] > vi) - (v[j] < vi);
        s += row;
        later = std::max(later, i + 1);
        while (later < n && !(t[later] > ti)) ++later;
        const double* tj = t.data() + later;
        const double* vj = v.data() + later;
        double* row_out = out + written;
        const std::size_t count = n - later;
        if (bracket) {
            for (std::size_t j = 0; j < count; ++j) {
                const double x = (vj[j] - vi) / (tj[j] - ti);
                row_out[j] = x;
                finite &= x - x == 0;
                below += x < low;
                inside += in_range(x, low, high);
            }
        } else {
            for (std::size_t j = 0; j < count; ++j) {
                const double x = (vj[j] - vi) / (tj[j] - ti);
                row_out[j] = x;
                finite &= x - x == 0;
            }
        }
        written += count;
    }
    if (bracket) bracket->below = below, bracket->inside = inside;
    // A slope overflows only in rare series: keep the finite ones (the counts
    // then no longer hold).
    if (!finite) {
        const auto end =
            std::remove_if(out, out + written, [](double x) { return !std::isfinite(x); });
        written = static_cast<std::size_t>(end - out);
        if (bracket) bracket->below = written, bracket->inside = 0;
    }
    slopes.resize(before + written);
    return s;
}

// Z with the continuity correction, 0 when S is 0 or the variance unusable.
double normal_score(double s, double var_s) {
    if (s == 0 || !(var_s > 0) || !std::isfinite(var_s)) return 0;
    return (s >= 1 ? s - 1 : s + 1) / std::sqrt(var_s);
}

double two_sided_p(double z) {
    return std::clamp(erfc(std::fabs(z) / std::numbers::sqrt2), 0.0, 1.0);
}

// The sum of d[j] * d[j + k] for j below m, in four interleaved partial sums
// (the products are independent, so the adds need not wait on one another);
// -0 when there are no terms.
double lag_sum(const double* d, std::size_t m, std::size_t k) {
    double a0 = -0.0;
    double a1 = -0.0;
    double a2 = -0.0;
    double a3 = -0.0;
    std::size_t j = 0;
    for (; j + 4 <= m; j += 4) {
        a0 += d[j] * d[j + k];
        a1 += d[j + 1] * d[j + 1 + k];
        a2 += d[j + 2] * d[j + 2 + k];
        a3 += d[j + 3] * d[j + 3 + k];
    }
    for (; j < m; ++j) a0 += d[j] * d[j + k];
    return (a0 + a1) + (a2 + a3);
}

// The deviations of a series from its mean, into `d`, and their sum of
// squares (summed as the lag-0 term is, so that lag 0 gives exactly 1).
double deviations_of(std::span<const double> series, std::vector<double>& d) {
    const double n = static_cast<double>(series.size());
    const double mean = std::accumulate(series.begin(), series.end(), 0.0) / n;
    d.resize(series.size());
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = series[i] - mean;
    return lag_sum(d.data(), d.size(), 0);
}

// The series minus slope * time.
std::vector<double> detrended(const Series& series, double slope) {
    std::vector<double> r(series.values.size());
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = series.values[i] - slope * series.times[i];
    return r;
}

// Yue and Wang: 1 + 2 (1 - 1/n) times the lag-1 autocorrelation of the
// detrended series.
double yue_wang_factor(const Series& series, double slope) {
    std::vector<double> d;
    const double c = deviations_of(detrended(series, slope), d);
    const double rho1 = c == 0 ? 0.0 : autocorrelation(d, d.size(), 1, 2, c)[0];
    const double n = static_cast<double>(d.size());
    return 1 + 2 * (1 - 1 / n) * rho1;
}

// The ranks (1-based, ties sharing the mean of their positions) of values
// that tie when within the tolerance of a tie group's first, smallest value.
std::vector<double> tolerant_ranks(std::span<const double> r) {
    double largest = 0;
    for (double x : r) largest = std::max(largest, std::fabs(x));
    const double reach = largest * kRankTolerance;
    std::vector<std::size_t> order(r.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return r[a] < r[b]; });
    std::vector<double> ranks(r.size());
    for (std::size_t start = 0; start < order.size();) {
        const double first = r[order[start]];
        std::size_t end = start + 1;
        while (end < order.size() && r[order[end]] - first <= reach) ++end;
        // Positions start + 1 .. end.
        const double rank = (static_cast<double>(start + 1) + static_cast<double>(end)) / 2;
        for (std::size_t k = start; k < end; ++k) ranks[order[k]] = rank;
        start = end;
    }
    return ranks;
}

// Hamed and Rao: the significant autocorrelations of the detrended series'
// ranks, summed over every lag.
double hamed_rao_factor(const Series& series, double slope, double alpha) {
    const std::vector<double> rho = autocorrelation(tolerant_ranks(detrended(series, slope)));
    const std::size_t n = rho.size();
    const double nd = static_cast<double>(n);
    const double bound = normal_quantile(1 - alpha / 2) / std::sqrt(nd);
    double v = 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (!(std::fabs(rho[k]) > bound)) continue;
        const double m = static_cast<double>(n - k);
        v += rho[k] * m * (m - 1) * (m - 2);
    }
    return 1 + 2 * v / (nd * (nd - 1) * (nd - 2));
}

TrendResult finish(std::size_t count, double slope, double intercept, double s, double variance,
                   double factor) {
    TrendResult out;
    out.count = count;
    out.slope = slope;
    out.intercept = intercept;
    out.s = s;
    out.correction = factor;
    out.var_s = variance * factor;
    out.z = normal_score(s, out.var_s);
    out.p = two_sided_p(out.z);
    return out;
}

}  // namespace

std::optional<TrendMethod> parse_method(std::string_view text, std::uint64_t period) {
    std::string name;
    for (char c : base::text::trim(text)) {
        if (c == ' ' || c == '\t' || c == '&' || c == '-' || c == '_') continue;
        name.push_back(base::text::ascii_lower(c));
    }
    if (name.empty() || name == "mmk" || name == "modified" || name == "hamedrao")
        return TrendMethod{TrendMethod::HamedRao, 0};
    if (name == "yuewang") return TrendMethod{TrendMethod::YueWang, 0};
    if (name == "seasonal") {
        const std::uint64_t held = std::clamp<std::uint64_t>(period, kFewestSeasons, kMostSeasons);
        return TrendMethod{TrendMethod::Seasonal, static_cast<std::uint32_t>(held)};
    }
    if (name == "mk" || name == "original" || name == "mannkendall")
        return TrendMethod{TrendMethod::MannKendall, 0};
    return std::nullopt;
}

std::optional<TrendResult> mann_kendall(std::span<const double> times,
                                        std::span<const double> values, TrendMethod method,
                                        std::uint32_t period, double alpha,
                                        std::vector<double>& scratch) {
    scratch.clear();
    if (times.size() != values.size()) return std::nullopt;
    Series series = usable_series(times, values, {});
    const std::size_t n = series.times.size();
    if (!usable_alpha(alpha) || !usable_count(n)) return std::nullopt;

    if (method.kind == TrendMethod::Seasonal) {
        const std::uint32_t seasons_per_unit = std::max<std::uint32_t>(period, 1);
        const double p = seasons_per_unit;
        series.seasons.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = series.times[i];
            const double at = std::floor((t - std::floor(t)) * p + kSeasonNudge);
            series.seasons[i] =
                std::min(base::saturating_cast<std::uint32_t>(at), seasons_per_unit - 1);
        }
        return seasonal_test(series.times, series.values, series.seasons, scratch);
    }

    std::optional<Bracket> bracket = slope_bracket(series.times, series.values);
    const std::int64_t s =
        pair_statistics(series.times, series.values, scratch, bracket ? &*bracket : nullptr);
    if (scratch.empty()) return std::nullopt;
    const double slope = bracket ? median_in_bracket(scratch, *bracket) : median_in_place(scratch);
    const double intercept = *intercept_with(series.times, series.values, slope, scratch);
    const double variance = s_variance(series.values);
    double factor = 1;
    if (method.kind == TrendMethod::YueWang) factor = yue_wang_factor(series, slope);
    if (method.kind == TrendMethod::HamedRao) factor = hamed_rao_factor(series, slope, alpha);
    if (!(factor > 0) || !std::isfinite(factor)) factor = 1;
    return finish(n, slope, intercept, static_cast<double>(s), variance, factor);
}

std::optional<TrendResult> seasonal_mann_kendall(std::span<const double> times,
                                                 std::span<const double> values,
                                                 std::span<const std::uint32_t> seasons,
                                                 double alpha, std::vector<double>& scratch) {
    scratch.clear();
    if (times.size() != values.size() || times.size() != seasons.size()) return std::nullopt;
    const Series series = usable_series(times, values, seasons);
    if (!usable_count(series.times.size()) || !usable_alpha(alpha)) return std::nullopt;
    return seasonal_test(series.times, series.values, series.seasons, scratch);
}

std::optional<TrendResult> seasonal_test(std::span<const double> times,
                                         std::span<const double> values,
                                         std::span<const std::uint32_t> seasons,
                                         std::vector<double>& scratch) {
    scratch.clear();
    if (seasons.empty() || times.size() != values.size() || times.size() != seasons.size())
        return std::nullopt;
    // Its pair lists grow with the square of the observations: the limit of
    // the tests holds when it is called on its own too.
    if (times.size() > kMostObservations) return std::nullopt;
    const std::uint32_t last = *std::max_element(seasons.begin(), seasons.end());
    if (last >= kSeasonLimit) return std::nullopt;

    // Observations grouped by season, each group in time order (a counting
    // sort): t and v hold season g at positions first[g] .. first[g + 1] - 1.
    std::vector<std::size_t> first(std::size_t{last} + 2, 0);
    for (std::uint32_t g : seasons) ++first[std::size_t{g} + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    std::vector<double> t(times.size());
    std::vector<double> v(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::size_t at = next[seasons[i]]++;
        t[at] = times[i];
        v[at] = values[i];
    }

    std::int64_t s = 0;
    double variance = 0;
    std::size_t counted = 0;
    for (std::size_t g = 0; g <= last; ++g) {
        const std::size_t size = first[g + 1] - first[g];
        if (size < 2) continue;
        const std::span<const double> gt(t.data() + first[g], size);
        const std::span<const double> gv(v.data() + first[g], size);
        s += pair_statistics(gt, gv, scratch);
        variance += s_variance(gv);
        counted += size;
    }
    if (counted < kFewestObservations || scratch.empty()) return std::nullopt;
    const double slope = median_in_place(scratch);
    const auto intercept = intercept_with(times, values, slope, scratch);
    return finish(counted, slope, *intercept, static_cast<double>(s), variance, 1);
}

std::vector<double> autocorrelation(std::span<const double> series) {
    const std::size_t n = series.size();
    if (n == 0) return {};
    std::vector<double> d;
    const double c = deviations_of(series, d);
    if (c == 0) return std::vector<double>(n, 0.0);
    return autocorrelation(d, n, 0, n, c);
}

std::vector<double> autocorrelation(std::span<const double> deviations, std::size_t length,
                                    std::size_t first_lag, std::size_t end_lag,
                                    double denominator) {
    std::vector<double> out;
    if (end_lag <= first_lag) return out;
    out.reserve(end_lag - first_lag);
    const std::size_t terms = std::min(length, deviations.size());
    const double* d = deviations.data();
    for (std::size_t k = first_lag; k < end_lag; ++k) {
        const std::size_t m = k < terms ? terms - k : 0;
        out.push_back(lag_sum(d, m, k) / denominator);
    }
    return out;
}

double s_variance(std::span<const double> values) {
    std::vector<double> sorted(values.begin(), values.end());
    // NaN equals nothing: each is a run of one, kept out of the sort.
    const auto numbers =
        std::partition(sorted.begin(), sorted.end(), [](double x) { return !std::isnan(x); });
    std::sort(sorted.begin(), numbers);
    double ties = 0;
    for (auto run = sorted.begin(); run != numbers;) {
        auto end = run + 1;
        while (end != numbers && *end == *run) ++end;
        const double t = static_cast<double>(end - run);
        if (t > 1) ties += t * (t - 1) * (2 * t + 5);
        run = end;
    }
    const double n = static_cast<double>(values.size());
    return (n * (n - 1) * (2 * n + 5) - ties) / 18;
}

std::optional<double> sen_intercept(std::span<const double> times, std::span<const double> values,
                                    double slope) {
    std::vector<double> work;
    return intercept_with(times, values, slope, work);
}

double normal_quantile(double q) {
    if (std::isnan(q)) return q;
    if (q <= 0) return -std::numeric_limits<double>::infinity();
    if (q >= 1) return std::numeric_limits<double>::infinity();
    // Acklam's coefficients.
    static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                                   -2.759285104469687e+02, 1.383577518672690e+02,
                                   -3.066479806614716e+01, 2.506628277459239e+00};
    static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                                   -1.556989798598866e+02, 6.680131188771972e+01,
                                   -1.328068155288572e+01};
    static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                                   -2.400758277161838e+00, -2.549732539343734e+00,
                                   4.374664141464968e+00,  2.938163982698783e+00};
    static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                                   2.445134137142996e+00, 3.754408661907416e+00};
    constexpr double low = 0.02425;
    constexpr double high = 1 - low;
    const auto tail = [&](double u) {
        return (((((c[0] * u + c[1]) * u + c[2]) * u + c[3]) * u + c[4]) * u + c[5]) /
               ((((d[0] * u + d[1]) * u + d[2]) * u + d[3]) * u + 1);
    };
    double x = 0;
    if (q < low) {
        x = tail(std::sqrt(-2 * std::log(q)));
    } else if (q <= high) {
        const double u = q - 0.5;
        const double r = u * u;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * u /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    } else {
        x = -tail(std::sqrt(-2 * std::log1p(-q)));
    }
    // One Halley step on Phi(x) - q, Phi through erfc.
    const double e = 0.5 * erfc(-x / std::numbers::sqrt2) - q;
    const double u = e * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
    // Far in the lower tail (q subnormal) exp overflows: keep the approximation.
    const double refined = x - u / (1 + x * u / 2);
    return std::isfinite(refined) ? refined : x;
}

double erfc(double x) {
    if (std::isnan(x)) return x;
    // W. J. Cody, "Rational Chebyshev approximations for the error function"
    // (1969), as in his CALERF: erf on |x| <= 0.46875, erfc up to 4, and
    // erfc beyond 4 in 1/x^2.
    static constexpr double a[] = {3.16112374387056560e00, 1.13864154151050156e02,
                                   3.77485237685302021e02, 3.20937758913846947e03,
                                   1.85777706184603153e-1};
    static constexpr double b[] = {2.36012909523441209e01, 2.44024637934444173e02,
                                   1.28261652607737228e03, 2.84423683343917062e03};
    static constexpr double c[] = {
        5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
        2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
        2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
    static constexpr double d[] = {1.57449261107098347e01, 1.17693950891312499e02,
                                   5.37181101862009858e02, 1.62138957456669019e03,
                                   3.29079923573345963e03, 4.36261909014324716e03,
                                   3.43936767414372164e03, 1.23033935480374942e03};
    static constexpr double p[] = {3.05326634961232344e-1, 3.60344899949804439e-1,
                                   1.25781726111229246e-1, 1.60837851487422766e-2,
                                   6.58749161529837803e-4, 1.63153871373020978e-2};
    static constexpr double q[] = {2.56852019228982242e00, 1.87295284992346725e00,
                                   5.27905102951428412e-1, 6.05183413124413191e-2,
                                   2.33520497626869185e-3};
    constexpr double threshold = 0.46875;
    constexpr double tiny = 1.11e-16;  // below it x^2 adds nothing
    constexpr double beyond = 27;
    constexpr double one_over_sqrt_pi = 5.6418958354775628695e-1;

    const double y = std::fabs(x);
    if (y <= threshold) {
        const double ysq = y > tiny ? y * y : 0.0;
        double num = a[4] * ysq;
        double den = ysq;
        for (int i = 0; i < 3; ++i) {
            num = (num + a[i]) * ysq;
            den = (den + b[i]) * ysq;
        }
        return 1 - x * (num + a[3]) / (den + b[3]);
    }
    double result = 0;
    if (y <= 4) {
        double num = c[8] * y;
        double den = y;
        for (int i = 0; i < 7; ++i) {
            num = (num + c[i]) * y;
            den = (den + d[i]) * y;
        }
        result = (num + c[7]) / (den + d[7]);
    } else if (y <= beyond) {
        const double ysq = 1 / (y * y);
        double num = p[5] * ysq;
        double den = ysq;
        for (int i = 0; i < 4; ++i) {
            num = (num + p[i]) * ysq;
            den = (den + q[i]) * ysq;
        }
        result = (one_over_sqrt_pi - ysq * (num + p[4]) / (den + q[4])) / y;
    }
    if (result != 0) {
        // exp(-y^2) in two factors, y^2 split at a sixteenth, for accuracy.
        const double y16 = std::trunc(y * 16) / 16;
        const double del = (y - y16) * (y + y16);
        result = std::exp(-y16 * y16) * std::exp(-del) * result;
    }
    return x < 0 ? 2 - result : result;
}

}  // namespace orvella::analysis::trend
