// class_of and symbol_for over one million features for each renderer kind.
#include "map/style/renderer.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using orvella::data::Dataset;
using orvella::data::FieldType;
using orvella::data::Value;
using orvella::geom::GeometryType;
using namespace orvella::map;

constexpr std::size_t kFeatures = 1'000'000;

// Fields: "kind" (Text, 20 distinct values), "code" (Integer, 20 distinct
// values) and "pop" (Double, spread over 0..1e6).
const Dataset& dataset() {
    // The lambda runs on the first call only, so all renderer kinds are timed over the same
    // million features.
    static const Dataset ds = [] {
        Dataset d("bench", GeometryType::Point,
                  {{"kind", FieldType::Text, {}},
                   {"code", FieldType::Integer, {}},
                   {"pop", FieldType::Double, {}}});
        std::vector<orvella::data::Feature> list;
        list.reserve(kFeatures);
        // A linear congruential generator with a fixed start, relying on unsigned wrap-around
        // modulo 2^64. The values are taken from shifted-down bits because the lowest bits of such
        // a generator repeat after short periods.
        std::uint64_t state = 12345;
        for (std::size_t i = 0; i < kFeatures; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const auto k = static_cast<int>((state >> 33) % 20);
            const double pop = static_cast<double>((state >> 20) % 1'000'000);
            orvella::data::Feature f;
            f.id = i + 1;
            // One k from 0 to 19 feeds both category fields, so they split the features
            // identically: k = 7 gives "category-7" and 7000.
            f.attrs = {Value::text("category-" + std::to_string(k)), Value::integer(k * 1000),
                       Value::real(pop)};
            list.push_back(std::move(f));
        }
        d.set_features(std::move(list));
        return d;
    }();
    return ds;
}

// Each kind starts from the same base symbol. The field names must match those declared in
// dataset(), since the results are dereferenced directly.
Renderer build(int which) {
    const Dataset& ds = dataset();
    const Symbol base = Renderer::default_symbol_for(GeometryType::Point);
    switch (which) {
        case 0:
            return Renderer(Renderer::Single{base});
        case 1:
            return *symbology::unique_values_of_field(ds, {}, "kind", RampName(Preset::Harbour),
                                                      base);
        case 2:
            // Same 20 groups as case 1, so the difference between the two timings comes from
            // integer against text values.
            return *symbology::unique_values_of_field(ds, {}, "code", RampName(Preset::Harbour),
                                                      base);
        case 3:
            return *symbology::graduated_classes_for_field(
                ds, {}, "pop", 7, Classification::Quantile, RampName(Preset::Viridis), base);
        default:
            return *symbology::proportional_symbols_of_field(ds, {}, "pop", base);
    }
}

void BM_ClassOfSymbolFor(benchmark::State& state) {
    const Dataset& ds = dataset();
    // The dataset and the renderer are made before the loop, which keeps classification out of the
    // timing.
    const Renderer r = build(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        float acc = 0.f;
        for (std::size_t i = 0; i < kFeatures; ++i) {
            // The match found here is handed to symbol_for, so a feature takes both steps in this
            // order.
            ClassMatch m = r.class_of(ds, i);
            Symbol s = r.symbol_for(ds, i, m);
            // Reading the size and the fill keeps the symbol in use. The total is only a sink, so
            // float rounding in it does not matter.
            acc += s.size + static_cast<float>(s.fill.r);
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFeatures));
}

}  // namespace

// 0 Single, 1 Unique (text field), 2 Unique (integer field), 3 Graduated, 4 Proportional.
BENCHMARK(BM_ClassOfSymbolFor)->DenseRange(0, 4)->ArgName("kind")->Unit(benchmark::kMillisecond);
