/*
 * Translates classification methods to and from text and computes class breaks for numeric data.
 * class_breaks expects ascending values: it takes the first and last as minimum and maximum, and
 * the methods it picks from rely on that order. Each break is the upper end of a class. Whatever
 * method ran, its result passes through one final step that removes repeated breaks and ends the
 * list at the maximum.
 */
#include "map/style/classify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace orvella::map {

// Accepts loose spellings, ignoring case and surrounding space. The lower-cased forms of the names
// from classification_name are among them, so saved names can be read here too.
std::optional<Classification> parse_classification(std::string_view text) {
    const std::string t = base::text::ascii_lowercase(base::text::trim(text));
    if (t == "jenks" || t == "naturalbreaks" || t == "natural_breaks" || t == "natural breaks")
        return Classification::NaturalBreaks;
    if (t == "equalinterval" || t == "equal_interval" || t == "equal interval")
        return Classification::EqualInterval;
    if (t == "quantile") return Classification::Quantile;
    if (t == "geometric" || t == "geometricinterval" || t == "geometric_interval" ||
        t == "geometric interval")
        return Classification::GeometricInterval;
    if (t == "stddev" || t == "standarddeviation" || t == "standard_deviation" ||
        t == "standard deviation")
        return Classification::StandardDeviation;
    if (t == "manual") return Classification::Manual;
    return std::nullopt;
}

std::string_view classification_name(Classification method) {
    switch (method) {
        case Classification::NaturalBreaks:
            return "NaturalBreaks";
        case Classification::EqualInterval:
            return "EqualInterval";
        case Classification::Quantile:
            return "Quantile";
        case Classification::GeometricInterval:
            return "GeometricInterval";
        case Classification::StandardDeviation:
            return "StandardDeviation";
        case Classification::Manual:
            return "Manual";
    }
    return "NaturalBreaks";
}

// Exact, case-sensitive inverse of classification_name. The loop relies on the enumerators being
// consecutive from 0 with Manual as the last; one placed after Manual would not be found.
std::optional<Classification> classification_from_name(std::string_view name) {
    for (int i = 0; i <= static_cast<int>(Classification::Manual); ++i) {
        const auto m = static_cast<Classification>(i);
        if (classification_name(m) == name) return m;
    }
    return std::nullopt;
}

namespace symbology {

namespace {

// floor(a * b / c) without overflow for any sizes a program can hold.
std::size_t mul_div(std::size_t a, std::size_t b, std::size_t c) {
    return static_cast<std::size_t>(static_cast<unsigned __int128>(a) * b / c);
}

// Fisher's exact optimisation (the classic Jenks tables) over a sorted sample:
// c breaks minimising the summed squared deviation within the classes. On
// equal cost the later candidate, the longer last class, wins.
std::vector<double> jenks(std::span<const double> sample, std::size_t k) {
    const std::size_t m = sample.size();
    // There can be no more classes than values.
    const std::size_t c = std::min(m, k);
    const std::size_t cols = c + 1;
    // Both tables are indexed from 1. For the first i values split into j classes, `var` holds the
    // lowest cost and `lower` the position where the last class starts.
    std::vector<std::size_t> lower((m + 1) * cols, 0);
    std::vector<double> var((m + 1) * cols, 0.0);
    auto L = [&](std::size_t i, std::size_t j) -> std::size_t& { return lower[i * cols + j]; };
    auto V = [&](std::size_t i, std::size_t j) -> double& { return var[i * cols + j]; };
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t j = 1; j <= c; ++j) {
        L(1, j) = 1;
        V(1, j) = 0.0;
        for (std::size_t i = 2; i <= m; ++i) V(i, j) = inf;
    }
    for (std::size_t l = 2; l <= m; ++l) {
        double s1 = 0.0, s2 = 0.0, w = 0.0, v = 0.0;
        double* row = &V(l, 0);
        std::size_t* lrow = &L(l, 0);
        for (std::size_t t = 1; t <= l; ++t) {
            // The last class grows backwards from value l, starting at position i3. The running
            // sums then give its squared deviation without a second pass: 1, 2 and 4 give 21 - 49
            // / 3, about 4.67.
            const std::size_t i3 = l - t + 1;
            const double x = sample[i3 - 1];
            s2 += x * x;
            s1 += x;
            w += 1.0;
            v = s2 - s1 * s1 / w;
            const std::size_t i4 = i3 - 1;
            // With no values before the last class there is nothing to split into the other j - 1
            // classes.
            if (i4 != 0) {
                const double* prev = &V(i4, 0);
                for (std::size_t j = 2; j <= c; ++j) {
                    const double cand = v + prev[j - 1];
                    if (row[j] >= cand) {
                        lrow[j] = i3;
                        row[j] = cand;
                    }
                }
            }
        }
        // After the loop v covers all of the first l values, which is the cost of a single class.
        lrow[1] = 1;
        row[1] = v;
    }
    std::vector<double> breaks(c, 0.0);
    if (c == 0) return breaks;
    breaks[c - 1] = sample[m - 1];
    std::size_t p = m;
    for (std::size_t j = c; j >= 2; --j) {
        // Walks back from the last class; each break is the value just before a class starts. For
        // 1, 2, 10, 11 in two classes the last starts at position 3, giving breaks 2 and 11.
        const std::size_t q = L(p, j);
        breaks[j - 2] = q >= 2 ? sample[q - 2] : sample[0];
        p = q >= 2 ? q - 1 : 1;
    }
    return breaks;
}

// Places breaks at whole or half deviations around the mean: k = 4 tries -1, 0 and +1, k = 5 tries
// -1.5 to +1.5. Needs a minimum below the maximum, which class_breaks checks first; otherwise the
// scale could be 0.
std::vector<double> standard_deviation(std::span<const double> values, std::size_t k) {
    const std::size_t n = values.size();
    const double min = values.front();
    const double max = values.back();
    // Scaling by the largest magnitude keeps the sums finite for values near
    // the ends of the double range.
    const double s = std::max(std::abs(min), std::abs(max));
    double sum = 0.0;
    for (const double v : values) sum += v / s;
    const double mean = s * (sum / static_cast<double>(n));
    double sq = 0.0;
    for (const double v : values) {
        const double d = v / s - mean / s;
        sq += d * d;
    }
    const double dev = s * std::sqrt(sq / static_cast<double>(n));

    auto count_at_or_below = [&](double x) {
        return static_cast<std::size_t>(std::upper_bound(values.begin(), values.end(), x) -
                                        values.begin());
    };
    std::vector<double> breaks;
    std::size_t below_prev = 0;
    const double half = static_cast<double>(k) / 2.0;
    for (std::size_t h = 1; h < k; ++h) {
        const double cand = mean + (static_cast<double>(h) - half) * dev;
        if (!(cand > min && cand < max)) continue;
        const std::size_t below = count_at_or_below(cand);
        // A break that adds no values since the previous one would make an empty class, so it is
        // skipped and fewer than k classes may result.
        if (below > below_prev) {
            breaks.push_back(cand);
            below_prev = below;
        }
    }
    if (n > below_prev) breaks.push_back(max);
    return breaks;
}

}  // namespace

std::vector<double> class_breaks(std::span<const double> values, std::size_t k,
                                 Classification method) {
    const std::size_t n = values.size();
    if (n == 0) return {};
    const double min = values.front();
    const double max = values.back();
    // Written as a negation so that a NaN at either end also gives a single class, as constant
    // data does.
    if (k < 2 || !(min < max)) return {max};

    std::vector<double> breaks;
    switch (method) {
        case Classification::NaturalBreaks: {
            if (n <= kJenksSample) {
                breaks = jenks(values, k);
            } else {
                std::vector<double> sample(kJenksSample);
                // Larger inputs are sampled at even positions to bound the size of the tables. The
                // sample can miss the maximum, which the last step of this function restores.
                for (std::size_t i = 0; i < kJenksSample; ++i)
                    sample[i] = values[mul_div(i, n, kJenksSample)];
                breaks = jenks(sample, k);
            }
            break;
        }
        case Classification::EqualInterval:
        case Classification::Manual: {
            breaks.reserve(k);
            const double kd = static_cast<double>(k);
            for (std::size_t i = 1; i <= k; ++i)
                breaks.push_back(static_cast<double>(i) * (max - min) / kd + min);
            break;
        }
        case Classification::Quantile: {
            breaks.reserve(k);
            for (std::size_t i = 1; i <= k; ++i) {
                // Ten values in four classes give q = 2, 5, 7 and 10, the number of values up to
                // each break. With more classes than values q can be 0, which uses the first
                // value.
                const std::size_t q = mul_div(i, n, k);
                breaks.push_back(values[std::min(q == 0 ? 0 : q - 1, n - 1)]);
            }
            break;
        }
        case Classification::GeometricInterval: {
            breaks.reserve(k);
            const double kd = static_cast<double>(k);
            for (std::size_t i = 1; i <= k; ++i) {
                const double t = static_cast<double>(i) / kd;
                double b;
                // Positive data gets equal steps in the logarithm: 1 to 1000 in three classes
                // breaks at about 10, 100 and 1000.
                if (min > 0.0) {
                    const double lmin = std::log(min);
                    b = std::exp(lmin + (std::log(max) - lmin) * t);
                } else {
                    // Logarithms do not exist at or below zero, so the range follows a curve
                    // rising from 0 to 1 instead: halfway, f is about 0.09, so 0 to 100 in two
                    // classes breaks near 9.
                    const double f = (std::pow(101.0, t) - 1.0) / 100.0;
                    const double range = max - min;
                    // For extreme ends max - min can overflow to infinity; the weighted form
                    // avoids the subtraction.
                    b = std::isfinite(range) ? min + f * range : f * max + (1.0 - f) * min;
                }
                breaks.push_back(std::clamp(b, min, max));
            }
            break;
        }
        case Classification::StandardDeviation:
            breaks = standard_deviation(values, k);
            break;
    }

    std::vector<double> out;
    out.reserve(breaks.size());
    for (const double b : breaks) {
        // Comparing with the previous break is enough because the breaks are in ascending order.
        // Data with many equal values therefore gives fewer than k classes.
        if (!out.empty() && out.back() == b) continue;
        out.push_back(b);
    }
    if (out.empty()) out.push_back(max);
    // Makes the last class reach the largest value exactly, despite rounding or sampling.
    out.back() = max;
    return out;
}

}  // namespace symbology

}  // namespace orvella::map
