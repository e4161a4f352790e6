// The longitude/latitude grid of a map frame: meridians and parallels at a
// round interval stroked as one path, ticks where they leave the frame
// image, and coordinate labels along its edges that keep clear of the
// corners and of each other.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/grid_internal.hpp"
#include "render/layout/tokens.hpp"
#include "render/text/draw.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::layout {

namespace {

// The label size: 8 pt at the frame's ratio.
constexpr double kLabelPoints = 8.0;
constexpr double kLabelPixelsPerRatio = kLabelPoints * kPixelsPerPoint;
constexpr double kMinStep = 0.001;
// Must stay in ascending order: grid_interval takes the first entry that fits, which is then the
// finest one.
constexpr std::array<double, 12> kIntervals{0.01, 0.05, 0.1,  0.25, 0.5,  1.0,
                                            2.0,  5.0,  10.0, 15.0, 30.0, 45.0};
constexpr double kWidestInterval = 60.0;
constexpr double kMaxLinesAcross = 8.0;
// 49 points make 48 straight pieces, so a line that the projection bends is drawn as a polyline
// and its edge crossings are found on those pieces.
constexpr int kLinePoints = 49;
// Bounds the work when a small step meets a wide view: a step of 0.001 across 10 degrees would ask
// for some 10,000 meridians. With 400 lines in total, at least 200 remain for the parallels.
constexpr int kMaxMeridians = 200;
constexpr int kMaxLines = 400;
// Meridians stop just short of the poles, where a projection such as Mercator runs to infinity.
constexpr double kPoleLimit = 89.9;
constexpr double kMaxPictureWidth = 536'870'911.0;

const map::Color kLabelColor = map::Color::rgb(0x20, 0x20, 0x20);

// The width of a label at `s` pixels.
float label_width(std::string_view text, double s) {
    return text_width_at_size(text, static_cast<float>(s / kPixelsPerPoint), 0);
}

// Both sides are yes/no answers, so equality covers two cases at once: a meridian on the top or
// bottom, and a parallel on the left or right.
bool own_edge(const GridLabel& label) {
    const bool across = label.edge == GridEdge::Top || label.edge == GridEdge::Bottom;
    return label.meridian == across;
}

bool on_side(GridEdge edge) {
    return edge == GridEdge::Left || edge == GridEdge::Right;
}

bool edge_labelled(const map::GridEdges& edges, GridEdge edge) {
    switch (edge) {
        case GridEdge::Top:
            return edges.top;
        case GridEdge::Bottom:
            return edges.bottom;
        case GridEdge::Left:
            return edges.left;
        case GridEdge::Right:
            return edges.right;
    }
    return false;
}

// The pixel of the frame image showing a longitude/latitude point.
std::optional<geom::Coord> image_point(const GridFrame& frame, const geom::Coord& lonlat) {
    // Goes from degrees to map units, then to view pixels, then to image pixels. Any step may have
    // no answer, and the empty result makes grid_line break its run there. A point outside the
    // image is still returned, because crossings are found from segments that reach out of it.
    const auto projected = frame.map.project_lon_lat(lonlat.x, lonlat.y);
    if (!projected) return std::nullopt;
    const auto view =
        frame.camera.map_to_view(projected->x, projected->y, frame.view_width, frame.view_height);
    if (!view) return std::nullopt;
    const geom::Coord p{view->x * frame.rf, view->y * frame.rf};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return p;
}

// Where the segment a-b crosses an image edge, along that edge.
struct Crossing {
    GridEdge edge;
    double position;
};

// The crossings of one segment, edges in the order top, bottom, left, right.
// A crossing counts when its position lies on the edge itself, ends
// included.
void segment_crossings(const geom::Coord& a, const geom::Coord& b, double w, double h,
                       std::vector<Crossing>& out) {
    // One edge as an infinite line: "across" below is the coordinate measured against e, "along"
    // the one that runs with the edge. This lets one calculation serve all four edges.
    struct EdgeLine {
        GridEdge edge;
        bool horizontal;  // y = e
        double e;
        double length;
    };
    const EdgeLine edges[] = {{GridEdge::Top, true, 0.0, w},
                              {GridEdge::Bottom, true, h, w},
                              {GridEdge::Left, false, 0.0, h},
                              {GridEdge::Right, false, w, h}};
    for (const EdgeLine& edge : edges) {
        const double a_across = edge.horizontal ? a.y : a.x;
        const double b_across = edge.horizontal ? b.y : b.x;
        const double a_along = edge.horizontal ? a.x : a.y;
        const double b_along = edge.horizontal ? b.x : b.y;
        // A point exactly on the edge line counts with the smaller side, so a line with a vertex
        // there crosses once, not twice: for y = -1, 0, 1 against the top, only the step from 0 to
        // 1 counts. Passing this test also means the two across values differ, so the division
        // below is never by zero.
        if ((a_across - edge.e <= 0.0) == (b_across - edge.e <= 0.0)) continue;
        // The share of the segment before the crossing. From (10, -5) to (20, 15) the top is met
        // at f = 5 / 20 = 0.25, so the position is 12.5.
        const double f = (edge.e - a_across) / (b_across - a_across);
        const double c = a_along + (b_along - a_along) * f;
        // The segment may meet the edge's line beyond the edge itself; such a meeting is dropped.
        // A segment passing exactly through a corner is reported for both edges.
        if (!std::isfinite(c) || c < 0.0 || c > edge.length) continue;
        out.push_back({edge.edge, c});
    }
}

// Adds a separate stroke from the crossing inwards, at right angles to the edge however slanted
// the grid line is.
void add_tick(ShapePath& path, const Crossing& crossing, double w, double h, double t) {
    const double c = crossing.position;
    switch (crossing.edge) {
        case GridEdge::Top:
            path.move_to(c, 0.0);
            path.line_to(c, t);
            break;
        case GridEdge::Bottom:
            path.move_to(c, h);
            path.line_to(c, h - t);
            break;
        case GridEdge::Left:
            path.move_to(0.0, c);
            path.line_to(t, c);
            break;
        case GridEdge::Right:
            path.move_to(w, c);
            path.line_to(w - t, c);
            break;
    }
}

// The longitude/latitude box the frame shows, from its corners and edge
// midpoints; none when no point can be unprojected.
std::optional<geom::Extent> frame_lonlat_box(const map::Map& map, const map::Camera& camera,
                                             double wv, double hv) {
    const std::array<std::array<double, 2>, 8> samples{{{0.0, 0.0},
                                                        {wv, 0.0},
                                                        {wv, hv},
                                                        {0.0, hv},
                                                        {wv / 2.0, 0.0},
                                                        {wv / 2.0, hv},
                                                        {0.0, hv / 2.0},
                                                        {wv, hv / 2.0}}};
    std::optional<geom::Extent> box;
    for (const auto& [px, py] : samples) {
        const geom::Coord m = camera.view_to_map(px, py, wv, hv);
        const auto ll = map.unproject(m.x, m.y);
        // Samples that show no place on the earth, such as corners outside a world map's outline,
        // are left out, and the box is built from the rest.
        if (!ll || !std::isfinite(ll->x) || !std::isfinite(ll->y)) continue;
        if (!box) {
            box = geom::Extent{ll->x, ll->y, ll->x, ll->y};
        } else {
            box->min_x = std::min(box->min_x, ll->x);
            box->min_y = std::min(box->min_y, ll->y);
            box->max_x = std::max(box->max_x, ll->x);
            box->max_y = std::max(box->max_y, ll->y);
        }
    }
    return box;
}

void draw_label(Pixmap& image, const GridLabel& label, double w, double h, double inset, double s,
                map::Orientation orientation) {
    const auto size = static_cast<float>(s);
    const float pos = label.position;
    // Orientation matters only on the left and right edges; top and bottom labels stay horizontal.
    const bool vertical = orientation == map::Orientation::Vertical;
    switch (label.edge) {
        // The inset already includes the tick, so the text starts beyond it. The added 0.4 of the
        // size moves from the near side of the text to its centre, which is what the call places.
        case GridEdge::Top:
            text::draw_layout_text(image, label.text, pos, static_cast<float>(inset + 0.4 * s),
                                   size, kLabelColor, false, true, true);
            break;
        case GridEdge::Bottom:
            text::draw_layout_text(image, label.text, pos, static_cast<float>(h - inset - 0.4 * s),
                                   size, kLabelColor, false, true, true);
            break;
        case GridEdge::Left:
            if (vertical) {
                draw_vertical_label(image, label.text, inset + 0.4 * s, pos, s);
            } else {
                text::draw_layout_text(image, label.text, static_cast<float>(inset), pos, size,
                                       kLabelColor, false, false, true);
            }
            break;
        case GridEdge::Right:
            if (vertical) {
                draw_vertical_label(image, label.text, w - inset - 0.4 * s, pos, s);
            } else {
                // The text is placed by its left end, so its width is taken off first: with w =
                // 400, an inset of 8 and a label 30 wide it starts at 362 and ends at 392.
                const double left = w - inset - label_width(label.text, s);
                text::draw_layout_text(image, label.text, static_cast<float>(left), pos, size,
                                       kLabelColor, false, false, true);
            }
            break;
    }
}

}  // namespace

double grid_interval(double span, double step) {
    // A step of zero, below zero or NaN means automatic. A step of 0.0005 is raised to 0.001.
    if (step > 0.0) return std::max(step, kMinStep);
    // For a span of 37 degrees, 2 would give 18.5 intervals and 5 gives 7.4, so 5 is taken. A span
    // of 400 is too wide even for 45 (8.9) and falls through to the widest.
    for (const double interval : kIntervals) {
        if (span / interval <= kMaxLinesAcross) return interval;
    }
    return kWidestInterval;
}

// Works byte by byte, replacing just the two three-byte sequences. Other UTF-8 text passes through
// whole, as no character has one of these sequences inside it. Near the end the comparison sees
// fewer than three bytes and simply doesn't match.
std::string ascii_primes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // U+2032 and U+2033 are E2 80 B2 and E2 80 B3.
        if (text.compare(i, 3, "\u2032") == 0) {
            out += '\'';
            i += 3;
        } else if (text.compare(i, 3, "\u2033") == 0) {
            out += '"';
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string drawn_grid_label(const map::Grid& grid, double value, bool meridian, double interval,
                             bool decimal_comma) {
    // A frame across the antimeridian meets meridians past 180°: they are
    // named as the longitudes they show (190° is 170°W).
    if (meridian && std::fabs(value) > 180.0) value = std::remainder(value, 360.0);
    std::string label = grid.label_text(value, meridian, interval);
    // Plain primes are a fallback for the whole label: if the face covers every character, the
    // typographic ones stay.
    if (!text::covers(label, false)) label = ascii_primes(label);
    return text::decimal_comma(std::move(label), decimal_comma);
}

// Splits the line into runs of consecutive points that have a pixel. Finishing a run adds its
// polyline to the shared path, looks for edge crossings piece by piece, and turns these into ticks
// and label candidates. Nothing is drawn here, and overlapping labels are sorted out later by
// placed_grid_labels.
void grid_line(double value, bool meridian, std::span<const geom::Coord> lonlat,
               const GridFrame& frame, const map::Grid& grid, ShapePath& path,
               std::vector<GridLabel>& labels) {
    const double w = frame.width;
    const double h = frame.height;
    std::vector<Crossing> crossings;
    // The text depends on the line's value and not on the crossing, so one string serves all of
    // its labels, and a line that gets no label never builds it.
    std::optional<std::string> label_text;  // made on the first label
    std::vector<geom::Coord> run;
    const auto finish_run = [&] {
        // A lone point has no segment, so it can neither be stroked nor cross an edge.
        if (run.size() >= 2) {
            if (grid.style != map::GridStyle::Ticks) {
                path.move_to(run.front().x, run.front().y);
                for (std::size_t i = 1; i < run.size(); ++i) path.line_to(run[i].x, run[i].y);
            }
            for (std::size_t i = 1; i < run.size(); ++i) {
                crossings.clear();
                segment_crossings(run[i - 1], run[i], w, h, crossings);
                for (const Crossing& crossing : crossings) {
                    // Ticks don't depend on the labels: a crossing gets its tick even where labels
                    // are off or its edge is unlabelled.
                    if (frame.tick > 0.0) add_tick(path, crossing, w, h, frame.tick);
                    if (!grid.labels || !edge_labelled(grid.edges, crossing.edge)) continue;
                    if (!label_text) {
                        label_text = drawn_grid_label(grid, value, meridian, frame.interval,
                                                      frame.decimal_comma);
                    }
                    labels.push_back(GridLabel{*label_text, static_cast<float>(crossing.position),
                                               crossing.edge, meridian});
                }
            }
        }
        run.clear();
    };
    for (const geom::Coord& point : lonlat) {
        if (const auto p = image_point(frame, point)) {
            run.push_back(*p);
        } else {
            // Ending the run here keeps the points on either side of a gap from being joined by a
            // straight line across the image.
            finish_run();
        }
    }
    // The loop closes a run only when a point fails, so the last one has to be closed here or it
    // would be lost.
    finish_run();
}

// Goes through the candidates once and keeps each that is clear of the corners and of the labels
// kept before it. Whoever comes first wins, so the order of the input decides which labels remain.
std::vector<GridLabel> placed_grid_labels(std::vector<GridLabel> labels, double width,
                                          double height, double rf, map::Orientation orientation) {
    // Labels on their own edges get first choice of the room. The partition is stable, so within
    // both groups the order in which the lines were drawn is kept.
    std::stable_partition(labels.begin(), labels.end(), own_edge);
    const double s = kLabelPixelsPerRatio * rf;
    struct Box {
        GridEdge edge;
        double lo, hi;
    };
    std::vector<Box> taken;
    std::vector<GridLabel> out;
    for (GridLabel& label : labels) {
        const bool side = on_side(label.edge);
        // The room a label takes along its edge: its text width on the top and bottom and for
        // turned labels on the sides, its text height for upright labels on the sides.
        const double e = !side || orientation == map::Orientation::Vertical
                             ? static_cast<double>(label_width(label.text, s))
                             : s;
        // The distance to keep from both corners. At rf = 1 a top label 40 wide needs max(12, 20 +
        // 3) = 23; an upright side label at s = 10 needs max(12, 8, 20) = 20.
        const double g = std::max({12.0 * rf, e / 2.0 + 3.0 * rf, side ? 2.0 * s : 0.0});
        const double length = side ? height : width;
        const double pos = label.position;
        // An edge shorter than twice that distance gets no labels at all.
        if (pos < g || pos > length - g) continue;
        const double lo = pos - e / 2.0 - 2.0 * rf;
        const double hi = pos + e / 2.0 + 2.0 * rf;
        // A label off its own edge keeps a wider berth.
        const double widen = own_edge(label) ? 0.0 : e;
        const double test_lo = lo - widen;
        const double test_hi = hi + widen;
        // Labels on different edges are not compared; the distance from the corners is what keeps
        // those apart.
        const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Box& b) {
            return b.edge == label.edge && test_lo < b.hi && b.lo < test_hi;
        });
        if (overlaps) continue;
        taken.push_back({label.edge, lo, hi});
        out.push_back(std::move(label));
    }
    return out;
}

// Draws the text level into a picture of its own, then lays that on the image turned a quarter
// turn, since the text call itself is used here for level text only.
void draw_vertical_label(Pixmap& image, std::string_view text, double x, double y, double s) {
    const double tw = label_width(text, s);
    const double pw = std::max(std::ceil(tw + 0.4 * s), 1.0);
    const double ph = std::max(std::ceil(1.6 * s), 1.0);
    // Written as a negated test so that NaN is refused as well; converting NaN or a value too
    // large for the type to an unsigned integer would be undefined.
    if (!(pw <= kMaxPictureWidth) || !(ph <= kMaxPictureWidth)) return;
    auto picture = Pixmap::create(static_cast<std::uint32_t>(pw), static_cast<std::uint32_t>(ph));
    if (!picture) return;
    text::draw_layout_text(*picture, text, static_cast<float>(pw / 2.0),
                           static_cast<float>(ph / 2.0), static_cast<float>(s), kLabelColor, false,
                           true, true);
    // Whole-pixel offsets make the turned pixels fall exactly on image pixels, so the text isn't
    // smeared. For a picture 40 x 16 centred on (8, 100) they are tx = 0 and ty = 120: column 0
    // lands on row 120 and column 39 on row 81, which makes the text read upwards.
    const double tx = std::round(x - ph / 2.0);
    const double ty = std::round(y + pw / 2.0);
    // Column u of the picture onto row ty - u, its row v onto column tx + v:
    // (u, v) -> (tx + v, ty + 1 - u) maps the pixel square [u, u + 1) onto
    // [ty - u, ty - u + 1).
    image.draw_pixmap(*picture, Affine{0.0, -1.0, 1.0, 0.0, tx, ty + 1.0}, 1.0, false);
}

// Finds the degrees in view, picks an interval, collects all meridians and then all parallels in
// one path, strokes it, and draws the surviving labels last so that they lie over the lines.
void draw_frame_grid(Pixmap& image, const map::Map& map, const FrameView& view, double rf,
                     const map::Grid& grid, bool decimal_comma) {
    const double wv = view.width_px;
    const double hv = view.height_px;
    const map::Camera camera = view.camera();
    const auto box = frame_lonlat_box(map, camera, wv, hv);
    if (!box) return;
    // The wider of the two directions sets the interval, so meridians and parallels share the same
    // spacing.
    const double span = std::max(box->max_x - box->min_x, box->max_y - box->min_y);
    const double interval = grid_interval(span, grid.step);
    // Lines are carried 2% past the box, because a line ending exactly at the frame's edge might
    // not cross it and would then lose its tick and label.
    const double margin = span * 0.02;

    const double w = image.width();
    const double h = image.height();
    double tick = 0.0;
    if (grid.style != map::GridStyle::Lines) {
        tick = grid.tick_length * kPxPerMm * rf;
        // A tick of no length (or of a length that is no number) is none,
        // and moves no label.
        if (!(tick > 0.0)) tick = 0.0;
    }
    const GridFrame frame{map, camera, wv, hv, rf, w, h, tick, interval, decimal_comma};

    ShapePath path;
    std::vector<GridLabel> labels;
    // One buffer is refilled for each line; grid_line has to be done with it before the next call
    // to spread.
    std::vector<geom::Coord> points(kLinePoints);
    const auto spread = [&](double lo, double hi, bool meridian, double v) {
        for (int i = 0; i < kLinePoints; ++i) {
            // Both ends are hit exactly: from 40 to 52 the 49 points lie 0.25 apart, with i = 48
            // giving 52.
            const double t = lo + (hi - lo) * i / (kLinePoints - 1);
            points[static_cast<std::size_t>(i)] = meridian ? geom::Coord{v, t} : geom::Coord{t, v};
        }
    };

    int lines = 0;
    const double lat_lo = std::max(box->min_y - margin, -kPoleLimit);
    const double lat_hi = std::min(box->max_y + margin, kPoleLimit);
    // Rounded down to a multiple of the interval, so lines fall on round values wherever the view
    // starts: with an interval of 5, a left side at 7.3 starts at 5 and one at -7.3 at -10.
    const double lon_first = std::floor(box->min_x / interval) * interval;
    for (int k = 0; k < kMaxMeridians; ++k) {
        // Multiplied from the first value each time, so rounding errors don't add up over many
        // lines.
        const double v = lon_first + k * interval;
        // The small allowance keeps a line that falls exactly on the far side when rounding puts
        // it a hair beyond. The negated test also stops the loop on NaN.
        if (!(v <= box->max_x + interval * 1e-9)) break;
        spread(lat_lo, lat_hi, true, v);
        grid_line(v, true, points, frame, grid, path, labels);
        ++lines;
    }
    const double lat_first = std::floor(box->min_y / interval) * interval;
    // The count goes on from the meridians, so both kinds share one limit. A latitude beyond a
    // pole is skipped but still counts, which keeps the loop bounded.
    for (int k = 0; lines < kMaxLines; ++k, ++lines) {
        const double v = lat_first + k * interval;
        if (!(v <= box->max_y + interval * 1e-9)) break;
        if (std::fabs(v) > 90.0) continue;
        spread(box->min_x - margin, box->max_x + margin, false, v);
        grid_line(v, false, points, frame, grid, path, labels);
    }

    if (!path.empty())
        stroke_shape(image, path, grid.color, std::max(grid.width, 0.0) * rf, render_antialias());

    const double s = kLabelPixelsPerRatio * rf;
    // Leaves three view pixels between the end of the tick and the label; without ticks the same
    // gap is measured from the image edge.
    const double inset = 3.0 * rf + tick;
    for (const GridLabel& label :
         placed_grid_labels(std::move(labels), w, h, rf, grid.label_orientation)) {
        draw_label(image, label, w, h, inset, s, grid.label_orientation);
    }
}

}  // namespace orvella::render::layout
