// Writing GeoParquet: one million points with three attributes, and a
// hundred thousand ten-vertex lines, built in memory (WKB geometry, the bbox
// covering, Snappy pages). Reports rows per second and the file size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/write.hpp"

namespace {

namespace od = orvella::data;
namespace geom = orvella::geom;

// Points run along rows of 36,000, 0.01 degrees apart, and the integer division i / 36000 moves up
// a row. Feature 36,001 lands at column 1 of row 1, so at (-179.99, -79.99). A million points fill
// 27 rows and part of a 28th.
od::Dataset points(std::size_t n) {
    od::Dataset ds("points", geom::GeometryType::Point,
                   {{"id", od::FieldType::Integer, std::nullopt},
                    {"value", od::FieldType::Double, std::nullopt},
                    {"name", od::FieldType::Text, std::nullopt}});
    std::vector<od::Feature> fs(n);
    for (std::size_t i = 0; i < n; ++i) {
        fs[i].id = i + 1;
        fs[i].geometry = geom::Geometry::point(-180.0 + double(i % 36000) * 0.01,
                                               -80.0 + double(i / 36000) * 0.01);
        // Values follow the order of the fields given to the constructor. The names repeat after
        // 5,000 rows, so the text column holds many duplicates, while id and value differ on every
        // row.
        fs[i].attrs = {od::Value::integer(std::int64_t(i)), od::Value::real(double(i) * 0.37),
                       od::Value::text("name " + std::to_string(i % 5000))};
    }
    ds.set_features(std::move(fs));
    return ds;
}

od::Dataset lines(std::size_t n) {
    od::Dataset ds("lines", geom::GeometryType::Polyline,
                   {{"id", od::FieldType::Integer, std::nullopt}});
    std::vector<od::Feature> fs(n);
    for (std::size_t i = 0; i < n; ++i) {
        geom::Line line;
        for (int k = 0; k < 10; ++k)
            line.push_back({double(i % 1000) + k * 0.1, double(i / 1000) + (k % 2) * 0.1});
        fs[i].id = i + 1;
        fs[i].geometry = geom::Geometry(geom::MultiLineString{{std::move(line)}});
        fs[i].attrs = {od::Value::integer(std::int64_t(i))};
    }
    ds.set_features(std::move(fs));
    return ds;
}

void run(benchmark::State& state, const od::Dataset& ds) {
    std::size_t size = 0;
    // The dataset is built by the caller, so the timed loop covers only the encoding and the
    // release of its result.
    for (auto _ : state) {
        auto r = orvella::data::parquet::write_dataset(ds);
        if (auto* e = std::get_if<od::DataError>(&r)) {
            state.SkipWithError(e->to_text().c_str());
            return;
        }
        size = std::get<0>(r).size();
        benchmark::DoNotOptimize(size);
    }
    // Rows over all iterations, which the library divides by the measured time to give rows per
    // second.
    state.SetItemsProcessed(std::int64_t(state.iterations() * ds.feature_count()));
    state.counters["file_MiB"] = double(size) / (1 << 20);
}

void BM_WriteGeoParquetPoints(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count; the million points are built on the first call only.
    static const od::Dataset ds = points(1'000'000);
    run(state, ds);
}
BENCHMARK(BM_WriteGeoParquetPoints)->Unit(benchmark::kMillisecond);

void BM_WriteGeoParquetLines(benchmark::State& state) {
    static const od::Dataset ds = lines(100'000);
    run(state, ds);
}
BENCHMARK(BM_WriteGeoParquetLines)->Unit(benchmark::kMillisecond);

}  // namespace
