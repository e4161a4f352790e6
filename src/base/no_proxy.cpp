/*
 * Walks the list entry by entry, comparing lowercased copies, and stops at the first entry that
 * covers the host.
 */
#include "base/no_proxy.hpp"

#include <string>

#include "base/text.hpp"

namespace orvella::base {

bool no_proxy_matches(std::string_view list, std::string_view host) {
    const std::string h = text::ascii_lowercase(host);
    std::string_view rest = list;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view entry = text::trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (entry == "*") return true;
        while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        // Blank entries, as in "a,,b", name nothing; an empty suffix would match a host that ends
        // in ".".
        if (entry.empty()) continue;
        const std::string e = text::ascii_lowercase(entry);
        // The byte before the suffix must be a dot: "example.com" covers "a.example.com" but not
        // "badexample.com".
        if (h == e || (h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.'))
            return true;
    }
    return false;
}

}  // namespace orvella::base
