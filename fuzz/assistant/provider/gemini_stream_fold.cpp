// Joining hostile Gemini streams: whatever the chunks, the fold gives either
// one candidate holding every part of the chunks' first candidates, which the
// Gemini reader reads, or the prompt feedback alone, which it reports as no
// answer.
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
    const auto fold = provider::gemini_stream_fold();
    std::size_t parts = 0;
    orvella::assistant::transport::for_each_sse_event(body, [&](nlohmann::json&& event) {
        if (const nlohmann::json* first = provider::first_element(event, "candidates");
            first != nullptr && first->is_object())
            if (auto content = first->find("content");
                content != first->end() && content->is_object())
                if (auto p = content->find("parts"); p != content->end() && p->is_array())
                    parts += p->size();
        fold->add(std::move(event));
        return true;
    });
    const nlohmann::json reply = fold->finish();
    fuzz::check(reply.is_object() && reply.size() == 1);
    const bool answered = reply.contains("candidates");
    if (answered)
        fuzz::check(reply.at("candidates").at(0).at("content").at("parts").size() == parts);
    else
        fuzz::check(parts == 0);
    const auto whole = provider::parse_gemini_reply(reply);
    const auto* model = std::get_if<orvella::assistant::ModelReply>(&whole);
    fuzz::check((model != nullptr) == answered);
    if (!answered) fuzz::check(std::get<std::string>(whole).starts_with("Gemini sent no answer ("));
    return 0;
}
