// info.project: the session's project as a caller sees it, read only.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "base/text.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/describe.hpp"
#include "engine/info.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// The name filter, trimmed and lower-cased; empty (every name passes) when
// absent or blank.
std::string pi_name_filter(const json& params) {
    const auto text = params::get_str(params, "nameFilter");
    if (!text) return {};
    // Trimming comes first, so " Road " becomes "road" and a filter of blanks alone becomes empty
    // and filters nothing.
    return base::text::to_lower(base::text::trim(*text));
}

// Leaving the fields out removes the "fields" key altogether; it doesn't give an empty list.
json pi_table_json(const StandaloneTable& t, bool include_fields) {
    json out = json::object();
    out["id"] = t.id;
    out["name"] = t.name();
    out["rows"] = t.dataset.feature_count();
    if (include_fields) out["fields"] = field_list_json(t.dataset);
    return out;
}

// Elements other than map frames are skipped, so a layout without a frame still gets "mapFrame",
// as an empty array. Despite its singular name the key holds an array in every case.
json pi_layout_json(const Layout& layout) {
    json frames = json::array();
    for (const auto& e : layout.elements) {
        const auto* frame = e.kind.get_if<map::ElementKind::MapFrame>();
        if (!frame) continue;
        json f = json::object();
        f["id"] = e.id;
        f["map"] = frame->map;
        f["name"] = e.name;
        f["scale"] = info::whole_number(frame->scale);
        frames.push_back(std::move(f));
    }
    json out = json::object();
    out["name"] = layout.name;
    out["mapFrame"] = std::move(frames);
    return out;
}

}  // namespace

CommandResult project_info(Session& s, const json& params) {
    const std::string filter = pi_name_filter(params);
    const bool include_fields = params::get_bool(params, "includeFields").value_or(true);
    const geom::Extent view = s.view_extent_lonlat();
    const map::Map& m = s.map();

    json out = json::object();
    out["name"] = s.project.name;
    // The key is present in any case: null stands for a project that has no file of its own, as
    // after a package was opened.
    out["path"] = s.project_state.path ? json(*s.project_state.path) : json();
    out["unsaved"] = s.project_state.unsaved;

    json maps = json::array();
    for (const auto& each : s.project.maps) maps.push_back(each.name);
    out["maps"] = std::move(maps);
    out["activeMap"] = m.name;
    out["basemap"] = map::basemap_name(m.basemap);
    out["projection"] = m.projection.id();

    out["scale"] = info::whole_number(s.map_scale());
    const geom::Coord centre = m.center_lon_lat();
    out["center"] = json{{"lon", number_or_null(centre.x)}, {"lat", number_or_null(centre.y)}};
    out["extent"] = extent_to_json(view);
    out["bearing"] = number_or_null(m.camera.bearing);
    out["pitch"] = number_or_null(m.camera.pitch);

    // The selection keeps only an id, which is looked up in the current map. An id that matches
    // none of its layers gives a null "activeLayer", the same as no selection.
    const map::Layer* active =
        s.selection.active_layer ? m.find_layer(*s.selection.active_layer) : nullptr;
    out["activeLayer"] = active ? json{{"id", active->id}, {"name", active->name}} : json();

    json layers = json::array();
    // The filter narrows this list only. "activeLayer" above is reported even when its name
    // doesn't pass, so a caller may see an active layer that isn't listed here.
    for (const auto& layer : m.layers) {
        if (info::name_matches(layer.name, filter))
            layers.push_back(layer_json(m, layer, include_fields));
    }
    out["layers"] = std::move(layers);

    // Groups and web tile layers are listed whatever the name filter.
    json groups = json::array();
    info::group_entries(m.groups, groups);
    out["groups"] = std::move(groups);
    json tiles = json::array();
    for (std::size_t i = 0; i < m.tiles.size(); ++i)
        tiles.push_back(tile_layer_json(m.tiles[i], i));
    out["tileLayers"] = std::move(tiles);

    json tables = json::array();
    // Tables and layouts belong to the project, not to the active map, so they stay the same when
    // another map is made active. Tables obey the name filter and the field switch as layers do;
    // layouts obey neither.
    for (const auto& t : s.project.tables) {
        if (info::name_matches(t.name(), filter))
            tables.push_back(pi_table_json(t, include_fields));
    }
    out["tables"] = std::move(tables);

    json layouts = json::array();
    for (const auto& layout : s.project.layouts) layouts.push_back(pi_layout_json(layout));
    out["layouts"] = std::move(layouts);
    return out;
}

}  // namespace orvella::engine::cmd
