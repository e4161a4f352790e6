#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_idw_interpolation(ToolHost&, const nlohmann::json&) {
    return base::fail("IDW Interpolation: not available in this build");
}

}  // namespace orvella::analysis
