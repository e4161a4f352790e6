// Text widths through the shared width cache: a hit (a label measured again,
// the common case while a map is redrawn), a miss (every text new, so each
// call measures and inserts), and the uncached measurement beside them for
// scale. All with the built-in font, so the figures do not depend on the
// fonts installed on the machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/text/measure.hpp"

namespace {

namespace rtext = orvella::render::text;

const bool kBuiltinFontsOnly = (setenv("ORVELLA_BUILTIN_FONTS", "", 1), true);

const std::vector<std::string>& place_names() {
    static const std::vector<std::string> names = {
        "Nairobi", "Mombasa",  "Kisumu",        "Nakuru",      "Eldoret",    "Thika",    "Malindi",
        "Garissa", "Kakamega", "Lake Victoria", "Mount Kenya", "Lamu",       "Naivasha", "Kericho",
        "Nyeri",   "Machakos", "Kitale",        "Isiolo",      "Voi",        "Embu",     "Marsabit",
        "Turkana", "Ol Kalou", "Kilifi",        "Rift Valley", "Athi River", "Narok",    "Homa Bay",
        "Wajir",   "Mandera",  "Bungoma",       "Busia",
    };
    return names;
}

void BM_WidthCache_Hit(benchmark::State& state) {
    benchmark::DoNotOptimize(kBuiltinFontsOnly);
    const auto& names = place_names();
    for (const auto& n : names) benchmark::DoNotOptimize(rtext::width_cached(n, 10.0f, 0));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rtext::width_cached(names[i], 10.0f, 0));
        if (++i == names.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WidthCache_Hit);

// Texts like "Nairobi 1234": a place name and a number, each one new.
std::vector<std::string> numbered_texts(std::uint64_t& serial, std::size_t count) {
    const auto& names = place_names();
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k, ++serial) {
        out.push_back(names[serial % names.size()] + ' ' + std::to_string(serial));
    }
    return out;
}

void BM_WidthCache_Miss(benchmark::State& state) {
    benchmark::DoNotOptimize(kBuiltinFontsOnly);
    // Texts are made in batches outside the timing, numbered by a run-wide
    // counter so that no run meets a text an earlier one left in the cache.
    static std::uint64_t serial = 0;
    constexpr std::size_t kBatch = 1 << 14;
    std::vector<std::string> batch;
    std::size_t next = kBatch;
    for (auto _ : state) {
        if (next == kBatch) {
            state.PauseTiming();
            batch = numbered_texts(serial, kBatch);
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(rtext::width_cached(batch[next++], 10.0f, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WidthCache_Miss);

// The measurement alone, over the same kind of texts as the misses.
void BM_WidthUncached(benchmark::State& state) {
    benchmark::DoNotOptimize(kBuiltinFontsOnly);
    std::uint64_t serial = 1'000'000;
    const std::vector<std::string> texts = numbered_texts(serial, 1024);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rtext::width_uncached(texts[i], 10.0f, 0));
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WidthUncached);

}  // namespace
