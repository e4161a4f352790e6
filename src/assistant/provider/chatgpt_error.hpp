#pragma once
// The error record of every failed provider exchange, of the transport and of
// the ChatGPT sign-in: a message with a kind, and whatever a server said
// (status, code, parameter, request id). The kind chooses the sentence the
// user reads; the message and the details follow it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assistant/provider/types.hpp"

namespace orvella::assistant {

// How a transport call failed; `None` for every error that is not a failure
// of the connection itself.
enum class TransportFailure : std::uint8_t {
    ConnectFailed = 0,
    TimedOut = 1,
    Other = 2,
    None = 255
};

enum class ChatgptErrorKind : std::uint8_t {
    Other = 0,
    ExpiredOrRevoked = 1,
    AccountChanged = 2,
    PlanNotAllowed = 3,
    TimedOut = 4,
    Cancelled = 5,
    Failed = 6,
    Integration = 7,
    UnsupportedCapability = 8,
    PlanUnavailable = 9,
    UsageLimit = 10,
    TemporarilyUnavailable = 11,
};

// The sentence a kind shows; empty for `Other`.
std::string_view kind_sentence(ChatgptErrorKind kind);

struct ChatgptError {
    std::string message;
    std::optional<std::string> code;
    std::optional<std::string> param;
    std::optional<std::string> request_id;
    // Where the details came from: "oauth", "error", "detail", "other", or
    // empty for an error made from a message.
    std::string_view origin;
    std::optional<std::uint16_t> status;
    TransportFailure transport = TransportFailure::None;
    ChatgptErrorKind kind = ChatgptErrorKind::Other;

    // Only the message: kind `Other`, nothing else set.
    static ChatgptError from_message(std::string message);
    // The message (copied) with the given kind, nothing else set.
    static ChatgptError with_kind(ChatgptErrorKind kind, std::string_view message);
    // The display text: "HTTP {status}: ", the kind's sentence or the
    // message, " ({message})" after a sentence, " [{code}]" " [{param}]"
    // " [{request id}]", and the usage page for `UsageLimit`.
    std::string fmt() const;

    bool operator==(const ChatgptError&) const = default;
};

namespace chatgpt {

// The page where a ChatGPT plan's usage is managed.
inline constexpr std::string_view kUsagePage = "https://chatgpt.com/settings/usage?tab=overview";

// The error of a plan-use reply or stream event: `body` is the reply's body
// read as JSON (null when it is not JSON). Never fails.
ChatgptError plan_error(const nlohmann::json& body, const TransportReply& reply);

// A token endpoint reply's error code: its "error" when that is a text, or
// the "code" text of an "error" object.
std::optional<std::string> token_error_code(const nlohmann::json& body);

// The error of a token endpoint reply; `text` is what the token reply
// reader made of it (none: the sign-in expired or was revoked).
ChatgptError oauth_error(const TransportReply& reply, std::optional<std::string_view> text);

// A program that speaks the Agent Client Protocol for an agent that does
// not itself: its command and the npm package ("name@version") run when the
// command is missing.
struct AgentAdapter {
    std::string_view command;
    std::string_view package;
};

struct CodingAgent {
    std::string_view id;
    std::string_view name;
    std::string_view command;
    std::span<const std::string_view> arguments;
    std::optional<AgentAdapter> adapter;
};

// The local coding agents the assistant can delegate to, in their order.
std::span<const CodingAgent> coding_agent_table();
// The row whose id is exactly `id` (case matters), or none.
const CodingAgent* coding_agents(std::string_view id);

}  // namespace chatgpt
}  // namespace orvella::assistant
