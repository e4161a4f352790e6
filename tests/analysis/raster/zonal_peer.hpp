// The zonal statistics GDAL gives: a small DEM made by gdal_translate from an
// ASCII grid, zones with a hole and a second part, the zones burnt onto the
// DEM's grid by gdal_rasterize (cell centres, its default rule) and the valid
// cells of each zone summed up by Python over the bytes GDAL reads back.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "temp_dir.hpp"

namespace orvella::tests::zonal_peer {

// The DEM: 12 columns, 10 rows of 0.1 degree from 10 E, 49 N (north up), a
// few no-data cells.
inline constexpr int kCols = 12;
inline constexpr int kRows = 10;
inline constexpr double kWest = 10.0;
inline constexpr double kSouth = 49.0;
inline constexpr double kCell = 0.1;
inline constexpr double kNodata = -9999.0;

inline std::string dem_ascii_grid() {
    std::string out =
        "ncols 12\nnrows 10\nxllcorner 10\nyllcorner 49\ncellsize 0.1\n"
        "NODATA_value -9999\n";
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            if (c) out += ' ';
            if ((r * kCols + c) % 17 == 3) {
                out += "-9999";
                continue;
            }
            const double v = 100.0 + r * 7.25 + c * 1.5 + ((r * c) % 5) * 0.125 - (c % 3) * 0.3;
            out += exact_text(v);
        }
        out += '\n';
    }
    return out;
}

// Zone 1 a square with a square hole, zone 2 a triangle running off the
// DEM's east edge, zone 3 two parts; no two zones overlap and no edge runs
// through a cell centre.
inline std::string zones_geojson() {
    return R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"zid":1,"name":"holed"},"geometry":{"type":"Polygon","coordinates":[
 [[10.13,49.12],[10.67,49.12],[10.67,49.58],[10.13,49.58],[10.13,49.12]],
 [[10.32,49.27],[10.32,49.43],[10.48,49.43],[10.48,49.27],[10.32,49.27]]]}},
{"type":"Feature","properties":{"zid":2,"name":"triangle"},"geometry":{"type":"Polygon","coordinates":[
 [[10.72,49.07],[11.35,49.31],[10.81,49.93],[10.72,49.07]]]}},
{"type":"Feature","properties":{"zid":3,"name":"pair"},"geometry":{"type":"MultiPolygon","coordinates":[
 [[[10.02,49.63],[10.38,49.63],[10.38,49.96],[10.02,49.96],[10.02,49.63]]],
 [[[10.45,49.70],[10.62,49.70],[10.55,49.92],[10.45,49.70]]]]}}
]})";
}

// Per zone id: count, sum, min, max, mean and population deviation of the
// valid DEM cells gdal_rasterize puts in the zone.
inline constexpr const char* kPeerScript = R"(import json, math, struct, sys
from osgeo import gdal
dem = gdal.Open(sys.argv[1])
zones = gdal.Open(sys.argv[2])
w, h = dem.RasterXSize, dem.RasterYSize
band = dem.GetRasterBand(1)
nodata = band.GetNoDataValue()
values = struct.unpack('<%df' % (w * h), band.ReadRaster(0, 0, w, h, buf_type=gdal.GDT_Float32))
ids = struct.unpack('<%di' % (w * h), zones.GetRasterBand(1).ReadRaster(0, 0, w, h, buf_type=gdal.GDT_Int32))
nd32 = None if nodata is None else struct.unpack('<f', struct.pack('<f', nodata))[0]
cells = {}
for i in range(w * h):
    if ids[i] == 0:
        continue
    v = values[i]
    if math.isnan(v) or math.isinf(v) or v == nd32:
        continue
    cells.setdefault(ids[i], []).append(v)
out = {}
for z, vs in cells.items():
    s = 0.0
    for v in vs:
        s += v
    mean = s / len(vs)
    var = sum((v - mean) ** 2 for v in vs) / len(vs)
    out[str(z)] = {"count": len(vs), "sum": s, "min": min(vs), "max": max(vs), "mean": mean,
                   "stddev": math.sqrt(var)}
print(json.dumps(out))
)";

struct PeerStats {
    std::uint64_t count = 0;
    double sum = 0, min = 0, max = 0, mean = 0, stddev = 0;
};

// Writes dem.tif (through gdal_translate) and zones.geojson into the folder.
inline std::expected<void, std::string> write_fixture(const TempDir& dir) {
    dir.put("dem.asc", dem_ascii_grid());
    dir.put("zones.geojson", zones_geojson());
    auto made = run_peer("gdal_translate", {"-q", "-of", "GTiff", "-ot", "Float32", "-a_srs",
                                            "EPSG:4326", dir.at("dem.asc"), dir.at("dem.tif")});
    if (!made) return std::unexpected(made.error());
    if (!std::filesystem::exists(dir.at("dem.tif"))) {
        return std::unexpected("gdal_translate wrote no dem.tif");
    }
    return {};
}

// GDAL's statistics of the fixture's zones, by zid.
inline std::expected<std::map<int, PeerStats>, std::string> peer_stats(const TempDir& dir) {
    auto burnt = run_peer("gdal_rasterize",
                          {"-q", "-a", "zid", "-ot", "Int32", "-init", "0", "-te",
                           exact_text(kWest), exact_text(kSouth), exact_text(kWest + kCols * kCell),
                           exact_text(kSouth + kRows * kCell), "-ts", std::to_string(kCols),
                           std::to_string(kRows), dir.at("zones.geojson"), dir.at("zone_ids.tif")});
    if (!burnt) return std::unexpected(burnt.error());
    dir.put("zone_stats.py", kPeerScript);
    auto out =
        run_peer("python3", {dir.at("zone_stats.py"), dir.at("dem.tif"), dir.at("zone_ids.tif")});
    if (!out) return std::unexpected(out.error());
    const nlohmann::json doc = nlohmann::json::parse(*out, nullptr, false);
    if (!doc.is_object()) return std::unexpected("python3 printed no statistics: " + *out);
    std::map<int, PeerStats> stats;
    for (const auto& [key, s] : doc.items()) {
        stats[std::stoi(key)] = PeerStats{
            s["count"].get<std::uint64_t>(), s["sum"].get<double>(),  s["min"].get<double>(),
            s["max"].get<double>(),          s["mean"].get<double>(), s["stddev"].get<double>()};
    }
    return stats;
}

// Writes the fixture and gives GDAL's statistics of its three zones.
inline std::expected<std::map<int, PeerStats>, std::string> fixture_with_peer_stats(
    const TempDir& dir) {
    auto written = write_fixture(dir);
    if (!written) return std::unexpected(written.error());
    auto stats = peer_stats(dir);
    if (stats && stats->size() != 3) {
        return std::unexpected("GDAL found " + std::to_string(stats->size()) + " zones, not 3");
    }
    return stats;
}

}  // namespace orvella::tests::zonal_peer
