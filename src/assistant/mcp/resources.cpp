// The documentation resources and the skill prompts.
#include "assistant/mcp/resources.hpp"

#include <stdexcept>

namespace orvella::assistant::mcp {

nlohmann::json resource_list() {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Outcome<nlohmann::json, McpError> read_resource(const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
nlohmann::json prompt_list(std::span<const skills::Skill>) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Outcome<nlohmann::json, McpError> get_prompt(std::span<const skills::Skill>,
                                                   const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::mcp
