// PLACEHOLDER until the tool lands: answers as every unbuilt tool does.
#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_kriging(ToolHost&, const nlohmann::json&) {
    return base::fail("Ordinary Kriging: not available in this build");
}

}  // namespace orvella::analysis
