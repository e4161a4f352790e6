// Placeholder until its writer lands.
#include "assistant/agent/prompt.hpp"

#include <stdexcept>

namespace orvella::assistant::agent {

std::string system_prompt(std::span<const engine::CommandSpec>) { throw std::logic_error("Placeholder until its writer lands"); }
const std::string_view kSubagentsParagraph = "";
const std::string_view kSubagentParagraph = "";
const std::string_view kCompactionPrompt = "";

}  // namespace orvella::assistant::agent
