// A whole file geodatabase read by the program's own reader, as one process,
// for gdb_vs_ogr2ogr.sh to time beside `ogr2ogr -f Memory`:
//   bench_gdb_read_tool PATH.gdb   prints "tables T, features F, vertices V, skipped S"
#include <cstdint>
#include <cstdio>
#include <optional>

#include "data/filegdb/filegdb.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH.gdb\n", argv[0]);
        return 2;
    }
    auto read = orvella::data::filegdb::read_folder(argv[1], std::nullopt);
    if (!read) {
        std::fprintf(stderr, "%s\n", read.error().to_text().c_str());
        return 1;
    }
    std::uint64_t features = 0, vertices = 0, skipped = 0;
    for (const auto& t : read->tables) {
        features += t.dataset.feature_count();
        skipped += t.skipped;
        for (const auto& f : t.dataset.features())
            if (f.geometry) vertices += f.geometry->vertex_count();
    }
    std::printf("tables %zu, features %llu, vertices %llu, skipped %llu\n", read->tables.size(),
                static_cast<unsigned long long>(features),
                static_cast<unsigned long long>(vertices),
                static_cast<unsigned long long>(skipped));
    return 0;
}
