// Placeholder until its writer lands.
#include "assistant/tools/search.hpp"

#include <stdexcept>

namespace orvella::assistant::tools {
base::Result<std::vector<std::string>> search_query(const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
std::uint32_t match_score(std::span<const std::string>, std::string_view, std::string_view,
                          std::string_view, std::string_view) {
    throw std::logic_error("placeholder");
}
std::optional<std::pair<std::uint32_t, nlohmann::json>> command_match(std::span<const std::string>,
                                                                      const engine::CommandSpec&) {
    throw std::logic_error("placeholder");
}
std::optional<std::pair<std::uint32_t, nlohmann::json>> tool_match(std::span<const std::string>,
                                                                   const analysis::ToolSpec&) {
    throw std::logic_error("placeholder");
}
base::Result<nlohmann::json> search_commands(const engine::Session&, const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
base::Result<nlohmann::json> search_tools(const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::tools
