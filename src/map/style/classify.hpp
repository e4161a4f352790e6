#pragma once
// Class-break methods for graduated symbology and raster classification.
// Breaks are ascending inclusive upper bounds; the last is always the largest
// value, and there may be fewer breaks than classes asked for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvella::map {

enum class Classification : std::uint8_t {
    NaturalBreaks = 0,
    EqualInterval = 1,
    Quantile = 2,
    GeometricInterval = 3,
    StandardDeviation = 4,
    Manual = 5,
};

// A method named in a command: trimmed, ASCII lower-cased, then one of
// "jenks", "naturalbreaks", "natural_breaks", "natural breaks",
// "equalinterval", "equal_interval", "equal interval", "quantile",
// "geometric", "geometricinterval", "geometric_interval", "geometric interval",
// "stddev", "standarddeviation", "standard_deviation", "standard deviation",
// "manual". Nothing otherwise.
std::optional<Classification> parse_classification(std::string_view text);
// The saved form: the variant name ("NaturalBreaks", ...).
std::string_view classification_name(Classification method);
std::optional<Classification> classification_from_name(std::string_view name);

namespace symbology {

// Natural breaks work on at most this many values (a sorted sample of them).
inline constexpr std::size_t kJenksSample = 1000;

// The class upper bounds of `values` (ascending, finite; not checked) for
// `k` classes. No values: empty. k below 2 or all values equal: [max].
// Natural breaks cost O(m^2 k) time and O(m k) memory with m = min(n, 1000).
std::vector<double> class_breaks(std::span<const double> values, std::size_t k,
                                 Classification method);

}  // namespace symbology

}  // namespace orvella::map
