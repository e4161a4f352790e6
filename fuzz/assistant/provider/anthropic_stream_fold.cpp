// Folding hostile Anthropic Messages streams: whatever the events, the fold
// gives one message whose content is a list of at most 256 started blocks,
// the Messages reader reads it, and it keeps one call per tool_use block
// unless the model refused. Events taken by their text (the quick way for
// deltas written exactly as the interface writes them) must fold to the same
// message as the same events parsed first.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "assistant/provider/reply.hpp"
#include "assistant/provider/transport.hpp"
#include "base/json.hpp"
#include "check.hpp"

namespace provider = orvella::assistant::provider;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto fold = provider::anthropic_stream_fold();
    const auto parsed_fold = provider::anthropic_stream_fold();
    orvella::assistant::transport::for_each_sse_payload(body, [&](std::string_view text) {
        auto event = orvella::base::json::parse(text);
        const bool taken = fold->add_text(text);
        // Only a delta is ever taken by its text, and only valid JSON.
        if (taken)
            fuzz::check(event.has_value() && event->value("type", "") == "content_block_delta");
        if (!event) return true;
        if (!taken) fold->add(nlohmann::json(*event));
        parsed_fold->add(std::move(*event));
        return true;
    });
    const nlohmann::json message = fold->finish();
    fuzz::check(message == parsed_fold->finish());
    fuzz::check(message.is_object());
    const nlohmann::json& content = message.at("content");
    fuzz::check(content.is_array() && content.size() <= 256);
    std::size_t tool_uses = 0;
    for (const auto& block : content) {
        fuzz::check(block.is_object());
        if (auto type = block.find("type"); type != block.end() && *type == "tool_use") ++tool_uses;
    }
    const auto whole = provider::parse_anthropic_reply(message);
    const auto* model = std::get_if<orvella::assistant::ModelReply>(&whole);
    fuzz::check(model != nullptr);
    fuzz::check(model->content == content);
    const auto reason = message.find("stop_reason");
    const bool refused = reason != message.end() && *reason == "refusal";
    fuzz::check(model->tool_calls.size() == (refused ? 0 : tool_uses));
    return 0;
}
