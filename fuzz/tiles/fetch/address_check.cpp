// Runs arbitrary text through the web address check: the address before the
// first line break, an optional referring document after it. Nothing may
// crash, and the classification must hold together: an address that passes
// is never on a Never host, a referring document only ever adds refusals, and
// a host written as an IP address gets exactly that address's reach.
#include "tiles/fetch/address_check.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"

namespace {

using namespace orvella::tiles::fetch;
namespace text = orvella::base::text;

void check(bool ok) {
    if (!ok) std::abort();
}

bool plain_web(std::string_view address) {
    return text::starts_with_ignore_case(address, "http://") ||
           text::starts_with_ignore_case(address, "https://");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string_view address = input.substr(0, nl);
    std::optional<std::string_view> referrer;
    if (nl != std::string_view::npos) referrer = input.substr(nl + 1);

    const HostReach reach = host_reach(address);
    check(reach == host_reach(address));

    const auto alone = check_address(address);
    const auto referred = check_address(address, referrer);
    check(alone == check_address(address));
    // A referring document can only refuse more, never less.
    if (!referred) check(!alone);
    if (plain_web(address) && !alone) check(reach != HostReach::Never);
    if (plain_web(address) && !referred && referrer && host_reach(*referrer) == HostReach::Public)
        check(reach == HostReach::Public);

    // The text as an IP address: its reach is the reach of a host written so.
    if (const auto ip = IpAddress::parse(address)) {
        const HostReach direct = ip_reach(*ip);
        if (address.find_first_of("/?#@[]") == std::string_view::npos) {
            const std::string url = ip->v6 ? "http://[" + std::string(address) + "]/"
                                           : "http://" + std::string(address) + "/";
            check(host_reach(url) == direct);
        }
        check(IpAddress::parse(address) == ip);
    }
    return 0;
}
