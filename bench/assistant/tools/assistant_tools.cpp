// The assistant tools' own costs, each beside the plainest thing doing the
// same work: the command search over the whole catalogue beside lower-casing
// its texts alone, the documentation search, and fitting an 8 MB result to
// the tool-output budget beside writing it as compact JSON.
//
// Measured 2026-12-29 on one core (taskset -c 3): the command search over the
// 179 commands 0.142 ms (lower-casing their texts alone 0.079 ms), the
// documentation search 0.386 ms (its page index made once, at the first
// search), fitting a 9.8 MB result 37 ms (writing it as compact JSON alone
// 40 ms; the fit decodes only the two ends it may keep).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "assistant/docs/pages.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/tools/results.hpp"
#include "assistant/tools/search.hpp"
#include "base/text.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"

namespace {

using namespace orvella;

engine::Session& session() {
    static engine::Session s(engine::Project::create("Bench"));
    return s;
}

void BM_search_commands(benchmark::State& state) {
    const nlohmann::json args = {{"query", "zoom to the selected layer extent"}, {"limit", 12}};
    std::size_t matches = 0;
    for (auto _ : state) {
        auto found = assistant::tools::search_commands(session(), args);
        if (!found) {
            state.SkipWithError(found.error().c_str());
            break;
        }
        matches = found->at("matches").get<std::size_t>();
        benchmark::DoNotOptimize(found);
    }
    state.counters["commands"] = static_cast<double>(session().catalog.size());
    state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_search_commands)->Unit(benchmark::kMillisecond);

// What any search must do at least: lower-case the four texts of every command.
void BM_lower_case_catalogue(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const engine::CommandSpec& spec : session().catalog) {
            bytes +=
                base::text::to_lower(spec.id).size() + base::text::to_lower(spec.label).size() +
                base::text::to_lower(spec.ribbon).size() + base::text::to_lower(spec.params).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_lower_case_catalogue)->Unit(benchmark::kMillisecond);

void BM_search_docs(benchmark::State& state) {
    for (auto _ : state) {
        auto found = assistant::docs::search("label a field with graduated symbols", 8);
        if (!found) state.SkipWithError(found.error().c_str());
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_search_docs)->Unit(benchmark::kMillisecond);

// About 8 MB of rows, as a careless read of a large layer would give.
const nlohmann::json& big_result() {
    static const nlohmann::json value = [] {
        nlohmann::json rows = nlohmann::json::array();
        for (int i = 0; i < 80000; ++i) {
            rows.push_back({{"_row", i},
                            {"name", "Município de São Gonçalo do Rio " + std::to_string(i)},
                            {"pop", i * 37},
                            {"note", "a line with \"quotes\" and a tab\t"}});
        }
        return nlohmann::json{{"layer", "places"}, {"rows", std::move(rows)}};
    }();
    return value;
}

void BM_truncate_output_8mb(benchmark::State& state) {
    const nlohmann::json& value = big_result();
    for (auto _ : state) {
        std::string fitted = assistant::tools::truncate_output(value, 10000);
        benchmark::DoNotOptimize(fitted);
    }
    state.counters["input_MB"] =
        static_cast<double>(assistant::provider::compact(value).size()) / 1e6;
}
BENCHMARK(BM_truncate_output_8mb)->Unit(benchmark::kMillisecond);

void BM_compact_8mb(benchmark::State& state) {
    const nlohmann::json& value = big_result();
    for (auto _ : state) {
        std::string text = assistant::provider::compact(value);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_compact_8mb)->Unit(benchmark::kMillisecond);

}  // namespace
