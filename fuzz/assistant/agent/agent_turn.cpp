// One assistant turn driven by hostile provider replies: whatever the model
// and the server send (any wire kind, statuses, cut streams, nonsense tool
// calls, delegations), the turn ends within a bounded number of actions,
// nothing throws out of the agent, and every answered call of the history
// has exactly one result, in the calls' order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "assistant/agent/agent.hpp"
#include "assistant/provider/settings.hpp"
#include "check.hpp"
#include "engine/command.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"

namespace oa = orvella::assistant;
namespace oe = orvella::engine;

namespace {

// A few commands that only read or move the view: the fuzzed model may call
// them freely, and none touches files or the network.
std::vector<oe::CommandSpec> small_catalog() {
    static const std::vector<oe::CommandSpec> kept = [] {
        oe::Session full(oe::Project::create("P"));
        std::vector<oe::CommandSpec> out;
        for (const oe::CommandSpec& spec : full.catalog) {
            if (spec.id == "info.project" || spec.id == "map.goToXY" ||
                spec.id == "layer.visibility" || spec.id == "map.setScale")
                out.push_back(spec);
        }
        return out;
    }();
    return kept;
}

constexpr std::string_view kProviders[] = {"custom", "anthropic", "gemini", "openai"};
constexpr std::uint16_t kStatuses[] = {200, 200, 200, 400, 413, 429, 500, 0};

// Every assistant item with calls is followed by one results item answering
// each call once, in the calls' order.
bool calls_answered(const std::vector<oa::HistoryItem>& history) {
    for (std::size_t i = 0; i < history.size(); ++i) {
        const auto* answer = std::get_if<oa::ConversationItem::Assistant>(&history[i].value);
        if (!answer || answer->tool_calls.empty()) continue;
        if (i + 1 >= history.size()) return false;
        const auto* results = std::get_if<oa::ConversationItem::ToolResults>(&history[i + 1].value);
        if (!results || results->results.size() != answer->tool_calls.size()) return false;
        for (std::size_t c = 0; c < answer->tool_calls.size(); ++c) {
            if (results->results[c].call_id != answer->tool_calls[c].id) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the provider and whether calls are approved;
    // the rest, split at 0xFF bytes, are the replies in order, each led by a
    // byte that chooses its status (0: the connection failed).
    const std::uint8_t setup = data[0];
    std::vector<std::string_view> replies;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\xff');
        replies.push_back(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }

    oe::Session session(oe::Project::create("P"), small_catalog());
    oa::AssistantConfig config =
        oa::AssistantConfig::from_env(kProviders[setup % std::size(kProviders)]);
    config.model = "m";
    config.api_key = "k";
    config.base_url = "http://127.0.0.1:9/v1";
    oa::Agent agent(std::move(config), session);
    const bool approve = (setup & 0x10) != 0;

    oa::AgentAction action = agent.start("show the layers", session);
    std::size_t next = 0;
    // Far above what retries, compaction and a subagent can take in one turn.
    constexpr std::size_t kMaxActions = 5000;
    std::size_t taken = 0;
    while (!action.is_idle()) {
        fuzz::check(++taken <= kMaxActions);
        if (std::holds_alternative<oa::AgentAction::Send>(action.value)) {
            oa::SendResult outcome = oa::ChatgptError::from_message("connection refused");
            if (next < replies.size()) {
                std::string_view piece = replies[next++];
                const std::uint8_t pick = piece.empty() ? 0 : static_cast<std::uint8_t>(piece[0]);
                if (!piece.empty()) piece.remove_prefix(1);
                const std::uint16_t status = kStatuses[pick % std::size(kStatuses)];
                if (status != 0) {
                    oa::TransportReply reply;
                    reply.status = status;
                    reply.body = std::string(piece);
                    outcome = std::move(reply);
                }
            }
            action = agent.on_reply(agent.epoch, std::move(outcome), session);
        } else if (std::holds_alternative<oa::AgentAction::Approve>(action.value)) {
            const auto approval = agent.pending_approval(session);
            const bool yes = approve && approval && approval->can_allow_always;
            action = agent.on_decision(oa::Decision{yes, false}, session);
        } else {
            action = agent.on_wait_done(agent.epoch, session);
        }
    }
    fuzz::check(calls_answered(agent.history));
    fuzz::check(!agent.child);
    return 0;
}
