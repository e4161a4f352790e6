// Points against the polygons of a covering dataset, the record boxes packed
// into a tree (sort-tile-recursive: boxes sorted by centre x into vertical
// slices, each slice by centre y, runs of equal size grouped into nodes).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/topology/predicates.hpp"
#include "analysis/topology/topology_internal.hpp"
#include "base/order.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis::topology {
namespace {

// The most children a node may have, at the leaves and at each level above; the top level also
// stops growing once it has this many nodes or fewer.
constexpr std::size_t kNodeSize = 16;

// Halves each bound before adding, so two huge bounds of the same sign cannot overflow to infinity
// as their plain sum could.
double centre(double low, double high) {
    return low / 2.0 + high / 2.0;
}

// Whether the polygon's outer ring holds the point strictly and no hole
// holds it or has it on its boundary.
template <typename Rings>
bool inside_polygon(const std::vector<geom::Coord>& outer, const Rings& holes, geom::Coord point) {
    // A point on the outer boundary also fails here, so a point on an edge shared by two adjacent
    // polygons is inside neither.
    if (outer.empty()) return false;
    if (ring_side(outer, point) != RingSide::Inside) return false;
    return std::all_of(holes.begin(), holes.end(), [&](const std::vector<geom::Coord>& hole) {
        return ring_side(hole, point) == RingSide::Outside;
    });
}

}  // namespace

// Builds the tree bottom up: order_ is sorted into slices, runs of it become leaf nodes, and each
// further level groups the one below. With no records levels_ stays empty, which covers() checks
// first.
Coverage::Coverage(const data::Dataset& covering)
    : covering_(covering), records_(all_polygon_records(covering)) {
    const std::size_t n = records_.size();
    if (n == 0) return;
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    auto centre_x = [&](std::uint32_t i) {
        return centre(records_[i].box.min_x, records_[i].box.max_x);
    };
    auto centre_y = [&](std::uint32_t i) {
        return centre(records_[i].box.min_y, records_[i].box.max_y);
    };
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
        return base::total_less(centre_x(a), centre_x(b));
    });
    // For 1000 records this gives 63 leaves and 8 slices of 128 records, the last slice shorter. A
    // slice's size is a multiple of kNodeSize, so no leaf node straddles two slices.
    const std::size_t leaves = (n + kNodeSize - 1) / kNodeSize;
    const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(double(leaves))));
    const std::size_t per_slice = slices * kNodeSize;
    for (std::size_t from = 0; from < n; from += per_slice) {
        const auto first = order_.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last =
            order_.begin() + static_cast<std::ptrdiff_t>(std::min(n, from + per_slice));
        std::sort(first, last, [&](std::uint32_t a, std::uint32_t b) {
            return base::total_less(centre_y(a), centre_y(b));
        });
    }
    // At this level a node's first is a place in order_, not in records_; at higher levels it is a
    // place in the level below. With 1000 records the 63rd leaf starts at 992 and holds 8.
    std::vector<Node> level;
    for (std::size_t from = 0; from < n; from += kNodeSize) {
        Node node{{},
                  static_cast<std::uint32_t>(from),
                  static_cast<std::uint32_t>(std::min(kNodeSize, n - from))};
        for (std::uint32_t k = 0; k < node.count; ++k)
            node.box.include(records_[order_[from + k]].box);
        level.push_back(node);
    }
    levels_.push_back(std::move(level));
    // 63 leaves get one level of 4 nodes above them, and the loop ends there.
    while (levels_.back().size() > kNodeSize) {
        const std::vector<Node>& below = levels_.back();
        std::vector<Node> above;
        for (std::size_t from = 0; from < below.size(); from += kNodeSize) {
            Node node{{},
                      static_cast<std::uint32_t>(from),
                      static_cast<std::uint32_t>(std::min(kNodeSize, below.size() - from))};
            for (std::uint32_t k = 0; k < node.count; ++k) node.box.include(below[from + k].box);
            above.push_back(node);
        }
        // Pushed only once complete, because growing levels_ may move its elements and leave the
        // reference below dangling.
        levels_.push_back(std::move(above));
    }
}

// The polar case tests the feature's stored rings against the longitude and latitude; otherwise
// the record's projected polygons are tested in metres.
bool Coverage::record_covers(const PolygonRecord& record, geom::Coord metres, geom::Coord lonlat,
                             bool polar) const {
    if (!polar) {
        return std::any_of(record.polygons.begin(), record.polygons.end(),
                           [&](const planar::Polygon& polygon) {
                               return inside_polygon(polygon.outer, polygon.holes, metres);
                           });
    }
    const auto& geometry = covering_.features()[record.position].geometry;
    const auto* polygons = geometry ? std::get_if<geom::MultiPolygon>(&geometry->value) : nullptr;
    if (!polygons) return false;
    return std::any_of(
        polygons->polygons.begin(), polygons->polygons.end(), [&](const geom::Polygon& polygon) {
            // Guards front() and begin() + 1, which need at least the outer ring; the rings after
            // it are the holes.
            if (polygon.empty()) return false;
            return inside_polygon(polygon.front(),
                                  std::span<const geom::Ring>(polygon.begin() + 1, polygon.end()),
                                  lonlat);
        });
}

// Walks the tree depth first and stops at the first record that covers the point. It changes open_
// and boxes_tested_, so calls on one Coverage must not overlap.
bool Coverage::covers(geom::Coord lonlat) {
    if (levels_.empty()) return false;
    const geom::Coord metres = geom::web_mercator_forward(lonlat.x, lonlat.y);
    // Only the final ring test changes for such a point; the boxes on the way down are still
    // compared in metres.
    const bool polar = std::abs(lonlat.y) > geom::kWebMercatorMaxLat;
    // (level, node) pairs still to open, the top level's nodes first.
    std::vector<std::pair<std::size_t, std::uint32_t>>& open = open_;
    open.clear();
    const std::size_t top = levels_.size() - 1;
    for (std::uint32_t i = 0; i < levels_[top].size(); ++i) open.emplace_back(top, i);
    while (!open.empty()) {
        // Taken by value, since the pop and the later pushes would invalidate a reference into the
        // stack.
        const auto [level, index] = open.back();
        open.pop_back();
        const Node& node = levels_[level][index];
        ++boxes_tested_;
        if (!node.box.contains(metres.x, metres.y)) continue;
        for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
            // Above the leaves k numbers a node of the next level down; at level 0 it is a place
            // in order_, which leads to the record.
            if (level > 0) {
                open.emplace_back(level - 1, k);
                continue;
            }
            const PolygonRecord& record = records_[order_[k]];
            ++boxes_tested_;
            if (record.box.contains(metres.x, metres.y) &&
                record_covers(record, metres, lonlat, polar))
                return true;
        }
    }
    return false;
}

}  // namespace orvella::analysis::topology
