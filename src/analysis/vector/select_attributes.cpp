// PLACEHOLDER until the tool lands: answers as every unbuilt tool does.
#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_select_by_attributes(ToolHost&, const nlohmann::json&) {
    return base::fail("Select Layer By Attribute: not available in this build");
}

}  // namespace orvella::analysis
