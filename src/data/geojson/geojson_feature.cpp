/*
 * Converts between the dataset's features and GeoJSON values in both directions. Writing builds a
 * JSON tree from the inside out: ordinates into positions, positions into rings or lines, those
 * into a geometry object, and that with the attributes into a Feature. Reading covers the
 * attributes only, fitting a properties object to a given list of fields. In both directions a
 * value's position in the attribute list ties it to its field.
 */
#include "data/geojson/geojson_feature.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "data/value_convert.hpp"

namespace orvella::data {

namespace io {

namespace {

using json = nlohmann::json;

// JSON has no NaN or infinity, so these become null in the tree itself; attribute values of kind
// Float go through here too.
json ordinate(double v) {
    if (!std::isfinite(v)) return json(nullptr);
    return json(v);
}

json positions(const std::vector<geom::Coord>& coords) {
    json a = json::array();
    // The json type has no reserve of its own, so the underlying array is reached to avoid
    // regrowth on long coordinate lists.
    a.get_ref<json::array_t&>().reserve(coords.size());
    for (const auto& c : coords) a.push_back(coord_to_geojson(c));
    return a;
}

json rings(const geom::Polygon& polygon) {
    json a = json::array();
    a.get_ref<json::array_t&>().reserve(polygon.size());
    for (const auto& r : polygon) a.push_back(positions(r));
    return a;
}

json geometry_object(json coordinates, const char* type) {
    json o = json::object();
    o["coordinates"] = std::move(coordinates);
    o["type"] = type;
    return o;
}

json attribute(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return json(nullptr);
        case Value::Kind::Int: {
            std::int64_t i = *v.as_int();
            // Non-negative integers are stored as unsigned, the type the JSON parser gives them as
            // well: 5 is held as unsigned, -5 as signed.
            if (i < 0) return json(i);
            return json(std::uint64_t(i));
        }
        case Value::Kind::Float:
            return ordinate(*v.as_float());
        case Value::Kind::Text:
            return json(*v.as_text());
        case Value::Kind::Bool:
            return json(*v.as_bool());
    }
    // Reached only if the kind is none of the enumerators above.
    return json(nullptr);
}

}  // namespace

nlohmann::json coord_to_geojson(geom::Coord c) {
    json a = json::array();
    a.push_back(ordinate(c.x));
    a.push_back(ordinate(c.y));
    return a;
}

// A line or polygon geometry with exactly one part is written as the single type, so one line
// gives "LineString" and two give "MultiLineString". With no parts it keeps the Multi name and an
// empty coordinates array. A MultiPoint keeps its type even with one point.
nlohmann::json geometry_to_geojson(const geom::Geometry& g) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                return geometry_object(coord_to_geojson(v.c), "Point");
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                return geometry_object(positions(v.points), "MultiPoint");
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                if (v.lines.size() == 1)
                    return geometry_object(positions(v.lines[0]), "LineString");
                json a = json::array();
                for (const auto& l : v.lines) a.push_back(positions(l));
                return geometry_object(std::move(a), "MultiLineString");
            } else {
                if (v.polygons.size() == 1) return geometry_object(rings(v.polygons[0]), "Polygon");
                json a = json::array();
                for (const auto& p : v.polygons) a.push_back(rings(p));
                return geometry_object(std::move(a), "MultiPolygon");
            }
        },
        g.value);
}

nlohmann::json feature_to_geojson(std::span<const Field> fields, const Feature& feature) {
    json props = json::object();
    // The shorter list sets the limit: 3 fields with 2 attributes write 2 members, and attributes
    // beyond the last field are dropped.
    const std::size_t n = std::min(fields.size(), feature.attrs.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Assignment replaces an earlier member of the same name.
        props[fields[i].name] = attribute(feature.attrs[i]);
    }
    json o = json::object();
    o["geometry"] = feature.geometry ? geometry_to_geojson(*feature.geometry) : json(nullptr);
    o["id"] = feature.id;
    o["properties"] = std::move(props);
    o["type"] = "Feature";
    return o;
}

std::vector<nlohmann::json> feature_to_geojson(const Dataset& dataset) {
    const auto& features = dataset.features();
    std::vector<json> out;
    out.reserve(features.size());
    for (const auto& f : features) out.push_back(feature_to_geojson(dataset.fields, f));
    return out;
}

}  // namespace io

namespace geojson {

// Gives exactly one value per field, in field order, so the result lines up with the schema by
// index. A field without a property gets null, and a property that matches no field is ignored.
std::vector<Value> properties_to_values(std::span<const Field> fields,
                                        const nlohmann::json* properties) {
    std::vector<Value> out;
    out.reserve(fields.size());
    // Null or non-object properties are not an error: the feature gets a full row of nulls.
    const bool have = properties != nullptr && properties->is_object();
    for (const auto& f : fields) {
        if (!have) {
            out.push_back(Value::null());
            continue;
        }
        auto it = properties->find(f.name);
        if (it == properties->end()) {
            out.push_back(Value::null());
            continue;
        }
        // The JSON value is first taken with its own type and then fitted to the field's, as one
        // property may hold different types from feature to feature.
        out.push_back(io::fit_value_to_field(Value::from_json(*it), f.ty));
    }
    return out;
}

}  // namespace geojson

}  // namespace orvella::data
