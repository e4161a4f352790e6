#pragma once
// The records every provider file shares: the wire kinds, a tool call, the
// request handed to the transport and the reply it brings back.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::assistant {

// The protocol family a provider speaks; bodies and readers are chosen by it.
enum class WireKind : std::uint8_t { Chat = 0, Responses = 1, Anthropic = 2, Gemini = 3 };

// One tool call of a model reply.
struct ToolCall {
    std::string id;
    std::string name;
    nlohmann::json arguments;  // normally an object
    bool operator==(const ToolCall&) const = default;
};

using Header = std::pair<std::string, std::string>;

// One HTTP exchange to make. `method` is "GET", "PUT", "POST", "PATCH" or
// "DELETE"; any other text is sent as GET.
struct ProviderRequest {
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::string_view method = "POST";
};

// What came back: the status whatever it is, the kept reply headers (see
// `transport::kKeptHeaders`, names in lower case, values as received) and
// the whole body.
struct TransportReply {
    std::uint16_t status = 0;
    std::vector<Header> headers;
    std::string body;

    // A status from 200 to 299.
    bool succeeded() const { return status >= 200 && status <= 299; }
};

// Waits and time limits.
using Delay = std::chrono::nanoseconds;

}  // namespace orvella::assistant
