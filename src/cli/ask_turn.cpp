// Placeholder until its writer lands.
#include <stdexcept>

#include "cli/ask.hpp"

namespace orvella::cli {

void drive_ask_turn(assistant::Agent&, std::string_view, engine::Session&,
                    const std::optional<std::string>&, bool) { throw std::logic_error("Placeholder until its writer lands"); }
std::string trace_entry(const assistant::ProviderRequest&, const assistant::SendResult&) { throw std::logic_error("Placeholder until its writer lands"); }
std::optional<EventLine> event_line(const assistant::AgentEvent&) { throw std::logic_error("Placeholder until its writer lands"); }
base::Result<void> report_events(const assistant::Agent&) { throw std::logic_error("Placeholder until its writer lands"); }

}  // namespace orvella::cli
