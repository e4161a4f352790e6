#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_zonal_stats(ToolHost&, const nlohmann::json&) {
    return base::fail("Zonal Statistics: not available in this build");
}

}  // namespace orvella::analysis
