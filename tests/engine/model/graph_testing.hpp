// A tool provider of the model graph tests: one tool with every kind of
// layer port (lists of rasters and vectors among them, which no built-in
// tool has), registered once per process under its own name.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "base/result.hpp"
#include "engine/gp/gp_testing.hpp"

namespace orvella::engine::model_testing {

inline constexpr const char* kProvider = "engine-model-test";
inline constexpr const char* kMosaic = "modelTestMosaic";

using gp_testing::param;

inline std::vector<analysis::ToolSpec> tool_list() {
    using analysis::ParamKindTag;
    analysis::ToolSpec t;
    t.id = kMosaic;
    t.name = "Model Test Mosaic";
    t.toolbox = "Tests › Models";
    t.summary = "Takes every kind of layer.";
    t.params = {
        param(ParamKindTag::RasterLayers, "rasters", "Input Rasters", true),
        param(ParamKindTag::VectorLayers, "masks", "Mask Layers", false),
        param(ParamKindTag::RasterLayer, "dem", "Elevation", false),
        param(ParamKindTag::VectorLayer, "zones", "Zones", false),
        param(ParamKindTag::PointLayer, "points", "Points", false),
        param(ParamKindTag::Number, "factor", "Factor", true),
        param(ParamKindTag::Text, "note", "Note", true, R"("none")"),
        param(ParamKindTag::Path, "file", "File", false),
    };
    return {t};
}

inline void use_model_test_tools() {
    static const bool registered = [] {
        analysis::register_provider(
            kProvider, tool_list,
            [](const analysis::ToolSpec&, analysis::ToolHost&,
               const nlohmann::json&) -> base::Result<analysis::ToolOutput> {
                return base::fail("the model test tool does not run");
            });
        return true;
    }();
    (void)registered;
}

}  // namespace orvella::engine::model_testing
