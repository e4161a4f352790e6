/*
 * Decides which addresses the sign-in and the API use. An environment variable can replace a
 * built-in address only if its value passes the matching check; otherwise the built-in one is used
 * without an error. The sign-in addresses are paths added to `issuer()`, which reads the
 * environment at each call.
 */
#include "assistant/chatgpt/endpoints.hpp"

#include <cstdlib>
#include <string>

#include "base/text.hpp"

namespace orvella::assistant::chatgpt {
namespace {

bool issuer_host_char(char c) {
    return base::text::is_ascii_letter(c) || base::text::is_ascii_digit(c) || c == '-' || c == '.';
}

// ":" and a port of 1 to 65535, or nothing at all.
bool origin_port_allowed(std::string_view rest) {
    if (rest.empty()) return true;
    // At most five digits after the colon, so `value` stays below 100000 and can't overflow.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    unsigned value = 0;
    for (const char c : rest.substr(1)) {
        if (!base::text::is_ascii_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// The chosen address: the variable's value when it is set and `allowed`
// accepts it, else the built-in one.
template <class Allowed>
std::string endpoint_from_env(std::string_view variable, std::string_view fallback,
                              Allowed allowed) {
    const char* raw = std::getenv(std::string(variable).c_str());
    if (raw != nullptr && allowed(std::string_view(raw))) return raw;
    return std::string(fallback);
}

}  // namespace

bool issuer_allowed(std::string_view origin) {
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kLoopback = "http://127.0.0.1";
    // What follows the loopback address must be empty or a port, so a longer host name that merely
    // starts with it is refused.
    if (origin.starts_with(kLoopback)) return origin_port_allowed(origin.substr(kLoopback.size()));
    if (!origin.starts_with(kHttps)) return false;
    const std::string_view rest = origin.substr(kHttps.size());
    const std::size_t host_end = rest.find(':');
    const std::string_view host = rest.substr(0, host_end);
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    // Refuses '/', '@' and '?' among others, so the value can't carry a path, user info or a
    // query.
    for (const char c : host)
        if (!issuer_host_char(c)) return false;
    // `substr` would throw if given `npos`, hence the separate case for no port.
    return origin_port_allowed(host_end == std::string_view::npos ? "" : rest.substr(host_end));
}

bool api_base_allowed(std::string_view base) {
    constexpr std::string_view kPath = "/v1";
    // The suffix test runs first, which keeps the subtraction from wrapping on a shorter text.
    return base.ends_with(kPath) && issuer_allowed(base.substr(0, base.size() - kPath.size()));
}

std::string issuer() {
    return endpoint_from_env(kIssuerVar, kDefaultIssuer, issuer_allowed);
}

std::string api_base() {
    return endpoint_from_env(kApiBaseVar, kDefaultApiBase, api_base_allowed);
}

std::string authorize_endpoint() {
    return issuer() + "/api/accounts/authorize";
}

std::string token_endpoint() {
    return issuer() + "/api/accounts/oauth/token";
}

std::string openid_configuration() {
    return issuer() + "/.well-known/openid-configuration";
}

}  // namespace orvella::assistant::chatgpt
