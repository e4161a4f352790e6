// Placeholder until its writer lands.
#include "assistant/agent/agent.hpp"

#include <stdexcept>

namespace orvella::assistant {

std::string agent::internal_error_message() { throw std::logic_error("Placeholder until its writer lands"); }

Agent::Agent(AssistantConfig c, const engine::Session&) : config(std::move(c)) {}
Agent::~Agent() = default;
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;
void Agent::set_skills(std::vector<skills::Skill>) { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::start(std::string_view, engine::Session&) { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::on_reply(std::uint64_t, SendResult, engine::Session&) { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::on_wait_done(std::uint64_t) { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::internal_failure(std::string_view) { throw std::logic_error("Placeholder until its writer lands"); }
AgentAction Agent::next_request() { throw std::logic_error("Placeholder until its writer lands"); }
void Agent::fail(ChatgptError) { throw std::logic_error("Placeholder until its writer lands"); }

}  // namespace orvella::assistant
