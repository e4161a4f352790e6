// The conversation loop's own cost, without any HTTP: an `assistant::Agent`
// on the World Atlas sample is handed ready-made streamed replies, each
// holding one list_layers call, for a whole turn of 16 steps (start, then
// 16 times the reply read, the call run on the session, its result stored
// and the next request built) until the step limit ends it. Reported per
// step; the agent is made and given the enabled skills, as ask does, outside
// the timing (BM_agent_new times making one).
//
// Measured 2026-12-29 on one core (taskset -c 2) of a shared machine,
// medians of 5: a turn of 16 steps 3.8-6.9 ms, 0.23-0.43 ms per step (goal:
// under 1 ms; the spread is the machine's load), the last request 44,523
// bytes, as ask sends it; a new agent 0.023 ms. ask_vs_openai.sh prints the per-step figure
// beside the whole-process run.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "assistant/agent/agent.hpp"
#include "assistant/agent/ask_replies.hpp"
#include "assistant/skills/catalogue.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"

namespace {

using namespace orvella;
using namespace orvella::assistant;

constexpr std::size_t kSteps = agent::kMaxSteps;

// The sample opened as `ask --sample` opens it, through its command.
engine::Session& session() {
    static engine::Session s(engine::Project::create("Untitled"));
    static const bool opened = s.run("project.sample", nlohmann::json::object()).has_value();
    if (!opened) throw std::runtime_error("the sample did not open");
    return s;
}

AssistantConfig config() {
    AssistantConfig c = AssistantConfig::from_env("custom");
    c.base_url = "http://127.0.0.1:9/v1";
    c.model = "m";
    c.api_key = "sk-test";
    return c;
}

// The reply of step `step`, as the fake server of ask_vs_openai.sh sends it.
TransportReply call_reply(std::size_t step) {
    TransportReply reply;
    reply.status = 200;
    reply.headers = {{"content-type", "text/event-stream"}};
    reply.body = bench::list_layers_stream(step);
    return reply;
}

void BM_agent_turn(benchmark::State& state) {
    const AssistantConfig settings = config();
    std::vector<TransportReply> replies;
    for (std::size_t i = 0; i < kSteps; ++i) replies.push_back(call_reply(i));
    // The skills ask offers, read once.
    const std::vector<skills::Skill> offered = skills::enabled();
    std::optional<Agent> agent;
    std::size_t last_body = 0;
    for (auto _ : state) {
        state.PauseTiming();
        agent.emplace(settings, session());
        agent->set_skills(offered);
        state.ResumeTiming();
        AgentAction action = agent->start("list the layers 16 times", session());
        for (std::size_t i = 0; i < kSteps; ++i) {
            const auto* send = std::get_if<AgentAction::Send>(&action.value);
            if (send == nullptr) break;
            last_body = send->request.body ? send->request.body->size() : 0;
            action = agent->on_reply(agent->epoch, replies[i], session());
        }
        if (!action.is_idle() || agent->steps != kSteps) {
            state.SkipWithError("the turn did not run its 16 steps of one call each");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSteps));
    state.counters["per_step"] = benchmark::Counter(
        kSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["last_request_bytes"] = static_cast<double>(last_body);
}
BENCHMARK(BM_agent_turn)->Unit(benchmark::kMillisecond);

// A new conversation: the system prompt over the session's command catalogue
// and the built-in skills.
void BM_agent_new(benchmark::State& state) {
    const AssistantConfig settings = config();
    for (auto _ : state) {
        Agent agent(settings, session());
        benchmark::DoNotOptimize(agent.system_prompt.data());
    }
}
BENCHMARK(BM_agent_new)->Unit(benchmark::kMillisecond);

}  // namespace
