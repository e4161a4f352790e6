// Counts over the coordinates of GeoJSON geometries that GDAL's programs
// wrote, for comparing a reader's geometries with the peer's.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>

#include "geom/geometry.hpp"

namespace orvella::tests {

// The positions in a "coordinates" value, at any depth.
inline std::size_t geojson_vertices(const nlohmann::json& coords) {
    if (coords.is_array() && !coords.empty() && coords[0].is_number()) return 1;
    std::size_t n = 0;
    for (const nlohmann::json& c : coords) n += geojson_vertices(c);
    return n;
}

// The box of the positions in a "coordinates" value, widened into `box`.
inline void geojson_extent(const nlohmann::json& coords, geom::Extent& box) {
    if (coords.is_array() && coords.size() >= 2 && coords[0].is_number()) {
        box.include(geom::Coord{coords[0].get<double>(), coords[1].get<double>()});
        return;
    }
    for (const nlohmann::json& c : coords) geojson_extent(c, box);
}

}  // namespace orvella::tests
