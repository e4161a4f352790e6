// Class breaks and ramp sampling on large inputs. Natural breaks are exact
// (Fisher's tables, O(m^2 k) time, O(m k) memory) on at most m = 1000 values:
// larger inputs are sampled, so their cost is O(n) to sample plus a constant
// 1000^2 k. The other methods are linear; ramp sampling is per value.
#include "map/style/classify.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "map/style/ramp.hpp"
#include "map/style/ramp_file.hpp"

namespace {

using orvella::map::Classification;
using orvella::map::symbology::class_breaks;

std::vector<double> sorted_values(std::size_t n) {
    std::mt19937_64 rng(42);
    std::lognormal_distribution<double> dist(3.0, 1.2);
    std::vector<double> v(n);
    for (double& x : v) x = dist(rng);
    std::sort(v.begin(), v.end());
    return v;
}

// Exact natural breaks below the sampling threshold: quadratic in n.
void BM_NaturalBreaks_Exact_On2k(benchmark::State& state) {
    const auto values = sorted_values(static_cast<std::size_t>(state.range(0)));
    const auto k = static_cast<std::size_t>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(class_breaks(values, k, Classification::NaturalBreaks));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NaturalBreaks_Exact_On2k)
    ->ArgsProduct({{125, 250, 500, 1000}, {5}})
    ->Complexity(benchmark::oNSquared)
    ->Unit(benchmark::kMillisecond);

// 100k values: a 1000-value sample, O(n + 1000^2 k).
void BM_NaturalBreaks_100k_Sampled_On_plus_1e6k(benchmark::State& state) {
    const auto values = sorted_values(100'000);
    const auto k = static_cast<std::size_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(class_breaks(values, k, Classification::NaturalBreaks));
    state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_NaturalBreaks_100k_Sampled_On_plus_1e6k)
    ->Arg(5)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond);

// On a million sorted values: equal, quantile and geometric intervals cost
// O(k) (they read only the ends or k positions); the standard deviation makes
// two O(n) passes and one bisection per candidate.
void BM_OtherMethods_1M(benchmark::State& state) {
    static const auto values = sorted_values(1'000'000);
    const auto method = static_cast<Classification>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(class_breaks(values, 12, method));
    const bool linear = method == Classification::StandardDeviation;
    state.SetLabel(std::string(orvella::map::classification_name(method)) +
                   (linear ? " O(n)" : " O(k)"));
}
BENCHMARK(BM_OtherMethods_1M)
    ->Arg(static_cast<int>(Classification::EqualInterval))
    ->Arg(static_cast<int>(Classification::Quantile))
    ->Arg(static_cast<int>(Classification::GeometricInterval))
    ->Arg(static_cast<int>(Classification::StandardDeviation))
    ->Unit(benchmark::kMicrosecond);

// Per-pixel ramp sampling: a blended preset, a two-half preset and a user ramp.
void BM_RampColorAt_1M(benchmark::State& state) {
    using namespace orvella::map;
    RampName ramp = Preset::Viridis;
    if (state.range(0) == 1) ramp = Preset::Topo;
    if (state.range(0) == 2) {
        std::vector<InputStop> stops;
        for (int i = 0; i < 16; ++i)
            stops.push_back(
                InputStop{std::nullopt, Color::rgb(static_cast<std::uint8_t>(i * 16), 40, 200)});
        ramp = RampName(*Ramp::create("User", RampKind::Sequential, stops));
    }
    std::uint32_t acc = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1'000'000; ++i) acc += ramp.color_at(i * 1e-6).packed();
        benchmark::DoNotOptimize(acc);
    }
    state.SetLabel(std::string(ramp.name()));
    state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_RampColorAt_1M)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Importing a GMT palette of 100,000 lines (the line limit): linear in lines,
// then one resampling to 256 stops.
void BM_ImportGmt_100kLines(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 100'000; ++i) {
        text += std::to_string(i) + " " + std::to_string(i % 256) + "/0/0 " +
                std::to_string(i + 1) + " 0/" + std::to_string(i % 256) + "/0\n";
    }
    for (auto _ : state) {
        auto r = orvella::map::ramp_import::import(text, "big.cpt", std::nullopt, std::nullopt,
                                                   std::nullopt);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ImportGmt_100kLines)->Unit(benchmark::kMillisecond);

}  // namespace
