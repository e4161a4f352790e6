#pragma once
// The documentation pages as MCP resources ("orvella://docs/" and the page
// path) and the skills as MCP prompts.
#include <nlohmann/json.hpp>
#include <span>

#include "assistant/mcp/server.hpp"
#include "assistant/skills/skill.hpp"
#include "base/result.hpp"

namespace orvella::assistant::mcp {

// {"resources": one entry per documentation page, in page order}.
nlohmann::json resource_list();
// {"contents": [{"mimeType", "text", "uri"}]} of params' "uri", or the error.
base::Outcome<nlohmann::json, McpError> read_resource(const nlohmann::json& params);
// {"prompts": one entry per skill, in order}.
nlohmann::json prompt_list(std::span<const skills::Skill> skills);
// {"description", "messages": [{"content", "role": "user"}]} of params'
// "name", or the error.
base::Outcome<nlohmann::json, McpError> get_prompt(std::span<const skills::Skill> skills,
                                                   const nlohmann::json& params);

}  // namespace orvella::assistant::mcp
