#pragma once
// What can be seen over an elevation band: the band read along a line on the
// ground (a profile), which points of such a line an observer sees, and
// which cells around an observer are in sight (a viewshed). Distant terrain
// sinks below the observer's horizontal with the earth's curvature, softened
// by atmospheric refraction. Band indices are 0-based.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "base/result.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis::rasterops {

// At a distance d metres, terrain sinks by d^2 / EARTH_CURVATURE_DIVISOR:
// twice an effective earth radius of 4/3 x 6,371,000 m, refraction bending
// the sight lines back down a little.
inline constexpr double EARTH_CURVATURE_DIVISOR = 2.0 * (4.0 / 3.0 * 6371000.0);

// One point of a profile: where it is, how far along the line (metres), and
// the band's value there when it has one.
struct ProfileSample {
    double lon = 0.0;
    double lat = 0.0;
    double distance = 0.0;
    std::optional<double> value;
};

// One point of a line of sight and whether the observer sees it.
struct SightSample {
    bool has_value = false;
    double value = 0.0;
    double distance = 0.0;
    double lon = 0.0;
    double lat = 0.0;
    bool visible = false;
};

// Every sample from the observer (first) to the target (last), and whether
// the target is seen.
struct LineOfSight {
    bool target_visible = false;
    std::vector<SightSample> samples;
};

// The most samples a profile or a line of sight takes.
inline constexpr std::size_t MAX_PROFILE_SAMPLES = 10000;

// Band `band` along the longitude/latitude line `line` at `count` points
// (at least 2, at most MAX_PROFILE_SAMPLES) evenly spaced by great-circle
// distance, the first at the line's start and the last at its end, each
// value the band's bilinear sample (`sample_bilinear`). A line without
// length gives one sample at its first point; an empty line gives none.
std::vector<ProfileSample> sample_line(const data::RasterGrid& raster, std::size_t band,
                                       std::span<const geom::Coord> line, std::size_t count);

// Which of `count` profile samples from the observer to the target the
// observer sees, its eye `observer_height` metres above the ground and the
// target raised by `target_height` (the last sample only). A sample without a
// value is not seen and hides nothing. Nothing when the profile is empty or
// the observer's sample has no value.
std::optional<LineOfSight> line_of_sight(const data::RasterGrid& raster, std::size_t band,
                                         double observer_lon, double observer_lat,
                                         double target_lon, double target_lat,
                                         double observer_height, double target_height,
                                         std::size_t count);

// The cells an observer `height` metres above the cell at (lon, lat) sees
// within `radius` metres: one value per raster cell, row-major, 1 seen, 0
// hidden, ANALYSIS_NODATA outside the radius or without a valid elevation.
// Each cell is decided by its own straight ray from the observer's cell
// (no shared horizon); the observer's cell and its eight neighbours are
// always seen. The ray is looked at once per cell along its longer axis
// (the columns when the two are equal), where it crosses a whole column
// (or row): the ground there is the linear blend, across the other axis,
// of the two cells the ray passes between (the one holding an elevation
// when the other does not; no ground at all when neither does, which hides
// nothing). A point blocks when its angle from the eye, the ground lowered
// for the curvature at the point's distance, rises strictly above the
// target's. Refuses, in this order: "the observer is outside the raster",
// "the observer stands on no-data" (also for a band the raster does not
// have), "the raster's cells or the radius have no size", "the radius
// covers too many cells; use a smaller radius" (a reach of more than
// 100,000 cells along either axis; or, on the window the radius reaches
// clipped to the raster, more than 25,000,000 cells or more than
// 400,000,000 cell visits, its cells times half the largest step count in
// it plus one; counted before anything is allocated).
base::Result<std::vector<float>> viewshed(const data::RasterGrid& raster, std::size_t band,
                                          double lon, double lat, double height, double radius,
                                          RowOptions options = {});

}  // namespace orvella::analysis::rasterops
