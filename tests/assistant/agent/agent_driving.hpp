#pragma once
// What the conversation tests share for driving an Agent over the sample
// project and reading it: its actions, the tools and prompt a request offers,
// its events and its last results.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "assistant/agent/agent.hpp"
#include "assistant/agent/chat_replies.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"

namespace orvella::tests {

inline bool is_send(const assistant::AgentAction& action) {
    return std::holds_alternative<assistant::AgentAction::Send>(action.value);
}
inline bool is_approve(const assistant::AgentAction& action) {
    return std::holds_alternative<assistant::AgentAction::Approve>(action.value);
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

// An agent over the World Atlas sample whose turns are answered by hand.
class AgentTurn : public ::testing::Test {
  protected:
    engine::Session session{engine::sample::world_atlas(map::Worldview::Default)};
    assistant::Agent agent{chat_config(), session};

    // The reply with these calls, to a turn begun when none runs.
    assistant::AgentAction reply_with(const std::vector<assistant::ToolCall>& calls) {
        if (std::holds_alternative<assistant::AgentState::Idle>(agent.state.value)) {
            EXPECT_TRUE(is_send(agent.start("Please do the task.", session)));
        }
        return agent.on_reply(agent.epoch, calls_reply(calls), session);
    }
};

}  // namespace orvella::tests
