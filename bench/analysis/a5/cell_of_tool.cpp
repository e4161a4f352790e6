// The A5 cells of many points as a whole process, beside a5-js doing the same
// under node (cell_of_vs_a5js.sh). Each mode prints the time of its own work
// alone besides what the script measures.
//
//   cell_of_tool make FILE N uniform|clustered   N points as little-endian
//                                                (lon, lat) doubles
//   cell_of_tool cells FILE RES [outlines]       the cell of every point, and
//                                                the count of distinct cells;
//                                                with outlines also the
//                                                outline of each distinct cell
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "analysis/a5/a5.hpp"

namespace {

int make(const char* path, long count, bool clustered) {
    std::mt19937_64 rng(20261220);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> xy;
    xy.reserve(static_cast<std::size_t>(count) * 2);
    for (long i = 0; i < count; ++i) {
        if (clustered) {
            // Points along a walk over western Europe: neighbours share cells.
            const double t = static_cast<double>(i) / static_cast<double>(count);
            xy.push_back(-5 + 20 * t + 0.05 * unit(rng));
            xy.push_back(40 + 10 * std::sin(t * 40) + 0.05 * unit(rng));
        } else {
            xy.push_back(180 * unit(rng));
            xy.push_back(std::asin(unit(rng)) * 180 / M_PI);
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(xy.data()),
              static_cast<std::streamsize>(xy.size() * sizeof(double)));
    return out ? 0 : 1;
}

int cells(const char* path, int res, bool outlines) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<double> xy(bytes.size() / sizeof(double));
    std::memcpy(xy.data(), bytes.data(), xy.size() * sizeof(double));
    const auto start = std::chrono::steady_clock::now();
    std::vector<orvella::analysis::a5::CellId> ids;
    ids.reserve(xy.size() / 2);
    for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
        const auto c = orvella::analysis::a5::cell_of(xy[i], xy[i + 1], res);
        if (c) ids.push_back(*c);
    }
    const double cells_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::sort(ids.begin(), ids.end());
    const auto distinct = std::unique(ids.begin(), ids.end()) - ids.begin();
    const double all_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu points, %td cells\n", xy.size() / 2, distinct);
    std::printf("cells %.3f s, with the distinct count %.3f s\n", cells_s, all_s);
    if (outlines) {
        const auto begin = std::chrono::steady_clock::now();
        std::size_t vertices = 0;
        for (std::ptrdiff_t i = 0; i < distinct; ++i) {
            const auto ring =
                orvella::analysis::a5::cell_boundary(ids[static_cast<std::size_t>(i)]);
            if (ring) vertices += ring->size();
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        std::printf("%zu outline vertices\n", vertices);
        std::printf("outlines %.3f s\n", s);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "make") == 0)
        return make(argv[2], std::atol(argv[3]), std::strcmp(argv[4], "clustered") == 0);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "cells") == 0)
        return cells(argv[2], std::atoi(argv[3]),
                     argc == 5 && std::strcmp(argv[4], "outlines") == 0);
    std::fprintf(stderr,
                 "usage: cell_of_tool make FILE N uniform|clustered | cells FILE RES [outlines]\n");
    return 2;
}
