// Reads every column of every row group of a Parquet file with the codec,
// as a whole process timed from outside (codec_read.sh, beside hyparquet and
// parquet-wasm). With a second argument k, only every k-th row is selected
// through the row mask.
// Usage: bench_codec_read_tool FILE [k]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/reader.hpp"

namespace pq = orvella::data::parquet;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [k]\n", argv[0]);
        return 2;
    }
    const std::size_t every = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
    const auto t0 = std::chrono::steady_clock::now();
    auto src = pq::file_source(argv[1]);
    if (auto* e = std::get_if<std::string>(&src)) {
        std::fprintf(stderr, "%s\n", e->c_str());
        return 1;
    }
    auto opened = pq::ParquetFile::open(std::get<0>(src));
    if (auto* e = std::get_if<std::string>(&opened)) {
        std::fprintf(stderr, "%s\n", e->c_str());
        return 1;
    }
    const auto& f = *std::get<0>(opened);
    std::uint64_t rows = 0, values = 0, bytes = 0;
    for (std::size_t rg = 0; rg < f.metadata().row_groups.size(); ++rg) {
        const auto n = static_cast<std::size_t>(f.metadata().row_groups[rg].num_rows);
        std::vector<std::uint8_t> mask;
        if (every > 1) {
            mask.resize(n);
            for (std::size_t i = 0; i < n; i += every) mask[i] = 1;
        }
        rows += every > 1 ? (n + every - 1) / every : n;
        for (std::size_t leaf = 0; leaf < f.leaves().size(); ++leaf) {
            auto r = f.read_column(rg, leaf, mask);
            if (auto* e = std::get_if<std::string>(&r)) {
                std::fprintf(stderr, "%s: %s\n", f.leaves()[leaf].dotted_path().c_str(),
                             e->c_str());
                return 1;
            }
            const auto& v = std::get<pq::ColumnValues>(r);
            values += v.value_count();
            bytes += v.bytes.size();
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("rows %llu values %llu bytes %llu seconds %.3f rows/s %.0f\n",
                static_cast<unsigned long long>(rows), static_cast<unsigned long long>(values),
                static_cast<unsigned long long>(bytes), s, rows / s);
    return 0;
}
