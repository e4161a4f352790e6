// What the sign-in tests share: a settings folder of their own, the fake of
// OpenAI's sign-in pointed at by this process, a browser that speaks raw
// HTTP to the loopback server, and waiting for a sign-in's outcome.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "assistant/chatgpt/fake_auth_server.hpp"
#include "assistant/chatgpt/redirect_server.hpp"
#include "assistant/chatgpt/sign_in.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::tests {

// A TCP connection to 127.0.0.1:`port` (closed when the value goes).
class LoopbackClient {
  public:
    explicit LoopbackClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A generous wait, so a server that never answers fails the test
        // instead of hanging it.
        timeval wait{};
        wait.tv_sec = 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~LoopbackClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Tells the server nothing more comes.
    void finish_sending() { ::shutdown(fd_, SHUT_WR); }
    // Everything the server sends until it closes the connection.
    std::string receive_all() {
        std::string got;
        char piece[4096];
        while (true) {
            const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
            if (n <= 0) break;
            got.append(piece, static_cast<std::size_t>(n));
        }
        return got;
    }

  private:
    int fd_;
    bool connected_ = false;
};

// The whole answer of the loopback server on `port` to `request`.
inline std::string exchange_raw(std::uint16_t port, std::string_view request) {
    LoopbackClient client(port);
    if (!client.connected()) return "";
    client.send(request);
    client.finish_sending();
    return client.receive_all();
}

// The reply the server writes for `status` and `body`, whole.
inline std::string whole_reply(std::uint16_t status, std::string_view body) {
    return assistant::chatgpt::reply_head(status, body) + std::string(body);
}

// The value of the first pair named `name` in an address's query.
inline std::string query_value(std::string_view address, std::string_view name) {
    const std::size_t question = address.find('?');
    if (question == std::string_view::npos) return "";
    for (const auto& [key, value] : assistant::chatgpt::parse_query(address.substr(question + 1))) {
        if (key == name) return value;
    }
    return "";
}

// A settings folder and the fake sign-in for one test.
class SignInFixture : public ::testing::Test {
  protected:
    TempDir settings;
    ScopedEnv config_dir{"ORVELLA_CONFIG_DIR", settings.dir.string()};
    FakeAuthServer fake;
    std::unique_ptr<FakeAuthServer::EnvGuard> pointed = fake.point_here();

    // Options of a quick sign-in: a port the system picks (1455 stays free
    // for a person's own sign-in) and revocation retries without waits.
    static assistant::chatgpt::SignInOptions quick() {
        assistant::chatgpt::SignInOptions options;
        options.port = 0;
        options.times.revoke_second = std::chrono::milliseconds(0);
        options.times.revoke_third = std::chrono::milliseconds(0);
        return options;
    }

    // Starts a sign-in; fails the test when it does not start.
    assistant::chatgpt::SignInHandle start(
        bool another_account = false, const assistant::chatgpt::SignInOptions& options = quick()) {
        auto started = assistant::chatgpt::loopback_server(another_account, options);
        if (!started) {
            ADD_FAILURE() << "the sign-in did not start: " << started.error().message;
            return {};
        }
        return std::move(*started);
    }

    // The sign-in's outcome, polled the way the command line does (bounded,
    // so a sign-in that never ends fails the test).
    static std::optional<assistant::chatgpt::Outcome<assistant::chatgpt::StoredAccount>> outcome(
        assistant::chatgpt::SignInHandle& handle) {
        for (int i = 0; i < 3000; ++i) {
            if (auto got = assistant::chatgpt::poll_sign_in(handle)) return got;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the sign-in did not end";
        return std::nullopt;
    }
};

}  // namespace orvella::tests
