#include "analysis/raster/reclassify.hpp"

#include "analysis/raster/bands.hpp"
#include "base/order.hpp"

namespace orvella::analysis::rasterops {

base::Result<std::vector<float>> reclassify_ranges(const data::RasterGrid& raster, std::size_t band,
                                                   std::span<const ValueRange> ranges,
                                                   bool keep_unmatched) {
    auto samples = band_values(raster, band);
    if (!samples) return base::fail(std::move(samples.error()));
    const std::optional<float> nodata = raster.nodata_f32();
    std::vector<float> out(samples->size(), ANALYSIS_NODATA);
    for (std::size_t i = 0; i < samples->size(); ++i) {
        const float sample = (*samples)[i];
        if (!valid_sample(sample, nodata)) continue;
        const double value = sample;
        bool matched = false;
        for (const ValueRange& range : ranges) {
            if (range.low <= value && value < range.high) {
                out[i] = base::f64_to_f32(range.score);
                matched = true;
                break;
            }
        }
        if (!matched && keep_unmatched) out[i] = sample;
    }
    return out;
}

base::Result<std::vector<float>> weighted_overlay(std::span<const Criterion> criteria) {
    if (criteria.empty()) return base::fail("give at least one criterion");
    const std::size_t cells = criteria.front().samples.size();
    double total = 0.0;
    for (const Criterion& criterion : criteria) {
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
