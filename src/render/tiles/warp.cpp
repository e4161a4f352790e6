// Tile layers of a frame: straight into the pixmap for a Web Mercator map,
// and through one Web Mercator canvas warped pixel by pixel into the view
// for a custom projection or the globe.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "geom/web_mercator.hpp"
#include "map/projection/globe.hpp"
#include "map/projection/projection.hpp"
#include "render/tiles/web_tiles.hpp"
#include "render/view/pitched.hpp"

namespace orvella::render {

namespace warp_detail {

// Half the side of the square Web Mercator world, about 20,037,508 metres; x and y run from minus
// this to plus this around longitude 0.
constexpr double kHalfWorld = geom::kWebMercatorRadius * std::numbers::pi;
// Upper bound of each canvas side in pixels; a larger extent gets a coarser resolution instead of
// a larger canvas.
constexpr std::uint32_t kCanvasSide = 2048;
constexpr int kSamples = 24;
// Side of a warp cell in pixels. The cell centre in warp_canvas is written as 4.5, which is 0.5 +
// 8 / 2, so the two must change together.
constexpr std::uint32_t kCell = 8;

// Holds metres when it comes from to_mercator and canvas pixels when it comes from CanvasMapper.
struct MercPoint {
    double x = 0, y = 0;
};

// Gives nothing when the pixel shows no place or the result is not finite. The bounds and the
// later pixel lookups must pass the same centre longitude, or they could disagree by a whole world
// width.
std::optional<MercPoint> to_mercator(const std::optional<std::array<double, 2>>& ll,
                                     double center_lon) {
    if (!ll) return std::nullopt;
    const auto m = mercator::lon_lat_to_metres_near(center_lon, (*ll)[0], (*ll)[1]);
    const MercPoint p{m[0], m[1]};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return p;
}

// Canvas pixel coordinates of a pixmap point, or nothing.
struct CanvasMapper {
    // Both members are references, so the mapper must not outlive the canvas placement or the
    // function it was built from.
    const MercatorCanvas& canvas;
    const LonLatAt& lonlat_at;
    std::optional<MercPoint> operator()(double x, double y) const {
        const auto m = to_mercator(lonlat_at(x, y), canvas.center_lon);
        if (!m) return std::nullopt;
        // Rows grow southwards, hence north − y. With west at 1,000 and 10 metres a pixel, x =
        // 1,250 lands at column 25. The result is fractional and may lie outside the canvas.
        return MercPoint{(m->x - canvas.west) / canvas.res, (canvas.north - m->y) / canvas.res};
    }
};

}  // namespace warp_detail

using namespace warp_detail;

// Finds the Mercator rectangle the view needs by sampling the pixmap, widens it for what the
// samples may miss, then picks a resolution and size within the canvas limit. Gives nothing when
// no sample hits the world or a bound is NaN.
std::optional<MercatorCanvas> mercator_canvas(std::uint32_t width, std::uint32_t height,
                                              double view_pixel_ratio, const LonLatAt& lonlat_at,
                                              const PointShown& shown) {
    const double w = width, h = height;
    // Longitude 0 serves as the centre when the middle of the pixmap shows no place.
    double c = 0;
    if (const auto centre = lonlat_at(w / 2.0, h / 2.0)) c = (*centre)[0];

    // A 25 × 25 lattice of samples over the pixmap.
    std::optional<MercPoint> grid[kSamples + 1][kSamples + 1];
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    bool any = false;
    for (int j = 0; j <= kSamples; ++j) {
        for (int i = 0; i <= kSamples; ++i) {
            grid[j][i] = to_mercator(lonlat_at(i * w / kSamples, j * h / kSamples), c);
            if (!grid[j][i]) continue;
            any = true;
            min_x = std::min(min_x, grid[j][i]->x), max_x = std::max(max_x, grid[j][i]->x);
            min_y = std::min(min_y, grid[j][i]->y), max_y = std::max(max_y, grid[j][i]->y);
        }
    }
    if (!any) return std::nullopt;
    // The largest jump between neighbouring samples becomes the margin around the extent, since
    // the view can reach past its outermost samples between two lattice points.
    double step_x = 0, step_y = 0;
    const auto neighbours = [&](const std::optional<MercPoint>& a,
                                const std::optional<MercPoint>& b) {
        // Pairs with a missing end, as at the rim of a globe, add nothing to the margin.
        if (!a || !b) return;
        step_x = std::max(step_x, std::fabs(a->x - b->x));
        step_y = std::max(step_y, std::fabs(a->y - b->y));
    };
    for (int j = 0; j <= kSamples; ++j)
        for (int i = 0; i <= kSamples; ++i) {
            if (i < kSamples) neighbours(grid[j][i], grid[j][i + 1]);
            if (j < kSamples) neighbours(grid[j][i], grid[j + 1][i]);
        }

    // Web Mercator cannot hold a pole, so the samples alone cannot tell that one is in view. The
    // view is asked directly, at the centre longitude and at the opposite one.
    const bool nc = shown(c, 90.0);
    const bool n180 = nc && shown(c + 180.0, 90.0);
    const bool sc = shown(c, -90.0);
    const bool s180 = sc && shown(c + 180.0, -90.0);

    // The centre in metres. West and east stay within half a world of it, so the canvas covers
    // each longitude at most once.
    const double xc = c * std::numbers::pi / 180.0 * geom::kWebMercatorRadius;
    MercatorCanvas out;
    out.center_lon = c;
    // A visible pole pulls its side out to the edge of the square world; otherwise the sampled
    // extent plus the margin is kept inside that edge.
    out.north = nc ? kHalfWorld : std::min(max_y + step_y, kHalfWorld);
    out.south = sc ? -kHalfWorld : std::max(min_y - step_y, -kHalfWorld);
    // Around a visible pole all longitudes can meet, and samples spread over more than half the
    // world leave no reliable gap, so both cases take the full width.
    if (max_x - min_x > kHalfWorld || (nc && n180) || (sc && s180)) {
        out.west = xc - kHalfWorld;
        out.east = xc + kHalfWorld;
    } else {
        out.west = std::max(min_x - step_x, xc - kHalfWorld);
        out.east = std::min(max_x + step_x, xc + kHalfWorld);
    }
    if (std::isnan(out.west) || std::isnan(out.east) || std::isnan(out.north) ||
        std::isnan(out.south))
        return std::nullopt;

    // The resolution at the view's centre: 4 pixmap pixels to the right.
    double r0 = 0;
    const auto a = to_mercator(lonlat_at(w / 2.0, h / 2.0), c);
    const auto b = to_mercator(lonlat_at(w / 2.0 + 4.0, h / 2.0), c);
    // The straight distance works for a turned view too: points 40 metres apart over 4 pixels give
    // 10 metres a pixel. If either point misses the world, r0 stays 0 and the terms below decide.
    if (a && b) r0 = std::hypot(b->x - a->x, b->y - a->y) / 4.0;
    if (!std::isfinite(r0)) r0 = 0;

    const bool inverted = out.west > out.east || out.south > out.north;
    const double span_x = inverted ? 0.0 : (out.east - out.west) / kCanvasSide;
    const double span_y = inverted ? 0.0 : (out.north - out.south) / kCanvasSide;
    // The coarsest of the wishes wins: with r0 = 1,000 and an extent 20,480,000 metres wide,
    // span_x is 10,000, so the canvas is 2,048 pixels wide at 10,000 metres each.
    double res = r0;
    for (double term : {span_x, span_y})
        if (!std::isnan(term)) res = std::max(res, term);
    // Keeps the divisor below above zero when neither the centre nor the extent gave a resolution.
    res = std::max(res, 0.01);
    out.res = res;

    const auto side = [&](double span) -> std::optional<std::uint32_t> {
        const double v = std::ceil(span / res);
        if (std::isnan(v)) return std::nullopt;
        // Rounding up could pass the limit by one pixel, and an inverted extent gives a negative
        // count; the clamp brings both into 1..2048 before the cast.
        return static_cast<std::uint32_t>(std::clamp(v, 1.0, static_cast<double>(kCanvasSide)));
    };
    const auto cw = side(out.east - out.west);
    const auto ch = side(out.north - out.south);
    if (!cw || !ch) return std::nullopt;
    out.width = *cw;
    out.height = *ch;

    // A canvas coarser than the view is enlarged by the warp, so its pixel ratio shrinks to match:
    // ratio 2 with r0 = 5 and res = 20 gives 0.5.
    const double ratio = r0 > 0 ? std::max(view_pixel_ratio, 0.01) * r0 / res : view_pixel_ratio;
    out.pixel_ratio = static_cast<float>(std::clamp(ratio, 0.05, 8.0));
    return out;
}

// Nodes sit on pixel centres, one more than there are cells each way. A width of 20 gives 3
// columns with nodes at 0.5, 8.5, 16.5 and 24.5, the last one beyond the frame.
WarpGrid warp_grid(std::uint32_t width, std::uint32_t height) {
    WarpGrid g;
    g.columns = (width + kCell - 1) / kCell;
    g.rows = (height + kCell - 1) / kCell;
    for (std::uint32_t i = 0; i <= g.columns; ++i)
        g.node_x.push_back(kCell * static_cast<double>(i) + 0.5);
    for (std::uint32_t r = 0; r <= g.rows; ++r)
        g.node_y.push_back(kCell * static_cast<double>(r) + 0.5);
    return g;
}

// Walks the frame in cells of 8 pixels. Where the mapping is nearly linear, pixels are
// interpolated from the four corner nodes; elsewhere each pixel is mapped by itself, which is
// exact but costs a projection call per pixel.
void warp_canvas(Pixmap& frame, const Pixmap& canvas, const MercatorCanvas& placement,
                 const LonLatAt& lonlat_at) {
    const std::uint32_t w = frame.width(), h = frame.height();
    const std::uint32_t cw = canvas.width(), ch = canvas.height();
    if (w == 0 || h == 0 || cw == 0 || ch == 0 || !(placement.res > 0)) return;
    // Rows south of the world's southern edge are never sampled.
    const double south_rows = std::floor((placement.north + kHalfWorld) / placement.res);
    // At least one row remains, so hu − 1 in the lookup below cannot wrap around.
    const auto hu = static_cast<std::uint32_t>(
        std::min<double>(ch, std::max(std::isnan(south_rows) ? 1.0 : south_rows, 1.0)));

    const CanvasMapper map_point{placement, lonlat_at};
    const WarpGrid grid = warp_grid(w, h);
    const std::uint32_t* src = canvas.words();
    std::uint32_t* dst = frame.words();

    const auto put = [&](std::uint32_t x, std::uint32_t y, double sx, double sy) {
        // Positions up to one pixel outside are accepted and take the edge pixel, which avoids
        // thin gaps at the border. NaN fails the test and draws nothing.
        if (!(sx > -1.0 && sx < cw + 1.0 && sy > -1.0 && sy < hu + 1.0)) return;
        const auto ix =
            static_cast<std::uint32_t>(std::clamp(sx, 0.0, static_cast<double>(cw - 1)));
        const auto iy =
            static_cast<std::uint32_t>(std::clamp(sy, 0.0, static_cast<double>(hu - 1)));
        const std::uint32_t s = src[std::size_t{iy} * cw + ix];
        const std::uint32_t sa = s >> 24;
        if (sa == 0) return;
        std::uint32_t& d = dst[std::size_t{y} * w + x];
        std::uint32_t v = 0;
        // Alpha is blended by the same rule as the colours, each channel in its own 8 bits.
        for (int shift = 0; shift < 32; shift += 8)
            v |= std::uint32_t{over_channel((s >> shift) & 0xff, (d >> shift) & 0xff, sa)} << shift;
        d = v;
    };

    const auto node_row = [&](std::uint32_t r) {
        std::vector<std::optional<MercPoint>> row(grid.columns + 1);
        for (std::uint32_t i = 0; i <= grid.columns; ++i)
            row[i] = map_point(grid.node_x[i], grid.node_y[r]);
        return row;
    };
    std::vector<std::optional<MercPoint>> upper = node_row(0);
    for (std::uint32_t r = 0; r < grid.rows; ++r) {
        std::vector<std::optional<MercPoint>> lower = node_row(r + 1);
        const std::uint32_t y0 = r * kCell, y1 = std::min(h, y0 + kCell);
        for (std::uint32_t i = 0; i < grid.columns; ++i) {
            const std::uint32_t x0 = i * kCell, x1 = std::min(w, x0 + kCell);
            const auto &a = upper[i], &b = upper[i + 1], &c = lower[i], &d = lower[i + 1];
            bool smooth = false;
            if (a && b && c && d) {
                // The cell counts as smooth when its true centre lies within a quarter canvas
                // pixel of the corners' average on both axes: 102.2 against 102.0 passes, 102.3
                // does not. A cell with a missing corner never does.
                if (const auto mid = map_point(x0 + 4.5, y0 + 4.5)) {
                    const double mx = (a->x + b->x + c->x + d->x) / 4.0;
                    const double my = (a->y + b->y + c->y + d->y) / 4.0;
                    smooth = std::fabs(mid->x - mx) <= 0.25 && std::fabs(mid->y - my) <= 0.25;
                }
            }
            for (std::uint32_t y = y0; y < y1; ++y) {
                for (std::uint32_t x = x0; x < x1; ++x) {
                    if (smooth) {
                        // Pixel and node both sit at +0.5, so the halves cancel. The fraction runs
                        // from 0 to 7/8; the node at 1 is the first pixel of the next cell.
                        const double fx = (static_cast<double>(x) - x0) / kCell;
                        const double fy = (static_cast<double>(y) - y0) / kCell;
                        const double top_x = a->x + (b->x - a->x) * fx,
                                     top_y = a->y + (b->y - a->y) * fx;
                        const double bot_x = c->x + (d->x - c->x) * fx,
                                     bot_y = c->y + (d->y - c->y) * fx;
                        put(x, y, top_x + (bot_x - top_x) * fy, top_y + (bot_y - top_y) * fy);
                    } else if (const auto p = map_point(x + 0.5, y + 0.5)) {
                        // Pixels that show no place are left as they were in the frame.
                        put(x, y, p->x, p->y);
                    }
                }
            }
        }
        // The lower nodes of this row are the upper nodes of the next, so each node row is mapped
        // only once.
        upper = std::move(lower);
    }
}

namespace {

WebTilesOutcome reprojected_tiles(const map::Map& map,
                                  std::span<const map::TileLayer* const> layers, Pixmap& pixmap,
                                  const RenderView& view, const map::GlobeView* globe,
                                  const map::Projection* projection, FramePartSink& sink) {
    WebTilesOutcome out;
    // Raised before anything is drawn, so it is set even when no canvas can be made and the
    // function returns early.
    if (sink.tile_mode != 2) sink.pixmap_dirty = true;
    const LonLatAt lonlat_at = [&](double x, double y) {
        return view.pixels_to_lon_lat(globe, projection, x, y);
    };
    const map::Camera camera{{view.center_x, view.center_y}, view.res, view.bearing, view.pitch};
    const PointShown shown = [&](double lon, double lat) {
        std::optional<geom::Coord> p;
        if (globe) {
            // The globe projects straight to view coordinates; a flat map needs its projection
            // first and then the camera.
            p = globe->project(lon, lat);
        } else if (const auto m = map.project_lon_lat(lon, lat)) {
            p = camera.map_to_view(m->x, m->y, view.width, view.height);
        }
        return p && p->x >= 0 && p->x <= view.width && p->y >= 0 && p->y <= view.height;
    };
    const auto placement =
        mercator_canvas(pixmap.width(), pixmap.height(), view.pixel_ratio, lonlat_at, shown);
    if (!placement) return out;
    auto canvas = Pixmap::create(placement->width, placement->height);
    if (!canvas) return out;
    std::optional<Pixmap> scratch;
    // The layers are blended in order on one shared canvas and warped once at the end. This road
    // passes a fixed false where the flat one passes draw_vectors.
    for (const map::TileLayer* layer : layers)
        out.absorb(draw_layer_blended(*canvas, *layer, placement->tile_view(), false, scratch),
                   layer->name);
    warp_canvas(pixmap, *canvas, *placement, lonlat_at);
    return out;
}

}  // namespace

WebTilesOutcome draw_web_tile_layer(const map::Map& map, Pixmap& pixmap, const RenderView& view,
                                    const map::GlobeView* globe, const map::Projection* projection,
                                    bool draw_vectors, FramePartSink& sink) {
    const std::vector<const map::TileLayer*> layers = drawable_tile_layers(map);
    if (layers.empty()) return {};
    // A pitched or turned camera does not lay Mercator straight on the
    // pixmap: its tiles go through the canvas too, mapped by the camera.
    if (globe || projection || view.pitch != 0 || view.bearing != 0)
        return reprojected_tiles(map, layers, pixmap, view, globe, projection, sink);

    // Without frame parts every flat layer takes the pixmap road.
    WebTilesOutcome out;
    const TileView tile_view = web_mercator_tile_view(view);
    std::optional<Pixmap> scratch;
    for (const map::TileLayer* layer : layers) {
        out.absorb(draw_layer_blended(pixmap, *layer, tile_view, draw_vectors, scratch),
                   layer->name);
        // Unlike the canvas road, the flag is raised here after each layer has been drawn.
        if (sink.tile_mode != 2) sink.pixmap_dirty = true;
    }
    return out;
}

}  // namespace orvella::render
