#pragma once
// Small computations over attribute fields and coordinate lists that the data
// commands and the tools share: the numeric reading of a value, a field's
// profile, field standardisation and z-scores, lists of numbers in a text, and
// whole ring lists carried into Web Mercator. Each is a pure function of its
// inputs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/planar/shapes.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// The one numeric reading of a value: an Int as a float, a finite Float, a
// Text trimmed and read as a finite decimal, a Bool as 1 or 0; none for Null
// and everything else.
inline std::optional<double> value_number(const data::Value& value) {
    return value.as_f64();
}

// Most different display texts a profile counts per field.
inline constexpr std::size_t kMostProfileTexts = 100000;
// Most entries in a profile's list of frequent texts.
inline constexpr std::size_t kProfileTopEntries = 5;

struct TextCount {
    std::string text;
    std::uint64_t count = 0;
    bool operator==(const TextCount&) const = default;
};

struct FieldProfile {
    std::string name;
    std::string type;  // "Long", "Double", "Text" or "Boolean"
    std::uint64_t count = 0;
    std::uint64_t nulls = 0;
    // Only for an Integer or Double field with at least one numeric reading.
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> mean;
    std::uint64_t distinct = 0;  // different display texts of the non-null values, up to the cap
    bool capped = false;         // counting stopped at kMostProfileTexts texts
    // The most frequent display texts: higher count first, equal counts in
    // ascending byte order, at most kProfileTopEntries.
    std::vector<TextCount> top;
};

// The profile of the field at `field` over every feature, a missing value
// read as Null. One pass; at most kMostProfileTexts texts are kept.
FieldProfile field_profile(const data::Dataset& dataset, std::size_t field);

struct MeanSd {
    double mean = 0.0;
    double sd = 1.0;
    bool operator==(const MeanSd&) const = default;
};

// For each field in the order given, the mean and the population standard
// deviation of its numeric readings (features without one left out); a
// deviation that is not above 0 becomes 1, and a field without readings gives
// mean -0 and deviation 1.
std::vector<MeanSd> field_mean_sd(const data::Dataset& dataset,
                                  std::span<const std::size_t> fields);

// The feature's z-scores in field order, (value - mean) / deviation with each
// field's pair; none when a value has no finite reading (a position past the
// features reads Null in every field) or when the lists differ in length.
std::optional<std::vector<double>> z_scores(const data::Dataset& dataset, std::size_t position,
                                            std::span<const std::size_t> fields,
                                            std::span<const MeanSd> standards);

// The numbers of a text split at every `separator`: every piece, an empty one
// after a trailing separator included, trimmed and read as a finite decimal;
// none when any piece does not read.
std::optional<std::vector<double>> parse_number_list(std::string_view text, char separator);

// Every point of every ring in spherical Web Mercator (latitudes held within
// the square world's limit); ring order and point counts unchanged.
std::vector<planar::Ring> mercator_rings(std::span<const geom::Ring> rings);
// The same for polygons given as lists of rings.
std::vector<std::vector<planar::Ring>> mercator_polygon_rings(
    std::span<const geom::Polygon> polygons);

}  // namespace orvella::analysis
