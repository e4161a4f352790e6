#include "tiles/vector/releases.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace orvella::tiles::overture {

namespace {

constexpr std::string_view kDefaultCatalogue = "https://stac.overturemaps.org";
constexpr std::size_t kMaxReleaseName = 32;

// The release a link names, when it is a child link whose name passes the check.
std::optional<std::string> child_release(const nlohmann::json& link) {
    if (!link.is_object()) return std::nullopt;
    const auto rel = link.find("rel");
    if (rel == link.end() || !rel->is_string() || rel->get_ref<const std::string&>() != "child")
        return std::nullopt;
    auto name = release_of_link(link);
    if (!name || !check_release(*name)) return std::nullopt;
    return name;
}

// Counts one item of the walk; the walk stops once the count is spent.
void count_item(ReleaseWalk& walk) {
    if (walk.left > 0) --walk.left;
    if (walk.left == 0) walk.done = true;
}

// A letter or digit of ASCII, "-" or ".": what release names and host names
// are made of.
bool name_char(char c) {
    return base::text::is_ascii_letter(c) || base::text::is_ascii_digit(c) || c == '-' || c == '.';
}

// Whether `address` (its trailing slashes taken off) is "https://" and one host
// name, with a port perhaps, and nothing else: no path, query, user or
// second address for the prefix test of links to be fooled by.
bool one_https_host(std::string_view address) {
    constexpr std::string_view kScheme = "https://";
    if (!address.starts_with(kScheme)) return false;
    const std::string_view authority = address.substr(kScheme.size());
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    for (const char c : host) {
        if (!name_char(c)) return false;
    }
    if (colon == std::string_view::npos) return true;
    const std::string_view port = authority.substr(colon + 1);
    return port.size() <= 5 && base::text::all_ascii_digits(port);
}

}  // namespace

std::string catalogue_base() {
    std::string_view chosen = kDefaultCatalogue;
    if (const char* setting = std::getenv("ORVELLA_OVERTURE_CATALOGUE"); setting != nullptr) {
        std::string_view candidate(setting);
        while (!candidate.empty() && candidate.back() == '/') candidate.remove_suffix(1);
        // Anything but an https address of one host leaves the default.
        if (one_https_host(candidate)) chosen = candidate;
    }
    return std::string(chosen);
}

std::optional<std::string> release_of_link(const nlohmann::json& link) {
    if (!link.is_object()) return std::nullopt;
    const auto href = link.find("href");
    if (href == link.end() || !href->is_string()) return std::nullopt;
    const std::string_view text = href->get_ref<const std::string&>();
    const std::string base = catalogue_base();
    if (base.empty() || !text.starts_with(base)) return std::nullopt;
    std::string_view rest = text.substr(base.size());
    // The base must end where the host does: "https://host.example" is no
    // prefix of a link to "https://host.example.other/...".
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('/')));
}

bool check_release(std::string_view name) {
    if (name.empty() || name.size() > kMaxReleaseName || name.find("..") != std::string_view::npos)
        return false;
    for (const char c : name) {
        if (!name_char(c)) return false;
    }
    return true;
}

void first_release_link(ReleaseWalk& walk, const nlohmann::json& link) {
    count_item(walk);
    if (auto name = child_release(link)) walk.release = std::move(name);
}

void latest_release_link(ReleaseWalk& walk, const nlohmann::json& link) {
    count_item(walk);
    auto name = child_release(link);
    // Byte order over the common length, then the longer one is greater:
    // exactly the ordering of std::string.
    if (name && (!walk.release || *walk.release < *name)) walk.release = std::move(name);
}

std::optional<std::string> latest_release(const nlohmann::json& links) {
    if (!links.is_array()) return std::nullopt;
    ReleaseWalk walk;
    for (const auto& link : links) {
        if (walk.done) break;
        if (walk.release) {
            latest_release_link(walk, link);
        } else {
            first_release_link(walk, link);
        }
    }
    return walk.release;
}

}  // namespace orvella::tiles::overture
