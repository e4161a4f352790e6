#pragma once
// Raster warping through a fitted control-point transform: the source image
// is resampled onto a new north-up grid in an output coordinate system that
// covers the whole warped image. Every output pixel centre is taken back to a
// source position (exactly every eighth column and wherever the mapping bends,
// by straight-line interpolation in between) and filled by nearest, bilinear or
// cubic resampling that respects no-data values and alpha bands. The result
// is bounded so that it always fits in memory; its cells never depend on the
// thread count.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/georef/transform.hpp"
#include "analysis/raster/bands.hpp"
#include "analysis/raster/warp_names.hpp"
#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/raster.hpp"

namespace orvella::analysis {

// Most samples a warped grid may take, counted as columns x (rows x bands +
// 7): the 7 stands for what each column costs beside its samples.
inline constexpr double kMaxWarpSamples = 120'000'000.0;

struct WarpOptions {
    // The output cell size in the output system's units; worked out from the
    // ground size of the source's middle pixel when absent.
    std::optional<double> cell_size;
    // The result's name.
    std::string name;
    // The output system.
    data::Crs crs = data::Crs::lonlat();
    // The system of the control points' x and y.
    data::Crs points_crs = data::Crs::lonlat();
    WarpResampling resampling = WarpResampling::Bilinear;
};

// The grid a warp makes, worked out without touching a pixel: its size, band
// count and placing.
struct WarpGrid {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t bands = 0;
    data::GeoTransform georef;
};

// The grid `warp_raster` would make of the same arguments, or its refusal.
base::Result<WarpGrid> warp_grid(const data::RasterGrid& source, const georef::FittedTransform& fit,
                                 const WarpOptions& options);

// `source` (its own georeferencing ignored; a `full_size` scales its pixels to
// the full-resolution pixels the fit was made in) warped through `fit` onto a
// grid in `options.crs`. A one-band UInt8 grey or a three-band RGB source with
// neither a no-data value nor an alpha band gains an "Alpha" band, 255 inside
// the image and 0 outside; outside pixels otherwise hold 0 (with alpha), the
// no-data value or NaN. Refusals: "the image's edge can't be placed in the
// output coordinate system", the antimeridian and "on a line" messages, the
// cell size messages, "band sizes don't match the raster size", the errors of
// the coordinate-system transforms and of `RasterGrid::make`. Rows are shared
// out over `rows.threads`.
base::Result<data::RasterGrid> warp_raster(const data::RasterGrid& source,
                                           const georef::FittedTransform& fit,
                                           const WarpOptions& options,
                                           rasterops::RowOptions rows = {});

}  // namespace orvella::analysis
