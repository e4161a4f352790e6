// What the layout commands share in reading and measuring: a key present or
// given, the colour bar's tick count and the shape of a longitude/latitude
// extent on the active map's projection.
#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

const nlohmann::json* present(const nlohmann::json& params, std::string_view key) {
    if (!params.is_object()) return nullptr;
    const auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

const nlohmann::json* given(const nlohmann::json& params, std::string_view key) {
    const nlohmann::json* v = present(params, key);
    return v && !v->is_null() ? v : nullptr;
}

std::optional<std::uint64_t> ticks_param(const nlohmann::json& params) {
    const auto ticks = params::get_f64(params, "ticks");
    if (!ticks) return std::nullopt;
    // std::round goes half away from zero.
    return static_cast<std::uint64_t>(std::clamp(std::round(*ticks), 2.0, 21.0));
}

std::optional<double> extent_aspect(const Session& s, const std::array<double, 4>& extent) {
    const auto [west, south, east, north] = extent;
    const map::Map& m = s.map();

    constexpr double kInf = std::numeric_limits<double>::infinity();
    double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
    const auto include = [&](double lon, double lat) {
        // Points the projection refuses (on its wrap seam, say) are left out.
        const auto p = m.project_lon_lat(lon, lat);
        if (!p || !std::isfinite(p->x) || !std::isfinite(p->y)) return;
        min_x = std::min(min_x, p->x);
        max_x = std::max(max_x, p->x);
        min_y = std::min(min_y, p->y);
        max_y = std::max(max_y, p->y);
    };

    if (east < west || north < south) {
        // An inverted extent has no edges to follow: its three corners only.
        include(west, south);
        include(west, north);
        include(east, south);
    } else {
        // Each edge at 33 evenly spaced points, so that a curving parallel
        // or meridian widens the footprint as it should.
        constexpr int kSteps = 32;
        for (int i = 0; i <= kSteps; ++i) {
            const double t = static_cast<double>(i) / kSteps;
            const double lon = west + t * (east - west);
            const double lat = south + t * (north - south);
            include(lon, south);
            include(lon, north);
            include(west, lat);
            include(east, lat);
        }
    }
    const double width = max_x - min_x;
    const double height = max_y - min_y;
    if (!(width > 0.0) || !(height > 0.0)) return std::nullopt;
    return height / width;
}

}  // namespace orvella::engine::layout
