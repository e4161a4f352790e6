/*
 * Translates between geometries and GeoParquet type names through one table, whose first four rows
 * must stay in the order of the geometry variant's tags because they are looked up by index.
 */
#include "data/parquet/geometry_types.hpp"

namespace orvella::data::parquet {

namespace {

struct TypeName {
    std::string_view name;
    geom::GeometryType kind;
};

// The names a file may declare; the first four are also what the writer
// gives, indexed by the geometry variant's tag.
constexpr TypeName kTypeNames[] = {
    {"Point", geom::GeometryType::Point},
    {"MultiPoint", geom::GeometryType::Point},
    {"MultiLineString", geom::GeometryType::Polyline},
    {"MultiPolygon", geom::GeometryType::Polygon},
    {"LineString", geom::GeometryType::Polyline},
    {"Polygon", geom::GeometryType::Polygon},
};

// Repeats until the suffix is gone; an empty suffix would never end the loop.
void strip_all(std::string_view& s, std::string_view suffix) {
    while (s.ends_with(suffix)) s.remove_suffix(suffix.size());
}

}  // namespace

std::vector<std::string_view> geometry_type_names(std::span<const Feature> features) {
    std::vector<std::string_view> names;
    for (const Feature& f : features) {
        if (!f.geometry) continue;
        const std::size_t tag = f.geometry->tag();
        // Names are not merged, so three point features give "Point" three times.
        if (tag < 4) names.push_back(kTypeNames[tag].name);
    }
    return names;
}

std::optional<geom::GeometryType> geometry_kind_of_name(std::string_view name) {
    // "Polygon ZM" passes the first two calls unchanged, as neither " Z" nor " M" ends it, and
    // loses its suffix in the third.
    strip_all(name, " Z");
    strip_all(name, " M");
    strip_all(name, " ZM");
    for (const TypeName& t : kTypeNames) {
        if (t.name == name) return t.kind;
    }
    return std::nullopt;
}

}  // namespace orvella::data::parquet
