// Folding hostile Chat Completions streams: whatever the events, the fold
// gives one whole reply that the chat reader reads, every tool call it keeps
// has a name, and the reader keeps exactly those calls.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "assistant/provider/reply.hpp"
#include "assistant/provider/transport.hpp"
#include "check.hpp"

namespace provider = orvella::assistant::provider;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto events = orvella::assistant::transport::sse_events(body);
    const nlohmann::json reply = provider::fold_chat_stream(events);
    const auto& message = reply.at("choices").at(0).at("message");
    fuzz::check(message.at("role") == "assistant");
    if (auto calls = message.find("tool_calls"); calls != message.end()) {
        fuzz::check(calls->is_array() && !calls->empty());
        for (const auto& call : *calls)
            fuzz::check(!call.at("function").at("name").get_ref<const std::string&>().empty());
    }
    const auto whole = provider::parse_chat_reply(reply);
    const auto* model = std::get_if<orvella::assistant::ModelReply>(&whole);
    fuzz::check(model != nullptr);
    const std::size_t calls = message.contains("tool_calls") ? message.at("tool_calls").size() : 0;
    fuzz::check(model->tool_calls.size() == calls);
    return 0;
}
