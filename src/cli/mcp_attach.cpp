// The relay client of `mcp --attach`.
#include <stdexcept>

#include "cli/mcp.hpp"

namespace orvella::cli {

base::Result<void> run_relay_client(const Args&, bool) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::cli
