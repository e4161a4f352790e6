#pragma once
// The small HTTP server on 127.0.0.1 that receives the browser's redirect at
// the end of a sign-in, shows the result page and hands the outcome to
// whoever started it. One detached thread per sign-in serves one
// connection at a time, for at most the sign-in's deadline.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "assistant/chatgpt/account.hpp"
#include "assistant/chatgpt/requests.hpp"
#include "assistant/chatgpt/sign_in.hpp"

namespace orvella::assistant::chatgpt {

inline constexpr std::uint16_t kRedirectPort = 1455;
inline constexpr std::string_view kCallbackPath = "/auth/callback";
inline constexpr std::size_t kHeadLimit = 16384;

// Where the server thread leaves the outcome for the starter to take.
class ResultSlot {
  public:
    // Replaces the content (moving it in cannot throw).
    void put(Outcome<StoredAccount> outcome);
    // Takes the content out, leaving the slot empty.
    std::optional<Outcome<StoredAccount>> take();

  private:
    std::mutex mutex_;
    std::optional<Outcome<StoredAccount>> outcome_;
};

// A running sign-in. Releasing it gives the sign-in up.
struct SignInHandle {
    std::string first_url;   // without an id-token hint: the one to print
    std::string second_url;  // with the previous account's id token as hint
    std::shared_ptr<ResultSlot> result;
    std::shared_ptr<CancelFlag> cancel;
    std::uint16_t port = 0;

    SignInHandle() = default;
    SignInHandle(SignInHandle&&) noexcept = default;
    SignInHandle& operator=(SignInHandle&&) noexcept;
    SignInHandle(const SignInHandle&) = delete;
    SignInHandle& operator=(const SignInHandle&) = delete;
    ~SignInHandle();
};

struct SignInOptions {
    SignInTimes times;
    std::uint16_t port = kRedirectPort;  // tried first; else a port the system picks
};

// Starts a sign-in (to another account than the saved one when asked):
// binds the listener, makes the parameters and starts the server thread.
Outcome<SignInHandle> loopback_server(bool another_account, const SignInOptions& options = {});
// The outcome when there is one (taken out of the slot), else none yet.
std::optional<Outcome<StoredAccount>> poll_sign_in(SignInHandle& handle);

// The serve loop, run by the server thread on the non-blocking listener
// `listener` (which it does not close): returns with the sign-in's outcome.
Outcome<StoredAccount> redirect_page(int listener, CancelFlag& cancel, const SignInParams& params);

// The request head's completeness: `Complete` once the buffer holds an empty
// line ("\r\n\r\n") within the limit, `TooLong` beyond it.
enum class HeadState : std::uint8_t { Incomplete, Complete, TooLong };
HeadState head_state(std::string_view buffer);
// The target of a request line "GET {target} HTTP/1.1" (the bytes before the
// first line feed, trimmed, split at each space), or none.
std::optional<std::string> request_target(std::string_view head);

// The one-line HTML result page.
std::string result_page(std::string_view title, std::string_view message);
// "&", "<" and ">" as entities, in that order; nothing else changed.
std::string escape_html(std::string_view text);
// Writes one whole reply with the fixed headers to the connection `fd`;
// write errors are ignored.
void http_reply(int fd, std::uint16_t status, std::string_view body);
// The head of that reply, for the tests.
std::string reply_head(std::uint16_t status, std::string_view body);

}  // namespace orvella::assistant::chatgpt
