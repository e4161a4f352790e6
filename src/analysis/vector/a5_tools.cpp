// PLACEHOLDER until the tool lands: answers as every unbuilt tool does.
#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_a5_grid(ToolHost&, const nlohmann::json&) {
    return base::fail("A5 Grid: not available in this build");
}

base::Result<ToolOutput> run_a5_aggregate(ToolHost&, const nlohmann::json&) {
    return base::fail("Aggregate Points to A5: not available in this build");
}

}  // namespace orvella::analysis
