#pragma once
// The styled features under a point of a vector-styled web layer: the
// style's layers from the top down, the decoded tiles of each layer's source
// around the point, and a hit test with a radius from how the layer draws
// its features.
#include <cstdint>
#include <string>
#include <vector>

#include "tiles/source/tile_source.hpp"
#include "tiles/vector/vector_tile.hpp"

namespace orvella::tiles {

struct StyleHit {
    std::string layer_id;      // the style layer's `id`
    std::string source_layer;  // the vector-tile layer the feature came from
    std::vector<TileProperty> properties;
    TileGeometryType geometry_type = TileGeometryType::Unknown;
    bool operator==(const StyleHit&) const = default;
};

// At most `max_hits` hits at Web Mercator (x, y), top layer first.
std::vector<StyleHit> identify_style_features(const TileSourceSpec& address, double x, double y,
                                              double resolution, float tolerance,
                                              std::size_t max_hits);

}  // namespace orvella::tiles
