// GeoJSON reading and writing throughput on polygon layers with five
// attributes. bench/vector_vs_gdal.sh runs the file benchmarks beside ogr2ogr:
// with ORVELLA_GEOJSON_FILE set, the file is read (and written back as a
// FeatureCollection to ORVELLA_GEOJSON_OUT when that is set too).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "data/geojson.hpp"

namespace {

namespace od = orvella::data;

// Places features in rows of 1000, 0.01 apart: i = 2345 gives x = 3.45 and y = 0.02, and an area
// attribute of 3.45 * 0.02 + 0.25 = 0.319. The text depends on n alone, so runs stay comparable.
std::string make_collection(std::size_t n) {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    const char* classes[] = {"road", "river", "rail", "park", "school"};
    for (std::size_t i = 0; i < n; ++i) {
        // The separator goes before every feature but the first, which leaves no trailing comma; n
        // = 0 still gives valid JSON with an empty array.
        if (i) out += ",\n";
        const double x = double(i % 1000) * 0.01, y = double(i / 1000) * 0.01;
        out += R"({"type":"Feature","properties":{"id":)" + std::to_string(i) + R"(,"name":"feature )" +
               std::to_string(i) + R"(","area":)" + std::to_string(x * y + 0.25) + R"(,"class":")" +
               classes[i % 5] + R"(","flag":)" + (i % 2 ? "true" : "false") +
               R"(},"geometry":{"type":"Polygon","coordinates":[[[)";
        // The ring has four positions, the last repeating the first as GeoJSON requires, so each
        // polygon is a triangle with three distinct corners.
        out += std::to_string(x) + "," + std::to_string(y) + "],[" + std::to_string(x + 0.01) + "," +
               std::to_string(y) + "],[" + std::to_string(x + 0.01) + "," + std::to_string(y + 0.01) + "],[" +
               std::to_string(x) + "," + std::to_string(y) + "]]]}}";
    }
    out += "]}";
    return out;
}

void BM_ReadCollection(benchmark::State& state) {
    const std::string text = make_collection(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto r = od::geojson::read(text, "bench");
        // Testing r first keeps the count from being read off a failed result; the count catches a
        // read that succeeds but drops features.
        if (!r || r->dataset.feature_count() != std::size_t(state.range(0))) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ReadCollection)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteCollection(benchmark::State& state) {
    const std::string text = make_collection(static_cast<std::size_t>(state.range(0)));
    // Read once outside the loop, so only the writing is timed.
    auto r = od::geojson::read(text, "bench");
    if (!r) {
        state.SkipWithError("read failed");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Times both steps, building the JSON value and dumping it, where BM_WriteCollectionText
        // fills a string directly.
        const std::string out = od::io::dataset_to_geojson(r->dataset).dump();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // The rate counts bytes written, not the size of the generated text.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_WriteCollection)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteCollectionText(benchmark::State& state) {
    const std::string text = make_collection(static_cast<std::size_t>(state.range(0)));
    auto r = od::geojson::read(text, "bench");
    if (!r) {
        state.SkipWithError("read failed");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        // A fresh string each time, so its growth is part of the measured cost.
        std::string out;
        od::io::write_geojson_text(r->dataset, out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_WriteCollectionText)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State& state, std::string path) {
    std::size_t size = 0;
    for (auto _ : state) {
        // Opening and loading the file fall inside the timed loop, so the result covers disk to
        // dataset.
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = std::move(ss).str();
        size = text.size();
        auto r = od::geojson::read(text, "bench");
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        // When set, writing is timed too, yet the byte rate below still counts only the input.
        if (const char* out = std::getenv("ORVELLA_GEOJSON_OUT")) {
            std::string text_out;
            od::io::write_geojson_text(r->dataset, text_out);
            std::ofstream(out, std::ios::binary) << text_out;
        }
        state.counters["features"] = double(r->dataset.feature_count());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

// The initializer registers the benchmark before main runs, because the path is known only at run
// time. One iteration means the file is processed once per repetition.
const bool registered = [] {
    if (const char* path = std::getenv("ORVELLA_GEOJSON_FILE")) {
        benchmark::RegisterBenchmark("BM_ReadFile", BM_ReadFile, std::string(path))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
