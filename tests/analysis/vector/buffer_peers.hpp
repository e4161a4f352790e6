// The peers buffer outputs are checked against: GDAL's ogr2ogr maps a
// GeoJSON file to Web Mercator (EPSG:3857, the plane the tools merge in) and
// GEOS's geosop merges and measures the shapes there.
#pragma once
#include <expected>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "temp_dir.hpp"

namespace orvella::tests {

// Every feature's geometry of the GeoJSON file in EPSG:3857 as WKT, in order,
// longitudes not wrapped.
inline std::expected<std::vector<std::string>, std::string> mercator_wkt(
    const std::string& geojson) {
    TempDir dir;
    const std::string csv = dir.at("mercator.csv");
    // EPSG:3857's own definition with +over: a buffer's longitudes run on
    // past 180 and stay there, as the tools' Web Mercator keeps them.
    auto made = run_peer("ogr2ogr", {"-f", "CSV", "-lco", "GEOMETRY=AS_WKT", "-t_srs",
                                     "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 "
                                     "+y_0=0 +k=1 +units=m +nadgrids=@null +over +wktext +no_defs",
                                     csv, geojson});
    if (!made) return std::unexpected(made.error());
    std::vector<std::string> out;
    std::istringstream lines(TempDir::read(csv));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() != '"') continue;
        const std::size_t end = line.find('"', 1);
        if (end != std::string::npos) out.push_back(line.substr(1, end - 1));
    }
    return out;
}

// geosop's area of the geometries merged by its unary union (`merged`), or
// of each one (`!merged`, summed).
inline std::expected<double, std::string> geosop_area(const std::vector<std::string>& wkt,
                                                      bool merged) {
    TempDir dir;
    std::string text;
    for (const std::string& g : wkt) text += g + "\n";
    std::string source = dir.put("shapes.wkt", text).string();
    if (merged) {
        auto unioned = run_peer("geosop", {"-a", source, "-c", "-f", "wkt", "unaryUnion"});
        if (!unioned) return std::unexpected(unioned.error());
        source = dir.put("union.wkt", *unioned).string();
    }
    auto areas = run_peer("geosop", {"-a", source, "-f", "wkt", "area"});
    if (!areas) return std::unexpected(areas.error());
    const std::vector<double> numbers = numbers_in(*areas);
    if (numbers.empty()) return std::unexpected("geosop gave no area");
    double total = 0;
    for (const double a : numbers) total += a;
    return total;
}

}  // namespace orvella::tests
