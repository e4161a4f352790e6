/*
 * Turns criterion scores and band samples into output pixels, with the finite marker
 * ANALYSIS_NODATA standing in for missing or non-finite values.
 */
#include "analysis/raster/pixels.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "analysis/raster/bands.hpp"
#include "base/order.hpp"

namespace orvella::analysis {

// Cells are matched to the marker by exact equality, so its bits must not shift.
static_assert(std::bit_cast<std::uint32_t>(ANALYSIS_NODATA) == 0xFF7FC99Eu);

float weighted_overlay_pixel(std::span<const OverlayCriterion> criteria, std::size_t i,
                             double divisor) {
    if (criteria.empty()) return 0.0f;
    double sum = 0.0;
    for (const OverlayCriterion& criterion : criteria) {
        if (i >= criterion.samples.size()) return ANALYSIS_NODATA;
        const float score = criterion.samples[i];
        // The marker is itself finite, so isfinite alone would let it into the sum.
        if (!std::isfinite(score) || score == ANALYSIS_NODATA) return ANALYSIS_NODATA;
        // A NaN weight counts as 0 too.
        const double weight = criterion.weight > 0.0 ? criterion.weight : 0.0;
        sum += weight * static_cast<double>(score);
    }
    // A divisor of 0 (no positive weight) has no value to give.
    const float pixel = base::f64_to_f32(sum / divisor);
    // Scores 2 and 4 with weights 1 and 3 over a divisor of 4 give 14 / 4 = 3.5.
    return std::isfinite(pixel) ? pixel : ANALYSIS_NODATA;
}

float aligned_sample(float sample, std::optional<float> band_nodata) {
    return rasterops::valid_sample(sample, band_nodata) ? sample : ANALYSIS_NODATA;
}

}  // namespace orvella::analysis
