// The map furniture of a publication layout: the locator (an inset of the
// active map or a globe map of its own), the north arrow, the legend with
// its colorbar and the scale bar with its scale text. Without a side column
// the items go into the map box's corners, chosen so that they hide as
// little of the map's data as can be; with one, the locator and the legend
// stack in the column.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/cmd/publication.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "geom/simplify.hpp"
#include "map/layout/frame_geometry.hpp"
#include "map/map.hpp"
#include "map/projection/globe.hpp"
#include "map/projection/projection.hpp"
#include "render/layout/legend.hpp"
#include "render/layout/page.hpp"
#include "render/view/view.hpp"

namespace orvella::engine::layout {

// Only the camera's centre and res go into the result, so nothing else the camera holds can change
// it.
double frame_scale_denominator(const map::Map& map, const map::Camera& camera) {
    return render::layout::frame_scale(map, camera.center[0], camera.center[1], camera.res);
}

// Gives nothing when the legend can't be measured; plan_legend passes that on to legend_natural,
// which puts a fixed size in its place.
std::optional<LegendSize> legend_size(map::Map& map, double scale,
                                      const geom::Extent& view_lonlat) {
    const auto size = render::legend::natural_size(map, scale, view_lonlat, false, false, {});
    if (!size) return std::nullopt;
    return LegendSize{size->width_mm, size->height_mm};
}

namespace {
// The occupancy mask is drawn this many pixels per grid cell either way.
constexpr std::uint32_t kCellPixels = 4;
// Together with kCellPixels this asks for a mask of 4 * 96 = 384 pixels. The grid's real size is
// taken from the mask that comes back, so it need not be 96 either way.
constexpr std::uint32_t kGridCells = 96;
}  // namespace

// Boils the occupancy mask down to cells, each holding the share of its pixels that are covered,
// from 0 to 1. Without a usable mask there is no grid, and coverage then counts every place as
// free.
std::optional<ContentGrid> content_grid(map::Map& map, geom::Coord center, double scale,
                                        double width_mm, double height_mm) {
    // Written as negated comparisons so that a NaN size is turned away along with zero and
    // negative ones.
    if (!(width_mm > 0.0) || !(height_mm > 0.0)) return std::nullopt;
    const map::Camera camera = map::layout::frame_camera(map, center.x, center.y, scale, 0.0, 0.0);
    const auto mask =
        render::layout::frame_occupancy(map, camera.center[0], camera.center[1], camera.res,
                                        width_mm, height_mm, kCellPixels * kGridCells);
    if (!mask || mask->width == 0 || mask->height == 0) return std::nullopt;
    ContentGrid grid;
    // Rounds up so that pixels left over at the right and bottom edges still get a cell: a mask
    // 384 by 250 gives 96 columns and 63 rows, the last row being 2 pixels high.
    grid.columns = (mask->width + kCellPixels - 1) / kCellPixels;
    grid.rows = (mask->height + kCellPixels - 1) / kCellPixels;
    grid.cells.assign(static_cast<std::size_t>(grid.columns) * grid.rows, 0.0);
    for (std::uint32_t row = 0; row < grid.rows; ++row) {
        for (std::uint32_t col = 0; col < grid.columns; ++col) {
            // The last column and row may be cut short, so the ends are clipped to the mask. The
            // share below is divided by the pixels really counted, which keeps a cut cell from
            // looking emptier than it is.
            const std::uint32_t x1 = std::min(mask->width, (col + 1) * kCellPixels);
            const std::uint32_t y1 = std::min(mask->height, (row + 1) * kCellPixels);
            std::uint32_t covered = 0, count = 0;
            for (std::uint32_t y = row * kCellPixels; y < y1; ++y) {
                for (std::uint32_t x = col * kCellPixels; x < x1; ++x) {
                    covered += mask->covered[static_cast<std::size_t>(y) * mask->width + x] ? 1 : 0;
                    ++count;
                }
            }
            grid.cells[static_cast<std::size_t>(row) * grid.columns + col] =
                count ? static_cast<double>(covered) / count : 0.0;
        }
    }
    return grid;
}

}  // namespace orvella::engine::layout

namespace orvella::engine::publication {

namespace {

using layout::Box;
using layout::ContentGrid;

constexpr map::Color kFurnitureArrowInk = map::Color::rgba(0x22, 0x22, 0x22, 255);
constexpr map::Color kFurnitureCardFill = map::Color::rgba(255, 255, 255, 255);
// An alpha of 225 out of 255 lets the map under the box show through faintly.
constexpr map::Color kFurnitureBoxFill = map::Color::rgba(255, 255, 255, 225);
constexpr map::Color kFurnitureCardOutline = map::Color::rgba(0x2B, 0x26, 0x20, 60);

// A NaN comes out as lo, since fmax and fmin pass over a NaN operand.
double held_within(double v, double lo, double hi) {
    return std::fmin(std::fmax(v, lo), hi);
}

// The shared area of two boxes in square millimetres. Boxes that only touch share none, because
// both sides of the shared part must be above zero.
double furniture_overlap(const Box& a, const Box& b) {
    const double w = std::fmin(a.x + a.w, b.x + b.w) - std::fmax(a.x, b.x);
    const double h = std::fmin(a.y + a.h, b.y + b.h) - std::fmax(a.y, b.y);
    return w > 0.0 && h > 0.0 ? w * h : 0.0;
}

// The grid's cells [lo, hi) along one side that a span of the box covers.
std::pair<std::uint32_t, std::uint32_t> cell_span(double from, double to, double origin,
                                                  double length, std::uint32_t cells) {
    // Finds the cell a position falls in. With an origin of 10, a length of 200 and 96 cells,
    // position 60 gives 50 / 200 * 96 = 24. The range is checked before the cast, because
    // converting a negative, NaN or too large double to an unsigned integer is undefined.
    const auto cell = [&](double at) {
        const double c = std::floor((at - origin) / length * cells);
        if (!(c > 0.0)) return 0u;  // NaN too
        return c >= cells ? cells : static_cast<std::uint32_t>(c);
    };
    const std::uint32_t lo = cell(from);
    // The end is exclusive and rounded down, but a span narrower than a cell still gets one. A
    // span that starts at or past the far edge has lo equal to cells, so hi equals lo and the
    // range is empty.
    const std::uint32_t hi = std::min(cells, std::max(cell(to), lo + 1));
    return {lo, hi};
}

// Decides both which layers make_globe copies and which maps find_globe_map may replace, so the
// two stay in step: a globe made here passes the layer test later.
bool is_polygon_layer(const map::Layer& layer) {
    return !layer.is_raster() && layer.dataset.geometry_type == geom::GeometryType::Polygon;
}

// The legend's sizes, with the colorbar's share.
struct LegendPlan {
    // The natural size covers the legend's rows alone, without the colorbar and the margins. A
    // height of zero means there are no rows.
    double natural_w = 0.0;
    double natural_h = 0.0;
    // Borrowed from the active map's layers, so those must stay in place for as long as the plan
    // is used.
    const map::Layer* raster = nullptr;
    double colorbar_min_w = 0.0;
    double colorbar_h = 0.0;
    bool present = false;
    // The box's size with 2 mm of margin on each side, capped by the map box. It serves the corner
    // search; in a side column place_furniture works from the natural height instead.
    double w = 0.0;
    double h = 0.0;
    bool has_rows() const { return natural_h > 0.0; }
};

// The frame's legend measured at the frame's own scale over the frame's
// view, once the active map's streamed layers have read that view.
LegendPlan plan_legend(map::Map& active, const FurnitureInputs& in,
                       std::vector<std::string>& warnings) {
    const Box& box = in.map;
    const map::Camera camera =
        map::layout::frame_camera(active, in.center.x, in.center.y, in.scale, 0.0, 0.0);
    const double scale = layout::frame_scale_denominator(active, camera);
    const render::RenderView view = render::RenderView::of(camera, box.w * render::layout::kPxPerMm,
                                                           box.h * render::layout::kPxPerMm, 1.0);
    const geom::Extent bounds = render::view_lonlat_bounds(active, view);
    // Waiting makes the legend's size independent of how fast sources read.
    const bool still_reading = active.refresh_layer_views(bounds, scale, /*wait=*/true);

    // Both the missing measurement and the unfinished reading are settled here, so the plan below
    // always has a size to work with.
    const layout::LegendSize natural =
        legend_natural(layout::legend_size(active, scale, bounds), still_reading,
                       has_feature_layer(active), box, warnings);
    LegendPlan plan;
    plan.natural_w = natural.width;
    plan.natural_h = natural.height;
    plan.raster = colorbar_layer(active);
    if (plan.raster) {
        plan.colorbar_min_w = in.sheet ? 50.0 * in.k : 40.0;
        // The colorbar itself takes 15 mm; the other 2 are the gap to the rows above it.
        // place_furniture splits the box by the same numbers, so they must change together.
        plan.colorbar_h = plan.has_rows() ? 17.0 : 15.0;
    }
    const double content_h = plan.natural_h + plan.colorbar_h;
    plan.present = content_h > 0.0;
    // The caps keep the legend from taking over the map. With rows 30 by 20 mm and a colorbar at
    // least 40 wide, the box wants 44 by 20 + 17 + 4 = 41; in a map box of 90 by 60 it is held to
    // 40.5 by 36.
    plan.w = std::fmin(std::fmax(plan.natural_w, plan.colorbar_min_w) + 4.0, 0.45 * box.w);
    plan.h = std::fmin(content_h + 4.0, 0.6 * box.h);
    return plan;
}

// A copy of the layer for the globe: its own feature list, generalised to
// `metres`, no selection and a new geometry revision.
map::Layer globe_copy(const map::Layer& layer, double metres) {
    map::Layer copy = layer;
    copy.selection.clear();
    ++copy.geometry_rev;
    std::vector<data::Feature> features = layer.dataset.features();
    for (data::Feature& f : features) {
        // Puts a new geometry in the copied feature and leaves the source layer's own as it was.
        // Features without a geometry stay in the list unchanged.
        if (f.geometry) f.geometry = geom::simplify_metres(*f.geometry, metres);
    }
    copy.dataset.set_features(std::move(features));
    return copy;
}

// Makes (or replaces) the globe map the locator shows; gives its name and
// the globe's scale denominator.
std::pair<std::string, double> make_globe(Session& s, std::size_t active_index,
                                          const FurnitureInputs& in, double side,
                                          std::vector<std::string>& warnings) {
    Project& project = s.project;
    const map::Map& active = project.maps[active_index];
    const std::string base = active.name + " Locator";
    // Looked up before a name is made: a globe that can be replaced keeps its name, and only a new
    // one needs a name no other map has.
    const std::optional<std::size_t> reused = find_globe_map(project, base);
    std::string name =
        reused ? project.maps[*reused].name
               : layout::unique_name(base, layout::kNameLimit,
                                     std::span<const map::Map>(project.maps), std::nullopt, false);
    map::Map globe = map::Map::create(name);
    globe.basemap = active.basemap;
    globe.graticule = active.graticule;
    globe.body = active.body;
    globe.projection = active.projection;
    globe.camera = active.camera;
    // Comes after the active map's projection has been copied, since it has to override it, and
    // before globe_scale, which measures the globe's disc.
    globe.set_projection(map::MapProjection::globe());

    const double scale = globe_scale(globe, in.center, side);
    // This is 0.1 mm on the page at the globe's scale: at 1:200,000,000 it comes to 20,000 metres,
    // and finer detail couldn't be seen.
    const double metres = 1e-4 * scale;
    for (const map::Layer& layer : active.layers) {
        if (!is_polygon_layer(layer) || !active.is_shown(layer)) continue;
        // Layers whose features aren't held in the map itself are left off the globe, as
        // globe_copy works on a feature list in memory.
        if (layer.is_read_in_place() || layer.dataset.features_from_source) continue;
        globe.layers.push_back(globe_copy(layer, metres));
    }
    // The copied layers bring their ids from the active map, so its counter comes along to keep
    // layers added later from getting an id already in use.
    globe.next_layer_id = active.next_layer_id;

    if (reused) {
        warnings.push_back("the map '" + name + "', which no layout showed, is replaced by this " +
                           "sheet's globe");
        // Can't overwrite the active map, because find_globe_map passes over it.
        project.maps[*reused] = std::move(globe);
    } else {
        // May move all the maps in memory, so the reference to the active map must not be used
        // from here on. The caller takes its own reference again by index.
        project.maps.push_back(std::move(globe));
    }
    return {std::move(name), scale};
}

map::ElementKind::Rectangle furniture_box(Style style, double k) {
    const bool rounded = style == Style::Modular || style == Style::Poster;
    return map::ElementKind::Rectangle{kFurnitureBoxFill, kClear, 0.0, rounded ? 2.0 * k : 0.0};
}

map::ElementKind::Rectangle furniture_card(double k) {
    return map::ElementKind::Rectangle{kFurnitureCardFill, kFurnitureCardOutline, 0.4, 3.0 * k};
}

}  // namespace

// Two of the insets keep their fixed 9 and 6 mm everywhere, while the other two get them only on a
// sheet. With k at 1 the values are 13, 13, 10 and 10 on a sheet and 11, 2, 2 and 8 otherwise.
Insets furniture_insets(bool sheet, double k) {
    const double v = sheet ? 4.0 * k : 2.0;
    return Insets{9.0 + v, sheet ? 9.0 + v : v, sheet ? 6.0 + v : v, 6.0 + v};
}

// Corners are numbered 0 top left, 1 top right, 2 bottom left and 3 bottom right. Flipping the
// lowest bit thus gives the neighbour across and flipping the next bit the one above or below,
// which fit_legend_beside relies on.
Box corner_box(const Box& map, const Insets& insets, double w, double h, int corner) {
    const bool left = corner == 0 || corner == 2;
    const bool top = corner == 0 || corner == 1;
    return Box{left ? map.x + insets.left : map.x + map.w - insets.right - w,
               top ? map.y + insets.top : map.y + map.h - insets.bottom - h, w, h};
}

// The mean share of map data under a box, from 0 to 1. Without a grid it is 0 everywhere, so the
// corner choice then rests on the preferred corners and on overlaps.
double coverage(const std::optional<ContentGrid>& grid, const Box& map, const Box& box) {
    if (!grid || grid->columns == 0 || grid->rows == 0) return 0.0;
    const auto [c0, c1] = cell_span(box.x, box.x + box.w, map.x, map.w, grid->columns);
    const auto [r0, r1] = cell_span(box.y, box.y + box.h, map.y, map.h, grid->rows);
    if (c0 >= c1 || r0 >= r1) return 0.0;
    double sum = 0.0;
    for (std::uint32_t r = r0; r < r1; ++r) {
        for (std::uint32_t c = c0; c < c1; ++c) {
            sum += grid->cells[static_cast<std::size_t>(r) * grid->columns + c];
        }
    }
    return sum / (static_cast<double>(c1 - c0) * (r1 - r0));
}

// Adds up the square millimetres of data each item hides, a small charge for leaving its preferred
// corner and a heavy one for overlaps. An item of 20 by 10 mm over data by 0.3 and away from its
// corner costs 200 * 0.31 = 62. There must be a corner for each item.
double placement_cost(std::span<const CornerItem> items, std::span<const int> corners,
                      const std::optional<ContentGrid>& grid, const Box& map,
                      const Insets& insets) {
    std::vector<Box> boxes;
    boxes.reserve(items.size());
    double cost = 0.0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const CornerItem& item = items[i];
        boxes.push_back(corner_box(map, insets, item.w, item.h, corners[i]));
        // Small enough to act mostly as a tie-breaker: an item gives up its preferred corner only
        // when that frees more than a hundredth of its area, other items being equal.
        const double away = corners[i] == item.preferred ? 0.0 : 0.01;
        cost += item.w * item.h * (coverage(grid, map, boxes.back()) + away);
    }
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            // Ten per square millimetre is far above the 1.01 that hiding data can cost at most,
            // so items would rather cover data than each other.
            cost += 10.0 * furniture_overlap(boxes[i], boxes[j]);
        }
    }
    return cost;
}

// Tries every way of giving the items different corners and keeps the cheapest. Four items mean
// 256 combinations, of which 24 have no corner twice, so a full search costs little.
std::vector<int> choose_corners(std::span<const CornerItem> items,
                                const std::optional<ContentGrid>& grid, const Box& map,
                                const Insets& insets) {
    // A fifth item could have no corner of its own. Items past the fourth are dropped, and the
    // result then has fewer entries than the list passed in.
    const std::size_t n = std::min<std::size_t>(items.size(), 4);
    items = items.first(n);
    std::size_t count = 1;
    for (std::size_t i = 0; i < n; ++i) count *= 4;
    std::vector<int> best, corners(n);
    double best_cost = std::numeric_limits<double>::infinity();
    for (std::size_t counter = 0; counter < count; ++counter) {
        std::size_t rest = counter;
        unsigned used = 0;
        bool distinct = true;
        // Reads the counter as a number in base 4 with the first item as its leading digit. For
        // four items 27 is 0, 1, 2, 3, which gives each item of place_furniture its preferred
        // corner.
        for (std::size_t i = n; i-- > 0;) {
            corners[i] = static_cast<int>(rest % 4);
            rest /= 4;
            if (used & (1u << corners[i])) distinct = false;
            used |= 1u << corners[i];
        }
        if (!distinct) continue;
        const double cost = placement_cost(items, corners, grid, map, insets);
        // The first valid combination is taken whatever its cost, so even a NaN cost leaves a
        // complete answer. The margin keeps rounding noise from deciding between equals: the
        // earlier combination stays.
        if (best.empty() || cost < best_cost - 1e-9) {
            best = corners;
            best_cost = cost;
        }
    }
    return best;
}

// Shrinks the legend so that it clears the items in the neighbouring corners, once the corners are
// fixed. The item in the opposite corner sets no limit. Gives nothing when the locator is what
// leaves it under 10 mm.
std::optional<CornerItem> fit_legend_beside(std::span<const CornerItem> items,
                                            std::span<const int> corners, std::size_t legend,
                                            const Box& map, const Insets& insets, double v,
                                            std::vector<std::string>& warnings) {
    const int corner = corners[legend];
    const double available = map.h - insets.top - insets.bottom - v;
    const double unlimited = std::numeric_limits<double>::infinity();
    double across = unlimited, down = unlimited;
    bool locator_tight = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == legend) continue;
        const bool locator = items[i].kind == CornerKind::Locator;
        if (corners[i] == (corner ^ 1)) {
            // Leaves 2 mm between the two items. In a map 120 mm wide with side insets adding up
            // to 20 and a neighbour 40 wide, the legend may be 120 - 20 - 2 - 40 = 58 wide.
            across = map.w - insets.left - insets.right - 2.0 - items[i].w;
            locator_tight = locator_tight || (locator && across < 10.0);
        } else if (corners[i] == (corner ^ 2)) {
            down = available - items[i].h;
            locator_tight = locator_tight || (locator && down < 10.0);
        }
    }
    if (locator_tight) {
        warnings.emplace_back(
            "the frame leaves the legend no room beside the locator, so it is left out: give the "
            "map more room, or set \"locator\": \"none\"");
        return std::nullopt;
    }
    CornerItem fitted = items[legend];
    // The limits only ever shrink the legend, and not below 10 mm on their account. Beside an item
    // other than the locator that floor can still leave an overlap, which placement_warnings then
    // reports.
    fitted.w = std::fmin(fitted.w, std::fmax(across, 10.0));
    fitted.h = std::fmin(fitted.h, std::fmax(down, 10.0));
    return fitted;
}

void placement_warnings(std::span<const PlacedItem> placed, const std::optional<ContentGrid>& grid,
                        const Box& map, const Insets& insets, std::vector<std::string>& warnings) {
    std::vector<std::string_view> on_data;
    for (const PlacedItem& item : placed) {
        const double here = coverage(grid, map, item.box);
        double least = std::numeric_limits<double>::infinity();
        // Tries the same box in all four corners, taken or not, to learn how little it could have
        // hidden.
        for (int c = 0; c < 4; ++c) {
            least = std::fmin(
                least, coverage(grid, map, corner_box(map, insets, item.box.w, item.box.h, c)));
        }
        // Both tests must hold, so an item is named only if another corner would have been clearly
        // better: 0.6 here against 0.5 at best passes without a word, 0.6 against 0.1 doesn't.
        if (here > 0.25 && here > least + 0.25) on_data.push_back(item.name);
    }
    constexpr std::string_view kRest =
        " on what the map shows, the freer corners having gone to the others: move by hand what "
        "matters";
    if (on_data.size() == 1) {
        warnings.push_back("the " + std::string(on_data[0]) + " sits" + std::string(kRest));
    } else if (on_data.size() > 1) {
        std::string text = "the ";
        // Joins the names into one sentence, such as "the locator, the legend and the scale bar
        // sit", with the last name added after the loop.
        for (std::size_t i = 0; i + 1 < on_data.size(); ++i) {
            if (i > 0) text += ", the ";
            text += on_data[i];
        }
        text += " and the ";
        text += on_data.back();
        text += " sit";
        text += kRest;
        warnings.push_back(std::move(text));
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            if (furniture_overlap(placed[i].box, placed[j].box) > 0.0) {
                warnings.push_back("the " + std::string(placed[i].name) + " and the " +
                                   std::string(placed[j].name) +
                                   " overlap: the frame is too small for both");
            }
        }
    }
}

// Finds the first map that make_globe may overwrite: a globe of the expected name, not active,
// without tiles, holding only polygon layers and shown in no layout. Each test protects a map that
// somebody may still be using.
std::optional<std::size_t> find_globe_map(const Project& project, std::string_view name) {
    const auto named_like = [&](std::string_view candidate) {
        if (!base::text::starts_with_ignore_case(candidate, name)) return false;
        std::string_view rest = candidate.substr(name.size());
        if (rest.empty()) return true;
        // After the name only a space, an optional sign and digits may follow. For "Rivers
        // Locator" the map "rivers locator 2" matches, while "Rivers Locators" doesn't.
        if (rest.front() != ' ') return false;
        rest.remove_prefix(1);
        if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
        return base::text::all_ascii_digits(rest);
    };
    const auto shown = [&](std::string_view map_name) {
        for (const map::Layout& l : project.layouts) {
            for (const map::Element& e : l.elements) {
                const auto* frame = e.kind.get_if<map::ElementKind::MapFrame>();
                if (frame && base::text::eq_ignore_ascii_case(frame->map, map_name)) return true;
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < project.maps.size(); ++i) {
        const map::Map& m = project.maps[i];
        if (i == project.active_map || !m.projection.is_globe() || !m.tiles.empty()) continue;
        if (!named_like(m.name)) continue;
        // A globe without any layers passes as well, since all_of holds for an empty list.
        if (!std::all_of(m.layers.begin(), m.layers.end(), is_polygon_layer)) continue;
        // Replacing a map that a frame shows would change the content of that other layout.
        if (shown(m.name)) continue;
        return i;
    }
    return std::nullopt;
}

// Finds the scale at which the globe's disc fills 92% of the locator's side. The map passed in
// must already have its globe projection.
double globe_scale(const map::Map& globe, geom::Coord center, double side) {
    const map::Camera camera = map::layout::frame_camera(globe, center.x, center.y, 1e8, 0.0, 0.0);
    // The lower limit of 1 mm keeps the divisor below above zero even when the side is 0.
    const double d = std::fmax(0.92 * side, 1.0) * render::layout::kPxPerMm;
    const double r = map::GlobeView::make(camera, d, d).disc_radius_x;
    if (!(r > 0.0) || !std::isfinite(r)) return 1e8;
    // The disc was measured at 1:100,000,000 and shrinks as the denominator grows, so that scale
    // times 2r / d makes its diameter d. A trial disc three times too wide gives 1:300,000,000.
    return held_within(2e8 * r / d, map::kMinFrameScale, map::kMaxFrameScale);
}

// Turns a missing or early measurement into a usable size. Each case adds its own warning, and
// both can occur at once.
layout::LegendSize legend_natural(std::optional<layout::LegendSize> measured, bool still_reading,
                                  bool feature_layer, const Box& map,
                                  std::vector<std::string>& warnings) {
    layout::LegendSize size;
    if (measured) {
        size = *measured;
    } else {
        warnings.emplace_back(
            "a layer's source couldn't be read through, so the legend has a fixed size; exporting "
            "says why");
        // In a map box of 200 by 120 mm this reserves 60 by 30 mm.
        size = {0.3 * map.w, 0.25 * map.h};
    }
    if (still_reading && feature_layer) {
        warnings.emplace_back(
            "the legend's classes aren't known yet (a layer still reading): it has a fixed size to "
            "fit by hand");
        // Only raises the size: what has been measured so far may already be larger than the fixed
        // one.
        size.width = std::fmax(size.width, 0.3 * map.w);
        size.height = std::fmax(size.height, 0.25 * map.h);
    }
    return size;
}

// Tells whether a layer still being read could add rows to the legend. Graphics, rasters and
// hidden layers don't count.
bool has_feature_layer(const map::Map& map) {
    return std::any_of(map.layers.begin(), map.layers.end(), [&](const map::Layer& l) {
        return !l.graphics && !l.is_raster() && map.is_shown(l);
    });
}

// A layer the map picks for its colorbar is passed over while its inner raster is empty, so
// plan_legend keeps no room for a bar.
const map::Layer* colorbar_layer(const map::Map& map) {
    const map::Layer* layer = map.colorbar_layer(std::nullopt);
    return layer && layer->raster->raster ? layer : nullptr;
}

// Works in a fixed order: sizes, the locator's map, the legend's size, places, then elements and
// warnings. Each step needs the one before, and the layout gets its elements only once every box
// is known. Returns the name of the locator's map, or nothing without a locator.
std::optional<std::string> place_furniture(Session& s, map::Layout& layout,
                                           const FurnitureInputs& in,
                                           std::vector<std::string>& warnings) {
    const double k = in.k;
    const bool sheet = in.sheet;
    const bool modular = in.style == Style::Modular;
    const Box& box = in.map;
    const Insets insets = furniture_insets(sheet, k);
    const double v = sheet ? 4.0 * k : 2.0;

    // Sizes.
    const double arrow_w = sheet ? 8.0 * k : 5.0;
    const double arrow_h = sheet ? 12.0 * k : 7.5;
    const double bar_w = std::fmax(0.3 * box.w, 25.0);
    const double bar_h = sheet ? 8.0 * k : 6.0;
    const double text_size = sheet ? 6.5 * k : 6.0;
    const double text_h = line_height(text_size) + 0.5;
    const bool has_locator = in.locator != LocatorKind::None;
    double side = 0.0;
    if (in.column) {
        // The locator takes the tightest of the column's width, 52k and 45% of the column's
        // height, which leaves the legend more than half of the column before gaps.
        side = std::fmax(0.0, std::min({in.column->w, 52.0 * k, 0.45 * in.column->h}));
    } else {
        const double m = std::fmin(box.w, box.h);
        // With k at 1, a sheet's map box of 400 by 300 mm gives 72 and is held to 70; off a sheet,
        // 120 by 80 gives 24.
        side = sheet ? held_within(m * 0.24, 25.0 * k, 70.0 * k) : held_within(m * 0.3, 18.0, 45.0);
    }

    // The locator's map and scale.
    std::size_t active_index = s.map_mut().second;
    std::optional<std::string> locator_map;
    double locator_scale = 0.0;
    if (in.locator == LocatorKind::Inset) {
        locator_map = s.project.maps[active_index].name;
        // Makes the main map's width a quarter of the locator's before rounding. A box 200 mm wide
        // at 1:10,000 shows 2 km; a side of 50 gives 1:160,000, so the locator shows 8 km.
        locator_scale = round_scale(4.0 * in.scale * box.w / side);
    } else if (in.locator == LocatorKind::Globe) {
        auto [name, scale] = make_globe(s, active_index, in, side, warnings);
        locator_map = std::move(name);
        locator_scale = scale;
    }
    // Taken only now, because make_globe may add a map and so move the others in memory.
    map::Map& active = s.project.maps[active_index];

    LegendPlan legend = plan_legend(active, in, warnings);

    // Placement: the column first, then the corner search over what is left.
    std::array<std::optional<Box>, 4> placed_at;  // by `CornerKind`
    // These names stand for slots 0 and 2 of the array. The column fills them directly and the
    // corner loop by the item's kind, so the slots and kItemNames must follow the order of
    // CornerKind.
    std::optional<Box>& locator_box = placed_at[0];
    std::optional<Box>& legend_box = placed_at[2];
    std::vector<CornerItem> items;
    if (in.column) {
        const Box& col = *in.column;
        double top = col.y;
        if (has_locator) {
            locator_box = Box{col.x + (col.w - side) / 2.0, col.y, side, side};
            // Modular style needs 5k more because its locator card reaches 2.5k below the locator.
            top = col.y + side + 3.0 * k + (modular ? 5.0 * k : 0.0);
        }
        if (legend.present) {
            const double room = col.y + col.h - top;
            if (room < 10.0) {
                warnings.emplace_back(
                    "the side column leaves the legend no room under the locator, so it is left "
                    "out: shorten its texts");
            } else {
                // Uses the legend's natural height and not its capped one, as the cap is a share
                // of the map box and the column has its own limit.
                const double h = std::fmin(room, legend.natural_h + legend.colorbar_h + 4.0);
                legend_box = modular ? Box{col.x - 2.5 * k, top, col.w + 5.0 * k, h}
                                     : Box{col.x, top, col.w, h};
            }
        }
    } else {
        if (has_locator) items.push_back({side, side, CornerKind::Locator, 0});
    }
    // The north arrow and the scale bar go into the map's corners even when there is a side
    // column.
    items.push_back({arrow_w, arrow_h, CornerKind::NorthArrow, 1});
    if (!in.column && legend.present) items.push_back({legend.w, legend.h, CornerKind::Legend, 2});
    // The bar and its text count as one item, so they move to a corner together.
    items.push_back({bar_w, bar_h + text_h, CornerKind::ScaleBar, 3});

    const std::optional<ContentGrid> grid =
        layout::content_grid(active, in.center, in.scale, box.w, box.h);
    const std::vector<int> corners = choose_corners(items, grid, box, insets);
    static constexpr std::string_view kItemNames[] = {"locator", "north arrow", "legend",
                                                      "scale bar"};
    std::vector<PlacedItem> placed;
    for (std::size_t i = 0; i < items.size(); ++i) {
        CornerItem item = items[i];
        if (item.kind == CornerKind::Legend) {
            auto fitted = fit_legend_beside(items, corners, i, box, insets, v, warnings);
            // The legend's slot stays empty, so no legend elements are added below and it takes no
            // part in the placement warnings.
            if (!fitted) continue;
            item = *fitted;
        }
        // Computed from the fitted size, so a shrunken legend still sits tight in its corner.
        const Box at = corner_box(box, insets, item.w, item.h, corners[i]);
        const auto kind = static_cast<std::size_t>(item.kind);
        placed_at[kind] = at;
        placed.push_back({kItemNames[kind], at});
    }
    const Box arrow_box = placed_at[1].value_or(Box{});
    const Box bar_box = placed_at[3].value_or(Box{});

    // Elements.
    if (locator_box && in.column && modular) {
        const Box& col = *in.column;
        layout.push_element("Locator Card", col.x - 2.5 * k, locator_box->y - 2.5 * k,
                            col.w + 5.0 * k, locator_box->h + 5.0 * k, furniture_card(k));
    }
    if (locator_box && locator_map) {
        map::ElementKind::MapFrame frame;
        frame.map = *locator_map;
        frame.center = in.center;
        frame.scale = locator_scale;
        frame.shape.kind = in.locator == LocatorKind::Globe ? map::FrameShape::Kind::Circle
                                                            : map::FrameShape::Kind::Rectangle;
        frame.extent_of = in.frame;
        frame.extent_color = kExtentRed;
        frame.extent_width = 2.0;
        layout.push_element("Locator", locator_box->x, locator_box->y, locator_box->w,
                            locator_box->h, std::move(frame));
    }
    layout.push_element("North Arrow", arrow_box.x, arrow_box.y, arrow_box.w, arrow_box.h,
                        map::ElementKind::NorthArrow{in.frame, map::NorthArrowStyle::Classic,
                                                     kFurnitureArrowInk, kFurnitureArrowInk});
    if (legend_box) {
        const Box& lb = *legend_box;
        layout.push_element("Legend Box", lb.x, lb.y, lb.w, lb.h,
                            in.column && modular ? furniture_card(k) : furniture_box(in.style, k));
        // The box less its 2 mm margins is shared between the colorbar, at most 15 mm, and the
        // rows above a 2 mm gap. A box 40 high has 36 inside: 15 for the bar and 19 for the rows.
        const double t = lb.h - 4.0;
        const double bar = legend.raster ? std::fmin(t, 15.0) : 0.0;
        const double rows = std::fmax(0.0, t - (legend.raster ? bar + 2.0 : 0.0));
        const double content_w = lb.w - 4.0;
        // The tiny tolerance stops rounding from raising the warning when the box was made to
        // measure.
        if (legend.has_rows() &&
            (legend.natural_w > content_w + 1e-6 || legend.natural_h > rows + 1e-6)) {
            warnings.emplace_back(
                "the legend lists more than fits its corner: its last rows or the ends of long "
                "labels are left out");
        }
        // In a side column only the height is checked, since the column sets the width there.
        if (legend.raster && (t < 15.0 || (!in.column && legend.colorbar_min_w > content_w))) {
            warnings.emplace_back(
                "the legend's box is smaller than the colorbar: it is drawn narrower or shorter");
        }
        // Rows less than 1 mm high get no element, while the colorbar can still be drawn.
        if (legend.has_rows() && rows >= 1.0) {
            layout.push_element("Legend", lb.x + 2.0, lb.y + 2.0, content_w, rows,
                                map::ElementKind::Legend{in.frame, "", false, false, {}});
        }
        if (legend.raster) {
            map::ElementKind::Colorbar colorbar;
            colorbar.frame = in.frame;
            colorbar.layer = legend.raster->name;
            colorbar.title = legend.raster->name;
            // Sets the colorbar against the bottom margin: in a box 40 high it runs from 23 to 38
            // mm below the top.
            layout.push_element("Colorbar", lb.x + 2.0, lb.y + 2.0 + t - bar, content_w, bar,
                                std::move(colorbar));
        }
    }
    layout.push_element("Scale Box", bar_box.x, bar_box.y, bar_box.w, bar_box.h,
                        furniture_box(in.style, k));
    layout.push_element("Scale Bar", bar_box.x, bar_box.y, bar_box.w, bar_h,
                        map::ElementKind::ScaleBar{in.frame, map::ScaleUnits::Auto, 4,
                                                   map::ScaleBarStyle::Alternating});
    map::ElementKind::Text scale_text;
    scale_text.text = "{scale}";
    scale_text.size = text_size;
    scale_text.color = kInk;
    scale_text.align = map::TextAlign::Center;
    scale_text.font = map::FontFamily::Sans;
    layout.push_element("Scale", bar_box.x, bar_box.y + bar_h, bar_box.w, text_h,
                        std::move(scale_text));

    // Judges the final boxes, after the legend has been fitted. What stands in the side column
    // isn't in the list, as it hides no map data.
    placement_warnings(placed, grid, box, insets, warnings);
    return has_locator ? locator_map : std::nullopt;
}

}  // namespace orvella::engine::publication
