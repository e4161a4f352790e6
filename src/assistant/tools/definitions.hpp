#pragma once
// The nine tools the language model is offered: their names, descriptions and
// argument schemas, constants of the program shared by the conversation loop
// and the MCP server.
#include <vector>

#include "assistant/provider/request.hpp"

namespace orvella::assistant::tools {

// list_layers, search_commands, run_command, search_tools, describe_tool,
// run_tool, read_features, search_docs, read_doc, in that order.
std::vector<ToolDefinition> definitions();

}  // namespace orvella::assistant::tools
