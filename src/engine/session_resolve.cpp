/*
 * Turns what a command was given into the things it works on: the active map, a layer, a table or
 * a colour scheme. Code that reads goes through map(), which leaves the project untouched, and
 * code that changes goes through map_mut(), which first makes sure a map exists and the active
 * index is valid. Lookups answer with an id, an index or an error worded for the user, and
 * fix_active drops or replaces session references that no longer fit the project.
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/checks.hpp"
#include "engine/lookups.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "map/projection/globe.hpp"

namespace orvella::engine {

const map::Map& Session::map() const {
    if (const map::Map* m = project.active_map_or_first()) return *m;
    // Read-only stand-in for a project without maps, built once.
    static const map::Map kEmpty = map::Map::create("Map");
    return kEmpty;
}

// The reference points into project.maps, so don't keep it while maps are added or removed.
std::pair<map::Map&, std::size_t> Session::map_mut() {
    if (project.maps.empty()) project.maps.push_back(map::Map::create("Map"));
    if (project.active_map >= project.maps.size()) project.active_map = 0;
    return {project.maps[project.active_map], project.active_map};
}

void Session::zoom_to_extent(const geom::Extent& lonlat) {
    map::Map& m = map_mut().first;
    if (m.projection.is_globe()) {
        map::fit_extent_globe(m.camera, lonlat, export_size[0], export_size[1]);
    } else {
        m.zoom_to_extent(lonlat, export_size[0], export_size[1]);
    }
    note_view_change();
}

// A "layer" number or string that matches nothing is an error; it never falls back to the active
// layer.
base::Result<std::uint32_t> Session::layer_param(const nlohmann::json& params) const {
    const map::Map& m = map();
    if (params.is_object()) {
        const auto it = params.find("layer");
        if (it != params.end()) {
            if (it->is_number()) {
                if (const auto v = params::whole_index(*it)) {
                    // The range is tested before narrowing; otherwise 4294967297 would turn into
                    // id 1.
                    if (*v <= 0xFFFFFFFFull && m.find_layer(static_cast<std::uint32_t>(*v))) {
                        return static_cast<std::uint32_t>(*v);
                    }
                }
                return base::fail("no layer with id " + it->dump());
            }
            if (it->is_string()) {
                const auto& name = it->get_ref<const std::string&>();
                // Names win over ids: "12" finds a layer named 12 first and the layer with id 12
                // only after that.
                if (const auto* l = m.find_layer_by_name(name)) return l->id;
                if (const auto id = parse_u32_decimal(name)) {
                    if (m.find_layer(*id)) return *id;
                }
                return base::fail("no layer named '" + name + "'");
            }
        }
    }
    // Reached when "layer" is absent or is neither a number nor a string. The remembered id is
    // checked because its layer may be gone.
    if (selection.active_layer && m.find_layer(*selection.active_layer))
        return *selection.active_layer;
    return base::fail(std::string(checks::kSelectLayer));
}

// Answers a position in project.tables, not a table id. Unlike layer_param it has no fallback to
// an active table.
base::Result<std::size_t> Session::table_param(const nlohmann::json& params) const {
    if (params.is_object()) {
        const auto it = params.find("table");
        if (it != params.end()) {
            if (it->is_number()) {
                if (const auto v = params::whole_index(*it)) {
                    for (std::size_t i = 0; i < project.tables.size(); ++i) {
                        if (project.tables[i].id == *v) return i;
                    }
                }
                return base::fail("no standalone table with id " + it->dump());
            }
            if (it->is_string()) {
                const auto& name = it->get_ref<const std::string&>();
                if (const auto i = find_table_index(project.tables, name)) return *i;
                return base::fail("no standalone table named '" + name + "'");
            }
        }
    }
    return base::fail("give the table's name or id (\"table\")");
}

base::Result<map::RampName> Session::find_ramp(std::string_view name) const {
    // A preset takes precedence over a project ramp of the same name.
    if (auto preset = map::RampName::preset(name)) return *preset;
    const auto wanted = base::text::trim(name);
    for (const auto& r : project.ramps) {
        if (base::text::eq_ignore_ascii_case(r.name(), wanted)) return map::RampName(r);
    }
    return base::fail("unknown colour scheme '" + std::string(name) + "'");
}

// Layouts, reports, presentations and notebooks are remembered by index and checked for range,
// while layers and tables are looked up by id.
void Session::fix_active() {
    if (open_layout && *open_layout >= project.layouts.size()) open_layout.reset();
    if (active_report && *active_report >= project.reports.size()) active_report.reset();
    if (active_presentation && *active_presentation >= project.presentations.size())
        active_presentation.reset();
    if (active_notebook && *active_notebook >= project.notebooks.size()) active_notebook.reset();

    const map::Map& m = map();
    if (m.layers.empty()) {
        selection.active_layer.reset();
    } else if (selection.active_layer && !m.find_layer(*selection.active_layer)) {
        // A lost active layer is replaced by the first one, but an unset active layer stays unset.
        selection.active_layer = m.layers.front().id;
    }
    // The Layers-pane selection follows the active layer.
    if (selection.anchor != selection.active_layer) {
        // This must follow the repair above, since it compares the anchor with the final active
        // layer.
        selection.layers.clear();
        selection.anchor = selection.active_layer;
    }
    if (selection.table_view_layer && !m.find_layer(*selection.table_view_layer))
        selection.table_view_layer.reset();
    if (selection.active_table) {
        const bool exists =
            std::any_of(project.tables.begin(), project.tables.end(),
                        [&](const StandaloneTable& t) { return t.id == *selection.active_table; });
        if (!exists) selection.active_table.reset();
    }
}

double Session::map_scale() const {
    // Ground scale is taken at the camera's centre, so the result can change as the map is panned.
    const map::Map& m = map();
    return m.camera.res * m.ground_scale_at(m.camera.center[0], m.camera.center[1]) /
           map::kPixelSize;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
    std::size_t chars = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Tested only while text remains, so with n = 3 "abc" stays whole and "abcd" becomes "abc"
        // plus the ellipsis, which is not counted in n.
        if (chars == n) return std::string(text.substr(0, at)) + "\u2026";
        const auto d = base::text::decode_one(text.substr(at));
        // A decoded length of 0 still advances one byte, or the loop would never end.
        at += d.len == 0 ? 1 : d.len;
        ++chars;
    }
    return std::string(text);
}

}  // namespace orvella::engine
