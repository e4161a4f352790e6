// Style items (made from a layer, read from style, layer, map or project
// files, put back onto a layer, deleted) and the project's own colour ramps
// (read from ramp files, deleted).
#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "data/db/session_passwords.hpp"
#include "engine/cmd/items_handlers.hpp"
#include "engine/items.hpp"
#include "engine/params.hpp"
#include "engine/project/doc_catalogue.hpp"
#include "engine/project/document.hpp"
#include "engine/session.hpp"
#include "map/style/ramp.hpp"
#include "map/style/ramp_file.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;
namespace text = base::text;

// The most styles one style file or one import adds.
constexpr std::size_t kMaxStylesAdded = 1000;
// The most colour ramps a project holds.
constexpr std::size_t kMaxProjectRamps = 1000;

// A style item holding copies of the layer's look.
StyleItem style_of_layer(std::string name, const map::Layer& layer) {
    StyleItem item;
    item.name = std::move(name);
    item.geometry = layer.dataset.geometry_type;
    item.renderer = layer.renderer;
    item.labels = layer.labels;
    item.transparency = layer.transparency;
    return item;
}

// Whether two class lists carry the same names in the same order.
bool same_class_names(const std::vector<map::LabelClass>& a,
                      const std::vector<map::LabelClass>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const map::LabelClass& x, const map::LabelClass& y) { return x.name == y.name; });
}

bool has_field_named(const data::Dataset& ds, std::string_view name) {
    return std::any_of(ds.fields.begin(), ds.fields.end(), [&](const data::Field& f) {
        return text::eq_ignore_ascii_case(f.name, name);
    });
}

// The layers of a layer file, a map file or a project, tried in that order.
base::Result<std::vector<map::Layer>> layers_of_item_text(std::string_view file_text) {
    if (auto layer = document::read_layer_text(file_text)) {
        std::vector<map::Layer> out;
        out.push_back(std::move(*layer));
        return out;
    }
    if (auto m = document::read_map_text(file_text)) return std::move(m->layers);
    // Only the layers' looks are taken: the project is read without its load
    // repairs, which would open every source it names.
    if (auto p = Project::from_text(file_text)) {
        std::vector<map::Layer> out;
        for (auto& m : p->maps) {
            for (auto& layer : m.layers) out.push_back(std::move(layer));
        }
        return out;
    }
    return base::fail("not an Orvella layer file, map file or project");
}

}  // namespace

CommandResult run_style_new(Session& s, const json& params) {
    const auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const map::Layer* layer = s.map().find_layer(*id);
    if (!layer) return base::fail("no such layer");
    const auto given = params::get_str(params, "name");
    const std::string_view trimmed = given ? text::trim(*given) : std::string_view();
    std::string name = trimmed.empty() ? layer->name : std::string(trimmed);
    styles::add_item(s.project, style_of_layer(name, *layer));
    return json{{"style", std::move(name)}};
}

CommandResult run_style_add(Session& s, const json& params) {
    auto file_text = items::read_file_param(params);
    if (!file_text) return base::fail(std::move(file_text.error()));
    auto read = doc::read_style_file(*file_text);
    if (!read) return base::fail(std::move(read.error()));
    const std::size_t count = std::min(read->size(), kMaxStylesAdded);
    for (std::size_t i = 0; i < count; ++i) styles::add_item(s.project, std::move((*read)[i]));
    return json{{"added", count}};
}

CommandResult run_style_import(Session& s, const json& params) {
    auto file_text = items::read_file_param(params);
    if (!file_text) return base::fail(std::move(file_text.error()));
    // Passwords that saved connections supplied are dropped whenever a map,
    // style or layer file comes in; the ones the user typed stay.
    data::db::SessionPasswords::reset();
    auto layers = layers_of_item_text(*file_text);
    if (!layers) return base::fail(std::move(layers.error()));
    if (layers->size() > kMaxStylesAdded) layers->resize(kMaxStylesAdded);
    std::size_t added = 0;
    for (const map::Layer& layer : *layers) {
        if (layer.is_raster() || layer.dataset.geometry_type == geom::GeometryType::None) continue;
        styles::add_item(s.project, style_of_layer(layer.name, layer));
        ++added;
    }
    if (added == 0) return base::fail("no feature layers to take styles from");
    return json{{"imported", added}};
}

CommandResult run_style_apply(Session& s, const json& params) {
    const auto name = params::get_str(params, "name");
    if (!name) return base::fail("name is required");
    const auto& list = s.project.styles;
    const auto found = std::find_if(list.begin(), list.end(), [&](const StyleItem& st) {
        return text::eq_ignore_ascii_case(st.name, *name);
    });
    if (found == list.end()) return base::fail("no style '" + std::string(*name) + "'");
    const StyleItem style = *found;

    const auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    map::Map& m = s.map_mut().first;
    map::Layer* layer = m.find_layer(*id);
    if (!layer) return base::fail("no such layer");
    const geom::GeometryType kind = layer->dataset.geometry_type;
    if (kind != style.geometry) {
        return base::fail(std::string(*name) + " is a " + geom::layer_kind_name(style.geometry) +
                          " style; " + layer->name + " is a " + geom::layer_kind_name(kind) +
                          " layer");
    }

    layer->renderer = style.renderer;
    // A label field the layer's data lacks would label nothing: the layer
    // keeps its own and takes every other label setting of the style.
    const std::string kept_field = layer->labels.default_class.field;
    const bool classes_same = same_class_names(layer->labels.classes, style.labels.classes);
    layer->labels = style.labels;
    if (!has_field_named(layer->dataset, layer->labels.default_class.field)) {
        layer->labels.default_class.field = kept_field;
    }
    layer->labels.check_fields(layer->dataset);
    layer->transparency = style.transparency;
    // Placements kept for other classes would show labels of classes that
    // no longer exist.
    if (!classes_same) m.stored_label_placements.reset();
    return json();
}

CommandResult run_style_remove(Session& s, const json& params) {
    const auto name = params::get_str(params, "name");
    if (!name) return base::fail("name is required");
    const auto removed = std::erase_if(s.project.styles, [&](const StyleItem& st) {
        return text::eq_ignore_ascii_case(st.name, *name);
    });
    if (removed == 0) return base::fail("no style '" + std::string(*name) + "'");
    return json();
}

CommandResult run_ramp_add(Session& s, const json& params) {
    auto file_text = items::read_file_param(params);
    if (!file_text) return base::fail(std::move(file_text.error()));

    std::optional<map::RampFormat> format;
    if (const auto given = params::get_str(params, "format")) {
        format = map::parse_ramp_format(*given);
        if (!format) return base::fail("unknown colour ramp format '" + std::string(*given) + "'");
    }
    std::optional<map::RampKind> kind;
    if (const auto given = params::get_str(params, "kind")) {
        kind = map::ramp_kind_from_name(text::ascii_lowercase(text::trim(*given)));
        if (!kind) return base::fail("unknown ramp kind '" + std::string(*given) + "'");
    }
    std::optional<std::string_view> file_name = params::get_str(params, "path");
    if (!file_name) file_name = params::get_str(params, "file");
    const std::optional<std::string_view> single_name = params::get_str(params, "name");

    auto read = map::ramp_import::import(*file_text, file_name, format, single_name, kind);
    if (!read) return base::fail(std::move(read.error()));

    for (const map::Ramp& ramp : *read) {
        if (map::RampName::preset(ramp.name())) {
            return base::fail("'" + ramp.name() +
                              "' is the name of a built-in colour scheme; rename the ramp");
        }
    }
    auto& ramps = s.project.ramps;
    // A name the file repeats is one new ramp, not two.
    std::set<std::string> new_names;
    for (const map::Ramp& ramp : *read) {
        const bool held = std::any_of(ramps.begin(), ramps.end(), [&](const map::Ramp& r) {
            return text::eq_ignore_ascii_case(r.name(), ramp.name());
        });
        if (!held) new_names.insert(text::ascii_lowercase(ramp.name()));
    }
    if (ramps.size() + new_names.size() > kMaxProjectRamps) {
        return base::fail("a project holds at most " + std::to_string(kMaxProjectRamps) +
                          " colour ramps; delete some first");
    }

    json added = json::array();
    for (map::Ramp& ramp : *read) {
        std::erase_if(ramps, [&](const map::Ramp& r) {
            return text::eq_ignore_ascii_case(r.name(), ramp.name());
        });
        added.push_back(ramp.name());
        ramps.push_back(std::move(ramp));
    }
    return json{{"added", std::move(added)}};
}

CommandResult run_ramp_remove(Session& s, const json& params) {
    const auto name = params::get_str(params, "name");
    if (!name) return base::fail("name is required");
    const std::string_view wanted = text::trim(*name);
    const auto removed = std::erase_if(s.project.ramps, [&](const map::Ramp& r) {
        return text::eq_ignore_ascii_case(r.name(), wanted);
    });
    if (removed == 0) return base::fail("no colour ramp '" + std::string(*name) + "'");
    return json();
}

}  // namespace orvella::engine::cmd
