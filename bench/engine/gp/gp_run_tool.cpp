// The road every geoprocessing run takes (gp.run: the lookup, the parameter
// check, the whole read of a layer read in place, the run through the tool
// host, the new layer and the history record), measured with a tool that
// does nothing but hand its input back as a new layer. The comparison script
// (gp_run_vs_ogr2ogr.sh) times the file mode from outside beside ogr2ogr.
//
//   gp_run_tool file PATH          adds the file with layer.addData (a
//                                  FlatGeobuf is read in place), runs the
//                                  tool over it and prints the new layer's
//                                  feature count and the time of each step
//   gp_run_tool memory N RUNS      runs the tool RUNS times over an in-memory
//                                  layer of N points and prints the time of
//                                  one run (each run undone before the next)
//
// The tool answers a copy of its input dataset: the copy shares the feature
// list, so a run that copied a feature anywhere on the road shows as a
// failure (the new layer must hold the very same list as its input).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tools.hpp"
#include "data/dataset.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"

namespace {

using namespace orvella;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The "bench" provider: one tool, "passThrough", whose answer is its input
// layer's dataset under the input's name and "_copy".
void register_pass_through() {
    analysis::register_provider(
        "bench",
        [] {
            analysis::ToolSpec tool;
            tool.id = "passThrough";
            tool.name = "Pass Through";
            tool.toolbox = "Bench";
            tool.summary = "A new layer holding the input layer's features";
            analysis::ParamSpec input;
            input.kind.tag = analysis::ParamKindTag::Layer;
            input.name = "input";
            input.label = "Input Layer";
            input.required = true;
            tool.params.push_back(std::move(input));
            return std::vector<analysis::ToolSpec>{std::move(tool)};
        },
        [](const analysis::ToolSpec&, analysis::ToolHost& host,
           const nlohmann::json& params) -> base::Result<analysis::ToolOutput> {
            const std::string name = params.value("input", std::string());
            const data::Dataset* input = host.layer_by_name(name);
            if (input == nullptr) return base::fail("no layer '" + name + "'");
            data::Dataset copy = *input;
            copy.name = input->name + "_copy";
            return analysis::ToolOutput{{}, analysis::NewLayer{std::move(copy)}};
        });
}

int fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

nlohmann::json run_params(const std::string& layer) {
    return {{"tool", "passThrough"}, {"params", {{"input", layer}}}};
}

// The active map's layer of that name; null when there is none.
const map::Layer* layer_named(const engine::Session& s, const std::string& name) {
    return s.map().find_layer_by_name(name);
}

int file_mode(const std::string& path) {
    engine::Session s(engine::Project::create("Bench"));
    const auto t0 = Clock::now();
    auto added = s.run("layer.addData", {{"path", path}});
    if (!added) return fail("layer.addData: " + added.error());
    const double add_s = seconds_since(t0);
    const std::vector<map::Layer>& layers = s.map().layers;
    if (layers.empty()) return fail("layer.addData added no layer");
    const auto newest =
        std::max_element(layers.begin(), layers.end(),
                         [](const map::Layer& a, const map::Layer& b) { return a.id < b.id; });
    const std::string name = newest->name;
    const bool in_place = newest->is_read_in_place();

    const auto t1 = Clock::now();
    auto ran = s.run("gp.run", run_params(name));
    if (!ran) return fail("gp.run: " + ran.error());
    const double run_s = seconds_since(t1);
    const map::Layer* out = layer_named(s, name + "_copy");
    if (out == nullptr) return fail("gp.run added no layer " + name + "_copy");
    std::printf("features %zu\n", out->dataset.feature_count());
    const double layer_mb =
        static_cast<double>(data::feature_list_heap_size(out->dataset.features())) / 1048576.0;
    std::printf("layer.addData %.3f s (%s), gp.run %.3f s, the new layer %.0f MiB\n", add_s,
                in_place ? "read in place" : "read whole", run_s, layer_mb);
    return 0;
}

data::Dataset make_points(std::size_t n) {
    data::Dataset d("points", geom::GeometryType::Point,
                    {data::Field{"id", data::FieldType::Integer, {}},
                     data::Field{"name", data::FieldType::Text, {}}});
    std::vector<data::Feature> features(n);
    for (std::size_t i = 0; i < n; ++i) {
        features[i].id = i + 1;
        features[i].geometry = geom::Geometry::point(static_cast<double>(i % 3600) * 0.1 - 180.0,
                                                     static_cast<double>(i % 1800) * 0.1 - 90.0);
        features[i].attrs = {data::Value::integer(static_cast<std::int64_t>(i)),
                             data::Value::text("feature")};
    }
    d.set_features(std::move(features));
    return d;
}

int memory_mode(std::size_t n, std::size_t runs) {
    engine::Project project = engine::Project::create("Bench");
    project.maps[0].layers.push_back(map::Layer::from_dataset(1, make_points(n)));
    engine::Session s(std::move(project));
    const nlohmann::json params = run_params("points");
    std::vector<double> times;
    times.reserve(runs);
    for (std::size_t r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        auto ran = s.run("gp.run", params);
        times.push_back(seconds_since(t0));
        if (!ran) return fail("gp.run: " + ran.error());
        const map::Layer* in = layer_named(s, "points");
        const map::Layer* out = layer_named(s, "points_copy");
        if (in == nullptr || out == nullptr) return fail("gp.run added no layer points_copy");
        if (!out->dataset.shares_features_with(in->dataset)) {
            return fail("gp.run copied the features");
        }
        if (!s.undo()) return fail("the run could not be undone");
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("features %zu, runs %zu: gp.run median %.3f ms [%.3f-%.3f]\n", n, runs,
                median * 1e3, times.front() * 1e3, times.back() * 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    register_pass_through();
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "file" && argc == 3) return file_mode(argv[2]);
    if (mode == "memory" && argc == 4) {
        const long n = std::atol(argv[2]);
        const long runs = std::atol(argv[3]);
        if (n > 0 && runs > 0) {
            return memory_mode(static_cast<std::size_t>(n), static_cast<std::size_t>(runs));
        }
    }
    std::fprintf(stderr, "usage: gp_run_tool file PATH | gp_run_tool memory FEATURES RUNS\n");
    return 2;
}
