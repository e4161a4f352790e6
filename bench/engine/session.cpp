// The cost of the frame every project-changing command runs in: the snapshot
// taken before the handler and kept as the undo step. Layers share their
// feature lists with the snapshot (copy on write), so the cost must not grow
// with the number of features.
#include "engine/session.hpp"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/checks.hpp"

namespace {

using namespace orvella;
using namespace orvella::engine;

data::Dataset make_points(std::size_t n) {
    data::Dataset d("points", geom::GeometryType::Point,
                    {data::Field{"id", data::FieldType::Integer, {}},
                     data::Field{"name", data::FieldType::Text, {}}});
    for (std::size_t i = 0; i < n; ++i) {
        d.push_feature(
            geom::Geometry::point(double(i % 3600) * 0.1 - 180.0, double(i % 1800) * 0.1 - 90.0),
            {data::Value::integer(std::int64_t(i)), data::Value::text("feature")});
    }
    return d;
}

CommandResult do_nothing(Session&, const nlohmann::json&) {
    return nlohmann::json();
}

Session make_session(std::size_t features) {
    Project p = Project::create("Bench");
    p.maps[0].layers.push_back(map::Layer::from_dataset(1, make_points(features)));
    p.maps[0].layers.push_back(map::Layer::from_dataset(2, make_points(features / 10)));
    const CommandSpec noop{"bench.noop", "Do Nothing",   "Bench",    "",
                           "{}",         checks::always, do_nothing, true};
    return Session(std::move(p), {noop});
}

void BM_MutatingNoopRun(benchmark::State& state) {
    Session s = make_session(static_cast<std::size_t>(state.range(0)));
    const nlohmann::json params = nlohmann::json::object();
    for (auto _ : state) {
        auto r = s.run("bench.noop", params);
        benchmark::DoNotOptimize(r);
    }
    // The undo step must hold the very same feature list, not a copy.
    const auto& live = s.project.maps[0].layers[0].dataset;
    const auto& step = s.history.undo_stack.back().project.maps[0].layers[0].dataset;
    if (!live.shares_features_with(step)) state.SkipWithError("the snapshot copied the features");
    state.counters["features"] = double(live.feature_count());
    state.counters["undo_steps"] = double(s.history.undo_stack.size());
}
BENCHMARK(BM_MutatingNoopRun)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_UndoRedo(benchmark::State& state) {
    Session s = make_session(static_cast<std::size_t>(state.range(0)));
    (void)s.run("bench.noop", nlohmann::json::object());
    for (auto _ : state) {
        s.undo();
        s.redo();
    }
}
BENCHMARK(BM_UndoRedo)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace
