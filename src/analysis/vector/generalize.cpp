// Dissolve and Simplify: one new layer made by generalising a layer's
// features. Coordinates are read as longitude/latitude degrees and the
// geometry is done in Web Mercator metres (union and Ramer-Douglas-Peucker);
// the outputs carry no coordinate system.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/parallel.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/params.hpp"
#include "analysis/vector/planar.hpp"
#include "base/text.hpp"
#include "geom/simplify.hpp"

namespace orvella::analysis {
namespace {

// ---- dissolve ----

// Hashes a group value by kind and value, consistently with Value's own
// equality: 0.0 and -0.0 hash alike. A NaN is never looked up.
struct ValueHash {
    std::size_t operator()(const data::Value& value) const {
        const std::size_t kind = static_cast<std::size_t>(value.kind());
        const std::size_t of_value = std::visit(
            [](const auto& v) -> std::size_t {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    return 0;
                } else if constexpr (std::is_same_v<T, double>) {
                    return std::hash<double>{}(v == 0.0 ? 0.0 : v);
                } else {
                    return std::hash<T>{}(v);
                }
            },
            value.v);
        return of_value * 31 + kind;
    }
};

bool is_nan(const data::Value& value) {
    const auto* f = std::get_if<double>(&value.v);
    return f && std::isnan(*f);
}

// The features merged into one output feature, in the order first met.
struct Group {
    data::Value value;
    std::vector<std::uint64_t> rows;
};

// The rows holding polygons, grouped by their value at `field` (all in one
// Null group without a field): a value of the same kind and equal joins the
// group, so Int 1, Float 1.0 and the text "1" are three groups, and a NaN
// opens a group of its own every time.
std::vector<Group> groups_of(const data::Dataset& input, std::span<const std::uint64_t> rows,
                             std::optional<std::size_t> field) {
    const std::vector<data::Feature>& features = input.features();
    std::vector<Group> groups;
    std::unordered_map<data::Value, std::size_t, ValueHash> found;
    for (const std::uint64_t row : rows) {
        const data::Feature& feature = features[row];
        if (!feature.geometry ||
            !std::holds_alternative<geom::MultiPolygon>(feature.geometry->value))
            continue;
        data::Value value;
        if (field && *field < feature.attrs.size()) value = feature.attrs[*field];
        if (is_nan(value)) {
            groups.push_back({std::move(value), {row}});
            continue;
        }
        const auto [at, added] = found.try_emplace(value, groups.size());
        if (added) groups.push_back({std::move(value), {}});
        groups[at->second].rows.push_back(row);
    }
    return groups;
}

// The union of the group's polygons back in degrees; none when it holds no
// polygon.
std::optional<geom::Geometry> dissolved(const data::Dataset& input, const Group& group) {
    const std::vector<planar::Polygon> polygons = layer_polygons(group.rows, input);
    const planar::MultiPolygon merged = union_polygons(polygons);
    return lonlat_multipolygon(merged.polygons);
}

// ---- simplify ----

// The geometry simplified with the planar tolerance; none when no line or
// polygon is left.
std::optional<geom::Geometry> simplified(const geom::Geometry& geometry, double metres) {
    double latitude = 0.0;
    if (const auto label = geometry.label_point()) latitude = label->y;
    const double tolerance = geom::mercator_tolerance(metres, latitude);
    if (std::holds_alternative<geom::MultiLineString>(geometry.value)) {
        const planar::Shape plane = mercator_geometry(geometry);
        const auto& lines = std::get<planar::Lines>(plane).lines;
        std::vector<geom::Line> kept = lonlat_lines(simplify_lines(lines, tolerance));
        if (kept.empty()) return std::nullopt;
        return geom::Geometry(geom::MultiLineString{std::move(kept)});
    }
    if (const auto* polygons = std::get_if<geom::MultiPolygon>(&geometry.value)) {
        const std::vector<planar::Polygon> kept =
            simplify_polygons(mercator_polygons(*polygons), tolerance);
        return lonlat_multipolygon(kept);
    }
    return geometry;
}

}  // namespace

base::Result<ToolOutput> run_dissolve(ToolHost& host, const nlohmann::json& params) {
    auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(std::move(layer.error()));
    const data::Dataset& input = **layer;
    if (input.geometry_type != geom::GeometryType::Polygon)
        return base::fail("Dissolve needs a polygon layer");
    const std::string field_name(base::text::trim(param_text(params, "field")));
    std::optional<std::size_t> field;
    if (!field_name.empty()) {
        auto found = field_index(input, field_name);
        if (!found) return base::fail(std::move(found.error()));
        field = *found;
    }

    const std::vector<Group> groups =
        groups_of(input, target_rows(host, params, "input", input), field);

    std::vector<data::Field> fields;
    if (field) fields.push_back(input.fields[*field]);
    // A copied field already called "count" keeps its name; the count then
    // takes the next free one, so no two fields share a name.
    fields.push_back({free_field_name(fields, "count"), data::FieldType::Integer, std::nullopt});
    data::Dataset out(output_name(params, input.name + "_Dissolve"), geom::GeometryType::Polygon,
                      std::move(fields));

    std::vector<std::optional<geom::Geometry>> merged(groups.size());
    for_each_index(groups.size(), [&](std::size_t i) { merged[i] = dissolved(input, groups[i]); });
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::vector<data::Value> attrs;
        if (field) attrs.push_back(groups[i].value);
        attrs.push_back(data::Value::integer(static_cast<std::int64_t>(groups[i].rows.size())));
        out.add_feature(std::move(merged[i]), std::move(attrs));
    }
    std::string message = "Dissolve: " + std::to_string(out.feature_count()) + " features";
    return ToolOutput{{std::move(message)}, NewLayer{std::move(out)}};
}

base::Result<ToolOutput> run_simplify(ToolHost& host, const nlohmann::json& params) {
    auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(std::move(layer.error()));
    const data::Dataset& input = **layer;
    const std::optional<double> tolerance = param_number(params, "tolerance");
    if (!tolerance) return base::fail("Tolerance must be a number");
    data::Dataset out(output_name(params, input.name + "_Simplified"), input.geometry_type,
                      input.fields);
    const double metres = std::abs(*tolerance) * 1000.0;

    const std::vector<data::Feature>& features = input.features();
    std::vector<std::uint64_t> rows;
    for (const std::uint64_t row : target_rows(host, params, "input", input)) {
        if (features[row].geometry) rows.push_back(row);
    }
    std::vector<std::optional<geom::Geometry>> kept(rows.size());
    for_each_index(rows.size(), [&](std::size_t i) {
        kept[i] = simplified(*features[rows[i]].geometry, metres);
    });

    std::uint64_t before = 0;
    std::uint64_t after = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const data::Feature& feature = features[rows[i]];
        before += feature.geometry->vertex_count();
        if (kept[i]) after += kept[i]->vertex_count();
        out.add_feature(std::move(kept[i]), feature.attrs);
    }
    std::string message =
        "Simplify: " + std::to_string(before) + " \u2192 " + std::to_string(after) + " vertices";
    return ToolOutput{{std::move(message)}, NewLayer{std::move(out)}};
}

}  // namespace orvella::analysis
