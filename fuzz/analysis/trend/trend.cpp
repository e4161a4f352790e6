// Hostile series for the trend tests. The bytes up to the first NUL name the
// test (read by parse_method); the next four bytes give the period and the
// next eight alpha; the rest are doubles, taken as (time, value) pairs, NaN
// and infinities included. The same pairs, with a season index from each
// time's bits, go to seasonal_mann_kendall, and the doubles alone to the
// autocorrelation, erfc and normal_quantile. Nothing crashes; a result has a
// usable count, a p-value in [0, 1] and finite numbers where it defines them.
#include "analysis/trend/trend.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "check.hpp"

namespace trend = orvella::analysis::trend;

namespace {

template <typename T>
T take(std::span<const std::uint8_t>& bytes, T fallback) {
    if (bytes.size() < sizeof(T)) return fallback;
    T out;
    std::memcpy(&out, bytes.data(), sizeof(T));
    bytes = bytes.subspan(sizeof(T));
    return out;
}

void check_result(const std::optional<trend::TrendResult>& r, std::size_t pairs) {
    if (!r) return;
    fuzz::check(r->count >= 4 && r->count <= pairs && r->count <= trend::kMostObservations);
    fuzz::check(std::isfinite(r->slope) && !std::isnan(r->intercept));
    fuzz::check(std::isfinite(r->s) && std::fabs(r->s) <= 0.5 * pairs * pairs);
    fuzz::check(std::isfinite(r->var_s) && r->var_s >= 0);
    fuzz::check(std::isfinite(r->correction) && r->correction > 0);
    fuzz::check(std::isfinite(r->z) && r->p >= 0 && r->p <= 1);
    fuzz::check((r->z == 0) == (r->p == 1) || std::fabs(r->z) < 1e-15);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t split = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::string_view name(reinterpret_cast<const char*>(data), split);
    bytes = bytes.subspan(split < size ? split + 1 : size);
    const std::uint32_t period = take<std::uint32_t>(bytes, 12);
    const double alpha = take<double>(bytes, 0.05);

    std::vector<double> times;
    std::vector<double> values;
    std::vector<std::uint32_t> seasons;
    std::vector<double> all;
    while (bytes.size() >= 2 * sizeof(double)) {
        times.push_back(take<double>(bytes, 0));
        values.push_back(take<double>(bytes, 0));
        all.push_back(times.back());
        all.push_back(values.back());
        // Mostly small indices, now and then one at or past the limit.
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(times.back());
        seasons.push_back(static_cast<std::uint32_t>(bits % 7 == 0 ? bits >> 40 : bits % 13));
    }

    std::vector<double> scratch;
    const auto method = trend::parse_method(name, period);
    if (method) {
        if (method->kind == trend::TrendMethod::Seasonal)
            fuzz::check(method->period >= 2 && method->period <= 366);
        const auto once = trend::mann_kendall(times, values, *method, period, alpha, scratch);
        check_result(once, times.size());
        // The lent list is reused: a second run gives the same result.
        const auto twice = trend::mann_kendall(times, values, *method, period, alpha, scratch);
        fuzz::check(once.has_value() == twice.has_value());
        if (once) fuzz::check(std::memcmp(&*once, &*twice, sizeof(trend::TrendResult)) == 0);
    }
    check_result(trend::seasonal_mann_kendall(times, values, seasons, alpha, scratch),
                 times.size());

    const std::vector<double> rho = trend::autocorrelation(all);
    fuzz::check(rho.size() == all.size());
    const double variance = trend::s_variance(all);
    const double n = static_cast<double>(all.size());
    fuzz::check(variance >= 0 && variance <= n * (n - 1) * (2 * n + 5) / 18);
    for (double x : all) {
        const double e = trend::erfc(x);
        fuzz::check(std::isnan(x) ? std::isnan(e) : e >= 0 && e <= 2);
        const double q = trend::normal_quantile(x);
        fuzz::check(std::isnan(x) == std::isnan(q));
        if (x > 0 && x < 1) fuzz::check(std::isfinite(q));
    }
    return 0;
}
