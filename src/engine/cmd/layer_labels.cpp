// Labels and the definition query of one layer: switching labels on or off,
// the field and text symbol of a label class, and the filter clause that
// decides which features the layer shows. Each handler validates everything
// before it touches the layer, so a refusal leaves the layer as it was.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "data/expression.hpp"
#include "engine/cmd/layer_internal.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "map/style/color.hpp"
#include "map/style/labels.hpp"

namespace orvella::engine {

namespace labels {

// The label class "class" names in `labeling`: absent or null, the default
// class; a name (trimmed, ASCII case ignored), the default class when it
// bears that name, else the first further class that does.
base::Result<map::LabelClass*> class_param(map::Labeling& labeling, const nlohmann::json& params) {
    const nlohmann::json* v = nullptr;
    if (params.is_object()) {
        const auto it = params.find("class");
        if (it != params.end()) v = &*it;
    }
    if (!v || v->is_null()) return &labeling.default_class;
    const std::string_view name =
        v->is_string() ? base::text::trim(v->get_ref<const std::string&>()) : "";
    if (name.empty()) return base::fail("class must be a label class's name");
    if (map::LabelClass* c = labeling.find_class_mut(name)) return c;
    return base::fail("no label class named '" + std::string(name) + "'");
}

}  // namespace labels

namespace cmd {

namespace {

inline constexpr float kMinLabelSize = 4.f;
inline constexpr float kMaxLabelSize = 72.f;

// A copy of the layer's labelling with one class edited; it replaces the
// layer's labelling only when the class was found.
template <class Edit>
CommandResult edit_label_class(Session& s, const nlohmann::json& params, Edit edit) {
    auto layer = s.layer_to_change(params);
    if (!layer) return base::fail(layer.error());
    map::Labeling labeling = (*layer)->labels;
    auto c = labels::class_param(labeling, params);
    if (!c) return base::fail(c.error());
    edit(**c);
    (*layer)->labels = std::move(labeling);
    return nlohmann::json();
}

}  // namespace

CommandResult labels_enable(Session& s, const nlohmann::json& params) {
    const auto on = params::get_bool(params, "on");
    auto layer = s.layer_to_change(params);
    if (!layer) return base::fail(layer.error());
    (*layer)->labels.enabled = on.value_or(!(*layer)->labels.enabled);
    return nlohmann::json();
}

CommandResult labels_field(Session& s, const nlohmann::json& params) {
    const auto field = params::get_str(params, "field");
    if (!field) return base::fail("field is required");
    auto id = s.layer_param(params);
    if (!id) return base::fail(id.error());
    const map::Layer* read = s.map().find_layer(*id);
    if (!read) return base::fail("no such layer");
    const auto index = read->dataset.field_index(*field);
    if (!index) return base::fail("no field named '" + std::string(*field) + "'");
    // The data's own spelling, whatever letter case was asked for.
    const std::string spelled = read->dataset.fields[*index].name;
    return edit_label_class(s, params, [&](map::LabelClass& c) { c.field = spelled; });
}

CommandResult labels_style(Session& s, const nlohmann::json& params) {
    std::optional<float> size;
    if (const auto v = params::get_f64(params, "size")) {
        size = static_cast<float>(
            std::clamp(*v, static_cast<double>(kMinLabelSize), static_cast<double>(kMaxLabelSize)));
    }
    std::optional<map::Color> color;
    if (const auto text = params::get_str(params, "color")) {
        color = map::Color::parse_hex(*text);
        if (!color) return base::fail("color must be #RRGGBB or #RRGGBBAA");
    }
    const auto halo = params::get_bool(params, "halo");
    const auto bold = params::get_bool(params, "bold");
    const auto italic = params::get_bool(params, "italic");
    // Outer: whether "font" was given; inner: the family, none for the label font.
    std::optional<std::optional<std::string>> font;
    if (const auto text = params::get_str(params, "font")) font = map::sanitize_name(*text);

    return edit_label_class(s, params, [&](map::LabelClass& c) {
        if (size) c.size = *size;
        if (color) c.color = *color;
        if (halo) c.halo = *halo;
        if (bold) c.bold = *bold;
        if (italic) c.italic = *italic;
        if (font) c.font = *font;
    });
}

CommandResult layer_definition_query(Session& s, const nlohmann::json& params) {
    std::optional<std::string> clause;
    if (const auto where = params::get_str(params, "where")) {
        const std::string_view trimmed = base::text::trim(*where);
        if (!trimmed.empty()) clause = std::string(trimmed);
    }
    if (clause) {
        auto id = s.layer_param(params);
        if (!id) return base::fail(id.error());
        if (const map::Layer* read = s.map().find_layer(*id)) {
            auto parsed = data::FilterExpression::parse(*clause, read->dataset);
            if (!parsed) return base::fail(parsed.error());
        }
    }
    auto layer = s.layer_to_change(params);
    if (!layer) return base::fail(layer.error());
    if (auto set = (*layer)->set_definition_query(std::move(clause)); !set)
        return base::fail(set.error());
    return nlohmann::json();
}

}  // namespace cmd

}  // namespace orvella::engine
