#pragma once
// Features of several parts (rings, parts of multi-lines and multi-polygons)
// drawn as one path, built in buffers kept from one shape to the next so
// that drawing many shapes does not allocate a path for each.
#include <span>
#include <vector>

#include "geom/geometry.hpp"
#include "render/draw/path.hpp"

namespace orvella::render {

// The two buffers of a path builder left by the previous shape, or none.
struct PathBuilderCache {
    std::vector<PathBuilder::Verb> verbs;
    std::vector<PathPoint> points;
    bool held = false;
};

// Buffers of paths of more points are released rather than kept.
inline constexpr std::size_t kKeptPathPoints = 16'384;

}  // namespace orvella::render
