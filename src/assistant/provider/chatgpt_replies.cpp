/*
 * Classifies failed replies into error records and holds the table of local coding agents. Sign-in
 * failures are judged by the text the token reply reader produced, while plan failures are judged
 * by the code in the body and then by the HTTP status. Both builders take the request id from the
 * headers and the status from the reply, and note where the details came from. The agent table is
 * separate from this and is only read.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "assistant/provider/chatgpt_error.hpp"
#include "assistant/provider/errors.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "engine/params.hpp"

namespace orvella::assistant::chatgpt {

namespace {

namespace params = engine::params;

// Token endpoint texts that mean the integration itself is set up wrong.
constexpr std::string_view kIntegrationTexts[] = {"invalid_scope", "invalid_client",
                                                  "invalid_request", "unauthorized_client",
                                                  "unsupported_grant_type"};

// The token endpoint codes worth keeping in the error.
constexpr std::string_view kOauthCodes[] = {"invalid_grant",
                                            "token_expired",
                                            "invalid_scope",
                                            "invalid_client",
                                            "invalid_request",
                                            "unauthorized_client",
                                            "refresh_token_reused",
                                            "invalid_refresh_token",
                                            "refresh_token_expired",
                                            "unsupported_grant_type",
                                            "refresh_token_invalidated"};

// A code listed here decides the kind on its own; the HTTP status is not looked at then.
constexpr std::pair<std::string_view, ChatgptErrorKind> kPlanCodeKinds[] = {
    {"chatpass_v2_scope_not_authorized", ChatgptErrorKind::Integration},
    {"chatpass_v2_invalid_authorization_context", ChatgptErrorKind::Integration},
    {"subscription_sharing_invalid_user", ChatgptErrorKind::Integration},
    {"subscription_sharing_route_not_supported", ChatgptErrorKind::Integration},
    {"subscription_sharing_unsupported_capability", ChatgptErrorKind::UnsupportedCapability},
    {"subscription_sharing_user_not_eligible", ChatgptErrorKind::PlanUnavailable},
    {"subscription_sharing_usage_limit_exceeded", ChatgptErrorKind::UsageLimit},
    {"subscription_sharing_user_unavailable", ChatgptErrorKind::TemporarilyUnavailable},
    {"subscription_sharing_usage_unavailable", ChatgptErrorKind::TemporarilyUnavailable},
};

// Used only when the body gave no code or one that is not in the table above.
constexpr std::pair<std::uint16_t, ChatgptErrorKind> kPlanStatusKinds[] = {
    {401, ChatgptErrorKind::Integration},
    {403, ChatgptErrorKind::Integration},
    {503, ChatgptErrorKind::TemporarilyUnavailable},
};

// Key is deduced from both arguments, so the value looked up must have exactly the table's key
// type; this is why plan_error wraps its code in a string_view.
template <class Key, std::size_t N>
std::optional<ChatgptErrorKind> kind_of(const Key& key,
                                        const std::pair<Key, ChatgptErrorKind> (&table)[N]) {
    for (const auto& [k, kind] : table)
        if (k == key) return kind;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> token_error_code(const nlohmann::json& body) {
    if (const auto code = params::get_str(body, "error")) return std::string(*code);
    // Reached when "error" is not a text: {"error": {"code": "token_expired"}} gives
    // "token_expired", while {"error": "invalid_grant"} was already answered above.
    if (body.is_object())
        if (const auto it = body.find("error"); it != body.end())
            if (const auto code = params::get_str(*it, "code")) return std::string(*code);
    return std::nullopt;
}

ChatgptError oauth_error(const TransportReply& reply, std::optional<std::string_view> text) {
    ChatgptError e;
    // No text means the sign-in itself is gone; any text, even an empty one, takes the other
    // branch.
    if (!text) {
        e.message = "ChatGPT: the sign-in has expired or was revoked; sign in again";
        e.kind = ChatgptErrorKind::ExpiredOrRevoked;
    } else {
        e.message = "ChatGPT: " + std::string(*text);
        // The whole text must match: "invalid_scope" gives `Integration`, whereas "invalid_scope:
        // x" gives `Failed`.
        e.kind = std::ranges::find(kIntegrationTexts, *text) != std::end(kIntegrationTexts)
                     ? ChatgptErrorKind::Integration
                     : ChatgptErrorKind::Failed;
    }
    const auto parsed = base::json::parse(reply.body);
    // A body that doesn't parse, or a code outside the list, leaves `code` unset. The kind chosen
    // above does not depend on it.
    if (auto code = parsed ? token_error_code(parsed.value()) : std::nullopt;
        code && std::ranges::find(kOauthCodes, *code) != std::end(kOauthCodes))
        e.code = std::move(code);
    e.status = reply.status;
    e.request_id = transport::request_id(reply.headers);
    e.origin = "oauth";
    return e;
}

ChatgptError plan_error(const nlohmann::json& body, const TransportReply& reply) {
    const nlohmann::json* error = nullptr;
    // A top-level "error" wins whatever its type; the nested place is tried only when it is
    // absent.
    if (body.is_object() && body.contains("error")) {
        error = &body["error"];
    } else {
        // Stream events can carry the error one level down, as {"response": {"error": {...}}}. The
        // pointer is static so that it is parsed once.
        static const nlohmann::json::json_pointer kResponseError("/response/error");
        if (body.contains(kResponseError)) error = &body.at(kResponseError);
    }

    ChatgptError e;
    std::optional<ChatgptErrorKind> kind;
    if (error != nullptr)
        if (const auto code = params::get_str(*error, "code")) {
            e.code = std::string(*code);
            kind = kind_of(std::string_view(*code), kPlanCodeKinds);
        }
    // The code goes before the status: a 403 with "subscription_sharing_usage_limit_exceeded" is
    // `UsageLimit`, but a 403 with an unlisted code falls back to `Integration`. A status outside
    // the table, such as 500, ends as `Other`.
    if (!kind) kind = kind_of(reply.status, kPlanStatusKinds);
    e.kind = kind.value_or(ChatgptErrorKind::Other);

    // The first text found wins: the error's "message", then the body's "detail", then its
    // "message". Failing these, a null body shows the start of the raw reply, and any other body
    // gets the fixed sentence.
    std::optional<std::string_view> message;
    if (error != nullptr) message = params::get_str(*error, "message");
    if (!message) message = params::get_str(body, "detail");
    if (!message) message = params::get_str(body, "message");
    if (message)
        e.message = std::string(*message);
    else if (body.is_null())
        e.message = base::text::lossy_first_chars(reply.body, provider::kErrorMessageChars);
    else
        e.message = "the model's reply failed";
    // Texts taken from the JSON have not been limited until here.
    base::text::keep_first_chars(e.message, provider::kErrorMessageChars);

    if (error != nullptr)
        if (const auto param = params::get_str(*error, "param")) e.param = std::string(*param);
    e.request_id = transport::request_id(reply.headers);
    e.status = reply.status;
    // Tests which member is present, not which one supplied the message: an "error" without a
    // message still gives the origin "error".
    if (error != nullptr)
        e.origin = "error";
    else if (body.is_object() && body.contains("detail"))
        e.origin = "detail";
    else
        e.origin = "other";
    return e;
}

namespace {
constexpr std::string_view kAcp[] = {"acp"};
constexpr std::string_view kDashAcp[] = {"--acp"};

// Rows keep spans over the argument arrays above and views of literals, so those must live as long
// as the table. Empty arguments mean the command is run without any. The order here is the order
// callers see.
const std::array<CodingAgent, 7> kCodingAgents = {{
    {"claude-code",
     "Claude Code",
     "claude",
     {},
     AgentAdapter{"claude-agent-acp", "@agentclientprotocol/claude-agent-acp@0.92.0"}},
    {"codex",
     "Codex",
     "codex",
     {},
     AgentAdapter{"codex-acp", "@agentclientprotocol/codex-acp@2.2.2"}},
    {"gemini", "Gemini CLI", "gemini", kDashAcp, std::nullopt},
    {"copilot", "GitHub Copilot CLI", "copilot", kDashAcp, std::nullopt},
    {"cursor", "Cursor", "cursor-agent", kAcp, std::nullopt},
    {"opencode", "OpenCode", "opencode", kAcp, std::nullopt},
    {"goose", "goose", "goose", kAcp, std::nullopt},
}};
}  // namespace

std::span<const CodingAgent> coding_agent_table() {
    return kCodingAgents;
}

// The pointer refers to the static table, so it stays valid and the caller must not free it.
const CodingAgent* coding_agents(std::string_view id) {
    for (const CodingAgent& agent : kCodingAgents)
        if (agent.id == id) return &agent;
    return nullptr;
}

}  // namespace orvella::assistant::chatgpt
