#pragma once
// The texts the blocking entry points build around a fetch: the address with
// its size limit written into it, and the hint added to a command's time-out.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvella::tiles::fetch::detail {

// "orvella-download:ADDRESS" at or above the download limit, else
// "orvella-download-limit:N:ADDRESS".
std::string with_limit(std::string_view address, std::uint64_t limit);
// A time-out message with the hint that large files belong in the background
// download; any other message unchanged.
std::string timeout_hint(std::string message);

}  // namespace orvella::tiles::fetch::detail
