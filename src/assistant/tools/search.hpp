#pragma once
// Finding commands and geoprocessing tools by words: the query's words, the
// score of one candidate, and the two searches the model calls.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace orvella::engine {
class Session;
struct CommandSpec;
}  // namespace orvella::engine
namespace orvella::analysis {
struct ToolSpec;
}

namespace orvella::assistant::tools {

// The "query" argument's words: lower-cased, split at every character that is
// neither alphabetic nor numeric, trailing "s" dropped from words of four
// bytes or more, words under two bytes left out, at most 12.
base::Result<std::vector<std::string>> search_query(const nlohmann::json& arguments);
// 3 per word the key holds, else 2 when another text holds it; the texts are
// lower-cased already.
std::uint32_t match_score(std::span<const std::string> words, std::string_view key,
                          std::string_view second, std::string_view third, std::string_view fourth);
std::optional<std::pair<std::uint32_t, nlohmann::json>> command_match(
    std::span<const std::string> words, const engine::CommandSpec& spec);
std::optional<std::pair<std::uint32_t, nlohmann::json>> tool_match(
    std::span<const std::string> words, const analysis::ToolSpec& spec);

// {"commands", "matches"} over the session's catalogue.
base::Result<nlohmann::json> search_commands(const engine::Session& session,
                                             const nlohmann::json& arguments);
// {"matches", "tools"} over the built-in and registered tools.
base::Result<nlohmann::json> search_tools(const nlohmann::json& arguments);

}  // namespace orvella::assistant::tools
