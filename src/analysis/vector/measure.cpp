#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_calculate_geometry(ToolHost&, const nlohmann::json&) {
    return base::fail("Calculate Geometry Attributes: not available in this build");
}

}  // namespace orvella::analysis
