#include <nlohmann/json.hpp>

#include "analysis/runs.hpp"

namespace orvella::analysis {

base::Result<ToolOutput> run_convex_hull(ToolHost&, const nlohmann::json&) {
    return base::fail("Minimum Bounding Geometry: not available in this build");
}

base::Result<ToolOutput> run_feature_to_point(ToolHost&, const nlohmann::json&) {
    return base::fail("Feature To Point: not available in this build");
}

base::Result<ToolOutput> run_export_features(ToolHost&, const nlohmann::json&) {
    return base::fail("Export Features: not available in this build");
}

}  // namespace orvella::analysis
