// Ear clipping of the largest accepted polygon (5,000 vertices: a star-shaped
// outline with square holes), beside GEOS's constrained Delaunay triangulation
// of the same polygon.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#if __has_include(<geos_c.h>)
#include <geos_c.h>
// Set only when the GEOS C header is found, so the ear clipping benchmark still builds without
// GEOS.
#define ORVELLA_BENCH_GEOS 1
#endif

#include "geom/triangulate.hpp"

namespace {

using orvella::geom::Coord;

// Rings are stored open, without repeating the first point at the end; make_ring closes them for
// GEOS.
struct StarPolygon {
    std::vector<Coord> outer;
    std::vector<std::vector<Coord>> holes;
};

// Spiky outline (alternating radii 100 and 70, counter-clockwise) around a
// row of clockwise square holes inside the inner radius.
StarPolygon star_with_holes(std::size_t total_vertices, std::size_t hole_count) {
    StarPolygon p;
    // Each hole takes four vertices from the total: 40 holes leave 4,840 for the outline. Holes
    // must use fewer than total_vertices, as the subtraction is unsigned.
    std::size_t outer_n = total_vertices - 4 * hole_count;
    for (std::size_t i = 0; i < outer_n; ++i) {
        double a = 2 * std::numbers::pi * double(i) / double(outer_n);
        double r = i % 2 == 0 ? 100.0 : 70.0;
        p.outer.push_back({r * std::cos(a), r * std::sin(a)});
    }
    for (std::size_t k = 0; k < hole_count; ++k) {
        // With 10 holes, x0 runs from -45 to 36 in steps of 9 and each hole is 4.5 wide, leaving
        // gaps of 4.5. With no holes the loop body, and so the division, never runs.
        double x0 = -45.0 + 90.0 * double(k) / double(hole_count);
        double w = 90.0 / double(hole_count) * 0.5;
        // Even holes span y -20 to -5 and odd ones 5 to 20. The farthest corner, (-45, -20), is
        // about 49 from the origin, well within 70.
        double y0 = k % 2 == 0 ? -20.0 : 5.0;
        p.holes.push_back({{x0, y0}, {x0, y0 + 15}, {x0 + w, y0 + 15}, {x0 + w, y0}});
    }
    return p;
}

void BM_EarClipping(benchmark::State& state) {
    // The argument is the number of holes. The total stays at 5,000 vertices, so the runs differ
    // in shape and not in size.
    StarPolygon p = star_with_holes(5000, std::size_t(state.range(0)));
    for (auto _ : state) {
        auto tris = orvella::geom::triangulate(p.outer, p.holes);
        if (!tris) {
            state.SkipWithError("triangulation declined");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(tris->data());
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_EarClipping)->Arg(0)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);

#ifdef ORVELLA_BENCH_GEOS
GEOSGeometry* make_ring(GEOSContextHandle_t h, const std::vector<Coord>& ring) {
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, unsigned(ring.size() + 1), 2);
    for (std::size_t i = 0; i <= ring.size(); ++i) {
        // The index wraps to repeat the first point, since GEOS requires closed rings: four
        // corners are written as 0, 1, 2, 3, 0.
        const Coord& c = ring[i % ring.size()];
        GEOSCoordSeq_setXY_r(h, seq, unsigned(i), c.x, c.y);
    }
    // The ring takes ownership of seq, so it is not destroyed here.
    return GEOSGeom_createLinearRing_r(h, seq);
}

void BM_GeosConstrainedDelaunay(benchmark::State& state) {
    StarPolygon p = star_with_holes(5000, std::size_t(state.range(0)));
    GEOSContextHandle_t h = GEOS_init_r();
    GEOSGeometry* shell = make_ring(h, p.outer);
    std::vector<GEOSGeometry*> holes;
    for (const auto& ring : p.holes) holes.push_back(make_ring(h, ring));
    // The polygon takes over the shell and the hole rings; destroying poly later frees them all.
    GEOSGeometry* poly = GEOSGeom_createPolygon_r(h, shell, holes.data(), unsigned(holes.size()));
    for (auto _ : state) {
        GEOSGeometry* tris = GEOSConstrainedDelaunayTriangulation_r(h, poly);
        if (tris == nullptr) {
            state.SkipWithError("GEOS declined");
            // Leaves by break, not return, so that the polygon and the context below are still
            // released.
            break;
        }
        benchmark::DoNotOptimize(tris);
        // Freed every round to keep memory flat, so the timing includes this release.
        GEOSGeom_destroy_r(h, tris);
    }
    state.SetItemsProcessed(state.iterations() * 5000);
    GEOSGeom_destroy_r(h, poly);
    // Comes last, as destroying a geometry needs a live context.
    GEOS_finish_r(h);
}
BENCHMARK(BM_GeosConstrainedDelaunay)->Arg(0)->Arg(10)->Arg(40)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
