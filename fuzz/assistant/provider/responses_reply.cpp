// Reading hostile Responses bodies: the reader never throws, the kept
// content is a list of items without ids, and every tool call it hands out
// is one of the kept "function_call" items, in order and under the same id.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "assistant/provider/reply.hpp"
#include "check.hpp"

namespace oa = orvella::assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    oa::TransportReply reply{200, {}, std::string(reinterpret_cast<const char*>(data), size)};
    const oa::ReadResult read = oa::provider::parse_responses_reply(reply);
    const auto* model = std::get_if<oa::ModelReply>(&read);
    if (model == nullptr) return 0;
    fuzz::check(model->content.is_array());
    std::size_t calls = 0;
    for (const nlohmann::json& item : model->content) {
        if (!item.is_object()) continue;
        fuzz::check(!item.contains("id"));
        if (oa::json::str_member(item, "type") != "function_call") continue;
        if (!model->tool_calls.empty()) {
            fuzz::check(calls < model->tool_calls.size());
            fuzz::check(item.at("call_id") == model->tool_calls[calls].id);
        }
        ++calls;
    }
    if (!model->tool_calls.empty()) fuzz::check(calls == model->tool_calls.size());
    return 0;
}
