// Placeholder until its writer lands.
#include "assistant/tools/definitions.hpp"

#include <stdexcept>

namespace orvella::assistant::tools {
std::vector<ToolDefinition> definitions() {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::tools
