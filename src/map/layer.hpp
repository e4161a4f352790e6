#pragma once
// Layers and groups as the engine works on them in memory: their sources,
// display settings, data design and what they hold for drawing.
//
// A layer holds its data as a `data::Dataset`, whose feature list is shared
// between copies of the layer (and so between copies of the whole project)
// until one side changes it: an undo snapshot of a project with a million
// features costs no feature copy.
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
#include "data/expression.hpp"
#include "geom/geometry.hpp"
#include "map/source.hpp"
#include "map/style/labels.hpp"
#include "map/style/raster_source.hpp"
#include "map/style/renderer.hpp"
#include "map/time.hpp"

namespace orvella::data {
class FeatureProvider;
}  // namespace orvella::data

namespace orvella::map {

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
    // The same over another feature list of this layer's fields (all a layer
    // read in place yields, say).
    std::vector<std::uint8_t> definition_query_mask(const data::Dataset& over) const;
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

}  // namespace orvella::map
