#pragma once
// The entries the MCP server lists and answers with: documentation pages as
// resources, skills as prompts, and the text result of a tool call.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "assistant/docs/sections.hpp"

namespace orvella::assistant::mcp {

// {"description": "Orvella documentation: {title} ({address})", "mimeType":
// "text/markdown", "name", "title", "uri": "orvella://docs/" and the path}.
nlohmann::json doc_resource_entry(const docs::DocPage& page);
// {"description", "name"} of one skill.
nlohmann::json prompt_entry(std::string_view name, std::string_view description);
// "{lead} '{name}'" with the name cut to a short prefix: how errors quote a
// name the client sent.
std::string quoted_name(std::string_view lead, std::string_view name);
// The member `key` of a params object when it is a string; none when params
// is no object or the member is absent or of another type.
const std::string* string_member(const nlohmann::json& params, std::string_view key);
// {"content": [{"text": the whole text, "type": "text"}], "isError"}.
nlohmann::json text_result(std::string text, bool is_error);

}  // namespace orvella::assistant::mcp
