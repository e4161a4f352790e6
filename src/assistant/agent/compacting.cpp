// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/agent/agent.hpp"

namespace orvella::assistant {

AgentAction Agent::begin_compaction(std::size_t) { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::request_summary(std::size_t) { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::on_summary(std::size_t, const ReadResult&) { throw std::logic_error("Placeholder until its writer lands"); }

}  // namespace orvella::assistant
