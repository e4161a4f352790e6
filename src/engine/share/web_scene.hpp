#pragma once
// A map as one self-contained glTF 2.0 scene: every visible vector layer a
// mesh (polygons extruded by the layer's extrusion, lines at their height,
// points as pins), features merged by fill colour, the binary data embedded
// as a base64 data URI, and a perspective camera that reproduces the view.
#include <string>

#include "base/result.hpp"

namespace orvella::map {
struct Map;
}

namespace orvella::engine::web_scene {

// The glTF text of `map` seen through a viewport of width x height pixels;
// "the map has no features to put in a scene" or "the scene would be too
// large; share fewer features" otherwise. Reads the map only.
base::Result<std::string> build_gltf(const map::Map& map, double width, double height);

}  // namespace orvella::engine::web_scene
