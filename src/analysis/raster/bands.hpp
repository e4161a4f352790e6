#pragma once
// The pixel-level ground the raster analyses stand on: which samples count,
// how a band's samples are reached, how a band is sampled at a longitude and
// latitude, how one raster's band is carried onto another raster's grid, and
// how result arrays become a new 32-bit float raster. Band indices are
// 0-based here; messages show them counted from 1. Nothing here keeps state
// or changes the rasters it is given.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/cores.hpp"
#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis::rasterops {

// How an operation that works row by row runs: its rows are shared out over
// `threads` (0 takes one per processor the process may run on, its CPU
// affinity). The cells never depend on it.
struct RowOptions {
    unsigned threads = 0;
};

// The threads `options` asks for, 0 resolved to the usable cores.
inline unsigned threads_of(const RowOptions& options) {
    return options.threads != 0 ? options.threads : base::usable_cores();
}

// A sample has a value when it is finite and, when the raster has a no-data
// value (narrowed to 32 bits, `RasterGrid::nodata_f32`), differs from it.
// Every operation that skips no-data asks this.
inline bool valid_sample(float sample, std::optional<float> nodata) {
    return nodata ? data::SampleValidity<true>{*nodata}(sample)
                  : data::SampleValidity<false>{}(sample);
}

// The same rule with whether there is a no-data value fixed at compile time.
using data::SampleValidity;

// The samples of band `index` (borrowed from the raster), or "{name} has no
// band {index + 1}".
base::Result<std::span<const float>> band_values(const data::RasterGrid& raster, std::size_t index);
// The samples of every band asked for, in the order asked; the first index
// the raster does not have fails as above and nothing is returned.
base::Result<std::vector<std::span<const float>>> band_values(const data::RasterGrid& raster,
                                                              std::span<const std::size_t> indices);

// The sample at the cell nearest (column, row) inside the grid (each clamped
// to the grid), when it lies inside `samples` and is valid.
std::optional<float> cell_at_clamped(const data::RasterGrid& raster, std::span<const float> samples,
                                     std::int64_t column, std::int64_t row);

// Band `band` at a longitude/latitude: the bilinear blend of the four pixel
// centres around the point when all four are inside the grid and valid, else
// the nearest pixel (halves away from zero) when that one is; nothing when
// the point does not convert into the raster's system or has no valid pixel.
std::optional<double> sample_bilinear(const data::RasterGrid& raster, std::size_t band, double lon,
                                      double lat);

// Band `band` of `source` on the grid of `target`: width x height samples of
// the target, each the source cell that contains the target cell's centre
// (no blending), `ANALYSIS_NODATA` where there is none. Rasters on the same
// grid and system are copied cell for cell. "{name} has no coordinates:
// georeference it first (raster.georeference)" for either raster without
// coordinates (source first), "{source} has no band {band + 1}".
base::Result<std::vector<float>> align_band(const data::RasterGrid& source, std::size_t band,
                                            const data::RasterGrid& target);

// A 32-bit float raster named `name` over the grid and system of `source`,
// holding `bands` (width x height samples each), no-data `ANALYSIS_NODATA`;
// the source must have coordinates, and the constructor's refusals come back
// as they are.
base::Result<data::RasterGrid> new_float32(const data::RasterGrid& source, std::string name,
                                           std::vector<std::vector<float>> bands);

// The pixel vector at sample position `position`: one sample per band array,
// widened to 64 bits; none as soon as a band ends before the position or its
// sample is not valid (`nodata` narrowed to 32 bits). No bands give an empty
// vector.
std::optional<std::vector<double>> pixel_values(std::span<const std::span<const float>> bands,
                                                std::size_t position, std::optional<double> nodata);

// The pixel vector at (column, row) over the bands asked for, in that order;
// none when the cell lies outside the grid, a band is missing or too short,
// or any sample is not valid. The 64-bit form widens the samples, the 32-bit
// form keeps them as they are.
std::optional<std::vector<double>> pixel_values_at(const data::RasterGrid& raster,
                                                   std::int64_t column, std::int64_t row,
                                                   std::span<const std::size_t> bands);
std::optional<std::vector<float>> pixel_values_at_f32(const data::RasterGrid& raster,
                                                      std::int64_t column, std::int64_t row,
                                                      std::span<const std::size_t> bands);

// A grid that rings are carried onto: the transform from longitude/latitude
// into its system, the corner of its first cell and its cell size.
struct GridDescription {
    data::CrsTransform transform = data::CrsTransform::identity();
    double origin_x = 0.0;
    double origin_y = 0.0;
    double cell_x = 1.0;
    double cell_y = -1.0;
};

// The rings of one longitude/latitude polygon (outline first, then holes) in
// fractional columns and rows of `grid`, every coordinate kept in order;
// none for the whole polygon when a ring has fewer than 3 coordinates or any
// coordinate is not finite, does not convert, or lands on a non-finite
// column or row.
std::optional<std::vector<geom::Ring>> rings_to_pixels(std::span<const geom::Ring> rings,
                                                       const GridDescription& grid);

}  // namespace orvella::analysis::rasterops
