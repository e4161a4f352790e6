// Reading item files into the session: maps from map files, projects and
// packages, a layer from a layer file, a whole new project from a template;
// and empty layers made from the built-in layer templates.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "data/db/session_passwords.hpp"
#include "engine/cmd/items_handlers.hpp"
#include "engine/items.hpp"
#include "engine/lookups.hpp"
#include "engine/params.hpp"
#include "engine/project/document.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;
namespace text = base::text;

// The most maps one import adds; the rest of the file is dropped.
constexpr std::size_t kMaxImportedMaps = 100;

// The maps of a map file, else of a project (or the project or map a package
// holds, which reaches here as its text).
base::Result<std::vector<map::Map>> maps_of_item_text(std::string_view file_text) {
    if (auto m = document::read_map_text(file_text)) {
        std::vector<map::Map> out;
        out.push_back(std::move(*m));
        return out;
    }
    // Remembered database passwords are set aside around this reading once
    // the password table exists.
    if (auto p = Project::parse_text(file_text, false)) return std::move(p->maps);
    return base::fail("not an Orvella map file, project or package");
}

// The map's own name when no map has it (ASCII case ignored), else the first
// free "{name} ({n})" from n = 2.
std::string free_map_name(const std::vector<map::Map>& maps, const std::string& name) {
    return numbered_name(
        name, [&](std::string_view candidate) { return Project::find_map(maps, candidate); });
}

// Every "Orvella project" of a project reader's message said of a template.
std::string as_template_message(std::string message) {
    constexpr std::string_view from = "Orvella project";
    constexpr std::string_view to = "Orvella template";
    for (std::size_t at = message.find(from); at != std::string::npos;
         at = message.find(from, at + to.size())) {
        message.replace(at, from.size(), to);
    }
    return message;
}

struct LayerTemplate {
    std::string_view id;
    std::string_view layer_name;
    geom::GeometryType geometry;
    std::vector<data::Field> fields;
};

data::Field template_field(std::string_view name, data::FieldType type) {
    return data::Field{std::string(name), type, std::nullopt};
}

std::optional<LayerTemplate> find_layer_template(std::string_view id) {
    using data::FieldType;
    using geom::GeometryType;
    const auto text_field = [](std::string_view n) { return template_field(n, FieldType::Text); };
    const auto double_field = [](std::string_view n) {
        return template_field(n, FieldType::Double);
    };
    if (id == "points")
        return LayerTemplate{
            id, "Points", GeometryType::Point, {text_field("name"), text_field("notes")}};
    if (id == "lines")
        return LayerTemplate{
            id, "Lines", GeometryType::Polyline, {text_field("name"), text_field("notes")}};
    if (id == "polygons") {
        return LayerTemplate{
            id, "Polygons", GeometryType::Polygon, {text_field("name"), text_field("notes")}};
    }
    if (id == "places") {
        return LayerTemplate{id,
                             "Places",
                             GeometryType::Point,
                             {text_field("name"), text_field("category"), text_field("address"),
                              double_field("rating")}};
    }
    if (id == "routes") {
        return LayerTemplate{
            id,
            "Routes",
            GeometryType::Polyline,
            {text_field("name"), text_field("surface"), double_field("length_km")}};
    }
    if (id == "areas") {
        return LayerTemplate{
            id,
            "Areas",
            GeometryType::Polygon,
            {text_field("name"), text_field("land_use"), double_field("area_km2")}};
    }
    if (id == "observations") {
        return LayerTemplate{id,
                             "Observations",
                             GeometryType::Point,
                             {text_field("observer"), text_field("date"), text_field("species"),
                              template_field("count", FieldType::Integer)}};
    }
    return std::nullopt;
}

}  // namespace

CommandResult run_map_import(Session& s, const json& params) {
    auto file_text = items::read_file_param(params);
    if (!file_text) return base::fail(std::move(file_text.error()));
    auto maps = maps_of_item_text(*file_text);
    if (!maps) return base::fail(std::move(maps.error()));
    file_text->clear();
    if (maps->size() > kMaxImportedMaps) maps->resize(kMaxImportedMaps);

    json names = json::array();
    std::optional<std::string> last_name;
    for (map::Map& m : *maps) {
        // Saved S3 addresses among the map's sources are brought into their
        // current form here once saved S3 connections exist.
        m.name = free_map_name(s.project.maps, m.name);
        names.push_back(m.name);
        last_name = m.name;
        s.project.maps.push_back(std::move(m));
    }
    s.project.sanitize();
    // Passwords saved connections supplied go; the imported layers are
    // matched to saved connections anew (the user's own passwords stay).
    data::db::SessionPasswords::reset();
    // The remembered passwords are handed back, database layers matched to
    // saved connections and the connections that need a password reported
    // here once those connection settings exist.

    if (last_name) {
        const auto& all = s.project.maps;
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const map::Map& m) { return m.name == *last_name; });
        if (it != all.end()) {
            s.project.active_map = static_cast<std::size_t>(it - all.begin());
            s.selection.active_layer = it->layers.empty()
                                           ? std::nullopt
                                           : std::optional<std::uint32_t>(it->layers.front().id);
        }
    }
    return json{{"maps", std::move(names)}};
}

CommandResult run_add_layer_file(Session& s, const json& params) {
    auto file_text = items::read_file_param(params);
    if (!file_text) return base::fail(std::move(file_text.error()));
    auto read = document::read_layer_text(*file_text);
    if (!read) return base::fail("not an Orvella layer file: " + read.error());
    file_text->clear();
    map::Layer layer = std::move(*read);
    // Saved S3 addresses of the layer's sources are brought into their
    // current form here once saved S3 connections exist.

    // Always numbered from the file's own name: "Roads (3)", never "Roads (2) (2)".
    layer.name = s.unique_layer_name(layer.name);
    layer.dataset.name = layer.name;
    map::Map& m = s.map_mut().first;
    const std::uint32_t id = m.take_next_layer_id();
    layer.id = id;
    m.add_layer(std::move(layer));
    // The repairs every read of saved data gets: a layer file is as hostile
    // as a project file.
    s.project.sanitize();
    data::db::SessionPasswords::reset();
    // The layer's database origins are matched to saved connections and the
    // connections that need a password reported here once those connection
    // settings exist.
    s.selection.active_layer = id;
    return json{{"layer", id}};
}

CommandResult run_from_template(Session& s, const json& params) {
    auto file_text = items::read_file_param(params);
    if (!file_text) return base::fail(std::move(file_text.error()));
    // The session's remembered database passwords are set aside around this
    // reading once the password table exists.
    auto read = Project::parse_text(*file_text, false);
    if (!read) return base::fail(as_template_message(std::move(read.error())));
    file_text->clear();

    const auto given = params::get_str(params, "name");
    const std::string_view trimmed = given ? text::trim(*given) : std::string_view();
    read->name = std::string(text::first_chars(
        trimmed.empty() ? std::string_view("Untitled") : trimmed, kMaxProjectNameChars));
    s.replace_project(std::move(*read));
    // The new project has no file yet: saving it asks for a path.
    s.project_state.path.reset();
    // Database layers are matched to saved connections, and the connections
    // that need a password reported, here once those settings exist.
    return json();
}

CommandResult run_layer_template(Session& s, const json& params) {
    const auto id = params::get_str(params, "template");
    if (!id) return base::fail("template is required");
    auto tpl = find_layer_template(*id);
    if (!tpl) return base::fail("unknown layer template '" + std::string(*id) + "'");

    const auto given = params::get_str(params, "name");
    const std::string_view trimmed = given ? text::trim(*given) : std::string_view();
    const std::string name(trimmed.empty() ? tpl->layer_name : trimmed);
    const std::uint32_t layer_id =
        s.add_layer(data::Dataset(name, tpl->geometry, std::move(tpl->fields)));

    map::Map& m = s.map_mut().first;
    if (map::Layer* layer = m.find_layer(layer_id)) layer->labels.default_class.field = "name";
    return json{{"layer", layer_id}};
}

}  // namespace orvella::engine::cmd
