// Ramer-Douglas-Peucker on one long line, as a whole process, beside
// geosop's simplifyDP of the same line (simplify_vs_geosop.sh). Each mode
// prints the time of its own work alone besides what the script measures.
//
//   simplify_tool make FILE N          a wavy coast of N vertices, one LINESTRING
//   simplify_tool simplify FILE TOL    reads it and simplifies it with simplify_rdp
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "data/wkt/wkt.hpp"
#include "geom/simplify.hpp"

namespace {

int make(const char* path, long count) {
    std::ofstream out(path);
    out << "LINESTRING (";
    char buf[64];
    std::uint64_t seed = 4242;
    for (long i = 0; i < count; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double jitter = static_cast<double>(seed >> 11) / 9007199254740992.0;
        const double x = static_cast<double>(i) * 10.0;
        const double y = 50000 * std::sin(x * 3.7e-6) + 300 * std::sin(x * 1.3e-3) + 20 * jitter;
        std::snprintf(buf, sizeof buf, "%s%.3f %.3f", i ? ", " : "", x, y);
        out << buf;
    }
    out << ")\n";
    return out ? 0 : 1;
}

int simplify(const char* path, double tolerance) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto read = orvella::data::wkt::parse_ewkt(text);
    if (!read || !read->geometry) return 1;
    const auto& line = std::get<orvella::geom::MultiLineString>(read->geometry->value).lines.at(0);
    const auto start = std::chrono::steady_clock::now();
    const auto kept = orvella::geom::simplify_rdp(line, tolerance);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu vertices in, %zu kept, simplification alone %.3f s\n", line.size(),
                kept.size(), seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) return make(argv[2], std::atol(argv[3]));
    if (mode == "simplify" && argc == 4) return simplify(argv[2], std::atof(argv[3]));
    std::cerr << "usage: simplify_tool make FILE N | simplify_tool simplify FILE TOLERANCE\n";
    return 2;
}
