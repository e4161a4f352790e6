// Per-feature spatial tests over large layers: extent, point in polygon,
// rectangle test and label point.
#include "geom/geometry.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "shapes.hpp"

using orvella::bench::closed_star;

namespace {

using orvella::geom::Coord;
using orvella::geom::Extent;
using orvella::geom::Geometry;
using orvella::geom::MultiPolygon;
using orvella::geom::Polygon;
using orvella::geom::Ring;

// Number of features in the layer that layer() builds. The loops that index by feature use this
// constant, not shapes.size(), and it also scales the items-per-second figures.
constexpr std::size_t kFeatures = 1'000'000;
// Both label benchmarks process this many features, so their figures compare directly. It must not
// exceed kFeatures, because BM_LabelPoint indexes the shared layer up to it.
constexpr std::size_t kLabelled = 100'000;

// Two parallel arrays: centres[i] belongs to shapes[i], so both must grow together.
struct Layer {
    std::vector<Geometry> shapes;
    std::vector<Coord> centres;
};

// 1M polygons of 5 to 20 vertices, one in four with a hole; `hole_at_centre`
// puts the hole over the centre so labels need the row scan.
Layer make_layer(std::size_t n, bool hole_at_centre) {
    Layer l;
    // The fixed seed makes every run measure the same shapes.
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> lon(-170, 170), lat(-80, 80);
    l.shapes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double cx = lon(rng), cy = lat(rng);
        // The remainder is 0 to 15, hence 5 to 20 vertices. Ring 0 is the outline, and a hole,
        // when there is one, follows it.
        Polygon p{closed_star(rng, cx, cy, 0.5, 1.0, 5 + static_cast<int>(rng() % 16))};
        if (hole_at_centre || i % 4 == 0) p.push_back(closed_star(rng, cx, cy, 0.1, 0.3, 6));
        // Each shape is a MultiPolygon of exactly one polygon, which is what lets
        // BM_RingsContainPoint take polygons[0] without looking at the type.
        l.shapes.push_back(Geometry(MultiPolygon{{std::move(p)}}));
        // Not the true centre but a point 0.4 east of it, a distance between the 0.3 passed for
        // the hole and the 0.5 passed for the outline.
        l.centres.push_back({cx + 0.4, cy});
    }
    return l;
}

const Layer& layer() {
    // Built on the first call and then shared. Callers fetch it before their timed loop, so
    // generation is not measured.
    static const Layer l = make_layer(kFeatures, false);
    return l;
}

void BM_Extent(benchmark::State& state) {
    const Layer& l = layer();
    for (auto _ : state) {
        // Starts afresh each iteration, so no round inherits the box of the one before.
        Extent all;
        for (const Geometry& g : l.shapes) all.include(g.extent());
        benchmark::DoNotOptimize(all);
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}

void BM_RingsContainPoint(benchmark::State& state) {
    const Layer& l = layer();
    for (auto _ : state) {
        std::size_t inside = 0;
        for (std::size_t i = 0; i < kFeatures; ++i) {
            const Polygon& p = std::get<MultiPolygon>(l.shapes[i].value).polygons[0];
            inside += orvella::geom::rings_contain_point(p, l.centres[i].x, l.centres[i].y);
        }
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}

// A map-window-sized query: most features are rejected by their extent.
void BM_IntersectsExtent(benchmark::State& state) {
    const Layer& l = layer();
    // Order is min x, min y, max x, max y. The window covers 50 by 35 of the 340 by 160 degrees
    // that centres are drawn from, so about 3.2% of them fall inside.
    const Extent q{-20, -10, 30, 25};
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const Geometry& g : l.shapes) hits += g.intersects_extent(q);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}

// Small query boxes placed on each feature, so every test reaches the edges.
void BM_IntersectsExtentNearEdges(benchmark::State& state) {
    const Layer& l = layer();
    for (auto _ : state) {
        std::size_t hits = 0;
        for (std::size_t i = 0; i < kFeatures; ++i) {
            const Coord c = l.centres[i];
            // The stored point is already 0.4 east of the feature's centre, so the box spans 0.7
            // to 0.75 east of it, within the 0.5 to 1.0 passed for the outline.
            hits += l.shapes[i].intersects_extent(
                Extent{c.x + 0.3, c.y - 0.05, c.x + 0.35, c.y + 0.05});
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * kFeatures);
}

void BM_LabelPoint(benchmark::State& state) {
    const Layer& l = layer();
    for (auto _ : state) {
        double sum = 0;
        // In these first 100,000 features every fourth has a hole around its centre, so the figure
        // mixes 25,000 such shapes with 75,000 plain ones.
        for (std::size_t i = 0; i < kLabelled; ++i) sum += l.shapes[i].label_point()->x;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLabelled);
}

void BM_LabelPointScan(benchmark::State& state) {
    // Static because the library may call this function several times while it settles on an
    // iteration count, and the layer should be built only once.
    static const Layer l = make_layer(kLabelled, true);
    for (auto _ : state) {
        double sum = 0;
        for (const Geometry& g : l.shapes) sum += g.label_point()->x;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLabelled);
}

BENCHMARK(BM_Extent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingsContainPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntersectsExtent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntersectsExtentNearEdges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelPointScan)->Unit(benchmark::kMillisecond);

}  // namespace
