/*
 * Writes datasets and geometries as GeoJSON, either as a JSON tree or as text appended straight to
 * a string. The text side is layered: small writers for strings, numbers and positions serve the
 * geometry and value writers, and one collection writer drives them feature by feature. That
 * writer calls back after each feature, which lets the same code fill one long string or pass
 * pieces to a sink. Object members are put out in ascending key order, the order in which the JSON
 * tree keeps them.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "data/geojson/geojson.hpp"
#include "data/geojson/geojson_feature.hpp"

namespace orvella::data::io {

nlohmann::json dataset_to_geojson(const Dataset& dataset) {
    nlohmann::json features = nlohmann::json::array();
    for (const Feature& f : dataset.features())
        features.push_back(feature_to_geojson(dataset.fields, f));
    nlohmann::json out = nlohmann::json::object();
    out["features"] = std::move(features);
    out["name"] = dataset.name;
    out["type"] = "FeatureCollection";
    return out;
}

}  // namespace orvella::data::io

namespace orvella::data::io {

namespace {

using nlohmann::json;

// The scan appends nothing, so each fallback can still hand the whole string to the serializer
// without leaving half a string in `out`.
void put_string(std::string& out, const std::string& s) {
    // Text that needs no escape and is UTF-8 is written as it is, which is
    // what the JSON serializer writes for it; anything else goes through it.
    bool high = false;
    for (const char ch : s) {
        // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and
        // pass for a control character.
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == '"' || b == '\\') {
            // The replace handler puts U+FFFD for invalid bytes; the default handler would throw.
            out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
            return;
        }
        high |= b >= 0x80;
    }
    if (high && !base::text::is_valid_utf8(s)) {
        out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += s;
    out += '"';
}

void put_ordinate(std::string& out, double v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The serializer's own shortest round-trip form, without a JSON value.
    char buf[64];
    // The conversion writes no terminating zero, so the length comes from the returned end.
    const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, std::size_t(end - buf));
}

template <class Int>
void put_integer(std::string& out, Int v) {
    // A 64-bit integer needs at most 20 characters, as in -9223372036854775808, so the conversion
    // cannot run out of room and its error code is not looked at.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, std::size_t(r.ptr - buf));
}

void put_coord(std::string& out, geom::Coord c) {
    out += '[';
    put_ordinate(out, c.x);
    out += ',';
    put_ordinate(out, c.y);
    out += ']';
}

void put_positions(std::string& out, const std::vector<geom::Coord>& coords) {
    out += '[';
    for (std::size_t i = 0; i < coords.size(); ++i) {
        if (i) out += ',';
        put_coord(out, coords[i]);
    }
    out += ']';
}

void put_rings(std::string& out, const geom::Polygon& polygon) {
    out += '[';
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        if (i) out += ',';
        put_positions(out, polygon[i]);
    }
    out += ']';
}

void put_geometry(std::string& out, const geom::Geometry& g) {
    // Coordinates come first by key order. That also suits the visitor, which settles the type
    // name while it writes them.
    out += "{\"coordinates\":";
    const char* type = "Point";
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                put_coord(out, v.c);
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                put_positions(out, v.points);
                type = "MultiPoint";
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                // Exactly one line drops the outer array: one line of two positions gives
                // [[0,0],[1,1]] as a LineString. No lines at all give [] as a MultiLineString.
                if (v.lines.size() == 1) {
                    put_positions(out, v.lines[0]);
                    type = "LineString";
                } else {
                    out += '[';
                    for (std::size_t i = 0; i < v.lines.size(); ++i) {
                        if (i) out += ',';
                        put_positions(out, v.lines[i]);
                    }
                    out += ']';
                    type = "MultiLineString";
                }
            } else {
                // The same rule as for lines: a single polygon is written as its list of rings,
                // one array level less than a MultiPolygon.
                if (v.polygons.size() == 1) {
                    put_rings(out, v.polygons[0]);
                    type = "Polygon";
                } else {
                    out += '[';
                    for (std::size_t i = 0; i < v.polygons.size(); ++i) {
                        if (i) out += ',';
                        put_rings(out, v.polygons[i]);
                    }
                    out += ']';
                    type = "MultiPolygon";
                }
            }
        },
        g.value);
    out += ",\"type\":\"";
    out += type;
    out += "\"}";
}

void put_value(std::string& out, const Value& v) {
    // Each accessor is dereferenced unchecked, which holds because the case has already fixed the
    // kind.
    switch (v.kind()) {
        case Value::Kind::Null:
            out += "null";
            return;
        case Value::Kind::Int:
            put_integer(out, *v.as_int());
            return;
        case Value::Kind::Float:
            put_ordinate(out, *v.as_float());
            return;
        case Value::Kind::Text:
            put_string(out, *v.as_text());
            return;
        case Value::Kind::Bool:
            out += *v.as_bool() ? "true" : "false";
            return;
    }
}

// The FeatureCollection text into `out`, calling `after_feature(out)` after
// each feature.
template <class AfterFeature>
void write_collection(const Dataset& dataset, std::string& out, AfterFeature&& after_feature) {
    // Field positions in ascending byte order of their names; of several fields
    // with one name, the last one a feature has a value for is written.
    const auto& fields = dataset.fields;
    // Sorted once for all features. Fields "b", "a", "b" give the order 1, 0, 2; the stable sort
    // keeps equal names in list order, so the later field stands later in its run.
    std::vector<std::size_t> order(fields.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return fields[a].name < fields[b].name; });
    std::vector<std::string> keys;
    keys.reserve(fields.size());
    // Runs parallel to `order`, so keys[k] belongs to field order[k]. Escaping happens here once
    // instead of for each feature.
    for (std::size_t i : order)
        keys.push_back(json(fields[i].name).dump(-1, ' ', false, json::error_handler_t::replace));

    out += "{\"features\":[";
    bool first_feature = true;
    for (const Feature& f : dataset.features()) {
        if (!first_feature) out += ',';
        first_feature = false;
        out += "{\"geometry\":";
        if (f.geometry) {
            put_geometry(out, *f.geometry);
        } else {
            out += "null";
        }
        out += ",\"id\":";
        put_integer(out, f.id);
        out += ",\"properties\":{";
        // A feature may hold fewer values than there are fields; positions from n on have nothing
        // to write.
        const std::size_t n = std::min(fields.size(), f.attrs.size());
        bool first_prop = true;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const std::size_t fi = order[k];
            if (fi >= n) continue;
            // A later field of the same name within reach replaces this one.
            bool replaced = false;
            // Looks ahead through the run of equal names. With fields "b", "a", "b" and three
            // values the first "b" is skipped for the last; with two values the last is out of
            // reach and the first is written.
            for (std::size_t j = k + 1;
                 j < order.size() && fields[order[j]].name == fields[fi].name; ++j) {
                if (order[j] < n) replaced = true;
            }
            if (replaced) continue;
            if (!first_prop) out += ',';
            first_prop = false;
            out += keys[k];
            out += ':';
            put_value(out, f.attrs[fi]);
        }
        out += "},\"type\":\"Feature\"}";
        // `out` ends on a whole feature here and the callback may empty it. The comma before the
        // next feature depends on first_feature, not on what `out` holds, so clearing does not
        // lose it.
        after_feature(out);
    }
    out += "],\"name\":";
    put_string(out, dataset.name);
    out += ",\"type\":\"FeatureCollection\"}";
}

}  // namespace

// Appends to `out` and keeps what it already held.
void write_geojson_text(const Dataset& dataset, std::string& out) {
    write_collection(dataset, out, [](std::string&) {});
}

void write_geometry_text(const geom::Geometry& g, std::string& out) {
    put_geometry(out, g);
}

// Pieces break between features, so each one but the last holds at least `chunk` bytes and may
// exceed it by most of a feature. The sink must use or copy the view before it returns, since the
// string behind it is then reused.
void write_geojson_chunks(const Dataset& dataset, std::size_t chunk,
                          const std::function<void(std::string_view)>& sink) {
    std::string out;
    out.reserve(chunk + 4096);
    write_collection(dataset, out, [&](std::string& text) {
        if (text.size() < chunk) return;
        sink(text);
        text.clear();
    });
    // The closing text is still in `out`, so this last call is needed even for a dataset without
    // features.
    sink(out);
}

}  // namespace orvella::data::io
