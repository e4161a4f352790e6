// The planar union of many overlapping polygons, as a whole process, beside
// geosop's unary union of the same polygons (union_vs_geosop.sh). Each mode
// prints the time of its own work alone besides what the script measures.
//
//   union_tool make FILE N    N overlapping 32-gons, one POLYGON text a line
//   union_tool union FILE     reads them and merges them with union_polygons
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/planar/geos.hpp"
#include "analysis/vector/planar.hpp"
#include "data/wkt/wkt.hpp"

namespace {

using orvella::analysis::planar::Polygon;

int make(const char* path, long count) {
    std::ofstream out(path);
    // Circles of 1 km on a square about as wide as their number needs for
    // each to meet a few others.
    const double side = std::sqrt(static_cast<double>(count)) * 1200.0;
    std::uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    char buf[64];
    for (long i = 0; i < count; ++i) {
        const double cx = next() * side, cy = next() * side;
        std::string line = "POLYGON ((";
        for (int k = 0; k <= 32; ++k) {
            const double a = 2 * std::numbers::pi * (k % 32) / 32;
            std::snprintf(buf, sizeof buf, "%s%.3f %.3f", k ? ", " : "", cx + 1000 * std::cos(a),
                          cy + 1000 * std::sin(a));
            line += buf;
        }
        out << line << "))\n";
    }
    return out ? 0 : 1;
}

int merge(const char* path) {
    std::ifstream in(path);
    std::vector<Polygon> polygons;
    std::string line;
    while (std::getline(in, line)) {
        auto read = orvella::data::wkt::parse_ewkt(line);
        if (!read || !read->geometry) continue;
        const auto& mp = std::get<orvella::geom::MultiPolygon>(read->geometry->value);
        for (const auto& p : mp.polygons) polygons.push_back({p.front(), {p.begin() + 1, p.end()}});
    }
    const auto start = std::chrono::steady_clock::now();
    const auto merged = orvella::analysis::union_polygons(polygons);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto geometry = orvella::analysis::planar::to_geos(merged);
    const double area = geometry ? orvella::analysis::planar::area(*geometry).value_or(0) : 0;
    std::printf("%zu polygons in, %zu out, area %.6e m2, union alone %.3f s\n", polygons.size(),
                merged.polygons.size(), area, seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) return make(argv[2], std::atol(argv[3]));
    if (mode == "union" && argc == 3) return merge(argv[2]);
    std::cerr << "usage: union_tool make FILE N | union_tool union FILE\n";
    return 2;
}
