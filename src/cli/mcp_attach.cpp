// The relay client of `mcp --attach`: the agent's lines go to the desktop
// application's relay on the loopback interface, one request and its reply
// at a time, on the main thread alone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "assistant/mcp/relay.hpp"
#include "assistant/mcp/server.hpp"
#include "base/atomic_file.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "cli/mcp.hpp"

namespace orvella::cli {

namespace {

namespace mcp = assistant::mcp;
namespace relay = assistant::relay;

// The app's replies are read through a buffer of this size.
constexpr std::size_t kReplyBuffer = 8192;
constexpr double kMinTimeout = 5.0;
constexpr double kMaxTimeout = 600.0;

std::string errno_words(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Closes the descriptor when the value goes.
struct OwnedFd {
    int fd = -1;
    explicit OwnedFd(int f) : fd(f) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

// All of `text` on the connection or standard output; the process ignores
// SIGPIPE, so a closed peer is an error.
base::Result<void> send_all(int fd, std::string_view text) {
    if (auto written = base::write_all(fd, text); !written)
        return base::fail(written.error().message);
    return {};
}

// The port after --attach, or the relay's own.
base::Result<std::uint16_t> attach_port(const Args& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--attach") continue;
        if (i + 1 == args.size() || is_option(args[i + 1])) return relay::port();
        if (std::optional<std::uint16_t> port = base::parse_u16(args[i + 1])) return *port;
        return base::fail("mcp --attach " + args[i + 1] + ": expected a port number");
    }
    return relay::port();
}

base::Result<std::optional<double>> attach_timeout(const Args& args) {
    const std::optional<std::string> text = option_value(args, "--timeout");
    if (!text) return std::optional<double>{};
    const std::optional<double> seconds = base::parse_f64(*text);
    // NaN fails both comparisons, and the infinities lie outside.
    if (!seconds || !(*seconds >= kMinTimeout && *seconds <= kMaxTimeout))
        return base::fail("mcp --timeout " + *text + ": expected seconds from 5 to 600");
    return std::optional<double>(*seconds);
}

base::Result<std::string> attach_token(const Args& args, std::uint16_t port) {
    if (const std::optional<std::string> file = option_value(args, "--token-file"))
        return relay::read_token_file(*file);
    const std::filesystem::path path = relay::token_path(port);
    // In the shared temporary folder another user could have planted the
    // folder or the file: both must be this user's alone.
    if (relay::runtime_dir_is_fallback()) {
        if (auto r = relay::check_private(relay::runtime_dir()); !r) return base::fail(r.error());
        if (auto r = relay::check_private(path); !r) return base::fail(r.error());
    }
    return relay::read_token_file(path);
}

// A TCP connection to 127.0.0.1 on the port, or the system's error text.
base::Result<int> connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::fail(errno_words(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int err = errno;
        ::close(fd);
        return base::fail(errno_words(err));
    }
    return fd;
}

std::string handshake(bool access, std::optional<double> timeout, const std::string& token) {
    nlohmann::json params = {{"access", access}, {"token", token}};
    if (timeout) params["timeout_s"] = *timeout;
    const nlohmann::json message = {
        {"jsonrpc", "2.0"}, {"method", "orvella/attach"}, {"params", std::move(params)}};
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

base::Result<void> run_relay_client(const Args& args, bool yes) {
    base::Result<std::uint16_t> port = attach_port(args);
    if (!port) return base::fail(port.error());
    if (has_flag(args, "--data") || has_flag(args, "--project") || has_flag(args, "--sample"))
        return base::fail(
            "mcp --attach manages the project open in the app; --sample, --project and --data "
            "make a private one");
    base::Result<std::optional<double>> timeout = attach_timeout(args);
    if (!timeout) return base::fail(timeout.error());
    base::Result<std::string> token = attach_token(args, *port);
    if (!token) return base::fail(token.error());

    base::Result<int> connected = connect_loopback(*port);
    if (!connected)
        return base::fail("nothing is listening on 127.0.0.1:" + std::to_string(*port) + " (" +
                          connected.error() + "); start Orvella's MCP Relay command first");
    const OwnedFd connection(*connected);
    // Another user could have taken the port first: the token goes only to a
    // program of this user's.
    if (auto r = relay::check_peer_owner(connection.fd); !r) return base::fail(r.error());
    if (auto r = send_all(connection.fd, handshake(yes, *timeout, *token)); !r)
        return base::fail("telling the app what --yes allows: " + r.error());
    write_err(
        std::string(kPrefix) +
        "MCP server ready (the open TimbrelPro Desktop GIS at 127.0.0.1:" + std::to_string(*port) +
        "; file and network access " + (yes ? "allowed" : "off, --yes allows it") + ")\n");
    const OwnedFd replies(::fcntl(connection.fd, F_DUPFD_CLOEXEC, 0));
    if (replies.fd < 0) return base::fail("opening the app's replies: " + errno_words(errno));
    LineReader from_app(replies.fd, kReplyBuffer);

    (void)std::fflush(stdout);
    LineReader input(STDIN_FILENO);
    for (;;) {
        std::optional<std::string> line = next_agent_line(input, false);
        if (!line) return {};
        line->push_back('\n');
        if (auto r = send_all(connection.fd, *line); !r)
            return base::fail("sending to the app: " + r.error());
        line->pop_back();
        if (!mcp::is_response(*line)) continue;
        LineRead reply = read_line_limited(from_app, kMcpLineLimit, false);
        if (reply.kind == LineRead::Kind::End)
            return base::fail("the Orvella app closed the relay");
        if (reply.kind == LineRead::Kind::Failed)
            return base::fail("the app's reply: " + reply.error.text());
        reply.line += '\n';
        if (auto r = send_all(STDOUT_FILENO, reply.line); !r)
            return base::fail("writing to standard output: " + r.error());
    }
}

}  // namespace orvella::cli
