#pragma once
// KML 2.2 text of a dataset: one Placemark per feature with geometry, carrying
// its name, its non-Null attributes as ExtendedData and its geometry.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/geomtext.hpp"

namespace orvella::data::kml {

// The <Data name="field"><value>text</value></Data> elements of one feature,
// without separators: one per field (up to the shorter of the two lists) whose
// value is not Null, names and texts escaped.
std::string extended_data_text(std::span<const Field> fields, std::span<const Value> values);

struct KmlWriter {
    // `name_field`: the field whose text names each feature; without one a
    // feature is named by its id. Features without geometry are left out.
    static std::string write(const Dataset& dataset, std::optional<std::size_t> name_field);
    // The same text handed to `sink` in pieces. Fails with the sink's error,
    // or with "the KML text would exceed {limit}" once the text would pass
    // `limit` bytes.
    static base::Result<void> write_to(const Dataset& dataset,
                                       std::optional<std::size_t> name_field,
                                       const xml::TextSink& sink, std::uint64_t limit);
};

}  // namespace orvella::data::kml
