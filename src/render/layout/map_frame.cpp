// Map frames on a layout page: the map drawn for the frame's view at a pixel
// ratio held within 60 million pixels, its labels and attribution, another
// frame's footprint, the frame's shape cut out of it, and its border.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/text.hpp"
#include "data/provider.hpp"
#include "map/map.hpp"
#include "render/draw/frame_ops.hpp"
#include "render/frame/frame.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/shape_path.hpp"
#include "render/text/draw.hpp"
#include "render/view/layer_tests.hpp"

namespace orvella::render::layout {

namespace {

constexpr double kFramePixelsMax = 60'000'000.0;
constexpr double kMinFrameRatio = 0.01;
constexpr double kDeg = std::numbers::pi / 180.0;
// The samples along each edge of a frame's footprint.
constexpr int kEdgeSamples = 16;

const map::Color kFrameBorder = map::Color::rgb(0x30, 0x30, 0x30);

// A map drawn in a projection of its own rather than the default Web
// Mercator one.
bool has_own_projection(const map::Map& map) {
    return !map.projection.is_web_mercator();
}

// The map point under a view pixel of frame `b`, the perspective of a
// pitched view undone and the bearing applied.
geom::Coord view_point_to_map(const FrameView& b, double sx, double sy) {
    const double w = b.width_px;
    const double h = b.height_px;
    const double dx = sx - w / 2.0;
    const double dy = sy - h / 2.0;
    double gx = dx;
    double gy = dy;
    if (std::isfinite(b.pitch) && b.pitch >= 1e-6 && std::isfinite(h) && h > 0.0) {
        const double theta = std::min(b.pitch, 85.0) * kDeg;
        const double f = 1.5 * h;
        const double sin_t = std::sin(theta);
        const double q = f * std::cos(theta) + dy * sin_t;
        bool placed = false;
        if (q > 0.0) {
            const double dyp = dy * f / q;
            const double depth = f - dyp * sin_t;
            if (depth <= 16.0 * f) {
                gx = dx * depth / f;
                gy = dyp;
                placed = true;
            }
        }
        if (!placed) {
            // Above the horizon or beyond the far limit: the far limit.
            gx = 16.0 * dx;
            gy = sin_t > 0.0 ? -15.0 * f / sin_t : -h / 2.0;
        }
    }
    double ex = gx;
    double ey = gy;
    if (std::isfinite(b.bearing) && b.bearing != 0.0) {
        const double c = std::cos(b.bearing * kDeg);
        const double s = std::sin(b.bearing * kDeg);
        ex = gx * c - gy * s;
        ey = gx * s + gy * c;
    }
    return {b.center_x + ex * b.res, b.center_y - ey * b.res};
}

// Frame B's footprint on frame A's image, drawn at A's pixel ratio `rf`.
void draw_extent_indicator(Pixmap& image, const map::Map& map_a, const FrameView& a,
                           const map::Map& map_b, const FrameView& b, double rf,
                           const map::ElementKind::MapFrame& frame) {
    std::vector<geom::Coord> samples;
    samples.reserve(4 * kEdgeSamples + 1);
    const double w = b.width_px;
    const double h = b.height_px;
    for (int edge = 0; edge < 4; ++edge) {
        for (int i = 0; i < kEdgeSamples; ++i) {
            const double t = static_cast<double>(i) / kEdgeSamples;
            switch (edge) {
                case 0:
                    samples.push_back({t * w, 0.0});
                    break;
                case 1:
                    samples.push_back({w, t * h});
                    break;
                case 2:
                    samples.push_back({(1.0 - t) * w, h});
                    break;
                default:
                    samples.push_back({0.0, (1.0 - t) * h});
                    break;
            }
        }
    }
    samples.push_back(samples.front());

    const map::Camera camera_a = a.camera();
    ShapePath path;
    bool in_run = false;
    for (const geom::Coord& s : samples) {
        const geom::Coord m = view_point_to_map(b, s.x, s.y);
        const auto lonlat = map_b.unproject(m.x, m.y);
        if (!lonlat) continue;
        const auto projected = map_a.project_lon_lat(lonlat->x, lonlat->y);
        if (!projected) continue;
        const auto px = camera_a.map_to_view(projected->x, projected->y, a.width_px, a.height_px);
        if (!px || !std::isfinite(px->x) || !std::isfinite(px->y)) {
            in_run = false;
            continue;
        }
        if (in_run) {
            path.line_to(px->x * rf, px->y * rf);
        } else {
            path.move_to(px->x * rf, px->y * rf);
            in_run = true;
        }
    }
    if (path.empty()) return;
    stroke_shape(image, path, frame.extent_color, frame.extent_width * rf, render_antialias());
}

// The scale denominators a frame is drawn at: its centre's, and for a
// pitched frame of a map in its own projection, each flat band's.
std::vector<double> frame_denominators(const map::Map& map, const FrameView& v) {
    std::vector<double> out;
    out.push_back(v.res * map.ground_scale_at(v.center_x, v.center_y) / map::kPixelSize);
    if (v.pitch != 0.0 && has_own_projection(map)) {
        for (const map::ViewBand& band : v.camera().pitched_bands(v.width_px, v.height_px)) {
            out.push_back(band.res * map.ground_scale_at(band.center[0], band.center[1]) /
                          map::kPixelSize);
        }
    }
    return out;
}

bool shows_at(const map::Map& map, const map::Layer& layer, double s) {
    if (!map::scale_range_contains(layer.min_scale, layer.max_scale, s)) return false;
    const map::LayerGroup* group = map.group_containing(layer.id);
    return !group ||
           (group->visible && map::scale_range_contains(group->min_scale, group->max_scale, s));
}

// A source still being read: a provider that walks itself in chunks, or a
// shapefile not opened yet.
bool source_on_its_way(const map::SourceLayer& source) {
    if (source.handle) return source.handle->supports_chunks();
    return is_unopened_shapefile(source);
}

// A frame whose map could not be drawn because one of its shown layers
// waits for its data: the whole page is given up rather than printed with
// a gap. The layer that waits, or none.
const map::Layer* frame_waits_for_data(const map::Map& map, const FrameView& v) {
    const std::vector<double> denominators = frame_denominators(map, v);
    for (const map::Layer& layer : map.layers) {
        if (!layer.visible) continue;
        const bool shown = std::any_of(denominators.begin(), denominators.end(),
                                       [&](double s) { return shows_at(map, layer, s); });
        if (!shown) continue;
        if (layer.source && source_on_its_way(*layer.source)) return &layer;
        if (layer.mask) {
            // The mask is the first polygon layer of that name, as drawing
            // picks it.
            const auto is_mask = [&](const map::Layer& m) {
                return m.id != layer.id && m.dataset.geometry_type == geom::GeometryType::Polygon &&
                       base::text::eq_ignore_ascii_case(m.name, *layer.mask);
            };
            const auto mask = std::find_if(map.layers.begin(), map.layers.end(), is_mask);
            if (mask != map.layers.end() && mask->source &&
                (mask->source->handle || is_unopened_shapefile(*mask->source))) {
                return &*mask;
            }
        }
    }
    return nullptr;
}

// The frame's outline on the page; none when its points can't make one.
std::optional<ShapePath> frame_outline(const map::FrameShape& shape, double left, double top,
                                       double width, double height) {
    using Kind = map::FrameShape::Kind;
    std::optional<ShapePath> path;
    switch (shape.kind) {
        case Kind::Rectangle:
            path = ShapePath::rectangle(left, top, width, height);
            break;
        case Kind::Circle: {
            const double side = std::min(width, height);
            path = ShapePath::ellipse(left + (width - side) / 2.0, top + (height - side) / 2.0,
                                      side, side);
            break;
        }
        case Kind::Ellipse:
            path = ShapePath::ellipse(left, top, width, height);
            break;
        case Kind::Polygon: {
            if (shape.points.empty()) return std::nullopt;
            ShapePath p;
            for (std::size_t i = 0; i < shape.points.size(); ++i) {
                const double px = left + width * shape.points[i].x;
                const double py = top + height * shape.points[i].y;
                if (i == 0) {
                    p.move_to(px, py);
                } else {
                    p.line_to(px, py);
                }
            }
            p.close();
            path = std::move(p);
            break;
        }
    }
    if (path && !path->drawable()) return std::nullopt;
    return path;
}

}  // namespace

double frame_pixel_ratio(double r, double width_px, double height_px) {
    const double cap = std::sqrt(kFramePixelsMax / std::fmax(width_px * height_px, 1.0));
    const double held = std::isnan(cap) ? r : std::fmin(r, cap);
    return std::fmax(held, kMinFrameRatio);
}

double frame_drawn_ratio(double r, double width_px, double height_px) {
    double rf = frame_pixel_ratio(r, width_px, height_px);
    // The renderer cuts a frame's sides at kMaxFrameSide device pixels: a
    // ratio that passes it would lose the frame's right or bottom part.
    for (const double side : {width_px, height_px}) {
        if (side > 0.0 && std::isfinite(side)) rf = std::fmin(rf, kMaxFrameSide / side);
    }
    return std::fmax(rf, kMinFrameRatio);
}

bool draw_map_frame(DrawContext& context, const map::Element& element, const PixelRect& rect) {
    const auto* frame = element.kind.get_if<map::ElementKind::MapFrame>();
    if (!frame) return true;
    const double r = context.scale.r;
    const FrameView* view = context.frame(element.id);
    if (!view) {
        draw_placeholder(context.page, rect, "Missing map", r);
        return true;
    }
    if (view->map >= context.maps.size()) return true;
    map::Map& map = context.maps[view->map];

    const double rf = frame_drawn_ratio(r, view->width_px, view->height_px);
    const RenderView rv = RenderView::of(view->camera(), view->width_px, view->height_px, rf);
    auto drawn = map_settled(map, rv);
    if (!drawn) {
        const map::Layer* waiting = frame_waits_for_data(map, *view);
        if (!waiting) return true;
        context.failure = PageFailure{PageFailure::Kind::LayerPending, waiting->name, {}};
        return false;
    }

    Pixmap& image = drawn->pixmap;
    const auto label_scale = static_cast<float>(rf);
    for (const TextItem& item : drawn->unplaced) text::draw(image, item, label_scale);
    for (const TextItem& item : drawn->placed) text::draw(image, item, label_scale);
    draw_attribution(image, drawn->attributions, label_scale);

    if (frame->grid)
        draw_frame_grid(image, map, *view, rf, *frame->grid, context.layout.decimal_comma);

    if (frame->extent_of) {
        const FrameView* other = context.frame(*frame->extent_of);
        if (other && other->map < context.maps.size()) {
            draw_extent_indicator(image, map, *view, context.maps[other->map], *other, rf, *frame);
        }
    }

    const double left = std::round(rect.x0);
    const double top = std::round(rect.y0);
    const double width = rect.width();
    const double height = rect.height();
    const auto outline = frame_outline(frame->shape, left, top, width, height);
    const double k = r / rf;
    // A shaped frame whose mask can't be made shows its border alone: the
    // map is never painted outside the shape.
    bool paint = true;
    if (frame->shape.kind != map::FrameShape::Kind::Rectangle) {
        const Affine to_image{1.0 / k, 0.0, 0.0, 1.0 / k, -left / k, -top / k};
        paint = outline && keep_inside(image, outline->transformed(to_image));
    }
    if (paint)
        context.page.draw_pixmap(image, Affine{k, 0.0, 0.0, k, left, top}, 1.0, true,
                                 Pixmap::Edge::Pad);
    if (outline) stroke_shape(context.page, *outline, kFrameBorder, 0.8 * r, render_antialias());
    return true;
}

}  // namespace orvella::render::layout
