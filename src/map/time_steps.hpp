#pragma once
// The choice of the fields a layer can be bound to its map's time slider by,
// and the span of time a field covers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "map/model.hpp"

namespace orvella::map {

// The earliest and latest instants of a field (found by name, ASCII case
// ignored) under its detected time encoding; none when the field is missing,
// holds no times, or no value converts.
std::optional<std::pair<double, double>> field_time_span(const data::Dataset& dataset,
                                                         std::string_view field);

// A field most of whose first values read as times of one encoding.
struct TimeFieldCandidate {
    std::string name;
    double share = 0.0;  // 0.6 to 1
    // 0 date texts, 1 millisecond numbers, 2 second counts and years.
    std::uint8_t rank = 0;
    // Distinct display texts among the first kTimeSample features.
    std::size_t distinct = 0;
    bool operator==(const TimeFieldCandidate&) const = default;
};

inline constexpr std::size_t kTimeSample = 500;
inline constexpr double kMinTimeShare = 0.6;

// The field as a candidate; none when fewer than 60% of its first non-empty
// values read as times of one encoding.
std::optional<TimeFieldCandidate> time_field_candidate(const data::Dataset& dataset,
                                                       std::size_t field);
// Every candidate field with its share, best first: date texts before
// millisecond numbers before second counts and years, then the larger share,
// then more distinct values; ties keep field order.
std::vector<std::pair<std::string, double>> time_field_candidates(const data::Dataset& dataset);

}  // namespace orvella::map
