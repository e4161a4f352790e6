// GeoJSON reading and writing throughput on polygon layers with five
// attributes, in process. With ORVELLA_GEOJSON_FILE set, that file is read
// too, by both reader paths: BM_ReadFile the whole-text path (and written back
// as a FeatureCollection to ORVELLA_GEOJSON_OUT when that is set too),
// BM_ReadFileMapped the page-releasing path the application opens files by.
// The comparison with ogr2ogr (bench/data/io/vector_vs_gdal.sh) times whole
// processes instead, with bench_read_vector_tool.
#include "data/geojson/geojson.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "data/read/rules.hpp"
#include "shapes.hpp"

namespace {

namespace od = orvella::data;

std::string make_collection(std::size_t n) {
    std::string out = R"({"type":"FeatureCollection","features":[)";
    const char* classes[] = {"road", "river", "rail", "park", "school"};
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ",\n";
        const double x = double(i % 1000) * 0.01, y = double(i / 1000) * 0.01;
        out += R"({"type":"Feature","properties":{"id":)" + std::to_string(i) +
               R"(,"name":"feature )" + std::to_string(i) + R"(","area":)" +
               std::to_string(x * y + 0.25) + R"(,"class":")" + classes[i % 5] + R"(","flag":)" +
               (i % 2 ? "true" : "false") + R"(},"geometry":{"type":"Polygon","coordinates":[[[)";
        out += std::to_string(x) + "," + std::to_string(y) + "],[" + std::to_string(x + 0.01) +
               "," + std::to_string(y) + "],[" + std::to_string(x + 0.01) + "," +
               std::to_string(y + 0.01) + "],[" + std::to_string(x) + "," + std::to_string(y) +
               "]]]}}";
    }
    out += "]}";
    return out;
}

void BM_ReadCollection(benchmark::State& state) {
    const std::string text = make_collection(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto r = od::geojson::read(text, "bench");
        if (!r || r->dataset.feature_count() != std::size_t(state.range(0)))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ReadCollection)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Writes a read collection again and again; `write` gives the text of a dataset.
template <class Write>
void write_collection(benchmark::State& state, Write write) {
    const std::string text = make_collection(static_cast<std::size_t>(state.range(0)));
    auto r = od::geojson::read(text, "bench");
    if (!r) {
        state.SkipWithError("read failed");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = write(r->dataset);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_WriteCollection(benchmark::State& state) {
    write_collection(
        state, [](const auto& dataset) { return od::io::dataset_to_geojson(dataset).dump(); });
}
BENCHMARK(BM_WriteCollection)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteCollectionText(benchmark::State& state) {
    write_collection(state, [](const auto& dataset) {
        std::string out;
        od::io::write_geojson_text(dataset, out);
        return out;
    });
}
BENCHMARK(BM_WriteCollectionText)->Arg(100000)->Unit(benchmark::kMillisecond);

// The whole-text path: the file read into one string, then geojson::read over
// it (the text is let go once the layer is built). Files the application
// opens go through geojson::read_file instead (BM_ReadFileMapped). With
// ORVELLA_GEOJSON_OUT set, writes the layer back as a FeatureCollection in
// pieces of 4 MiB.
void BM_ReadFile(benchmark::State& state, std::string path) {
    std::size_t size = 0;
    for (auto _ : state) {
        std::optional<od::TableRead> r;
        double read_s = 0;
        {
            const std::string text = orvella::bench::read_whole(path);
            size = text.size();
            const auto t0 = std::chrono::steady_clock::now();
            auto read = od::geojson::read(text, "bench");
            read_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!read) {
                state.SkipWithError(read.error().c_str());
                return;
            }
            r = std::move(*read);
        }
        state.counters["read_s"] = read_s;
        if (const char* out = std::getenv("ORVELLA_GEOJSON_OUT")) {
            const auto t1 = std::chrono::steady_clock::now();
            std::ofstream file(out, std::ios::binary);
            od::io::write_geojson_chunks(
                r->dataset, std::size_t{4} << 20, [&](std::string_view piece) {
                    file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                });
            file.close();
            state.counters["write_s"] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        }
        state.counters["features"] = double(r->dataset.feature_count());
        // The in-memory size of the layer as the memory budget counts it, and
        // what the allocator holds for it (input text included).
        state.counters["dataset_MB"] =
            double(od::feature_list_heap_size(r->dataset.features())) / 1e6;
        state.counters["heap_MB"] = double(mallinfo2().uordblks) / 1e6;
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

// The same file read through geojson::read_file, as io::open_path reads a
// .geojson file: mapped, its pages let go behind the reader, so the text is
// never held whole.
void BM_ReadFileMapped(benchmark::State& state, std::string path) {
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto read = od::geojson::read_file(path, "bench");
        const double read_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (auto* e = std::get_if<od::DataError>(&read)) {
            state.SkipWithError(e->text().c_str());
            return;
        }
        const od::Dataset& ds = std::get<od::TableRead>(read).dataset;
        state.counters["read_s"] = read_s;
        state.counters["features"] = double(ds.feature_count());
        state.counters["dataset_MB"] = double(od::feature_list_heap_size(ds.features())) / 1e6;
        state.counters["heap_MB"] = double(mallinfo2().uordblks) / 1e6;
    }
}

const bool registered = [] {
    if (const char* path = std::getenv("ORVELLA_GEOJSON_FILE")) {
        benchmark::RegisterBenchmark("BM_ReadFile", BM_ReadFile, std::string(path))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ReadFileMapped", BM_ReadFileMapped, std::string(path))
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
