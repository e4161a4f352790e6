// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/agent/agent.hpp"

namespace orvella::assistant {

std::optional<Approval> Agent::pending_approval(const engine::Session&) const { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::on_decision(Decision, engine::Session&) { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::advance(engine::Session&) { throw std::logic_error("Placeholder until its writer lands"); }
void Agent::call_outcome(engine::Session&, bool) { throw std::logic_error("Placeholder until its writer lands"); }
void Agent::record_outcome(const ToolCall&, std::string, std::string, bool) { throw std::logic_error("Placeholder until its writer lands"); }
void Agent::finish_front_call(std::string, std::string, bool) { throw std::logic_error("Placeholder until its writer lands"); }

}  // namespace orvella::assistant
