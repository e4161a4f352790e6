#pragma once
// The proxy exception list of the NO_PROXY environment variable, shared by
// every client that picks its proxy itself.
#include <string_view>

namespace orvella::base {

// Whether `host` (a name or an address, without port or brackets) is one of
// the comma-separated entries of `list`: "*" names every host, an entry names
// itself and every name below it (a leading "." is ignored), compared without
// regard to ASCII case; white space around entries is ignored.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace orvella::base
