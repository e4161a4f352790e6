// Placeholder until its writer lands.
#include "assistant/tools/run.hpp"

#include <stdexcept>

namespace orvella::assistant {
base::Result<std::string> run_assistant_tool(engine::Session&, const ToolCall&, std::uint64_t) {
    throw std::logic_error("placeholder");
}
namespace tools {
base::Result<nlohmann::json> params_object(const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
}  // namespace tools
}  // namespace orvella::assistant
