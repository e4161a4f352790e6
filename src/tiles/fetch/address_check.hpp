#pragma once
// The check every address passes before it is fetched over the web: plain
// http(s) addresses only, no blanks or control characters, never link-local,
// unspecified, broadcast or metadata endpoints, and no way from a document on
// the public web into this computer or the local network.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvella::tiles::fetch {

enum class HostReach : std::uint8_t { Public, LocalNetwork, Never };

// An IP address: 4 bytes (IPv4) or 16 bytes (IPv6).
struct IpAddress {
    std::array<std::uint8_t, 16> bytes{};
    bool v6 = false;
    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    // Standard dotted-decimal IPv4 or IPv6 text (an IPv6 zone id is dropped).
    static std::optional<IpAddress> parse(std::string_view text);
    bool operator==(const IpAddress&) const = default;
};

// Why an address is not fetched: the message, and whether it was refused for
// where it leads (a host never fetched, or from a document on the web into
// the local network) rather than for its form, so a caller may put a reach
// refusal in its own words.
struct AddressRefusal {
    std::string message;
    bool reach = false;
};
// None: the address may be fetched; else the refusal.
std::optional<AddressRefusal> address_refusal(
    std::string_view address, std::optional<std::string_view> referrer = std::nullopt);
// `address_refusal`'s message alone.
std::optional<std::string> check_address(std::string_view address,
                                         std::optional<std::string_view> referrer = std::nullopt);
HostReach host_reach(std::string_view address);
HostReach ip_reach(const IpAddress& ip);

}  // namespace orvella::tiles::fetch
