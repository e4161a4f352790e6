// gp.gallery: the ready-made entries of one group of the Analyze tab's tool
// gallery, each an id, a name, a summary and the command that runs it.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// The reply keeps this order. An id that find_tool does not know is dropped without an error, so a
// misspelt one shows only as a missing entry.
constexpr std::array<std::string_view, 9> kReadyTools = {
    "buffer",         "clip",     "erase",       "dissolve",         "convexHull",
    "featureToPoint", "simplify", "countPoints", "calculateGeometry"};
constexpr std::array<std::string_view, 6> kFeatureTools = {
    "buffer", "dissolve", "countPoints", "clip", "summaryStatistics", "selectByLocation"};

struct GalleryWorkflow {
    std::string_view id;
    std::string_view name;
    std::string_view summary;
};
// Each id is also sent as the entry's command, so it has to be the exact name of a command, not
// just a unique label.
constexpr std::array<GalleryWorkflow, 4> kRasterWorkflows = {{
    {"raster.function", "Raster Functions",
     "Slope, aspect, hillshade, NDVI, band math, remap, threshold and resampling."},
    {"analysis.suitability", "Suitability Modeler", "Weighted overlay of scored rasters."},
    {"analysis.viewshed", "Viewshed", "The cells visible from an observer on a DEM."},
    {"analysis.interpolate", "Interpolate (IDW)", "A raster surface from point values."},
}};

// The most tools the raster group lists after its workflows.
constexpr std::size_t kMostRasterTools = 40;

json gallery_entry(std::string_view id, std::string_view name, std::string_view summary,
                   std::string_view command) {
    return json{{"command", command}, {"id", id}, {"name", name}, {"summary", summary}};
}

// Every tool shares the command gp.run, so the entry's id is what tells one tool from another.
json tool_entry(const analysis::ToolSpec& tool) {
    return gallery_entry(tool.id, tool.name, tool.summary, "gp.run");
}

// The listed tools that exist, in list order.
template <std::size_t N>
json listed_tools(const std::array<std::string_view, N>& ids) {
    json out = json::array();
    for (const std::string_view id : ids) {
        if (const analysis::ToolSpec* tool = analysis::find_tool(id))
            out.push_back(tool_entry(*tool));
    }
    return out;
}

// Matches on the toolbox, not the tool's id or name, in any ASCII letter case and anywhere in the
// text: "Raster Analysis" and "My rasters" both count.
bool is_raster_tool(const analysis::ToolSpec& tool) {
    return base::text::ascii_lowercase(tool.toolbox).find("raster") != std::string::npos;
}

// Workflows come first and do not count towards the cap, so the reply holds at most 4 + 40 = 44
// entries.
json raster_group() {
    json out = json::array();
    for (const GalleryWorkflow& w : kRasterWorkflows)
        out.push_back(gallery_entry(w.id, w.name, w.summary, w.id));
    std::size_t tools = 0;
    for (const analysis::ToolSpec& tool : analysis::builtin_tools()) {
        if (tools == kMostRasterTools) return out;
        if (!is_raster_tool(tool)) continue;
        out.push_back(tool_entry(tool));
        ++tools;
    }
    // The count carries over from the built-in tools, which therefore take precedence: after 38
    // built-in raster tools, only the first two registered ones fit, and after 40, none.
    for (const analysis::ToolSpec* tool : analysis::registered_tools()) {
        if (tools == kMostRasterTools) return out;
        if (!is_raster_tool(*tool)) continue;
        out.push_back(tool_entry(*tool));
        ++tools;
    }
    return out;
}

}  // namespace

CommandResult run_gp_gallery(Session& /*s*/, const json& params) {
    // A missing kind means "ready", but one that is given must match exactly: "Raster" with a
    // capital is refused as unknown.
    const std::string_view kind = params::get_str(params, "kind").value_or("ready");
    if (kind == "ready") return listed_tools(kReadyTools);
    if (kind == "feature") return listed_tools(kFeatureTools);
    if (kind == "raster") return raster_group();
    return base::fail("unknown gallery '" + base::text::quoted_prefix(kind) + "'");
}

}  // namespace orvella::engine::cmd
