// Placeholder until its writer lands.
#include "assistant/mcp/entries.hpp"

#include <stdexcept>
namespace orvella::assistant::mcp {
nlohmann::json doc_resource_entry(const docs::DocPage&) {
    throw std::logic_error("placeholder");
}
nlohmann::json prompt_entry(std::string_view, std::string_view) {
    throw std::logic_error("placeholder");
}
nlohmann::json tool_text_result(std::string, bool) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::mcp
