#pragma once
// A map as the engine works on it in memory: its layers in drawing order
// (index 0 is drawn last, listed first), its groups, web tile layers, camera
// and settings.
//
// Records list their fields in the order the project document writes them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"
#include "map/camera.hpp"
#include "map/editing.hpp"
#include "map/layer.hpp"
#include "map/map_settings.hpp"
#include "map/projection/antimeridian.hpp"
#include "map/projection/projection.hpp"
#include "map/time.hpp"
#include "map/view_settings.hpp"

namespace orvella::map {

// ---------------------------------------------------------------------------
// Map
// ---------------------------------------------------------------------------

// Whether a text begins with "http://" or "https://" (ASCII case ignored).
bool is_http_address(std::string_view text);

// What a web tile layer serves; saved as "raster", "vector", "style",
// "pmtiles", "mbtiles", "cog".
enum class TileKind : std::uint8_t {
    Raster = 0,
    Vector = 1,
    Style = 2,
    Pmtiles = 3,
    Mbtiles = 4,
    Cog = 5
};
std::string_view tile_kind_name(TileKind kind);

// A web tile layer of a map (basemap, overlay or tile archive).
struct TileLayer {
    std::string name;
    TileKind kind = TileKind::Raster;
    std::string url;
    std::optional<std::array<double, 4>> bounds;  // west, south, east, north in degrees
    std::vector<std::string> subdomains;
    std::uint8_t min_zoom = 0;
    std::uint8_t max_zoom = 19;
    std::uint32_t tile_size = 256;
    bool tms = false;
    std::string attribution;
    bool visible = true;
    float opacity = 1.0f;
    bool overlay = false;
    BlendMode blend = BlendMode::Normal;
    std::string id;
    std::vector<std::string> layers;
    std::string style_layers;
    // A dated address template, expanded for the slider's current time.
    std::optional<std::string> time_url;
    double time_at = 0.0;  // milliseconds since 1970
    // Addresses per instant; the one in the slider's window is shown.
    std::vector<std::pair<double, std::string>> time_urls;

    // Run-time, never saved: no per-time address falls in the window, so the
    // layer is not drawn.
    bool out_of_time = false;

    bool operator==(const TileLayer& o) const {
        return name == o.name && kind == o.kind && url == o.url && bounds == o.bounds &&
               subdomains == o.subdomains && min_zoom == o.min_zoom && max_zoom == o.max_zoom &&
               tile_size == o.tile_size && tms == o.tms && attribution == o.attribution &&
               visible == o.visible && opacity == o.opacity && overlay == o.overlay &&
               blend == o.blend && id == o.id && layers == o.layers &&
               style_layers == o.style_layers && time_url == o.time_url && time_at == o.time_at &&
               time_urls == o.time_urls;
    }

    // Shows the per-time address in the window (the last one in list order
    // with start <= t < end; the last entry without a window), or marks the
    // layer out of time when none falls in it. Else a web-address template
    // is expanded for `current` (the layer's own time when there is no slider).
    void apply_time_window(std::optional<std::pair<double, double>> window,
                           std::optional<double> current);
};

struct Map {
    std::string name;
    std::vector<Layer> layers;
    std::vector<ServiceGroup> service_groups;
    std::vector<LayerGroup> groups;
    Basemap basemap = Basemap::Paper;
    std::vector<TileLayer> tiles;  // removal keeps the order of the rest
    Camera camera;
    std::vector<Bookmark> bookmarks;
    bool graticule = true;
    MapProjection projection;
    PopupMode popup_mode = PopupMode::Topmost;
    LabelDisplay label_display;
    MapEditing editing;
    std::optional<Swipe> swipe;
    ViewSettings view;
    std::optional<std::string> thumbnail;
    std::vector<Keyframe> animation;
    std::optional<TimeSlider> time;
    std::string body = "earth";
    std::uint32_t next_layer_id = 1;
    // Run-time, never saved: the labels a locked label display keeps in place
    // (feature id, layer id, class index each), taken from the first frame
    // drawn while locked and dropped by the first frame drawn unlocked.
    std::optional<std::vector<std::array<std::int64_t, 3>>> stored_label_placements;

    Map() = default;
    explicit Map(std::string map_name) : name(std::move(map_name)) {}
    // A map with every setting at its default; a borrowed name is copied, an
    // owned one taken over.
    static Map create(std::string map_name) { return Map(std::move(map_name)); }

    // The next free id for a layer or group; advances `next_layer_id`.
    std::uint32_t take_next_layer_id();
    // First layer whose name equals `name`, ASCII case ignored, no trimming.
    Layer* find_layer_by_name(std::string_view name);
    const Layer* find_layer_by_name(std::string_view name) const;
    Layer* find_layer(std::uint32_t id);
    const Layer* find_layer(std::uint32_t id) const;
    // The layer a colour bar shows: the first whose name equals `name` (ASCII
    // case ignored), or without a name the first visible layer with a raster.
    const Layer* colorbar_layer(const std::optional<std::string>& name) const;
    // First group whose children hold the layer id.
    const LayerGroup* group_containing(std::uint32_t layer_id) const;

    // Through the map's projection (spherical Web Mercator when it has none).
    std::optional<geom::Coord> project_lon_lat(double lon, double lat) const;
    std::optional<geom::Coord> unproject(double x, double y) const;
    // The camera centre in longitude/latitude; (0, 0) when it can't be unprojected.
    geom::Coord center_lon_lat() const;
    // Ground metres per map unit at a map point (other planetary bodies scaled).
    double ground_scale_at(double x, double y) const;
    // Sets the resolution for a scale denominator; ignores non-positive or
    // non-finite scales.
    void set_scale(double scale);
    // Fits a padded longitude/latitude extent into a view of width x height.
    void zoom_to_extent(const geom::Extent& lonlat, double width, double height);

    // The slider's window when the map has a slider.
    std::optional<std::pair<double, double>> time_window() const;
    // Normalises the slider, gives every time-bound layer its window and
    // picks each dated tile layer's address for it.
    void apply_time_window();

    // Moves the camera to the same place at the same ground resolution under
    // a new projection; bookmarks follow.
    void set_projection(MapProjection new_projection);

    // Before a frame is drawn: shares the view budget among the source layers,
    // drops stale views and refreshes every drawn source layer. True while a
    // raster download, a source open or a view read is still under way.
    bool refresh_layer_views(const geom::Extent& view_lonlat, double scale, bool wait);
    // Takes over the caches of the render copy `other` just drawn.
    void adopt_layer_caches(const Map& other);

    // ---- display state ----
    // A layer is shown when it is visible and in no group or in a visible one.
    bool is_shown(const Layer& layer) const;
    // Union of the data extents of the shown layers.
    geom::Extent visible_extent() const;
    // Union of the definition-query extents of the shown layers.
    geom::Extent visible_features_extent() const;
    // Union of the selected features' extents over all layers, shown or not.
    geom::Extent selection_extent() const;
    // What selection commands test: the layers and the ids of the layers in
    // groups hidden at the scale.
    struct SelectableLayers {
        std::vector<Layer*> layers;
        std::vector<std::uint32_t> hidden_group_members;
        double scale = 0.0;
    };
    SelectableLayers selectable_layers(double scale);
    // The features, per layer in list order, that show at the scale on a
    // visible, selectable layer and whose projected geometry meets `extent`
    // (map units). Layers without hits are left out.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>> select_in_extent(
        const geom::Extent& extent, double scale);
    // The map's address texts, in this order: each service group's and its
    // children's; each tile layer's address, dated template and per-time
    // addresses; the terrain tiles; then each layer's (`Layer::collect_addresses`).
    // The order is fixed: saved secrets are matched back by position. Callers may
    // rewrite the texts in place (rebasing paths, taking secrets out).
    std::vector<std::string*> collect_addresses();

    // ---- drawing order and groups ----
    // Group members always occupy one unbroken run of `layers`.

    // Sorts layer ids into drawing order (stable; ids naming no layer first).
    void sort_layer_ids(std::vector<std::uint32_t>& ids) const;
    // Whether positions i - 1 and i hold members of one group.
    bool layers_share_group(std::size_t i) const;
    // The nearest position at or above `p` that is not inside a group's run.
    std::size_t move_up_out_of_group(std::size_t p) const;
    // Inserts a new layer: points on top, then lines, polygons, tables, and
    // rasters below all leading vector layers; never inside a group's run.
    void add_layer(Layer layer);
    base::Result<void> move_layer(std::size_t from, std::size_t to);
    base::Result<void> move_layer_before(std::uint32_t layer_id,
                                         std::optional<std::uint32_t> group_id,
                                         std::optional<std::uint32_t> before_id);
    base::Result<void> move_group(std::uint32_t group_id, std::size_t to);
    // Brings a group's member layers together at its topmost member.
    void gather_group_layers(std::uint32_t group_id);
    // Moves a layer that sits inside another group's run to just above it.
    void regroup_layer(std::uint32_t layer_id);
    // Gives the group a fresh id, takes its children out of other groups and
    // appends it; callers gather it afterwards. Returns the new id.
    std::uint32_t add_group(LayerGroup group);
    void set_layer_group(std::uint32_t layer_id, std::optional<std::uint32_t> group_id);
    // Folds each group's visibility, transparency and scale range into its
    // members and drops the groups (for maps written out without groups).
    void fold_groups_into_layers();
};

}  // namespace orvella::map
