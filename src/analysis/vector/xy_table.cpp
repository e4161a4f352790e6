#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_xy_table_to_point(ToolHost&, const nlohmann::json&) {
    return base::fail("XY Table To Point: not available in this build");
}

}  // namespace orvella::analysis
