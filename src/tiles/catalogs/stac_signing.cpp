/*
 * Decides from the text alone whether an address lies on Azure Blob Storage, by cutting it down to
 * its host and comparing the ending.
 */
#include "tiles/catalogs/stac_signing.hpp"

#include "base/text.hpp"

namespace orvella::tiles::catalogs::stac {

bool needs_signing(std::string_view address) {
    static constexpr std::string_view kScheme = "https://";
    static constexpr std::string_view kBlobHosts = ".blob.core.windows.net";
    if (!base::text::starts_with_ignore_case(address, kScheme)) return false;
    std::string_view rest = address.substr(kScheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos)
        rest = rest.substr(0, colon);
    // Strictly longer, so the suffix alone, with no name before it, does not match.
    return rest.size() > kBlobHosts.size() && base::text::ends_with_ignore_case(rest, kBlobHosts);
}

}  // namespace orvella::tiles::catalogs::stac
