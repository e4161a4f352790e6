#pragma once
// The run functions of the built-in tools that are built, one per row of the
// catalogue table. Each is defined beside the code it runs on.
#include <nlohmann/json_fwd.hpp>

#include "analysis/tool.hpp"
#include "base/result.hpp"

namespace orvella::analysis {

// Spatial Join and Summarize Within (analysis/vector/join.cpp).
base::Result<ToolOutput> run_spatial_join(ToolHost& host, const nlohmann::json& params);
base::Result<ToolOutput> run_count_points(ToolHost& host, const nlohmann::json& params);
// Minimum Bounding Geometry, Feature To Point and Export Features
// (analysis/vector/features.cpp).
base::Result<ToolOutput> run_convex_hull(ToolHost& host, const nlohmann::json& params);
base::Result<ToolOutput> run_feature_to_point(ToolHost& host, const nlohmann::json& params);
base::Result<ToolOutput> run_export_features(ToolHost& host, const nlohmann::json& params);
// Calculate Geometry Attributes (analysis/vector/measure.cpp).
base::Result<ToolOutput> run_calculate_geometry(ToolHost& host, const nlohmann::json& params);
// XY Table To Point (analysis/vector/xy_table.cpp).
base::Result<ToolOutput> run_xy_table_to_point(ToolHost& host, const nlohmann::json& params);
// Zonal Statistics (analysis/vector/zonal_tool.cpp).
base::Result<ToolOutput> run_zonal_stats(ToolHost& host, const nlohmann::json& params);
// IDW Interpolation (analysis/vector/idw_tool.cpp).
base::Result<ToolOutput> run_idw_interpolation(ToolHost& host, const nlohmann::json& params);
// Clip and Erase (analysis/vector/overlay.cpp).
base::Result<ToolOutput> run_clip(ToolHost& host, const nlohmann::json& params);
base::Result<ToolOutput> run_erase(ToolHost& host, const nlohmann::json& params);
// Buffer (analysis/vector/buffer.cpp).
base::Result<ToolOutput> run_buffer(ToolHost& host, const nlohmann::json& params);
// Dissolve and Simplify (analysis/vector/generalize.cpp).
base::Result<ToolOutput> run_dissolve(ToolHost& host, const nlohmann::json& params);
base::Result<ToolOutput> run_simplify(ToolHost& host, const nlohmann::json& params);
// Select Layer By Location (analysis/vector/select_location.cpp).
base::Result<ToolOutput> run_select_by_location(ToolHost& host, const nlohmann::json& params);
// Select Layer By Attribute (analysis/vector/select_attributes.cpp).
base::Result<ToolOutput> run_select_by_attributes(ToolHost& host, const nlohmann::json& params);
// Summary Statistics (analysis/vector/summary_statistics.cpp).
base::Result<ToolOutput> run_summary_statistics(ToolHost& host, const nlohmann::json& params);
// Ordinary Kriging (analysis/vector/kriging_tool.cpp).
base::Result<ToolOutput> run_kriging(ToolHost& host, const nlohmann::json& params);
// Tissot's Indicatrix (analysis/vector/tissot_tool.cpp).
base::Result<ToolOutput> run_tissot(ToolHost& host, const nlohmann::json& params);
// A5 Grid and Aggregate Points to A5 (analysis/vector/a5_tools.cpp).
base::Result<ToolOutput> run_a5_grid(ToolHost& host, const nlohmann::json& params);
base::Result<ToolOutput> run_a5_aggregate(ToolHost& host, const nlohmann::json& params);

}  // namespace orvella::analysis
