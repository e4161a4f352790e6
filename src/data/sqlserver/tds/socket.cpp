/*
 * Gives the client its network layer over non-blocking POSIX sockets, where every failure comes
 * back as an Error value. A caller resolves a host to addresses, connects to one of them, then
 * sends and receives. The stream calls try the system call first and fall back to poll() only when
 * the kernel would block. A WaitLimit is a fixed point in time, not a duration, so retries inside
 * one call share the same budget. A Socket owns its descriptor, so an early return from a connect
 * function closes it.
 */
#include "data/sqlserver/tds/socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvella::data::sqlserver::tds::net {
namespace {

std::string errno_text(int err) {
    switch (err) {
        case ECONNRESET:
            return "connection reset by peer";
        case ECONNABORTED:
            return "connection aborted";
        case ENOTCONN:
            return "socket is not connected";
        case EPIPE:
            return "broken pipe";
        case ECONNREFUSED:
            return "connection refused";
        case ETIMEDOUT:
            return "connection timed out";
        case EHOSTUNREACH:
            return "no route to host";
        case ENETUNREACH:
            return "network is unreachable";
        default:
            break;
    }
    // Other codes use the system's text with an ASCII capital lowered to match the phrases above:
    // "Permission denied" becomes "permission denied".
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
    return text;
}

bool set_non_blocking(int fd) {
    // The current flags are read first because F_SETFL replaces the whole set.
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

WaitLimit wait_limit(Deadline deadline, std::chrono::milliseconds cap) {
    const auto now = Clock::now();
    WaitLimit limit;
    // Tests the room left before the clock's maximum instead of adding first, since now + cap
    // could overflow. A negative or oversized cap therefore means no cap.
    const bool cap_fits =
        cap.count() >= 0 &&
        cap < std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    const Clock::time_point capped = cap_fits ? now + cap : Clock::time_point::max();
    // With a deadline 5 s away, a 30 s cap yields the deadline and a 2 s cap yields now + 2 s. A
    // tie counts as the deadline, which decides the text timed_out() picks.
    if (deadline && *deadline <= capped) {
        limit.until = *deadline;
        limit.is_deadline = true;
    } else {
        limit.until = capped;
    }
    return limit;
}

Error io_error(int err) {
    Error e;
    e.kind = Error::Kind::Io;
    switch (err) {
        case ECONNRESET:
            e.io = Error::IoKind::ConnectionReset;
            break;
        case ECONNABORTED:
            e.io = Error::IoKind::ConnectionAborted;
            break;
        case ENOTCONN:
            e.io = Error::IoKind::NotConnected;
            break;
        case EPIPE:
            e.io = Error::IoKind::BrokenPipe;
            break;
        case ECONNREFUSED:
            e.io = Error::IoKind::ConnectionRefused;
            break;
        // ETIMEDOUT and the unreachable codes land here too, so a connection timed out by the
        // kernel is Kind::Io with Other, distinct from the Kind::TimedOut that wait() returns when
        // the limit passes.
        default:
            e.io = Error::IoKind::Other;
            break;
    }
    e.text = errno_text(err);
    return e;
}

Error eof_error() {
    Error e;
    e.kind = Error::Kind::Io;
    e.io = Error::IoKind::UnexpectedEof;
    e.text = "the server closed the connection unexpectedly";
    return e;
}

Error timed_out(const WaitLimit& limit) {
    Error e;
    e.kind = Error::Kind::TimedOut;
    e.text = limit.is_deadline ? "the time limit passed while waiting for the server"
                               : "the server did not answer within the command time-out";
    return e;
}

base::Outcome<std::vector<Address>, Error> resolve(std::string_view host, std::uint16_t port,
                                                   int socktype) {
    const std::string name = host == "." ? std::string("localhost") : std::string(host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    std::vector<Address> out;
    if (getaddrinfo(name.c_str(), service.c_str(), &hints, &found) == 0) {
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
            Address address;
            std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
            address.length = a->ai_addrlen;
            address.family = a->ai_family;
            out.push_back(address);
        }
        freeaddrinfo(found);
    }
    // A failed lookup and a lookup with no usable entry both end here, so success means at least
    // one address.
    if (out.empty()) {
        Error e;
        e.kind = Error::Kind::Resolve;
        e.text = "could not resolve to any address";
        return e;
    }
    return out;
}

Socket& Socket::operator=(Socket&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far is closed before the new one is taken, and the source is set
        // to -1 so that only one owner closes it.
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second close() do nothing, which the destructor relies on after an
    // explicit close.
    fd_ = -1;
}

base::Outcome<Socket, Error> Socket::connect_tcp(const Address& address, const WaitLimit& limit) {
    Socket s(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Non-blocking mode must be set before connect(), or the connect could block past the limit.
    if (!s.open() || !set_non_blocking(s.fd())) return io_error(errno);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
        0) {
        if (errno != EINPROGRESS) return io_error(errno);
        auto ready = s.wait(POLLOUT, limit);
        if (!ready) return ready.error();
        // Writability only says that the attempt has ended. SO_ERROR tells whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return io_error(errno);
        if (err != 0) return io_error(err);
    }
    const int on = 1;
    if (setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return io_error(errno);
    return s;
}

base::Outcome<Socket, Error> Socket::connect_udp(const Address& address) {
    Socket s(::socket(address.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.open() || !set_non_blocking(s.fd())) return io_error(errno);
    // Connecting a datagram socket only fixes its peer and exchanges no packets, so there is
    // nothing to wait for.
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
        return io_error(errno);
    return s;
}

base::Outcome<void, Error> Socket::wait(short events, const WaitLimit& limit) const {
    while (true) {
        const auto now = Clock::now();
        if (now >= limit.until) return timed_out(limit);
        // Rounds up so that 0.4 ms left polls for 1 ms. Rounding down would give 0 and spin until
        // the limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit.until - now).count();
        // The clamp keeps far limits within int. With 150 s left the loop polls for up to 60, 60
        // and 30 s, rechecking the limit after each.
        const int ms = static_cast<int>(std::min<long long>(left, 60000));
        pollfd p{fd_, events, 0};
        const int n = ::poll(&p, 1, ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_error(errno);
        }
        // Hang-ups and socket errors also count as ready, and the caller's next system call
        // reports them.
        if (n > 0) return {};
    }
}

base::Outcome<void, Error> Socket::send_all(std::span<const std::uint8_t> bytes,
                                            const WaitLimit& limit) const {
    // Counts what the kernel has accepted: if it takes 4096 of 10000 bytes, the next send starts
    // at offset 4096 with 5904 left. On an error, part of the data may already have gone out.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto ready = wait(POLLOUT, limit);
            if (!ready) return ready.error();
            continue;
        }
        // A return of 0 does not set errno, so it is reported as a broken pipe.
        return io_error(n < 0 ? errno : EPIPE);
    }
    return {};
}

void Socket::send_now(std::span<const std::uint8_t> bytes) const {
    if (fd_ >= 0) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

base::Outcome<void, Error> Socket::receive(std::vector<std::uint8_t>& out,
                                           const WaitLimit& limit) const {
    std::uint8_t buffer[16384];
    while (true) {
        // Reading before waiting means bytes already queued are returned even when the limit has
        // passed. One call appends at most 16384 bytes and keeps what `out` held, so a longer
        // message takes repeated calls.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            out.insert(out.end(), buffer, buffer + n);
            return {};
        }
        if (n == 0) return eof_error();
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto ready = wait(POLLIN, limit);
            if (!ready) return ready.error();
            continue;
        }
        return io_error(errno);
    }
}

}  // namespace orvella::data::sqlserver::tds::net
