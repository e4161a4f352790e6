// Joining features into one and splitting a multipart feature into its
// parts, for the editing commands.
#include <utility>
#include <variant>

#include "analysis/topology/topology.hpp"
#include "analysis/vector/planar.hpp"

namespace orvella::analysis {

// The class of the first geometry alone picks the branch, so the order of the input matters: a
// Point, a three-point MultiPoint and a line give a four-point MultiPoint, while the same list
// with the line first gives a MultiLineString of just that line.
std::optional<geom::Geometry> merge_geometries(std::span<const geom::Geometry> geometries) {
    if (geometries.empty()) return std::nullopt;
    const geom::Geometry& first = geometries.front();
    if (first.layer_kind() == geom::GeometryType::Point) {
        geom::MultiPoint out;
        for (const geom::Geometry& geometry : geometries) {
            if (const auto* point = std::get_if<geom::Point>(&geometry.value)) {
                out.points.push_back(point->c);
            } else if (const auto* points = std::get_if<geom::MultiPoint>(&geometry.value)) {
                out.points.insert(out.points.end(), points->points.begin(), points->points.end());
            }
        }
        // Multipart geometries may hold no parts, so a non-empty input can still collect nothing;
        // the caller then gets no value rather than an empty geometry.
        if (out.points.empty()) return std::nullopt;
        return geom::Geometry(std::move(out));
    }
    if (std::holds_alternative<geom::MultiLineString>(first.value)) {
        geom::MultiLineString out;
        for (const geom::Geometry& geometry : geometries) {
            if (const auto* more = std::get_if<geom::MultiLineString>(&geometry.value))
                out.lines.insert(out.lines.end(), more->lines.begin(), more->lines.end());
        }
        if (out.lines.empty()) return std::nullopt;
        return geom::Geometry(std::move(out));
    }
    // Whatever is neither point nor line is treated as polygons. The shapes are flattened into one
    // list because the union dissolves borders across features, unlike the point and line
    // branches, which append parts unchanged and keep duplicates.
    std::vector<planar::Polygon> polygons;
    for (std::vector<planar::Polygon>& shape : oriented_polygon_shapes(geometries)) {
        for (planar::Polygon& polygon : shape) polygons.push_back(std::move(polygon));
    }
    if (polygons.empty()) return std::nullopt;
    const planar::MultiPolygon merged = union_polygons(polygons);
    return lonlat_multipolygon(merged.polygons);
}

// Dispatches on the stored alternative at compile time. The last branch takes every type not named
// before it, so a new geometry alternative without a polygons member would fail to compile here. A
// multipart geometry with no parts gives an empty vector.
std::vector<geom::Geometry> explode_geometry(const geom::Geometry& geometry) {
    std::vector<geom::Geometry> out;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                out.emplace_back(value);
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                for (const geom::Coord c : value.points) out.emplace_back(geom::Point{c});
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                // The inner braces build the one-element list of lines and the outer ones the
                // MultiLineString around it.
                for (const geom::Line& line : value.lines)
                    out.emplace_back(geom::MultiLineString{{line}});
            } else {
                for (const geom::Polygon& polygon : value.polygons)
                    out.emplace_back(geom::MultiPolygon{{polygon}});
            }
        },
        geometry.value);
    return out;
}

}  // namespace orvella::analysis
