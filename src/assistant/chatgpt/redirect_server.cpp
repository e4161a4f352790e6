/*
 * Runs the local end of a browser sign-in. loopback_server binds the listener, builds the
 * authorize URLs and starts a detached thread, in which redirect_page accepts one connection after
 * another. serve_connection answers each request and returns either nothing, so that the loop goes
 * on, or the outcome that ends it. That outcome goes into the ResultSlot, from which poll_sign_in
 * takes it. The thread and the SignInHandle share the slot and the cancel flag through shared_ptr,
 * so either side may go away first.
 */
#include "assistant/chatgpt/redirect_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "assistant/chatgpt/store.hpp"
#include "base/text.hpp"

namespace orvella::assistant::chatgpt {

namespace {

// The pause between tries on the non-blocking listener, and so roughly the longest an idle server
// takes to notice a cancel.
constexpr auto kAcceptStep = std::chrono::milliseconds(50);
// Bounds each single recv and send, so that read_head returns to its cancel and deadline check
// about every 100 ms even when the client is silent.
constexpr auto kSocketWait = std::chrono::milliseconds(100);
// The time one client has to deliver its request head; others wait in the listen backlog
// meanwhile.
constexpr auto kConnectionTime = std::chrono::seconds(2);
constexpr std::size_t kReadPiece = 1024;
// What is read and dropped after a reply so that closing does not reset the
// connection before the browser has read the page, and for how long at most:
// a client that keeps sending must not hold the one-at-a-time server.
constexpr std::size_t kDrainLimit = 65536;
constexpr auto kDrainTime = std::chrono::milliseconds(200);
constexpr std::string_view kHeadEnd = "\r\n\r\n";

constexpr std::string_view kSignedIn = "Signed in";
constexpr std::string_view kSignedInText =
    "Orvella can now use your ChatGPT plan. You can close this tab.";
constexpr std::string_view kIncomplete = "Sign-in incomplete";
constexpr std::string_view kIncompleteText =
    "Orvella wasn't allowed to use your ChatGPT plan. Sign in again and allow it to use the "
    "assistant.";
constexpr std::string_view kSignInFailed = "Sign-in failed";

// Thread-safe, unlike strerror: the server runs on a thread of its own.
std::string system_error(int code) {
    return std::generic_category().message(code);
}

// A socket closed when the value goes.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    // The moved-from socket is left with -1, which the destructor skips, so a descriptor is closed
    // once.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives the descriptor up without closing it, for when another owner has taken over.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        default:
            return "Error";
    }
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into an error; the SIGPIPE it would otherwise raise ends the process by default. A
// send that times out counts as a failure too.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Ends our side of the connection and reads what the client still sends
// (briefly, and bounded), so that the close does not discard the reply.
void close_gently(int fd) {
    ::shutdown(fd, SHUT_WR);
    char scratch[kReadPiece];
    std::size_t drained = 0;
    const auto until = std::chrono::steady_clock::now() + kDrainTime;
    // Also ends when the client closes or when one recv times out. As the last recv may start just
    // before the 200 ms are over and wait another 100, the whole takes about 300 ms at most.
    while (drained < kDrainLimit && std::chrono::steady_clock::now() < until) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
}

void set_socket_wait(int fd) {
    timeval wait{};
    wait.tv_sec = 0;
    // 100 ms become 100000 microseconds. tv_usec must stay below one million, so with tv_sec at 0
    // kSocketWait has to be shorter than a second.
    wait.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(kSocketWait).count();
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

// The request head of a connection, or none when it is malformed, too long,
// too slow, or the sign-in stopped waiting meanwhile.
std::optional<std::string> read_head(int fd, const CancelFlag& cancel, Clock::time_point deadline) {
    std::string buffer;
    char piece[kReadPiece];
    while (true) {
        // The state is tested before each read, so the buffer can't grow past 16383 + 1024 = 17407
        // bytes. A complete result may hold bytes after the empty line; request_target looks only
        // at the first line.
        switch (head_state(buffer)) {
            case HeadState::Complete:
                return buffer;
            case HeadState::TooLong:
                return std::nullopt;
            case HeadState::Incomplete:
                break;
        }
        if (!check_sign_in_wait(cancel, deadline)) return std::nullopt;
        const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n > 0) {
            buffer.append(piece, static_cast<std::size_t>(n));
            continue;
        }
        // A receive timeout is no error here: it leads back to the check of the cancel flag and
        // the deadline.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n == 0 || errno == ECONNRESET || errno == ENOTCONN) break;
        return std::nullopt;
    }
    if (head_state(buffer) == HeadState::Complete) return buffer;
    return std::nullopt;
}

// The status is 200 for failed sign-ins as well; only the page's text tells them apart.
void reply_page(int fd, std::string_view title, std::string_view message) {
    http_reply(fd, 200, result_page(title, message));
}

Outcome<StoredAccount> end_with(int fd, ChatgptError error) {
    reply_page(fd, kSignInFailed, error.fmt());
    return error;
}

// One accepted connection: its reply, and the sign-in's outcome when the
// connection ends it.
std::optional<Outcome<StoredAccount>> serve_connection(int fd, CancelFlag& cancel,
                                                       const SignInParams& params,
                                                       Clock::time_point deadline) {
    // The earlier of the connection's own limit and the sign-in's deadline. Running out of the
    // former costs the client a 400 reply but leaves the sign-in open.
    const Clock::time_point read_by = std::min(Clock::now() + kConnectionTime, deadline);
    const std::optional<std::string> head = read_head(fd, cancel, read_by);
    const std::optional<std::string> target = head ? request_target(*head) : std::nullopt;
    if (!target) {
        http_reply(fd, 400, "Bad request");
        return std::nullopt;
    }
    const std::size_t question = target->find('?');
    const std::string_view path = std::string_view(*target).substr(0, question);
    // A browser may ask for other paths, such as /favicon.ico, on its own. Returning none answers
    // those and keeps waiting for the redirect.
    if (path != kCallbackPath) {
        http_reply(fd, 404, "Not found");
        return std::nullopt;
    }
    // Without a "?" the position is npos, and npos + 1 wraps to 0, which would parse the whole
    // target as the query; hence the separate case.
    const QueryPairs pairs =
        parse_query(question == std::string::npos ? std::string_view()
                                                  : std::string_view(*target).substr(question + 1));
    // This comes before "error" and "code" are looked at, so a request that fails the state check
    // can't end the sign-in, not even by reporting an error.
    if (!state_matches(pairs, params.state)) {
        http_reply(fd, 400, "State mismatch");
        return std::nullopt;
    }
    // The first of several equal names wins. Null means the name is absent, which differs from
    // present but empty.
    const auto first = [&](std::string_view name) -> const std::string* {
        for (const auto& pair : pairs) {
            if (pair.first == name) return &pair.second;
        }
        return nullptr;
    };
    if (const std::string* error = first("error"); error != nullptr && !error->empty()) {
        // Only "access_denied" maps to PlanNotAllowed. The page shows one of two fixed texts, not
        // the value from the query, and an empty "error" falls through to the code.
        const bool denied = *error == "access_denied";
        const std::string_view message = denied ? "access denied" : "authorization failed";
        reply_page(fd, kSignInFailed, message);
        return ChatgptError::with_kind(
            denied ? ChatgptErrorKind::PlanNotAllowed : ChatgptErrorKind::Failed, message);
    }
    const std::string* code = first("code");
    if (code == nullptr || code->empty()) {
        http_reply(fd, 400, "Missing authorization code");
        return std::nullopt;
    }
    // From here on a failure ends the sign-in instead of waiting for another request. The
    // browser's connection stays open during the exchange, so the page can report the real result.
    base::Result<std::string> client_id = registered_client_id(pairs, params.client_id);
    if (!client_id) {
        return end_with(fd, ChatgptError::with_kind(ChatgptErrorKind::Failed, client_id.error()));
    }
    Outcome<CodeExchange> exchange = exchange_code(*code, params, *client_id);
    if (!exchange) return end_with(fd, exchange.error());
    Outcome<StoredAccount> account = finish_sign_in(params, cancel, deadline, *exchange);
    if (!account) return end_with(fd, account.error());
    // An account that doesn't allow plan use is still returned as a success; only the page
    // differs. Whoever takes the outcome has to check allows_plan_use itself.
    if (account->allows_plan_use()) {
        reply_page(fd, kSignedIn, kSignedInText);
    } else {
        reply_page(fd, kIncomplete, kIncompleteText);
    }
    return account;
}

// An error of no particular kind reaches the one who started the sign-in
// as a failed sign-in.
Outcome<StoredAccount> for_starter(Outcome<StoredAccount> outcome) {
    if (outcome) return outcome;
    return with_failed_kind(outcome.error());
}

// The listener on 127.0.0.1 (never any other address): `port`, else one the
// system picks.
Outcome<Socket> bind_listener(std::uint16_t port) {
    int last_error = 0;
    // If the wanted port is taken, bind fails, the Socket closes itself and the second round asks
    // for port 0, which lets the system choose. When port 0 was wanted from the start, the break
    // below avoids repeating a failed bind.
    for (const std::uint16_t candidate : {port, std::uint16_t{0}}) {
        Socket fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0) {
            last_error = errno;
            continue;
        }
        // Allows binding while old connections on the same port are still in TIME_WAIT, as they
        // can be shortly after an earlier sign-in.
        const int on = 1;
        (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(candidate);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd.get(), SOMAXCONN) == 0) {
            return fd;
        }
        last_error = errno;
        if (candidate == 0) break;
    }
    return ChatgptError::from_message("can't start the sign-in server: " +
                                      system_error(last_error));
}

// Asks the system for the real port, since a listener bound to port 0 learns its number only this
// way.
Outcome<std::uint16_t> bound_port(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return ChatgptError::from_message("can't start the sign-in server: " + system_error(errno));
    }
    return ntohs(address.sin_port);
}

// The server thread's body: serve, leave the outcome, close the listener.
void run_server(int listener, const SignInParams& params, const std::shared_ptr<CancelFlag>& cancel,
                const std::shared_ptr<ResultSlot>& slot) {
    // Takes ownership before anything can throw. The listener closes at the end of the function,
    // after the outcome is in the slot.
    const Socket owned(listener);
    // Whatever escapes the serve loop still ends the starter's wait.
    try {
        slot->put(for_starter(redirect_page(owned.get(), *cancel, params)));
    } catch (const std::exception& escaped) {
        slot->put(ChatgptError::with_kind(
            ChatgptErrorKind::Failed, std::string("the sign-in server failed: ") + escaped.what()));
    } catch (...) {
        // An exception leaving the thread's function would call std::terminate and end the whole
        // program, so those not derived from std::exception are caught as well.
        slot->put(ChatgptError::with_kind(ChatgptErrorKind::Failed, "the sign-in server failed"));
    }
}

}  // namespace

void ResultSlot::put(Outcome<StoredAccount> outcome) {
    std::lock_guard hold(mutex_);
    outcome_ = std::move(outcome);
}

std::optional<Outcome<StoredAccount>> ResultSlot::take() {
    std::lock_guard hold(mutex_);
    // Moving out of the optional would leave it holding a moved-from outcome. The exchange empties
    // it, so an outcome is delivered once and the next poll finds none.
    return std::exchange(outcome_, std::nullopt);
}

SignInHandle& SignInHandle::operator=(SignInHandle&& other) noexcept {
    if (this != &other) {
        // The old sign-in must be cancelled before its flag is overwritten, or its thread would
        // keep serving until the deadline. The self-assignment test keeps a handle from cancelling
        // its own sign-in.
        if (cancel) cancel->set();
        first_url = std::move(other.first_url);
        second_url = std::move(other.second_url);
        result = std::move(other.result);
        cancel = std::move(other.cancel);
        port = other.port;
    }
    return *this;
}

SignInHandle::~SignInHandle() {
    // A moved-from handle has no flag, so moving a handle doesn't cancel the sign-in. The
    // destructor doesn't wait for the thread, which sees the flag at its next check.
    if (cancel) cancel->set();
}

Outcome<SignInHandle> loopback_server(bool another_account, const SignInOptions& options) {
    Outcome<std::string> host = host_id();
    if (!host) return with_failed_kind(host.error());
    std::optional<StoredAccount> active = load_active_account();
    // When another account is wanted, nothing about the saved one goes into the URLs, but
    // make_params still receives it as the active account.
    std::optional<StoredAccount> hint = another_account ? std::nullopt : active;
    Outcome<Socket> listener = bind_listener(options.port);
    if (!listener) return with_failed_kind(listener.error());
    Outcome<std::uint16_t> port = bound_port(listener->get());
    if (!port) return with_failed_kind(port.error());
    const int flags = ::fcntl(listener->get(), F_GETFL);
    // With a blocking listener accept4 would wait until a client came, and redirect_page could
    // check neither the cancel flag nor the deadline.
    if (flags < 0 || ::fcntl(listener->get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return with_failed_kind(ChatgptError::from_message(system_error(errno)));
    }
    Outcome<SignInParams> params =
        make_params(*port, std::move(*host), hint, std::move(active), options.times);
    if (!params) return with_failed_kind(params.error());

    SignInHandle handle;
    const std::string login_hint = hint ? hint->email : std::string();
    const bool consent = hint && hint->plan_declined;
    // The two URLs differ only in the id token argument; without a hint both are built from the
    // same values.
    handle.first_url = authorize_url(*params, "", login_hint, consent);
    handle.second_url = authorize_url(*params, hint ? hint->id_token : "", login_hint, consent);
    handle.port = *port;
    // The flag and the slot must exist before the thread starts, because its lambda copies both
    // pointers.
    handle.cancel = std::make_shared<CancelFlag>();
    handle.result = std::make_shared<ResultSlot>();
    try {
        // The thread owns the listener and a copy of the parameters; it
        // shares only the cancel flag and the result slot.
        std::thread([fd = listener->get(), context = *params, cancel = handle.cancel,
                     slot = handle.result] {
            run_server(fd, context, cancel, slot);
        }).detach();
    } catch (const std::exception& error) {
        // If the thread can't be started, listener still owns the socket and closes it on this
        // return. That is why release comes only after the try block.
        return ChatgptError::with_kind(
            ChatgptErrorKind::Failed,
            std::string("can't start the sign-in server: ") + error.what());
    }
    (void)listener->release();
    return handle;
}

std::optional<Outcome<StoredAccount>> poll_sign_in(SignInHandle& handle) {
    // Covers a handle that was default-constructed or moved from. The call doesn't wait for the
    // server thread to finish.
    if (!handle.result) return std::nullopt;
    return handle.result->take();
}

Outcome<StoredAccount> redirect_page(int listener, CancelFlag& cancel, const SignInParams& params) {
    // One deadline for the whole sign-in, counted from the start of the loop; a new connection
    // doesn't extend it.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(params.times.deadline);
    while (true) {
        if (Outcome<void> wait = check_sign_in_wait(cancel, deadline); !wait) return wait.error();
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            const int code = errno;
            // ECONNABORTED means a client left before it was accepted, which says nothing about
            // the listener. Errors outside this list, such as running out of descriptors, end the
            // sign-in.
            if (code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED || code == EINTR) {
                std::this_thread::sleep_for(kAcceptStep);
                continue;
            }
            return ChatgptError::with_kind(ChatgptErrorKind::Failed,
                                           "the sign-in server failed: " + system_error(code));
        }
        const Socket connection(accepted);
        const int flags = ::fcntl(accepted, F_GETFL);
        // The timeouts set next work only on a blocking socket, and some systems pass O_NONBLOCK
        // on from the listener.
        if (flags >= 0) (void)::fcntl(accepted, F_SETFL, flags & ~O_NONBLOCK);
        set_socket_wait(accepted);
        std::optional<Outcome<StoredAccount>> outcome =
            serve_connection(accepted, cancel, params, deadline);
        // Has to run while connection is still open, and before the outcome is returned, so the
        // starter hears of it only after the reply was sent.
        close_gently(accepted);
        if (outcome) return std::move(*outcome);
    }
}

HeadState head_state(std::string_view buffer) {
    if (buffer.size() >= kHeadEnd.size() && buffer.find(kHeadEnd) != std::string_view::npos) {
        return buffer.size() > kHeadLimit ? HeadState::TooLong : HeadState::Complete;
    }
    // Without an empty line, 16383 bytes may still become a head within the limit, but 16384
    // can't, since the missing end would exceed it. With the empty line present, exactly 16384
    // bytes are still accepted.
    return buffer.size() > kHeadLimit - 1 ? HeadState::TooLong : HeadState::Incomplete;
}

std::optional<std::string> request_target(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (!base::text::is_valid_utf8(line)) return std::nullopt;
    // Trimming removes the carriage return left before the line feed, which would otherwise make
    // the version differ from "HTTP/1.1".
    line = base::text::trim(line);
    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = line.find(' ', start);
        // Stops before a fourth part is written past the array. Two spaces in a row produce an
        // empty part, so "GET  /x HTTP/1.1" has four parts and is refused.
        if (count == 3) return std::nullopt;
        parts[count++] =
            line.substr(start, space == std::string_view::npos ? space : space - start);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (count != 3 || parts[0] != "GET" || parts[2] != "HTTP/1.1") return std::nullopt;
    return std::string(parts[1]);
}

std::string result_page(std::string_view title, std::string_view message) {
    // Both texts are placed only between tags. escape_html leaves quotes alone, so its result
    // isn't suited to attribute values.
    const std::string escaped_title = escape_html(title);
    std::string page = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Orvella: )";
    page += escaped_title;
    page +=
        R"(</title></head><body style="font-family: system-ui, sans-serif; margin: 3em auto; max-width: 32em; text-align: center"><h1>)";
    page += escaped_title;
    page += "</h1><p>";
    page += escape_html(message);
    page += "</p></body></html>";
    return page;
}

std::string escape_html(std::string_view text) {
    // In this order, so the entities' own "&" are never escaped again.
    std::string out = base::text::replace_all(text, "&", "&amp;");
    out = base::text::replace_all(out, "<", "&lt;");
    return base::text::replace_all(out, ">", "&gt;");
}

std::string reply_head(std::uint16_t status, std::string_view body) {
    // The type follows from the body's first characters, so a page has to keep starting with
    // "<!DOCTYPE" to be shown as HTML; the short refusals go out as plain text.
    const std::string_view type =
        body.starts_with("<!DOCTYPE") ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head += reason_phrase(status);
    head += "\r\nContent-Type: ";
    head += type;
    // The address of this reply carries the authorization code and the state. These headers keep
    // the reply out of caches and the address out of the Referer header.
    head += "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Length: ";
    head += std::to_string(body.size());
    head += "\r\nConnection: close\r\n\r\n";
    return head;
}

void http_reply(int fd, std::uint16_t status, std::string_view body) {
    // The body is sent only when the whole head went out.
    if (send_all(fd, reply_head(status, body))) (void)send_all(fd, body);
}

}  // namespace orvella::assistant::chatgpt
