// Where GDAL puts a file's features in WGS 84 longitude/latitude, for tests
// that check a reader's coordinate-system handling against ogr2ogr's.
#pragma once
#include <cmath>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gdal_fixtures.hpp"
#include "geom/geometry.hpp"

namespace orvella::tests {

// Every position under a GeoJSON "coordinates" value, in order.
inline void collect_positions(const nlohmann::json& value, std::vector<geom::Coord>& out) {
    if (!value.is_array()) return;
    if (value.size() >= 2 && value[0].is_number() && value[1].is_number()) {
        out.push_back({value[0].get<double>(), value[1].get<double>()});
        return;
    }
    for (const auto& item : value) collect_positions(item, out);
}

// The positions of each feature of the first layer of `path` as `ogr2ogr
// -t_srs EPSG:4326` writes them (longitude first), one list per feature in the
// file's order; what went wrong otherwise.
inline std::expected<std::vector<std::vector<geom::Coord>>, std::string> ogr_lonlat_positions(
    const std::string& path) {
    auto text = run_gdal("ogr2ogr", {"-f", "GeoJSON", "-t_srs", "EPSG:4326", "/vsistdout/", path});
    if (!text) return std::unexpected(text.error());
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded() || !doc.contains("features"))
        return std::unexpected("ogr2ogr wrote no feature collection");
    std::vector<std::vector<geom::Coord>> out;
    for (const auto& f : doc["features"]) {
        std::vector<geom::Coord> coords;
        if (f.contains("geometry") && f["geometry"].is_object())
            collect_positions(f["geometry"]["coordinates"], coords);
        out.push_back(std::move(coords));
    }
    return out;
}

// A GeoJSON position, longitude first, offset from a place by degrees.
inline std::string position_near(double lon, double lat, double dx, double dy) {
    return "[" + std::to_string(lon + dx) + "," + std::to_string(lat + dy) + "]";
}

// A FeatureCollection of the geometry objects given as text, property n
// numbering the features from 1.
inline std::string collection_of(const std::vector<std::string>& geometries) {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < geometries.size(); ++i) {
        if (i) out += ",";
        out += R"({"type":"Feature","properties":{"n":)" + std::to_string(i + 1) +
               R"(},"geometry":)" + geometries[i] + "}";
    }
    return out + "]}";
}

// The stored coordinates of a feature's geometry; none without one.
inline std::vector<geom::Coord> coords_of(const std::optional<geom::Geometry>& g) {
    std::vector<geom::Coord> out;
    if (g) g->push_coords(out);
    return out;
}

// The distance between two longitude/latitude points in metres, on a sphere
// of the earth's mean radius (ample for checks of a few metres).
inline double metres_apart(geom::Coord a, geom::Coord b) {
    constexpr double kRadius = 6371008.8;
    constexpr double kRad = 0.017453292519943295;
    const double mean_lat = (a.y + b.y) / 2 * kRad;
    const double dx = (a.x - b.x) * kRad * std::cos(mean_lat);
    const double dy = (a.y - b.y) * kRad;
    return kRadius * std::hypot(dx, dy);
}

// The largest distance between matching positions of the two lists, or
// infinity when their lengths differ.
inline double largest_gap(const std::vector<geom::Coord>& ours,
                          const std::vector<geom::Coord>& theirs) {
    if (ours.size() != theirs.size()) return INFINITY;
    double worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, metres_apart(ours[i], theirs[i]));
    return worst;
}

}  // namespace orvella::tests
