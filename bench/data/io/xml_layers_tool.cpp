// A whole-process read of one XML vector file (KML, GML, GPX, LandXML, feed)
// the way the application opens it: the file's bytes read whole, then
// io::open_by_content, which picks the reader by extension and content and
// builds every layer in memory. For timing beside ogr2ogr -f Memory under
// /usr/bin/time (kml_gml_vs_ogr2ogr.sh).
//
//   bench_xml_layers_tool FILE
//
// Prints one "layer NAME features N" line per layer, then "features N" (the
// sum), "dataset_MB X" (the layers' in-memory size as the memory budget
// counts it, summed), "file_MB X" and "read_s X"; or the reader's message on
// stderr.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/io/vector_io.hpp"

namespace od = orvella::data;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    in.seekg(0, std::ios::end);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto layers = od::io::open_by_content(argv[1], bytes);
    const auto t1 = std::chrono::steady_clock::now();
    if (!layers) {
        std::fprintf(stderr, "%s: %s\n", argv[1], layers.error().to_text().c_str());
        return 1;
    }
    std::size_t features = 0;
    std::uint64_t heap = 0;
    for (const od::OpenedLayer& l : *layers) {
        const od::Dataset& ds = l.read.dataset;
        std::printf("layer %s features %zu\n", ds.name.c_str(), ds.feature_count());
        features += ds.feature_count();
        heap += od::feature_list_heap_size(ds.features());
    }
    std::printf("features %zu\n", features);
    std::printf("dataset_MB %.1f\nfile_MB %.1f\n", double(heap) / 1e6, double(bytes.size()) / 1e6);
    std::printf("read_s %.3f\n", std::chrono::duration<double>(t1 - t0).count());
    return 0;
}
