/*
 * Checks the inputs of two whole-grid operations and leaves the cell values to helpers.
 * reclassify_ranges fetches a band and hands it to remap_values; weighted_overlay totals the
 * weights once, then calls weighted_overlay_pixel for each cell with that total as divisor.
 */
#include "analysis/raster/reclassify.hpp"

#include "analysis/raster/bands.hpp"
#include "analysis/raster/classify.hpp"

namespace orvella::analysis::rasterops {

base::Result<std::vector<float>> reclassify_ranges(const data::RasterGrid& raster, std::size_t band,
                                                   std::span<const ValueRange> ranges,
                                                   bool keep_unmatched) {
    auto samples = band_values(raster, band);
    if (!samples) return base::fail(std::move(samples.error()));
    return remap_values(*samples, raster.nodata, ranges, keep_unmatched);
}

base::Result<std::vector<float>> weighted_overlay(std::span<const Criterion> criteria) {
    if (criteria.empty()) return base::fail("give at least one criterion");
    const std::size_t cells = criteria.front().samples.size();
    // Sums the positive weights alone, matching what the pixel function multiplies by: weights 3,
    // 1 and -2 give 4.
    double total = 0.0;
    for (const Criterion& criterion : criteria) {
        // Equal counts let one index i reach a score in each criterion.
        if (criterion.samples.size() != cells) return base::fail("criteria must share a grid");
        // Written so that a NaN weight adds nothing.
        if (criterion.weight > 0.0) total += criterion.weight;
    }
    if (!(total > 0.0)) return base::fail("the weights must add up to more than zero");
    std::vector<float> out(cells);
    for (std::size_t i = 0; i < cells; ++i) out[i] = weighted_overlay_pixel(criteria, i, total);
    return out;
}

}  // namespace orvella::analysis::rasterops
