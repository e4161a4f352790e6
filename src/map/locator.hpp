#pragma once
// The features of a layout's locator map: copies with polygon outlines
// simplified so that a small overview map draws quickly.
#include <vector>

#include "data/dataset.hpp"

namespace orvella::map::locator {

// Copies of the features (id and attributes kept). A multipolygon is
// simplified with `metres` of tolerance and the result kept only when every
// ring still has at least 4 points; every other geometry, and a polygon that
// would collapse, is copied unchanged.
std::vector<data::Feature> simplify_features(const std::vector<data::Feature>& features,
                                             double metres);

}  // namespace orvella::map::locator
