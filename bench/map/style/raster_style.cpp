// Per-pixel cost of raster styling over a 4096 x 4096 band: the colour of a
// pixel through the prepared look-up tables (byte table for 8-bit values, the
// stretch range otherwise, the adjustment table when brightness, contrast or
// gamma are set), plus the one-off costs of a drawing: preparing the style,
// the sampled display statistics and the class breaks of a band.
#include "map/style/raster_style.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "data/raster.hpp"
#include "map/style/raster_stats.hpp"

namespace {

using namespace orvella::map;
using orvella::data::RasterBand;
using orvella::data::RasterGrid;

// A band has 4096 x 4096 = 16,777,216 samples, which is 64 MiB as 32-bit floats.
constexpr std::uint32_t kSide = 4096;

// Builds a one-band grid from a fixed seed, so a given build times the same data on each run. Both
// kinds store their samples as floats; the byte kind differs in holding whole numbers from 0 to
// 255 and in its sample_type.
RasterGrid make_band(bool bytes) {
    RasterGrid g;
    g.name = bytes ? "bytes" : "floats";
    g.width = kSide;
    g.height = kSide;
    g.sample_type = bytes ? "UInt8" : "Float32";
    RasterBand b;
    b.samples.resize(std::size_t(kSide) * kSide);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> dist(-100.0f, 3000.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& v : b.samples) v = bytes ? float(byte(rng)) : dist(rng);
    // The statistics are read from the filled samples, so this has to come after the loop and
    // before the band is moved into the grid.
    b.stats = orvella::data::sample_statistics(b.samples);
    g.bands.push_back(std::move(b));
    return g;
}

// Built on the first call and kept until the process ends, so the benchmarks that use it share one
// band instead of each filling their own.
const RasterGrid& floats() {
    static const RasterGrid g = make_band(false);
    return g;
}
const RasterGrid& bytes() {
    static const RasterGrid g = make_band(true);
    return g;
}

// Prepares the style once, ahead of the timed loop, so that only the per-pixel lookup is measured.
// Each sample goes in as a span of one value, which suits the renderers that colour from a single
// band.
void colour_every_pixel(benchmark::State& state, const RasterGrid& g, const RasterStyle& style) {
    const PreparedRaster p = style.prepare(g, {});
    const auto& samples = g.bands[0].samples;
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (float v : samples) {
            const auto c = RasterStyle::stretch_values(p, std::span<const float>(&v, 1), false, 0);
            // A pixel without a colour adds 0. Even if every red were 255, the sum would be 255 x
            // 16,777,216 = 4,278,190,080, which still fits in 32 bits.
            sum += c ? c->r : 0u;
        }
        // Makes the sum count as used; otherwise the compiler could drop the loop that produces
        // it.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(samples.size()));
}

void BM_StretchValues_Float32_PercentClip(benchmark::State& state) {
    RasterStyle s;
    s.renderer = RasterRenderer::Stretch{0, Preset::Viridis, false};
    s.stretch = Stretch::PercentClip{0.5, 0.5};
    colour_every_pixel(state, floats(), s);
}
BENCHMARK(BM_StretchValues_Float32_PercentClip)->Unit(benchmark::kMillisecond);

void BM_StretchValues_UInt8_ByteTable(benchmark::State& state) {
    RasterStyle s;
    s.renderer = RasterRenderer::Stretch{0, Preset::Greys, true};
    s.stretch = Stretch::None{};
    colour_every_pixel(state, bytes(), s);
}
BENCHMARK(BM_StretchValues_UInt8_ByteTable)->Unit(benchmark::kMillisecond);

void BM_StretchValues_Float32_Equalize_Adjusted(benchmark::State& state) {
    RasterStyle s;
    s.renderer = RasterRenderer::Stretch{0, Preset::Turbo, false};
    s.stretch = Stretch::HistogramEqualize{};
    // Setting these three brings the adjustment table into the per-pixel path, on top of the
    // equalised stretch.
    s.brightness = 10;
    s.contrast = 25;
    s.gamma = 1.3;
    colour_every_pixel(state, floats(), s);
}
BENCHMARK(BM_StretchValues_Float32_Equalize_Adjusted)->Unit(benchmark::kMillisecond);

void BM_StretchValues_Float32_Masked(benchmark::State& state) {
    RasterStyle s;
    s.renderer = RasterRenderer::Stretch{0, Preset::Viridis, false};
    s.stretch = Stretch::MinMax{};
    // The samples are spread evenly over -100 to 3000, so about 3% lie below the minimum of 0 and
    // 16% above the maximum of 2500, while few equal one of the ten listed values exactly.
    s.mask.values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    s.mask.min = 0;
    s.mask.max = 2500;
    colour_every_pixel(state, floats(), s);
}
BENCHMARK(BM_StretchValues_Float32_Masked)->Unit(benchmark::kMillisecond);

void BM_StretchValues_Classify(benchmark::State& state) {
    // The breaks are computed once before timing, so the loop measures finding a pixel's class and
    // not making the classes; the last benchmark of the file times that part.
    const RasterRenderer r = raster_class_breaks(floats(), 0, 7, Classification::NaturalBreaks,
                                                 Preset::Magma, RasterMask{});
    RasterStyle s;
    s.renderer = r;
    colour_every_pixel(state, floats(), s);
}
BENCHMARK(BM_StretchValues_Classify)->Unit(benchmark::kMillisecond);

// Has its own loop because a pixel needs three values here. Neighbouring samples of the one band
// stand for them, in overlapping windows: samples 0 to 2, then 1 to 3.
void BM_StretchValues_Rgb(benchmark::State& state) {
    RasterStyle s;
    s.renderer = RasterRenderer::Rgb{0, 0, 0};
    s.stretch = Stretch::PercentClip{2, 2};
    const RasterGrid& g = floats();
    const PreparedRaster p = s.prepare(g, {});
    const auto& samples = g.bands[0].samples;
    for (auto _ : state) {
        std::uint32_t sum = 0;
        // Comparing i + 2 keeps the three-value span inside the band. The last window starts at
        // size - 3, which gives size - 2 = 16,777,214 pixels, the number counted as items below.
        for (std::size_t i = 0; i + 2 < samples.size(); ++i) {
            const auto c =
                RasterStyle::stretch_values(p, std::span<const float>(&samples[i], 3), false, 0);
            sum += c ? c->g : 0u;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(samples.size() - 2));
}
BENCHMARK(BM_StretchValues_Rgb)->Unit(benchmark::kMillisecond);

void BM_Prepare(benchmark::State& state) {
    RasterStyle s;
    s.renderer = RasterRenderer::Stretch{0, Preset::Viridis, false};
    s.stretch = Stretch::HistogramEqualize{};
    s.gamma = 1.5;
    // Here prepare is the timed work, unlike in colour_every_pixel, with both an equalised stretch
    // and a gamma to prepare for.
    for (auto _ : state) benchmark::DoNotOptimize(s.prepare(floats(), {}));
}
BENCHMARK(BM_Prepare);

void BM_BandSummary_Masked(benchmark::State& state) {
    RasterMask m;
    m.values = {1, 2, 3};
    m.max = 2000;
    for (auto _ : state) benchmark::DoNotOptimize(raster::band_summary(floats(), m, 0));
    // Items count the whole band, so the rate reads as band pixels per second, however many of
    // them the summary samples.
    state.SetItemsProcessed(state.iterations() * std::int64_t(floats().bands[0].samples.size()));
}
BENCHMARK(BM_BandSummary_Masked)->Unit(benchmark::kMillisecond);

// Sampling bounds the class breaks: fewer than 100,000 values reach the
// method, and natural breaks then look at 1000 of them (O(1000^2 k)).
void BM_RasterClassBreaks_NaturalBreaks_Sampled(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(raster_class_breaks(floats(), 0, 7, Classification::NaturalBreaks,
                                                     Preset::Magma, RasterMask{}));
    }
}
BENCHMARK(BM_RasterClassBreaks_NaturalBreaks_Sampled)->Unit(benchmark::kMillisecond);

}  // namespace
