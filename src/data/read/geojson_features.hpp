#pragma once
// GeoJSON-shaped features to a table, shared by the readers of JSON feature
// documents (GeoJSON itself and TopoJSON, whose arcs become GeoJSON
// geometries): positions and geometry objects, the schema inferred from the
// properties, and the collector that turns features into a dataset.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/string_hash.hpp"
#include "data/dataset.hpp"
#include "data/read/opened.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::geojson {

// The member `key` of an object; none when the value is not an object or
// has no such member.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

// A read position (x, y): an array of at least two members whose first two are
// finite numbers; later members (height, measure) are ignored.
std::optional<std::pair<double, double>> read_position(const nlohmann::json& value);

// The coordinate levels, all-or-nothing: one member that cannot be read makes
// the whole level give nothing. An empty array gives an empty list.
std::optional<std::vector<geom::Coord>> positions(const nlohmann::json& array);
std::optional<std::vector<std::vector<geom::Coord>>> position_lists(const nlohmann::json& array);
std::optional<std::vector<geom::Polygon>> polygon_lists(const nlohmann::json& array);

// A geometry object to a Geometry; nothing when it is not a readable geometry.
// A GeometryCollection reads every member (nested collections too; a member
// that cannot be read is passed over, and a collection without a readable
// member is unreadable) and gathers their parts by kind: the geometry is the
// kind with the most parts (ties to the later kind in the order points,
// lines, polygons), and the parts of other kinds are added to `left_out`.
std::optional<geom::Geometry> parse_geometry(const nlohmann::json& value,
                                             std::uint64_t* left_out = nullptr);
// The same keeping every part: one geometry per kind the object holds, in
// the order points, lines, polygons (a lone point from a Point stays a Point).
// A collection whose readable members hold no parts gives one empty geometry
// of its first readable member's kind.
std::optional<std::vector<geom::Geometry>> parse_geometry_kinds(const nlohmann::json& value);

// One schema entry: a property name and its inferred type, unset while only
// nulls have been seen.
struct SchemaEntry {
    std::string name;
    std::optional<FieldType> ty;
};

// The layer's properties so far, in the order first met. Names match exactly.
class Schema {
  public:
    // The position of `name`, adding it or widening its type by `value`:
    // null proposes nothing; booleans Boolean; whole numbers within the signed
    // 64-bit range Integer; other numbers Double; strings, arrays and objects
    // Text. Integer with Double gives Double; any other mixture gives Text.
    std::size_t field_index(std::string_view name, const nlohmann::json& value);
    // The same with the proposal already worked out (nothing for null).
    std::size_t field_index_proposed(std::string_view name, std::optional<FieldType> proposal);
    // One object's properties as written, with their proposals: the same as
    // field_index_proposed for each in ascending byte order of the names, a
    // repeated name proposing only its last value (the members of a JSON
    // object read into a tree). Features mostly name the same properties in
    // the same order: then the positions of the last call serve again.
    using Proposal = std::pair<std::string_view, std::optional<FieldType>>;
    void propose_all(std::span<const Proposal> props);
    const std::vector<SchemaEntry>& entries() const { return entries_; }
    void clear();

  private:
    std::vector<SchemaEntry> entries_;
    base::StringMap<std::size_t> index_;
    // The names of the last propose_all without a repeated name, back to
    // back, with where each ends and its position.
    std::string last_names_;
    std::vector<std::size_t> last_ends_;
    std::vector<std::size_t> last_positions_;
};

// The (field position, value) pairs of a feature's properties, visited in
// ascending byte order of their keys; none when `properties` is null or not
// an object.
std::vector<std::pair<std::size_t, Value>> property_values(const nlohmann::json* properties,
                                                           Schema& schema);

// The schema as fields; an unset type becomes Text. No aliases.
std::vector<Field> schema_fields(std::span<const SchemaEntry> entries);

// The value converted to its field's final type (Int in a Double field becomes
// Float; Int, Float, Bool in a Text field become their display text).
Value coerce_to(Value value, FieldType ty);

// A feature of the usual shape (plain strings, scalar properties, one of the
// six simple geometries) read straight from its text.
struct UsualFeature {
    std::optional<geom::Geometry> geometry;  // none when null or absent
    bool have_props = false;                 // "properties" is an object
    // The properties in the order written, a repeated name as often as it
    // is written; the names point into the text read.
    std::vector<std::pair<std::string_view, Value>> props;
};
// Reads the feature at the front of `rest` when it has the usual shape, giving
// the bytes its JSON value spans; 0 for any other (the feature is then to be
// read as a JSON value, which gives the same geometry and values).
std::size_t read_usual_feature(std::string_view rest, UsualFeature& out);

// What an index of features needs of one: its geometry's kind and bounds.
struct FeatureOutline {
    std::optional<std::size_t> tag;  // Geometry::tag of its geometry; none without one
    geom::Extent extent;             // the bounds of its positions
};
// Of the feature at the front of `rest` when it has the usual shape: its
// outline, and its properties proposed to `schema` as field_index proposes the
// values of its properties read as a JSON object; gives the bytes its JSON
// value spans. 0 for any other feature, leaving `schema` untouched.
std::size_t outline_feature(std::string_view rest, Schema& schema, FeatureOutline& out);

// The state of one read.
class GeoJsonCollector {
  public:
    // `input_bytes` is the size of the input being read: the table it makes
    // is held to the table cell limit of that size (data/read_limits.hpp).
    explicit GeoJsonCollector(std::uint64_t input_bytes = 0) : input_bytes_(input_bytes) {}

    std::size_t field_index(std::string_view name, const nlohmann::json& value) {
        return schema_.field_index(name, value);
    }
    // One feature as a JSON value. A present but unreadable geometry drops the
    // feature and counts it; a value that is not an object gives a feature
    // without geometry; a GeometryCollection of several kinds gives one
    // feature per kind (parse_geometry_kinds), each with the properties.
    void add_feature(const nlohmann::json& feature);
    // One feature as the raw text of a JSON value (nesting limited to 128
    // levels); text that cannot be read counts as unreadable.
    void add_raw_feature(std::string_view text);
    // Takes the feature at the front of `rest` when it has the usual shape
    // (plain strings, scalar properties, one of the six simple geometries),
    // giving the bytes its JSON value spans; 0 leaves the collector untouched
    // and the feature to `add_raw_feature`. Both give the same result.
    std::size_t take_feature(std::string_view rest);
    // The dataset named `name`, with the warnings and the unreadable count.
    // Fails, before any row is widened, when the features times the fields
    // pass the table cell limit: "GeoJSON: " and the limit's message.
    base::Result<TableRead> finish(std::string name) &&;

    std::uint64_t unreadable() const { return unreadable_; }

  private:
    // Reads one feature straight from its text without building a JSON tree;
    // false hands the feature to the tree reader (unusual shapes, bad text).
    bool add_raw_feature_direct(std::string_view text);

    // Keeps a feature with its (field position, value) pairs, positions all
    // different; the values are moved out.
    void add_pending(std::optional<geom::Geometry> geometry,
                     std::span<std::pair<std::size_t, Value>> values);
    Schema schema_;
    // The features read so far, becoming the dataset's list when finished;
    // ids are given at the end. A feature's values are kept by field position,
    // in a row as wide as the schema when it was read (narrower than the final
    // schema when fields appeared later), unless that row would be mostly
    // empty: then only its values are kept, in ascending position, with the
    // positions in `sparse_positions_`. Either way a feature costs about what
    // its text does, however wide the schema grows.
    std::vector<Feature> pending_;
    struct SparseRow {
        std::size_t feature;  // index in `pending_`
        std::size_t begin;    // its first position in `sparse_positions_`
    };
    std::vector<SparseRow> sparse_rows_;  // ascending by feature
    std::vector<std::size_t> sparse_positions_;
    std::uint64_t input_bytes_ = 0;
    std::uint64_t unreadable_ = 0;
};

// The warning for `count` unreadable features.
std::string unreadable_warning(std::uint64_t count);

}  // namespace orvella::data::geojson
