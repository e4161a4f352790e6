// Calculate Geometry Attributes: each feature's length, area and perimeter on
// the sphere, or its representative point, written into fields of a copy of
// the layer that then replaces the layer's data.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/runs.hpp"
#include "analysis/vector/geometry_calc.hpp"
#include "analysis/vector/params.hpp"

namespace orvella::analysis {
namespace {

void put(data::Feature& feature, std::size_t field, data::Value value) {
    if (feature.attrs.size() <= field) feature.attrs.resize(field + 1);
    feature.attrs[field] = std::move(value);
}

}  // namespace

base::Result<ToolOutput> run_calculate_geometry(ToolHost& host, const nlohmann::json& params) {
    auto input = layer_param(host, params, "input");
    if (!input) return base::fail(std::move(input.error()));
    // Every feature is measured, whatever is selected.
    data::Dataset out = **input;
    using data::Value;
    using geom::GeometryType;

    if (out.geometry_type == GeometryType::Polyline) {
        const std::size_t length = out.ensure_field("length_km", data::FieldType::Double);
        for (data::Feature& feature : out.features_mut()) {
            const auto* lines = feature.geometry
                                    ? std::get_if<geom::MultiLineString>(&feature.geometry->value)
                                    : nullptr;
            const double metres = lines ? geometry_calc::lines_length(*lines) : 0.0;
            put(feature, length, Value::real(metres / 1000.0));
        }
    } else if (out.geometry_type == GeometryType::Polygon) {
        const std::size_t area = out.ensure_field("area_km2", data::FieldType::Double);
        const std::size_t perimeter = out.ensure_field("perimeter_km", data::FieldType::Double);
        for (data::Feature& feature : out.features_mut()) {
            const auto* polygons = feature.geometry
                                       ? std::get_if<geom::MultiPolygon>(&feature.geometry->value)
                                       : nullptr;
            const double square_metres = polygons ? geometry_calc::polygons_area(*polygons) : 0.0;
            const double metres = polygons ? geometry_calc::polygons_perimeter(*polygons) : 0.0;
            put(feature, area, Value::real(square_metres / 1e6));
            put(feature, perimeter, Value::real(metres / 1000.0));
        }
    } else {
        // Points, and tables whose rows may still carry a shape.
        const std::size_t x = out.ensure_field("point_x", data::FieldType::Double);
        const std::size_t y = out.ensure_field("point_y", data::FieldType::Double);
        for (data::Feature& feature : out.features_mut()) {
            const auto point = feature.geometry ? feature.geometry->label_point() : std::nullopt;
            put(feature, x, point ? Value::real(point->x) : Value::null());
            put(feature, y, point ? Value::real(point->y) : Value::null());
        }
    }

    // A table read by its number is updated by its number, so a layer of the
    // same name is never taken for it.
    std::optional<std::uint32_t> table;
    if (params.is_object()) {
        const auto at = params.find("input");
        if (at != params.end() && at->is_number_unsigned()) table = at->get<std::uint32_t>();
    }
    std::string message = "Calculated geometry attributes for " + out.name;
    return ToolOutput{{std::move(message)}, UpdateLayer{std::move(out), table}};
}

}  // namespace orvella::analysis
