#pragma once
// Maps, layers and groups as the engine works on them in memory.
//
// A map keeps its layers in drawing order (index 0 is drawn last, listed
// first), its groups, its camera and its settings. A layer holds its data as a
// `data::Dataset`, whose feature list is shared between copies of the layer
// (and so between copies of the whole project) until one side changes it: an
// undo snapshot of a project with a million features costs no feature copy.
//
// Records list their fields in the order the project document writes them.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/dataset.hpp"
#include "geom/geometry.hpp"
#include "map/labels.hpp"
#include "map/projection.hpp"
#include "map/raster_source.hpp"
#include "map/renderer.hpp"

namespace orvella::map {

// ---------------------------------------------------------------------------
// Camera and view geometry
// ---------------------------------------------------------------------------

inline constexpr double kMercatorRadius = 6378137.0;
inline constexpr double kMercatorMaxLat = 85.05112878;
inline constexpr double kCentreBoundX = 30056262.514183864;
inline constexpr double kCentreBoundY = 20037508.342789244;
inline constexpr double kMinRes = 0.15;
inline constexpr double kMaxRes = 160000.0;
inline constexpr double kDefaultRes = 30000.0;
inline constexpr double kMaxPitch = 85.0;
inline constexpr double kPixelSize = 0.00028;  // metres, for scale denominators

struct Camera {
    std::array<double, 2> center{0.0, 2000000.0};  // map units
    double res = kDefaultRes;                       // map units per pixel
    double bearing = 0.0;                           // degrees, clockwise from north
    double pitch = 0.0;                             // degrees of tilt

    // Brings bearing into (-180, 180], the resolution into its bounds, the
    // pitch to 0 or 1e-6..85 and the centre into its bounds.
    void normalize();
    void set_bearing(double degrees);
    void set_pitch(double degrees);
    // Fits an extent in map units into a view of width x height pixels.
    void fit_extent(const geom::Extent& e, double width, double height);
    // Pads a longitude/latitude extent, projects it with spherical Web
    // Mercator and fits it; nothing happens for an invalid extent or a view
    // side of 1 pixel or less.
    void fit_lon_lat_extent(const geom::Extent& lonlat, double width, double height);

    bool operator==(const Camera&) const = default;
};

// Spherical Web Mercator; nothing for non-finite input.
std::optional<geom::Coord> mercator_forward(double lon, double lat);
std::optional<geom::Coord> mercator_inverse(double x, double y);

// ---------------------------------------------------------------------------
// Small map settings
// ---------------------------------------------------------------------------

enum class Basemap : std::uint8_t { Paper = 0, Midnight = 1, Ocean = 2, Atlas = 3, Blank = 4 };
using BasemapStyle = Basemap;
// "paper", "midnight", "ocean", "atlas", "blank"; trimmed, ASCII case ignored.
std::optional<Basemap> parse_basemap(std::string_view text);

enum class PopupMode : std::uint8_t { Topmost = 0, Visible = 1, Selectable = 2, SelectedInContents = 3, None = 4 };
// "topmost", "visible", "selectable", "selectedInContents", "none"; trimmed,
// ASCII case ignored.
std::optional<PopupMode> parse_popup_mode(std::string_view text);

struct LabelDisplay {
    bool paused = false;
    bool locked = false;
    bool show_unplaced = false;
    bool operator==(const LabelDisplay&) const = default;
};

struct Bookmark {
    std::string name;
    Camera camera;
    std::string description;
    bool operator==(const Bookmark&) const = default;
};

// One stop of a map's camera animation.
struct Keyframe {
    geom::Coord center;  // longitude, latitude
    double scale = 0.0;  // scale denominator
    double seconds = 2.0;
    bool operator==(const Keyframe&) const = default;
};

// ---------------------------------------------------------------------------
// Editing settings
// ---------------------------------------------------------------------------

struct Relationship {
    std::string name;
    std::string origin;
    std::string origin_key;
    std::string destination;
    std::string destination_key;
    bool operator==(const Relationship&) const = default;
};

struct Snapping {
    bool enabled = false;
    double tolerance_px = 10.0;
    bool vertex = true;
    bool edge = true;
    bool end = true;
    bool operator==(const Snapping&) const = default;
};

struct TopologyRule {
    enum class Kind : std::uint8_t {
        MustNotOverlap = 0,
        MustNotHaveGaps = 1,
        MustNotSelfIntersect = 2,
        MustNotHaveDangles = 3,
        MustBeCoveredBy = 4,
    };
    Kind kind = Kind::MustNotOverlap;
    std::string layer;
    std::string by;  // MustBeCoveredBy only
    bool operator==(const TopologyRule&) const = default;
};

// Where edited features take their heights from: nothing, a constant height
// in metres, or a raster layer of the map named by its text.
struct ElevationMode {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Constant {
        double height = 0.0;
        bool operator==(const Constant&) const = default;
    };
    struct Surface {
        std::string source;
        bool operator==(const Surface&) const = default;
    };
    std::variant<None, Constant, Surface> value = None{};
    bool operator==(const ElevationMode&) const = default;
};

struct EditSettings {
    bool enabled = true;
    bool show_vertices = true;
    ElevationMode elevation;
    std::optional<std::pair<double, double>> ground_to_grid;  // scale factor, rotation in degrees
    bool operator==(const EditSettings&) const = default;
};

struct MapEditing {
    std::vector<Relationship> relationships;
    Snapping snapping;
    std::vector<TopologyRule> topology;
    EditSettings settings;
    bool operator==(const MapEditing&) const = default;
};

// ---------------------------------------------------------------------------
// View settings
// ---------------------------------------------------------------------------

enum class Weather : std::uint8_t { None = 0, Haze = 1, Fog = 2, Rain = 3, Snow = 4 };

struct ViewEffects {
    bool stars = true;
    std::optional<double> sun_time;  // seconds since 1970
    Weather weather = Weather::None;
    bool vignette = false;
    bool edges = false;
    bool tilt_shift = false;
    bool grain = false;
    double brightness = 0.0;
    double contrast = 0.0;
    double saturation = 0.0;
    double sepia = 0.0;
    bool operator==(const ViewEffects&) const = default;
};

struct Terrain {
    struct Layer {
        std::string name;
        bool operator==(const Layer&) const = default;
    };
    struct Tiles {
        std::string url;
        TerrainEncoding encoding = TerrainEncoding::Terrarium;
        bool operator==(const Tiles&) const = default;
    };
    std::variant<Layer, Tiles> source = Layer{};
    double exaggeration = 1.0;
    bool operator==(const Terrain&) const = default;
};

struct ViewSettings {
    ViewEffects effects;
    bool wireframe = false;
    std::optional<double> clip_distance;
    std::optional<Terrain> terrain;
    bool operator==(const ViewSettings&) const = default;
};

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

enum class TimeUnit : std::uint8_t { Hour = 0, Day = 1, Month = 2, Year = 3 };

// Instants are milliseconds since 1970 (UTC).
struct TimeSlider {
    double start = 0.0;
    double end = 0.0;
    double current = 0.0;
    TimeUnit unit = TimeUnit::Day;
    std::uint32_t interval = 1;
    std::vector<double> dates;  // irregular steps; when set they are the steps
    std::uint32_t before = 0;
    std::uint32_t after = 1;
    bool cumulative = false;
    std::uint32_t speed_ms = 800;
    bool loop = true;
    std::optional<std::string> format;

    static constexpr std::size_t kMaxSteps = 20000;

    // `t` moved by `n` units: hours and days are fixed lengths, months and
    // years move the calendar month and keep the day within the target month.
    static double add_steps(double t, TimeUnit unit, std::int64_t n);
    // The step instants, ascending, never empty.
    std::vector<double> step_times() const;
    // [start, end) of the current window.
    std::pair<double, double> window() const;
    // Brings every setting into range and snaps `current` to a step.
    void normalize();

    bool operator==(const TimeSlider&) const = default;
};

// A layer's binding to its map's time slider: the field whose values place
// each feature in time, and the window last applied.
struct TimeBinding {
    std::string field;
    // The window last given to the layer (nothing: the map has no slider).
    std::optional<std::pair<double, double>> window;
    // Per-feature visibility for `window`, rebuilt from the field's values on
    // demand; empty after the window, the features or the fields change.
    std::shared_ptr<const std::vector<std::uint8_t>> flags;

    bool operator==(const TimeBinding& o) const { return field == o.field && window == o.window; }
};

// ---------------------------------------------------------------------------
// Layers, groups and their sources
// ---------------------------------------------------------------------------

enum class BlendMode : std::uint8_t { Normal = 0, Multiply, Screen, Overlay, Darken, Lighten, Difference };
// "normal", "multiply", "screen", "overlay", "darken", "lighten",
// "difference"; trimmed, ASCII case ignored.
std::optional<BlendMode> parse_blend_mode(std::string_view text);

struct DisplayFilter {
    std::string name;
    std::optional<double> min_scale;
    std::optional<double> max_scale;
    std::string where;
    bool operator==(const DisplayFilter&) const = default;
};

// Where the data of a layer read in place lives: a file path or web address.
// The open reader and the loaded view are run-time state that never leaves
// the layer.
struct SourceLayer {
    std::optional<std::string> path;
    bool operator==(const SourceLayer& o) const { return path == o.path; }
};

// The colour of new layers, chosen by the layer id modulo 8.
Color palette_color(std::uint32_t layer_id);
// The single symbol a new layer of that geometry kind gets in colour `p`.
Symbol default_layer_symbol(geom::GeometryType geometry, Color p);

struct Layer {
    std::uint32_t id = 0;
    std::string name;
    bool visible = true;
    data::Dataset dataset;
    Renderer renderer;
    Labeling labels;
    float transparency = 0.0f;
    std::optional<double> min_scale;
    std::optional<double> max_scale;
    std::optional<std::string> definition_query;
    std::optional<TimeBinding> time;
    std::vector<std::uint64_t> selection;  // feature positions, in selection order
    bool expanded = true;
    bool selectable = true;
    bool graphics = false;
    BlendMode blend = BlendMode::Normal;
    std::optional<std::string> mask;
    std::vector<DisplayFilter> display_filters;
    std::vector<LineStroke> line_strokes;
    bool stroke_levels = false;
    std::optional<double> reference_scale;
    std::int32_t priority = 0;
    std::optional<RasterLayer> raster;
    std::optional<SourceLayer> source;
    std::uint64_t geometry_rev = 0;

    // Run-time counters, never saved. `revision` rises whenever cached
    // renderings and views of the layer must be redone; `source_rev` whenever
    // the loaded view of a read-in-place layer must be read again.
    std::uint64_t revision = 0;
    std::uint64_t source_rev = 0;

    // A new layer showing `dataset`, with every setting at its default and
    // the default symbol of its geometry kind in the palette colour of its id.
    static Layer from_dataset(std::uint32_t id, data::Dataset dataset);

    bool is_raster() const { return raster.has_value(); }
    bool is_read_in_place() const { return source.has_value(); }

    // Keeps the time window and drops the per-feature time flags so they are
    // rebuilt from the dataset for the new window.
    void refresh_time_filter(std::optional<std::pair<double, double>> window);
    // Drops the loaded view of a read-in-place layer so the next draw reads
    // it again.
    void forget_loaded_view();
};

struct LayerGroup {
    std::uint32_t id = 0;
    std::string name;
    bool visible = true;
    bool expanded = true;
    float transparency = 0.0f;
    std::optional<double> min_scale;
    std::optional<double> max_scale;
    std::vector<std::uint32_t> children;
    bool operator==(const LayerGroup&) const = default;
};

struct ServiceChild {
    std::uint32_t layer = 0;
    std::string collection;
    std::string source_url;
    bool operator==(const ServiceChild&) const = default;
};

struct ServiceGroup {
    std::uint32_t id = 0;
    std::string name;
    std::string url;
    std::string kind;
    bool expanded = true;
    std::vector<ServiceChild> children;
    bool operator==(const ServiceGroup&) const = default;
};

struct Swipe {
    std::uint32_t layer = 0;
    double position = 0.5;
    bool operator==(const Swipe&) const = default;
};

// ---------------------------------------------------------------------------
// Map
// ---------------------------------------------------------------------------

struct Map {
    std::string name;
    std::vector<Layer> layers;
    std::vector<ServiceGroup> service_groups;
    std::vector<LayerGroup> groups;
    Basemap basemap = Basemap::Paper;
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
    // Normalises the slider and gives every time-bound layer its window.
    void apply_time_window();
};

}  // namespace orvella::map
