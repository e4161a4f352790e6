#pragma once
// The drawing context of one frame: the screen projection (a flat view with
// bearing and pitch, or a globe), the frame's view and pixel ratio, and the
// marker sprite cache. It turns lines and rings of map points into clipped
// sub-paths and paints lines, stacked line strokes, polygons, markers and the
// selection highlight onto a pixmap. It lives for one frame on the thread
// that draws it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "geom/geometry.hpp"
#include "map/projection/globe.hpp"
#include "map/style/color.hpp"
#include "render/draw/path.hpp"
#include "render/pixmap.hpp"
#include "render/view/view.hpp"

namespace orvella::map {
struct Symbol;
struct LineStroke;
}  // namespace orvella::map

namespace orvella::render {

// The highlight colour of selected features; polygon fills use it at alpha 40.
inline constexpr map::Color kHighlightColor = map::Color::rgba(0, 229, 255, 255);

// Dash phases of the sub-paths appended to one path: empty while every
// sub-path starts at phase 0, else one phase per sub-path.
struct SubpathPhases {
    std::vector<float> phases;
    std::uint64_t count = 0;
};

class MarkerSpriteCache;  // the painter's, keyed by symbol and quarter-pixel phase
struct PathBuilderCache;  // the painter's path buffers, kept from one shape to the next

// Where the view puts a map point: nothing only for a hidden globe point.
// (Flat: map units; globe: longitude/latitude.)
std::optional<std::array<double, 2>> to_view(const map::GlobeView* globe, const RenderView& view,
                                             double x, double y);

// Longitude/latitude points (degrees) as unit-sphere points in the globe's
// camera frame (right, up, toward the eye), each step bent along the great
// circle; points that are not finite are skipped.
std::vector<map::globe::Vec3> globe_camera_points(const map::GlobeView& globe,
                                                  std::span<const geom::Coord> points);

// A map point raised by an elevation (metres) in a possibly tilted camera:
// view pixels, a size factor (0.25..2) and a fade that reaches 1 where the
// point is sixteen times as far as the view centre. Nothing behind the near
// limit or beyond that distance.
struct ElevatedPoint {
    double x = 0, y = 0;
    double size = 1;
    double fade = 0;
};
std::optional<ElevatedPoint> project_elevated(const std::array<double, 3>& point,
                                              const CameraModel& camera);

class FeaturePainter {
  public:
    // `globe` set draws a globe frame (points are longitude/latitude); the
    // view must outlive the painter.
    FeaturePainter(const RenderView& view, std::optional<map::GlobeView> globe);
    ~FeaturePainter();
    // A copy starts with its own empty sprite cache: sprites are drawn at
    // the painter's ratio, which a copy may change.
    FeaturePainter(const FeaturePainter&);
    FeaturePainter& operator=(const FeaturePainter&);

    const RenderView& view() const { return *view_; }
    const map::GlobeView* globe() const { return globe_ ? &*globe_ : nullptr; }
    float pixel_ratio() const { return ratio_; }
    // A copy whose widths and sizes use another ratio (reference scales);
    // positions keep the view's own ratio.
    FeaturePainter with_pixel_ratio(float ratio) const;

    // The frame's visible extent enlarged by 5 % (map units; empty on a globe).
    geom::Extent padded_extent;
    bool wireframe = false;

    // ---- projection ----
    // Device pixels; (NaN, NaN) for a hidden globe point.
    std::array<float, 2> to_screen(double x, double y) const;
    // One line or ring as clipped sub-paths (flat: phases recorded).
    void append_path(PathBuilder& path, std::span<const geom::Coord> points, bool closed,
                     SubpathPhases& phases) const;
    // As `append_path` without phases (masks, outlines).
    void push_path(PathBuilder& path, std::span<const geom::Coord> points, bool closed) const;

    // ---- painting ----
    void stroke_lines(Pixmap& target, std::span<const geom::Line> parts, const Paint& paint,
                      float width) const;
    void draw_line_strokes_for(Pixmap& target, std::span<const geom::Line> parts,
                               const map::Symbol& symbol,
                               std::span<const map::LineStroke> strokes) const;
    void draw_line_strokes(Pixmap& target, const PathBuilder& path, const map::Symbol& symbol,
                           std::span<const map::LineStroke> strokes,
                           const SubpathPhases& phases) const;
    // Outline width in view pixels.
    void fill_polygons(Pixmap& target, std::span<const geom::Polygon> polygons,
                       std::optional<Paint> fill,
                       std::optional<std::pair<Paint, float>> outline) const;
    void draw_marker_cached(Pixmap& target, double x, double y, const map::Symbol& symbol);
    void draw_marker_highlighted(Pixmap& target, double x, double y,
                                 const map::Symbol& symbol) const;
    void draw_selected(Pixmap& target, const geom::Geometry& geometry, const map::Symbol& symbol,
                       std::span<const map::LineStroke> strokes);

    // Entries of the marker sprite cache (sprites and markers too large to keep).
    std::size_t sprite_count() const;
    // The buffers lines and polygons are built in, one shape after another
    // (a copy of the painter starts with its own).
    PathBuilderCache& path_cache() const { return *paths_; }

  private:
    const RenderView* view_;
    std::optional<map::GlobeView> globe_;
    float ratio_ = 1;
    std::shared_ptr<MarkerSpriteCache> sprites_;
    std::shared_ptr<PathBuilderCache> paths_;
};

// ---- markers and pixel blending (device pixels) ----
void draw_marker(Pixmap& target, float x, float y, const map::Symbol& symbol,
                 std::optional<map::Color> halo, float ratio);
void draw_marker_sprite(Pixmap& sprite, std::uint32_t radius, int qx, int qy,
                        const map::Symbol& symbol, float ratio);
void blend_pixmap(Pixmap& target, const Pixmap& source, std::int64_t x, std::int64_t y);
void blend_dot(Pixmap& target, float x, float y, map::Color color, float opacity);

// ---- path building (device pixels) ----
void push_polyline(PathBuilder& path, std::span<const std::array<double, 2>> points, bool close);
void push_offset_polyline(PathBuilder& path, std::span<const PathPoint> points, float distance);

}  // namespace orvella::render
