// Ordinary Kriging: a numeric attribute of a vector layer, measured at its
// points (or at the centres of its lines' and polygons' boxes), spread onto
// a prediction raster and a kriging variance raster.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/raster/kriging.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/grid.hpp"
#include "analysis/vector/params.hpp"
#include "base/text.hpp"
#include "data/raster/cogwrite.hpp"

namespace orvella::analysis {
namespace {
namespace kriging_tool {

// Both branches of add_samples end here, so this one test keeps NaN and infinite coordinates out
// of the samples. A bad coordinate is skipped without an error, and the other points of the same
// feature still count.
void add_point(std::vector<KrigingSample>& out, geom::Coord c, double value) {
    if (geom::is_finite(c)) out.push_back({c.x, c.y, value});
}

// A point gives itself, a multipoint each of its points, a line or polygon
// the centre of its bounding box.
void add_samples(std::vector<KrigingSample>& out, const geom::Geometry& geometry, double value) {
    if (const auto* point = std::get_if<geom::Point>(&geometry.value)) {
        add_point(out, point->c, value);
    } else if (const auto* points = std::get_if<geom::MultiPoint>(&geometry.value)) {
        // Each point carries the feature's whole value, not a share of it: a multipoint of three
        // points with value 5 gives three samples of 5.
        for (const geom::Coord c : points->points) add_point(out, c, value);
    } else {
        const geom::Extent box = geometry.extent();
        // An empty box has no centre, so such a geometry adds nothing. A box from 10 to 14 in x
        // and 2 to 6 in y gives one sample at (12, 4).
        if (!box.is_empty())
            add_point(out, {(box.min_x + box.max_x) / 2.0, (box.min_y + box.max_y) / 2.0}, value);
    }
}

std::vector<KrigingSample> samples_of(const data::Dataset& layer, std::size_t field,
                                      const std::vector<std::uint64_t>& rows) {
    std::vector<KrigingSample> out;
    for_each_measured(layer, field, rows, [&](const geom::Geometry& geometry, double value) {
        add_samples(out, geometry, value);
    });
    return out;
}

// The samples' box; one that is flat in either direction grows on every
// side by a twentieth of each span, at least 0.01.
geom::Extent default_extent(const std::vector<KrigingSample>& samples) {
    // The caller has already made sure of at least two samples, so the box holds real bounds
    // before its spans are taken.
    geom::Extent box;
    for (const KrigingSample& s : samples) box.include(geom::Coord{s.x, s.y});
    const double width = box.max_x - box.min_x;
    const double height = box.max_y - box.min_y;
    if (width > 0.0 && height > 0.0) return box;
    // Both axes are padded even when only one is flat. Samples at (10, 5) and (14, 5) have spans 4
    // and 0, so the pads are 0.2 and 0.01 and the box becomes 9.8 to 14.2 by 4.99 to 5.01.
    const double pad_x = std::max(0.05 * width, 0.01);
    const double pad_y = std::max(0.05 * height, 0.01);
    return {box.min_x - pad_x, box.min_y - pad_y, box.max_x + pad_x, box.max_y + pad_y};
}

// Gives 12 when the parameter is absent, else the number rounded down and held to 2 through 32:
// 7.9 gives 7, 100 gives 32, and 1.9 is an error.
base::Result<std::size_t> neighbours_of(const nlohmann::json& params) {
    if (!param_given(params, "neighbours")) return std::size_t{12};
    const std::optional<double> given = param_number(params, "neighbours");
    if (!given) return base::fail("neighbours must be a number");
    // Written as a negated comparison so that NaN, which fails every ordering test, is refused
    // too.
    if (!(*given >= 2.0)) return base::fail("neighbours must be at least 2");
    // The cap comes before the cast because converting a double too large for size_t is undefined
    // behaviour.
    return static_cast<std::size_t>(std::min(std::floor(*given), 32.0));
}

// A variogram parameter the user may give: a number that passes `fits`,
// else the error `out_of_range`; a value that is no number fails with
// "{key} must be a number".
base::Result<std::optional<double>> variogram_param(const nlohmann::json& params,
                                                    std::string_view key, bool (*fits)(double),
                                                    const char* out_of_range) {
    // An absent parameter is a success holding an empty optional, so callers must test the result
    // for an error first and then the optional for a value.
    if (!param_given(params, key)) return std::optional<double>{};
    const std::optional<double> given = param_number(params, key);
    if (!given) return base::fail(std::string(key) + " must be a number");
    if (!fits(*given)) return base::fail(out_of_range);
    return given;
}

// Starts from defaults derived from the samples, extent and model, then replaces only the parts
// the user gave. The first bad parameter ends the work with its error. A nugget of zero is
// allowed, while sill and range must be above zero.
base::Result<Variogram> variogram_of(const nlohmann::json& params,
                                     const std::vector<KrigingSample>& samples,
                                     const geom::Extent& extent, VariogramModel model) {
    Variogram v = Variogram::defaults(samples, extent, model);
    const auto nugget = variogram_param(
        params, "nugget", [](double x) { return x >= 0.0; },
        "nugget must be a non-negative number");
    if (!nugget) return base::fail(nugget.error());
    // The first dereference opens the result, the second the optional inside it; an empty optional
    // leaves the default in place.
    if (*nugget) v.nugget = **nugget;
    const auto sill = variogram_param(
        params, "sill", [](double x) { return x > 0.0; }, "sill must be a positive number");
    if (!sill) return base::fail(sill.error());
    if (*sill) v.sill = **sill;
    const auto range = variogram_param(
        params, "range", [](double x) { return x > 0.0; }, "range must be a positive number");
    if (!range) return base::fail(range.error());
    if (*range) v.range = **range;
    return v;
}

}  // namespace kriging_tool
}  // namespace

// The steps build on each other: the samples give the default extent, the extent with the sample
// and neighbour counts gives the default pixel size, and the extent also feeds the variogram
// defaults. Parameters are checked before the grid is computed, so a bad one fails early.
base::Result<ToolOutput> run_kriging(ToolHost& host, const nlohmann::json& params) {
    const auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(layer.error());
    // Only a layer that states a CRS of another kind is refused; one without a CRS goes through.
    if ((*layer)->crs && (*layer)->crs->kind() != data::CrsKind::LonLat)
        return base::fail(
            "kriging interpolation expects coordinates in degrees (WGS 84 / EPSG:4326)");
    const std::string field_text = param_text(params, "field");
    const auto field = field_index(**layer, field_text);
    if (!field) return base::fail(field.error());
    const std::vector<std::uint64_t> rows = target_rows(host, params, "input", **layer);
    // Merging comes before the count, so the two-point minimum, the default pixel size and the
    // final message all use the merged samples.
    const std::vector<KrigingSample> samples =
        merge_kriging_samples(kriging_tool::samples_of(**layer, *field, rows));
    if (samples.size() < 2) return base::fail("kriging needs at least two points with values");

    const auto extent =
        extent_param(params, kriging_tool::default_extent(samples), ExtentNumbers::Finite);
    if (!extent) return base::fail(extent.error());
    const auto neighbours = kriging_tool::neighbours_of(params);
    if (!neighbours) return base::fail(neighbours.error());
    const auto cell =
        pixel_size_param(params, default_pixel_size(*extent, samples.size(), *neighbours));
    if (!cell) return base::fail(cell.error());

    const std::string model_text = param_text(params, "model");
    // Keeps its default-constructed value when no model is named; a name that does not parse is an
    // error, not a fallback.
    VariogramModel model;
    if (!model_text.empty()) {
        const std::optional<VariogramModel> named = VariogramModel::parse(model_text);
        if (!named)
            return base::fail("unknown variogram model '" + base::text::quoted_prefix(model_text) +
                              "'");
        model = *named;
    }
    const auto variogram = kriging_tool::variogram_of(params, samples, *extent, model);
    if (!variogram) return base::fail(variogram.error());

    const std::string name = output_name(params, (*layer)->name + "_" + field_text + "_kriging");
    auto raster = kriging_grid(samples, *extent, *cell, *variogram, *neighbours, name);
    if (!raster) return base::fail(raster.error());
    // Band 0 of the grid is the prediction and band 1 the variance; each is exported on its own,
    // and failure of either fails the whole run.
    auto prediction = data::export_geotiff(*raster, 0);
    if (!prediction) return base::fail(prediction.error());
    auto variance = data::export_geotiff(*raster, 1);
    if (!variance) return base::fail(variance.error());

    // Built from the final output name so the pair stays recognisable: wells_depth_kriging goes
    // with wells_depth_kriging_variance.
    const std::string variance_name = name + "_variance";
    ToolOutput out;
    out.messages.push_back(std::string("Ordinary Kriging (") + model.name() + "): " +
                           std::to_string(raster->width) + " × " + std::to_string(raster->height) +
                           " cells from " + std::to_string(samples.size()) + " points");
    out.result = Many{{RasterItem{name, name + ".tif", std::move(*prediction)},
                       RasterItem{variance_name, variance_name + ".tif", std::move(*variance)}}};
    return out;
}

}  // namespace orvella::analysis
