// Converting UTM zone 33 north (EPSG:32633) to longitude/latitude through
// CrsTransform: the batch form, the point-by-point form, and a text-in,
// text-out pipeline shaped like the cs2cs program (see cs2cs_compare.sh for the
// comparison with cs2cs).
//
// The batch form, CrsTransform::to_lonlat_many, is one proj_trans_generic call
// over the whole span (with a pass before it that refuses non-finite input and
// one after that marks failed points). So its baseline is that same library
// call made directly: BM_ProjTransGeneric builds the transform with the PROJ C
// API (proj_create_crs_to_crs, EPSG:32633 to OGC:CRS84, longitude first) and
// converts the same points with proj_trans_generic. The gain that counts is
// ours over that call; any gain over cs2cs is mostly PROJ's batch call against
// cs2cs's per-line text handling, not our work.
//
// The points are those cs2cs_compare.sh writes: point i is
//   x = 200000 + 600 * (i % 1000) + 0.25,  y = 100000 + 800 * (i / 1000) + 0.5.
#include <benchmark/benchmark.h>
#include <proj.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"

namespace {

using orvella::data::Crs;
using orvella::data::CrsTransform;
using orvella::geom::Coord;

Coord point(std::size_t i) {
    return {200000.0 + 600.0 * double(i % 1000) + 0.25, 100000.0 + 800.0 * double(i / 1000) + 0.5};
}

std::vector<Coord> points(std::size_t n) {
    std::vector<Coord> pts(n);
    for (std::size_t i = 0; i < n; ++i) pts[i] = point(i);
    return pts;
}

const CrsTransform& utm33() {
    static const CrsTransform t = [] {
        auto r = CrsTransform::make(Crs::epsg(32633));
        if (!r) {
            std::fprintf(stderr, "EPSG:32633: %s\n", r.error().c_str());
            std::abort();
        }
        return *r;
    }();
    return t;
}

void BM_ToLonLatMany(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const auto input = points(n);
    std::vector<Coord> work(n);
    const CrsTransform& t = utm33();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), input.data(), n * sizeof(Coord));
        state.ResumeTiming();
        benchmark::DoNotOptimize(t.to_lonlat_many(work));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_ToLonLatMany)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The raw library call: the transform made with the PROJ C API directly and
// applied to the same points with one proj_trans_generic call, as
// to_lonlat_many makes it. Counter max_diff_deg is the largest difference
// from to_lonlat_many's answers (the two transforms should agree).
void BM_ProjTransGeneric(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    PJ_CONTEXT* ctx = proj_context_create();
    proj_context_set_enable_network(ctx, 0);
    PJ* op = proj_create_crs_to_crs(ctx, "EPSG:32633", "OGC:CRS84", nullptr);
    if (!op) {
        state.SkipWithError("PROJ: no transform from EPSG:32633 to OGC:CRS84");
        proj_context_destroy(ctx);
        return;
    }
    const auto input = points(n);
    std::vector<Coord> work(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), input.data(), n * sizeof(Coord));
        state.ResumeTiming();
        proj_trans_generic(op, PJ_FWD, &work[0].x, sizeof(Coord), n, &work[0].y, sizeof(Coord), n,
                           nullptr, 0, 0, nullptr, 0, 0);
        benchmark::ClobberMemory();
    }
    // Checked outside the timing, on every point of the last run.
    std::vector<Coord> ours = input;
    utm33().to_lonlat_many(ours);
    double max_diff = 0;
    for (std::size_t i = 0; i < n; ++i)
        max_diff =
            std::max({max_diff, std::abs(ours[i].x - work[i].x), std::abs(ours[i].y - work[i].y)});
    state.counters["max_diff_deg"] = max_diff;
    if (!(max_diff < 1e-9)) state.SkipWithError("PROJ and to_lonlat_many disagree");
    proj_destroy(op);
    proj_context_destroy(ctx);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_ProjTransGeneric)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ToLonLatOneByOne(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const auto input = points(n);
    const CrsTransform& t = utm33();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& p : input) {
            if (auto r = t.to_lonlat(p.x, p.y)) sum += r->x + r->y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_ToLonLatOneByOne)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads "x y" lines, converts them in batches of 64Ki points and writes
// "lon lat" lines with 9 decimals, all in memory: the work cs2cs does between
// reading its input and writing its output.
void BM_TextPipeline(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    std::string text;
    text.reserve(n * 26);
    char buf[64];
    for (std::size_t i = 0; i < n; ++i) {
        const Coord p = point(i);
        const int len = std::snprintf(buf, sizeof buf, "%.2f %.2f\n", p.x, p.y);
        text.append(buf, std::size_t(len));
    }
    const CrsTransform& t = utm33();
    constexpr std::size_t kBatch = 1 << 16;
    std::vector<Coord> batch;
    batch.reserve(kBatch);
    std::string out;
    out.reserve(n * 28);
    for (auto _ : state) {
        out.clear();
        const char* s = text.data();
        const char* end = s + text.size();
        auto flush = [&] {
            t.to_lonlat_many(batch);
            for (const auto& c : batch) {
                char line[64];
                char* q = line;
                q = std::to_chars(q, line + 30, c.x, std::chars_format::fixed, 9).ptr;
                *q++ = '\t';
                q = std::to_chars(q, line + 62, c.y, std::chars_format::fixed, 9).ptr;
                *q++ = '\n';
                out.append(line, std::size_t(q - line));
            }
            batch.clear();
        };
        while (s < end) {
            Coord c;
            auto rx = std::from_chars(s, end, c.x);
            s = rx.ptr;
            while (s < end && *s == ' ') ++s;
            auto ry = std::from_chars(s, end, c.y);
            s = ry.ptr;
            while (s < end && *s != '\n') ++s;
            if (s < end) ++s;
            batch.push_back(c);
            if (batch.size() == kBatch) flush();
        }
        if (!batch.empty()) flush();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}
BENCHMARK(BM_TextPipeline)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
