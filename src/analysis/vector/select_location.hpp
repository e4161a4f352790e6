#pragma once
// Select Layer By Location: the features of one layer that meet the features
// of another, or lie within a distance on the ground of them, or (inverted)
// do not. Shapes are tested in the plane (spherical Web Mercator) by GEOS.
#include <nlohmann/json_fwd.hpp>

#include "analysis/tool.hpp"
#include "base/result.hpp"

namespace orvella::analysis::select_location {

// The tool on that many threads (0: every usable core); the selection does
// not depend on the number.
base::Result<ToolOutput> run(ToolHost& host, const nlohmann::json& params, unsigned threads);

}  // namespace orvella::analysis::select_location
