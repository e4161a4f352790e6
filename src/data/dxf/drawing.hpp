#pragma once
// The inside of the DXF reading chain: the group-code stream of an ASCII
// drawing, its records, the parsed drawing (layer table, blocks, entities),
// entity shapes with their curves and hatch boundaries, text clean-up, and
// the placement of entities and block copies into point, line and polygon
// datasets. `data/dxf/dxf.hpp` is the reader built on it; nothing outside the
// DXF folder and its tests includes this header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "data/dataset.hpp"
#include "data/dxf/group_codes.hpp"
#include "data/read/rules.hpp"

namespace orvella::data::dxf {

using Coord3 = Point3;

// ---- the group-code stream ----

// A drawing's text: the bytes themselves when they are UTF-8, else each byte
// as the character of the same number (ISO-8859-1), without leading U+FEFFs.
// The text stays valid as long as the bytes and this value do.
class DecodedText {
  public:
    explicit DecodedText(std::span<const std::uint8_t> bytes);
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;
    std::string_view text() const { return text_; }

  private:
    std::string owned_;
    std::string_view text_;
};

// One record: the trimmed value of its group-code-0 pair and every pair up to
// the next one. Kind and values point into the decoded text.
struct DxfRecord {
    std::string_view kind;
    std::vector<DxfPair> pairs;
};

// Reads records one at a time; reading never fails. A code line that is not a
// group code ends the stream and leaves the warning
// "line {n}: '{code, at most 40 bytes}' isn't a DXF group code: the drawing is read up to it".
class RecordReader {
  public:
    explicit RecordReader(std::string_view text) : text_(text) {}
    // The next record into `record` (its pair list reused); false at the end
    // (the end of the text, an EOF record, or a line that is not a group code).
    bool next(DxfRecord& record);
    const std::optional<std::string>& warning() const { return warning_; }

  private:
    // The next line without its line feed and one carriage return before it;
    // false at the end of the text.
    bool next_line(std::string_view& line);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint64_t line_number_ = 0;
    bool done_ = false;
    // The kind of the record that the last call ran into and did not finish.
    std::optional<std::string_view> pending_kind_;
    std::optional<std::string> warning_;
};

struct RecordStream {
    std::vector<DxfRecord> records;
    std::optional<std::string> warning;
};
// Every record of a text at once.
RecordStream read_records(std::string_view text);

// A single value trimmed and read as a finite number.
std::optional<double> parse_number(std::string_view value);

// ---- curves ----

// `v` brought into [0, turn) (a remainder that rounds up to the turn is 0).
double reduce_angle(double v, double turn);
// The sweep from `start` to `end` brought into [0, turn); a full turn when it
// is not above 1e-12 or not a number.
double sweep_between(double start, double end, double turn);

// Segments of an arc of `sweep` radians: ceil(|sweep| / 2 pi * 72), held
// within 2 ... 72 (0 and NaN give 2).
std::size_t arc_segments(double sweep);
// The points (cx + r cos t, cy + r sin t, z) for t = a0 + i sweep / n, steps
// `first` to `last` inclusive (none when last < first). Angles in radians.
std::vector<Coord3> circle_points(double a0, double sweep, std::size_t n, double cx, double cy,
                                  double r, double z, std::size_t first, std::size_t last);
// An arc of radius r: circle_points over steps 0 ... arc_segments(sweep).
std::vector<Coord3> arc_points(double cx, double cy, double r, double a0, double sweep, double z);
// C + cos t U + sin t V in x and y at elevation z, t = (a0 + i (a1 - a0) / n)
// degrees, steps `first` to `last` inclusive.
std::vector<Coord3> arc_points_degrees(double a0, double a1, std::size_t n, Coord3 centre, Coord3 u,
                                       Coord3 v, double z, std::size_t first, std::size_t last);
// C + cos t U + sin t V in all three coordinates, t = a0 + i (a1 - a0) / n
// radians, steps `first` to `last` inclusive.
std::vector<Coord3> ellipse_points(double a0, double a1, std::size_t n, Coord3 centre, Coord3 u,
                                   Coord3 v, std::size_t first, std::size_t last);

// A polyline vertex with the bulge of the segment that starts at it.
struct BulgeVertex {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double bulge = 0.0;
    bool operator==(const BulgeVertex&) const = default;
};
// The vertices with every bulged segment turned into arc points; a closed
// list ends on its first vertex, once (a last vertex that repeats the first
// closes it already). Stops once more than 1,000,000 points are out.
std::vector<Coord3> expand_bulges(std::span<const BulgeVertex> vertices, bool closed);

// Homogeneous control points (x w, y w, z w, w) for the steps `first` to
// `last` into `out` (cleared first): step i takes control point i + shift
// ((0, 0, 0) past the list) and its weight when that is a positive finite
// number, else 1.
void weighted_control_points_into(std::span<const Coord3> control, std::span<const double> weights,
                                  std::size_t first, std::size_t last, std::size_t shift,
                                  std::vector<std::array<double, 4>>& out);
inline std::vector<std::array<double, 4>> weighted_control_points(std::span<const Coord3> control,
                                                                  std::span<const double> weights,
                                                                  std::size_t first,
                                                                  std::size_t last,
                                                                  std::size_t shift) {
    std::vector<std::array<double, 4>> out;
    weighted_control_points_into(control, weights, first, last, shift, out);
    return out;
}
// `samples` + 1 points of a NURBS curve (de Boor), or none for input that is
// not a valid curve or a zero weight at a sample.
std::optional<std::vector<Coord3>> nurbs_points(std::int64_t degree, std::span<const double> knots,
                                                std::span<const Coord3> control,
                                                std::span<const double> weights,
                                                std::size_t samples);

// The object coordinate system of an extrusion direction (the arbitrary axis
// rule): columns Ax, Ay, N, translation 0.
Affine3x4 ocs_from_extrusion(Coord3 direction);
// Points of the object system of `extrusion` to world coordinates, in place.
void ocs_to_world(std::vector<Coord3>& points, Coord3 extrusion);
void ocs_to_world(std::vector<std::vector<Coord3>>& lists, Coord3 extrusion);

// ---- hatch boundaries ----

// The boundary loops of a HATCH, read in pair order; none when a required
// value is missing, a count is out of range or an edge type is unknown.
std::optional<std::vector<std::vector<Coord3>>> hatch_rings(std::span<const DxfPair> pairs);

// ---- texts ----

// The text without MTEXT formatting codes, braces and %% codes, white space
// runs made single spaces, no leading or trailing white space.
std::string clean_text(std::string_view text);
// Two decimals, then trailing zeros and points removed (10, 12.5, 3.14, 0).
std::string format_measurement(double value);

// ---- shapes ----

// Vertices read per LEADER, MLINE, LWPOLYLINE and POLYLINE, and knots,
// control and fit points together per SPLINE or HELIX: hostile drawings may
// repeat vertex pairs without end.
inline constexpr std::size_t kMaxVertices = 1000000;

struct DxfShape;

// A block reference (INSERT) or a dimension, placed by the feature builder.
struct PlacementShape {
    std::string block;
    // Drawn instead of the block when the drawing has no such block.
    std::vector<DxfShape> fallback;
    std::optional<std::string> label;
    Coord3 point;
    double scale_x = 1.0;
    double scale_y = 1.0;
    double scale_z = 1.0;
    double rotation = 0.0;  // degrees
    Coord3 extrusion{0.0, 0.0, 1.0};
    std::uint64_t columns = 1;
    std::uint64_t rows = 1;
    double column_spacing = 0.0;
    double row_spacing = 0.0;
};

struct ShapePoint {
    Coord3 at;
};
struct ShapeLine {
    std::vector<Coord3> points;
};
// Closed: the last point equals the first.
struct ShapeRing {
    std::vector<Coord3> points;
};
struct ShapeRings {
    std::vector<std::vector<Coord3>> rings;
};
// Placements are rare and large, so they sit behind a shared pointer and keep
// every other shape small; copies share them.
using ShapePlacement = std::shared_ptr<const PlacementShape>;

struct DxfShape {
    std::variant<ShapePoint, ShapeLine, ShapeRing, ShapeRings, ShapePlacement> value;
};

// The geometry of one entity of a handled kind; none when it can't be read.
// `vertices` holds a POLYLINE's VERTEX records (each a list of pairs).
std::optional<DxfShape> entity_shape(std::string_view kind, std::span<const DxfPair> pairs,
                                     std::span<const std::vector<DxfPair>> vertices);

// The VERTEX records of a POLYLINE as bulge vertices: at most `limit`, frame
// control points (own flag 16) left out when `skip_frame`, vertices without a
// point 10 left out; z is the vertex's own when `own_height`, else `elevation`.
std::vector<BulgeVertex> polyline_vertices(std::span<const std::vector<DxfPair>> vertices,
                                           std::size_t limit, bool skip_frame, bool own_height,
                                           double elevation);
// The corners of a polyface face record (codes 71 to 74, |v| - 1 into the
// mesh's vertices; 0, missing and out-of-range indices skipped).
std::vector<Coord3> polyface_face_vertices(std::span<const DxfPair> face,
                                           std::span<const Coord3> mesh);

// ---- the parsed drawing ----

// The 21 entity kinds drawn, by exact upper-case name.
inline constexpr std::array<std::string_view, 21> kEntityKinds{
    "POINT",  "LINE",  "LWPOLYLINE", "POLYLINE", "CIRCLE", "ARC",       "ELLIPSE",
    "SPLINE", "HELIX", "LEADER",     "TEXT",     "ATTRIB", "ATTDEF",    "MTEXT",
    "SOLID",  "TRACE", "3DFACE",     "HATCH",    "INSERT", "DIMENSION", "MLINE"};

struct DxfEntity {
    std::optional<double> height;
    std::optional<double> rotation;
    std::string layer;      // as written; "0" without group 8
    std::string layer_key;  // ASCII lower-cased
    std::optional<std::string> linetype;
    std::optional<std::string> text;
    DxfShape shape;
    std::string_view kind;  // one of kEntityKinds (static storage)
    std::int64_t color = 256;
    bool paper_space = false;
};

struct DxfBlock {
    std::string name;
    Coord3 base;
    std::vector<DxfEntity> entities;
};

struct DxfDrawing {
    std::vector<DxfEntity> entities;
    std::unordered_map<std::string, DxfLayer> layers;  // by ASCII-lower-cased name
    std::unordered_map<std::string, DxfBlock> blocks;  // by ASCII-lower-cased name
    // Kinds met where entities are read that are not drawn, with their counts.
    std::map<std::string, std::uint64_t, std::less<>> skipped_kinds;
    std::uint64_t unreadable = 0;
    // Whether any record is named "SECTION".
    bool has_section = false;
    // The coordinates of the shapes kept, and whether shapes were left out
    // because they would have passed `kMaxCoordinates`.
    std::uint64_t coordinates = 0;
    bool coordinates_cut = false;
};

// The coordinates a shape holds: 1 for a point, the vertices of a line or
// ring, all the rings' vertices, and a placement's fallback shapes'.
std::uint64_t shape_coordinates(const DxfShape& shape);

// The drawing of a record stream; never fails.
DxfDrawing parse_drawing(RecordReader& records);
DxfDrawing parse_drawing(std::span<const DxfRecord> records);
// The same, each top-level entity handed to `top_level` as it is read instead
// of kept in `entities` (the blocks and the layer table are kept as ever).
using EntitySink = std::function<void(DxfEntity&&)>;
DxfDrawing parse_drawing(RecordReader& records, const EntitySink& top_level);

// ---- placing entities into features ----

inline constexpr std::uint64_t kMaxFeatures = 2000000;
inline constexpr std::uint64_t kMaxVisitedEntities = 8000000;
inline constexpr std::uint64_t kMaxCoordinates = 20000000;
inline constexpr std::uint64_t kMaxArrayCopies = 10000;
inline constexpr std::uint64_t kMaxArrayProduct = 100000;
inline constexpr std::size_t kMaxBlockDepth = 8;

// What a block copy hands down to the entities it places.
struct DxfPlacement {
    std::int64_t color = 7;
    std::string layer;
    std::string layer_key;
    std::optional<std::string> linetype;
    std::optional<std::string> block;
    bool paper_space = false;
};

// Switches of a read that the placement honours.
struct PlaceOptions {
    std::optional<std::string> layer;  // draw only this layer (ASCII case ignored)
    bool paper_space = false;          // draw layout entities too
};

struct DxfReadState {
    Dataset points;
    Dataset lines;
    Dataset polygons;
    std::uint64_t features = 0;
    std::uint64_t left_out = 0;
    std::uint64_t visited = 0;
    std::uint64_t paper_space_skipped = 0;
    std::uint64_t coordinates = 0;
    std::uint64_t array_product = 1;
    bool too_many_features = false;
    bool too_many_placed = false;
    bool arrays_cut_short = false;
    bool too_many_coordinates = false;

    bool stopped() const { return too_many_features || too_many_placed || too_many_coordinates; }
};

// Places `entities` (drawing coordinates through `transform`) into the state's
// datasets, expanding block references. `placement` is none at the top level;
// `path` holds the lower-cased names of the blocks being expanded.
void place_entities(const DxfDrawing& drawing, std::span<const DxfEntity> entities,
                    const Affine3x4& transform, const DxfPlacement* placement, std::size_t depth,
                    std::vector<std::string>& path, const PlaceOptions& options,
                    DxfReadState& state);

// One entity per part of a compound (a missing block's fallback shapes): the
// compound's layer, linetype, kind, colour and paper-space flag, no height or
// rotation, and the label as the text of point parts only (when not empty).
void split_compound(const DxfEntity& compound, const PlacementShape& parts,
                    std::vector<DxfEntity>& out);

// The note pieces of kinds not drawn: "{count} {kind}" in name order.
std::vector<std::string> skipped_entity_counts(
    const std::map<std::string, std::uint64_t, std::less<>>& counts);

}  // namespace orvella::data::dxf
