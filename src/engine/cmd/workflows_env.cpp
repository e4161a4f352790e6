// gp.env: the geoprocessing environment, an extent of interest in degrees
// and a default cell size, which runs use when they do not say otherwise.
// The command is a changing one, so a fault in either parameter leaves the
// environment as it was, including the part already written here.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/describe.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

constexpr double kEnvMaxCellSize = 10.0;

// The four corners of what the active map's view shows at the export size,
// in degrees; corners that do not convert are left out.
geom::Extent env_view_extent(const Session& s) {
    const map::Map& m = s.map();
    const geom::Extent v = m.camera.visible_extent(s.export_size[0], s.export_size[1]);
    geom::Extent out;
    for (const double x : {v.min_x, v.max_x}) {
        for (const double y : {v.min_y, v.max_y}) {
            const auto p = m.unproject(x, y);
            if (p && std::isfinite(p->x) && std::isfinite(p->y)) out.include(*p);
        }
    }
    return out;
}

base::Result<std::optional<geom::Extent>> env_read_extent(const Session& s, const json& value) {
    if (value.is_null()) return std::optional<geom::Extent>();
    if (value.is_array()) {
        if (value.size() != 4) {
            return base::fail(
                std::string(R"(extent is "view", "full", a layer name, four numbers or null)"));
        }
        const bool numbers =
            std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_number(); });
        if (numbers) {
            const geom::Extent e{value[0].get<double>(), value[1].get<double>(),
                                 value[2].get<double>(), value[3].get<double>()};
            if (e.min_x < e.max_x && e.min_y < e.max_y) return std::optional<geom::Extent>(e);
        }
        return base::fail(std::string("extent is [minLon, minLat, maxLon, maxLat]"));
    }
    if (!value.is_string()) {
        return base::fail(
            std::string(R"(extent is "view", "full", a layer name, four numbers or null)"));
    }
    const std::string& name = value.get_ref<const std::string&>();
    geom::Extent e;
    if (name == "view") {
        e = env_view_extent(s);
    } else if (name == "full") {
        e = s.map().visible_extent();
    } else {
        const map::Layer* layer = s.map().find_layer_by_name(name);
        if (!layer) return base::fail("no layer '" + base::text::quoted_prefix(name) + "'");
        // A layer read in place reports its whole source's extent (the
        // features held are only the loaded view); a raster its grid's.
        e = layer->data_extent();
    }
    if (e.is_empty()) return base::fail(std::string("that extent is empty"));
    return std::optional<geom::Extent>(e);
}

json env_value(const GpEnvironment& env) {
    json out = json::object();
    if (env.extent) {
        const geom::Extent& e = *env.extent;
        out["extent"] = json::array({number_or_null(e.min_x), number_or_null(e.min_y),
                                     number_or_null(e.max_x), number_or_null(e.max_y)});
    } else {
        out["extent"] = nullptr;
    }
    out["cellSize"] = env.cell_size ? number_or_null(*env.cell_size) : json(nullptr);
    return out;
}

}  // namespace

CommandResult run_gp_env(Session& s, const json& params) {
    GpEnvironment& env = s.project.gp_env;
    const GpEnvironment before = env;
    if (params.is_object()) {
        if (const auto it = params.find("extent"); it != params.end()) {
            auto extent = env_read_extent(s, *it);
            if (!extent) return base::fail(std::move(extent.error()));
            env.extent = *extent;
        }
        if (const auto it = params.find("cellSize"); it != params.end()) {
            if (it->is_null()) {
                env.cell_size.reset();
            } else {
                // A number, or a text holding one; finite values only.
                const auto size = params::get_f64(params, "cellSize");
                if (!size || !(*size > 0.0 && *size < kEnvMaxCellSize)) {
                    return base::fail(std::string("cellSize is degrees, above 0"));
                }
                env.cell_size = *size;
            }
        }
    }
    // Asking, or setting what is already set, is no step to undo.
    if (env == before) s.running.no_undo_step = true;
    return env_value(env);
}

}  // namespace orvella::engine::cmd
