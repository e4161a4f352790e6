#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_dissolve(ToolHost&, const nlohmann::json&) {
    return base::fail("Dissolve: not available in this build");
}

base::Result<ToolOutput> run_simplify(ToolHost&, const nlohmann::json&) {
    return base::fail("Simplify: not available in this build");
}

}  // namespace orvella::analysis
