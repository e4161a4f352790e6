/*
 * Decides whether a command may run by reading the session's current state, and answers nothing or
 * one of the constant reasons. The layer checks share one lookup of the selected layer, while the
 * others look over the whole map or the project's tables. A check on a layer's kind deals with the
 * missing layer first, so the user is asked to select one before hearing that it is the wrong
 * kind. The session is read and not changed.
 */
#include "engine/checks.hpp"

#include "engine/session.hpp"

namespace orvella::engine::checks {

namespace {

// Null both when no layer is selected and when the selected id is no longer on the active map, so
// callers test the pointer before reading the layer.
const map::Layer* active(const Session& s) {
    if (!s.selection.active_layer) return nullptr;
    return s.map().find_layer(*s.selection.active_layer);
}

}  // namespace

std::optional<std::string_view> always(const Session&) {
    return std::nullopt;
}

std::optional<std::string_view> raster_layer(const Session& s) {
    const map::Layer* layer = active(s);
    // A missing layer and a layer without a raster share one reason. This has to come before the
    // next test, which reads through both pointers.
    if (!layer || !layer->raster) return kSelectRaster;
    if (!layer->raster->raster) return kRasterNotRead;
    return std::nullopt;
}

std::optional<std::string_view> active_layer(const Session& s) {
    if (!active(s)) return kSelectLayer;
    return std::nullopt;
}

std::optional<std::string_view> has_layers(const Session& s) {
    if (s.map().layers.empty()) return kNoLayers;
    return std::nullopt;
}

std::optional<std::string_view> has_layers_or_tables(const Session& s) {
    if (s.map().layers.empty() && s.project.tables.empty()) return kNoLayers;
    return std::nullopt;
}

std::optional<std::string_view> has_selection(const Session& s) {
    std::uint64_t total = 0;
    // Sums over the whole map, so features selected in a layer other than the active one are
    // enough to pass.
    for (const auto& l : s.map().layers) total += l.selection.size();
    if (total == 0) return kNothingSelected;
    return std::nullopt;
}

std::optional<std::string_view> feature_layer(const Session& s) {
    const auto* l = active(s);
    if (!l) return kSelectLayer;
    if (l->is_raster()) return kNotRaster;
    return std::nullopt;
}

std::optional<std::string_view> line_layer(const Session& s) {
    const auto* l = active(s);
    if (!l) return kSelectLayer;
    if (l->dataset.geometry_type != geom::GeometryType::Polyline || l->graphics) return kNotLine;
    return std::nullopt;
}

std::optional<std::string_view> polygon_layer(const Session& s) {
    const auto* l = active(s);
    if (!l) return kSelectPolygon;
    if (l->is_raster() || l->dataset.geometry_type != geom::GeometryType::Polygon || l->graphics)
        return kNotPolygon;
    return std::nullopt;
}

std::optional<std::string_view> streamed_layer(const Session& s) {
    const auto* l = active(s);
    if (!l) return kSelectLayer;
    if (!l->is_read_in_place()) return kInMemory;
    return std::nullopt;
}

}  // namespace orvella::engine::checks
