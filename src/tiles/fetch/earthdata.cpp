// The Earthdata Login token: held for the process, sent only over https to
// NASA's Earthdata service hosts, and the sign-in failure wording.
#include "tiles/fetch/earthdata.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/text.hpp"
#include "tiles/fetch/forms.hpp"

namespace orvella::tiles::earthdata {

namespace {

constexpr std::string_view kLoginHost = "urs.earthdata.nasa.gov";

// Hosts that serve Earthdata files and take the Login token.
constexpr std::array<std::string_view, 4> kServiceHosts = {
    "earthdata.nasa.gov",
    "e4ftl01.cr.usgs.gov",
    "n5eil01u.ecs.nsidc.org",
    "goldsmr4.gesdisc.eosdis.nasa.gov",
};
// Every host under these domains (data.lpdaac.earthdatacloud.nasa.gov,
// archive.podaac.earthdata.nasa.gov, data.ornldaac.earthdata.nasa.gov, ...).
constexpr std::array<std::string_view, 3> kServiceSuffixes = {
    ".earthdata.nasa.gov",
    ".earthdatacloud.nasa.gov",
    ".gesdisc.eosdis.nasa.gov",
};

struct TokenStore {
    std::mutex mutex;
    std::optional<std::string> token;
};

TokenStore& store() {
    static auto* s = new TokenStore;
    return *s;
}

std::optional<std::string> token() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return s.token;
}

}  // namespace

bool is_earthdata_host(std::string_view address) {
    constexpr std::string_view kHttps = "https://";
    if (!base::text::starts_with_ignore_case(address, kHttps)) return false;
    std::string_view host = address.substr(kHttps.size());
    host = host.substr(0, host.find_first_of("/?#"));
    if (host.empty() || host.find_first_of(":@[\\") != std::string_view::npos) return false;
    const std::string lower = base::text::ascii_lowercase(host);
    for (auto h : kServiceHosts)
        if (lower == h) return true;
    for (auto suffix : kServiceSuffixes)
        if (lower.ends_with(suffix)) return true;
    return false;
}

bool is_login_host(std::string_view address) {
    const auto parts = fetch::authority_of(address);
    if (!parts) return false;
    std::string_view host = parts->host;
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const std::string lower = base::text::ascii_lowercase(host);
    return lower == kLoginHost || lower.ends_with("." + std::string(kLoginHost));
}

std::optional<std::string> bearer_header(std::string_view address) {
    if (!is_earthdata_host(address)) return std::nullopt;
    auto t = token();
    if (!t) return std::nullopt;
    return "Bearer " + *t;
}

std::string login_message(std::string_view address) {
    // The file name: the query and fragment go first (they may hold
    // signatures, and may hold "/" themselves), then the last segment.
    std::string_view name = address.substr(0, address.find_first_of("?#"));
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    std::string message(name);
    if (has_token())
        message +=
            ": Earthdata Login didn't accept the token (it may have expired, or the dataset needs "
            "its EULA "
            "accepted on Earthdata Login)";
    else
        message +=
            ": NASA asks for an Earthdata Login token for this file: give one in Web Data \u203a "
            "NASA "
            "Earthaccess (or earthdata.login)";
    return message;
}

void set_token(std::string t) {
    // The token goes into a header line: blanks around it are dropped, and a
    // token with anything but visible ASCII in it (a line break would add
    // headers of its own) is not held, nor is an empty one.
    const std::string_view trimmed = base::text::trim(t);
    const bool sendable =
        !trimmed.empty() &&
        std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c > 0x20 && c < 0x7f; });
    std::optional<std::string> kept;
    if (sendable) kept = std::string(trimmed);
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.token = std::move(kept);
}

void clear_token() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.token.reset();
}

bool has_token() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return s.token.has_value();
}

}  // namespace orvella::tiles::earthdata
