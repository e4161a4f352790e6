#pragma once
// What one exchange gives: the transport's reply or its failure, and what
// reading the reply gives: the model's answer or the error.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assistant/provider/chatgpt_error.hpp"
#include "assistant/provider/notice.hpp"
#include "assistant/provider/types.hpp"

namespace orvella::assistant {

// One provider reply read: the visible text (its pieces joined with nothing
// between), the tool calls in order, why the answer stopped early, an error
// carried beside the reply (only the Responses reader sets it), and the
// assistant turn in the provider's own JSON form for history to replay.
struct ModelReply {
    std::string text;
    std::vector<ToolCall> tool_calls;
    std::optional<Notice> notice;
    std::optional<ChatgptError> error;
    nlohmann::json content;
    bool operator==(const ModelReply&) const = default;
};

using SendResult = std::variant<TransportReply, ChatgptError>;
using ReadResult = std::variant<ModelReply, ChatgptError>;

}  // namespace orvella::assistant
