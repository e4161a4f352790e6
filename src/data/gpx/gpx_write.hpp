#pragma once
// GPX 1.1 text of a dataset: every point (and each point of a multipoint) as a
// waypoint, every line or polygon feature as one track. Waypoints come first,
// then tracks, each in feature order; only the name is written.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/geomtext.hpp"

namespace orvella::data::gpx {

struct GpxWriter {
    // `name_field`: the field whose text names each feature; without one a
    // feature is named by its id. Features without geometry are left out.
    static std::string write(const Dataset& dataset, std::optional<std::size_t> name_field);
    // The same text handed to `sink` in pieces. Fails with the sink's error,
    // or with "the GPX text would exceed {limit}" once the text would pass
    // `limit` bytes (checked before a multipoint is written: each of its
    // points repeats the feature's name).
    static base::Result<void> write_to(const Dataset& dataset,
                                       std::optional<std::size_t> name_field,
                                       const xml::TextSink& sink, std::uint64_t limit);
};

}  // namespace orvella::data::gpx
