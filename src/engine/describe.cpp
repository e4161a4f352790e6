#include "engine/describe.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "data/provider.hpp"
#include "engine/info.hpp"
#include "engine/sources.hpp"
#include "engine/tile_layers.hpp"

namespace orvella::engine {

namespace {

using nlohmann::json;

// Six decimals, half away from zero. A value so large that scaling it would
// overflow is already whole at that size, so it stays as it is instead of
// turning into an infinity.
double round_six_decimals(double v) {
    const double scaled = v * 1'000'000.0;
    if (!std::isfinite(scaled)) return v;
    return std::round(scaled) / 1'000'000.0;
}

bool is_blank(const std::optional<std::string>& text) {
    return !text || base::text::trim(*text).empty();
}

// A label class the user never touched: the layer then has no class list
// worth showing.
bool is_default_class(const map::LabelClass& c) {
    return c.visible && c.name == map::default_class_name() && is_blank(c.where);
}

// The further classes (a labelling holds at most 64 of them) and then the
// main class; null for a labelling nobody set up.
json label_classes_json(const map::Labeling& labels) {
    if (labels.classes.empty() && is_default_class(labels.default_class)) return json();
    json out = json::array();
    const std::size_t shown = std::min(labels.classes.size(), map::kMaxLabelClasses);
    for (std::size_t i = 0; i < shown; ++i) info::label_class_entry(labels.classes[i], out);
    info::label_class_entry(labels.default_class, out);
    return out;
}

// Where the layer's data comes from, made safe to show.
std::optional<std::string> layer_source_text(const map::Layer& layer) {
    const std::optional<std::string>* text = nullptr;
    if (layer.raster) {
        text = layer.raster->path ? &layer.raster->path : &layer.raster->file_name;
    } else if (layer.source) {
        text = layer.source->path ? &layer.source->path : &layer.source->file_name;
    } else {
        text = &layer.dataset.source;
    }
    if (!*text) return std::nullopt;
    return sources::redact_address(**text);
}

}  // namespace

std::string_view renderer_name(const map::Renderer& renderer) {
    if (renderer.is_unique()) return "Unique Values";
    if (renderer.is_graduated()) return "Graduated Colors";
    if (renderer.is_proportional()) return "Proportional Symbols";
    return "Single Symbol";
}

std::string_view raster_renderer_name(const map::RasterRenderer& renderer) {
    using R = map::RasterRenderer;
    if (renderer.is<R::Rgb>()) return "RGB";
    if (renderer.is<R::Classify>()) return "Classify";
    if (renderer.is<R::UniqueValues>()) return "Unique Values";
    if (renderer.is<R::Colormap>()) return "Colormap";
    if (renderer.is<R::ShadedRelief>()) return "Shaded Relief";
    return "Stretch";
}

std::string_view field_type_label(data::FieldType type) {
    return type == data::FieldType::Integer ? "Long" : data::field_type_name(type);
}

json number_or_null(double value) {
    return std::isfinite(value) ? json(value) : json();
}

json extent_to_json(const geom::Extent& e) {
    if (e.is_empty()) return json();
    json out = json::array();
    for (double v : {e.min_x, e.min_y, e.max_x, e.max_y})
        out.push_back(number_or_null(round_six_decimals(v)));
    return out;
}

json tile_layer_json(const map::TileLayer& t, std::size_t index) {
    json out = json::array();
    tiles::layer_json(std::span<const map::TileLayer>(&t, 1), index, true, out);
    return std::move(out[0]);
}

json field_list_json(const data::Dataset& dataset) {
    json out = json::array();
    for (const auto& f : dataset.fields) {
        std::string text = f.name;
        text += " (";
        text += field_type_label(f.ty);
        text += ')';
        out.push_back(std::move(text));
    }
    return out;
}

json layer_json(const map::Map& owner, const map::Layer& layer, bool include_fields) {
    json out = json::object();
    out["id"] = layer.id;
    out["name"] = layer.name;
    out["visible"] = layer.visible;
    if (layer.raster) {
        out["type"] = "Raster";
        out["renderer"] = raster_renderer_name(layer.raster->style.renderer);
        if (const auto& grid = layer.raster->raster) {
            out["size"] = json::array({grid->width, grid->height, grid->band_count()});
            out["missing"] = false;
        } else {
            out["size"] = json();
            out["missing"] = true;
        }
    } else {
        out["type"] = geom::layer_kind_name(layer.dataset.geometry_type);
        out["renderer"] = renderer_name(layer.renderer);
        // The features held in memory: of a source read in place, its
        // loaded view (what the session holds, not what the file has).
        out["features"] = layer.dataset.feature_count();
        out["selected"] = layer.selection.size();
        out["definitionQuery"] =
            is_blank(layer.definition_query) ? json() : json(*layer.definition_query);
        const auto& main_class = layer.labels.default_class;
        out["label"] =
            layer.labels.enabled && !main_class.field.empty() ? json(main_class.field) : json();
        out["labelClasses"] = label_classes_json(layer.labels);
        if (include_fields) out["fields"] = field_list_json(layer.dataset);
    }
    const map::LayerGroup* group = owner.group_containing(layer.id);
    out["group"] = group ? json(group->name) : json();
    const auto source = layer_source_text(layer);
    out["source"] = source ? json(*source) : json();
    // Asks a streamed source only for the extent it reports; nothing is read.
    out["extent"] = extent_to_json(layer.data_extent());
    return out;
}

}  // namespace orvella::engine
