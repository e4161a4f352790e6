#pragma once
// Which asset addresses of the hosted STAC catalogue must be signed by its
// token service before they can be read: files on Azure Blob Storage.
#include <string_view>

namespace orvella::tiles::catalogs::stac {

// True for an https address whose host (user part and port left out) ends in
// ".blob.core.windows.net", letter case ignored; the fragment plays no part.
bool needs_signing(std::string_view address);

}  // namespace orvella::tiles::catalogs::stac
