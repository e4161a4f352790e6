// Which features of a layer show at a scale, the legend of what shows, and the
// extents of layers, of the shown part of a map and of its selection, and the
// layer a colour bar shows.
#include <algorithm>
#include <cmath>
#include <memory>

#include "base/text.hpp"
#include "data/expression.hpp"
#include "data/provider.hpp"
#include "map/graphics.hpp"
#include "map/map.hpp"

namespace orvella::map {

namespace {

bool blank(const std::optional<std::string>& text) {
    return !text || base::text::trim(*text).empty();
}

geom::Extent features_extent(const data::Dataset& ds, const std::vector<std::uint8_t>* flags) {
    geom::Extent out;
    const auto& features = ds.features();
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (flags && i < flags->size() && (*flags)[i] == 0) continue;
        if (features[i].geometry) out = extent_union(out, features[i].geometry->extent());
    }
    return out;
}

geom::Extent raster_extent(const RasterLayer& r) {
    if (!r.raster) return geom::Extent{};
    const auto& g = *r.raster;
    // The longitude/latitude box the grid keeps (clamped to the world); a
    // grid assembled by hand without one is bounded by its georeferencing.
    const auto& b = g.lonlat_bounds;
    if (b[2] >= b[0] && b[3] >= b[1] && (b[2] > b[0] || b[3] > b[1]))
        return geom::Extent{b[0], b[1], b[2], b[3]};
    const double x1 = g.georef.x0 + static_cast<double>(g.width) * g.georef.dx;
    const double y1 = g.georef.y0 + static_cast<double>(g.height) * g.georef.dy;
    return geom::Extent{std::fmin(g.georef.x0, x1), std::fmin(g.georef.y0, y1),
                        std::fmax(g.georef.x0, x1), std::fmax(g.georef.y0, y1)};
}

}  // namespace

bool scale_range_contains(const std::optional<double>& min_scale,
                          const std::optional<double>& max_scale, double s) {
    return (!min_scale || s <= *min_scale) && (!max_scale || s >= *max_scale);
}

geom::Extent extent_union(const geom::Extent& a, const geom::Extent& b) {
    // Only an extent whose minimum exceeds its maximum is skipped; a NaN side
    // compares false and so never replaces a bound.
    if (b.min_x > b.max_x || b.min_y > b.max_y) return a;
    geom::Extent out = a;
    out.include(b);  // comparisons with NaN are false, so a NaN side never wins
    return out;
}

base::Result<void> Layer::set_definition_query(std::optional<std::string> text) {
    if (blank(text)) {
        definition_query.reset();
        ++revision;
        return {};
    }
    auto parsed = data::FilterExpression::parse(*text, dataset);
    if (!parsed) return base::fail("the definition query does not parse: " + parsed.error());
    definition_query = std::move(text);
    ++revision;
    return {};
}

std::optional<std::string> Layer::definition_query_error() const {
    if (blank(definition_query)) return std::nullopt;
    auto parsed = data::FilterExpression::parse(*definition_query, dataset);
    if (parsed) return std::nullopt;
    return parsed.error();
}

std::vector<std::uint8_t> Layer::definition_query_mask() const {
    return definition_query_mask(dataset);
}

std::vector<std::uint8_t> Layer::definition_query_mask(const data::Dataset& over) const {
    const std::size_t n = over.feature_count();
    std::vector<std::uint8_t> flags(n, 1);
    if (blank(definition_query)) return flags;
    auto parsed = data::FilterExpression::parse(*definition_query, over);
    if (!parsed) return flags;
    for (std::size_t i = 0; i < n; ++i)
        flags[i] = parsed->eval(over, i) == data::Truth::True ? 1 : 0;
    return flags;
}

std::shared_ptr<const std::vector<std::uint8_t>> Layer::current_time_flags() const {
    if (!time) return nullptr;
    const TimeBinding::Table* t = time->table.get();
    const bool table_fits = t && t->made_for(dataset, time->field);
    if (time->flags && (!t || table_fits)) return time->flags;
    // Flags made for another feature list or field list would hide the wrong
    // features: they are made afresh for the window until the next refresh,
    // from the kept times when those still fit.
    if (!time->window) return nullptr;
    const auto [start, end] = *time->window;
    return std::make_shared<const std::vector<std::uint8_t>>(
        table_fits ? time_visibility(t->times, dataset.feature_count(), start, end)
                   : field_time_visibility(dataset, time->field, start, end));
}

std::vector<std::uint8_t> Layer::feature_visibility_mask(double scale) const {
    std::vector<std::uint8_t> flags = definition_query_mask();
    const auto time_flags = current_time_flags();
    if (time_flags) {
        const auto& tf = *time_flags;
        const std::size_t n = std::min(flags.size(), tf.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (flags[i] == 1) flags[i] = tf[i] != 0 ? 1 : 0;
        }
    }
    for (const auto& f : display_filters) {
        if (!scale_range_contains(f.min_scale, f.max_scale, scale)) continue;
        auto parsed = data::FilterExpression::parse(f.where, dataset);
        if (!parsed) continue;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (flags[i] == 1) flags[i] = parsed->eval(dataset, i) == data::Truth::True ? 1 : 0;
        }
    }
    return flags;
}

bool Layer::in_scale_range(double scale) const {
    return scale_range_contains(min_scale, max_scale, scale);
}

std::optional<std::vector<LegendRow>> Layer::legend_at(double scale) const {
    if (!in_scale_range(scale)) return std::nullopt;
    const bool needs_flags =
        !blank(definition_query) || (time && time->window.has_value()) || !display_filters.empty();
    if (needs_flags) {
        const auto flags = feature_visibility_mask(scale);
        if (std::none_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f == 1; }))
            return std::nullopt;
        return renderer.legend_rows(dataset, flags);
    }
    if (dataset.feature_count() == 0) return std::nullopt;
    const std::vector<std::uint8_t> all(dataset.feature_count(), 1);
    return renderer.legend_rows(dataset, all);
}

geom::Extent Layer::data_extent() const {
    if (raster) return raster_extent(*raster);
    if (source && source->handle) {
        // The reader knows the whole source; the features in memory are only
        // the loaded view.
        const geom::Extent& e = source->handle->info().extent;
        if (e.max_x >= e.min_x && e.max_y >= e.min_y) return e;
    }
    return features_extent(dataset, nullptr);
}

geom::Extent Layer::extent() const {
    if (!raster && !source && !blank(definition_query)) {
        const auto flags = definition_query_mask();
        return features_extent(dataset, &flags);
    }
    return data_extent();
}

Layer::FeatureStyle Layer::feature_symbol(std::size_t feature) const {
    if (graphics) return FeatureStyle{graphics::symbol_from_attributes(dataset, feature), {}};
    // A class without strokes of its own draws the layer's.
    const SymbolAndStrokes style = renderer.style_for(dataset, feature);
    return FeatureStyle{style.symbol, style.strokes ? *style.strokes : line_strokes};
}

bool Map::is_shown(const Layer& layer) const {
    if (!layer.visible) return false;
    const LayerGroup* g = group_containing(layer.id);
    return !g || g->visible;
}

const Layer* Map::colorbar_layer(const std::optional<std::string>& name) const {
    if (name) return find_layer_by_name(*name);
    for (const auto& l : layers) {
        if (l.visible && l.is_raster()) return &l;
    }
    return nullptr;
}

geom::Extent Map::visible_extent() const {
    geom::Extent out;
    for (const auto& l : layers) {
        if (is_shown(l)) out = extent_union(out, l.data_extent());
    }
    return out;
}

geom::Extent Map::visible_features_extent() const {
    geom::Extent out;
    for (const auto& l : layers) {
        if (is_shown(l)) out = extent_union(out, l.extent());
    }
    return out;
}

geom::Extent Map::selection_extent() const {
    geom::Extent out;
    for (const auto& l : layers) {
        const auto& features = l.dataset.features();
        for (std::uint64_t i : l.selection) {
            if (i >= features.size()) continue;
            const auto& g = features[static_cast<std::size_t>(i)].geometry;
            if (g) out = extent_union(out, g->extent());
        }
    }
    return out;
}

}  // namespace orvella::map
