#pragma once
// The per-pixel rules the raster analyses share, and the no-data marker of
// the 32-bit float rasters they make.
#include <cstddef>
#include <optional>
#include <span>

namespace orvella::analysis {

// The 32-bit float nearest to -3.4e38 (bits FF7FC99E): a cell without a result.
inline constexpr float ANALYSIS_NODATA = -3.4e38f;

// One criterion of a weighted overlay: its scores, one per pixel, and weight.
struct OverlayCriterion {
    std::span<const float> samples;
    double weight = 0.0;
};

// Pixel i of a weighted overlay: no data when any criterion has no finite
// score there (its samples end before i, or hold the marker), whatever its
// weight; otherwise the sum of max(weight, 0) x score over the criteria
// divided by `divisor`, in 64-bit floats, stored as a 32-bit float (no data
// when that is not finite). No criteria give 0.
float weighted_overlay_pixel(std::span<const OverlayCriterion> criteria, std::size_t i,
                             double divisor);

// A band sample as the aligned band holds it: the marker when the sample is
// not finite or equals the band's no-data value, else the sample.
float aligned_sample(float sample, std::optional<float> band_nodata);

}  // namespace orvella::analysis
