/*
 * Builds form-encoded token requests, sends requests through the transport and turns replies into
 * tokens or an error text. post_form takes its body from form_body, send_direct and send_api pass
 * their outcome through with_failed_kind, and parse_token_reply reads a reply that arrived.
 * CancelFlag keeps its two booleans behind one mutex, and check_sign_in_wait combines that state
 * with a deadline so that a waiting sign-in can poll both in one call.
 */
#include "assistant/chatgpt/requests.hpp"

#include <algorithm>
#include <array>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/jwt.hpp"
#include "assistant/chatgpt/sign_in_text.hpp"
#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/words.hpp"
#include "engine/params.hpp"

namespace orvella::assistant::chatgpt {
namespace {

// Codes after which the grant is of no further use; parse_token_reply answers them with an empty
// optional instead of a text.
constexpr std::string_view kDeadGrantCodes[] = {
    "invalid_grant",         "token_expired",         "refresh_token_reused",
    "invalid_refresh_token", "refresh_token_expired", "refresh_token_invalidated"};
// Codes passed on word for word, since they say more than the HTTP status that stands in for an
// unlisted code.
constexpr std::string_view kNamedCodes[] = {"invalid_scope", "invalid_client", "invalid_request",
                                            "unauthorized_client", "unsupported_grant_type"};

constexpr Delay kDirectSendLimit = std::chrono::seconds(30);
constexpr Delay kApiSendLimit = std::chrono::seconds(600);

}  // namespace

void CancelFlag::set() {
    std::lock_guard hold(mutex_);
    set_ = true;
}

CancelFlag::State CancelFlag::state() const {
    std::lock_guard hold(mutex_);
    // Poisoned outranks set: a flag that was set and later poisoned reports Poisoned.
    return poisoned_ ? State::Poisoned : set_ ? State::Set : State::Clear;
}

std::string form_encode(std::string_view text) {
    return base::percent_encode(text);
}

std::string form_decode(std::string_view bytes) {
    return base::percent_decode(bytes, true);
}

std::string form_body(std::span<const std::pair<std::string_view, std::string_view>> pairs) {
    return base::text::join(encode_pairs(pairs), "&");
}

ProviderRequest post_form(std::string_view address,
                          std::span<const std::pair<std::string_view, std::string_view>> pairs) {
    ProviderRequest request;
    request.url = std::string(address);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_body(pairs);
    request.method = "POST";
    return request;
}

// A failed status is read for its error code, a successful one for its tokens. A 400 with
// "invalid_grant" gives the empty optional, a 400 with "invalid_scope" gives that text, and a 503
// with an unlisted code gives "HTTP 503".
TokenReplyRead parse_token_reply(const TransportReply& reply) {
    auto parsed = base::json::parse(reply.body);
    // A body that is not JSON becomes null rather than an error, so a failed reply with a plain
    // text page can still be reported by its status.
    const nlohmann::json body = parsed ? std::move(*parsed) : nlohmann::json();
    if (!reply.succeeded()) {
        const auto code = token_error_code(body);
        if (code && std::ranges::find(kDeadGrantCodes, *code) != std::end(kDeadGrantCodes))
            return std::optional<std::string>();
        if (code && std::ranges::find(kNamedCodes, *code) != std::end(kNamedCodes))
            return std::optional<std::string>(*code);
        return std::optional<std::string>("HTTP " + std::to_string(reply.status));
    }
    static const nlohmann::json kEmpty = nlohmann::json::object();
    // A successful reply that is no object is read as an empty one and ends at the missing access
    // token below. kEmpty is static because `o` is a reference and needs something lasting to
    // refer to.
    const nlohmann::json& o = body.is_object() ? body : kEmpty;
    TokenReply tokens;
    tokens.access_token = std::string(engine::params::get_str(o, "access_token").value_or(""));
    tokens.refresh_token = std::string(engine::params::get_str(o, "refresh_token").value_or(""));
    tokens.id_token = std::string(engine::params::get_str(o, "id_token").value_or(""));
    if (const auto it = o.find("expires_in"); it != o.end()) {
        // A lifetime that cannot be read as an integer counts as 0.
        tokens.expires_in = int64_value(*it).value_or(0);
    }
    if (const auto it = o.find("scope"); it != o.end() && it->is_string()) {
        std::vector<std::string> scopes;
        for (const std::string_view word :
             base::text::white_space_words(it->get_ref<const std::string&>()))
            scopes.emplace_back(word);
        tokens.scopes = std::move(scopes);
    }
    // Only the access token is required here; the refresh and id tokens may come back empty, and
    // callers must allow for that.
    if (tokens.access_token.empty())
        return std::optional<std::string>("the reply has no access token");
    return tokens;
}

std::optional<std::string> config_endpoint(const nlohmann::json& config, std::string_view key) {
    if (!config.is_object()) return std::nullopt;
    const auto it = config.find(key);
    if (it == config.end() || !it->is_string()) return std::nullopt;
    const std::string& address = it->get_ref<const std::string&>();
    // The added slash ends the host name: without it, an issuer ending in ".com" would also match
    // a host that goes on as ".community".
    const std::string prefix = issuer() + "/";
    if (!address.starts_with(prefix)) return std::nullopt;
    return address;
}

SendResult send_direct(const ProviderRequest& request) {
    return with_failed_kind(transport::send(request, kDirectSendLimit));
}

SendResult send_api(const ProviderRequest& request, const transport::ChunkObserver& observer) {
    // The token endpoint is matched by its exact text, so an address that differs only by a query
    // gets the long limit and the observer.
    if (request.url == token_endpoint())
        return with_failed_kind(transport::send(request, kDirectSendLimit));
    return with_failed_kind(transport::send(request, kApiSendLimit, observer));
}

bool api_address_allowed(std::string_view address) {
    if (address.find_first_of("#@\\") != std::string_view::npos) return false;
    const std::string_view trimmed = base::text::trim(address);
    const std::string base = api_base();
    if (!trimmed.starts_with(base)) return false;
    std::string_view rest = trimmed.substr(base.size());
    // Without a "?", find returns npos and the whole rest is kept. "/models?x=1" is cut to
    // "/models" and passes, while "/models/x" stays whole and fails the comparison.
    rest = rest.substr(0, rest.find('?'));
    return rest == "/models" || rest == "/responses";
}

Outcome<std::string> random_token() {
    std::array<std::uint8_t, 32> bytes{};
    if (auto filled = base::random_bytes(bytes); !filled)
        return ChatgptError::from_message("no random numbers: " + filled.error());
    return base::base64url_encode(bytes);
}

Outcome<void> check_sign_in_wait(const CancelFlag& cancel, Clock::time_point deadline) {
    // The flag is looked at before the clock, so a sign-in both cancelled and past its deadline
    // reports the cancel.
    switch (cancel.state()) {
        case CancelFlag::State::Poisoned:
            return ChatgptError::with_kind(ChatgptErrorKind::Other, kCancelledText);
        case CancelFlag::State::Set:
            return ChatgptError::with_kind(ChatgptErrorKind::Cancelled, kCancelledText);
        case CancelFlag::State::Clear:
            break;
    }
    if (Clock::now() >= deadline)
        return ChatgptError::with_kind(ChatgptErrorKind::TimedOut, kTimedOutText);
    return {};
}

ChatgptError with_failed_kind(ChatgptError error) {
    if (error.kind == ChatgptErrorKind::Other) error.kind = ChatgptErrorKind::Failed;
    return error;
}

SendResult with_failed_kind(SendResult result) {
    if (auto* error = std::get_if<ChatgptError>(&result))
        *error = with_failed_kind(std::move(*error));
    return result;
}

}  // namespace orvella::assistant::chatgpt
