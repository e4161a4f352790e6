// analysis.viewshed and analysis.lineOfSight: what an observer standing on
// an elevation raster sees.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "analysis/raster/visibility.hpp"
#include "engine/cmd/entries.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/workflows/rasters.hpp"
#include "map/style/renderer.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;
namespace rasterops = analysis::rasterops;

// Radii outside these two limits are clamped, not refused: a request for 0 runs with 1 m, one for
// 600000 with 500000 m. The default radius goes through the same clamp.
constexpr double kMinRadiusM = 1.0;
constexpr double kMaxRadiusM = 500000.0;
constexpr double kDefaultObserverHeightM = 1.7;
constexpr double kMaxObserverHeightM = 10000.0;
// Points taken along a line of sight, and every how many of them the
// answer's profile keeps one.
constexpr std::size_t kSightSamples = 400;
// With 400 samples the profile keeps indices 0, 4, 8 … 396, which makes 100 entries. The drawn
// line still uses each sample.
constexpr std::size_t kProfileStride = 4;

// The distance across the whole raster, corner to corner, in metres.
double diagonal_m(const data::RasterGrid& raster) {
    // Width and height are scaled separately because cells need not be square in metres. For 1000
    // by 1000 cells of 30 m, this gives hypot(30000, 30000), about 42426 m.
    const auto [cell_w, cell_h] = raster.cell_size_m();
    return std::hypot(cell_w * raster.width, cell_h * raster.height);
}

}  // namespace

// Parameters are checked before the computation starts, and the layer is added only once the
// result raster has been made, so a failure up to then adds nothing to the map.
CommandResult run_viewshed(Session& s, const json& params) {
    auto raster = workflows::raster_param(s, params);
    if (!raster) return base::fail(std::move(raster.error()));
    const data::RasterGrid& dem = **raster;
    const auto lon = params::get_f64(params, "lon");
    if (!lon) return base::fail("lon is required");
    const auto lat = params::get_f64(params, "lat");
    if (!lat) return base::fail("lat is required");
    auto band = workflows::band_param(params, dem);
    if (!band) return base::fail(std::move(band.error()));

    // Without a radius, the raster's diagonal is used, as no two of its points lie farther apart;
    // on a raster more than 500 km across, the upper limit still cuts it.
    const double radius = std::clamp(params::get_f64(params, "radius").value_or(diagonal_m(dem)),
                                     kMinRadiusM, kMaxRadiusM);
    // A negative height becomes 0, which puts the observer at ground level.
    const double height =
        std::clamp(params::get_f64(params, "height").value_or(kDefaultObserverHeightM), 0.0,
                   kMaxObserverHeightM);
    auto seen = rasterops::viewshed(dem, *band, *lon, *lat, height, radius);
    if (!seen) return base::fail(std::move(seen.error()));
    // Counted here because the band is moved into the result raster below. Only cells holding
    // exactly 1 count, so any other value is left out of the total.
    const auto visible = static_cast<std::uint64_t>(std::count(seen->begin(), seen->end(), 1.0f));

    const std::string name = workflows::output_name(params, dem.name + "_viewshed");
    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(*seen));
    auto result = rasterops::new_float32(dem, name, std::move(bands));
    if (!result) return base::fail(std::move(result.error()));
    auto added = workflows::add_result_raster(s, std::move(*result));
    if (!added) return added;
    json out = json::object();
    out["layer"] = (*added)["layer"];
    out["visibleCells"] = visible;
    return out;
}

// One set of samples feeds both outputs: the runs of equal visibility become polyline features of
// a new layer, and a thinned selection becomes the profile in the answer.
CommandResult run_line_of_sight(Session& s, const json& params) {
    auto raster = workflows::raster_param(s, params);
    if (!raster) return base::fail(std::move(raster.error()));
    const data::RasterGrid& dem = **raster;
    const auto from = workflows::lonlat_param(params, "from");
    if (!from) return base::fail(std::move(from.error()));
    const auto to = workflows::lonlat_param(params, "to");
    if (!to) return base::fail(std::move(to.error()));
    auto band = workflows::band_param(params, dem);
    if (!band) return base::fail(std::move(band.error()));

    const double observer_height =
        params::get_f64(params, "observerHeight").value_or(kDefaultObserverHeightM);
    const double target_height = params::get_f64(params, "targetHeight").value_or(0.0);
    const auto sight =
        rasterops::line_of_sight(dem, *band, from->first, from->second, to->first, to->second,
                                 observer_height, target_height, kSightSamples);
    // A path without length is sampled at its one point: there is no line to
    // look along, so it counts as no answer too.
    if (!sight || sight->samples.size() < 2)
        return base::fail("the observer is outside the raster or on no-data");

    data::Dataset line(workflows::output_name(params, "Line of Sight"),
                       geom::GeometryType::Polyline,
                       {data::Field::make("visible", data::FieldType::Boolean)});
    // Consecutive stretches share their end point: a change of visibility
    // starts the next stretch at the last point of the one before.
    geom::Line current;
    // Reading the first sample is valid because fewer than two samples were refused above.
    bool run_visible = sight->samples.front().visible;
    // Writes the points gathered so far with the visibility held in run_visible, so it has to be
    // called before that is updated. It does not empty the points; the loop does that. A run of
    // one point has no length and is dropped.
    const auto close_run = [&] {
        if (current.size() >= 2)
            line.add_feature(geom::Geometry(geom::MultiLineString{{current}}),
                             {data::Value::boolean(run_visible)});
    };
    // For samples p0 to p3 that are visible, visible, hidden, hidden, the change at p2 writes
    // p0–p1 as visible and restarts from p1; the end then writes p1–p2–p3 as hidden.
    for (std::size_t i = 0; i < sight->samples.size(); ++i) {
        const rasterops::SightSample& sample = sight->samples[i];
        if (i > 0 && sample.visible != run_visible && !current.empty()) {
            close_run();
            // Copied, since clearing the vector would leave a reference to its last point
            // dangling.
            geom::Coord last = current.back();
            current.clear();
            current.push_back(last);
        }
        run_visible = sample.visible;
        current.push_back({sample.lon, sample.lat});
    }
    // The loop writes a run only when visibility changes, so the final one is still open here.
    close_run();

    const std::uint32_t id = s.add_layer(std::move(line));
    {
        auto [m, index] = s.map_mut();
        (void)index;
        // The dataset was moved into the session, so the layer is looked up again by its id.
        if (map::Layer* layer = m.find_layer(id)) {
            auto styled = map::symbology::unique_values_of_field(
                layer->dataset, {}, "visible", map::RampName(map::Preset::Harbour),
                layer->renderer.default_symbol());
            // The stretches stay drawn with the layer's first style otherwise.
            if (styled) layer->renderer = std::move(*styled);
        }
    }

    json profile = json::array();
    for (std::size_t i = 0; i < sight->samples.size(); i += kProfileStride) {
        const rasterops::SightSample& sample = sight->samples[i];
        line_of_sight::Sample entry;
        entry.distance = sample.distance;
        // Set only where the sample has a value, so that a gap in the raster is not reported as a
        // measured elevation.
        if (sample.has_value) entry.elevation = sample.value;
        entry.visible = sample.visible;
        profile.push_back(line_of_sight::sample_json(entry));
    }
    json out = json::object();
    out["layer"] = id;
    out["profile"] = std::move(profile);
    // Taken from the sight result itself, not from the thinned profile, whose last entry need not
    // be the target.
    out["visible"] = sight->target_visible;
    return out;
}

}  // namespace orvella::engine::cmd
