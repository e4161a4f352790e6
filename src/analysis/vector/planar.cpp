#include "analysis/vector/planar.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <type_traits>
#include <utility>
#include <variant>

#include "analysis/parallel.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/vector/params.hpp"
#include "base/cores.hpp"
#include "base/text.hpp"
#include "geom/simplify.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis {
namespace {

planar::Point forward(geom::Coord c) {
    return geom::web_mercator_forward(c.x, c.y);
}
geom::Coord inverse(planar::Point p) {
    return geom::web_mercator_inverse(p.x, p.y);
}

std::vector<geom::Coord> forward_all(const std::vector<geom::Coord>& coords) {
    std::vector<geom::Coord> out;
    out.reserve(coords.size() + 1);
    for (geom::Coord c : coords) out.push_back(forward(c));
    return out;
}
std::vector<geom::Coord> inverse_all(const std::vector<geom::Coord>& coords) {
    std::vector<geom::Coord> out;
    out.reserve(coords.size());
    for (planar::Point p : coords) out.push_back(inverse(p));
    return out;
}

// The polygons at those positions that can take part in a union, as GEOS
// polygons (rings closed on the way in): those whose outer ring bounds no
// area are left out, and so are the holes that bound none.
std::vector<planar::Geometry> union_inputs(std::span<const planar::Polygon> polygons,
                                           std::span<const std::size_t> positions) {
    std::vector<planar::Geometry> out;
    out.reserve(positions.size());
    for (const std::size_t at : positions) {
        const planar::Polygon& polygon = polygons[at];
        if (!ring_bounds_area(polygon.outer)) continue;
        base::Result<planar::Geometry> made = planar::Geometry{};
        if (std::all_of(polygon.holes.begin(), polygon.holes.end(), ring_bounds_area)) {
            made = planar::to_geos(polygon);
        } else {
            planar::Polygon kept{polygon.outer, {}};
            for (const planar::Ring& hole : polygon.holes) {
                if (ring_bounds_area(hole)) kept.holes.push_back(hole);
            }
            made = planar::to_geos(kept);
        }
        if (made) out.push_back(std::move(*made));
    }
    return out;
}

// The parts with every invalid one (a ring crossing itself, say) replaced by
// the polygons GEOS's repair makes of it: a union of valid polygons is valid,
// while GEOS fails on some invalid input and passes other invalid input
// through unchanged. A part that cannot be repaired is left out.
std::vector<planar::Geometry> made_valid(std::vector<planar::Geometry> parts) {
    std::vector<planar::Geometry> out;
    out.reserve(parts.size());
    for (planar::Geometry& part : parts) {
        if (const auto valid = planar::is_valid(part); valid && *valid) {
            out.push_back(std::move(part));
            continue;
        }
        auto repaired = planar::make_valid(part);
        if (!repaired) continue;
        auto polygons = planar::polygons_of(*repaired);
        if (!polygons) continue;
        for (const planar::Polygon& polygon : polygons->polygons) {
            if (auto made = planar::to_geos(polygon)) out.push_back(std::move(*made));
        }
    }
    return out;
}

base::Result<planar::MultiPolygon> merged(std::vector<planar::Geometry> parts) {
    auto all = planar::collect_polygons(std::move(parts));
    if (!all) return base::fail(std::move(all.error()));
    auto unioned = planar::unary_union(*all);
    if (!unioned) return base::fail(std::move(unioned.error()));
    return planar::polygons_of(*unioned);
}

// The last resort: polygon by polygon, each one the union refuses left out.
planar::MultiPolygon merged_one_by_one(std::vector<planar::Geometry> parts) {
    planar::Geometry total;
    for (planar::Geometry& part : parts) {
        if (!total) {
            total = std::move(part);
            continue;
        }
        if (auto unioned = planar::union_of(total, part)) total = std::move(*unioned);
    }
    if (!total) return {};
    auto out = planar::polygons_of(total);
    return out ? std::move(*out) : planar::MultiPolygon{};
}

// The planar polygons of a MultiPolygon geometry; none for other kinds.
std::optional<std::vector<planar::Polygon>> polygonal(const geom::Geometry& geometry) {
    const auto* polygons = std::get_if<geom::MultiPolygon>(&geometry.value);
    if (!polygons) return std::nullopt;
    return mercator_polygons(*polygons);
}

// Polygons one union takes at once; more are merged in parts of this many.
constexpr std::size_t kUnionPart = 512;

std::vector<std::size_t> all_positions(std::size_t count) {
    std::vector<std::size_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = i;
    return out;
}

// The union of the polygons at those positions. GEOS can fail on valid
// input it cannot node robustly: the polygons are then merged one at a
// time, each one the union refuses left out.
planar::MultiPolygon union_at(std::span<const planar::Polygon> polygons,
                              std::span<const std::size_t> positions) {
    std::vector<planar::Geometry> parts = made_valid(union_inputs(polygons, positions));
    if (parts.empty()) return {};
    if (auto out = merged(std::move(parts))) return std::move(*out);
    return merged_one_by_one(made_valid(union_inputs(polygons, positions)));
}

geom::Extent outer_extent(const planar::MultiPolygon& polygons) {
    geom::Extent out;
    for (const planar::Polygon& polygon : polygons.polygons) out.include(polygon_bounds(polygon));
    return out;
}

// Two valid unions merged into one. Apart, they are put side by side;
// when GEOS refuses the union, polygon by polygon.
planar::MultiPolygon merged_pair(planar::MultiPolygon a, planar::MultiPolygon b) {
    if (a.polygons.empty()) return b;
    if (b.polygons.empty()) return a;
    if (!outer_extent(a).touches_or_overlaps(outer_extent(b))) {
        a.polygons.insert(a.polygons.end(), std::make_move_iterator(b.polygons.begin()),
                          std::make_move_iterator(b.polygons.end()));
        return a;
    }
    auto ga = planar::to_geos(a);
    auto gb = planar::to_geos(b);
    if (ga && gb) {
        if (auto unioned = planar::union_of(*ga, *gb)) {
            if (auto out = planar::polygons_of(*unioned)) return std::move(*out);
        }
    }
    std::vector<planar::Geometry> parts;
    for (const planar::MultiPolygon* side : {&a, &b}) {
        for (const planar::Polygon& polygon : side->polygons) {
            if (auto made = planar::to_geos(polygon)) parts.push_back(std::move(*made));
        }
    }
    return merged_one_by_one(std::move(parts));
}

// Interleaves the bits of two 16-bit cell numbers (x in the even bits).
std::uint32_t morton(std::uint32_t x, std::uint32_t y) {
    auto spread = [](std::uint32_t v) {
        v = (v | (v << 8)) & 0x00FF00FFu;
        v = (v | (v << 4)) & 0x0F0F0F0Fu;
        v = (v | (v << 2)) & 0x33333333u;
        v = (v | (v << 1)) & 0x55555555u;
        return v;
    };
    return spread(x) | (spread(y) << 1);
}

// The positions of the polygons along a Z-order curve through the centres
// of their outer rings' bounds, so that a run of positions covers a compact
// piece of the plane (polygons without a finite corner come last).
std::vector<std::size_t> spatial_order(std::span<const planar::Polygon> polygons,
                                       std::span<const std::size_t> positions) {
    std::vector<geom::Coord> centres(positions.size());
    geom::Extent all;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        geom::Extent e;
        for (const planar::Point p : polygons[positions[i]].outer) {
            if (geom::is_finite(p)) e.include(p);
        }
        centres[i] = e.is_empty() ? geom::Coord{NAN, NAN}
                                  : geom::Coord{(e.min_x + e.max_x) / 2, (e.min_y + e.max_y) / 2};
        if (!e.is_empty()) all.include(centres[i]);
    }
    const double w = all.is_empty() ? 0.0 : all.max_x - all.min_x;
    const double h = all.is_empty() ? 0.0 : all.max_y - all.min_y;
    auto cell = [](double v, double low, double size) {
        if (!(size > 0.0)) return std::uint32_t{0};
        return static_cast<std::uint32_t>(std::clamp((v - low) / size * 65535.0, 0.0, 65535.0));
    };
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const geom::Coord c = centres[i];
        const std::uint64_t key = geom::is_finite(c)
                                      ? morton(cell(c.x, all.min_x, w), cell(c.y, all.min_y, h))
                                      : std::uint64_t{1} << 32;
        keyed[i] = {key, positions[i]};
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::size_t> out(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].second;
    return out;
}

class Roots {
  public:
    explicit Roots(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0); }
    std::size_t find(std::size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    void join(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

  private:
    std::vector<std::size_t> parent_;
};

// The polygons in groups whose bounds touch or overlap, directly or through
// other members; two polygons of different groups share no point, so each
// group can be merged on its own. Bounds are met on a grid of cells twice
// the typical polygon's size. A group may hold polygons that touch nothing
// (a crowded cell, or too many large polygons to compare, is taken as one
// group), which costs time but never changes the union.
std::vector<std::vector<std::size_t>> touching_groups(std::span<const planar::Polygon> polygons) {
    const std::size_t n = polygons.size();
    std::vector<geom::Extent> bounds(n);
    std::vector<double> sizes;
    sizes.reserve(n);
    geom::Extent all;
    for (std::size_t i = 0; i < n; ++i) {
        bounds[i] = polygon_bounds(polygons[i]);
        const geom::Extent& b = bounds[i];
        if (b.is_empty() || !std::isfinite(b.max_x - b.min_x) || !std::isfinite(b.max_y - b.min_y))
            continue;
        all.include(b);
        sizes.push_back(std::max(b.max_x - b.min_x, b.max_y - b.min_y));
    }
    Roots roots(n);
    const auto one_group = [&] {
        std::vector<std::size_t> every(n);
        std::iota(every.begin(), every.end(), 0);
        return std::vector<std::vector<std::size_t>>{std::move(every)};
    };
    if (sizes.empty()) return one_group();
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    const double cell = 2.0 * sizes[sizes.size() / 2];
    if (!(cell > 0.0) || !std::isfinite(cell)) return one_group();

    // Each polygon of few cells is listed under every cell it covers; the
    // others are compared with every polygon.
    constexpr double kMostCellsEach = 16;
    constexpr std::size_t kMostInCell = 256;
    constexpr double kMostComparisons = 5e7;
    struct Entry {
        std::uint64_t cell;
        std::size_t polygon;
    };
    std::vector<Entry> entries;
    entries.reserve(n * 2);
    std::vector<std::size_t> large;
    const auto column = [&](double x) { return std::floor((x - all.min_x) / cell); };
    const auto row = [&](double y) { return std::floor((y - all.min_y) / cell); };
    for (std::size_t i = 0; i < n; ++i) {
        const geom::Extent& b = bounds[i];
        if (b.is_empty() || !std::isfinite(b.max_x - b.min_x) || !std::isfinite(b.max_y - b.min_y))
            continue;
        const double c0 = column(b.min_x), c1 = column(b.max_x);
        const double r0 = row(b.min_y), r1 = row(b.max_y);
        if ((c1 - c0 + 1) * (r1 - r0 + 1) > kMostCellsEach || c1 >= double(1u << 31) ||
            r1 >= double(1u << 31)) {
            large.push_back(i);
            continue;
        }
        for (double c = c0; c <= c1; ++c) {
            for (double r = r0; r <= r1; ++r)
                entries.push_back({(std::uint64_t(c) << 32) | std::uint64_t(r), i});
        }
    }
    if (double(large.size()) * double(n) > kMostComparisons) return one_group();
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.cell < b.cell; });
    for (std::size_t start = 0; start < entries.size();) {
        std::size_t end = start + 1;
        while (end < entries.size() && entries[end].cell == entries[start].cell) ++end;
        const bool crowded = end - start > kMostInCell;
        for (std::size_t i = start; i < end; ++i) {
            for (std::size_t j = i + 1; j < end; ++j) {
                const std::size_t a = entries[i].polygon;
                const std::size_t b = entries[j].polygon;
                if (crowded || bounds[a].touches_or_overlaps(bounds[b])) roots.join(a, b);
            }
            if (crowded) {
                for (std::size_t j = start + 1; j < end; ++j)
                    roots.join(entries[start].polygon, entries[j].polygon);
                break;
            }
        }
        start = end;
    }
    for (const std::size_t big : large) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i != big && bounds[big].touches_or_overlaps(bounds[i])) roots.join(big, i);
        }
    }
    // A polygon without usable bounds stays alone; the union leaves it out.
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> group_of(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t root = roots.find(i);
        if (group_of[root] == n) {
            group_of[root] = groups.size();
            groups.emplace_back();
        }
        groups[group_of[root]].push_back(i);
    }
    return groups;
}

// The union of one group of polygons. On one core GEOS's own cascade is the
// quicker. A large group and more cores: unions of spatially compact parts,
// made side by side, then merged pairwise, neighbours first; the union of
// unions covers the same points as one union of all.
planar::MultiPolygon group_union(std::span<const planar::Polygon> polygons,
                                 std::span<const std::size_t> positions) {
    if (positions.size() <= kUnionPart || base::usable_cores() <= 1)
        return union_at(polygons, positions);
    const std::vector<std::size_t> order = spatial_order(polygons, positions);
    const std::size_t parts = (order.size() + kUnionPart - 1) / kUnionPart;
    std::vector<planar::MultiPolygon> merged_parts(parts);
    for_each_index(parts, [&](std::size_t i) {
        const std::size_t first = i * kUnionPart;
        const std::size_t count = std::min(kUnionPart, order.size() - first);
        merged_parts[i] =
            union_at(polygons, std::span<const std::size_t>(order.data() + first, count));
    });
    while (merged_parts.size() > 1) {
        std::vector<planar::MultiPolygon> next((merged_parts.size() + 1) / 2);
        for_each_index(next.size(), [&](std::size_t i) {
            if (2 * i + 1 == merged_parts.size()) {
                next[i] = std::move(merged_parts[2 * i]);
                return;
            }
            next[i] =
                merged_pair(std::move(merged_parts[2 * i]), std::move(merged_parts[2 * i + 1]));
        });
        merged_parts = std::move(next);
    }
    return std::move(merged_parts.front());
}

}  // namespace

bool ring_bounds_area(const planar::Ring& ring) {
    const bool open = !ring.empty() && ring.front() != ring.back();
    if (ring.size() + (open ? 1 : 0) < 4) return false;
    return std::all_of(ring.begin(), ring.end(), [](geom::Coord c) { return geom::is_finite(c); });
}

std::optional<planar::Polygon> mercator_polygon(const geom::Polygon& polygon) {
    if (polygon.empty()) return std::nullopt;
    planar::Polygon out;
    out.outer = forward_all(polygon.front());
    geom::close_ring(out.outer);
    out.holes.reserve(polygon.size() - 1);
    for (std::size_t i = 1; i < polygon.size(); ++i) {
        out.holes.push_back(forward_all(polygon[i]));
        geom::close_ring(out.holes.back());
    }
    return out;
}

std::vector<planar::Polygon> mercator_polygons(const geom::MultiPolygon& polygons) {
    std::vector<planar::Polygon> out;
    out.reserve(polygons.polygons.size());
    for (const geom::Polygon& polygon : polygons.polygons) {
        if (auto made = mercator_polygon(polygon)) out.push_back(std::move(*made));
    }
    return out;
}

std::optional<std::vector<planar::Point>> mercator_points(const geom::Geometry& geometry) {
    if (const auto* point = std::get_if<geom::Point>(&geometry.value))
        return std::vector<planar::Point>{forward(point->c)};
    if (const auto* points = std::get_if<geom::MultiPoint>(&geometry.value))
        return forward_all(points->points);
    return std::nullopt;
}

planar::Shape mercator_geometry(const geom::Geometry& geometry) {
    return std::visit(
        [](const auto& value) -> planar::Shape {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                return forward(value.c);
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                return planar::MultiPoint{forward_all(value.points)};
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                planar::Lines lines;
                lines.lines.reserve(value.lines.size());
                for (const geom::Line& line : value.lines) lines.lines.push_back(forward_all(line));
                return lines;
            } else {
                return planar::MultiPolygon{mercator_polygons(value)};
            }
        },
        geometry.value);
}

std::vector<geom::Polygon> lonlat_polygons(std::span<const planar::Polygon> polygons) {
    std::vector<geom::Polygon> out;
    out.reserve(polygons.size());
    for (const planar::Polygon& polygon : polygons) {
        geom::Polygon rings;
        rings.reserve(1 + polygon.holes.size());
        rings.push_back(inverse_all(polygon.outer));
        for (const planar::Ring& hole : polygon.holes) rings.push_back(inverse_all(hole));
        out.push_back(std::move(rings));
    }
    return out;
}

std::optional<geom::Geometry> lonlat_multipolygon(std::span<const planar::Polygon> polygons) {
    std::vector<geom::Polygon> rings = lonlat_polygons(polygons);
    if (rings.empty()) return std::nullopt;
    return geom::Geometry(geom::MultiPolygon{std::move(rings)});
}

std::vector<geom::Line> lonlat_lines(std::span<const planar::Line> lines) {
    std::vector<geom::Line> out;
    out.reserve(lines.size());
    for (const planar::Line& line : lines) {
        if (line.size() >= 2) out.push_back(inverse_all(line));
    }
    return out;
}

std::vector<planar::Line> finite_lines(std::span<const planar::Line> lines) {
    std::vector<planar::Line> out;
    out.reserve(lines.size());
    for (const planar::Line& line : lines) {
        planar::Line kept;
        kept.reserve(line.size());
        for (geom::Coord c : line) {
            if (geom::is_finite(c)) kept.push_back(c);
        }
        if (!kept.empty()) out.push_back(std::move(kept));
    }
    return out;
}

std::vector<std::vector<planar::Polygon>> polygon_shapes(const data::Dataset& dataset,
                                                         std::span<const std::uint64_t> rows) {
    const std::vector<data::Feature>& features = dataset.features();
    std::vector<std::vector<planar::Polygon>> out;
    for (const std::uint64_t row : rows) {
        if (row >= features.size() || !features[row].geometry) continue;
        if (auto polygons = polygonal(*features[row].geometry)) out.push_back(std::move(*polygons));
    }
    return out;
}

std::vector<std::vector<planar::Polygon>> oriented_polygon_shapes(
    std::span<const geom::Geometry> geometries) {
    std::vector<std::vector<planar::Polygon>> out;
    for (const geom::Geometry& geometry : geometries) {
        auto polygons = polygonal(geometry);
        if (!polygons) continue;
        for (planar::Polygon& polygon : *polygons) {
            geom::orient_ring(polygon.outer, true);
            for (planar::Ring& hole : polygon.holes) geom::orient_ring(hole, false);
        }
        out.push_back(std::move(*polygons));
    }
    return out;
}

std::vector<planar::Polygon> layer_polygons(std::span<const std::uint64_t> rows,
                                            const data::Dataset& dataset) {
    const std::vector<data::Feature>& features = dataset.features();
    std::vector<planar::Polygon> out;
    for (const std::uint64_t row : rows) {
        if (row >= features.size() || !features[row].geometry) continue;
        const auto* polygons = std::get_if<geom::MultiPolygon>(&features[row].geometry->value);
        if (!polygons) continue;
        for (const geom::Polygon& polygon : polygons->polygons) {
            if (auto made = mercator_polygon(polygon)) out.push_back(std::move(*made));
        }
    }
    return out;
}

planar::MultiPolygon union_polygons(std::span<const planar::Polygon> polygons) {
    if (polygons.size() <= kUnionPart) return union_at(polygons, all_positions(polygons.size()));
    // GEOS's cascade re-nodes every polygon at every level, also those far
    // apart: groups that share no point are merged each on its own, the
    // groups side by side, and simply put together.
    const std::vector<std::vector<std::size_t>> groups = touching_groups(polygons);
    std::vector<planar::MultiPolygon> merged_groups(groups.size());
    for_each_index(groups.size(),
                   [&](std::size_t g) { merged_groups[g] = group_union(polygons, groups[g]); });
    planar::MultiPolygon out;
    for (planar::MultiPolygon& group : merged_groups) {
        for (planar::Polygon& polygon : group.polygons) out.polygons.push_back(std::move(polygon));
    }
    return out;
}

std::optional<planar::Polygon> usable_polygon(planar::Polygon polygon) {
    if (!ring_bounds_area(polygon.outer)) return std::nullopt;
    std::erase_if(polygon.holes, [](const planar::Ring& ring) { return !ring_bounds_area(ring); });
    return polygon;
}

planar::Shape usable_shape(planar::Shape shape) {
    if (auto* polygons = std::get_if<planar::MultiPolygon>(&shape)) {
        std::vector<planar::Polygon> kept;
        kept.reserve(polygons->polygons.size());
        for (planar::Polygon& polygon : polygons->polygons) {
            if (auto usable = usable_polygon(std::move(polygon)))
                kept.push_back(std::move(*usable));
        }
        polygons->polygons = std::move(kept);
    } else if (auto* lines = std::get_if<planar::Lines>(&shape)) {
        std::erase_if(lines->lines, [](const planar::Line& line) { return line.size() < 2; });
    }
    return shape;
}

std::string with_skipped_outlines(std::string head, std::size_t skipped) {
    if (skipped == 1) return head + "; 1 feature with an invalid outline was skipped";
    if (skipped > 1)
        return head + "; " + std::to_string(skipped) +
               " features with an invalid outline were skipped";
    return head;
}

geom::Extent polygon_bounds(const planar::Polygon& polygon) {
    geom::Extent out;
    for (const geom::Coord c : polygon.outer) out.include(c);
    for (const planar::Ring& hole : polygon.holes) {
        for (const geom::Coord c : hole) out.include(c);
    }
    return out;
}

base::Result<planar::MultiPolygon> layer_polygons_union(ToolHost& host,
                                                        const nlohmann::json& params,
                                                        std::string_view key) {
    auto layer = layer_param(host, params, key);
    if (!layer) return base::fail(std::move(layer.error()));
    const data::Dataset& dataset = **layer;
    if (dataset.geometry_type != geom::GeometryType::Polygon)
        return base::fail("'" + base::text::quoted_prefix(dataset.name) +
                          "' is not a polygon layer");
    const std::vector<std::uint64_t> rows = target_rows(host, params, key, dataset);
    return union_polygons(layer_polygons(rows, dataset));
}

std::vector<planar::Line> simplify_lines(std::span<const planar::Line> lines, double tolerance) {
    std::vector<planar::Line> out;
    out.reserve(lines.size());
    for (const planar::Line& line : lines) out.push_back(geom::simplify_rdp(line, tolerance));
    return out;
}

std::vector<planar::Polygon> simplify_polygons(std::span<const planar::Polygon> polygons,
                                               double tolerance) {
    // A ring the simplification leaves without three corners bounds nothing
    // any more: it goes (a hole is dropped, an outer ring takes its polygon
    // with it) rather than being written as a ring no reader accepts.
    auto simplified = [tolerance](const planar::Ring& ring) -> std::optional<planar::Ring> {
        planar::Ring out = geom::simplify_rdp(ring, tolerance);
        geom::close_ring(out);
        if (out.size() < 4 && out.size() < ring.size()) return std::nullopt;
        return out;
    };
    std::vector<planar::Polygon> out;
    out.reserve(polygons.size());
    for (const planar::Polygon& polygon : polygons) {
        std::optional<planar::Ring> outer = simplified(polygon.outer);
        if (!outer) continue;
        planar::Polygon kept;
        kept.outer = std::move(*outer);
        kept.holes.reserve(polygon.holes.size());
        for (const planar::Ring& hole : polygon.holes) {
            if (auto ring = simplified(hole)) kept.holes.push_back(std::move(*ring));
        }
        out.push_back(std::move(kept));
    }
    return out;
}

}  // namespace orvella::analysis
