// The guided analyses over vector layers: what lies around a point
// (analysis.neighborhood), a point field interpolated onto a grid
// (analysis.interpolate), the shortest route over a line layer
// (analysis.route) and random points scattered in polygons
// (analysis.simulate).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/features/radius.hpp"
#include "analysis/features/random_points.hpp"
#include "analysis/features/value_points.hpp"
#include "analysis/network/route.hpp"
#include "analysis/raster/idw.hpp"
#include "base/order.hpp"
#include "base/text.hpp"
#include "data/numeric_columns.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/describe.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/workflows/layers.hpp"
#include "engine/workflows/rasters.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// Farthest a neighbourhood reaches, and farthest a route end may lie from
// the network, in metres.
constexpr double kMostNeighborhoodRadius = 5'000'000.0;
constexpr double kMostSnapDistance = 1'000'000.0;
constexpr double kDefaultSnapDistance = 1000.0;

// A simulation's limits: points in all, and points in one polygon.
constexpr std::uint64_t kMostSimulatedPoints = 1'000'000;
constexpr std::uint64_t kMostPointsPerPolygon = 100'000;
constexpr std::uint64_t kDefaultPointsPerPolygon = 100;
constexpr std::uint64_t kDefaultSeed = 42;

// The least default cell, in degrees; the default cell splits the longer
// side into this many.
constexpr double kLeastDefaultCell = 0.00001;
constexpr double kDefaultCellsAlongLongerSide = 300.0;

// The field a text parameter names: none when the parameter is not a text.
base::Result<std::optional<std::size_t>> wa_optional_field(const data::Dataset& dataset,
                                                           const json& params, const char* key) {
    const auto name = params::get_str(params, key);
    if (!name) return std::optional<std::size_t>();
    auto field = workflows::field_named(dataset, *name);
    if (!field) return base::fail(std::move(field.error()));
    return std::optional<std::size_t>(*field);
}

// A seed: 0 at or below 0, else the value's whole part, saturating at the
// largest 64-bit value; the default when missing or not a number.
std::uint64_t wa_seed(const json& params) {
    const auto v = params::get_f64(params, "seed");
    if (!v) return kDefaultSeed;
    if (*v <= 0.0) return 0;
    return base::saturating_cast<std::uint64_t>(std::trunc(*v));
}

// Whether a layer takes part in a neighbourhood search: shown, not in a
// hidden group, holding features and not graphics.
bool wa_searched(const map::Map& m, const map::Layer& layer) {
    if (!layer.visible || layer.is_raster() || layer.graphics) return false;
    const map::LayerGroup* group = m.group_containing(layer.id);
    return !(group && !group->visible);
}

}  // namespace

CommandResult run_neighborhood(Session& s, const json& params) {
    const auto lon = params::get_f64(params, "lon");
    if (!lon) return base::fail(std::string("lon is required"));
    const auto lat = params::get_f64(params, "lat");
    if (!lat) return base::fail(std::string("lat is required"));
    const auto given_radius = params::get_f64(params, "radius");
    if (!given_radius || !(*given_radius > 0.0)) {
        return base::fail(std::string("radius is required (metres)"));
    }
    const double radius = std::min(*given_radius, kMostNeighborhoodRadius);

    // A list of names given: only those layers, ASCII case ignored.
    std::optional<std::unordered_set<std::string>> wanted;
    if (const auto it = params.find("layers"); it != params.end() && it->is_array()) {
        wanted.emplace();
        for (const json& item : *it) {
            if (item.is_string()) {
                wanted->insert(base::text::ascii_lowercase(item.get_ref<const std::string&>()));
            }
        }
    }

    struct Found {
        std::uint32_t layer = 0;
        std::vector<std::uint64_t> rows;
    };
    std::vector<Found> found;
    json entries = json::array();
    const map::Map& m = s.map();
    for (const map::Layer& layer : m.layers) {
        if (!wa_searched(m, layer)) continue;
        if (wanted && !wanted->contains(base::text::ascii_lowercase(layer.name))) continue;
        const std::vector<std::uint64_t> passing = workflows::FeatureData{&layer, {}}.passing();
        const auto hits =
            analysis::features_within_radius(layer.dataset, passing, *lon, *lat, radius);
        if (hits.empty()) continue;

        const data::Dataset& d = layer.dataset;
        const auto& features = d.features();
        json sums = json::object();
        for (std::size_t f = 0; f < d.fields.size(); ++f) {
            if (!data::explore::is_numeric_field(d.fields[f])) continue;
            double sum = 0.0;
            for (const analysis::RadiusHit& hit : hits) {
                const auto& attrs = features[hit.index].attrs;
                if (f >= attrs.size()) continue;
                if (const auto v = attrs[f].as_f64()) sum += *v;
            }
            sums[d.fields[f].name] = number_or_null(sum);
        }
        json entry = json::object();
        entry["count"] = static_cast<std::uint64_t>(hits.size());
        entry["layer"] = layer.name;
        entry["nearestKm"] = number_or_null(hits.front().distance / 1000.0);
        entry["sums"] = std::move(sums);
        entries.push_back(std::move(entry));

        Found hit_rows{layer.id, {}};
        hit_rows.rows.reserve(hits.size());
        for (const analysis::RadiusHit& hit : hits) hit_rows.rows.push_back(hit.index);
        found.push_back(std::move(hit_rows));
    }

    if (params::get_bool(params, "select").value_or(false)) {
        for (map::Layer& layer : s.map_mut().first.layers) layer.selection.clear();
        for (const Found& f : found) s.select_features(f.layer, f.rows, SelectMethod::Add);
    }

    json out = json::object();
    out["layers"] = std::move(entries);
    out["radiusKm"] = radius / 1000.0;
    return out;
}

CommandResult run_interpolate(Session& s, const json& params) {
    auto data = workflows::feature_layer(s, params);
    if (!data) return base::fail(std::move(data.error()));
    const auto field_text = params::get_str(params, "field");
    if (!field_text) return base::fail(std::string("field is required"));
    const data::Dataset& dataset = data->dataset();
    const auto field = workflows::field_named(dataset, *field_text);
    if (!field) return base::fail(field.error());

    const std::vector<analysis::IdwSample> samples =
        analysis::feature_value_points(dataset, *field);

    const GpEnvironment& env = s.project.gp_env;
    const geom::Extent extent = env.extent ? *env.extent : analysis::padded_box(samples);

    double cell = 0.0;
    if (const auto given = params::get_f64(params, "cellSize")) {
        cell = *given;
    } else if (env.cell_size) {
        cell = *env.cell_size;
    } else if (!extent.is_empty()) {
        const double longer = std::max(extent.max_x - extent.min_x, extent.max_y - extent.min_y);
        cell = std::max(longer / kDefaultCellsAlongLongerSide, kLeastDefaultCell);
    } else {
        cell = kLeastDefaultCell;
    }

    const std::string name = workflows::output_name(
        params, data->layer->dataset.name + "_" + std::string(*field_text) + "_idw");
    const double power = std::clamp(params::get_f64(params, "power").value_or(2.0), 0.5, 10.0);
    // Only a whole number written without a fraction or an exponent counts,
    // 0 as 1; anything else keeps the default.
    std::size_t neighbours = 12;
    if (const auto it = params.find("neighbors"); it != params.end()) {
        if (const auto n = params::whole_index(*it)) {
            neighbours = static_cast<std::size_t>(std::max<std::uint64_t>(*n, 1));
        }
    }

    auto grid = analysis::idw_grid(samples, extent, cell, power, neighbours, name);
    if (!grid) return base::fail(std::move(grid.error()));
    return workflows::add_result_raster(s, std::move(*grid));
}

CommandResult run_route(Session& s, const json& params) {
    auto layer = workflows::layer_in_map(s, params);
    if (!layer) return base::fail(std::move(layer.error()));
    if ((*layer)->dataset.geometry_type != geom::GeometryType::Polyline) {
        return base::fail(std::string("routes run over a line layer"));
    }
    // A layer read in place holds only the view's lines: the route runs over
    // every line its source yields.
    auto data = workflows::layer_data(**layer);
    if (!data) return base::fail(std::move(data.error()));
    const data::Dataset& dataset = data->dataset();
    auto cost_field = wa_optional_field(dataset, params, "costField");
    if (!cost_field) return base::fail(std::move(cost_field.error()));
    const std::vector<std::uint64_t> passing = data->passing();
    const std::vector<std::size_t> indices(passing.begin(), passing.end());

    const auto from = workflows::lonlat_param(params, "from");
    if (!from) return base::fail(from.error());
    const auto to = workflows::lonlat_param(params, "to");
    if (!to) return base::fail(to.error());
    const double snap =
        std::clamp(params::get_f64(params, "snapDistance").value_or(kDefaultSnapDistance), 0.0,
                   kMostSnapDistance);

    auto route = analysis::network::route_on_network(dataset, indices, from->first, from->second,
                                                     to->first, to->second, *cost_field, snap);
    if (!route) return base::fail(route.error().text());

    const std::string name = workflows::output_name(params, "Route on " + (*layer)->name);
    const double length = route->length;
    const double cost = route->cost;
    const std::uint64_t segments = route->points.empty() ? 0 : route->points.size() - 1;
    data::Dataset out_data(
        name, geom::GeometryType::Polyline,
        {{"length_km", data::FieldType::Double, {}}, {"cost", data::FieldType::Double, {}}});
    out_data.add_feature(geom::Geometry(geom::MultiLineString{{std::move(route->points)}}),
                         {data::Value::real(length / 1000.0), data::Value::real(cost)});
    // The layer's data is not used past this point: adding a layer may move it.
    const std::uint32_t id = s.add_layer(std::move(out_data));

    json out = json::object();
    out["cost"] = number_or_null(cost);
    out["layer"] = id;
    out["lengthKm"] = number_or_null(length / 1000.0);
    out["segments"] = segments;
    return out;
}

CommandResult run_simulate(Session& s, const json& params) {
    auto layer = workflows::layer_in_map(s, params);
    if (!layer) return base::fail(std::move(layer.error()));
    const map::Layer& l = **layer;
    if (l.dataset.geometry_type != geom::GeometryType::Polygon) {
        return base::fail(std::string("points are simulated inside polygons"));
    }

    // The selection names positions in the features the layer holds; without
    // one, every polygon passing the query, also those of a source read in
    // place that the view does not show.
    std::optional<workflows::FeatureData> whole;
    std::vector<std::uint64_t> polygons;
    if (!l.selection.empty()) {
        polygons = l.selection;
    } else {
        auto data = workflows::layer_data(l);
        if (!data) return base::fail(std::move(data.error()));
        whole = std::move(*data);
        polygons = whole->passing();
    }
    const data::Dataset& dataset = whole ? whole->dataset() : l.dataset;
    const std::uint64_t seed = wa_seed(params);

    std::vector<analysis::RandomPoint> points;
    auto field = wa_optional_field(dataset, params, "field");
    if (!field) return base::fail(std::move(field.error()));
    if (*field) {
        const double rate = std::max(params::get_f64(params, "rate").value_or(1.0), 0.0);
        const auto& features = dataset.features();
        // The polygons share one budget of draws, as one call of the drawing
        // does: polygons that reject every candidate (no area at all) cannot
        // each spend a budget of their own.
        std::uint64_t draws = 0;
        std::uint64_t visited = 0;
        for (const std::uint64_t p : polygons) {
            if (points.size() > kMostSimulatedPoints) break;
            if (draws >= analysis::kRandomPointDrawBudget) {
                s.message("the simulation stopped after " + std::to_string(visited) + " of " +
                              std::to_string(polygons.size()) +
                              " polygons: too many candidate points fell outside them",
                          MessageLevel::Info);
                break;
            }
            ++visited;
            if (p >= features.size()) continue;
            const auto& attrs = features[p].attrs;
            const double value =
                **field < attrs.size() ? attrs[**field].as_f64().value_or(0.0) : 0.0;
            // std::round rounds halves away from zero; a product past the
            // limit (or infinite) is held at it.
            const double wanted =
                std::clamp(std::round(value * rate), 0.0, double(kMostPointsPerPolygon));
            const auto count = static_cast<std::uint64_t>(wanted);
            if (count == 0) continue;
            const std::uint64_t one[] = {p};
            analysis::RandomPointStats spent;
            auto drawn = analysis::random_points_in_polygons(dataset, one, count, seed + p, spent);
            draws += spent.draws;
            points.insert(points.end(), drawn.begin(), drawn.end());
        }
        if (points.size() > kMostSimulatedPoints) {
            return base::fail(
                std::string("that would make more than a million points; lower the rate"));
        }
    } else {
        const double given =
            params::get_f64(params, "count").value_or(double(kDefaultPointsPerPolygon));
        const auto count =
            static_cast<std::uint64_t>(std::clamp(given, 1.0, double(kMostPointsPerPolygon)));
        // At most 10^6 polygons times 10^5 fits a 64-bit count many times over.
        if (polygons.size() * count > kMostSimulatedPoints) {
            return base::fail(
                std::string("that would make more than a million points; lower the count"));
        }
        points = analysis::random_points_in_polygons(dataset, polygons, count, seed);
    }

    const std::string name = workflows::output_name(params, l.name + "_simulated");
    data::Dataset out_data(name, geom::GeometryType::Point,
                           {{"polygon", data::FieldType::Integer, {}}});
    for (const analysis::RandomPoint& p : points) {
        out_data.add_feature(geom::Geometry::point(p.x, p.y),
                             {data::Value::integer(static_cast<std::int64_t>(p.feature))});
    }
    const std::uint64_t made = points.size();
    // `l` and `dataset` may move once the layer is added.
    whole.reset();
    const std::uint32_t id = s.add_layer(std::move(out_data));

    json out = json::object();
    out["layer"] = id;
    out["points"] = made;
    return out;
}

}  // namespace orvella::engine::cmd
