// What a running plugin command may ask the engine for: the host operations
// and engine commands run on its behalf under its declared permissions.
#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "data/io/facades.hpp"
#include "engine/access.hpp"
#include "engine/cmd/plugin_fetch.hpp"
#include "engine/gp/run.hpp"
#include "engine/lookups.hpp"
#include "engine/params.hpp"
#include "engine/redact.hpp"
#include "engine/session.hpp"
#include "plugins/text_rules.hpp"

namespace orvella::engine {

namespace {

using nlohmann::json;
using orvella::plugins::Permission;

constexpr std::size_t kNotifyChars = 500;

// "{plugin} needs the '{permission}' permission to {what}".
std::string needs_permission(const orvella::plugins::Plugin& plugin, std::string_view permission,
                             std::string_view what) {
    return plugin.name() + " needs the '" + std::string(permission) + "' permission to " +
           std::string(what);
}

std::string to_run(std::string_view id) {
    return "run '" + std::string(id) + "'";
}

json finite_or_null(double v) {
    return std::isfinite(v) ? json(v) : json(nullptr);
}

// What makes two web tile layers the same layer to the network rule.
using TileKey = std::tuple<map::TileKind, std::string, std::vector<std::string>, bool>;

TileKey tile_key(const map::TileLayer& t) {
    return {t.kind, t.url, t.subdomains, t.tms};
}

std::vector<TileKey> tile_keys(const Project& project) {
    std::vector<TileKey> keys;
    for (const auto& m : project.maps) {
        for (const auto& t : m.tiles) keys.push_back(tile_key(t));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Removes every web tile layer whose key is not among `kept` (the others
// keep their order); whether any went.
bool remove_new_tile_layers(Project& project, const std::vector<TileKey>& kept) {
    bool removed = false;
    for (auto& m : project.maps) {
        const auto gone = std::remove_if(m.tiles.begin(), m.tiles.end(), [&](const auto& t) {
            return !std::binary_search(kept.begin(), kept.end(), tile_key(t));
        });
        if (gone != m.tiles.end()) {
            m.tiles.erase(gone, m.tiles.end());
            removed = true;
        }
    }
    return removed;
}

json info(const PluginCallContext& context) {
    return json{
        {"orvella", std::string(base::kProgramVersion)},
        {"abi", orvella::plugins::kPluginAbi},
        {"plugin", context.plugin_id},
        {"permissions", orvella::plugins::permission_names(context.plugin->manifest.permissions)}};
}

json view(const Session& s) {
    const map::Map& m = s.map();
    constexpr double r = map::kMercatorRadius;
    constexpr double degrees = 180.0 / std::numbers::pi;
    const double lon = m.camera.center[0] / r * degrees;
    const double lat_rad = 2.0 * std::atan(std::exp(m.camera.center[1] / r)) - std::numbers::pi / 2;
    const double scale = m.camera.res * std::abs(std::cos(lat_rad)) / map::kPixelSize;
    return json{{"center", json::array({finite_or_null(lon), finite_or_null(lat_rad * degrees)})},
                {"scale", finite_or_null(scale)},
                {"projection", m.projection.id()}};
}

json layers(const Session& s) {
    json out = json::array();
    for (const map::Layer& layer : s.map().layers) {
        json fields = json::array();
        for (const data::Field& f : layer.dataset.fields)
            fields.push_back(json{{"name", f.name}, {"type", data::field_type_name(f.ty)}});
        out.push_back(json{{"id", layer.id},
                           {"name", layer.name},
                           {"raster", layer.is_raster()},
                           {"visible", layer.visible},
                           {"geometry", geom::geometry_type_name(layer.dataset.geometry_type)},
                           {"features", layer.dataset.feature_count()},
                           {"selected", layer.selection.size()},
                           {"active", s.selection.active_layer == layer.id},
                           {"fields", std::move(fields)}});
    }
    return out;
}

CommandResult notify(PluginCallContext& context, const json& params) {
    const std::string_view text = params::get_str(params, "text").value_or("");
    const bool error = params::get_bool(params, "error").value_or(false);
    context.session.message(
        context.plugin->name() + ": " + std::string(base::text::first_chars(text, kNotifyChars)),
        error ? MessageLevel::Error : MessageLevel::Info);
    return json(nullptr);
}

CommandResult features(const Session& s, const json& params) {
    const auto id = s.layer_param(params);
    if (!id) return base::fail(id.error());
    const map::Layer* layer = s.map().find_layer(*id);
    if (!layer) return base::fail("no such layer");
    if (layer->is_raster()) return base::fail(layer->name + " is a raster layer");

    const data::Dataset& from = layer->dataset;
    const std::size_t count = from.feature_count();
    const std::optional<std::uint64_t> limit = params::get_u64(params, "limit");
    const bool selected = params::get_bool(params, "selected").value_or(false);
    std::vector<std::uint64_t> rows;
    if (selected) {
        rows = layer->selection;
        if (limit && *limit < rows.size()) rows.resize(*limit);
    } else {
        const std::uint64_t n = limit ? std::min<std::uint64_t>(*limit, count) : count;
        rows.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) rows.push_back(i);
    }
    std::erase_if(rows, [&](std::uint64_t row) { return row >= count; });

    // Each feature is written straight from the layer: no copy of the
    // picked features is made first.
    json features = json::array();
    const std::vector<data::Feature>& all = from.features();
    for (const std::uint64_t row : rows) {
        json feature = data::io::feature_to_geojson(from.fields, all[row]);
        feature["row"] = row;
        features.push_back(std::move(feature));
    }
    json collection = json::object();
    collection["features"] = std::move(features);
    collection["name"] = from.name;
    collection["type"] = "FeatureCollection";
    return collection;
}

CommandResult add_layer(PluginCallContext& context, const json& params) {
    const orvella::plugins::Plugin& plugin = *context.plugin;
    if (!plugin.manifest.has_permission(Permission::Edit))
        return base::fail(needs_permission(plugin, "edit", "add layers"));
    std::string name(base::text::trim(params::get_str(params, "name").value_or("")));
    if (name.empty()) name = plugin.name();
    if (!params.is_object()) return base::fail("geojson is required");
    const auto geojson = params.find("geojson");
    if (geojson == params.end()) return base::fail("geojson is required");
    const std::string text = geojson->dump(-1, ' ', false, json::error_handler_t::replace);
    auto read = data::io::read_geojson_text(text, std::move(name));
    if (!read) return base::fail(std::move(read.error()));
    context.project_changed = true;
    const std::uint32_t id = context.session.add_layer(std::move(read->dataset));
    return json{{"layer", id}, {"skipped", read->skipped}};
}

// Why the plugin may not make the call, judged from the command and its
// parameters before anything runs; none when it may.
std::optional<std::string> refusal(const orvella::plugins::Plugin& plugin, const CommandSpec& spec,
                                   const json& params) {
    const std::string_view id = spec.id;
    if (id.starts_with("plugin.") || is_reserved_command(id))
        return "plugins can't run '" + std::string(id) + "'";
    const bool files = plugin.manifest.has_permission(Permission::Files);
    const bool network = plugin.manifest.has_permission(Permission::Network);
    if (is_data_store_command(id) && !(files && network))
        return plugin.name() + " needs the 'files' and 'network' permissions to " + to_run(id);
    // Every access the call needs is required: a file command given a web
    // address needs both.
    const AccessNeeds needs = command_needs(spec, params);
    if (needs.files && !files) {
        if (id == "gp.run") {
            if (const auto tool = params::get_str(params, "tool")) {
                if (const analysis::ToolSpec* found = analysis::find_tool(*tool);
                    found && gp::is_kestrix_tool(*found))
                    return needs_permission(plugin, "files", "run Kestrix tools");
            }
        }
        return needs_permission(plugin, "files", to_run(id));
    }
    if (needs.network && !network) return needs_permission(plugin, "network", to_run(id));
    if (spec.mutating && !plugin.manifest.has_permission(Permission::Edit))
        return needs_permission(plugin, "edit", to_run(id));
    return std::nullopt;
}

// The command run for the plugin through its spec's own checks and handler.
// A changing command that fails, throws or adds web tile layers without the
// network permission leaves the session as it was before it; its own undo
// steps and flags never reach the plugin command's frame.
CommandResult run_command(PluginCallContext& context, std::string_view id, const json& params) {
    Session& s = context.session;
    const orvella::plugins::Plugin& plugin = *context.plugin;
    const CommandSpec* found = commands::find(s.catalog, id);
    if (!found) return base::fail(unknown_command(id));
    // A copy: the handler may run commands of its own.
    const CommandSpec spec = *found;
    if (auto refused = refusal(plugin, spec, params)) return base::fail(std::move(*refused));

    // The layer the parameters name is the active one while availability and
    // the editing guard are asked. The guard refuses up front what the
    // plugin command's frame would otherwise refuse only after the call
    // (an edit of a layer read in place from its file).
    const auto previous_active = s.selection.active_layer;
    if (const auto named = commands::named_layer(s, params)) s.selection.active_layer = *named;
    const std::optional<std::string> reason = commands::unavailable_reason(spec, s);
    std::optional<std::string> editing;
    if (!reason)
        editing = s.check_editing(spec.id, spec.mutating, spec.label, s.selection.active_layer);
    s.selection.active_layer = previous_active;
    if (reason) return base::fail(std::string(spec.label) + ": " + *reason);
    if (editing) return base::fail(std::move(*editing));

    std::optional<std::vector<TileKey>> tiles_before;
    if (!plugin.manifest.has_permission(Permission::Network)) tiles_before = tile_keys(s.project);
    std::optional<InnerRunSnapshot> snap;
    // Steps the command's own inner runs make fold into the plugin command's
    // one step.
    std::optional<UndoStacksAside> aside;
    if (spec.mutating) {
        snap = s.snapshot_inner_run();
        aside.emplace(s);
    }
    const bool no_undo_step = s.running.no_undo_step;
    const bool error_logged = s.log.error_logged;

    CommandResult result = json(nullptr);
    bool handled = false;
    try {
        if (spec.run) {
            result = spec.run(s, params);
            handled = true;
        }
    } catch (...) {
    }
    if (!handled) result = base::fail(std::string(spec.label) + " failed unexpectedly");
    // The plugin is outside code: it gets an error with the keys and
    // passwords taken out, as every command error is shown.
    if (!result) result = base::fail(redact_text(result.error()));

    s.running.no_undo_step = no_undo_step;
    s.log.error_logged = error_logged;
    if (tiles_before && remove_new_tile_layers(s.project, *tiles_before))
        result = base::fail(needs_permission(plugin, "network", "add tile layers"));
    aside.reset();
    if (snap) {
        if (result)
            context.project_changed = true;
        else
            s.restore_inner_run(std::move(*snap));
    }
    s.fix_active();
    return result;
}

}  // namespace

base::Result<nlohmann::json> PluginCommandHost::call(std::string_view op, const json& params) {
    PluginCallContext& c = context_;
    if (op == "host.info") return info(c);
    if (op == "host.view") return view(c.session);
    if (op == "host.fetch") {
        if (!c.plugin->manifest.has_permission(Permission::Network))
            return base::fail(needs_permission(*c.plugin, "network", "fetch from the web"));
        return plugin_fetch::fetch(c, params);
    }
    if (op == "host.layers") return layers(c.session);
    if (op == "host.notify") return notify(c, params);
    if (op == "host.features") return features(c.session, params);
    if (op == "host.addLayer") return add_layer(c, params);
    if (op.starts_with("host."))
        return base::fail("unknown request '" + base::text::quoted_prefix(op, kShownIdChars) + "'");
    if (op.starts_with("plugin:")) return base::fail("plugins can't run other plugins' commands");
    return run_command(c, op, params);
}

}  // namespace orvella::engine
