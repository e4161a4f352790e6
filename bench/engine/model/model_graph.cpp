// The largest model graph a command takes (2000 nodes, 4000 connections, in
// chains of input → tool → … → output over built-in tools): reading the
// graph parameter, checking it against a session with one small layer, and
// ordering it, as a run or `model.validate` does before anything else.
//
// Measured 2026-12-20 (Release, one core pinned, load average 11, medians of
// 3): from the JSON text through reading, checking and ordering 24.6 ms (the
// goal is under 50 ms); reading an already parsed value 5.1 ms, the check
// 2.7 ms, the order 0.42 ms, steps from the graph and back 5.2 ms.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/model/graph.hpp"
#include "engine/model/validate.hpp"
#include "engine/session.hpp"

namespace {

using namespace orvella;
using namespace orvella::engine;
using nlohmann::json;

constexpr std::size_t kChains = 10;
constexpr std::size_t kToolsPerChain = 198;  // 10 × (198 + 2) = 2000 nodes

json node(const std::string& id, const char* kind, std::size_t col, std::size_t row) {
    return json{{"id", id},
                {"kind", kind},
                {"x", 40.0 + 216.0 * static_cast<double>(col)},
                {"y", 40.0 + 100.0 * static_cast<double>(row)}};
}
json edge(const std::string& from, const std::string& to, const char* port) {
    return json{{"from", from}, {"fromPort", "out"}, {"to", to}, {"toPort", port}};
}

// Each chain: an input, spatial joins whose target is the previous node and
// whose join layer is the chain's input, and an output. Thirty further
// connections join the first tools of each chain to the next chain's input.
json big_graph() {
    json nodes = json::array();
    json edges = json::array();
    const char* tools[] = {"spatialJoin", "Spatial Join", "SPATIALJOIN"};
    for (std::size_t c = 0; c < kChains; ++c) {
        const std::string in = "in" + std::to_string(c);
        json i = node(in, "input", 0, c);
        i["layer"] = "Cities";
        nodes.push_back(i);
        std::string prev = in;
        for (std::size_t t = 0; t < kToolsPerChain; ++t) {
            const std::string id = "t" + std::to_string(c) + "_" + std::to_string(t);
            json n = node(id, "tool", t + 1, c);
            n["tool"] = tools[t % 3];
            n["params"] = {{"match", "Intersects"}, {"prefix", "j_"}};
            nodes.push_back(n);
            edges.push_back(edge(prev, id, "target"));
            edges.push_back(edge(in, id, "join"));
            prev = id;
        }
        const std::string out = "out" + std::to_string(c);
        json o = node(out, "output", kToolsPerChain + 1, c);
        o["name"] = "Result " + std::to_string(c);
        nodes.push_back(o);
        edges.push_back(edge(prev, out, "in"));
    }
    for (std::size_t c = 0; c < kChains; ++c) {
        for (std::size_t t = 0; t < 3; ++t) {
            edges.push_back(edge("in" + std::to_string((c + 1) % kChains),
                                 "t" + std::to_string(c) + "_" + std::to_string(t), "join"));
        }
    }
    return json{{"nodes", nodes}, {"edges", edges}};
}

Session small_session() {
    Project p = Project::create("Bench");
    data::Dataset d("Cities", geom::GeometryType::Point, {});
    for (int i = 0; i < 10; ++i) d.push_feature(geom::Geometry::point(i, i), {});
    p.maps[0].layers.push_back(map::Layer::from_dataset(1, std::move(d)));
    return Session(std::move(p));
}

void report(benchmark::State& state, const ModelGraph& g, std::size_t issues) {
    state.counters["nodes"] = double(g.nodes.size());
    state.counters["edges"] = double(g.edges.size());
    state.counters["issues"] = double(issues);
}

// Text → graph → issues → order: the whole road of a `graph` parameter.
void BM_ModelGraphFromText(benchmark::State& state) {
    const std::string text = big_graph().dump();
    Session s = small_session();
    ModelGraph last;
    std::size_t issues = 0;
    for (auto _ : state) {
        const json value = json::parse(text);
        auto g = model::parse_graph(value);
        if (!g) {
            state.SkipWithError(g.error().c_str());
            return;
        }
        const auto found = model::validate(s, *g);
        const auto order = model::dependency_order(*g);
        if (!order) state.SkipWithError("the chains have no order");
        benchmark::DoNotOptimize(order);
        issues = found.size();
        last = std::move(*g);
    }
    if (last.nodes.size() != 2000 || last.edges.size() != 4000)
        state.SkipWithError("the graph lost nodes or connections");
    report(state, last, issues);
}
BENCHMARK(BM_ModelGraphFromText)->Unit(benchmark::kMillisecond);

void BM_ModelGraphRead(benchmark::State& state) {
    const json value = big_graph();
    for (auto _ : state) {
        auto g = model::parse_graph(value);
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_ModelGraphRead)->Unit(benchmark::kMillisecond);

void BM_ModelGraphValidate(benchmark::State& state) {
    const auto g = model::parse_graph(big_graph());
    Session s = small_session();
    std::size_t issues = 0;
    for (auto _ : state) {
        const auto found = model::validate(s, *g);
        issues = found.size();
        benchmark::DoNotOptimize(found);
    }
    report(state, *g, issues);
}
BENCHMARK(BM_ModelGraphValidate)->Unit(benchmark::kMillisecond);

void BM_ModelGraphOrder(benchmark::State& state) {
    const auto g = model::parse_graph(big_graph());
    for (auto _ : state) {
        auto order = model::dependency_order(*g);
        benchmark::DoNotOptimize(order);
    }
}
BENCHMARK(BM_ModelGraphOrder)->Unit(benchmark::kMicrosecond);

void BM_ModelGraphSteps(benchmark::State& state) {
    const auto g = model::parse_graph(big_graph());
    for (auto _ : state) {
        auto steps = model::steps_from_graph(*g);
        auto back = model::graph_from_steps(steps);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_ModelGraphSteps)->Unit(benchmark::kMillisecond);

}  // namespace
