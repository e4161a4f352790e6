#pragma once
// Pieces shared by the benchmarks: random test shapes and file input.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "geom/geometry.hpp"

namespace orvella::bench {

// A closed star-shaped ring of n vertices around (cx, cy) with radii in [r0, r1].
inline geom::Ring closed_star(std::mt19937_64& rng, double cx, double cy, double r0, double r1,
                              int n) {
    std::uniform_real_distribution<double> rad(r0, r1);
    geom::Ring r;
    r.reserve(n + 1);
    for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n;
        const double d = rad(rng);
        r.push_back({cx + d * std::cos(a), cy + d * std::sin(a)});
    }
    r.push_back(r.front());
    return r;
}

// The whole file in one allocation of its size, as the application reads it.
inline std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

}  // namespace orvella::bench
