// Which classes a legend lists, the entries built from them, the symbol
// patches and a legend's natural size.
//
// A layer read from a shapefile holds only the features of the view its
// reader last loaded (within the map's memory budget), so it is judged by
// walking its source for the frame's view, 8 MiB of features at a time:
// only one chunk is held, and the classes met are kept as one feature each.
#include "render/layout/legend.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/text.hpp"
#include "map/map.hpp"
#include "render/frame/chunks.hpp"
#include "render/layout/page.hpp"
#include "render/layout/shape_path.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::legend {

namespace {

using geom::GeometryType;

// A box shrunk to a line or a single point still passes; one that is inverted or holds a NaN or
// infinity does not.
bool proper_box(const geom::Extent& e) {
    return std::isfinite(e.min_x) && std::isfinite(e.min_y) && std::isfinite(e.max_x) &&
           std::isfinite(e.max_y) && e.min_x <= e.max_x && e.min_y <= e.max_y;
}

bool walks_in_chunks(const map::Layer& layer) {
    return layer.source && layer.source->chunked_provider() != nullptr;
}

// Walks one chunk-capable layer for the features meeting `query`: its rows,
// none when nothing shows, or the walk's error.
base::Outcome<std::optional<std::vector<map::LegendRow>>, data::DataError> walk_layer(
    const map::Layer& layer, const data::FeatureQuery& query, double scale) {
    // Shared ownership: the provider outlives the walk whatever the layer does.
    const std::shared_ptr<data::FeatureProvider> provider = layer.source->chunked_provider();
    // Chunks are loaded into a copy, so the layer on the map keeps its features, selection and
    // caches. The copy is emptied of all of these first, which leaves its renderer and settings to
    // judge the chunks by.
    map::Layer copy = layer;
    copy.source.reset();
    copy.reset_caches();
    copy.dataset.set_features({});
    copy.selection.clear();
    // The collector keeps a pointer to the copy, so the copy is declared before it and must stay
    // in place until the walk is over.
    ClassCollector state = class_collector(layer, copy, scale);
    // Chunks are handed over by move; collect_chunk lets go of one before it returns, so two are
    // never held by this side at once.
    auto error = traverse_chunks(
        *provider, query, kChunkByteBudget,
        [&](std::vector<data::Feature>&& chunk) { return collect_chunk(state, std::move(chunk)); });
    if (error) return std::move(*error);
    // Nothing shown is not an error: the outcome succeeds with an empty optional, and the caller
    // leaves the layer out of the legend.
    if (!state.any_shown) return std::optional<std::vector<map::LegendRow>>{};
    return std::optional<std::vector<map::LegendRow>>{layer.renderer.legend_rows(state.met, {})};
}

}  // namespace

// Prepares the state that collect_chunk updates chunk after chunk: a lookup from value to class, a
// mark for each class, and an empty dataset for one sample feature per class. For a renderer
// without unique values the lookup and marks stay empty.
ClassCollector class_collector(const map::Layer& layer, map::Layer& copy, double scale) {
    ClassCollector state;
    state.copy = &copy;
    state.scale = scale;
    std::vector<data::Field> fields;
    if (const auto* u = std::get_if<map::Renderer::Unique>(&layer.renderer.kind)) {
        // Stays empty if the layer has no such field; every shown feature then falls into the
        // catch-all slot.
        state.field = layer.dataset.field_index(u->field);
        // The extra slot at the end stands for values that match no class: three classes give
        // slots 0 to 3, with 3 as the catch-all.
        state.seen.assign(u->classes.size() + 1, 0);
        // try_emplace keeps an entry that is already there, so if two classes list the same value
        // the first one gets the features.
        state.classes.reserve(u->classes.size());
        for (std::size_t i = 0; i < u->classes.size(); ++i)
            state.classes.try_emplace(u->classes[i].value, i);
        // Declared as text whatever the source field's type, because collect_chunk stores the
        // value in its text form.
        if (state.field) fields.push_back(data::Field::make(u->field, data::FieldType::Text));
    }
    state.met = data::Dataset("legend", layer.dataset.geometry_type, std::move(fields));
    return state;
}

// Takes one chunk, marks the classes its shown features belong to and adds a sample feature for
// each class not met before. It never asks the walk to stop; the empty result means "go on".
std::optional<std::string> collect_chunk(ClassCollector& state,
                                         std::vector<data::Feature>&& chunk) {
    map::Layer& copy = *state.copy;
    const auto* unique = std::get_if<map::Renderer::Unique>(&copy.renderer.kind);
    // Once everything a legend could list has been met, the rest of the walk
    // only has to finish (a source that fails late still fails the legend).
    const bool all_met = unique ? state.seen_count == state.seen.size() : state.any_shown;
    if (all_met || chunk.empty()) {
        // Swapping with a fresh vector gives the memory back at once, where clear() would keep the
        // capacity.
        std::vector<data::Feature>().swap(chunk);
        return std::nullopt;
    }

    copy.dataset.set_features(std::move(chunk));
    const std::vector<std::uint8_t> shown = copy.feature_visibility_mask(state.scale);
    const std::size_t count = copy.dataset.feature_count();
    std::string buf;
    for (std::size_t f = 0; f < count; ++f) {
        // A mask shorter than the feature list hides nothing beyond its end: features without an
        // entry count as shown.
        if (f < shown.size() && shown[f] == 0) continue;
        state.any_shown = true;
        // Without unique values a single shown feature settles whether the layer is listed, so the
        // rest needn't be looked at.
        if (!unique) break;
        std::string_view text;
        // Starts at the catch-all slot and moves to a class only if the value is found, so a
        // missing field and an unknown value end up in the same place.
        std::size_t cls = unique->classes.size();
        if (state.field) {
            text = map::symbology::feature_value_text(copy.dataset, f, *state.field, buf);
            if (auto it = state.classes.find(text); it != state.classes.end()) cls = it->second;
        }
        // One sample per class is enough for the rows. This keeps the collected dataset at no more
        // than one feature per class plus one, however many features are walked.
        if (state.seen[cls]) continue;
        state.seen[cls] = 1;
        ++state.seen_count;
        std::vector<data::Value> attrs;
        // The text is only a view, while the sample must outlast this chunk, so it gets a string
        // of its own. Without a field the sample has no attributes, matching the dataset set up in
        // class_collector.
        if (state.field) attrs.push_back(data::Value::text(std::string(text)));
        state.met.add_feature(std::nullopt, std::move(attrs));
        if (state.seen_count == state.seen.size()) break;
    }
    // Drops the chunk now, before the next one is read, to stay within the memory of a single
    // chunk.
    copy.dataset.set_features({});
    return std::nullopt;
}

base::Outcome<std::vector<LayerLegend>, UnreadableLayer> visible_classes(
    map::Map& map, double scale, const geom::Extent& view_lonlat) {
    // With nothing to walk, the features in memory are the whole truth and the ordinary legend
    // will do.
    if (std::none_of(map.layers.begin(), map.layers.end(), walks_in_chunks))
        return layout::legend_entries(map, scale);

    // A view whose bounds can't be told walks the whole source.
    data::FeatureQuery query;
    if (proper_box(view_lonlat)) query.extent = view_lonlat;
    std::vector<LayerLegend> out;
    for (const std::uint64_t i : layout::legend_layer_positions(map, scale)) {
        map::Layer& layer = map.layers[i];
        if (!walks_in_chunks(layer)) {
            // Layers held in memory are judged directly but in the same pass, so the result keeps
            // the order of the positions whichever way a layer is read.
            if (auto rows = layer.legend_at(scale)) out.push_back({layer.id, std::move(*rows)});
            continue;
        }
        auto walked = walk_layer(layer, query, scale);
        if (!walked) {
            std::string text = walked.error().to_text();
            // The message is kept on the layer's source as well as returned. One unreadable layer
            // fails the whole legend, and rows gathered for earlier layers are dropped.
            layer.source->last_error = text;
            return UnreadableLayer{layer.id, layer.name, std::move(text)};
        }
        if (*walked) out.push_back({layer.id, std::move(**walked)});
    }
    return out;
}

// Turns layers into flat legend lines, in the map's layer order. A null `visible` means all
// classes of every listed layer; otherwise only layers found in it appear, with just the rows
// given there.
std::vector<LegendEntry> entries(const map::Map& map, const std::vector<LayerLegend>* visible,
                                 std::span<const std::string> exclude, bool hide_other) {
    std::vector<LegendEntry> out;
    for (const map::Layer& layer : map.layers) {
        if (!layer.visible || layer.graphics || layer.is_raster()) continue;
        if (const map::LayerGroup* group = map.group_containing(layer.id); group && !group->visible)
            continue;
        // Matching is by name and ignores ASCII case, so one excluded name removes every layer
        // that carries it.
        const bool excluded = std::any_of(
            exclude.begin(), exclude.end(),
            [&](const std::string& n) { return base::text::eq_ignore_ascii_case(n, layer.name); });
        if (excluded) continue;

        std::vector<map::LegendRow> rows;
        if (visible) {
            const auto found =
                std::find_if(visible->begin(), visible->end(),
                             [&](const LayerLegend& l) { return l.layer == layer.id; });
            // Missing from the list means the layer shows nothing. A layer listed with no rows is
            // different: it goes on and may still get a single symbol below.
            if (found == visible->end()) continue;
            rows = found->rows;
        } else {
            rows = layer.renderer.class_rows();
        }
        if (hide_other && !rows.empty()) {
            std::erase_if(rows, [](const map::LegendRow& row) { return row.is_other; });
            // A layer listed only by its catch-all has nothing left to show.
            if (rows.empty()) continue;
        }

        const GeometryType geometry = layer.dataset.geometry_type;
        // A layer with classes takes one line more than it has rows: three classes make a heading
        // and three class rows.
        if (!rows.empty()) {
            out.push_back({LegendEntry::Kind::Heading, layer.name, {}, geometry});
            for (map::LegendRow& row : rows)
                out.push_back(
                    {LegendEntry::Kind::ClassRow, std::move(row.label), row.symbol, geometry});
            continue;
        }
        // A layer of unique values without rows has no single symbol to stand for it, so it is
        // left out rather than shown with a default.
        if (std::holds_alternative<map::Renderer::Unique>(layer.renderer.kind)) continue;
        out.push_back({LegendEntry::Kind::LayerSymbol, layer.name, layer.renderer.default_symbol(),
                       geometry});
    }
    return out;
}

// Draws a small sample of a symbol in the given box, in a shape that depends on the geometry.
// Stroke widths have a lower limit, so even a symbol with no stroke width gets a visible line.
void draw_patch(Pixmap& picture, float x, float y, float w, float h, GeometryType geometry,
                const map::Symbol& symbol, double r) {
    using layout::ShapePath;
    const bool aa = render_antialias();
    const double bx = x, by = y, bw = w, bh = h;
    switch (geometry) {
        case GeometryType::Point: {
            const double low = 1.5 * r;
            // Keeps the circle a pixel short of the row's half height. With r = 1 and h = 12 the
            // radius lies between 1.5 and 5: a size of 20 is cut to 5 and a size of 2 is raised to
            // 1.5.
            const double high = bh / 2.0 - 1.0;
            // At resolutions so low that the bounds cross, the larger one:
            // a patch stays visible rather than inside its row.
            double radius = std::fmax(std::fmin(symbol.size * r / 2.0, high), low);
            const auto circle = ShapePath::ellipse(bx + bw / 2.0 - radius, by + bh / 2.0 - radius,
                                                   2.0 * radius, 2.0 * radius);
            if (!circle) return;
            layout::fill_shape(picture, *circle, symbol.fill, aa);
            layout::stroke_shape(picture, *circle, symbol.stroke,
                                 r * std::fmax(symbol.stroke_width, 0.5f), aa);
            return;
        }
        case GeometryType::Polyline: {
            // A bent line across the full width shows the stroke both rising and falling. Its
            // lower limit is 1 rather than 0.5, as there is no fill to help it stand out.
            ShapePath line;
            line.move_to(bx, by + 0.7 * bh);
            line.line_to(bx + 0.4 * bw, by + 0.3 * bh);
            line.line_to(bx + bw, by + 0.6 * bh);
            layout::stroke_shape(picture, line, symbol.stroke,
                                 r * std::fmax(symbol.stroke_width, 1.0f), aa);
            return;
        }
        default: {
            // The box takes the middle 60% of the height, so patches in neighbouring rows don't
            // touch: at h = 10 it runs from 2 to 8.
            const ShapePath box = ShapePath::rectangle(bx, by + 0.2 * bh, bw, 0.6 * bh);
            if (!box.drawable()) return;
            layout::fill_shape(picture, box, symbol.fill, aa);
            layout::stroke_shape(picture, box, symbol.stroke,
                                 r * std::fmax(symbol.stroke_width, 0.5f), aa);
            return;
        }
    }
}

namespace {

// An entry's width in layout pixels: its text at its size and weight plus
// the room its patch takes.
float entry_width(const LegendEntry& e) {
    switch (e.kind) {
        case LegendEntry::Kind::LayerSymbol:
            return text::width_cached(e.text, 9.0f, 0) + 22.0f;
        case LegendEntry::Kind::Heading:
            return text::width_cached(e.text, 9.0f, 1);
        case LegendEntry::Kind::ClassRow:
            return text::width_cached(e.text, 8.5f, 0) + 28.0f;
    }
    return 0.0f;
}

}  // namespace

// Measures the legend without drawing it: the widest entry gives the width, the number of entries
// the height. An empty list gives 0 x 0.
std::optional<NaturalSize> natural_size(map::Map& map, double scale,
                                        const geom::Extent& view_lonlat, bool all_classes,
                                        bool hide_other, std::span<const std::string> exclude) {
    // Left empty when all classes are wanted, which reaches entries() as a null pointer and skips
    // the walk through the sources.
    std::optional<std::vector<LayerLegend>> visible;
    if (!all_classes) {
        auto classes = visible_classes(map, scale, view_lonlat);
        // Without the classes the number of rows isn't known, so an unreadable layer gives no size
        // instead of a wrong one.
        if (!classes) return std::nullopt;
        visible = std::move(*classes);
    }
    const std::vector<LegendEntry> list =
        entries(map, visible ? &*visible : nullptr, exclude, hide_other);
    double widest = 0.0;
    for (const LegendEntry& e : list) {
        const double w = entry_width(e);
        if (!std::isnan(w)) widest = std::fmax(widest, w);
    }
    constexpr double kRowPx = 15.0;
    // Every entry counts as one row of the same height, headings included: four entries are 60
    // layout pixels high before the change to millimetres.
    return NaturalSize{widest * layout::kMmPerPx,
                       static_cast<double>(list.size()) * kRowPx * layout::kMmPerPx};
}

}  // namespace orvella::render::legend
