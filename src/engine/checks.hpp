#pragma once
// The availability checks shared by the command families: each answers
// nothing when a command may run, else a constant reason.
#include <optional>
#include <string_view>

namespace orvella::engine {
class Session;
}

namespace orvella::engine::checks {

inline constexpr std::string_view kSelectLayer = "select a layer in the Layers pane first";
inline constexpr std::string_view kNoLayers = "the map has no layers";
inline constexpr std::string_view kNothingSelected = "nothing is selected";
inline constexpr std::string_view kNotRaster = "this works on feature layers, not rasters";
inline constexpr std::string_view kNotLine = "this works on line layers";
inline constexpr std::string_view kSelectPolygon =
    "select a polygon layer in the Layers pane first";
inline constexpr std::string_view kNotPolygon = "this works on polygon layers";
inline constexpr std::string_view kInMemory = "this layer's features are already in memory";
inline constexpr std::string_view kSelectRaster = "select a raster layer in the Layers pane first";
inline constexpr std::string_view kRasterNotRead = "the raster's data couldn't be read";

std::optional<std::string_view> always(const Session& s);
std::optional<std::string_view> active_layer(const Session& s);
std::optional<std::string_view> has_layers(const Session& s);
// Layers on the active map or a standalone table: a tool run may take
// either, so a project holding only a table can still run one.
std::optional<std::string_view> has_layers_or_tables(const Session& s);
std::optional<std::string_view> has_selection(const Session& s);
std::optional<std::string_view> feature_layer(const Session& s);
// An active line layer that is not drawn as graphics.
std::optional<std::string_view> line_layer(const Session& s);
// An active polygon feature layer that is not drawn as graphics.
std::optional<std::string_view> polygon_layer(const Session& s);
// An active layer read in place from its source.
std::optional<std::string_view> streamed_layer(const Session& s);
// An active raster layer whose raster is open.
std::optional<std::string_view> raster_layer(const Session& s);

}  // namespace orvella::engine::checks
