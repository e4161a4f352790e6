// A GDAL conversion cache hit in a folder of 100,000 entries: the cost of
// reusing a converted layer or raster when the source is unchanged (folder
// creation, expiry pass when due, fingerprint, key file read). No GDAL program
// runs on a hit; the goal is well under 10 ms. Old entries are expired only
// before a conversion (a miss).
//
// Measured 2026-12-17 (taskset -c 0-3, other work on the other cores): a
// FlatGeobuf entry hit 0.073 ms, a raster entry hit 0.040 ms; the expiry pass
// over the 100,000 entries, which a hit no longer runs, 190 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/external/gdal.hpp"
#include "data/external/gdal_raster.hpp"
#include "data/external/gdal_vector.hpp"
#include "data/external/runner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvella::data;

constexpr int kEntries = 100000;

struct CacheFolder {
    fs::path root;
    fs::path cache;
    fs::path source;

    CacheFolder() {
        root =
            fs::temp_directory_path() / ("orvella-bench-gdal-cache-" + std::to_string(::getpid()));
        cache = root / "gdal";
        fs::create_directories(cache);
        source = root / "roads.gpx";
        std::ofstream(source) << "<gpx/>";
        // Other conversions' entries, of both bridges, all recent.
        char name[40];
        for (int i = 0; i < kEntries; ++i) {
            const char* endings[] = {"fgb", "key", "tif", "rkey"};
            std::snprintf(name, sizeof name, "%016x.%s", 0x10000000u + static_cast<unsigned>(i),
                          endings[i % 4]);
            std::ofstream(cache / name) << 'x';
        }
        ::setenv("ORVELLA_GDAL_CACHE", cache.c_str(), 1);
    }
    ~CacheFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

CacheFolder& folder() {
    static CacheFolder f;
    return f;
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

void BM_VectorCacheHit(benchmark::State& state) {
    CacheFolder& f = folder();
    auto fp = source_fingerprint(f.source);
    if (!fp) {
        state.SkipWithError("no fingerprint");
        return;
    }
    const std::string key = gdal::vector_key_text(absolute_source(f.source), "tracks", std::nullopt,
                                                  std::nullopt, "MULTILINESTRING", *fp);
    const std::string h = fnv1a_hex(key);
    write_file(f.cache / (h + ".fgb"), "fgb bytes");
    write_file(f.cache / (h + ".key"), key);
    for (auto _ : state) {
        auto hit = GdalVectorBridge::convert_layer(f.cache, f.source, "tracks", kFamilyNone, 1,
                                                   std::nullopt, true);
        if (!hit || !*hit) {
            state.SkipWithError(hit ? "no entry" : hit.error().to_text().c_str());
            return;
        }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_VectorCacheHit)->Unit(benchmark::kMillisecond);

void BM_RasterCacheHit(benchmark::State& state) {
    CacheFolder& f = folder();
    const fs::path source = f.root / "dem.img";
    write_file(source, "img bytes");
    auto fp = source_fingerprint(source);
    if (!fp) {
        state.SkipWithError("no fingerprint");
        return;
    }
    const std::string key =
        gdal::raster_key_text(absolute_source(source), std::nullopt, std::nullopt, *fp);
    const std::string h = fnv1a_hex(key);
    write_file(f.cache / (h + ".tif"), "tif bytes");
    write_file(f.cache / (h + ".rkey"),
               key +
                   std::string("\n\x01"
                               "found\n",
                               8) +
                   R"({"assumedLonLat":false,"others":[],"subdataset":null})");
    for (auto _ : state) {
        auto hit = GdalRasterBridge::convert_cached(source, std::nullopt, std::nullopt);
        if (!hit) {
            state.SkipWithError(hit.error().to_text().c_str());
            return;
        }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_RasterCacheHit)->Unit(benchmark::kMillisecond);

// The expiry pass over the folder, which a hit runs at most once every few
// minutes per folder and process: what every hit would cost without that.
void BM_ExpiryPass(benchmark::State& state) {
    CacheFolder& f = folder();
    for (auto _ : state) {
        prune_cache_folder(f.cache, gdal::is_vector_cache_file, kCacheMaxAgeSeconds, 0);
    }
}
BENCHMARK(BM_ExpiryPass)->Unit(benchmark::kMillisecond);

}  // namespace
