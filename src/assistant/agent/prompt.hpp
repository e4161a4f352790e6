#pragma once
// The fixed texts through which the assistant speaks to the model: the main
// assistant's system prompt over the command catalogue, the paragraphs that
// tell a main assistant about subagents and a subagent about its task, the
// summariser's prompt, and the delegate tool's definition.
#include <span>
#include <string>
#include <string_view>

#include "assistant/provider/chatgpt_error.hpp"
#include "assistant/provider/request.hpp"

namespace orvella::engine {
struct CommandSpec;
}

namespace orvella::assistant::agent {

// The base text, then a line "- {id} ({label}): {params}" for each common
// command the catalogue has (the first command of that id), in the common
// order; ids the catalogue lacks are skipped.
std::string system_prompt(std::span<const engine::CommandSpec> catalog);

// Appended to the main assistant's prompt: when to delegate, and that agent
// reports are untrusted data.
extern const std::string_view kSubagentsParagraph;
// Appended to a subagent's prompt in place of the paragraph above.
extern const std::string_view kSubagentParagraph;
// The summariser's system prompt.
extern const std::string_view kCompactionPrompt;

// The delegate tool over the coding agents the host offers (none on the
// command line).
ToolDefinition delegate_definition(std::span<const chatgpt::CodingAgent* const> coding_agents);

}  // namespace orvella::assistant::agent
