// Multi-part shapes through kept path buffers.
#include "render/draw/multipart.hpp"

#include <utility>

namespace orvella::render {

// Builds all parts of a shape into one path and paints it, reusing the buffers of the shape
// before. KeptPath moves the buffers out of the cache, the parts are appended, the path is filled
// and stroked, and the destructor hands the buffers back. The cache is marked empty in between, so
// a second KeptPath on it starts with fresh buffers.
KeptPath::KeptPath(PathBuilderCache& cache) : cache_(cache) {
    if (cache_.held) path_.take_buffers(std::move(cache_.verbs), std::move(cache_.points));
    cache_.verbs = {};
    cache_.points = {};
    cache_.held = false;
}

// Clearing the returned vectors drops their contents but keeps their capacity, which is what the
// next shape reuses.
KeptPath::~KeptPath() {
    if (path_.verbs().size() < 2 || path_.points().size() > kKeptPathPoints) return;
    path_.give_buffers(cache_.verbs, cache_.points);
    cache_.verbs.clear();
    cache_.points.clear();
    cache_.held = true;
}

void append_part_path(const FeaturePainter& painter, PathBuilder& path,
                      std::span<const geom::Coord> points, bool closed) {
    painter.push_path(path, points, closed);
}

void fill_stroke_path(const FeaturePainter& painter, Pixmap& target, const PathBuilder& path,
                      const ShapeStyle& style, FillRule rule, const ClipRegion* clip) {
    // The fill comes first so that the inner half of the line stays visible on top of it.
    if (style.fill) fill_path(target, path, *style.fill, rule, clip);
    if (style.line) {
        Stroke pen = style.pen;
        const float width = pen.width * painter.pixel_ratio();
        // A NaN width gives the floor.
        pen.width = width > style.min_width ? width : style.min_width;
        stroke_path(target, path, *style.line, pen, clip);
    }
}

void draw_multipart_path(PathBuilderCache& cache, const FeaturePainter& painter, Pixmap& target,
                         ShapeParts parts, const ShapeStyle& style, FillRule rule,
                         const ClipRegion* clip) {
    // Must outlive the painting below, because the path is only a reference into it.
    KeptPath kept(cache);
    PathBuilder& path = kept.path();
    if (const auto* lines = std::get_if<std::span<const geom::Line>>(&parts)) {
        for (const geom::Line& line : *lines) append_part_path(painter, path, line, false);
    } else {
        for (const geom::Polygon& polygon : std::get<std::span<const geom::Polygon>>(parts)) {
            for (const geom::Ring& ring : polygon) append_part_path(painter, path, ring, true);
        }
    }
    if (path.verbs().size() < 2) return;
    fill_stroke_path(painter, target, path, style, rule, clip);
}

}  // namespace orvella::render
