#pragma once
// The numbers a field holds, each at the place its feature is labelled: the
// measurements that interpolating a point layer's field starts from.
#include <cstddef>
#include <vector>

#include "analysis/raster/idw.hpp"
#include "data/dataset.hpp"

namespace orvella::analysis {

// A feature's number at its label point, in the dataset's coordinates: the
// sample an interpolation starts from.
using ValuePoint = IdwSample;

// `feature_value_points`: for every feature, in order, that has a geometry
// with a label point and whose value at `field` is a number
// (data::Value::as_f64: an integer, a finite float, a text read as a
// finite number once trimmed, a boolean as 1 or 0), that point and number.
// Other features, and every feature when `field` is past a feature's
// values, are skipped.
std::vector<ValuePoint> feature_value_points(const data::Dataset& dataset, std::size_t field);

}  // namespace orvella::analysis
