// WKB decoding and encoding of a million polygons, ours beside GEOS on the same bytes.
//
// Encoding is compared like with like: GEOS's WKBWriter hands back a new buffer
// for every geometry, and so does BM_EncodeOursNewBufferPerGeometry
// (geom::wkb::write_geometry, one new vector per geometry); the ratio between
// those two is the one to quote. Both write the same records (each shape as a
// one-polygon MultiPolygon: GEOS is given the geometries our writer encoded).
// BM_EncodeOursAppendIntoOneBuffer appends every record into one reused
// buffer, as a batching writer would; GEOS's writer has no such form, so that
// figure has no GEOS counterpart.
#include "geom/wkb.hpp"

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "shapes.hpp"

using orvella::bench::closed_star;

namespace {

using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::MultiPolygon;
using orvella::geom::Polygon;
using orvella::geom::Ring;

constexpr std::size_t kPolygons = 1'000'000;

struct Data {
    std::vector<Geometry> shapes;
    std::vector<std::uint8_t> bytes;   // every record back to back
    std::vector<std::size_t> offsets;  // record i spans offsets[i] .. offsets[i + 1]
};

// 5 to 20 vertices per outline; one polygon in four has a triangular hole.
const Data& data() {
    static const Data d = [] {
        Data out;
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<double> lon(-170, 170), lat(-80, 80);
        out.shapes.reserve(kPolygons);
        out.offsets.reserve(kPolygons + 1);
        out.offsets.push_back(0);
        for (std::size_t i = 0; i < kPolygons; ++i) {
            const double cx = lon(rng), cy = lat(rng);
            Polygon p{closed_star(rng, cx, cy, 0.5, 1.0, 5 + static_cast<int>(rng() % 16))};
            if (i % 4 == 0) p.push_back(closed_star(rng, cx, cy, 0.1, 0.3, 3));
            out.shapes.push_back(Geometry(MultiPolygon{{std::move(p)}}));
            // Single Polygon records, as GeoPackage and FlatGeobuf files mostly hold.
            const Polygon& poly = std::get<MultiPolygon>(out.shapes.back().value).polygons[0];
            auto put32 = [&](std::uint32_t v) {
                for (int b = 0; b < 4; ++b) out.bytes.push_back(std::uint8_t(v >> (8 * b)));
            };
            out.bytes.push_back(1);
            put32(3);
            put32(static_cast<std::uint32_t>(poly.size()));
            for (const Ring& r : poly) {
                put32(static_cast<std::uint32_t>(r.size()));
                const auto* raw = reinterpret_cast<const std::uint8_t*>(r.data());
                out.bytes.insert(out.bytes.end(), raw, raw + r.size() * sizeof(Coord));
            }
            out.offsets.push_back(out.bytes.size());
        }
        return out;
    }();
    return d;
}

void BM_DecodeOurs(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < kPolygons; ++i) {
            const std::span<const std::uint8_t> rec(d.bytes.data() + d.offsets[i],
                                                    d.offsets[i + 1] - d.offsets[i]);
            std::optional<Geometry> g = orvella::geom::wkb::parse(rec);
            kept += g.has_value();
            benchmark::DoNotOptimize(g);
        }
        if (kept != kPolygons) state.SkipWithError("a record did not decode");
    }
    state.SetItemsProcessed(state.iterations() * kPolygons);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.bytes.size()));
}

void BM_DecodeGeos(benchmark::State& state) {
    const Data& d = data();
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSWKBReader* reader = GEOSWKBReader_create_r(ctx);
    for (auto _ : state) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < kPolygons; ++i) {
            GEOSGeometry* g = GEOSWKBReader_read_r(ctx, reader, d.bytes.data() + d.offsets[i],
                                                   d.offsets[i + 1] - d.offsets[i]);
            kept += g != nullptr;
            benchmark::DoNotOptimize(g);
            GEOSGeom_destroy_r(ctx, g);
        }
        if (kept != kPolygons) state.SkipWithError("a record did not decode");
    }
    GEOSWKBReader_destroy_r(ctx, reader);
    GEOS_finish_r(ctx);
    state.SetItemsProcessed(state.iterations() * kPolygons);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.bytes.size()));
}

// One new byte vector per geometry, as GEOS's WKBWriter gives one new buffer
// per geometry: the encoding figure to set beside GEOS.
void BM_EncodeOursNewBufferPerGeometry(benchmark::State& state) {
    const Data& d = data();
    std::size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const Geometry& g : d.shapes) {
            auto bytes = orvella::geom::wkb::write_geometry(g);
            if (!bytes) {
                state.SkipWithError("a geometry did not encode");
                return;
            }
            total += bytes->size();
            benchmark::DoNotOptimize(bytes);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes_written"] = double(total);
    state.SetItemsProcessed(state.iterations() * kPolygons);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}

// Not comparable with GEOS: every record appended into one reused buffer (no
// allocation per geometry), as a batching writer would.
void BM_EncodeOursAppendIntoOneBuffer(benchmark::State& state) {
    const Data& d = data();
    std::vector<std::uint8_t> out;
    // Touch the buffer once so the timing is of encoding, not of first-use page faults.
    out.resize(d.bytes.size() + kPolygons * 9);
    for (auto _ : state) {
        out.clear();
        for (const Geometry& g : d.shapes) (void)orvella::geom::wkb::append_geometry(g, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_written"] = double(out.size());
    state.SetItemsProcessed(state.iterations() * kPolygons);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

// GEOS's WKBWriter, little-endian 2-D, one new buffer per geometry (freed
// again at once). The geometries are read from our own records so that both
// writers write the same MultiPolygon records, byte for byte as many.
void BM_EncodeGeosWKBWriterPerGeometry(benchmark::State& state) {
    const Data& d = data();
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSWKBReader* reader = GEOSWKBReader_create_r(ctx);
    GEOSWKBWriter* writer = GEOSWKBWriter_create_r(ctx);
    GEOSWKBWriter_setByteOrder_r(ctx, writer, GEOS_WKB_NDR);
    GEOSWKBWriter_setOutputDimension_r(ctx, writer, 2);
    std::vector<GEOSGeometry*> shapes;
    shapes.reserve(kPolygons);
    for (const Geometry& g : d.shapes) {
        const auto ours = orvella::geom::wkb::write_geometry(g);
        GEOSGeometry* shape =
            ours ? GEOSWKBReader_read_r(ctx, reader, ours->data(), ours->size()) : nullptr;
        if (!shape) {
            state.SkipWithError(
                "a record did not decode");  // the timed loop below then runs no iteration
            break;
        }
        shapes.push_back(shape);
    }
    std::size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (GEOSGeometry* g : shapes) {
            std::size_t n = 0;
            unsigned char* bytes = GEOSWKBWriter_write_r(ctx, writer, g, &n);
            total += n;
            benchmark::DoNotOptimize(bytes);
            GEOSFree_r(ctx, bytes);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes_written"] = double(total);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
    for (GEOSGeometry* g : shapes) GEOSGeom_destroy_r(ctx, g);
    GEOSWKBWriter_destroy_r(ctx, writer);
    GEOSWKBReader_destroy_r(ctx, reader);
    GEOS_finish_r(ctx);
    state.SetItemsProcessed(state.iterations() * kPolygons);
}

BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGeos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOursNewBufferPerGeometry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGeosWKBWriterPerGeometry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeOursAppendIntoOneBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
