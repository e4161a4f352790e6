// Raster functions and function chains: one function (slope, aspect,
// hillshade, NDVI, band math, remap, threshold, resampling) over a raster
// layer, or up to twenty of them one after the other, the result added to
// the active map as a new one-band Float32 raster layer.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/raster/band_math.hpp"
#include "analysis/raster/bands.hpp"
#include "analysis/raster/classify.hpp"
#include "analysis/raster/pixels.hpp"
#include "analysis/raster/reclassify.hpp"
#include "analysis/raster/terrain.hpp"
#include "base/text.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/workflows/rasters.hpp"
#include "engine/workflows/readers.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;
using RasterHandle = std::shared_ptr<const data::RasterGrid>;
namespace rasterops = analysis::rasterops;

// Cells a resampling target may have at most.
constexpr std::uint64_t kMaxTargetCells = 64'000'000;
// Steps a chain holds at most.
constexpr std::size_t kMaxChainSteps = 20;
constexpr double kMinZFactor = 0.0001;
constexpr double kMaxZFactor = 100000.0;

// What one function gives: its band of values and, for "resample", the
// raster whose grid they lie on.
struct FunctionOutput {
    std::vector<float> values;
    RasterHandle target;
};

// A band number of `params` given as a whole number, else `fallback`.
std::uint64_t band_number(const json& params, std::string_view key, std::uint64_t fallback) {
    const auto it = params.find(key);
    if (it == params.end()) return fallback;
    return params::whole_index(*it).value_or(fallback);
}

double z_factor(const json& params) {
    const double z = params::get_f64(params, "zFactor").value_or(1.0);
    return std::clamp(z, kMinZFactor, kMaxZFactor);
}

bool keep_unmatched(const json& params) {
    return params::get_bool(params, "keep") == true;
}

// Band `band` of `raster` through the ranges. `owned` (when given) is the
// raster's one band, which the caller gives up: it is remapped where it lies.
base::Result<std::vector<float>> remap_through(const data::RasterGrid& raster, std::size_t band,
                                               std::span<const rasterops::ValueRange> ranges,
                                               bool keep, std::vector<float>* owned) {
    if (!owned) return rasterops::reclassify_ranges(raster, band, ranges, keep);
    rasterops::remap_values_in_place(*owned, raster.nodata, ranges, keep);
    return std::move(*owned);
}

base::Result<std::vector<float>> remap(const data::RasterGrid& raster, std::size_t band,
                                       const json& params, std::vector<float>* owned) {
    const auto it = params.find("ranges");
    if (it == params.end() || !it->is_array()) return base::fail("ranges is [[lo, hi, value], …]");
    auto ranges = workflows::read_value_ranges(*it, workflows::kMaxValueRanges);
    if (!ranges) return base::fail(std::move(ranges.error()));
    return remap_through(raster, band, *ranges, keep_unmatched(params), owned);
}

// Below the value 0, at or above it 1.
base::Result<std::vector<float>> threshold(const data::RasterGrid& raster, std::size_t band,
                                           const json& params, std::vector<float>* owned) {
    const std::optional<double> value = params::get_f64(params, "value");
    if (!value) return base::fail("value is required");
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const rasterops::ValueRange ranges[] = {{-kInf, *value, 0.0}, {*value, kInf, 1.0}};
    return remap_through(raster, band, ranges, keep_unmatched(params), owned);
}

base::Result<FunctionOutput> resample(const Session& s, const data::RasterGrid& raster,
                                      std::size_t band, const json& params) {
    const std::optional<std::string_view> target_name = params::get_str(params, "target");
    if (!target_name) return base::fail("target (a raster to match) is required");
    auto target = workflows::find_raster_layer(s, *target_name);
    if (!target) return base::fail(std::move(target.error()));
    if (std::uint64_t{(*target)->width} * (*target)->height > kMaxTargetCells)
        return base::fail("the target grid is too large");
    auto values = rasterops::align_band(raster, band, **target);
    if (!values) return base::fail(std::move(values.error()));
    return FunctionOutput{std::move(*values), std::move(*target)};
}

// One raster function of `params` over `raster`; only reads the session.
// `owned`, when given, is the samples of the raster's only band, which the
// caller no longer needs: a remap or threshold then works on them in place
// (they are left empty), so a chain holds one band less.
base::Result<FunctionOutput> raster_function(const Session& s, const data::RasterGrid& raster,
                                             const json& params,
                                             std::vector<float>* owned = nullptr) {
    const auto band = workflows::band_param(params, raster);
    if (!band) return base::fail(std::move(band.error()));
    const double z = z_factor(params);
    const std::optional<std::string_view> function =
        params.is_object() ? params::get_str(params, "function") : std::nullopt;
    if (!function) return base::fail("function is required");

    const auto only_values =
        [](base::Result<std::vector<float>> values) -> base::Result<FunctionOutput> {
        if (!values) return base::fail(std::move(values.error()));
        return FunctionOutput{std::move(*values), nullptr};
    };
    if (*function == "slope") return only_values(rasterops::slope(raster, *band, z));
    if (*function == "aspect") return only_values(rasterops::aspect(raster, *band));
    if (*function == "hillshade") {
        const double azimuth = params::get_f64(params, "azimuth").value_or(315.0);
        const double altitude =
            std::clamp(params::get_f64(params, "altitude").value_or(45.0), 0.0, 90.0);
        return only_values(rasterops::hillshade(raster, *band, azimuth, altitude, z));
    }
    if (*function == "ndvi") {
        const std::string nir = std::to_string(band_number(params, "nir", 4));
        const std::string red = std::to_string(band_number(params, "red", 3));
        const std::string expression =
            "(b" + nir + " - b" + red + ") / (b" + nir + " + b" + red + ")";
        return only_values(analysis::band_math::evaluate(raster, expression));
    }
    if (*function == "bandMath") {
        const std::optional<std::string_view> expression = params::get_str(params, "expression");
        if (!expression) return base::fail("expression is required (b1, b2… with + - * /)");
        return only_values(analysis::band_math::evaluate(raster, *expression));
    }
    if (owned && (raster.band_count() != 1 || *band != 0)) owned = nullptr;
    if (*function == "remap") return only_values(remap(raster, *band, params, owned));
    if (*function == "threshold") return only_values(threshold(raster, *band, params, owned));
    if (*function == "resample") return resample(s, raster, *band, params);
    return base::fail("unknown raster function '" + base::text::quoted_prefix(*function) + "'");
}

// The one band of values as a Float32 raster named `name` over the grid of
// `grid`.
base::Result<data::RasterGrid> result_raster(const data::RasterGrid& grid, std::string name,
                                             std::vector<float> values) {
    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(values));
    return rasterops::new_float32(grid, std::move(name), std::move(bands));
}

// A chain's working raster between two steps: what `result_raster` makes
// (its refusal included), the band's statistics left out, since no step
// reads them; the chain's last raster, which becomes the layer, is made by
// `result_raster` and has them.
base::Result<data::RasterGrid> step_raster(const data::RasterGrid& grid, std::string name,
                                           std::vector<float> values) {
    if (!grid.georeferenced) return base::fail(data::no_coordinates_message(grid));
    if (values.size() != std::size_t{grid.width} * grid.height)
        return base::fail("band sizes don't match the raster size");
    data::RasterGrid out;
    out.name = std::move(name);
    out.width = grid.width;
    out.height = grid.height;
    out.bands.push_back(data::RasterBand{"Band 1", std::move(values), {}});
    out.nodata = static_cast<double>(analysis::ANALYSIS_NODATA);
    out.sample_type = "Float32";
    out.interpretation = data::BandInterpretation::plain();
    out.crs = grid.crs;
    out.transform = grid.transform;
    out.georef = grid.georef;
    out.lonlat_bounds = grid.lonlat_bounds;
    return out;
}

}  // namespace

CommandResult run_raster_function(Session& s, const json& params) {
    auto raster = workflows::raster_param(s, params);
    if (!raster) return base::fail(std::move(raster.error()));
    const data::RasterGrid& input = **raster;
    auto output = raster_function(s, input, params);
    if (!output) return base::fail(std::move(output.error()));
    const std::string function(params::get_str(params, "function").value_or(""));
    const data::RasterGrid& grid = output->target ? *output->target : input;
    std::string name = workflows::output_name(params, input.name + "_" + function);
    auto result = result_raster(grid, std::move(name), std::move(output->values));
    if (!result) return base::fail(std::move(result.error()));
    return workflows::add_result_raster(s, std::move(*result));
}

CommandResult run_raster_function_chain(Session& s, const json& params) {
    auto raster = workflows::raster_param(s, params);
    if (!raster) return base::fail(std::move(raster.error()));
    const auto steps = params.find("steps");
    if (steps == params.end() || !steps->is_array()) return base::fail("steps is required");
    if (steps->empty() || steps->size() > kMaxChainSteps) return base::fail("give 1 to 20 steps");

    // The chain works on the input itself until its first step has made an
    // owned result: every later step replaces the working raster by its own,
    // a remap or threshold reusing the working band's cells.
    const data::RasterGrid& input = **raster;
    std::optional<data::RasterGrid> owned;
    std::string default_name = input.name;
    for (std::size_t i = 0; i < steps->size(); ++i) {
        const json& step = (*steps)[i];
        const std::string function(
            step.is_object() ? params::get_str(step, "function").value_or("?") : "?");
        const data::RasterGrid& working = owned ? *owned : input;
        std::vector<float>* reusable = owned ? &owned->bands.front().samples : nullptr;
        auto output = raster_function(s, working, step, reusable);
        if (!output) return base::fail(workflows::format_step_error(i, function, output.error()));
        const data::RasterGrid& grid = output->target ? *output->target : working;
        const bool last = i + 1 == steps->size();
        auto next = last ? result_raster(grid, working.name, std::move(output->values))
                         : step_raster(grid, working.name, std::move(output->values));
        if (!next) return base::fail(std::move(next.error()));
        owned.reset();
        owned = std::move(*next);
        default_name += "_" + function;
    }
    owned->name = workflows::output_name(params, std::move(default_name));
    return workflows::add_result_raster(s, std::move(*owned));
}

}  // namespace orvella::engine::cmd
