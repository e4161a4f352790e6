#pragma once
// Random test shapes shared by the benchmarks.
#include <cmath>
#include <random>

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

}  // namespace orvella::bench
