#pragma once
// The sample of a raster band that band summaries are computed from: every
// n-th value, with the values a style does not draw read as NaN.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace orvella::map {

// Takes values 0, n, 2n, ... (n 0 counts as 1). A taken value becomes NaN when
// it is not finite, equals the no-data value (as a 32-bit float), is in
// `excluded` (ascending; compared as 32-bit floats, -0 equal to 0), or when a
// bound is present and "outside" (above `high` or below `low`, a NaN bound
// counting every value as beyond it) differs from `outside`: with `outside`
// set only values beyond the bounds are kept, without it only those within.
std::vector<float> band_sample_values(std::span<const float> values, std::size_t n,
                                      std::optional<double> nodata,
                                      std::span<const double> excluded, std::optional<double> low,
                                      std::optional<double> high, bool outside);

}  // namespace orvella::map
