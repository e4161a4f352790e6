#pragma once
// KML 2.2 text of a dataset: one Placemark per feature with geometry, carrying
// its name, its non-Null attributes as ExtendedData and its geometry.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "data/dataset.hpp"

namespace orvella::data::kml {

// The <Data name="field"><value>text</value></Data> elements of one feature,
// without separators: one per field (up to the shorter of the two lists) whose
// value is not Null, names and texts escaped.
std::string extended_data_text(std::span<const Field> fields, std::span<const Value> values);

struct KmlWriter {
    // `name_field`: the field whose text names each feature; without one a
    // feature is named by its id. Features without geometry are left out.
    static std::string write(const Dataset& dataset, std::optional<std::size_t> name_field);
};

}  // namespace orvella::data::kml
