// The SQL Server Browser's answer to "which TCP port has this instance?":
// one CLNT_UCAST_INST datagram to UDP 1434 (or the port given), read back as
// SVR_RESP, "ServerName;H;InstanceName;I;IsClustered;No;Version;V;tcp;P;;".
// UDP may lose either datagram, so the question is asked up to three times,
// each answer awaited for about a second, all within the caller's deadline.
#include "data/sqlserver/tds/browser.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include "base/text.hpp"
#include "data/sqlserver/tds/client.hpp"
#include "data/sqlserver/tds/socket.hpp"

namespace orvella::data::sqlserver::tds {
namespace {

constexpr std::uint8_t kClientUnicastInstance = 0x04;
constexpr std::uint8_t kServerResponse = 0x05;
constexpr int kTries = 3;
constexpr std::chrono::milliseconds kPerTry{1000};

// The tcp port of `instance` in the answer's text (several instances may be
// listed, each closed by ";;"); none when it is not there.
std::optional<std::uint16_t> port_in_text(std::string_view text, std::string_view instance) {
    while (!text.empty()) {
        const auto end = text.find(";;");
        std::string_view entry = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
        std::string_view name, tcp;
        while (!entry.empty()) {
            const auto k_end = entry.find(';');
            const std::string_view key = entry.substr(0, k_end);
            if (k_end == std::string_view::npos) break;
            entry.remove_prefix(k_end + 1);
            const auto v_end = entry.find(';');
            const std::string_view value = entry.substr(0, v_end);
            entry = v_end == std::string_view::npos ? std::string_view{} : entry.substr(v_end + 1);
            if (base::text::eq_ignore_ascii_case(key, "InstanceName")) name = value;
            if (base::text::eq_ignore_ascii_case(key, "tcp")) tcp = value;
        }
        if (!name.empty() && base::text::eq_ignore_ascii_case(name, instance)) {
            unsigned value = 0;
            const auto [ptr, ec] = std::from_chars(tcp.data(), tcp.data() + tcp.size(), value);
            if (ec != std::errc{} || ptr != tcp.data() + tcp.size() || value == 0 || value > 65535)
                return std::nullopt;
            return static_cast<std::uint16_t>(value);
        }
    }
    return std::nullopt;
}

}  // namespace

namespace browser {

std::vector<std::uint8_t> request(std::string_view instance) {
    std::vector<std::uint8_t> out{kClientUnicastInstance};
    out.insert(out.end(), instance.begin(), instance.end());
    out.push_back(0);
    return out;
}

std::optional<std::uint16_t> port_in_answer(std::span<const std::uint8_t> datagram,
                                            std::string_view instance) {
    if (datagram.size() < 3 || datagram[0] != kServerResponse) return std::nullopt;
    const std::size_t length = datagram[1] | (datagram[2] << 8);
    if (length > datagram.size() - 3) return std::nullopt;
    return port_in_text(
        std::string_view(reinterpret_cast<const char*>(datagram.data() + 3), length), instance);
}

}  // namespace browser

base::Outcome<std::uint16_t, Error> instance_port(std::string_view host, std::string_view instance,
                                                  std::uint16_t browser_port, Deadline deadline) {
    Error unknown;
    unknown.kind = Error::Kind::Other;
    unknown.text = "the SQL Server Browser of " + std::string(base::text::first_chars(host, 128)) +
                   " has no instance " + std::string(base::text::first_chars(instance, 128));
    if (instance.empty() || instance.size() > 32 || base::text::has_control(instance))
        return unknown;

    auto addresses = net::resolve(host, browser_port, SOCK_DGRAM);
    if (!addresses) return addresses.error();
    const std::vector<std::uint8_t> request = browser::request(instance);

    for (const net::Address& address : *addresses) {
        auto socket = net::Socket::connect_udp(address);
        if (!socket) continue;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            const net::WaitLimit limit = net::wait_limit(deadline, kPerTry);
            socket->send_now(request);
            while (true) {
                auto ready = socket->wait(POLLIN, limit);
                if (!ready) {
                    if (limit.is_deadline) return ready.error();
                    break;  // no answer to this try
                }
                std::uint8_t answer[65536];
                const ssize_t n = ::recv(socket->fd(), answer, sizeof answer, 0);
                if (n < 0) {
                    // An ICMP "port unreachable" shows as ECONNREFUSED: nobody
                    // answers at this address; a later try may fare better.
                    if (errno == EINTR || errno == EAGAIN) continue;
                    break;
                }
                if (n < 3 || answer[0] != kServerResponse) continue;  // not an answer
                if (auto port = browser::port_in_answer(
                        std::span<const std::uint8_t>(answer, static_cast<std::size_t>(n)),
                        instance))
                    return *port;
                return unknown;
            }
        }
    }
    return unknown;
}

}  // namespace orvella::data::sqlserver::tds
