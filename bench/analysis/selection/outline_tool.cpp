// Selection of points by a long drawn outline, as a whole process, beside
// geosop's intersectsPrep of the same shapes (outline_vs_geosop.sh). The
// select mode prints the time of the preparation and of the tests alone
// besides what the script measures.
//
//   outline_tool make DIR POINTS VERTICES   DIR/outline.wkt (a spiral band of
//                                           VERTICES vertices, one POLYGON) and
//                                           DIR/points.wkt (one POINT a line)
//   outline_tool select OUTLINE POINTS      reads both, prepares the outline
//                                           with select_by_outline and tests
//                                           every point
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/selection/outline.hpp"
#include "data/wkt/wkt.hpp"

namespace {

using orvella::geom::Coord;

// Three turns of a band about a spiral: out along its outer side, back along
// its inner side; the turns stay apart, so the ring is simple. Centred in
// projected metres far from the origin.
std::vector<Coord> spiral_band(long vertices) {
    const long side = vertices / 2;
    const double turns = 3;
    const double spacing = 3000;  // metres between turns
    const double half_width = 900;
    const Coord centre{652000.5, 4810000.25};
    std::vector<Coord> ring;
    const auto at = [&](double t, double offset) {
        const double angle = 2 * std::numbers::pi * turns * t;
        const double r = 2000 + spacing * turns * t + offset + 40 * std::sin(angle * 37);
        return Coord{centre.x + r * std::cos(angle), centre.y + r * std::sin(angle)};
    };
    for (long i = 0; i < side; ++i)
        ring.push_back(at(static_cast<double>(i) / (side - 1), half_width));
    for (long i = side; i-- > 0;)
        ring.push_back(at(static_cast<double>(i) / (side - 1), -half_width));
    return ring;
}

int make(const std::string& dir, long points, long vertices) {
    const std::vector<Coord> ring = spiral_band(vertices);
    double min_x = ring[0].x, max_x = ring[0].x, min_y = ring[0].y, max_y = ring[0].y;
    std::ofstream outline(dir + "/outline.wkt");
    outline << "POLYGON ((";
    char buf[96];
    for (std::size_t i = 0; i <= ring.size(); ++i) {
        const Coord c = ring[i % ring.size()];
        min_x = std::fmin(min_x, c.x);
        max_x = std::fmax(max_x, c.x);
        min_y = std::fmin(min_y, c.y);
        max_y = std::fmax(max_y, c.y);
        std::snprintf(buf, sizeof buf, "%s%.17g %.17g", i ? ", " : "", c.x, c.y);
        outline << buf;
    }
    outline << "))\n";
    std::ofstream out(dir + "/points.wkt");
    std::uint64_t seed = 1234567;
    const auto unit = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (long i = 0; i < points; ++i) {
        const double x = min_x + (max_x - min_x) * (1.1 * unit() - 0.05);
        const double y = min_y + (max_y - min_y) * (1.1 * unit() - 0.05);
        std::snprintf(buf, sizeof buf, "POINT (%.17g %.17g)\n", x, y);
        out << buf;
    }
    return outline && out ? 0 : 1;
}

int select(const char* outline_path, const char* points_path) {
    std::ifstream outline_in(outline_path);
    const std::string outline_text((std::istreambuf_iterator<char>(outline_in)),
                                   std::istreambuf_iterator<char>());
    auto outline_read = orvella::data::wkt::parse_ewkt(outline_text);
    if (!outline_read || !outline_read->geometry) return 1;
    // The points as drawn: WKT repeats the first at the end, a drawing need not.
    std::vector<Coord> ring =
        std::get<orvella::geom::MultiPolygon>(outline_read->geometry->value).polygons.at(0).at(0);
    if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    std::vector<orvella::geom::Geometry> points;
    std::ifstream points_in(points_path);
    std::string line;
    while (std::getline(points_in, line)) {
        auto read = orvella::data::wkt::parse_ewkt(line);
        if (!read || !read->geometry) return 1;
        points.push_back(std::move(*read->geometry));
    }
    const auto start = std::chrono::steady_clock::now();
    const auto outline = orvella::analysis::selection::select_by_outline(ring);
    if (!outline) {
        std::cerr << outline.error().text() << "\n";
        return 1;
    }
    const auto prepared = std::chrono::steady_clock::now();
    std::uint64_t selected = 0;
    for (const orvella::geom::Geometry& point : points) selected += outline->intersects(point);
    const auto done = std::chrono::steady_clock::now();
    const auto seconds = [](auto from, auto to) {
        return std::chrono::duration<double>(to - from).count();
    };
    std::printf("selected %llu of %zu; preparation alone %.3f s, tests alone %.3f s\n",
                static_cast<unsigned long long>(selected), points.size(), seconds(start, prepared),
                seconds(prepared, done));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) return make(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    if (mode == "select" && argc == 4) return select(argv[2], argv[3]);
    std::cerr
        << "usage: outline_tool make DIR POINTS VERTICES | outline_tool select OUTLINE POINTS\n";
    return 2;
}
