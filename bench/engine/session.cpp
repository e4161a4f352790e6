// The cost of the frame every project-changing command runs in: the snapshot
// taken before the handler and kept as the undo step. Layers share their
// feature lists with the snapshot (copy on write), so the cost must not grow
// with the number of features.
//
// And the cost of building a layout command by command: a script that adds
// 499 elements to a map frame's layout and changes each once, as
// bench/engine/layout_elements_vs_qgis.sh runs it (goal: under 50 us an
// element, its adding and its change together).
//
// And the cost of composing a publication sheet in one command, for each of
// the six styles, as bench/engine/layout_publication_vs_qgis.sh runs it
// without the export (goal: under 200 ms a style).
#include "engine/session.hpp"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "engine/checks.hpp"
#include "engine/project/sample.hpp"
#include "render/logo/logo.hpp"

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

// The script of an A4 landscape layout of 500 elements: a frame, a legend, a
// scale bar, a north arrow and 496 texts, shapes, lines, arrows and
// pictures, each element added and then changed once (1,001 lines).
std::string layout_script(const std::string& picture) {
    // The frame and its three surrounds; the other elements follow.
    std::string out =
        R"(layout.new {"template":"blank","name":"L","page":"a4","orientation":"landscape"}
layout.addFrame {"x":10,"y":10,"w":200,"h":140}
layout.update {"element":1,"center":[10,20],"scale":120000000}
layout.addElement {"kind":"legend","x":220,"y":10,"w":65,"h":90}
layout.update {"element":2,"title":"Legend"}
layout.addElement {"kind":"scaleBar","x":15,"y":160,"w":70,"h":12}
layout.update {"element":3,"units":"kilometers"}
layout.addElement {"kind":"northArrow","x":190,"y":15,"w":12,"h":18}
layout.update {"element":4,"style":"classic"}
)";
    const char* kinds[] = {"text",    "text", "text",  "rectangle",
                           "ellipse", "line", "arrow", "picture"};
    for (int i = 0; i < 496; ++i) {
        const std::string kind = kinds[i % 8];
        nlohmann::json add{{"kind", kind},
                           {"x", 5 + (i * 37) % 250},
                           {"y", 5 + (i * 53) % 180},
                           {"w", 8 + i % 30},
                           {"h", 5 + i % 15}};
        nlohmann::json change{{"element", i + 5}};
        if (kind == "text") {
            add["text"] = "Place " + std::to_string(i);
            change["color"] = "#336699";
            change["size"] = 11;
        } else if (kind == "rectangle" || kind == "ellipse") {
            change["fill"] = "#2B8CBE80";
        } else if (kind == "line" || kind == "arrow") {
            change["color"] = "#8C2D04";
        } else {
            add["image"] = picture;
            change["x"] = 6 + (i * 37) % 250;
        }
        out += "layout.addElement " + add.dump() + "\n";
        out += "layout.update " + change.dump() + "\n";
    }
    return out;
}

void BM_LayoutElementScript(benchmark::State& state) {
    Session s(sample::world_atlas(map::Worldview::Default));
    const auto logo = render::logo::image(128);
    if (!logo) {
        state.SkipWithError("no logo");
        return;
    }
    const nlohmann::json params{{"script", layout_script(base::base64_encode(logo->encode_png()))}};
    for (auto _ : state) {
        auto r = s.run("script.run", params);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        state.PauseTiming();
        if (s.project.layouts.empty() || s.project.layouts.back().elements.size() != 500)
            state.SkipWithError("the layout does not hold 500 elements");
        s.project.layouts.clear();
        s.open_layout.reset();
        s.history.undo_stack.clear();
        state.ResumeTiming();
    }
    state.counters["per_element"] =
        benchmark::Counter(500.0 * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LayoutElementScript)->Unit(benchmark::kMillisecond);

constexpr const char* kPublicationStyles[] = {"classic",   "banner",  "panel",
                                              "editorial", "modular", "poster"};

void BM_LayoutPublication(benchmark::State& state) {
    Session s(sample::world_atlas(map::Worldview::Default));
    const char* style = kPublicationStyles[state.range(0)];
    state.SetLabel(style);
    const nlohmann::json params{{"style", style},
                                {"title", "World"},
                                {"subtitle", "Countries by population"},
                                {"sources", {"Natural Earth"}}};
    const std::size_t maps = s.project.maps.size();
    for (auto _ : state) {
        auto r = s.run("layout.publication", params);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        state.PauseTiming();
        // Each run starts from the sample again: no layout, no globe map.
        s.project.layouts.clear();
        s.project.maps.resize(maps);
        s.open_layout.reset();
        s.history.undo_stack.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LayoutPublication)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace
