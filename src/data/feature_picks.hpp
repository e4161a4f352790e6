#pragma once
// Copies and texts picked out of a dataset's features by position or by
// place, for the commands that hand features on (the feature clipboard, the
// offline copy of a map area, the related-records lookup). Nothing here
// changes the dataset.
#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {

// Copies of the features at `indices`, in the order of the list; an index past
// the end is skipped.
std::vector<Feature> features_at(const Dataset& dataset, std::span<const std::size_t> indices);

// Copies of the features whose geometry's extent is non-empty and touches or
// overlaps `area` (shared edges and corners count), in list order. A feature
// without geometry, and every feature when `area` is empty, is left out.
std::vector<Feature> features_in_extent(std::span<const Feature> features,
                                        const geom::Extent& area);

namespace related {

// Adds the display text (`Value::fmt`) of each non-null value of the field at
// `field` among the features at `indices` to `keys`. Positions past the end
// of the features or of a feature's values read as Null.
void key_texts(const Dataset& dataset, std::span<const std::size_t> indices, std::size_t field,
               std::set<std::string>& keys);

}  // namespace related

}  // namespace orvella::data
