// Random polygons of eleven points (ten and the closing one) spread over the
// world, as a GeoJSON text for GDAL to write as a shapefile: an id, a name, a
// real number, a class and a flag each.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>

namespace orvella::tests::shp_sets {

inline std::string random_polygons(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const char* kinds[] = {"road", "river", "rail", "park"};
    std::string out = R"({"type":"FeatureCollection","features":[)";
    char buf[64];
    for (std::size_t i = 0; i < n; ++i) {
        const double cx = -179 + 358 * unit(rng), cy = -84 + 168 * unit(rng);
        const double r = 0.05 + 0.45 * unit(rng);
        std::string ring, first;
        for (int k = 0; k < 10; ++k) {
            const double a = 2 * 3.141592653589793 * k / 10, rr = r * (0.6 + 0.4 * unit(rng));
            std::snprintf(buf, sizeof buf, "[%.6f,%.6f]", cx + rr * std::cos(a),
                          cy + rr * std::sin(a));
            if (k == 0) first = buf;
            ring += std::string(buf) + ",";
        }
        ring += first;
        std::snprintf(buf, sizeof buf, "%.6f", 100 * unit(rng));
        if (i) out += ",";
        out += R"({"type":"Feature","properties":{"id":)" + std::to_string(i) +
               R"(,"name":"feature )" + std::to_string(i) + R"(","area":)" + buf + R"(,"class":")" +
               kinds[i % 4] + R"(","flag":)" + (i % 2 ? "true" : "false") +
               R"(},"geometry":{"type":"Polygon","coordinates":[[)" + ring + "]]}}";
    }
    return out + "]}";
}

}  // namespace orvella::tests::shp_sets
