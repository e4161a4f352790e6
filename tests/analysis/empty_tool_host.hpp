// A host over an empty project, for tests that run tools without looking at
// any data: no layers, no tables, no rasters, the globe, no usable view.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/tool.hpp"

namespace orvella::tests {

class EmptyToolHost final : public analysis::ToolHost {
  public:
    const data::Dataset* layer_by_name(std::string_view) override { return nullptr; }
    const data::Dataset* layer_by_id(std::uint32_t) override { return nullptr; }
    std::span<const std::uint64_t> selected_ids(std::string_view) override { return {}; }
    std::optional<analysis::RasterRecord> raster_by_name(std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::string> map_projection_text() override { return std::nullopt; }
    std::optional<std::pair<double, double>> project_lonlat(double, double) override {
        return std::nullopt;
    }
    analysis::MapView map_view() override { return {}; }
};

}  // namespace orvella::tests
