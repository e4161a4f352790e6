// The cheapest route over a line layer as a whole process, beside NetworkX's
// (route_vs_networkx.sh): read the layer with the data layer's own reader
// (io::open_path), build the network, snap both ends and search. The time of
// each step goes to standard error.
//
//   route_tool make FILE SIDE          FILE: a GeoJSON street grid of SIDE x
//                                      SIDE jittered crossings about 100 m
//                                      apart near (10 E, 45 N), one LineString
//                                      feature per block (2 x SIDE x (SIDE -
//                                      1) segments), with a "cost" field
//                                      (a factor from 1 to 2.5, or null on
//                                      every fifth block); prints the two far
//                                      corners as "ends X0 Y0 X1 Y1"
//   route_tool route FILE X0 Y0 X1 Y1  the route between the two points over
//                                      every feature, read by "cost"; prints
//                                      "features", "length_m", "cost" and
//                                      "points"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "analysis/network/route.hpp"
#include "data/dataset.hpp"
#include "data/io/vector_io.hpp"
#include "raster_files.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int make(const std::string& path, long side) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out || side < 2) return 1;
    // Crossings written to nine decimals, so that the ends printed are the
    // very coordinates of the file.
    std::vector<std::string> at(static_cast<std::size_t>(side * side));
    std::uint64_t seed = 88172645463325252ull;
    const auto unit = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    char buf[96];
    for (long r = 0; r < side; ++r) {
        for (long c = 0; c < side; ++c) {
            const double x = 10.0 + c * 0.0013 + (unit() - 0.5) * 0.0004;
            const double y = 45.0 + r * 0.0009 + (unit() - 0.5) * 0.0003;
            std::snprintf(buf, sizeof buf, "%.9f,%.9f", x, y);
            at[static_cast<std::size_t>(r * side + c)] = buf;
        }
    }
    std::fputs("{\"type\":\"FeatureCollection\",\"features\":[\n", out);
    long n = 0;
    const auto block = [&](const std::string& a, const std::string& b) {
        const std::uint64_t h = (static_cast<std::uint64_t>(n) * 0x9e3779b97f4a7c15ull) >> 60;
        char cost[16] = "null";
        if (n % 5 != 4)
            std::snprintf(cost, sizeof cost, "%.1f", 1.0 + static_cast<double>(h % 4) * 0.5);
        std::fprintf(out,
                     "%s{\"type\":\"Feature\",\"properties\":{\"id\":%ld,\"cost\":%s},"
                     "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[%s],[%s]]}}",
                     n ? ",\n" : "", n, cost, a.c_str(), b.c_str());
        ++n;
    };
    for (long r = 0; r < side; ++r) {
        for (long c = 0; c < side; ++c) {
            const std::string& here = at[static_cast<std::size_t>(r * side + c)];
            if (c + 1 < side) block(here, at[static_cast<std::size_t>(r * side + c + 1)]);
            if (r + 1 < side) block(here, at[static_cast<std::size_t>((r + 1) * side + c)]);
        }
    }
    std::fputs("\n]}\n", out);
    const std::string& first = at.front();
    const std::string& last = at.back();
    std::printf("ends %s %s\n", first.substr(0, first.find(',')).c_str(),
                first.substr(first.find(',') + 1).c_str());
    std::printf("ends_to %s %s\n", last.substr(0, last.find(',')).c_str(),
                last.substr(last.find(',') + 1).c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}

int route(const std::string& path, double x0, double y0, double x1, double y1) {
    namespace network = orvella::analysis::network;
    using orvella::bench::seconds_between;
    const auto t0 = Clock::now();
    auto read = orvella::data::io::open_path(std::filesystem::path(path));
    if (!read) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), read.error().text().c_str());
        return 1;
    }
    const orvella::data::Dataset& layer = read->dataset;
    const auto t1 = Clock::now();
    std::vector<std::size_t> indices(layer.feature_count());
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    const auto found = network::route_on_network(layer, indices, x0, y0, x1, y1,
                                                 layer.field_index("cost"), 1000.0);
    const auto t2 = Clock::now();
    if (!found) {
        std::fprintf(stderr, "%s\n", found.error().text().c_str());
        return 1;
    }
    std::printf("features %zu\nlength_m %.6f\ncost %.6f\npoints %zu\n", layer.feature_count(),
                found->length, found->cost, found->points.size());
    std::fprintf(stderr, "read %.3f s, route %.3f s (network, snapping, search)\n",
                 seconds_between(t0, t1), seconds_between(t1, t2));
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: route_tool make FILE SIDE\n"
                 "       route_tool route FILE X0 Y0 X1 Y1\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "make" && argc == 4) return make(argv[2], std::atol(argv[3]));
    if (mode == "route" && argc == 7)
        return route(argv[2], std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]),
                     std::atof(argv[6]));
    return usage();
}
