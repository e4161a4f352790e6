#pragma once
// The POSIX side of the TDS client: name resolution, sockets that wait with
// poll() until a limit, and errno turned into the client's errors. Every
// send uses MSG_NOSIGNAL, so a closed peer is an error and never a SIGPIPE.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/sqlserver/tds/client.hpp"

namespace orvella::data::sqlserver::tds::net {

// When one wait gives up: the caller's deadline or the per-wait cap,
// whichever comes first.
struct WaitLimit {
    Clock::time_point until;
    bool is_deadline = false;  // `until` is the caller's deadline itself
};
WaitLimit wait_limit(Deadline deadline, std::chrono::milliseconds cap);

// The client's error for an errno value (its kind and a readable text).
Error io_error(int err);
// The peer closed the connection where more was due.
Error eof_error();
Error timed_out(const WaitLimit& limit);

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = 0;
};
// The addresses of `host` ("." is the local machine) for `socktype`; a
// Resolve error "could not resolve to any address" when there is none.
base::Outcome<std::vector<Address>, Error> resolve(std::string_view host, std::uint16_t port,
                                                   int socktype);

// A non-blocking socket, closed with its owner.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { close(); }
    Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Socket& operator=(Socket&& o) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void close();

    // Opens a TCP connection to `address` before the limit; TCP no-delay set.
    static base::Outcome<Socket, Error> connect_tcp(const Address& address, const WaitLimit& limit);
    // A UDP socket connected to `address`.
    static base::Outcome<Socket, Error> connect_udp(const Address& address);

    // Waits until `events` (POLLIN / POLLOUT) or the limit.
    base::Outcome<void, Error> wait(short events, const WaitLimit& limit) const;
    // Sends all of `bytes` before the limit.
    base::Outcome<void, Error> send_all(std::span<const std::uint8_t> bytes,
                                        const WaitLimit& limit) const;
    // Sends what fits at once, never waiting (best effort: errors ignored).
    void send_now(std::span<const std::uint8_t> bytes) const;
    // Appends what arrives (at least one byte) before the limit; the peer's
    // close is an UnexpectedEof error.
    base::Outcome<void, Error> receive(std::vector<std::uint8_t>& out,
                                       const WaitLimit& limit) const;

  private:
    int fd_ = -1;
};

}  // namespace orvella::data::sqlserver::tds::net
