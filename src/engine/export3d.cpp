// The OBJ export of a session's layer: its parameters read, then the layer
// written by the data OBJ writer.
#include "engine/export3d.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "data/io/scene3d.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::export3d {

namespace {

constexpr double kDefaultHeight = 1000.0;
constexpr double kMaxHeight = 10'000'000.0;
constexpr double kMaxZScale = 1'000'000.0;

// A parameter read as a number, its default when absent, then clamped.
double clamped_param(const nlohmann::json& params, std::string_view key, double fallback,
                     double hi) {
    const double x = params::get_f64(params, key).value_or(fallback);
    // The lower bound is fixed at 0, so a "height" of -5 becomes 0 and one of 20,000,000 becomes
    // 10,000,000; out-of-range input is adjusted, not refused.
    return std::clamp(x, 0.0, hi);
}

}  // namespace

// Checks go in order, layer, then height field, then extent, and the first failure is the error
// returned, so the writer runs only after all of them pass.
base::Result<std::string> build(const Session& s, const nlohmann::json& params,
                                std::size_t max_bytes) {
    const auto id = s.layer_param(params);
    if (!id) return base::fail(id.error());
    const map::Layer* layer = s.map().find_layer(*id);
    if (!layer) return base::fail("no such layer");
    const data::Dataset& dataset = layer->dataset;

    // Stays empty when "heightField" is not given; a name the dataset lacks ends the export
    // instead of falling back to the plain height.
    std::optional<std::size_t> height_field;
    if (const auto name = params::get_str(params, "heightField")) {
        height_field = dataset.field_index(*name);
        if (!height_field) return base::fail("no field '" + std::string(*name) + "'");
    }
    const double height = clamped_param(params, "height", kDefaultHeight, kMaxHeight);
    const double z_scale = clamped_param(params, "zScale", 1.0, kMaxZScale);

    // An empty extent has no usable bounds to hand the writer, so it is refused here.
    const geom::Extent extent = layer->data_extent();
    if (extent.is_empty()) return base::fail("the layer has no geometry");
    return data::obj::write_layer(dataset, layer->definition_query_mask(), layer->name, extent,
                                  height_field, height, z_scale, max_bytes);
}

}  // namespace orvella::engine::export3d
