// The mcp subcommand's server loop and mcp-register.
#include "cli/mcp.hpp"

#include <stdexcept>

namespace orvella::cli {

base::Result<void> run_mcp(engine::Session&, const Args&) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> mcp_subcommand(const Args&, engine::Session&) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<void> mcp_register_subcommand(const Args&, engine::Session&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::cli
