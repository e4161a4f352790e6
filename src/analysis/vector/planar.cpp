#include "analysis/vector/planar.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "analysis/planar/geos.hpp"
#include "analysis/vector/params.hpp"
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

void close_ring(planar::Ring& ring) {
    if (!ring.empty() && ring.front() != ring.back()) ring.push_back(ring.front());
}

// The polygons that can take part in a union, as GEOS polygons (rings closed
// on the way in): those whose outer ring bounds no area are left out, and so
// are the holes that bound none.
std::vector<planar::Geometry> union_inputs(std::span<const planar::Polygon> polygons) {
    std::vector<planar::Geometry> out;
    out.reserve(polygons.size());
    for (const planar::Polygon& polygon : polygons) {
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

void orient(planar::Ring& ring, bool counter_clockwise) {
    const double area = geom::ring_shoelace_sum(ring, geom::RingEdges::WithClosing);
    if (area != 0.0 && (area > 0.0) != counter_clockwise) std::reverse(ring.begin(), ring.end());
}

// The planar polygons of a MultiPolygon geometry; none for other kinds.
std::optional<std::vector<planar::Polygon>> polygonal(const geom::Geometry& geometry) {
    const auto* polygons = std::get_if<geom::MultiPolygon>(&geometry.value);
    if (!polygons) return std::nullopt;
    return mercator_polygons(*polygons);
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
    close_ring(out.outer);
    out.holes.reserve(polygon.size() - 1);
    for (std::size_t i = 1; i < polygon.size(); ++i) {
        out.holes.push_back(forward_all(polygon[i]));
        close_ring(out.holes.back());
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
            orient(polygon.outer, true);
            for (planar::Ring& hole : polygon.holes) orient(hole, false);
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
    std::vector<planar::Geometry> parts = made_valid(union_inputs(polygons));
    if (parts.empty()) return {};
    if (auto out = merged(std::move(parts))) return std::move(*out);
    // GEOS can still fail on valid input it cannot node robustly: merge the
    // polygons one at a time, leaving out each one the union refuses.
    return merged_one_by_one(made_valid(union_inputs(polygons)));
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
    auto simplified = [tolerance](const planar::Ring& ring) {
        planar::Ring out = geom::simplify_rdp(ring, tolerance);
        close_ring(out);
        return out;
    };
    std::vector<planar::Polygon> out;
    out.reserve(polygons.size());
    for (const planar::Polygon& polygon : polygons) {
        planar::Polygon kept;
        kept.outer = simplified(polygon.outer);
        kept.holes.reserve(polygon.holes.size());
        for (const planar::Ring& hole : polygon.holes) kept.holes.push_back(simplified(hole));
        out.push_back(std::move(kept));
    }
    return out;
}

}  // namespace orvella::analysis
