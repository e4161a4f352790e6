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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/saturate.hpp"
#include "data/dataset.hpp"
#include "data/dates.hpp"
#include "data/expression.hpp"
#include "geom/geometry.hpp"
#include "geom/web_mercator.hpp"
#include "map/projection/antimeridian.hpp"
#include "map/projection/projection.hpp"
#include "map/source.hpp"
#include "map/style/labels.hpp"
#include "map/style/raster_source.hpp"
#include "map/style/renderer.hpp"

namespace orvella::data {
class FeatureProvider;
}  // namespace orvella::data

namespace orvella::map {

// ---------------------------------------------------------------------------
// Camera and view geometry
// ---------------------------------------------------------------------------

inline constexpr double kMercatorRadius = geom::kWebMercatorRadius;
inline constexpr double kMercatorMaxLat = geom::kWebMercatorMaxLat;
inline constexpr double kCentreBoundX = 30056262.514183864;
inline constexpr double kCentreBoundY = 20037508.342789244;
inline constexpr double kMinRes = 0.15;
inline constexpr double kMaxRes = 160000.0;
inline constexpr double kDefaultRes = 30000.0;
inline constexpr double kMaxPitch = 85.0;
inline constexpr double kPixelSize = 0.00028;  // metres, for scale denominators

struct ViewBand;

struct Camera {
    std::array<double, 2> center{0.0, 2000000.0};  // map units
    double res = kDefaultRes;                      // map units per pixel
    double bearing = 0.0;                          // degrees, clockwise from north
    double pitch = 0.0;                            // degrees of tilt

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

    // ---- perspective of a view of width x height pixels ----
    // A view is pitched when its height is a positive finite number and the
    // pitch is at least 1e-6; otherwise it is flat.

    // The pixel showing a map point; nothing when it lies in front of the
    // near limit of a pitched view.
    std::optional<geom::Coord> map_to_view(double x, double y, double width, double height) const;
    // As `map_to_view`, the depth held at the near limit.
    geom::Coord map_to_view_clamped(double x, double y, double width, double height) const;
    // The map point under a pixel; pixels above the horizon or beyond the far
    // limit land on the far limit.
    geom::Coord view_to_map(double px, double py, double width, double height) const;
    // The ground area seen by the view.
    geom::Extent visible_extent(double width, double height) const;
    // Moves the centre against a drag of the content by (dx, dy) pixels.
    void pan_pixels(double dx, double dy);
    // Zooms by `factor` keeping the map point under the pixel in place.
    void zoom_about(double factor, double px, double py, double width, double height);
    // The flat, north-up bands a pitched view is drawn from (1 to 8).
    std::vector<ViewBand> pitched_bands(double width, double height) const;

    bool operator==(const Camera&) const = default;
};

// One flat part of a pitched view: the depths (over the camera distance) of
// its near and far edges and the north-up view that draws it.
struct ViewBand {
    double near_scale = 1.0;
    double far_scale = 1.0;
    std::array<double, 2> center{0.0, 0.0};
    double res = 0.0;
    double bearing = 0.0;
    double pitch = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const ViewBand&) const = default;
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
// The lower-case name parse_basemap reads.
std::string_view basemap_name(Basemap basemap);

enum class PopupMode : std::uint8_t {
    Topmost = 0,
    Visible = 1,
    Selectable = 2,
    SelectedInContents = 3,
    None = 4
};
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
    // Moves `current` by `steps` steps from the last step not later than it
    // (the first step when it is earlier than all), wrapping around the step
    // list or stopping at its ends. True when `current` changed.
    bool step(std::int64_t steps, bool wrap);
    // A slider over the span of two instants, in the unit that suits the span
    // (hours up to 2 days, days up to 120, months up to 1,098, then years),
    // starting at the lower instant cut back to the start of that unit.
    static TimeSlider for_span(double a, double b);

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
    // Per-feature times converted once for a feature list (kept shared by
    // `built_for`, with a copy of its fields) and binding field; reused for
    // every window until one of them changes. `times` is absent when the
    // field is missing or holds no time encoding.
    struct Table {
        data::Dataset built_for;
        std::string field;
        std::optional<std::vector<std::optional<double>>> times;
        // Whether the times were converted from this very feature list, field
        // list and binding field.
        bool made_for(const data::Dataset& dataset, std::string_view binding_field) const;
    };
    std::shared_ptr<const Table> table;

    bool operator==(const TimeBinding& o) const { return field == o.field && window == o.window; }
};

// The time encoding most of a field's first `sample` non-empty values use
// (Null and blank texts are skipped), with its share of the values looked
// at; nothing when no value reads as a time.
std::optional<std::pair<data::TimeEncoding, double>> detect_time_encoding(
    const data::Dataset& dataset, std::size_t field, std::size_t sample);
// One flag per feature (1 shown): without times every feature shows; with
// times a feature shows when start <= t < end, or t == start when the window
// is a single instant; a feature without a time never shows.
std::vector<std::uint8_t> time_visibility(
    const std::optional<std::vector<std::optional<double>>>& times, std::size_t count, double start,
    double end);
// The per-feature times of a field found by name (ASCII case ignored) under
// its detected encoding; nothing when the field is missing or holds no times.
std::optional<std::vector<std::optional<double>>> field_times(const data::Dataset& dataset,
                                                              std::string_view field);
// `time_visibility` of the field's times.
std::vector<std::uint8_t> field_time_visibility(const data::Dataset& dataset,
                                                std::string_view field, double start, double end);

// ---------------------------------------------------------------------------
// Layers, groups and their sources
// ---------------------------------------------------------------------------

enum class BlendMode : std::uint8_t {
    Normal = 0,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    Difference
};
// "normal", "multiply", "screen", "overlay", "darken", "lighten",
// "difference"; trimmed, ASCII case ignored.
std::optional<BlendMode> parse_blend_mode(std::string_view text);
std::string_view blend_mode_name(BlendMode mode);

struct DisplayFilter {
    std::string name;
    std::optional<double> min_scale;
    std::optional<double> max_scale;
    std::string where;
    bool operator==(const DisplayFilter&) const = default;
};

// Point layers drawn as counts of points per bin instead of one marker each.
struct Aggregation {
    bool hexagons = false;  // false: square bins
    double size = 0.0;      // bin size in points
    bool operator==(const Aggregation&) const = default;
};

// Polygon layers drawn as 2.5-D blocks.
struct Extrusion {
    std::optional<std::string> field;  // numeric field giving each block's height in metres
    double height = 0.0;               // constant height when there is no usable field value
    double factor = 1.0;
    bool face_culling = true;
    bool lighting = true;
    bool shadows = false;
    bool operator==(const Extrusion&) const = default;
};

// ---------------------------------------------------------------------------
// Data design: what values a layer's fields may hold and how edits are kept
// ---------------------------------------------------------------------------

// A field's allowed values: a list of coded values with their descriptions,
// or a closed numeric range.
struct DomainKind {
    struct Coded {
        std::vector<std::pair<data::Value, std::string>> codes;  // code, description
        bool operator==(const Coded&) const = default;
    };
    struct Range {
        double min = 0.0;
        double max = 0.0;
        bool operator==(const Range&) const = default;
    };
    std::variant<Coded, Range> value = Coded{};

    // Null always fits. A range takes numbers (Int, Float, Bool as 1 or 0, a
    // trimmed decimal text) that are finite and within min..max, ends
    // included; a NaN bound refuses everything. A coded list takes a value
    // equal to a code of the same type, or one whose display text equals a
    // code's display text (so the text "1" fits the integer code 1).
    bool accepts(const data::Value& v) const;
    bool operator==(const DomainKind&) const = default;
};

struct Domain {
    std::string field;
    DomainKind kind;
    bool operator==(const Domain&) const = default;
};

// A field's default value: the field's name and the value.
using DefaultValue = std::pair<std::string, data::Value>;

struct Subtype {
    std::int64_t code = 0;
    std::string name;
    std::vector<DefaultValue> defaults;
    bool operator==(const Subtype&) const = default;
};

struct Subtypes {
    std::string field;  // the integer field holding each feature's subtype code
    std::vector<Subtype> subtypes;
    bool operator==(const Subtypes&) const = default;
};

enum class AttributeRuleKind : std::uint8_t { Calculation = 0, Constraint = 1 };

struct AttributeRule {
    std::string name;
    AttributeRuleKind kind = AttributeRuleKind::Calculation;
    std::string field;  // the field a calculation sets; empty for a constraint
    std::string expression;
    bool operator==(const AttributeRule&) const = default;
};

// Allowed combinations of values across several fields; each combination
// holds one value per field, in the order of `fields`.
struct ContingentSet {
    std::string name;
    std::vector<std::string> fields;
    std::vector<std::vector<data::Value>> combos;
    bool operator==(const ContingentSet&) const = default;
};

// One recorded edit of one feature: no `before` for an insert, no `after` for
// a delete, both for an update.
struct ArchiveEntry {
    double time = 0.0;  // seconds since 1970
    std::uint64_t id = 0;
    std::optional<data::Feature> before;
    std::optional<data::Feature> after;
    bool operator==(const ArchiveEntry&) const = default;
};

struct FeatureTemplate {
    std::string name;
    std::string description;
    std::vector<DefaultValue> defaults;

    // The first template whose name equals `name` with the letters A-Z taken
    // as a-z (other bytes compared as they are); none when no name matches.
    static const FeatureTemplate* find_by_name(std::span<const FeatureTemplate> templates,
                                               std::string_view name);
    bool operator==(const FeatureTemplate&) const = default;
};

struct Design {
    std::vector<Domain> domains;
    std::optional<Subtypes> subtypes;
    std::vector<AttributeRule> rules;
    std::vector<ContingentSet> contingent;
    // None: archiving is off. A list, even an empty one, means it is on.
    std::optional<std::vector<ArchiveEntry>> archive;
    std::vector<FeatureTemplate> templates;

    // No domains, rules, contingent sets or templates, no subtypes and
    // archiving off. An empty design is left out of saved layers.
    bool is_empty() const;
    bool operator==(const Design&) const = default;
};

// A layer's geometries simplified for one zoom level; no list when
// simplifying did not pay at that zoom.
struct SimplifiedSet {
    std::int32_t zoom = 0;
    std::shared_ptr<const GeometryList> geometries;
};
// Most recently used first.
using SimplifiedSets = std::vector<SimplifiedSet>;

// What a layer holds for drawing, measured once per shared list. Lists are
// recognised by identity, never by content, through weak references that keep
// no list alive: the geometry lists by their shared owner (an expired owner is
// never mistaken for a new list at the same address), the feature list by its
// owner and its count of changes in place. The record is shared by a layer
// and its render copies and may be used from several threads.
class LayerViewState {
  public:
    // 64 per slot of capacity plus each feature's heap estimate; saturates.
    static std::uint64_t measure_features(const std::vector<data::Feature>& features);
    // 32 per slot of capacity plus each present geometry's heap estimate;
    // saturates. An absent list measures 0.
    static std::uint64_t measure_geometries(const GeometryList* list);

    // The sums, from the record when the same list was measured (or given)
    // last, else measured now and kept.
    std::uint64_t feature_bytes(const data::Dataset& dataset);
    std::uint64_t projected_bytes(const std::shared_ptr<const GeometryList>& list);
    // Sums per simplified list; only the lists of the latest call are kept.
    std::uint64_t simplified_bytes(const SimplifiedSets& sets);

    // Records sums already known to the caller (a view read elsewhere arrives
    // with its sizes measured).
    void set_feature_bytes(const data::Dataset& dataset, std::uint64_t bytes);
    void set_projected_bytes(const std::shared_ptr<const GeometryList>& list, std::uint64_t bytes);

  private:
    struct ListSum {
        std::weak_ptr<const GeometryList> list;
        std::uint64_t bytes = 0;
    };
    static bool same_owner(const std::weak_ptr<const GeometryList>& a,
                           const std::shared_ptr<const GeometryList>& b);

    std::mutex mutex_;
    std::optional<data::Dataset::FeatureListRef> features_;
    std::uint64_t feature_sum_ = 0;
    std::optional<ListSum> projected_;
    std::vector<ListSum> simplified_;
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
    std::optional<Aggregation> aggregation;
    std::optional<Extrusion> extrusion;
    std::vector<LineStroke> line_strokes;
    bool stroke_levels = false;
    std::optional<double> reference_scale;
    std::int32_t priority = 0;
    Design design;
    std::optional<RasterLayer> raster;
    std::optional<SourceLayer> source;
    std::uint64_t geometry_rev = 0;

    // Run-time counters, never saved. `revision` rises whenever cached
    // renderings and views of the layer must be redone; `source_rev` whenever
    // the loaded view of a read-in-place layer must be read again.
    std::uint64_t revision = 0;
    std::uint64_t source_rev = 0;

    // Run-time projection cache, never saved: each feature's geometry in the
    // map projection and its extent, built for `projected_rev` (a
    // `geometry_rev`; -1 for none) and `projected_key` (a projection id). The
    // lists are shared with render copies and replaced, never changed.
    using ProjectedList = GeometryList;
    std::shared_ptr<const ProjectedList> projected = std::make_shared<const ProjectedList>();
    std::shared_ptr<const std::vector<geom::Extent>> projected_extents =
        std::make_shared<const std::vector<geom::Extent>>();
    // Simplified copies of `projected` per zoom level; a new empty list
    // whenever `projected` is rebuilt. Copy before changing: render copies
    // hold the same list.
    std::shared_ptr<const SimplifiedSets> simplified = std::make_shared<const SimplifiedSets>();
    // The layer's view under the memory budget and its measured sizes;
    // shared with render copies.
    std::shared_ptr<LayerViewState> view_state = std::make_shared<LayerViewState>();
    std::uint64_t projected_vertices = 0;
    std::int64_t projected_rev = -1;
    std::string projected_key;

    // A new layer showing `dataset`, with every setting at its default and
    // the default symbol of its geometry kind in the palette colour of its id.
    static Layer from_dataset(std::uint32_t id, data::Dataset dataset);

    bool is_raster() const { return raster.has_value(); }
    // The layer's address texts, appended to `out` in a fixed order: its
    // dataset source, its source record's path, GDAL origin path, DuckDB
    // database and PostGIS, MySQL and SQL Server connections, its raster path
    // and Zarr store.
    void collect_addresses(std::vector<std::string*>& out);
    bool is_read_in_place() const { return source.has_value(); }

    // Stores the time window and rebuilds the per-feature time flags from the
    // bound field's values (no flags without a window). Times are converted
    // again only when the feature list, the fields or the bound field changed.
    void refresh_time_filter(std::optional<std::pair<double, double>> window);
    // For each feature position in [from, to), the field's value read as a
    // time under `mode`; a missing feature or value reads as Null (no time).
    static std::vector<std::optional<double>> time_values(const data::Dataset& dataset,
                                                          std::size_t field,
                                                          data::TimeEncoding mode,
                                                          std::uint64_t from, std::uint64_t to);
    // Drops the loaded view of a read-in-place layer so the next draw reads
    // it again.
    void forget_loaded_view();

    // ---- layers read in place ----
    // A new layer read in place from `source` (its description when open).
    static Layer from_source(SourceLayer source, std::uint32_t id);
    // Opens the source: a provider installed, or an open left waiting for
    // bytes (`pending_open`). A failure is also kept in `last_error`.
    static base::Result<void> open_source(SourceLayer& source);
    // Takes a finished view and starts the next read the view needs; whether
    // an open or a read is still under way.
    bool refresh_source(const geom::Extent& view_lonlat, bool wait);
    // Installs a view's features (selection kept by feature id).
    void replace_features(std::vector<data::Feature> features);
    // Takes over the caches of `other` (a render copy) when they still fit.
    bool adopt_caches(const Layer& other);
    // The whole data: the layer's own features, or all its source yields.
    base::Result<data::Dataset> read_all_features() const;
    // The projected list to draw at a resolution: the projected geometry, or
    // a simplified copy for the resolution's zoom level.
    std::shared_ptr<const GeometryList> geometries_at_resolution(const Projection* projection,
                                                                 std::string_view key,
                                                                 double resolution);

    // Drops the projection cache and the simplified sets; other holders keep
    // the old lists.
    void reset_caches();
    // The bytes held for drawing: the feature list, the projected list and 32
    // per projected extent, and with `simplified` each simplified list present.
    // Each shared list is measured once (`view_state` keeps its sum). Saturates.
    static std::uint64_t held_bytes(LayerViewState& state, const data::Dataset& dataset,
                                    const std::shared_ptr<const ProjectedList>& projected,
                                    std::size_t extent_count, const SimplifiedSets* simplified);
    // The same for this layer's own lists.
    std::uint64_t held_bytes(bool with_simplified) const;
    // The features' geometries in the map projection (null: Web Mercator),
    // from the cache when it was built for this geometry revision and key.
    std::shared_ptr<const ProjectedList> projected_geometries(const Projection* projection,
                                                              std::string_view key);

    // ---- display state ----
    // Feature flags hold one byte per feature: 1 shown, 0 hidden.

    // Sets the filter deciding which features show. Nothing, or a blank
    // text, clears it; a text that does not parse against the layer's fields
    // is refused (a broken filter would otherwise show every feature).
    base::Result<void> set_definition_query(std::optional<std::string> text);
    // Why the stored definition query does not parse; nothing when it parses
    // or is blank. Loaders of saved projects warn with it.
    std::optional<std::string> definition_query_error() const;
    // The features passing the definition query; every feature when there is
    // none, or when it does not parse (a broken query hides nothing).
    std::vector<std::uint8_t> definition_query_mask() const;
    // The time flags of the window last applied: the kept ones while they
    // were made for this very feature list and field list, else made afresh
    // from the bound field; nothing without a time window.
    std::shared_ptr<const std::vector<std::uint8_t>> current_time_flags() const;
    // The definition query, the time flags and the display filters in force
    // at a scale denominator.
    std::vector<std::uint8_t> feature_visibility_mask(double scale) const;
    // The legend of what shows at a scale; nothing when the layer is out of
    // its scale range or shows no feature.
    std::optional<std::vector<LegendRow>> legend_at(double scale) const;
    // Whether the layer's scale range holds the scale denominator.
    bool in_scale_range(double scale) const;
    // The extent of the layer's data: the loaded raster's; for a layer read
    // in place the extent its reader reports when that is valid; else the
    // union of its features' extents.
    geom::Extent data_extent() const;
    // The extent of the features passing the definition query.
    geom::Extent extent() const;
    // How one feature is drawn: the symbol and the line strokes stacked on it.
    struct FeatureStyle {
        Symbol symbol;
        // Views into the layer (or its renderer): valid while neither changes.
        std::span<const LineStroke> strokes;
    };
    // A graphics layer styles a feature from its own attributes, without
    // strokes; classes with strokes of their own draw those (the layer's when
    // the feature's class has none); any other layer draws the renderer's
    // symbol with the layer's strokes.
    FeatureStyle feature_symbol(std::size_t feature) const;
};

// Whether a scale range (min: hidden when zoomed out beyond it, max: hidden
// when zoomed in beyond it) holds the scale denominator `s`.
bool scale_range_contains(const std::optional<double>& min_scale,
                          const std::optional<double>& max_scale, double s);
// The union of two extents: empty ones are skipped, a NaN side never wins.
geom::Extent extent_union(const geom::Extent& a, const geom::Extent& b);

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

// ---------------------------------------------------------------------------
// List filters and small conversions. Filters work in place and keep the
// order of what they keep; none of them fails.
// ---------------------------------------------------------------------------

namespace features {
// Keeps exactly `keep` of the entries, spread as evenly as whole numbers
// allow; the first is always kept. Nothing changes when `keep` is not below
// the count. An accumulator starting at n - keep gains keep at each position,
// and a position stays when it reaches n (n is then taken off).
template <class T>
void keep_evenly(std::vector<T>& list, std::size_t keep) {
    const std::size_t n = list.size();
    if (keep >= n) return;
    // The spreading rule always admits the first entry; keeping none must
    // keep none.
    if (keep == 0) {
        list.clear();
        return;
    }
    // The accumulator never exceeds n - 1 + keep < 2n, so it cannot overflow.
    std::size_t acc = n - keep;
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        acc += keep;
        if (acc >= n) {
            acc -= n;
            if (out != i) list[out] = std::move(list[i]);
            ++out;
        }
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(out), list.end());
}
}  // namespace features

namespace layer {
// One cached set of a layer's geometries (for one resolution); the list may
// be absent.
struct CachedGeometries {
    double resolution = 0.0;
    std::shared_ptr<const std::vector<std::optional<geom::Geometry>>> geometries;
};
// The estimated bytes of an entry: 32 per slot of its list's capacity plus
// each present geometry's heap estimate. Saturates.
std::uint64_t cached_geometries_size(const CachedGeometries& entry);
// Keeps, in order, the entries for which `total` plus their size stays within
// `budget`, adding each kept entry's size to `total`; an entry that does not
// fit goes, and later, smaller ones may still stay. Entries are any records
// holding a shared geometry list as `geometries` (the simplified sets too).
template <class Entry>
void retain_within_budget(std::vector<Entry>& entries, std::uint64_t& total, std::uint64_t budget) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t size = LayerViewState::measure_geometries(entries[i].geometries.get());
        const std::uint64_t after = base::sat_add_u64(total, size);
        if (after > budget) {
            // Released now rather than when the list shrinks.
            entries[i].geometries.reset();
            continue;
        }
        total = after;
        if (out != i) entries[out] = std::move(entries[i]);
        ++out;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(out), entries.end());
}
}  // namespace layer

namespace labels {
// A label class with the state of its `where` filter.
struct ClassFilter {
    enum class State : std::uint8_t { None, Parsed, Invalid };
    LabelClass label_class;
    State state = State::None;
    // Present exactly when `state` is `Parsed`.
    std::optional<data::FilterExpression> expression;
};
// Each class, in order, with its filter: an absent or blank `where` gives no
// filter, a text that does not parse against the dataset's fields gives
// invalid (the parser's error is dropped).
std::vector<ClassFilter> class_filters(std::vector<LabelClass> classes,
                                       const data::Dataset& dataset);
}  // namespace labels

namespace geometry {
// The points whose x and y are both finite, in order.
std::vector<geom::Coord> finite_points(std::span<const geom::Coord> points);
}  // namespace geometry

namespace tile_layer {
// Names that are not blank, at most 200 bytes and free of control
// characters (U+0000..U+001F, U+007F..U+009F); kept untrimmed.
void keep_layer_names(std::vector<std::string>& names);
// 1 to 32 bytes of ASCII letters, digits and "-".
void keep_subdomains(std::vector<std::string>& subdomains);
// Finite times with a web address of at most 4096 bytes.
void keep_time_urls(std::vector<std::pair<double, std::string>>& time_urls);
// Of pairs with equal times (the list sorted by time) the first stays.
void dedup_times(std::vector<std::pair<double, std::string>>& time_urls);
}  // namespace tile_layer

namespace qgis {
// Drops the parts of a split data-source text that begin with "layerid=".
void drop_layerid_parts(std::vector<std::string>& parts);
}  // namespace qgis

namespace raster_source {
// Appends "name=number" for each pair except the one named `own_name`.
void query_pairs(std::span<const std::pair<std::string, std::uint64_t>> pairs,
                 std::string_view own_name, std::vector<std::string>& out);
}  // namespace raster_source

// Each text trimmed and read as a number (digits with optional fraction and
// exponent, or inf, infinity, nan); the first text that does not read fails
// the whole list.
base::Result<std::vector<double>> numbers_from_texts(std::span<const std::string> texts);

namespace photos {
// An EXIF directory entry: its type (2 is ASCII), count and value offset.
struct ExifEntry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t offset = 0;
};
// The trimmed text of an ASCII entry (at most 256 bytes, up to the first NUL,
// invalid UTF-8 replaced); nothing for another type, a span outside the
// buffer or an empty text.
std::optional<std::string> exif_ascii(std::span<const std::uint8_t> buffer, const ExifEntry& entry);
}  // namespace photos

namespace projection {
// The overrides that change a preset: for each of the preset's parameters,
// in its order, the first override of that name, dropped when it equals the
// preset's own value exactly.
std::vector<Override> kept_overrides(std::string_view preset_id,
                                     std::span<const PresetParam> parameters,
                                     std::span<const Override> overrides);
// The PROJ text's tokens with "+name=..." replaced by the overridden value.
std::vector<std::string> substitute_overrides(std::string_view proj_text,
                                              std::span<const Override> overrides);
// "name=value" per override, values in plain decimal form.
std::vector<std::string> override_texts(std::span<const Override> overrides);
// Per latitude, 1 when the point at longitude `lon` - 180 projects, else 0.
std::vector<std::uint8_t> seam_projects_at(const Projection& projection, double lon,
                                           std::span<const double> latitudes);
}  // namespace projection

namespace antimeridian {
// The lines cut at every coordinate that is not finite (which is dropped),
// runs of fewer than 2 coordinates dropped, and each run split at the seam of
// the window starting at `c`.
std::vector<geom::Line> split_finite_runs(std::span<const geom::Line> lines, double c,
                                          SeamMargin margin);
}  // namespace antimeridian

namespace symbology {
// The values at positions floor(i * n / 1000) for i in [from, to), skipping
// positions at or past n.
std::vector<double> sample_evenly(std::span<const double> sorted, std::uint64_t from,
                                  std::uint64_t to);
// The finite numbers, in order.
std::vector<double> finite_values(std::span<const double> values);
// min + i * (max - min) / n for i from lo to hi inclusive.
std::vector<double> equal_interval_breaks(double min, double max, std::uint64_t n, std::uint64_t lo,
                                          std::uint64_t hi);
// Legend rows for the classes at the given positions, in that order;
// positions past the classes are skipped.
std::vector<LegendRow> unique_rows_in_order(std::span<const Renderer::UniqueClass> classes,
                                            const std::map<std::string, std::string>& class_labels,
                                            std::vector<std::size_t> positions);
// Legend rows for the classes from `first` on whose flag is 1, in class order.
std::vector<LegendRow> rows_of_present_classes(
    std::span<const Renderer::UniqueClass> classes,
    const std::map<std::string, std::string>& class_labels, std::span<const std::uint8_t> flags,
    std::size_t first);
}  // namespace symbology

}  // namespace orvella::map
