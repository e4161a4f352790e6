// Placeholder: filled in by its owner.
#include "engine/cmd/registrations.hpp"
#include "engine/session.hpp"
#include <nlohmann/json.hpp>

namespace orvella::engine::cmd {

std::vector<CommandSpec> time_commands() { return {}; }

}  // namespace orvella::engine::cmd
