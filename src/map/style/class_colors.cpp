/*
 * Builds class lists by pairing each value with the ramp colour of its index, and turns ramp stops
 * into their saved form. The two class builders append to the caller's list and take a starting
 * index and a total, so several calls can share one run of colours.
 */
#include "map/style/class_colors.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace orvella::map::symbology {

void append_value_classes(std::vector<std::string> values, std::size_t first, std::size_t n,
                          const RampName& ramp, const Symbol& base, geom::GeometryType geometry,
                          std::vector<Renderer::UniqueClass>& out) {
    out.reserve(out.size() + values.size());
    std::size_t i = first;
    for (std::string& value : values) {
        // The text is moved out of the by-value argument, so no string is copied here.
        out.push_back(
            {std::move(value), derive_class_symbol(base, ramp.class_color(i, n), geometry)});
        ++i;
    }
}

void append_break_classes(std::span<const double> values, std::size_t first, std::size_t n,
                          const RampName& ramp, std::size_t max_classes,
                          std::vector<UniqueValue>& out) {
    const std::size_t count = std::min(values.size(), max_classes);
    out.reserve(out.size() + count);
    // The colour uses the caller's total n, not the capped count, so cutting the list leaves the
    // remaining classes' colours unchanged.
    for (std::size_t j = 0; j < count; ++j)
        out.push_back(UniqueValue{values[j], ramp.class_color(first + j, n)});
}

std::vector<StopFile> stop_texts(std::span<const RampStop> stops, bool colors_only) {
    std::vector<StopFile> out;
    out.reserve(stops.size());
    for (const RampStop& s : stops) {
        out.push_back(StopFile{colors_only ? std::nullopt : std::optional<double>(s.position),
                               s.color.to_hex()});
    }
    return out;
}

}  // namespace orvella::map::symbology
