#pragma once
// The requests of the ChatGPT sign-in: form encoding, token replies, the
// addresses a configuration may name, the three ways of sending, the
// addresses that may carry the access token, random texts, and the check
// that decides whether a sign-in may go on waiting (its cancel flag and
// deadline).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "assistant/chatgpt/account.hpp"
#include "assistant/provider/reply_types.hpp"
#include "assistant/provider/transport.hpp"

namespace orvella::assistant::chatgpt {

using Clock = std::chrono::steady_clock;

// The fixed waits of the sign-in; tests shorten them.
struct SignInTimes {
    Delay deadline = std::chrono::seconds(600);     // a whole sign-in
    Delay request_cap = std::chrono::seconds(30);   // each of its requests
    Delay revoke_second = std::chrono::seconds(2);  // before the second revocation try
    Delay revoke_third = std::chrono::seconds(4);   // before the third
};

// Whether a sign-in was given up. Shared by the one who started it and its
// server thread; an exception thrown while the lock is held (a failed save)
// leaves it poisoned, which counts as set.
class CancelFlag {
  public:
    enum class State : std::uint8_t { Clear, Set, Poisoned };
    void set();
    State state() const;
    // Runs `body(state)` with the flag locked; an exception escaping it
    // poisons the flag and goes on.
    template <class F>
    auto locked(F&& body) -> decltype(body(State::Clear)) {
        std::lock_guard hold(mutex_);
        const State now = poisoned_ ? State::Poisoned : set_ ? State::Set : State::Clear;
        try {
            return body(now);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

  private:
    mutable std::mutex mutex_;
    bool set_ = false;
    bool poisoned_ = false;
};

// Every UTF-8 byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX".
std::string form_encode(std::string_view text);
// "+" is a space, "%" and two hexadecimal digits that byte, anything else as
// it is; the bytes read as UTF-8 with U+FFFD for invalid sequences.
std::string form_decode(std::string_view bytes);
// "name=" and the encoded value for each pair, joined by "&".
std::string form_body(std::span<const std::pair<std::string_view, std::string_view>> pairs);
// A POST of the form-encoded pairs to `address`.
ProviderRequest post_form(std::string_view address,
                          std::span<const std::pair<std::string_view, std::string_view>> pairs);

// What a token endpoint reply says: its tokens, or a text naming what went
// wrong (none: the grant or refresh token is no longer valid).
using TokenReplyRead = std::variant<TokenReply, std::optional<std::string>>;
TokenReplyRead parse_token_reply(const TransportReply& reply);

// The address under `key` of an OpenID configuration when it is a text that
// begins with the issuer followed by "/"; none otherwise.
std::optional<std::string> config_endpoint(const nlohmann::json& config, std::string_view key);

// The transport with a 30-second limit and no observer; an error without a
// kind gets `Failed`.
SendResult send_direct(const ProviderRequest& request);
// The transport for the access path: the token endpoint with 30 seconds and
// no observer, every other address with 600 seconds and `observer`; an
// error without a kind gets `Failed`.
SendResult send_api(const ProviderRequest& request, const transport::ChunkObserver& observer = {});
// Whether the access token may be sent to `address`: the API base followed
// by exactly "/models" or "/responses" (a query may follow), and no "#",
// "@" or "\" anywhere.
bool api_address_allowed(std::string_view address);

// 32 random bytes as unpadded URL-safe Base64 (43 characters); fails with
// "no random numbers: " and the source's error.
Outcome<std::string> random_token();

// Whether a sign-in may go on waiting: "the sign-in was cancelled"
// (`Cancelled`, or `Other` for a poisoned flag) or the timed-out error once
// `deadline` has passed.
Outcome<void> check_sign_in_wait(const CancelFlag& cancel, Clock::time_point deadline);

// The text of the timed-out error.
inline constexpr std::string_view kTimedOutText =
    "the sign-in timed out; restart sign-in and allow the browser to reach this computer's "
    "loopback address";
inline constexpr std::string_view kCancelledText = "the sign-in was cancelled";

// A transport error that carries no kind of its own becomes `Failed`.
ChatgptError with_failed_kind(ChatgptError error);
// The same for a send's outcome.
SendResult with_failed_kind(SendResult result);

}  // namespace orvella::assistant::chatgpt
