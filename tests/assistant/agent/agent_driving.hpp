#pragma once
// What the conversation tests share for driving an Agent: settings that need
// nothing more, and readers of its actions, events and history.
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "assistant/agent/agent.hpp"

namespace orvella::tests {

// Complete settings of a Chat Completions provider on loopback (nothing is
// ever sent there: the tests hand the replies in).
inline assistant::AssistantConfig loopback_config() {
    assistant::AssistantConfig config;
    config.provider = "openai";
    config.base_url = "http://127.0.0.1:9/v1";
    config.model = "test-model";
    config.api_key = "test-key";
    return config;
}

inline bool is_send(const assistant::AgentAction& action) {
    return std::holds_alternative<assistant::AgentAction::Send>(action.value);
}
inline bool is_approve(const assistant::AgentAction& action) {
    return std::holds_alternative<assistant::AgentAction::Approve>(action.value);
}

// The body of a Send (null for any other action).
inline nlohmann::json sent_body(const assistant::AgentAction& action) {
    const auto* send = std::get_if<assistant::AgentAction::Send>(&action.value);
    if (send == nullptr || !send->request.body) return nullptr;
    return nlohmann::json::parse(*send->request.body);
}

// The names of the tools a Send offers, in order.
inline std::vector<std::string> offered_tools(const assistant::AgentAction& action) {
    std::vector<std::string> names;
    const nlohmann::json body = sent_body(action);
    if (body.is_object() && body.contains("tools"))
        for (const auto& tool : body["tools"]) names.push_back(tool["function"]["name"]);
    return names;
}

// The system message of a Send.
inline std::string sent_system(const assistant::AgentAction& action) {
    const nlohmann::json body = sent_body(action);
    if (!body.is_object()) return {};
    for (const auto& message : body["messages"])
        if (message["role"] == "system") return message["content"].get<std::string>();
    return {};
}

// The results of the last history item when it is a ToolResults item.
inline std::vector<assistant::ToolResult> last_results(const assistant::Agent& agent) {
    if (agent.history.empty()) return {};
    const auto* item =
        std::get_if<assistant::ConversationItem::ToolResults>(&agent.history.back().value);
    return item != nullptr ? item->results : std::vector<assistant::ToolResult>{};
}

// The ToolDone events, in order.
inline std::vector<assistant::AgentEvent::ToolDone> tool_events(const assistant::Agent& agent) {
    std::vector<assistant::AgentEvent::ToolDone> done;
    for (const auto& event : agent.events)
        if (const auto* d = std::get_if<assistant::AgentEvent::ToolDone>(&event.value))
            done.push_back(*d);
    return done;
}

// The rendered texts of the Notice events, in order.
inline std::vector<std::string> notice_texts(const assistant::Agent& agent) {
    std::vector<std::string> texts;
    for (const auto& event : agent.events)
        if (const auto* n = std::get_if<assistant::AgentEvent::Notice>(&event.value))
            texts.push_back(n->notice.render());
    return texts;
}

}  // namespace orvella::tests
