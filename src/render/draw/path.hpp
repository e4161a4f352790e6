#pragma once
// Paths and paints for the 2-D rasteriser: a path builder of move, line and
// close verbs over 32-bit device-pixel points, and the fills, strokes and
// compositing that put them onto a `Pixmap`. cairo sits behind these calls;
// its sticky error state and its 24.8 fixed-point limits are kept away here
// (non-finite or non-positive widths, bad dashes and far-off coordinates
// never reach it), so callers may hand over anything.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "map/style/color.hpp"
#include "render/pixmap.hpp"

namespace orvella::render {

enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };
enum class LineCap : std::uint8_t { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin : std::uint8_t { Miter = 0, Round = 1, Bevel = 2 };
// The separable blend modes of layer compositing.
enum class BlendOp : std::uint8_t {
    SourceOver = 0,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    Difference
};

struct PathPoint {
    float x = 0, y = 0;
    bool operator==(const PathPoint&) const = default;
};

class PathBuilder {
  public:
    enum class Verb : std::uint8_t { Move = 0, Line = 1, Close = 2 };

    // A move right after a move replaces it; a line after a close starts a
    // new figure at the last move point.
    void move_to(float x, float y);
    void line_to(float x, float y);
    void close();
    void clear();
    bool empty() const { return verbs_.empty(); }
    std::span<const Verb> verbs() const { return verbs_; }
    std::span<const PathPoint> points() const { return points_; }
    // The point of every verb but Close, in order.
    std::optional<Verb> last_verb() const {
        if (verbs_.empty()) return std::nullopt;
        return verbs_.back();
    }
    // Appends every figure of another path.
    void append(const PathBuilder& other);

    // Builds in these two buffers from now on: they are emptied, their
    // capacity kept, and the builder's own are dropped.
    void take_buffers(std::vector<Verb>&& verbs, std::vector<PathPoint>&& points);
    // Gives the builder's two buffers (with what they hold) away; the builder
    // is left empty.
    void give_buffers(std::vector<Verb>& verbs, std::vector<PathPoint>& points);

  private:
    std::vector<Verb> verbs_;
    std::vector<PathPoint> points_;
    PathPoint last_move_{};
};

struct Stroke {
    float width = 1;  // device pixels; not finite or not above 0 strokes nothing
    float miter_limit = 4;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    std::vector<float> dash;  // on, off, ...; dropped when any is negative, not finite or all are 0
    float dash_phase = 0;
};

// A solid paint: straight-alpha colour, source-over unless told otherwise.
struct Paint {
    map::Color color{};
    bool antialias = true;
    BlendOp blend = BlendOp::SourceOver;
};

// Where drawing may land: a clip path (fill rule) and/or a device rectangle.
struct ClipRegion {
    const PathBuilder* path = nullptr;
    FillRule rule = FillRule::NonZero;
    std::optional<std::array<double, 4>> rect;  // x0, y0, x1, y1
};

// The most sub-paths cairo is handed in one stroke, and in one fill of
// several polygons. cairo's cost for a path grows with the square of the
// sub-paths that lie over one another (its scan lines hold every edge they
// cross), so a path of more is handed over in pieces: a stroke in pieces of
// whole sub-paths, the polygons of a fill in groups of whole polygons (see
// `FeaturePainter::fill_polygons`). Before that, sub-paths that coincide
// point for point are drawn once where that cannot change the picture: every
// repeat of a stroke, and pairs of repeats of an even-odd fill (which cancel).
// Ordinary shapes have far fewer and are drawn in one call, as before.
inline constexpr std::size_t kPieceSubpaths = 512;

// One polygon's path (its outline first, then its holes) for a non-zero fill
// that draws what an even-odd fill of it draws: coincident sub-paths reduced
// as even-odd counts them (pairs cancel), the outline turned to wind one way
// and every hole the other. For a polygon whose holes lie inside its outline
// and apart from one another the two pictures are the same. cairo's even-odd
// fill of many rings lying over one another grows with their square in time
// and, for rings of upright edges, in memory; its non-zero fill of them does
// not, so a polygon of more than `kPieceSubpaths` rings is filled this way.
PathBuilder polygon_for_nonzero(const PathBuilder& polygon);

// Each call is complete on its own: nothing is kept between calls. A paint of
// alpha 0 draws nothing.
void fill_path(Pixmap& target, const PathBuilder& path, const Paint& paint, FillRule rule,
               const ClipRegion* clip = nullptr);
void stroke_path(Pixmap& target, const PathBuilder& path, const Paint& paint, const Stroke& stroke,
                 const ClipRegion* clip = nullptr);
// Composites `source` onto `target` at the integer offset with an opacity
// (0..1), a blend mode and an optional clip.
void composite(Pixmap& target, const Pixmap& source, int x, int y, float opacity, BlendOp blend,
               const ClipRegion* clip = nullptr);

}  // namespace orvella::render
