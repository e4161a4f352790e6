// Minimum Bounding Geometry, Feature To Point and Export Features: one new
// layer made from the features a layer parameter names. Coordinates are read
// as longitude/latitude degrees and the geometry is done in Web Mercator
// metres; the outputs carry no coordinate system.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/planar/geos.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/interior.hpp"
#include "analysis/vector/params.hpp"
#include "analysis/vector/planar.hpp"
#include "base/text.hpp"
#include "data/expression.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis {
namespace {

// The new layer with the one message counting its features.
ToolOutput new_layer(const char* title, const char* noun, data::Dataset out) {
    std::string message =
        std::string(title) + ": " + std::to_string(out.feature_count()) + " " + noun;
    return ToolOutput{{std::move(message)}, NewLayer{std::move(out)}};
}

// Every vertex of the geometry in Web Mercator metres (latitudes held at the
// projection's limit); vertices that are not finite there are left out, as
// no hull can take them.
void add_mercator_coords(const geom::Geometry& geometry, std::vector<planar::Point>& out) {
    std::vector<geom::Coord> coords;
    geometry.push_coords(coords);
    for (const geom::Coord c : coords) {
        const planar::Point p = geom::web_mercator_forward(c.x, c.y);
        if (geom::is_finite(p)) out.push_back(p);
    }
}

// A ring of the hull's own vertices when GEOS answers a line or a point (the
// vertices held fewer than three corners): closed and padded to the four
// positions a ring needs, so the flat hull keeps its place on the map.
planar::Polygon flat_hull(planar::Ring ring) {
    if (ring.front() != ring.back()) ring.push_back(ring.front());
    while (ring.size() < 4) ring.push_back(ring.back());
    return planar::Polygon{std::move(ring), {}};
}

// The convex hull of the points as one polygon without holes; none when
// there are no points.
base::Result<std::optional<planar::Polygon>> hull_of(std::vector<planar::Point> points) {
    if (points.empty()) return std::optional<planar::Polygon>{};
    auto made = planar::to_geos(planar::MultiPoint{std::move(points)});
    if (!made) return base::fail(std::move(made.error()));
    auto hull = planar::convex_hull(*made);
    if (!hull) return base::fail(std::move(hull.error()));
    auto polygons = planar::polygons_of(*hull);
    if (!polygons) return base::fail(std::move(polygons.error()));
    if (!polygons->polygons.empty()) {
        planar::Polygon outer{std::move(polygons->polygons.front().outer), {}};
        return std::optional<planar::Polygon>(std::move(outer));
    }
    auto lines = planar::lines_of(*hull);
    if (!lines) return base::fail(std::move(lines.error()));
    if (!lines->lines.empty()) return std::optional<planar::Polygon>(flat_hull(lines->lines[0]));
    auto corners = planar::points_of(*hull);
    if (!corners) return base::fail(std::move(corners.error()));
    if (!corners->points.empty()) return std::optional<planar::Polygon>(flat_hull(corners->points));
    return std::optional<planar::Polygon>{};
}

std::optional<geom::Geometry> lonlat_hull(const std::optional<planar::Polygon>& hull) {
    if (!hull) return std::nullopt;
    return lonlat_multipolygon(std::span<const planar::Polygon>(&*hull, 1));
}

// The interior point of the part whose inside stretch through its point is
// longest (the first of equally long ones), back in degrees; a geometry of
// another kind gives its label point as it is.
std::optional<geom::Geometry> inside_point(const geom::Geometry& geometry) {
    const auto* polygons = std::get_if<geom::MultiPolygon>(&geometry.value);
    if (!polygons) {
        const std::optional<geom::Coord> label = geometry.label_point();
        if (!label) return std::nullopt;
        return geom::Geometry::point(label->x, label->y);
    }
    std::optional<InteriorPoint> best;
    for (const planar::Polygon& polygon : mercator_polygons(*polygons)) {
        const std::optional<InteriorPoint> found = interior_point(polygon);
        if (found && (!best || found->stretch > best->stretch)) best = found;
    }
    if (!best) return std::nullopt;
    const geom::Coord back = geom::web_mercator_inverse(best->point.x, best->point.y);
    return geom::Geometry::point(back.x, back.y);
}

}  // namespace

base::Result<ToolOutput> run_convex_hull(ToolHost& host, const nlohmann::json& params) {
    auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(std::move(layer.error()));
    const data::Dataset& input = **layer;
    const bool per_feature = param_text(params, "group") == "None";

    std::vector<data::Field> fields = input.fields;
    if (!per_feature) fields = {data::Field{"count", data::FieldType::Integer, std::nullopt}};
    data::Dataset out(output_name(params, input.name + "_Hull"), geom::GeometryType::Polygon,
                      std::move(fields));

    const std::vector<data::Feature>& features = input.features();
    std::vector<planar::Point> all;
    for (const std::uint64_t row : target_rows(host, params, "input", input)) {
        const data::Feature& feature = features[row];
        if (!feature.geometry) continue;
        if (!per_feature) {
            add_mercator_coords(*feature.geometry, all);
            continue;
        }
        std::vector<planar::Point> coords;
        add_mercator_coords(*feature.geometry, coords);
        auto hull = hull_of(std::move(coords));
        if (!hull) return base::fail(std::move(hull.error()));
        // A geometry without a usable vertex encloses nothing: its feature is
        // still written, without a hull.
        out.add_feature(lonlat_hull(*hull), feature.attrs);
    }
    if (!per_feature) {
        auto hull = hull_of(std::move(all));
        if (!hull) return base::fail(std::move(hull.error()));
        out.add_feature(lonlat_hull(*hull),
                        {data::Value::integer(static_cast<std::int64_t>(input.feature_count()))});
    }
    return new_layer("Minimum Bounding Geometry", "hulls", std::move(out));
}

base::Result<ToolOutput> run_feature_to_point(ToolHost& host, const nlohmann::json& params) {
    auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(std::move(layer.error()));
    const data::Dataset& input = **layer;
    data::Dataset out(output_name(params, input.name + "_Points"), geom::GeometryType::Point,
                      input.fields);
    const std::vector<data::Feature>& features = input.features();
    for (const std::uint64_t row : target_rows(host, params, "input", input)) {
        const data::Feature& feature = features[row];
        std::optional<geom::Geometry> point;
        if (feature.geometry) point = inside_point(*feature.geometry);
        out.add_feature(std::move(point), feature.attrs);
    }
    return new_layer("Feature To Point", "points", std::move(out));
}

base::Result<ToolOutput> run_export_features(ToolHost& host, const nlohmann::json& params) {
    auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(std::move(layer.error()));
    const data::Dataset& input = **layer;
    std::vector<std::uint64_t> rows = target_rows(host, params, "input", input);

    const std::string where = base::text::trimmed(param_text(params, "where"));
    if (!where.empty()) {
        auto expression = data::FilterExpression::parse(where, input);
        if (!expression) return base::fail(std::move(expression.error()));
        std::erase_if(rows, [&](std::uint64_t row) {
            return expression->eval(input, row) != data::Truth::True;
        });
    }

    data::Dataset out(output_name(params, input.name + "_Export"), input.geometry_type,
                      input.fields);
    const std::vector<data::Feature>& features = input.features();
    for (const std::uint64_t row : rows)
        out.add_feature(features[row].geometry, features[row].attrs);
    return new_layer("Export Features", "features", std::move(out));
}

}  // namespace orvella::analysis
