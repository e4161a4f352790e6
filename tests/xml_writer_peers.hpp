// Reading the GPX and KML writers' files back with other programs: GDAL
// (ogr2ogr to GeoJSON with 17 significant digits, so coordinates compare
// exactly), @tmcw/togeojson over @xmldom/xmldom (xml_writer_peer.mjs) and
// xmllint. Each runner says "... is not installed" when its program is missing.
#pragma once
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/io/vector_io.hpp"
#include "gdal_fixtures.hpp"
#include "geom/geometry.hpp"
#include "memory_cap.hpp"

namespace orvella::tests::xml_writers {

using Json = nlohmann::json;
using Lists = std::vector<std::vector<geom::Coord>>;

inline constexpr const char* kModules = "/opt/orvella-node/node_modules";

inline std::filesystem::path atlas_path(const std::string& name) {
    return std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
           "assets/world-atlas" / (name + ".geojson");
}

// A World Atlas layer as the GeoJSON reader gives it.
inline std::expected<data::Dataset, std::string> atlas(const std::string& name) {
    auto r = data::io::open_path(atlas_path(name));
    if (!r) return std::unexpected(r.error().to_text());
    return std::move(r->dataset);
}

// Points whose names and values need escaping or lose characters XML cannot
// carry (a control character, U+0085 and U+FFFE), with accents and a Null.
inline data::Dataset awkward_points() {
    using data::Value;
    data::Dataset ds("awkward & <names>", geom::GeometryType::Point,
                     {{"Name", data::FieldType::Text, {}},
                      {"note", data::FieldType::Text, {}},
                      {"n", data::FieldType::Integer, {}},
                      {"x", data::FieldType::Double, {}}});
    ds.push_feature(geom::Geometry::point(7.5, 47),
                    {Value::text("Tom & Jerry"), Value::text("a<b>\"c\"'d'"), Value::integer(-12),
                     Value::real(0.1)});
    ds.push_feature(geom::Geometry::point(-0.1234567890123, 51.987654321),
                    {Value::text("Z\xc3\xbcrich \xc3\xa9t\xc3\xa9\x01 \xc2\x85!\xef\xbf\xbe"),
                     Value::text(""), Value::null(), Value::real(1e21)});
    ds.push_feature(geom::Geometry::point(179.99999999999997, -89.5),
                    {Value::text("\xe5\x8c\x97\xe4\xba\xac \xf0\x9f\x97\xba"),
                     Value::text("tab\there"), Value::integer(0), Value::null()});
    ds.push_feature(std::nullopt,
                    {Value::text("no geometry"), Value::null(), Value::null(), Value::null()});
    return ds;
}

// A name or value as an XML reader gives it back from the writers' files:
// the one awkward text above that holds characters XML cannot carry comes
// back without them; every other text comes back as it is.
inline std::string xml_visible(const std::string& text) {
    if (text == "Z\xc3\xbcrich \xc3\xa9t\xc3\xa9\x01 \xc2\x85!\xef\xbf\xbe")
        return "Z\xc3\xbcrich \xc3\xa9t\xc3\xa9 !";
    return text;
}

// A GeoJSON geometry as its coordinate lists in order: one per point, line or
// ring (collections and multi-parts flattened).
inline void append_lists(const Json& g, Lists& out) {
    if (g.is_null()) return;
    const std::string type = g.at("type").get<std::string>();
    auto coord = [](const Json& c) {
        return geom::Coord{c.at(0).get<double>(), c.at(1).get<double>()};
    };
    auto list = [&](const Json& cs) {
        std::vector<geom::Coord> l;
        for (const Json& c : cs) l.push_back(coord(c));
        return l;
    };
    const Json& cs = type == "GeometryCollection" ? g.at("geometries") : g.at("coordinates");
    if (type == "GeometryCollection") {
        for (const Json& m : cs) append_lists(m, out);
    } else if (type == "Point") {
        out.push_back({coord(cs)});
    } else if (type == "MultiPoint") {
        for (const Json& c : cs) out.push_back({coord(c)});
    } else if (type == "LineString") {
        out.push_back(list(cs));
    } else if (type == "MultiLineString" || type == "Polygon") {
        for (const Json& l : cs) out.push_back(list(l));
    } else if (type == "MultiPolygon") {
        for (const Json& p : cs)
            for (const Json& r : p) out.push_back(list(r));
    }
}

inline Lists lists_of(const Json& g) {
    Lists out;
    append_lists(g, out);
    return out;
}

// Our geometry the same way; `outer_rings_only` as GPX writes polygons.
inline Lists lists_of(const geom::Geometry& g, bool outer_rings_only = false) {
    Lists out;
    if (const auto* p = std::get_if<geom::Point>(&g.value)) out.push_back({p->c});
    if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value))
        for (const auto& c : mp->points) out.push_back({c});
    if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value))
        for (const auto& l : ml->lines) out.push_back(l);
    if (const auto* mpoly = std::get_if<geom::MultiPolygon>(&g.value))
        for (const auto& polygon : mpoly->polygons)
            for (std::size_t r = 0; r < polygon.size() && (r == 0 || !outer_rings_only); ++r)
                out.push_back(polygon[r]);
    return out;
}

// A geometry as GeoJSON (multi-parts kept as such).
inline Json geometry_json(const geom::Geometry& g) {
    auto coord = [](geom::Coord c) { return Json::array({c.x, c.y}); };
    auto list = [&](const std::vector<geom::Coord>& cs) {
        Json a = Json::array();
        for (const auto& c : cs) a.push_back(coord(c));
        return a;
    };
    if (const auto* p = std::get_if<geom::Point>(&g.value))
        return {{"type", "Point"}, {"coordinates", coord(p->c)}};
    if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value))
        return {{"type", "MultiPoint"}, {"coordinates", list(mp->points)}};
    Json parts = Json::array();
    if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
        for (const auto& l : ml->lines) parts.push_back(list(l));
        return {{"type", "MultiLineString"}, {"coordinates", parts}};
    }
    for (const auto& polygon : std::get<geom::MultiPolygon>(g.value).polygons) {
        Json rings = Json::array();
        for (const auto& r : polygon) rings.push_back(list(r));
        parts.push_back(rings);
    }
    return {{"type", "MultiPolygon"}, {"coordinates", parts}};
}

// A dataset read by our own readers in the peers' shape: properties are the
// non-Null values' texts.
inline Json features_json(const data::Dataset& ds) {
    Json out = Json::array();
    for (const data::Feature& f : ds.features()) {
        Json props = Json::object();
        for (std::size_t i = 0; i < ds.fields.size() && i < f.attrs.size(); ++i)
            if (!f.attrs[i].is_null()) props[ds.fields[i].name] = f.attrs[i].to_text();
        out.push_back({{"properties", props},
                       {"geometry", f.geometry ? geometry_json(*f.geometry) : Json()}});
    }
    return out;
}

// The features of one layer (all layers when `layer` is empty) as ogr2ogr
// converts them to GeoJSON.
inline std::expected<Json, std::string> gdal_features(const std::string& path,
                                                      const std::string& layer = {}) {
    std::vector<std::string> args = {"-f",          "GeoJSON", "-lco", "SIGNIFICANT_FIGURES=17",
                                     "/vsistdout/", path};
    if (!layer.empty()) args.push_back(layer);
    auto out = run_gdal("ogr2ogr", args);
    if (!out) return std::unexpected(out.error());
    return Json::parse(*out).at("features");
}

inline bool have_togeojson() {
    return run_program("/bin/sh", {"-c", "command -v node"}).exited &&
           std::filesystem::exists(std::filesystem::path(kModules) / "@tmcw/togeojson") &&
           std::filesystem::exists(std::filesystem::path(kModules) / "@xmldom/xmldom");
}

// The features @tmcw/togeojson reads from a file; `kind` is "kml" or "gpx".
inline std::expected<Json, std::string> togeojson_features(const std::string& path,
                                                           const std::string& kind) {
    if (!have_togeojson())
        return std::unexpected(std::string("node with @tmcw/togeojson is not installed"));
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "xml_writer_peer.mjs").string();
    auto run = run_program("/usr/bin/env", {"node", script, kModules, kind, path});
    if (!run.exited) return std::unexpected("togeojson failed: " + run.output);
    return Json::parse(run.output).at("features");
}

// Empty when xmllint finds the file well-formed.
inline std::expected<void, std::string> xmllint_ok(const std::string& path) {
    auto prog = gdal_program("xmllint");
    if (!prog) return std::unexpected(std::string("xmllint is not installed"));
    auto run = run_program(*prog, {"--noout", "--nonet", path});
    if (!run.exited) return std::unexpected("xmllint refused " + path + ": " + run.output);
    return {};
}

// The text of a property as the peers give it (strings as they are, other
// JSON values as their dump).
inline std::string property_text(const Json& props, const std::string& key) {
    if (!props.contains(key) || props.at(key).is_null()) return "<absent>";
    const Json& v = props.at(key);
    return v.is_string() ? v.get<std::string>() : v.dump();
}

}  // namespace orvella::tests::xml_writers
