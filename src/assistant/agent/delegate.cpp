// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/agent/agent.hpp"
#include "assistant/agent/prompt.hpp"

namespace orvella::assistant {

bool Agent::needs_agent_approval(const ToolCall&) const { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::delegate(const ToolCall&, engine::Session&) { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::child_step(AgentAction) { throw std::logic_error("Placeholder until its writer lands"); }
void Agent::copy_child_events() { throw std::logic_error("Placeholder until its writer lands"); }

ToolDefinition agent::delegate_definition(std::span<const chatgpt::CodingAgent* const>) { throw std::logic_error("Placeholder until its writer lands"); }

}  // namespace orvella::assistant
