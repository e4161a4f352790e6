#pragma once
// Features of several parts (rings, parts of multi-lines and multi-polygons)
// drawn as one path, built in buffers kept from one shape to the next so
// that drawing many shapes does not allocate a path for each.
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "geom/geometry.hpp"
#include "render/draw/painter.hpp"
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

// A path builder working in a cache's buffers for one shape: it takes them
// out on construction (the cache is empty meanwhile, fresh buffers when it
// held none) and, when it goes, puts them back if the path it holds has at
// least two verbs and at most `kKeptPathPoints` points; otherwise they are
// released and the cache stays empty.
class KeptPath {
  public:
    explicit KeptPath(PathBuilderCache& cache);
    ~KeptPath();
    KeptPath(const KeptPath&) = delete;
    KeptPath& operator=(const KeptPath&) = delete;
    PathBuilder& path() { return path_; }

  private:
    PathBuilderCache& cache_;
    PathBuilder path_;
};

// The parts of one shape: lines (open sub-paths) or the rings of polygons
// (closed sub-paths, each polygon's outline before its holes).
using ShapeParts = std::variant<std::span<const geom::Line>, std::span<const geom::Polygon>>;

// What a shape is drawn with: a fill and/or a line along every sub-path.
// The pen's width is in view pixels: drawn times the painter's pixel ratio
// and not below `min_width` device pixels (a pen that comes out at 0 or not
// finite draws no line).
struct ShapeStyle {
    std::optional<Paint> fill;
    std::optional<Paint> line;
    Stroke pen;
    float min_width = 0;
};

// One part projected by the painter's view and appended as clipped sub-paths.
void append_part_path(const FeaturePainter& painter, PathBuilder& path,
                      std::span<const geom::Coord> points, bool closed);
// The fill (by `rule`), then the line, of a finished path.
void fill_stroke_path(const FeaturePainter& painter, Pixmap& target, const PathBuilder& path,
                      const ShapeStyle& style, FillRule rule, const ClipRegion* clip);
// Every part appended to one path built in the cache's buffers, which is
// then filled and stroked; a path of fewer than two verbs draws nothing.
void draw_multipart_path(PathBuilderCache& cache, const FeaturePainter& painter, Pixmap& target,
                         ShapeParts parts, const ShapeStyle& style, FillRule rule,
                         const ClipRegion* clip = nullptr);

}  // namespace orvella::render
