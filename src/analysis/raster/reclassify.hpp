#pragma once
// Scoring a band by value ranges, and adding score grids with weights: the
// two pixel operations behind a suitability model.
#include <cstddef>
#include <span>
#include <vector>

#include "analysis/raster/pixels.hpp"
#include "base/result.hpp"
#include "data/raster.hpp"

namespace orvella::analysis::rasterops {

// Values from `low` (inclusive) up to `high` (exclusive) score `score`.
struct ValueRange {
    double low = 0.0;
    double high = 0.0;
    double score = 0.0;
};

// One score grid of an overlay (borrowed, one score per cell, row-major) and
// its weight.
using Criterion = analysis::OverlayCriterion;

// Band `band` scored cell by cell: the score of the first range that holds
// the sample (widened to 64 bits), narrowed to 32 bits; a valid sample no
// range holds stays as it is with `keep_unmatched`, else it has no score;
// invalid samples get `ANALYSIS_NODATA`. "{name} has no band {band + 1}".
base::Result<std::vector<float>> reclassify_ranges(const data::RasterGrid& raster, std::size_t band,
                                                   std::span<const ValueRange> ranges,
                                                   bool keep_unmatched);

// The criteria added cell by cell, each score times max(weight, 0) over the
// sum W of those weights (`weighted_overlay_pixel`); a cell where any
// criterion has no finite score, whatever its weight, has none. Fails, in
// this order, with "give at least one criterion", "criteria must share a
// grid" (a criterion with another cell count than the first) and "the
// weights must add up to more than zero" (W <= 0, NaN weights counting 0).
base::Result<std::vector<float>> weighted_overlay(std::span<const Criterion> criteria);

}  // namespace orvella::analysis::rasterops
