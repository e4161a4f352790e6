#pragma once
// The built-in world outline: Natural Earth 1:110m country outlines held in
// the program as two GeoJSON documents, one per worldview. The map drawing
// fills it as the land backdrop; the countries sample and the World Atlas
// sample read its text as a layer. The outline copies follow the worldview
// current at the call and are built once each, on first use.
#include <string_view>
#include <vector>

#include "geom/geometry.hpp"
#include "map/worldview.hpp"

namespace orvella::map {

namespace world_outline {

// The GeoJSON document of a worldview (a FeatureCollection with the nine
// properties name, iso_a3, continent, region_un, subregion, pop_est, gdp_md,
// economy and income_grp).
std::string_view text(Worldview view);
// One geometry per feature that has one, in document order, in Web Mercator
// metres (properties dropped). An unreadable document warns once and gives an
// empty outline.
const std::vector<geom::Geometry>& mercator();
// The Mercator outline brought back to degrees: every latitude lies within
// ±85.05112878.
const std::vector<geom::Geometry>& lonlat();

}  // namespace world_outline

namespace geo {

// Spherical Web Mercator (R = 6378137) of every coordinate, latitude first
// clamped to ±85.05112878; kind and structure kept.
geom::Geometry lonlat_to_mercator(const geom::Geometry& g);
geom::Geometry mercator_to_lonlat(const geom::Geometry& g);

}  // namespace geo

}  // namespace orvella::map
