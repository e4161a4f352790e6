// A whole-process GeoParquet reader for timing beside hyparquet
// (geoparquet_read.sh runs both under /usr/bin/time): it opens a file on disk
// as the streamed source and reads every row into a dataset the way a whole
// load does (provider::load_dataset: geometry decoded from WKB, every field
// column read), then prints what it read and the time of the read alone.
//
//   bench_geoparquet_read_tool FILE
//
// Prints "rows N", "unreadable N", "open_s X" and "read_s X".
#include <chrono>
#include <cstdio>
#include <variant>

#include "data/parquet/source.hpp"
#include "data/provider.hpp"

namespace od = orvella::data;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto opened = od::parquet::open_local_chunked(argv[1], "bench");
    if (const auto* e = std::get_if<od::DataError>(&opened)) {
        std::fprintf(stderr, "%s\n", e->to_text().c_str());
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    auto loaded = od::provider::load_dataset(*std::get<0>(opened));
    if (const auto* e = std::get_if<od::DataError>(&loaded)) {
        std::fprintf(stderr, "%s\n", e->to_text().c_str());
        return 1;
    }
    const auto t2 = std::chrono::steady_clock::now();
    const auto& ds = std::get<od::provider::LoadedDataset>(loaded);
    std::printf("rows %zu\nunreadable %llu\nopen_s %.4f\nread_s %.4f\n",
                ds.dataset.features().size(), static_cast<unsigned long long>(ds.unreadable),
                std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());
    return 0;
}
