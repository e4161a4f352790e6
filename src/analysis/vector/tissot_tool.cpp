/*
 * Builds a polygon layer of circles of equal ground radius centred on a longitude/latitude grid,
 * each with figures for how the host's current projection distorts it. run_tissot turns the chosen
 * area into ranges of whole grid indexes, from which rows, columns and then centres are made, and
 * adds one feature per centre. The circle count is checked before the centres are built. Whether
 * the host has a projection text decides both the fields and the values written, so the two must
 * stay in step.
 */
#include "analysis/vector/tissot_tool.hpp"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/geodesic/azimuthal.hpp"
#include "analysis/raster/tissot.hpp"
#include "analysis/runs.hpp"
#include "analysis/vector/cells.hpp"
#include "analysis/vector/params.hpp"
#include "base/numtext.hpp"
#include "base/order.hpp"
#include "geom/bodies.hpp"

namespace orvella::analysis {
namespace {

// Spacings are in degrees. The limits themselves are accepted, and run_tissot's error texts spell
// them out, so a changed limit needs its text changed too.
constexpr double kDefaultSpacing = 30.0;
constexpr double kMinSpacing = 0.01;
constexpr double kMaxSpacing = 90.0;
constexpr double kDefaultRadiusKm = 500.0;
constexpr double kMinRadiusKm = 0.001;
constexpr double kMaxRadiusKm = 2500.0;
// 2π · 6371008.8 / 360: ground metres of one degree of arc on the sphere.
constexpr double kMetresPerDegree = 111195.08023353292;
constexpr std::size_t kMostCircles = 10000;
// Figures are kept to four decimals.
constexpr double kFigureScale = 1e4;
// A map extent is held to a turn and a half either way.
constexpr double kMostLongitude = 540.0;

double number_or(const nlohmann::json& params, const char* key, double fallback) {
    return param_number(params, key).value_or(fallback);
}

// Halves round away from zero: 1.23456 becomes 12345.6, then 12346, then 1.2346.
double rounded_figure(double v) {
    return std::round(v * kFigureScale) / kFigureScale;
}

// Grid lines lie at whole multiples of the spacing, so a lower bound rounds up and an upper bound
// down to stay inside the area: -165 to 165 at a spacing of 30 is -5.5 to 5.5, giving indexes -5
// to 5.
std::int64_t index_at_or_above(double v) {
    return base::saturating_cast<std::int64_t>(std::ceil(v));
}
std::int64_t index_at_or_below(double v) {
    return base::saturating_cast<std::int64_t>(std::floor(v));
}

// Within [lo, hi]; a bound that is not a number gives the upper end.
double held(double v, double lo, double hi) {
    // fmin returns its other operand when one is NaN, so it has to run first: NaN becomes hi, and
    // fmax keeps that.
    return std::fmax(std::fmin(v, hi), lo);
}

// The last column index of a map extent's columns, so that no meridian is
// drawn twice: the columns stop before the first one a whole number of turns
// from the first.
std::int64_t last_unrepeated_column(std::int64_t first, std::int64_t last, double spacing) {
    // Expects first <= last.
    const std::int64_t count = last - first + 1;
    for (std::int64_t k = 1; k < count; ++k) {
        const double turns = static_cast<double>(k) * spacing / 360.0;
        // The tolerance absorbs rounding in the division. At a spacing of 80, columns -6 to 6
        // first meet again at k = 9, two whole turns on, so the last one kept is 2.
        if (std::fabs(turns - std::round(turns)) <= 1e-9) return first + k - 1;
    }
    return last;
}

// run_tissot appends its values by position, so the order here, including the six figures, must
// match the order there.
std::vector<data::Field> circle_fields(bool with_figures) {
    std::vector<data::Field> fields = {{"lat", data::FieldType::Double, std::nullopt},
                                       {"lon", data::FieldType::Double, std::nullopt}};
    if (with_figures) {
        fields.push_back({"projection", data::FieldType::Text, std::nullopt});
        for (const char* name : {"h", "k", "a", "b", "area_scale", "max_angle"})
            fields.push_back({name, data::FieldType::Double, std::nullopt});
    }
    return fields;
}

geom::Geometry circle_geometry(double lon, double lat, double radius_metres) {
    // tissot_circle doesn't repeat its first vertex, so the ring is closed here before it becomes
    // a polygon.
    geom::Ring ring = tissot_circle(lon, lat, radius_metres);
    geom::close_ring(ring);
    return geom::Geometry(geom::MultiPolygon{{geom::Polygon{std::move(ring)}}});
}

}  // namespace

std::vector<geom::Coord> tissot_circle(double lon, double lat, double radius_metres) {
    const geodesic::AeqdFrame frame(lon, lat, lon);
    std::vector<geom::Coord> out;
    out.reserve(kTissotCircleVertices);
    for (int k = 0; k < kTissotCircleVertices; ++k) {
        // Azimuths run clockwise from north, so counting down from 360 goes north, west, south,
        // east: counter-clockwise. Steps of 5 degrees need 72 vertices for a full turn, so the
        // step and the vertex count change together.
        const double azimuth = (360.0 - 5.0 * k) * geom::kDegToRad;
        out.push_back(
            frame.inverse(radius_metres * std::sin(azimuth), radius_metres * std::cos(azimuth)));
    }
    return out;
}

base::Result<ToolOutput> run_tissot(ToolHost& host, const nlohmann::json& params) {
    const double spacing = number_or(params, "spacing", kDefaultSpacing);
    if (spacing < kMinSpacing || spacing > kMaxSpacing)
        return base::fail("Spacing must be between 0.01° and 90°");
    const double radius_km = number_or(params, "radius", kDefaultRadiusKm);
    if (radius_km < kMinRadiusKm || radius_km > kMaxRadiusKm)
        return base::fail("Radius must be between 1 m and 2500 km");
    const double radius_metres = radius_km * 1000.0;
    const double radius_degrees = radius_metres / kMetresPerDegree;

    // Half a spacing is held back at each end because -180 and 180 are the same meridian. The span
    // is then less than a full turn, so only a map extent needs the check for repeated columns.
    double min_lon = spacing / 2.0 - 180.0;
    double max_lon = 180.0 - spacing / 2.0;
    double min_lat = -90.0;
    double max_lat = 90.0;
    const bool map_extent = param_text(params, "area") == "Map Extent";
    if (map_extent) {
        const MapView view = host.map_view();
        if (!view.usable) return base::fail("There's no map view to fill; choose World");
        min_lon = held(view.min_lon, -kMostLongitude, kMostLongitude);
        max_lon = held(view.max_lon, -kMostLongitude, kMostLongitude);
        min_lat = held(view.min_lat, -90.0, 90.0);
        max_lat = held(view.max_lat, -90.0, 90.0);
    }

    const std::vector<double> rows =
        tissot_rows(index_at_or_above(min_lat / spacing), index_at_or_below(max_lat / spacing),
                    spacing, radius_degrees);
    const std::int64_t first_column = index_at_or_above(min_lon / spacing);
    std::int64_t last_column = index_at_or_below(max_lon / spacing);
    if (map_extent && first_column <= last_column)
        last_column = last_unrepeated_column(first_column, last_column, spacing);
    // An empty range must give 0 here, since the unsigned subtraction would otherwise wrap to a
    // huge count.
    const std::uint64_t columns = first_column <= last_column
                                      ? static_cast<std::uint64_t>(last_column - first_column) + 1
                                      : 0;
    // Both factors are bounded by the held extent, so the product is exact.
    const std::uint64_t circles = rows.size() * columns;
    if (circles > kMostCircles) {
        return base::fail(std::to_string(circles) + " circles is too many (at most " +
                          std::to_string(kMostCircles) + "): use a larger spacing");
    }
    const std::vector<geom::Coord> centres =
        tissot_centres(rows, first_column, last_column, spacing);
    // An area can fall between grid lines: longitudes 31 to 59 at a spacing of 30 give first
    // column 2 and last column 1.
    if (centres.empty()) {
        return base::fail("No grid point every " + base::plain_number(spacing) +
                          "° falls in the area: use a smaller spacing");
    }

    const std::optional<std::string> projection = host.map_projection_text();
    const LonLatProjection project = [&host](double lon, double lat) {
        return host.project_lonlat(lon, lat);
    };
    data::Dataset out(output_name(params, "Tissot"), geom::GeometryType::Polygon,
                      circle_fields(projection.has_value()));
    std::size_t without_figures = 0;
    for (const geom::Coord centre : centres) {
        std::vector<data::Value> values = {data::Value::real(centre.y),
                                           data::Value::real(centre.x)};
        if (projection) {
            values.push_back(data::Value::text(*projection));
            if (const auto figures = tissot_indicatrix(project, centre.x, centre.y)) {
                for (const double v : {figures->h, figures->k, figures->a, figures->b,
                                       figures->area_scale, figures->max_angular_distortion})
                    values.push_back(data::Value::real(rounded_figure(v)));
            } else {
                ++without_figures;
                // Six default values stand in for the figures, so the row still has one value per
                // field.
                values.resize(values.size() + 6);
            }
        }
        out.add_feature(circle_geometry(centre.x, centre.y, radius_metres), std::move(values));
    }

    std::string message = "Tissot's indicatrix: " + std::to_string(out.feature_count()) +
                          " circles of " + base::plain_number(radius_km) + " km, every " +
                          base::plain_number(spacing) + "°";
    if (!projection) {
        message += "; no distortion fields on the globe";
    } else {
        message += "; distortion fields for " + *projection +
                   " (they don't follow later projection changes)";
        if (without_figures > 0) {
            message += "; " + std::to_string(without_figures) +
                       " at the projection's edge or beyond it have none";
        }
    }
    ToolOutput output;
    output.messages.push_back(std::move(message));
    output.result = NewLayer{std::move(out)};
    return output;
}

}  // namespace orvella::analysis
