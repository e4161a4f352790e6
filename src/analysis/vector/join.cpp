#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_spatial_join(ToolHost&, const nlohmann::json&) {
    return base::fail("Spatial Join: not available in this build");
}

base::Result<ToolOutput> run_count_points(ToolHost&, const nlohmann::json&) {
    return base::fail("Summarize Within: not available in this build");
}

}  // namespace orvella::analysis
