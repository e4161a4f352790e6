#pragma once
// A named, saved look for feature layers: a renderer, a labelling and a
// transparency, with the kind of layer they are for. The project keeps a list
// of them and style files carry them from one project to another.
#include <string>

#include "geom/geometry.hpp"
#include "map/style/labels.hpp"
#include "map/style/renderer.hpp"

namespace orvella::engine {

struct StyleItem {
    std::string name;  // found by the style commands with ASCII letter case ignored
    geom::GeometryType geometry = geom::GeometryType::Point;  // None: a table without geometry
    map::Renderer renderer;
    map::Labeling labels;      // held normalised
    float transparency = 0.f;  // percent: 0 opaque, 100 fully transparent

    bool operator==(const StyleItem&) const = default;
};

}  // namespace orvella::engine
