// LAZ decoding speed, timed as a whole process or per pass:
//   laz_decode_tool make <out.laz> <points> [format]   writes a point-wise LAZ
//       file with the tests' encoder (50,000-point chunks);
//   laz_decode_tool decode <file.laz> [passes]         reads it with
//       las::read_bytes on one thread (a oneTBB arena of 1) and on all
//       threads, and prints points/s of each and their ratio.
// The comparison script beside it times @loaders.gl/las on the same file.
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "data/las/las.hpp"
// The tests' LAZ encoder (linked from their library).
#include "data/las/laz_encoder.hpp"

namespace las = orvella::data::las;
namespace enc = orvella::data::las::lazenc;

namespace {

int make(const std::string& path, std::size_t points, std::uint8_t format) {
    enc::LasSpec spec;
    spec.format = format;
    spec.compressed = true;
    spec.chunk_size = 50000;
    spec.max[0] = spec.max[1] = 1e6;
    const auto records = enc::sample_records(format, enc::min_record_length(format), points, 42);
    const auto bytes = enc::write_las(spec, records);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::printf("wrote %s: %zu points, %zu bytes\n", path.c_str(), points, bytes.size());
    return 0;
}

double seconds_of(const std::vector<std::uint8_t>& bytes, int threads, std::size_t& features) {
    tbb::task_arena arena(threads);
    const auto t0 = std::chrono::steady_clock::now();
    arena.execute([&] {
        auto r = las::read_bytes(bytes, "bench", std::nullopt);
        if (auto* e = std::get_if<orvella::data::DataError>(&r)) {
            std::fprintf(stderr, "read failed: %s\n", e->to_text().c_str());
            std::exit(1);
        }
        features = std::get<las::LasRead>(r).dataset.feature_count();
    });
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int decode(const std::string& path, int passes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    auto header = las::parse_header(bytes);
    if (!std::holds_alternative<las::LasHeader>(header)) return 1;
    const double points = static_cast<double>(std::get<las::LasHeader>(header).point_count);
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    double best1 = 1e30, bestn = 1e30;
    std::size_t features = 0;
    for (int p = 0; p < passes; ++p) {
        best1 = std::min(best1, seconds_of(bytes, 1, features));
        bestn = std::min(bestn, seconds_of(bytes, all, features));
    }
    std::printf("points %.0f, features kept %zu\n", points, features);
    std::printf("serial (1 thread):  %.3f s  %.2f M points/s\n", best1, points / best1 / 1e6);
    std::printf("parallel (%d threads): %.3f s  %.2f M points/s  (x%.2f)\n", all, bestn,
                points / bestn / 1e6, best1 / bestn);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "make") {
        return make(argv[2], std::strtoull(argv[3], nullptr, 10),
                    static_cast<std::uint8_t>(argc >= 5 ? std::atoi(argv[4]) : 3));
    }
    if (argc >= 3 && std::string(argv[1]) == "decode")
        return decode(argv[2], argc >= 4 ? std::atoi(argv[3]) : 3);
    std::fprintf(
        stderr,
        "usage: laz_decode_tool make <out.laz> <points> [format] | decode <file.laz> [passes]\n");
    return 2;
}
