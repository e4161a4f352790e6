// The cells that cover a polygon: a descent from the twelve resolution-0
// cells that leaves out every cell whose reach misses the polygon, keeps a
// cell whole when its reach lies inside it, and tests the cells of the
// target resolution themselves. Outlines are straight between their
// vertices in longitude/latitude, as the polygon's edges are.
#include "analysis/a5/cover.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/a5/ring.hpp"
#include "analysis/planar/geos.hpp"

namespace orvella::analysis::a5 {
namespace {
namespace a5_cover {

constexpr double kRad = std::numbers::pi / 180.0;

// The angle between two points on the sphere, in degrees.
double angle_between(geom::Coord a, geom::Coord b) {
    const double s_phi = std::sin((b.y - a.y) * kRad / 2.0);
    const double s_lambda = std::sin((b.x - a.x) * kRad / 2.0);
    double h = s_phi * s_phi + std::cos(a.y * kRad) * std::cos(b.y * kRad) * s_lambda * s_lambda;
    h = std::clamp(h, 0.0, 1.0);
    return 2.0 * std::asin(std::sqrt(h)) / kRad;
}

// How far past its own outline a cell's descendants may reach, as a share
// of the cell's radius (the farthest outline vertex from its centre):
// descendants a few levels down were seen to reach up to nearly one radius
// past it, so a quarter more is kept. The cover test checks it holds for
// every cell of the coarse resolutions.
constexpr double kReachShare = 1.25;

planar::Polygon box_polygon(const geom::Extent& e) {
    return {{{e.min_x, e.min_y}, {e.max_x, e.min_y}, {e.max_x, e.max_y}, {e.min_x, e.max_y}}, {}};
}

planar::Polygon shifted(const geom::Polygon& rings, double dx) {
    planar::Polygon out;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        planar::Ring ring = rings[i];
        for (geom::Coord& c : ring) c.x += dx;
        if (i == 0) {
            out.outer = std::move(ring);
        } else {
            out.holes.push_back(std::move(ring));
        }
    }
    return out;
}

// The polygon with its copies a turn east and west, so that outlines whose
// longitudes run past ±180 meet it where they lie on the ground.
base::Result<planar::Prepared> prepared_area(const geom::Polygon& rings) {
    geom::Extent bounds;
    for (const geom::Coord c : rings.front()) bounds.include(c);
    planar::MultiPolygon copies{
        {shifted(rings, -360.0), shifted(rings, 0.0), shifted(rings, 360.0)}};
    auto geometry = planar::to_geos(copies);
    if (!geometry) return base::fail(geometry.error());
    auto valid = planar::is_valid(*geometry);
    if (!valid) return base::fail(valid.error());
    if (!*valid || bounds.max_x - bounds.min_x >= 360.0) {
        auto repaired = planar::make_valid(*geometry);
        if (!repaired) return base::fail(repaired.error());
        auto merged = planar::unary_union(*repaired);
        if (!merged) return base::fail(merged.error());
        geometry = std::move(merged);
    }
    return planar::Prepared::make(std::move(*geometry));
}

// Why the rings can't be covered, or nothing when they can.
std::optional<std::string> unusable_rings(const std::vector<std::vector<geom::Coord>>& rings) {
    for (const std::vector<geom::Coord>& ring : rings) {
        for (const geom::Coord c : ring) {
            if (!geom::is_finite(c))
                return "A polygon to cover has a coordinate that isn't a number";
        }
    }
    std::size_t corners = rings.empty() ? 0 : rings.front().size();
    if (corners >= 2 && rings.front().front() == rings.front().back()) --corners;
    if (corners < 3) return "A polygon to cover needs an outer ring of three corners";
    return std::nullopt;
}

class Cover {
  public:
    Cover(const planar::Prepared& area, int resolution, Containment containment, std::size_t budget)
        : area_(area), resolution_(resolution), containment_(containment), budget_(budget) {}

    base::Result<std::vector<CellId>> run() {
        std::vector<CellId> pending(res0_cells().rbegin(), res0_cells().rend());
        while (!pending.empty()) {
            const CellId id = pending.back();
            pending.pop_back();
            if (++visited_ > budget_) {
                return base::fail("Covering the polygon at resolution " +
                                  std::to_string(resolution_) + " takes more than " +
                                  std::to_string(budget_) +
                                  " cells: use a coarser resolution or a smaller polygon");
            }
            const std::optional<int> level = a5::resolution(id);
            if (!level) continue;
            if (*level >= resolution_) {
                auto kept = keeps(id);
                if (!kept) return base::fail(kept.error());
                if (*kept) out_.push_back(id);
                continue;
            }
            const std::optional<geom::Extent> reach = cell_reach(id);
            if (!reach) continue;
            auto box = planar::to_geos(box_polygon(*reach));
            if (!box) return base::fail(box.error());
            auto meets = area_.intersects(*box);
            if (!meets) return base::fail(meets.error());
            if (!*meets) continue;
            auto inside = area_.covers(*box);
            if (!inside) return base::fail(inside.error());
            if (*inside) {
                out_.push_back(id);
                continue;
            }
            auto children = a5::children(id, *level + 1);
            if (!children) return base::fail(children.error());
            // Where the ids have no room for the finer resolution the grid
            // hands the cell back in its children's place: it is the cell
            // of the target resolution there.
            if (std::find(children->begin(), children->end(), id) != children->end()) {
                auto kept = keeps(id);
                if (!kept) return base::fail(kept.error());
                if (*kept) out_.push_back(id);
                continue;
            }
            pending.insert(pending.end(), children->rbegin(), children->rend());
        }
        std::sort(out_.begin(), out_.end());
        return std::move(out_);
    }

  private:
    // Whether a cell of the target resolution belongs to the cover.
    base::Result<bool> keeps(CellId id) const {
        if (containment_ == Containment::Centre) {
            const std::optional<geom::Coord> centre = cell_centre(id);
            if (!centre) return false;
            auto point = planar::to_geos(planar::Point{*centre});
            if (!point) return base::fail(point.error());
            return area_.intersects(*point);
        }
        const std::optional<geom::Ring> ring = a5_cell_ring(id);
        if (!ring) return false;
        auto outline = planar::to_geos(planar::Polygon{*ring, {}});
        if (!outline) return base::fail(outline.error());
        return area_.intersects(*outline);
    }

    const planar::Prepared& area_;
    int resolution_;
    Containment containment_;
    std::size_t budget_;
    std::size_t visited_ = 0;
    std::vector<CellId> out_;
};

std::optional<geom::Extent> reach_of(CellId id) {
    const std::optional<geom::Coord> centre = cell_centre(id);
    const std::optional<geom::Ring> ring = a5_cell_ring(id);
    if (!centre || !ring) return std::nullopt;
    geom::Extent box;
    double radius = 0.0;
    for (const geom::Coord c : *ring) {
        box.include(c);
        radius = std::max(radius, angle_between(*centre, c));
    }
    const double margin = kReachShare * radius;
    box.min_y = std::max(box.min_y - margin, -90.0);
    box.max_y = std::min(box.max_y + margin, 90.0);
    // Two points `margin` apart, neither beyond latitude phi, differ in
    // longitude by at most 2 asin(sin(margin / 2) / cos(phi)).
    const double phi = std::max(std::abs(box.min_y), std::abs(box.max_y));
    const double spread = std::sin(margin * kRad / 2.0) / std::cos(phi * kRad);
    const double widen =
        spread >= 1.0 || !std::isfinite(spread) ? 360.0 : 2.0 * std::asin(spread) / kRad;
    if (box.max_x - box.min_x + 2.0 * widen >= 360.0) {
        // Every longitude: two turns wide, so that an outline of any
        // continuous longitudes fits in it a whole number of turns away.
        const double middle = (box.min_x + box.max_x) / 2.0;
        box.min_x = middle - 360.0;
        box.max_x = middle + 360.0;
    } else {
        box.min_x -= widen;
        box.max_x += widen;
    }
    return box;
}

// The reach of every cell down to this resolution, drawn once: every cover
// starts by testing them.
constexpr int kCachedReach = 3;

const std::unordered_map<CellId, geom::Extent>& coarse_reach() {
    static const std::unordered_map<CellId, geom::Extent> table = [] {
        std::unordered_map<CellId, geom::Extent> out;
        for (const CellId face : res0_cells()) {
            for (int r = 0; r <= kCachedReach; ++r) {
                const auto cells = children(face, r);
                if (!cells) continue;
                for (const CellId id : *cells) {
                    if (auto reach = reach_of(id)) out.emplace(id, *reach);
                }
            }
        }
        return out;
    }();
    return table;
}

}  // namespace a5_cover
}  // namespace

std::optional<geom::Extent> cell_reach(CellId id) {
    using namespace a5_cover;
    const std::optional<int> level = resolution(id);
    if (level && *level >= 0 && *level <= kCachedReach) {
        const auto& cached = coarse_reach();
        const auto found = cached.find(id);
        if (found != cached.end()) return found->second;
    }
    return reach_of(id);
}

base::Result<std::vector<CellId>> polygon_cells(const std::vector<std::vector<geom::Coord>>& rings,
                                                int resolution, Containment containment) {
    return polygon_cells_within(rings, resolution, containment, kCoverVisitBudget);
}

base::Result<std::vector<CellId>> polygon_cells_within(
    const std::vector<std::vector<geom::Coord>>& rings, int resolution, Containment containment,
    std::size_t budget) {
    using namespace a5_cover;
    if (resolution < 0 || resolution > kMaxResolution) {
        return base::fail("The resolution of a cover is from 0 to " +
                          std::to_string(kMaxResolution));
    }
    if (const auto why = unusable_rings(rings)) return base::fail(*why);
    auto area = prepared_area(rings);
    if (!area) return base::fail(area.error());
    return Cover(*area, resolution, containment, budget).run();
}

}  // namespace orvella::analysis::a5
