// Placeholder until its writer lands.
#include <stdexcept>

#include "cli/ask.hpp"
#include "cli/cli.hpp"

namespace orvella::cli {

base::Result<void> ask_subcommand(const Args&, engine::Session&) { throw std::logic_error("Placeholder until its writer lands"); }

}  // namespace orvella::cli
