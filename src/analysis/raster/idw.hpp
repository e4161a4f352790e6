#pragma once
// Inverse-distance-weighted interpolation of values measured at scattered
// longitude/latitude points onto a new regular longitude/latitude grid.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// A value measured at a place: longitude x, latitude y, in degrees.
struct IdwSample {
    double x = 0.0;
    double y = 0.0;
    double value = 0.0;
    bool operator==(const IdwSample&) const = default;
};

// How the grid is computed. The cells never depend on it.
struct IdwOptions {
    // Threads that compute cells; 0 takes one per processor the process may
    // run on (its CPU affinity).
    unsigned threads = 0;
};

// The most cells a grid may have, and the most point-to-cell distances it may
// compute (cells times points).
inline constexpr std::uint64_t kIdwMostCells = 16'000'000;
inline constexpr std::uint64_t kIdwMostWork = 400'000'000;

// A one-band Float32 grid named `name` over `extent` (degrees) with square
// cells of `cell` degrees: max(ceil(span / cell), 1) cells along each axis,
// row 0 at the northern edge, no-data ANALYSIS_NODATA. A cell takes the
// value of the first point closer than 1e-12 degrees to its centre, else the
// mean of the point values weighted by (dmin / d)^power, d the distance from
// the centre with the east-west difference shrunk by the cosine of the
// centre's latitude and dmin the least of them. With 0 < neighbours < the
// number of points only that many nearest points count (the order of equal
// distances is not fixed). A cell without a finite value is no data.
// Fails, checked in this order, with "interpolation needs at least two points
// with values", "the cell size must be positive", "the area to interpolate
// over is empty", "{c} × {r} cells is too many; use a larger cell size",
// "{c} × {r} cells from {n} points is too much work; use a larger cell size",
// "the distance coefficient must be zero or more", or the raster's own refusal.
// The box around the samples' finite places grown on each side by a
// twentieth of its width (east-west) or height (north-south), at least 0.01
// degrees, so that no point sits on the grid's edge; the empty box when no
// sample has a finite place.
geom::Extent padded_box(std::span<const IdwSample> samples);

base::Result<data::RasterGrid> idw_grid(std::span<const IdwSample> points,
                                        const geom::Extent& extent, double cell, double power,
                                        std::size_t neighbours, std::string name,
                                        const IdwOptions& options = {});

}  // namespace orvella::analysis
