// Vector tile decoding by our decoder, timed inside the process (see
// decode_vs_node.sh, which runs the npm @mapbox/vector-tile reader over the
// same files).
//   bench_mvt_decode_tool N TILE...   decodes every tile file N times
// Prints one line: tiles, bytes per pass, features, milliseconds and MB/s
// (file bytes decoded per second).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tiles/vector/vector_tile.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s N TILE...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<std::vector<std::uint8_t>> files;
    std::uint64_t bytes = 0;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        bytes += files.back().size();
    }
    std::uint64_t features = 0, points = 0, properties = 0;
    auto pass = [&] {
        for (const auto& f : files) {
            auto tile = orvella::tiles::unpack_vector_tile(f);
            if (!tile) {
                std::fprintf(stderr, "decoding failed: %s\n", tile.error().c_str());
                std::exit(1);
            }
            for (const auto& layer : *tile) {
                features += layer.features.size();
                for (const auto& feature : layer.features) {
                    points += feature.points.size();
                    properties += feature.properties.size();
                }
            }
        }
    };
    pass();  // warm up
    features = points = properties = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < runs; ++r) pass();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "ours tiles %zu bytes %llu features %llu points %llu properties %llu ms %.1f MB/s %.1f\n",
        files.size(), static_cast<unsigned long long>(bytes),
        static_cast<unsigned long long>(features / runs),
        static_cast<unsigned long long>(points / runs),
        static_cast<unsigned long long>(properties / runs), ms,
        static_cast<double>(bytes) * runs / 1e6 / (ms / 1000));
    return 0;
}
