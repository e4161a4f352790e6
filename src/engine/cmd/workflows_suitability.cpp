// analysis.suitability: criteria rasters scored by value ranges and combined
// by their weights on the grid of the first criterion.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "analysis/raster/classify.hpp"
#include "analysis/raster/pixels.hpp"
#include "analysis/raster/reclassify.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/session.hpp"
#include "engine/workflows/rasters.hpp"
#include "engine/workflows/readers.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;
namespace rasterops = analysis::rasterops;

constexpr std::size_t kMaxCriteria = 20;
constexpr const char* kNoLayer = "each criterion names a raster layer";
constexpr const char* kNoRanges = "each criterion has ranges [[lo, hi, score], …]";

// The raster layer a criterion names.
base::Result<std::shared_ptr<const data::RasterGrid>> criterion_raster(const Session& s,
                                                                       const json& criterion) {
    if (!criterion.is_object()) return base::fail(kNoLayer);
    const auto it = criterion.find("layer");
    if (it == criterion.end() || !it->is_string()) return base::fail(kNoLayer);
    return workflows::find_raster_layer(s, it->get_ref<const std::string&>());
}

// A criterion's usable ranges; like a remap, it reads at most
// kMaxValueRanges of them, since each is tried for every cell.
base::Result<std::vector<rasterops::ValueRange>> criterion_ranges(const json& criterion) {
    const auto it = criterion.find("ranges");
    if (it == criterion.end() || !it->is_array()) return base::fail(kNoRanges);
    auto ranges = workflows::usable_value_ranges(*it, workflows::kMaxValueRanges);
    if (ranges.empty()) return base::fail(kNoRanges);
    return ranges;
}

double criterion_weight(const json& criterion) {
    const auto it = criterion.find("weight");
    return it != criterion.end() && it->is_number() ? it->get<double>() : 1.0;
}

}  // namespace

CommandResult run_suitability(Session& s, const json& params) {
    const json* criteria = nullptr;
    if (params.is_object()) {
        const auto it = params.find("criteria");
        if (it != params.end() && it->is_array()) criteria = &*it;
    }
    if (!criteria) return base::fail("criteria is required");
    if (criteria->empty() || criteria->size() > kMaxCriteria)
        return base::fail("give 1 to 20 criteria");

    auto reference = criterion_raster(s, criteria->front());
    if (!reference) return base::fail(std::move(reference.error()));
    const data::RasterGrid& grid = **reference;

    // Each score band lives here until the overlay reads them all.
    std::vector<std::vector<float>> scores;
    std::vector<double> weights;
    scores.reserve(criteria->size());
    for (const json& criterion : *criteria) {
        auto raster = criterion_raster(s, criterion);
        if (!raster) return base::fail(std::move(raster.error()));
        auto band = workflows::band_param(criterion, **raster);
        if (!band) return base::fail(std::move(band.error()));
        auto aligned = rasterops::align_band(**raster, *band, grid);
        if (!aligned) return base::fail(std::move(aligned.error()));
        auto ranges = criterion_ranges(criterion);
        if (!ranges) return base::fail(std::move(ranges.error()));
        // The aligned band already holds the result's no-data value where the
        // criterion has no value or does not reach: it is scored where it lies.
        rasterops::remap_values_in_place(*aligned, static_cast<double>(analysis::ANALYSIS_NODATA),
                                         *ranges, false);
        scores.push_back(std::move(*aligned));
        weights.push_back(criterion_weight(criterion));
    }

    std::vector<rasterops::Criterion> list;
    list.reserve(scores.size());
    for (std::size_t i = 0; i < scores.size(); ++i) list.push_back({scores[i], weights[i]});
    auto combined = rasterops::weighted_overlay(list);
    if (!combined) return base::fail(std::move(combined.error()));
    scores.clear();

    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(*combined));
    auto result = rasterops::new_float32(grid, workflows::output_name(params, "Suitability"),
                                         std::move(bands));
    if (!result) return base::fail(std::move(result.error()));
    return workflows::add_result_raster(s, std::move(*result));
}

}  // namespace orvella::engine::cmd
