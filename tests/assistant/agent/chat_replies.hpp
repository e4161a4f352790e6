#pragma once
// Whole Chat Completions replies for the conversation tests, as the
// transport hands them back: a text answer, tool calls, a reply cut at its
// length limit, a provider error, a context overflow.
//
//   agent.on_reply(agent.epoch, tests::text_reply("Done."), session);
//   agent.on_reply(agent.epoch, tests::calls_reply({{"c1", "list_layers", {}}}), session);
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "assistant/agent/agent.hpp"
#include "assistant/provider/reply_types.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/provider/types.hpp"

namespace orvella::tests {

inline assistant::TransportReply chat_body(const nlohmann::json& body, std::uint16_t status = 200) {
    assistant::TransportReply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

// An answer: the text, the calls (arguments sent as their JSON text) and the
// finish reason ("stop" or "tool_calls" by default; "length" for a reply
// cut at its limit).
inline assistant::SendResult calls_reply(const std::vector<assistant::ToolCall>& calls,
                                         std::string text = {}, std::string finish = {}) {
    nlohmann::json message = {{"role", "assistant"}, {"content", std::move(text)}};
    if (!calls.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& c : calls)
            list.push_back({{"id", c.id},
                            {"type", "function"},
                            {"function", {{"name", c.name}, {"arguments", c.arguments.dump()}}}});
        message["tool_calls"] = std::move(list);
    }
    if (finish.empty()) finish = calls.empty() ? "stop" : "tool_calls";
    return chat_body(
        {{"choices", {{{"index", 0}, {"message", message}, {"finish_reason", finish}}}}});
}

inline assistant::SendResult text_reply(std::string text, std::string finish = "stop") {
    return calls_reply({}, std::move(text), std::move(finish));
}

// {"error": {"message", "code"}} with the status.
inline assistant::SendResult error_reply(std::uint16_t status, std::string message,
                                         std::string code = {}) {
    nlohmann::json error = {{"message", std::move(message)}};
    if (!code.empty()) error["code"] = std::move(code);
    return chat_body({{"error", std::move(error)}}, status);
}

// The error a provider sends when the conversation outgrew the context.
inline assistant::SendResult overflow_reply() {
    return error_reply(400, "This model's maximum context length is 128000 tokens.",
                       "context_length_exceeded");
}

// A 429 that asks for a wait of `seconds`.
inline assistant::SendResult busy_reply(std::string seconds) {
    auto reply = std::get<assistant::TransportReply>(error_reply(429, "Rate limit reached"));
    reply.headers.emplace_back("retry-after", std::move(seconds));
    return reply;
}

// Settings complete enough to send: an OpenAI-style provider on this
// computer (nothing is sent by the tests that use them).
inline assistant::AssistantConfig chat_config() {
    assistant::AssistantConfig config;
    config.provider = "openai";
    config.base_url = "http://127.0.0.1:9/v1";
    config.model = "test-model";
    config.api_key = "sk-test";
    return config;
}

// The JSON body of the request a Send action carries (null for another
// action or a request without a body).
inline nlohmann::json sent_body(const assistant::AgentAction& action) {
    const auto* send = std::get_if<assistant::AgentAction::Send>(&action.value);
    if (send == nullptr || !send->request.body) return nullptr;
    return nlohmann::json::parse(*send->request.body);
}

}  // namespace orvella::tests
