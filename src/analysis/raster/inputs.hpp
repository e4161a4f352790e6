#pragma once
// The filters the raster analyses run over their inputs while they gather
// them: unusable items are left out, in order, and nothing is changed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace orvella::analysis {

namespace neural {

// One example for the pixel classifier: its input values and class index.
struct TrainingSample {
    std::vector<float> values;
    std::uint32_t class_index = 0;
};

// The samples with exactly `value_count` values, all finite, and a class
// index below `class_count`, in order.
std::vector<std::reference_wrapper<const TrainingSample>> usable_samples(
    std::span<const TrainingSample> samples, std::size_t value_count, std::size_t class_count);

}  // namespace neural

namespace trend {

// The pairs, walking both series in step up to the shorter one's end, whose
// two values are finite.
std::vector<std::pair<double, double>> finite_pairs(std::span<const double> first,
                                                    std::span<const double> second);

// The same over three series; the third value is carried unchecked.
template <class Item>
std::vector<std::tuple<double, double, Item>> finite_triples(std::span<const double> first,
                                                             std::span<const double> second,
                                                             std::span<const Item> third) {
    const std::size_t n = std::min({first.size(), second.size(), third.size()});
    std::vector<std::tuple<double, double, Item>> out;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(first[i]) && std::isfinite(second[i]))
            out.emplace_back(first[i], second[i], third[i]);
    }
    return out;
}

}  // namespace trend

namespace band_math {

// The expression without any Unicode White_Space character, wherever it
// stands; every other character (an invalid UTF-8 byte too) stays, in order.
std::string expression_chars(std::string_view expression);

}  // namespace band_math

namespace georef {

// A control point: the pixel position (column, row) and the map position
// (x, y) it is tied to; only points switched `on` take part in a fit.
struct ControlPoint {
    double column = 0.0;
    double row = 0.0;
    double x = 0.0;
    double y = 0.0;
    bool on = true;
};

// The points switched on, in order.
std::vector<std::reference_wrapper<const ControlPoint>> points_on(
    std::span<const ControlPoint> points);

// The numbers (counted from 1 over every point, switched on or not) of the
// points switched on whose leave-one-out fit could not be made (`fits` has
// none at their position), as decimal texts. The two lists are walked in step
// up to the shorter one's end.
std::vector<std::string> unfit_point_numbers(std::span<const ControlPoint> points,
                                             std::span<const std::optional<double>> fits);

}  // namespace georef

}  // namespace orvella::analysis
