// Reads an OpenStreetMap PBF extract the way the vector import does, for the
// comparison script beside it (timed from outside, next to osmium):
//   bench_osm_read_tool store FILE    every block decoded into the store
//   bench_osm_read_tool layers FILE   the store, then the three layers
// Prints what was read, so that a side that read nothing cannot win.
#include <cstdio>
#include <cstring>
#include <string>

#include "data/osm/layers.hpp"
#include "data/osm/pbf.hpp"

namespace osm = orvella::data::osm;

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "store") != 0 && std::strcmp(argv[1], "layers") != 0)) {
        std::fprintf(stderr, "usage: %s store|layers FILE\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[2], "rb");
    if (f == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::string bytes;
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    auto store = osm::read_store(view);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().to_text().c_str());
        return 1;
    }
    std::printf("nodes %zu tagged %zu ways %zu relations %zu\n", store->nodes.size(),
                store->tagged_nodes.size(), store->ways.size(), store->relations.size());
    if (std::strcmp(argv[1], "layers") == 0) {
        auto layers = osm::build_layers(*store, osm::base_name(argv[2]), argv[2]);
        if (!layers) {
            std::fprintf(stderr, "%s\n", layers.error().to_text().c_str());
            return 1;
        }
        for (const auto& l : *layers)
            std::printf("%s %zu\n", l.read.dataset.name.c_str(), l.read.dataset.feature_count());
    }
    return 0;
}
