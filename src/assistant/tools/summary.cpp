// Placeholder until its writer lands.
#include "assistant/tools/summary.hpp"

#include <stdexcept>

namespace orvella::assistant::tools {
std::string project_summary(const engine::Session&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::tools
