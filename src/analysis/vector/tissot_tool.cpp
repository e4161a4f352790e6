// PLACEHOLDER until the tool lands: answers as every unbuilt tool does.
#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_tissot(ToolHost&, const nlohmann::json&) {
    return base::fail("Tissot's Indicatrix: not available in this build");
}

}  // namespace orvella::analysis
