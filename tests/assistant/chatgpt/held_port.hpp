// A listening socket on 127.0.0.1:`port` for the life of the value, so
// that a test sees that port taken; `held()` is false when something else
// already has it (the caller skips then).
//
//   tests::HeldPort taken(1455);
//   if (!taken.held()) GTEST_SKIP() << "1455 is held by another program";
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace orvella::tests {

class HeldPort {
  public:
    explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (fd_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Like the program's own listener, so that an earlier sign-in's
        // closed connections do not keep this one from binding.
        const int on = 1;
        held_ = ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd_, 1) == 0;
    }
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    bool held() const { return held_; }

  private:
    int fd_;
    bool held_ = false;
};

}  // namespace orvella::tests
