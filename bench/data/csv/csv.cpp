// Delimited text with WKT geometry: reading and writing large tables.
// Inputs are generated in memory; ORVELLA_CSV_FILE names a file to read
// instead. BM_ReadWktTable is the whole-text path (csv::read_table over the
// file read into one string); BM_ReadWktFileMapped is the page-releasing path
// that io::open_path takes for .csv files. The comparison with ogr2ogr
// (bench/data/io/vector_vs_gdal.sh) times whole processes instead, with
// bench_read_vector_tool.
#include "data/csv/csv.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "base/numtext.hpp"
#include "data/read/rules.hpp"
#include "shapes.hpp"

namespace {

using orvella::data::DelimitedOptions;
namespace csv = orvella::data::csv;

// `n` square polygons with five attributes, as written by common tools.
std::string make_polygon_csv(std::size_t n) {
    std::string out = "id,name,area,pop,kind,WKT\n";
    const char* kinds[] = {"urban", "rural", "water", "forest"};
    for (std::size_t i = 0; i < n; ++i) {
        const double x = -170.0 + double(i % 3400) * 0.1;
        const double y = -80.0 + double((i / 3400) % 1600) * 0.1;
        out += std::to_string(i);
        out += ",name ";
        out += std::to_string(i);
        out += ',';
        out += orvella::base::plain_number(double(i) * 0.37);
        out += ',';
        out += std::to_string(i * 13 % 100000);
        out += ',';
        out += kinds[i % 4];
        out += ",\"POLYGON((";
        const double pts[5][2] = {
            {x, y}, {x + 0.05, y}, {x + 0.05, y + 0.05}, {x, y + 0.05}, {x, y}};
        for (int k = 0; k < 5; ++k) {
            if (k) out += ',';
            orvella::base::append_plain_number(out, pts[k][0]);
            out += ' ';
            orvella::base::append_plain_number(out, pts[k][1]);
        }
        out += "))\"\n";
    }
    return out;
}

std::string input_text(std::size_t rows) {
    if (const char* path = std::getenv("ORVELLA_CSV_FILE")) {
        return orvella::bench::read_whole(path);
    }
    return make_polygon_csv(rows);
}

void BM_ReadWktTable(benchmark::State& state) {
    const std::string text = input_text(std::size_t(state.range(0)));
    for (auto _ : state) {
        auto r = csv::read_table(text, "bench", DelimitedOptions{});
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        // The in-memory size of the layer as the memory budget counts it, and
        // what the allocator holds with it (input text included).
        state.counters["features"] = double(r->dataset.feature_count());
        state.counters["dataset_MB"] =
            double(orvella::data::feature_list_heap_size(r->dataset.features())) / 1e6;
        state.counters["heap_MB"] = double(mallinfo2().uordblks) / 1e6;
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ReadWktTable)->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// ORVELLA_CSV_FILE read through csv::read_file, as io::open_path reads a .csv
// file: mapped, its pages let go behind the reader, so the text is never held
// whole.
void BM_ReadWktFileMapped(benchmark::State& state) {
    const char* path = std::getenv("ORVELLA_CSV_FILE");
    if (!path) {
        state.SkipWithError("ORVELLA_CSV_FILE is not set");
        return;
    }
    for (auto _ : state) {
        auto r = csv::read_file(path, "bench", DelimitedOptions{});
        if (auto* e = std::get_if<orvella::data::DataError>(&r)) {
            state.SkipWithError(e->text().c_str());
            return;
        }
        const auto& ds = std::get<orvella::data::TableRead>(r).dataset;
        state.counters["features"] = double(ds.feature_count());
        state.counters["dataset_MB"] =
            double(orvella::data::feature_list_heap_size(ds.features())) / 1e6;
        state.counters["heap_MB"] = double(mallinfo2().uordblks) / 1e6;
    }
}
BENCHMARK(BM_ReadWktFileMapped)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SniffAndInspect(benchmark::State& state) {
    const std::string text = make_polygon_csv(200'000);
    for (auto _ : state) {
        auto g = csv::inspect_columns(text, std::nullopt);
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_SniffAndInspect)->Unit(benchmark::kMicrosecond);

void BM_WriteTable(benchmark::State& state) {
    auto read =
        csv::read_table(make_polygon_csv(std::size_t(state.range(0))), "bench", DelimitedOptions{});
    if (!read) {
        state.SkipWithError(read.error().c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = csv::write_table(read->dataset);
        bytes += text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(std::int64_t(bytes));
}
BENCHMARK(BM_WriteTable)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace
