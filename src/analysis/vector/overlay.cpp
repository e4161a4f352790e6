#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_clip(ToolHost&, const nlohmann::json&) {
    return base::fail("Clip: not available in this build");
}

base::Result<ToolOutput> run_erase(ToolHost&, const nlohmann::json&) {
    return base::fail("Erase: not available in this build");
}

}  // namespace orvella::analysis
