// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/tools/run.hpp"

namespace orvella::assistant::tools {
base::Result<nlohmann::json> read_features(const engine::Session&, const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::tools
