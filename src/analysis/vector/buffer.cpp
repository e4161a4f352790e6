#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_buffer(ToolHost&, const nlohmann::json&) {
    return base::fail("Buffer: not available in this build");
}

}  // namespace orvella::analysis
