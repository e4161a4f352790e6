// Forward and inverse throughput of the map projections (each analytic one, the
// sinusoidal and one backed by the projection library), and the cost of
// building a seam profile.
#include "map/projection/projection.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "geom/geometry.hpp"

namespace {

using orvella::geom::Coord;
using orvella::map::Projection;
using orvella::map::SharedProjection;

// Each entry is both the text given to Projection::from_spec and the tail of a benchmark name,
// such as Forward/robinson.
const char* const kSpecs[] = {"robinson", "equalEarth", "naturalEarth", "winkelTripel",
                              "eckertIV", "ESRI:54008", "mollweide",    "vn2000Utm48"};

// A fixed spread of points over the valid part of the world.
std::vector<Coord> sample_points(const Projection& p, std::size_t n) {
    std::vector<Coord> pts;
    pts.reserve(n);
    // A fixed start gives the same points on every run. It must not be zero, because the shifts
    // and xors below would then yield zero for ever.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    while (pts.size() < n) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Gives -180 to 179.9999 in steps of 0.0001; a remainder of 1,800,000 becomes 0.
        double lon = static_cast<double>(s % 3600000) / 10000.0 - 180.0;
        // Taken from higher bits than the longitude so the two vary separately; the range is -85
        // to 84.9999.
        double lat = static_cast<double>((s >> 24) % 1700000) / 10000.0 - 85.0;
        // Only points the projection accepts are kept, so the loop needs one that covers some of
        // this range. Rejected draws still advance s, so projections may get different points.
        if (p.forward_checked(lon, lat)) pts.push_back({lon, lat});
    }
    return pts;
}

// Turns a failed build into a null pointer, which callers test before using the projection.
SharedProjection make(const char* spec) {
    auto p = Projection::from_spec(spec);
    return p ? *p : nullptr;
}

void BM_Forward(benchmark::State& state, const char* spec) {
    auto p = make(spec);
    if (!p) {
        state.SkipWithError("projection did not build");
        return;
    }
    auto pts = sample_points(*p, 4096);
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index cheaply, from 4095 back to 0. It works only because the sample
        // count is a power of two, so change 4096 and 4095 together.
        const Coord c = pts[i++ & 4095];
        benchmark::DoNotOptimize(p->forward(c.x, c.y));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Inverse(benchmark::State& state, const char* spec) {
    auto p = make(spec);
    if (!p) {
        state.SkipWithError("projection did not build");
        return;
    }
    auto pts = sample_points(*p, 4096);
    // Replaces each longitude and latitude with its projected position, the input inverse expects.
    // The result is dereferenced directly because sample_points kept only points that passed
    // forward_checked.
    for (Coord& c : pts) c = *p->forward(c.x, c.y);
    std::size_t i = 0;
    for (auto _ : state) {
        const Coord c = pts[i++ & 4095];
        benchmark::DoNotOptimize(p->inverse(c.x, c.y));
    }
    state.SetItemsProcessed(state.iterations());
}

// A fresh projection each round, so the profile is computed every time.
void BM_SeamProfile(benchmark::State& state, const char* spec) {
    for (auto _ : state) {
        // Keeps construction out of the figure, leaving the profile to be timed.
        state.PauseTiming();
        auto p = make(spec);
        state.ResumeTiming();
        if (!p) {
            state.SkipWithError("projection did not build");
            return;
        }
        benchmark::DoNotOptimize(p->seam_profile().seam_lon);
    }
}

void BM_FindSeam(benchmark::State& state, const char* spec) {
    auto p = make(spec);
    if (!p) {
        state.SkipWithError("projection did not build");
        return;
    }
    double lat = -80;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p->find_seam(lat, p->central_meridian() + 180));
        // Steps through 33 latitudes, -80 to 80 by 5, then starts again, so the figure averages
        // over the range.
        lat = lat >= 80 ? -80 : lat + 5;
    }
}

void BM_BuildFromSpec(benchmark::State& state, const char* spec) {
    for (auto _ : state) benchmark::DoNotOptimize(make(spec));
}

void BM_CachedLookup(benchmark::State& state) {
    // Made once before the loop, so only the lookup is timed.
    const auto mp = orvella::map::MapProjection::custom("Robinson +lon_0=150");
    for (auto _ : state) benchmark::DoNotOptimize(orvella::map::projection::cached(mp));
}

// The initialiser runs before main and registers the benchmarks whose names are put together at
// run time; the bool exists only to trigger it.
const bool registered = [] {
    for (const char* spec : kSpecs) {
        // The benchmark keeps the spec pointer until it runs, so specs must outlive this function,
        // as string literals do. The joined name is only a temporary, which the library copies.
        benchmark::RegisterBenchmark((std::string("Forward/") + spec).c_str(), BM_Forward, spec);
        benchmark::RegisterBenchmark((std::string("Inverse/") + spec).c_str(), BM_Inverse, spec);
    }
    // Straight seams stop after three probes; a projection-library world
    // projection still runs them through the library.
    for (const char* spec : {"robinson", "mollweide", "equirectangular +lon_0=150"}) {
        benchmark::RegisterBenchmark((std::string("SeamProfile/") + spec).c_str(), BM_SeamProfile,
                                     spec);
    }
    benchmark::RegisterBenchmark("FindSeam/mollweide", BM_FindSeam, "mollweide +lon_0=30");
    for (const char* spec : {"robinson", "mollweide", "vn2000Utm48", "EPSG:32633"}) {
        benchmark::RegisterBenchmark((std::string("BuildFromSpec/") + spec).c_str(),
                                     BM_BuildFromSpec, spec);
    }
    benchmark::RegisterBenchmark("CachedLookup", BM_CachedLookup);
    return true;
}();

}  // namespace
