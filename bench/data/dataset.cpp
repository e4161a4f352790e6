// Costs of the vector data model on large layers: copying a dataset (undo
// snapshots, layer copies) must not copy features; attribute scans make one
// pass; GeoJSON feature objects for exports and plugin hand-overs.
#include "data/dataset.hpp"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/geojson/geojson_feature.hpp"

namespace {

using orvella::data::Dataset;
using orvella::data::Field;
using orvella::data::FieldType;
using orvella::data::Value;
using orvella::geom::Geometry;
using orvella::geom::GeometryType;

// Column positions matter here: the scans below name their column by bare index, 1 for height, 2
// for class and 3 for reading. Row 1234 gets height 456.58, class "rail", reading " 234.5 " and
// the point (-56.6, 33.4).
Dataset make_points(std::size_t n) {
    Dataset d("points", GeometryType::Point,
              {Field{"id", FieldType::Integer, {}}, Field{"height", FieldType::Double, {}},
               Field{"class", FieldType::Text, {}}, Field{"reading", FieldType::Text, {}}});
    const char* classes[] = {"road", "river", "rail", "park", "school", "farm", "forest", "lake"};
    // One vector serves every row; each pass assigns all four slots, so no value carries over from
    // the row before.
    std::vector<Value> attrs(4);
    for (std::size_t i = 0; i < n; ++i) {
        attrs[0] = Value::integer(std::int64_t(i));
        attrs[1] = Value::real(double(i % 9973) * 0.37);
        attrs[2] = Value::text(classes[i % 8]);
        attrs[3] = Value::text(" " + std::to_string(i % 1000) + ".5 ");
        d.push_feature(
            Geometry::point(double(i % 3600) * 0.1 - 180.0, double(i % 1800) * 0.1 - 90.0), attrs);
    }
    return d;
}

const Dataset& million() {
    // Built on the first call and then shared. Callers take the reference before their loop, so
    // the build stays out of the timing.
    static const Dataset d = make_points(1'000'000);
    return d;
}

void BM_CopyDataset1M(benchmark::State& state) {
    const Dataset& src = million();
    for (auto _ : state) {
        // The copy is destroyed within the pass, so the time covers its release as well.
        Dataset copy = src;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyDataset1M);

void BM_CopyThenFirstEdit1M(benchmark::State& state) {
    // The one full copy happens on the first change of a shared list.
    const Dataset& src = million();
    for (auto _ : state) {
        Dataset copy = src;
        // Copying anew in each pass makes the list shared again; a copy kept across passes would
        // pay for the full copy only once.
        copy.features_mut()[0].attrs[0] = Value::integer(-1);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyThenFirstEdit1M)->Unit(benchmark::kMillisecond);

void BM_DistinctValuesText1M(benchmark::State& state) {
    const Dataset& d = million();
    for (auto _ : state) benchmark::DoNotOptimize(d.distinct_values(2, {}, 100));
}
BENCHMARK(BM_DistinctValuesText1M)->Unit(benchmark::kMillisecond);

void BM_DistinctValuesFloat1M(benchmark::State& state) {
    const Dataset& d = million();
    // Height repeats after 9973 rows, so this scan meets 9973 distinct values where the class scan
    // meets eight.
    for (auto _ : state) benchmark::DoNotOptimize(d.distinct_values(1, {}, 100));
}
BENCHMARK(BM_DistinctValuesFloat1M)->Unit(benchmark::kMillisecond);

void BM_NumericRangeFloat1M(benchmark::State& state) {
    const Dataset& d = million();
    for (auto _ : state) benchmark::DoNotOptimize(d.numeric_range(1, {}));
}
BENCHMARK(BM_NumericRangeFloat1M)->Unit(benchmark::kMillisecond);

void BM_NumericRangeText1M(benchmark::State& state) {
    const Dataset& d = million();
    // Reading holds numbers as text with a space on either side, unlike the stored doubles of
    // column 1.
    for (auto _ : state) benchmark::DoNotOptimize(d.numeric_range(3, {}));
}
BENCHMARK(BM_NumericRangeText1M)->Unit(benchmark::kMillisecond);

void BM_FeatureToGeojson100k(benchmark::State& state) {
    static const Dataset d = make_points(100'000);  // built before timing starts
    for (auto _ : state) benchmark::DoNotOptimize(orvella::data::io::feature_to_geojson(d));
    // The factor must stay equal to the row count given to make_points, or the items per second
    // come out wrong.
    state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_FeatureToGeojson100k)->Unit(benchmark::kMillisecond);

}  // namespace
