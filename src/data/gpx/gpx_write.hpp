#pragma once
// GPX 1.1 text of a dataset: every point (and each point of a multipoint) as a
// waypoint, every line or polygon feature as one track. Waypoints come first,
// then tracks, each in feature order; only the name is written.
#include <cstddef>
#include <optional>
#include <string>

#include "data/dataset.hpp"

namespace orvella::data::gpx {

struct GpxWriter {
    // `name_field`: the field whose text names each feature; without one a
    // feature is named by its id. Features without geometry are left out.
    static std::string write(const Dataset& dataset, std::optional<std::size_t> name_field);
};

}  // namespace orvella::data::gpx
