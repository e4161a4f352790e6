#pragma once
// The streamed Chat Completions replies of the ask benchmarks, as OpenAI
// streams them: one list_layers call per step, or the closing text. The fake
// server of ask_vs_openai.sh sends them and agent_loop.cpp hands them to the
// conversation directly, so both measure the same replies.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace orvella::bench {

// One event: "data: {chunk}" and a blank line.
inline std::string chat_chunk(const nlohmann::json& delta, const char* finish = nullptr) {
    nlohmann::json choice = {{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}};
    if (finish != nullptr) choice["finish_reason"] = finish;
    const nlohmann::json event = {{"id", "chatcmpl-bench"},
                                  {"object", "chat.completion.chunk"},
                                  {"created", 1766361600},
                                  {"model", "m"},
                                  {"choices", nlohmann::json::array({std::move(choice)})}};
    return "data: " + event.dump() + "\n\n";
}

// The call of step `step` (0 for the first): its head with a call id of its
// own and the name, then the arguments {}, then the finish and "[DONE]".
inline std::string list_layers_stream(std::size_t step) {
    const nlohmann::json head = {{"index", 0},
                                 {"id", "call_" + std::to_string(step + 1)},
                                 {"type", "function"},
                                 {"function", {{"name", "list_layers"}, {"arguments", ""}}}};
    const nlohmann::json args = {{"index", 0}, {"function", {{"arguments", "{}"}}}};
    return chat_chunk({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {head}}}) +
           chat_chunk({{"tool_calls", {args}}}) +
           chat_chunk(nlohmann::json::object(), "tool_calls") + "data: [DONE]\n\n";
}

// The answer once the steps are done: the text "Done.".
inline std::string done_stream() {
    return chat_chunk({{"role", "assistant"}, {"content", ""}}) +
           chat_chunk({{"content", "Done."}}) + chat_chunk(nlohmann::json::object(), "stop") +
           "data: [DONE]\n\n";
}

}  // namespace orvella::bench
