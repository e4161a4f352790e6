// Placeholder until its writer lands.
#include "assistant/tools/text_limits.hpp"

#include <stdexcept>

namespace orvella::assistant::tools {
const std::string_view kTruncationMarker =
    "\n… output truncated; request fewer rows or a narrower query …\n";
std::string truncate_middle(std::span<const char32_t>, std::uint64_t, std::size_t) {
    throw std::logic_error("placeholder");
}
std::string json_preview(nlohmann::json) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::tools
