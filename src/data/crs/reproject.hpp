#pragma once
// Conversions of coordinate lists and whole geometries between a coordinate
// system and WGS 84 longitude/latitude, one coordinate at a time through a
// CrsTransform. A conversion never changes a geometry's shape: a coordinate that
// cannot be converted becomes the quiet NaN pair in place and nothing is
// removed; callers that need clean data test the result for non-finite
// coordinates afterwards.
#include <cstdint>
#include <span>
#include <vector>

#include "data/crs/crs.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {

struct Feature;

// The value written for each component of a coordinate that failed to convert:
// the quiet NaN with bit pattern 0x7FF8000000000000.
double failed_coordinate_value();

// Single lists. Each output has exactly its input's length and is allocated once.
std::vector<geom::Coord> coords_to_lonlat(const std::vector<geom::Coord>& coords,
                                          const CrsTransform& t);
std::vector<geom::Coord> coords_from_lonlat(const std::vector<geom::Coord>& coords,
                                            const CrsTransform& t);
// Swaps each pair first when `swap` is set (the source lists northing first),
// then converts when a transform is given; without one the (possibly swapped)
// pairs pass through unchanged. An Identity transform is a given transform, so
// a non-finite pair still becomes the NaN pair through it.
std::vector<geom::Coord> coords_to_lonlat_axis_ordered(const std::vector<geom::Coord>& coords,
                                                       bool swap, const CrsTransform* t);

// Lists of lists (the lines of a multi-line, the rings of one polygon): the
// matching single-list conversion applied to every inner list in order.
std::vector<std::vector<geom::Coord>> coord_lists_to_lonlat(
    const std::vector<std::vector<geom::Coord>>& lists, const CrsTransform& t);
std::vector<std::vector<geom::Coord>> coord_lists_from_lonlat(
    const std::vector<std::vector<geom::Coord>>& lists, const CrsTransform& t);
std::vector<std::vector<geom::Coord>> coord_lists_to_lonlat_axis_ordered(
    const std::vector<std::vector<geom::Coord>>& lists, bool swap, const CrsTransform* t);

// Whole geometries. The geometry is taken over and converted in place: its
// point, part and ring lists are reused for the result, so nothing is
// allocated. Same variant, same parts, rings and coordinates, same order.
geom::Geometry geometry_to_lonlat(geom::Geometry g, const CrsTransform& t);
geom::Geometry geometry_from_lonlat(geom::Geometry g, const CrsTransform& t);
geom::Geometry geometry_to_lonlat_axis_ordered(geom::Geometry g, bool swap, const CrsTransform* t);

// Every feature's geometry converted to longitude/latitude in place. A feature
// whose geometry does not convert to finite coordinates keeps its attributes
// and loses its geometry; the count of those.
std::uint64_t features_to_lonlat(std::span<Feature> features, const CrsTransform& t);

}  // namespace orvella::data
