/*
 * Walks a band at a fixed step and copies each value it lands on, or NaN in its place. The tests
 * run in order (finite and no-data, excluded list, bounds), and a value dropped by one skips the
 * rest. Dropped values keep their slot, so the result's length depends only on the input's length
 * and the step.
 */
#include "map/style/band_sample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/order.hpp"

namespace orvella::map {

std::vector<float> band_sample_values(std::span<const float> values, std::size_t n,
                                      std::optional<double> nodata,
                                      std::span<const double> excluded, std::optional<double> low,
                                      std::optional<double> high, bool outside) {
    const std::size_t step = std::max<std::size_t>(n, 1);
    const bool has_nodata = nodata.has_value();
    const float nodata32 = has_nodata ? base::f64_to_f32(*nodata) : 0.0f;
    const bool bounded = low || high;
    std::vector<float> out;
    // Ten values at step 3 give 9 / 3 + 1 = 4. The empty case is separate because size() - 1 would
    // wrap.
    out.reserve(values.empty() ? 0 : (values.size() - 1) / step + 1);
    for (std::size_t i = 0; i < values.size(); i += step) {
        const float v = values[i];
        bool dropped = !std::isfinite(v) || (has_nodata && v == nodata32);
        if (!dropped && !excluded.empty()) {
            // 32-bit comparison makes -0 and 0 equal.
            const auto it = std::lower_bound(
                excluded.begin(), excluded.end(), v,
                [](double item, float key) { return base::f64_to_f32(item) < key; });
            dropped = it != excluded.end() && base::f64_to_f32(*it) == v;
        }
        if (!dropped && bounded) {
            const double x = v;
            const bool beyond = (high && !(x <= *high)) || (low && !(x >= *low));
            // For bounds 10 to 20, 25 is beyond: dropped when `outside` is false, kept when true.
            dropped = beyond != outside;
        }
        out.push_back(dropped ? std::numeric_limits<float>::quiet_NaN() : v);
    }
    return out;
}

}  // namespace orvella::map
