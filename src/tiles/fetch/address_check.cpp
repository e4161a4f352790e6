#include "tiles/fetch/address_check.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "data/s3_address.hpp"
#include "tiles/fetch/forms.hpp"
#include "tiles/fetch/s3.hpp"

namespace orvella::tiles::fetch {

namespace {

namespace text = base::text;

constexpr std::string_view kSavedS3Prefix = data::S3Address::kPrefix;

// Cloud metadata services, never fetched whatever they resolve to. Compared
// before the local-name suffixes, so the fully qualified name under
// ".internal" is refused rather than counted as local network.
constexpr std::string_view kMetadataHosts[] = {"metadata", "instance-data",
                                               "metadata.google.internal"};

HostReach ipv4_reach(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    // 0.0.0.0/8 ("this network") and 240.0.0.0/4 (reserved, broadcast
    // included) cannot name a server: connecting to 0.x reaches this computer
    // on Linux.
    if (a == 0 || a >= 240) return HostReach::Never;
    if (a == 169 && b == 254) return HostReach::Never;
    (void)c;
    (void)d;
    if (a == 10 || a == 127) return HostReach::LocalNetwork;
    if (a == 100 && (b & 0xC0) == 64) return HostReach::LocalNetwork;
    if (a == 172 && (b & 0xF0) == 16) return HostReach::LocalNetwork;
    if (a == 192 && b == 168) return HostReach::LocalNetwork;
    return HostReach::Public;
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Reads one label of a numeric host: "0x" hexadecimal ("0x" alone is 0), a
// leading "0" octal, else decimal. Nothing when it is no number in its base.
std::optional<std::uint64_t> numeric_label(std::string_view label) {
    int base = 10;
    if (label.starts_with("0x")) {
        label.remove_prefix(2);
        if (label.empty()) return 0;
        base = 16;
    } else if (label.size() >= 2 && label[0] == '0') {
        label.remove_prefix(1);
        base = 8;
    }
    if (label.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), value, base);
    if (ec != std::errc() || end != label.data() + label.size()) return std::nullopt;
    return value;
}

// The reach of a host written as numbers ("127.1", "0x7f.1", "2130706433"),
// or nothing when the host is not numeric.
std::optional<HostReach> numeric_host_reach(std::string_view host) {
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const std::string_view last = labels.back();
    const bool numeric = !last.empty() && (text::all_ascii_digits(last) ||
                                           (last.size() >= 2 && last.starts_with("0x")));
    if (!numeric) return std::nullopt;
    if (labels.size() > 4) return HostReach::Never;
    std::vector<std::uint64_t> numbers;
    for (const auto label : labels) {
        const auto n = numeric_label(label);
        if (!n) return HostReach::Never;
        numbers.push_back(*n);
    }
    const std::size_t n = numbers.size();
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (numbers[i] > 255) return HostReach::Never;
    const unsigned low_bits = 8 * static_cast<unsigned>(5 - n);
    if (low_bits < 64 && numbers.back() >= (std::uint64_t{1} << low_bits)) return HostReach::Never;
    std::uint32_t value = static_cast<std::uint32_t>(numbers.back());
    for (std::size_t i = 0; i + 1 < n; ++i)
        value |= static_cast<std::uint32_t>(numbers[i]) << (24 - 8 * i);
    return ipv4_reach(static_cast<std::uint8_t>(value >> 24),
                      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value));
}

// %XX escapes decoded, as the HTTP client decodes a host before it resolves
// it; a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && text::hex_digit(s[i + 1]) >= 0 &&
            text::hex_digit(s[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(text::hex_digit(s[i + 1]) * 16 + text::hex_digit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The host of a web address as the reach rules read it: authority after
// "://", user information dropped, port or brackets taken off, trailing dots
// removed, ASCII lower-cased. Nothing when there is no "://".
std::optional<std::pair<std::string, bool>> host_of(std::string_view address) {
    const auto parts = authority_of(address);
    if (!parts) return std::nullopt;
    const bool bracketed = parts->authority.starts_with('[');
    std::string h = bracketed ? std::string(parts->host) : percent_decode(parts->host);
    while (!h.empty() && h.back() == '.') h.pop_back();
    return std::pair{text::ascii_lowercase(h), bracketed};
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress ip;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.empty() || text.size() > 96) return std::nullopt;
    std::string s(text);
    if (s.find(':') != std::string::npos) {
        // A zone id ("%eth0", or "%25eth0" as written in an address) names an
        // interface, not another address.
        if (const std::size_t pct = s.find('%'); pct != std::string::npos) s.resize(pct);
        IpAddress ip;
        ip.v6 = true;
        if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
        return ip;
    }
    IpAddress ip;
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
    return ip;
}

HostReach ip_reach(const IpAddress& ip) {
    const auto& b = ip.bytes;
    if (!ip.v6) return ipv4_reach(b[0], b[1], b[2], b[3]);
    // IPv6 forms that carry an IPv4 address reach that IPv4 address:
    // IPv4-mapped ::ffff:a.b.c.d, IPv4-compatible ::a.b.c.d, NAT64
    // 64:ff9b::a.b.c.d and 6to4 2002:aabb:ccdd::/48.
    if (all_zero(b.data(), 10) && b[10] == 0xff && b[11] == 0xff)
        return ipv4_reach(b[12], b[13], b[14], b[15]);
    // IPv4-translated ::ffff:0:a.b.c.d (stateless translation).
    if (all_zero(b.data(), 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0)
        return ipv4_reach(b[12], b[13], b[14], b[15]);
    if (all_zero(b.data(), 12)) {
        if (all_zero(b.data() + 12, 3) && b[15] <= 1)
            return b[15] == 0 ? HostReach::Never : HostReach::LocalNetwork;
        return ipv4_reach(b[12], b[13], b[14], b[15]);
    }
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && all_zero(b.data() + 4, 8))
        return ipv4_reach(b[12], b[13], b[14], b[15]);
    // NAT64 for local use (64:ff9b:1::/48) translates into a network of
    // its operator's own.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0x00 &&
        b[5] == 0x01)
        return HostReach::LocalNetwork;
    if (b[0] == 0x20 && b[1] == 0x02) return ipv4_reach(b[2], b[3], b[4], b[5]);
    if (b[0] == 0xfe && (b[1] & 0xC0) == 0x80) return HostReach::Never;
    // Multicast names no server.
    if (b[0] == 0xff) return HostReach::Never;
    // Unique local fc00::/7 and the old site-local fec0::/10.
    if ((b[0] & 0xFE) == 0xfc) return HostReach::LocalNetwork;
    if (b[0] == 0xfe && (b[1] & 0xC0) == 0xC0) return HostReach::LocalNetwork;
    return HostReach::Public;
}

HostReach host_reach(std::string_view address) {
    const auto found = host_of(address);
    if (!found) return HostReach::Never;
    const std::string& host = found->first;
    if (host.find(':') != std::string::npos) {
        // Only an IPv6 address may hold a colon; anything else can't be read.
        if (const auto ip = IpAddress::parse(host); ip && ip->v6) return ip_reach(*ip);
        return HostReach::Never;
    }
    if (const auto ip = IpAddress::parse(host)) return ip_reach(*ip);
    if (const auto reach = numeric_host_reach(host)) return *reach;
    for (const auto name : kMetadataHosts)
        if (host == name) return HostReach::Never;
    if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
        host.ends_with(".internal"))
        return HostReach::LocalNetwork;
    return HostReach::Public;
}

std::optional<AddressRefusal> address_refusal(std::string_view address_in,
                                              std::optional<std::string_view> referrer) {
    // S3 and anonymous forms unwrap into the address that is really fetched;
    // each round leaves a shorter text or a plain web address, so the loop
    // ends. Dropped prefixes only move the view: no copy per round.
    std::string owner(address_in);
    std::string_view address = owner;
    while (true) {
        if (address.starts_with(kSavedS3Prefix)) {
            auto resolved = s3::web_address(address);
            if (!resolved) return AddressRefusal{resolved.error()};
            if (!*resolved) return AddressRefusal{"not a saved S3 address"};
            if (**resolved == address) break;
            owner = std::move(**resolved);
            address = owner;
            continue;
        }
        if (address.starts_with(kAnonymousPrefix)) {
            const std::string_view rest = address.substr(kAnonymousPrefix.size());
            if (rest.starts_with(kSavedS3Prefix)) return AddressRefusal{"not a saved S3 address"};
            if (!text::starts_with_ignore_case(rest, "s3://")) {
                address = rest;
                continue;
            }
        } else if (!text::starts_with_ignore_case(address, "s3://")) {
            break;
        }
        // An s3:// address, anonymous or through the connection serving
        // its bucket, is checked as the object's web address.
        auto web = s3::object_address(address);
        if (!web) return AddressRefusal{web.error()};
        if (*web == address) break;
        owner = std::move(*web);
        address = owner;
    }

    const auto named = [&](std::string_view what, bool reach = false) {
        return AddressRefusal{redact(address) + std::string(what), reach};
    };
    if (!text::starts_with_ignore_case(address, "http://") &&
        !text::starts_with_ignore_case(address, "https://"))
        return named(": only http:// and https:// addresses are fetched");
    if (text::has_control(address, /*white_space_too=*/true))
        return named(": the address has spaces in it");
    switch (host_reach(address)) {
        case HostReach::Never:
            return named(": that address is never fetched", /*reach=*/true);
        case HostReach::LocalNetwork:
            if (referrer && host_reach(*referrer) == HostReach::Public)
                return named(": a document on the web can't point into the local network",
                             /*reach=*/true);
            return std::nullopt;
        case HostReach::Public:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> check_address(std::string_view address,
                                         std::optional<std::string_view> referrer) {
    auto refused = address_refusal(address, referrer);
    if (!refused) return std::nullopt;
    return std::move(refused->message);
}

}  // namespace orvella::tiles::fetch
