#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_select_by_location(ToolHost&, const nlohmann::json&) {
    return base::fail("Select Layer By Location: not available in this build");
}

}  // namespace orvella::analysis
