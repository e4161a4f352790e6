/*
 * Single forward passes that pick the usable items out of a caller's list and keep their order.
 * The sample and control point filters return references into the caller's span, so that storage
 * must outlive the result and stay where it is. The pair, text and number functions return copies
 * that stand on their own.
 */
#include "analysis/raster/inputs.hpp"

#include <algorithm>
#include <cmath>

#include "base/text.hpp"

namespace orvella::analysis {

namespace neural {

std::vector<std::reference_wrapper<const TrainingSample>> usable_samples(
    std::span<const TrainingSample> samples, std::size_t value_count, std::size_t class_count) {
    std::vector<std::reference_wrapper<const TrainingSample>> out;
    for (const TrainingSample& sample : samples) {
        // The length is compared exactly, so with a value_count of 0 a sample without values
        // passes, as all_of holds for an empty list.
        if (sample.values.size() != value_count || sample.class_index >= class_count) continue;
        if (!std::ranges::all_of(sample.values, [](float v) { return std::isfinite(v); })) continue;
        out.emplace_back(sample);
    }
    return out;
}

}  // namespace neural

namespace trend {

std::vector<std::pair<double, double>> finite_pairs(std::span<const double> first,
                                                    std::span<const double> second) {
    const std::size_t n = std::min(first.size(), second.size());
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i < n; ++i) {
        // Both values go or stay together: (1, 2), (NaN, 3), (4, 5) gives (1, 2), (4, 5).
        if (std::isfinite(first[i]) && std::isfinite(second[i]))
            out.emplace_back(first[i], second[i]);
    }
    return out;
}

}  // namespace trend

namespace band_math {

std::string expression_chars(std::string_view expression) {
    std::string out;
    out.reserve(expression.size());
    while (!expression.empty()) {
        const base::text::Decoded d = base::text::decode_one(expression);
        // An invalid byte is kept as it is (it decodes as U+FFFD, not white space).
        if (!(d.valid && base::text::is_white_space(d.cp))) out.append(expression.substr(0, d.len));
        // The loop ends only if d.len is at least 1 for a non-empty text.
        expression.remove_prefix(d.len);
    }
    return out;
}

}  // namespace band_math

namespace georef {

std::vector<std::reference_wrapper<const ControlPoint>> points_on(
    std::span<const ControlPoint> points) {
    std::vector<std::reference_wrapper<const ControlPoint>> out;
    for (const ControlPoint& point : points) {
        if (point.on) out.emplace_back(point);
    }
    return out;
}

std::vector<std::string> unfit_point_numbers(std::span<const ControlPoint> points,
                                             std::span<const std::optional<double>> fits) {
    const std::size_t n = std::min(points.size(), fits.size());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        // The position in the full list is numbered, so a switched-off point still uses up its
        // number.
        if (points[i].on && !fits[i]) out.push_back(std::to_string(i + 1));
    }
    return out;
}

}  // namespace georef

}  // namespace orvella::analysis
