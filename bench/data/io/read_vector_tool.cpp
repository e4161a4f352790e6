// A whole-process reader for timing beside other programs (vector_vs_gdal.sh
// runs it under /usr/bin/time next to ogr2ogr): it opens one vector file the
// way the application opens a file, through io::open_path, keeps the layer in
// memory, prints what it read and exits, so wall time and peak memory are
// those of one real open and nothing else.
//
//   bench_read_vector_tool IN [OUT]
//
// For .geojson and .csv files io::open_path reads through the page-releasing
// file readers (base::MappedText under geojson::read_file or csv::read_file):
// the pages of the input are given back as the layer is built, so the input
// text is never held whole. With OUT, the layer is also exported through
// io::export_dataset in longitude/latitude (for OUT.geojson: the whole text
// built in memory, then written to a temporary file, synced and renamed).
//
// Prints "features N", "dataset_MB X" (the layer's in-memory size as the
// memory budget counts it) and, with OUT, "read_s" and "write_s".
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/io/vector_io.hpp"

namespace od = orvella::data;

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s IN [OUT]\n", argv[0]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto read = od::io::open_path(std::filesystem::path(argv[1]));
    if (!read) {
        std::fprintf(stderr, "%s: %s\n", argv[1], read.error().text().c_str());
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    const od::Dataset& ds = read->dataset;
    std::printf("features %zu\n", ds.feature_count());
    std::printf("dataset_MB %.1f\n", double(od::feature_list_heap_size(ds.features())) / 1e6);
    if (argc == 3) {
        auto written =
            od::io::export_dataset(ds, std::filesystem::path(argv[2]), od::Crs::lonlat());
        if (!written) {
            std::fprintf(stderr, "%s: %s\n", argv[2], written.error().text().c_str());
            return 1;
        }
        const auto t2 = std::chrono::steady_clock::now();
        std::printf("read_s %.3f\n", std::chrono::duration<double>(t1 - t0).count());
        std::printf("write_s %.3f\n", std::chrono::duration<double>(t2 - t1).count());
    }
    return 0;
}
