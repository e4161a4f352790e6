/*
 * Turns the visible vector layers of a map into the text of one glTF document. build_gltf sets a
 * local metre frame at the view centre, then takes the layers from last to first: gather_layer
 * sorts a layer's features into buckets by fill colour, and finish_layer moves those buckets into
 * the shared Document as one mesh. One feature budget and one byte limit run across all the
 * layers. The text is joined from a JSON head, the base64 data and a JSON tail, so the head, which
 * records the buffer's size, has to be written before the buffer is drained.
 */
#include "engine/share/web_scene.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string_view>

#include "base/codec.hpp"
#include "base/json_out.hpp"
#include "base/text.hpp"
#include "geom/triangulate.hpp"
#include "geom/web_mercator.hpp"
#include "map/graphics.hpp"
#include "map/map.hpp"

namespace orvella::engine::web_scene {

namespace {

constexpr std::string_view kNoFeatures = "the map has no features to put in a scene";
constexpr std::string_view kTooLarge = "the scene would be too large; share fewer features";
constexpr double kMaxHeight = 1'000'000.0;
constexpr double kMinPinHeight = 50.0;
constexpr double kMinGroundScale = 0.01;
// 2·atan(1/3): at distance d the view spans 2d/3 metres from top to bottom.
constexpr double kYFov = 0.6435011087932844;
constexpr double kDefaultDistance = 1'000'000.0;
constexpr double kMaxCenterX = 30'056'262.514183864;
constexpr double kMaxCenterY = 20'037'508.342789244;
constexpr std::uint32_t kFloat = 5126;
constexpr std::uint32_t kUnsignedInt = 5125;
constexpr std::uint32_t kVertexData = 34962;
constexpr std::uint32_t kIndexData = 34963;

// Colours walk in ascending order of their red, green, blue and alpha bytes.
std::uint32_t colour_key(map::Color c) {
    // The four bytes pack without loss, so two different colours cannot share a bucket: red 255,
    // green 0, blue 0, alpha 128 gives 0xFF000080. Red sits highest, which makes the order of a
    // std::map on this key the order described above.
    return (std::uint32_t{c.r} << 24) | (std::uint32_t{c.g} << 16) | (std::uint32_t{c.b} << 8) |
           c.a;
}

// Metres east, up and south of the view centre.
struct Frame {
    // The origin in degrees is kept for the document's extras; x0 and y0 are the same point in Web
    // Mercator metres, and s shrinks Mercator lengths to ground lengths at that latitude.
    double lon0 = 0.0;
    double lat0 = 0.0;
    double x0 = 0.0;
    double y0 = 0.0;
    double s = 1.0;

    // (x, z) of a point in degrees.
    std::pair<double, double> at(const geom::Coord& c) const {
        const geom::Coord m = geom::web_mercator_forward(c.x, c.y);
        // Mercator y grows northwards while z grows southwards, hence the minus sign. With s =
        // 0.5, a point 200 Mercator metres north of the centre gets z = -100.
        return {(m.x - x0) * s, -(m.y - y0) * s};
    }
};

// What one layer gathers before it goes into the document.
struct LayerBuckets {
    std::map<std::uint32_t, TriangleBucket> triangles;
    std::map<std::uint32_t, LineBucket> lines;
    // Holds an entry for each key used in the two maps above, because gather_layer adds the colour
    // before it touches a bucket; finish_layer's at() relies on that.
    std::map<std::uint32_t, map::Color> colours;
    // Bytes written to the buckets but not yet moved into the document's buffer, so that the size
    // limit can be tested while a layer is still being gathered.
    std::size_t pending = 0;
};

// One draw call of a mesh. The positions and indices are places in Document::accessors and the
// material a place in Document::materials; mode is glTF's topology code, 4 for triangles and 1 for
// separate line segments, which carry no indices.
struct Primitive {
    std::size_t positions = 0;
    std::optional<std::size_t> indices;
    std::size_t material = 0;
    std::uint32_t mode = 4;
};
struct Mesh {
    std::string name;
    std::vector<Primitive> primitives;
};

// The parts refer to one another by position: primitives to accessors and materials, accessors to
// views, views to byte offsets in the buffer. Entries may therefore be appended but not removed or
// reordered.
struct Document {
    Bytes buffer;
    std::vector<BufferView> views;
    std::vector<Accessor> accessors;
    Materials materials;
    std::vector<Mesh> meshes;
};

// Scratch space reused from polygon to polygon.
struct Mesher {
    // Grows to the largest ring count met and is not shrunk, so entries past the current polygon's
    // kept rings are left over from earlier polygons and must not be read.
    std::vector<std::vector<std::pair<double, double>>> rings;
    std::vector<geom::Coord> outer;
    std::vector<std::vector<geom::Coord>> holes;
};

// False when the polygon cannot be meshed and is left out.
bool add_polygon(const Frame& frame, const geom::Polygon& polygon, float h, TriangleBucket& b,
                 Mesher& m) {
    if (polygon.empty()) return false;
    std::size_t kept = 0;
    for (std::size_t r = 0; r < polygon.size(); ++r) {
        const geom::Ring& ring = polygon[r];
        std::size_t n = ring.size();
        // A closing point that repeats the first is dropped, so a square stored as five points
        // counts as four. Left in, it would add a wall of zero length.
        if (n >= 2 && ring[n - 1].x == ring[0].x && ring[n - 1].y == ring[0].y) --n;
        // An outer ring with fewer than three points spoils the whole polygon, while a hole that
        // small is merely skipped.
        if (r == 0 ? n < 3 : n <= 2) {
            if (r == 0) return false;
            continue;
        }
        if (m.rings.size() <= kept) m.rings.emplace_back();
        auto& out = m.rings[kept++];
        out.clear();
        for (std::size_t i = 0; i < n; ++i) out.push_back(frame.at(ring[i]));
    }
    auto as_coords = [](const std::vector<std::pair<double, double>>& ring,
                        std::vector<geom::Coord>& out) {
        out.clear();
        for (const auto& [x, z] : ring) out.push_back(geom::Coord{x, z});
    };
    as_coords(m.rings[0], m.outer);
    // The outer ring was kept or the function has returned by now, so kept is at least 1 and the
    // subtraction cannot wrap.
    m.holes.resize(kept - 1);
    for (std::size_t r = 1; r < kept; ++r) as_coords(m.rings[r], m.holes[r - 1]);
    const auto triangles = geom::triangulate(m.outer, m.holes);
    // Nothing has been written to the bucket up to here, so a failed polygon leaves its contents
    // as they were.
    if (!triangles) return false;

    // The triangles run counter-clockwise with x first and z second, which
    // seen from +y (z pointing south) is clockwise: the last two swap.
    const std::uint32_t q = b.position_count;
    // Positions go out in the order the triangulation saw them, outer ring first and then the kept
    // holes, because its indices are used as offsets from q.
    for (std::size_t r = 0; r < kept; ++r) {
        for (const auto& [x, z] : m.rings[r]) {
            b.positions.f32x3(static_cast<float>(x), h, static_cast<float>(z));
            ++b.position_count;
        }
    }
    // With ten positions already in the bucket, q is 10 and the triangle (0, 1, 2) is stored as
    // 10, 12, 11.
    for (const auto& t : *triangles) {
        b.indices.u32(q + static_cast<std::uint32_t>(t[0]));
        b.indices.u32(q + static_cast<std::uint32_t>(t[2]));
        b.indices.u32(q + static_cast<std::uint32_t>(t[1]));
    }
    b.index_count += 3 * triangles->size();
    // A polygon of height zero is done after its flat face. A raised one has that face as its roof
    // and gets walls below it, but no floor.
    if (!(h > 0.0f)) return true;
    // Walls are built for the holes too, with four positions and six indices per edge that are not
    // shared with the roof. A raised square thus takes 4 + 16 = 20 positions and 6 + 24 = 30
    // indices, or 240 + 120 = 360 bytes.
    for (std::size_t r = 0; r < kept; ++r) {
        const auto& ring = m.rings[r];
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const auto& a = ring[k];
            // The remainder leads the last point back to the first, which closes the ring now that
            // its repeated point is gone.
            const auto& c = ring[(k + 1) % ring.size()];
            const float ax = static_cast<float>(a.first), az = static_cast<float>(a.second);
            const float bx = static_cast<float>(c.first), bz = static_cast<float>(c.second);
            const std::uint32_t w = b.position_count;
            b.positions.f32x3(ax, 0.0f, az);
            b.positions.f32x3(bx, 0.0f, bz);
            b.positions.f32x3(bx, h, bz);
            b.positions.f32x3(ax, h, az);
            b.position_count += 4;
            // Two triangles make the wall: both ground corners with the far top corner, then the
            // near ground corner with both top corners.
            for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) b.indices.u32(w + i);
            b.index_count += 6;
        }
    }
    return true;
}

// Draws a point as an upright segment from the ground to its height, but at least kMinPinHeight
// tall so that a point without extrusion still shows: height 0 gives 50 metres, height 120 gives
// 120.
void add_pin(const Frame& frame, const geom::Coord& c, float h, LineBucket& b) {
    const auto [x, z] = frame.at(c);
    const float top = std::max(h, static_cast<float>(kMinPinHeight));
    b.positions.f32x3(static_cast<float>(x), 0.0f, static_cast<float>(z));
    b.positions.f32x3(static_cast<float>(x), top, static_cast<float>(z));
    b.position_count += 2;
}

// Writes each stretch between neighbouring points as its own pair, since the segments are drawn
// without indices. Inner points therefore appear twice: a line of four points gives three segments
// and six positions.
void add_lines(const Frame& frame, const geom::MultiLineString& lines, float h, LineBucket& b) {
    for (const auto& line : lines.lines) {
        // A line of fewer than two points has no segment; it adds nothing and is not counted as
        // left out.
        if (line.size() < 2) continue;
        auto [ax, az] = frame.at(line[0]);
        for (std::size_t k = 1; k < line.size(); ++k) {
            const auto [bx, bz] = frame.at(line[k]);
            b.positions.f32x3(static_cast<float>(ax), h, static_cast<float>(az));
            b.positions.f32x3(static_cast<float>(bx), h, static_cast<float>(bz));
            b.position_count += 2;
            // The projected end becomes the next segment's start, so no point is projected twice.
            ax = bx;
            az = bz;
        }
    }
}

// The caller's count must match the data, as the view's length is computed from it at four bytes
// an index. Returns the index of the new accessor.
std::size_t push_indices(Bytes&& indices, std::size_t count, Document& doc) {
    // Read before the append, which moves the buffer's end.
    const std::size_t offset = doc.buffer.size();
    doc.buffer.append(std::move(indices));
    doc.views.push_back(BufferView{offset, 4 * count, kIndexData});
    doc.accessors.push_back(Accessor{doc.views.size() - 1, kUnsignedInt, count, false, {}, {}});
    return doc.accessors.size() - 1;
}

// Empties one layer's buckets into the document; false when it gave nothing.
bool finish_layer(const std::string& name, LayerBuckets& layer, Document& doc) {
    Mesh mesh{name, {}};
    for (auto& [key, b] : layer.triangles) {
        // A bucket can be empty because gather_layer creates it before it knows whether any
        // polygon in it can be meshed.
        if (b.position_count == 0 || b.index_count == 0) continue;
        Primitive p;
        p.positions = push_positions(std::move(b.positions), b.position_count, doc.buffer,
                                     doc.views, doc.accessors);
        p.indices = push_indices(std::move(b.indices), b.index_count, doc);
        // Each primitive gets its own material, even when another layer, or the lines of this one,
        // use the same colour.
        p.material = push_material(layer.colours.at(key), doc.materials);
        p.mode = 4;
        mesh.primitives.push_back(p);
    }
    for (auto& [key, b] : layer.lines) {
        // Fewer than two positions cannot form a segment, as when a feature's lines were all too
        // short.
        if (b.position_count < 2) continue;
        Primitive p;
        p.positions = push_positions(std::move(b.positions), b.position_count, doc.buffer,
                                     doc.views, doc.accessors);
        p.material = push_material(layer.colours.at(key), doc.materials);
        p.mode = 1;
        mesh.primitives.push_back(p);
    }
    // A layer without primitives adds no mesh, so it gets no node in the scene either.
    if (mesh.primitives.empty()) return false;
    doc.meshes.push_back(std::move(mesh));
    return true;
}

// The feature's height in metres: the height field's value (else the
// layer's constant) times the factor, held within 0 .. 1,000,000.
float feature_height(const data::Feature& f, std::optional<std::size_t> field, double height,
                     double factor) {
    double v = height;
    // A feature whose attribute is absent or gives no number falls back to the constant. With
    // constant 10 and factor 3, such a feature stands 30 metres high and one with the value 4
    // stands 12.
    if (field && *field < f.attrs.size()) {
        if (auto x = f.attrs[*field].as_f64()) v = *x;
    }
    double h = v * factor;
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
    // the negative heights.
    if (!(h >= 0.0)) h = 0.0;
    return static_cast<float>(std::min(h, kMaxHeight));
}

// Converts the layer's features into buckets; an error when the data would
// pass the bound.
base::Result<void> gather_layer(const Frame& frame, const map::Layer& layer, std::size_t& budget,
                                const Bytes& buffer, LayerBuckets& out, LeftOut& left_out) {
    const data::Dataset& ds = layer.dataset;
    const std::vector<std::uint8_t> mask = layer.definition_query_mask();
    double height = 0.0;
    // Stays 0 for a layer without extrusion, which brings every height to 0 and leaves its
    // polygons flat.
    double factor = 0.0;
    std::optional<std::size_t> field;
    if (layer.extrusion) {
        height = layer.extrusion->height;
        factor = layer.extrusion->factor;
        if (layer.extrusion->field) field = ds.field_index(*layer.extrusion->field);
    }
    Mesher mesher;
    const auto& features = ds.features();
    for (std::size_t i = 0; i < features.size(); ++i) {
        // A feature beyond the end of the mask is treated as filtered out.
        if (i >= mask.size() || !mask[i]) continue;
        const data::Feature& f = features[i];
        if (!f.geometry) continue;
        // The loop runs on once the budget is spent, so that the remaining features are counted.
        // Those the query hides or that have no geometry were passed over above and do not count
        // as left out.
        if (budget == 0) {
            ++left_out.features;
            continue;
        }
        // Tested before the feature is converted, so one feature may still carry the data past the
        // limit; build_gltf tests again after the layer is finished.
        if (buffer.size() + out.pending > kMaxSceneBytes) return base::fail(std::string(kTooLarge));
        const map::Symbol symbol = layer.graphics ? map::graphics::symbol_from_attributes(ds, i)
                                                  : layer.renderer.feature_symbol(ds, i);
        const map::Color c = symbol.fill;
        const std::uint32_t key = colour_key(c);
        out.colours.emplace(key, c);
        const float h = feature_height(f, field, height, factor);
        // Each branch measures its bucket before and after and adds the difference to pending,
        // which keeps that total exact even when parts of a geometry write nothing.
        std::visit(
            [&](const auto& g) {
                using T = std::decay_t<decltype(g)>;
                if constexpr (std::is_same_v<T, geom::Point>) {
                    auto& b = out.lines[key];
                    const std::size_t before = b.bytes();
                    add_pin(frame, g.c, h, b);
                    out.pending += b.bytes() - before;
                } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                    auto& b = out.lines[key];
                    const std::size_t before = b.bytes();
                    for (const auto& p : g.points) add_pin(frame, p, h, b);
                    out.pending += b.bytes() - before;
                } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                    auto& b = out.lines[key];
                    const std::size_t before = b.bytes();
                    add_lines(frame, g, h, b);
                    out.pending += b.bytes() - before;
                } else {
                    auto& b = out.triangles[key];
                    const std::size_t before = b.bytes();
                    for (const auto& polygon : g.polygons) {
                        // The other polygons of the feature are still converted, so one feature
                        // can be partly present.
                        if (!add_polygon(frame, polygon, h, b, mesher)) ++left_out.polygons;
                    }
                    out.pending += b.bytes() - before;
                }
            },
            f.geometry->value);
        // The budget counts features rather than their parts, and a feature whose geometry yielded
        // nothing uses up one as well.
        --budget;
    }
    return {};
}

struct Camera {
    double bearing = 0.0;
    double pitch = 0.0;
    double distance = kDefaultDistance;
    double aspect = 1.0;
    std::array<double, 3> translation{};
    std::array<double, 4> rotation{};
};

// Brings a viewport side to a finite value of at least 1, so the aspect ratio cannot divide by
// zero.
double viewport_side(double v) {
    if (!std::isfinite(v)) return 1.0;
    return std::clamp(v, 1.0, 1'000'000.0);
}

Camera scene_camera(const map::Map& map, double width, double height) {
    const map::Camera& cam = map.camera;
    Camera out;
    double b = cam.bearing;
    if (!std::isfinite(b)) {
        b = 0.0;
    } else {
        // Folds the bearing into the range above -180 up to 180: 270 becomes -90, and -200 becomes
        // 160.
        b = std::fmod(b, 360.0);
        if (b < 0.0) b += 360.0;
        if (b > 180.0) b -= 360.0;
    }
    // Capped at 85 degrees, which keeps the camera above the ground plane. Negative, tiny and
    // non-finite pitches become exactly 0, a view straight down.
    double p = std::isfinite(cam.pitch) ? std::min(cam.pitch, 85.0) : 0.0;
    if (!(p >= 0.000001)) p = 0.0;
    out.bearing = b;
    out.pitch = p;

    double cx = cam.center[0];
    double cy = cam.center[1];
    // One bad coordinate discards both, rather than pairing a valid one with a zero.
    if (!std::isfinite(cx) || !std::isfinite(cy)) cx = cy = 0.0;
    cx = std::clamp(cx, -kMaxCenterX, kMaxCenterX);
    cy = std::clamp(cy, -kMaxCenterY, kMaxCenterY);
    const double g = map.ground_scale_at(cx, cy);
    const double r = std::clamp(std::isfinite(cam.res) ? cam.res : 30'000.0, 0.15, 160'000.0);
    const double m = r * g;
    const double w = viewport_side(width);
    const double h = viewport_side(height);
    out.aspect = w / h;
    // Half the visible height divided by the tangent of half the field of view, which is 1/3. A
    // view 800 pixels high at 10 metres a pixel spans 8,000 metres, so the distance is 4,000 /
    // (1/3) = 12,000 metres.
    const double d = 0.5 * h * m / (1.0 / 3.0);
    if (std::isfinite(d)) out.distance = std::clamp(d, 1.0, 1'000'000'000.0);

    const double br = b * std::numbers::pi / 180.0;
    const double pr = p * std::numbers::pi / 180.0;
    const double dist = out.distance;
    // The camera stands back from the origin against its bearing. At distance 12,000, pitch 60 and
    // bearing 0 it is 6,000 metres up and about 10,392 metres south, looking north.
    out.translation = {-std::sin(br) * std::sin(pr) * dist, std::cos(pr) * dist,
                       std::cos(br) * std::sin(pr) * dist};
    // A glTF camera looks along its own -z. The quaternion (x, y, z, w) first tilts it about x by
    // the pitch less 90 degrees, then turns it about y by the negated bearing. With both angles 0
    // it is about (-0.707, 0, 0, 0.707), which looks straight down.
    const double ha = (pr - std::numbers::pi / 2.0) / 2.0;
    const double hb = -br / 2.0;
    out.rotation = {std::sin(ha) * std::cos(hb), std::cos(ha) * std::sin(hb),
                    -std::sin(ha) * std::sin(hb), std::cos(ha) * std::cos(hb)};
    return out;
}

void write_reals(base::json::Writer& w, std::initializer_list<double> values) {
    w.begin_array();
    for (double v : values) w.f64(v);
    w.end_array();
}

// Every object's members are written in ascending byte order of their names.
void write_head(base::json::Writer& w, const Document& doc) {
    w.begin_object();
    w.key("accessors");
    w.begin_array();
    for (const auto& a : doc.accessors) {
        w.begin_object();
        w.key("bufferView");
        w.u64(a.view);
        w.key("componentType");
        w.u64(a.component_type);
        w.key("count");
        w.u64(a.count);
        if (a.vec3) {
            w.key("max");
            write_reals(w, {a.max[0], a.max[1], a.max[2]});
            w.key("min");
            write_reals(w, {a.min[0], a.min[1], a.min[2]});
        }
        w.key("type");
        w.string(a.vec3 ? "VEC3" : "SCALAR");
        w.end_object();
    }
    w.end_array();
    w.key("asset");
    w.begin_object();
    w.key("generator");
    w.string("Orvella");
    w.key("version");
    w.string("2.0");
    w.end_object();
    w.key("bufferViews");
    w.begin_array();
    for (const auto& v : doc.views) {
        w.begin_object();
        w.key("buffer");
        w.u64(0);
        w.key("byteLength");
        w.u64(v.length);
        w.key("byteOffset");
        w.u64(v.offset);
        w.key("target");
        w.u64(v.target);
        w.end_object();
    }
    w.end_array();
    w.key("buffers");
    w.begin_array();
    w.begin_object();
    w.key("byteLength");
    // Taken while the buffer is still full; drain_base64 sets its size to 0.
    w.u64(doc.buffer.size());
    w.key("uri");
    // The string is left open: the base64 text follows.
    w.raw("\"data:application/octet-stream;base64,");
}

// What follows the buffer's text: the closing quote onwards.
void write_tail(base::json::Writer& w, const Document& doc, const Frame& frame, const Camera& cam,
                const map::Map& map) {
    // The caller has opened an object on this writer, and the keys carry on in byte order after
    // "buffers", where write_head stopped.
    w.key("cameras");
    w.begin_array();
    w.begin_object();
    w.key("name");
    w.string("View");
    w.key("perspective");
    w.begin_object();
    w.key("aspectRatio");
    w.f64(cam.aspect);
    w.key("yfov");
    w.f64(kYFov);
    w.key("znear");
    // The near plane follows the distance, 12 metres for a camera 12,000 metres away, with a floor
    // that takes effect below 10 metres. No far plane is given, which glTF reads as an endless
    // view.
    w.f64(std::max(cam.distance / 1000.0, 0.01));
    w.end_object();
    w.key("type");
    w.string("perspective");
    w.end_object();
    w.end_array();
    w.key("extras");
    w.begin_object();
    w.key("bearing");
    w.f64(cam.bearing);
    w.key("origin");
    write_reals(w, {frame.lon0, frame.lat0});
    w.key("pitch");
    w.f64(cam.pitch);
    w.key("units");
    w.string("metres east, up and south of origin (longitude, latitude)");
    w.end_object();
    w.key("materials");
    w.begin_array();
    for (const map::Color c : doc.materials) {
        w.begin_object();
        // Walls wind in whatever direction their ring runs in the data, so a front face may point
        // inwards; drawing both sides keeps it visible.
        w.key("doubleSided");
        w.boolean(true);
        w.key("pbrMetallicRoughness");
        w.begin_object();
        w.key("baseColorFactor");
        write_reals(w, {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0});
        w.key("metallicFactor");
        w.f64(0.0);
        w.key("roughnessFactor");
        w.f64(0.9);
        w.end_object();
        w.end_object();
    }
    w.end_array();
    w.key("meshes");
    w.begin_array();
    for (const auto& mesh : doc.meshes) {
        w.begin_object();
        w.key("name");
        w.string(mesh.name);
        w.key("primitives");
        w.begin_array();
        for (const auto& p : mesh.primitives) {
            w.begin_object();
            w.key("attributes");
            w.begin_object();
            w.key("POSITION");
            w.u64(p.positions);
            w.end_object();
            if (p.indices) {
                w.key("indices");
                w.u64(*p.indices);
            }
            w.key("material");
            w.u64(p.material);
            w.key("mode");
            w.u64(p.mode);
            w.end_object();
        }
        w.end_array();
        w.end_object();
    }
    w.end_array();
    w.key("nodes");
    w.begin_array();
    // Node i shows mesh i, and the camera's node comes after them all.
    for (std::size_t i = 0; i < doc.meshes.size(); ++i) {
        w.begin_object();
        w.key("mesh");
        w.u64(i);
        w.key("name");
        w.string(doc.meshes[i].name);
        w.end_object();
    }
    w.begin_object();
    w.key("camera");
    w.u64(0);
    w.key("name");
    w.string("View");
    w.key("rotation");
    write_reals(w, {cam.rotation[0], cam.rotation[1], cam.rotation[2], cam.rotation[3]});
    w.key("translation");
    write_reals(w, {cam.translation[0], cam.translation[1], cam.translation[2]});
    w.end_object();
    w.end_array();
    w.key("scene");
    w.u64(0);
    w.key("scenes");
    w.begin_array();
    w.begin_object();
    w.key("name");
    w.string(map.name);
    w.key("nodes");
    w.begin_array();
    // The bound is inclusive to take in the camera's node: with three meshes the nodes are 0 to 3,
    // and 3 is the camera.
    for (std::size_t i = 0; i <= doc.meshes.size(); ++i) w.u64(i);
    w.end_array();
    w.end_object();
    w.end_array();
    w.end_object();
}

}  // namespace

void Bytes::grow() {
    // Small data grows by doubling inside its first piece; large data adds
    // whole pieces. Every capacity is a multiple of 4, so no word is split.
    if (!pieces_.empty() && pieces_.back().capacity < kPiece) {
        Piece& last = pieces_.back();
        // Doubling from 64 bytes lands exactly on kPiece after sixteen steps, so the copying stops
        // there and later growth adds new pieces.
        const std::size_t capacity = std::min(kPiece, 2 * last.capacity);
        auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        std::memcpy(data.get(), last.data.get(), last.size);
        last.data = std::move(data);
        last.capacity = capacity;
        return;
    }
    const std::size_t capacity = pieces_.empty() ? 64 : kPiece;
    pieces_.push_back(Piece{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), 0, capacity});
}

// Pieces are moved as they are, so a partly filled one can end up in the middle of the buffer.
// Readers must go by a piece's size and not its capacity.
void Bytes::append(Bytes&& other) {
    for (auto& piece : other.pieces_) {
        if (piece.size > 0) pieces_.push_back(std::move(piece));
    }
    size_ += other.size_;
    other.pieces_.clear();
    other.size_ = 0;
}

void Bytes::drain_base64(std::string& out) {
    // Groups of three bytes may straddle pieces: up to two wait for the next.
    std::uint8_t carry[3];
    std::size_t held = 0;
    for (auto& piece : pieces_) {
        const std::uint8_t* p = piece.data.get();
        std::size_t i = 0;
        while (held > 0 && held < 3 && i < piece.size) carry[held++] = p[i++];
        if (held == 3) {
            base::base64_append(out, std::span<const std::uint8_t>(carry, 3));
            held = 0;
        }
        // Whole groups are encoded in place, and since they need no padding the chunks join into
        // one valid text. For pieces of 4 and 8 bytes, the first encodes 3 and holds 1; the second
        // gives 2 to complete that group and encodes its other 6.
        const std::size_t whole = (piece.size - i) / 3 * 3;
        base::base64_append(out, std::span<const std::uint8_t>(p + i, whole));
        for (i += whole; i < piece.size; ++i) carry[held++] = p[i];
        piece.data.reset();
    }
    // Just the last group may be short, so padding can appear at the very end alone.
    if (held > 0) base::base64_append(out, std::span<const std::uint8_t>(carry, held));
    pieces_.clear();
    size_ = 0;
}

std::vector<std::uint8_t> Bytes::flat() const {
    std::vector<std::uint8_t> out;
    out.reserve(size_);
    for (const auto& piece : pieces_)
        out.insert(out.end(), piece.data.get(), piece.data.get() + piece.size);
    return out;
}

std::size_t push_positions(Bytes&& positions, std::size_t count, Bytes& buffer,
                           std::vector<BufferView>& views, std::vector<Accessor>& accessors) {
    Accessor a{0, kFloat, count, true, {}, {}};
    const float big = std::numeric_limits<float>::max();
    // Starting from the opposite extremes lets the first number seen replace both. With no
    // positions the minimum would stay above the maximum, hence the need for a non-empty input.
    a.min = {big, big, big};
    a.max = {-big, -big, -big};
    std::size_t k = 0;
    // The extremes are gathered before the append below, which empties the positions.
    positions.for_each_u32([&](std::uint32_t bits) {
        const float v = std::bit_cast<float>(bits);
        if (!std::isnan(v)) {
            a.min[k] = std::min(a.min[k], v);
            a.max[k] = std::max(a.max[k], v);
        }
        // Steps through x, y and z in turn, and does so for a NaN too, or the components after it
        // would be credited to the wrong axis.
        k = k == 2 ? 0 : k + 1;
    });
    const std::size_t offset = buffer.size();
    buffer.append(std::move(positions));
    views.push_back(BufferView{offset, 12 * count, kVertexData});
    a.view = views.size() - 1;
    accessors.push_back(a);
    return accessors.size() - 1;
}

std::size_t push_material(map::Color color, Materials& materials) {
    materials.push_back(color);
    return materials.size() - 1;
}

namespace {

// The names go into the text as JSON strings: one that is not UTF-8 fails
// the call the way the JSON library fails on it, with its message.
base::Result<void> check_name(const std::string& name) {
    if (base::text::is_valid_utf8(name)) return {};
    try {
        (void)nlohmann::json(name).dump();
    } catch (const nlohmann::json::exception& e) {
        return base::fail(std::string(e.what()));
    }
    return {};
}

}  // namespace

base::Result<std::string> build_gltf(const map::Map& map, double width, double height,
                                     LeftOut* left_out) {
    if (auto ok = check_name(map.name); !ok) return base::fail(std::move(ok.error()));
    Frame frame;
    const geom::Coord origin = map.center_lon_lat();
    frame.lon0 = origin.x;
    frame.lat0 = origin.y;
    const geom::Coord o = geom::web_mercator_forward(origin.x, origin.y);
    frame.x0 = o.x;
    frame.y0 = o.y;
    // Scales Mercator metres to ground metres at the centre's latitude: at 60 degrees s is 0.5.
    // The floor takes over beyond about 89.4 degrees, where the cosine would shrink the scene to
    // almost nothing.
    frame.s = std::max(std::fabs(std::cos(origin.y * std::numbers::pi / 180.0)), kMinGroundScale);

    Document doc;
    std::size_t budget = kMaxSceneFeatures;
    LeftOut counted;
    for (auto it = map.layers.rbegin(); it != map.layers.rend(); ++it) {
        const map::Layer& layer = *it;
        if (!layer.visible || layer.is_raster()) continue;
        // Checked after the visibility test, so a bad name on a hidden or raster layer does not
        // fail the scene.
        if (auto ok = check_name(layer.name); !ok) return base::fail(std::move(ok.error()));
        LayerBuckets buckets;
        if (auto ok = gather_layer(frame, layer, budget, doc.buffer, buckets, counted); !ok) {
            return base::fail(std::move(ok.error()));
        }
        finish_layer(layer.name, buckets, doc);
        // Catches a last feature that went past the limit after gather_layer's own test.
        if (doc.buffer.size() > kMaxSceneBytes) return base::fail(std::string(kTooLarge));
    }
    if (doc.meshes.empty()) return base::fail(std::string(kNoFeatures));
    // Written once the scene is known to have content; on the errors above the caller's value
    // stays untouched.
    if (left_out) *left_out = counted;
    const Camera cam = scene_camera(map, width, height);

    // The head and the tail are small; the text is reserved once at its
    // final size and the base64 written straight into it.
    std::string head;
    base::json::Writer hw(head);
    write_head(hw, doc);
    std::string tail = "\"}]";
    {
        std::string rest;
        base::json::Writer tw(rest);
        tw.begin_object();
        write_tail(tw, doc, frame, cam, map);
        // `rest` starts with "{" and the first key: the members continue the
        // document, so the opening brace is dropped.
        tail += ",";
        tail.append(rest, 1, std::string::npos);
    }
    std::string out;
    // Base64 turns each started group of three bytes into four characters, so 10 bytes take 16.
    out.reserve(head.size() + (doc.buffer.size() + 2) / 3 * 4 + tail.size());
    out += head;
    // Swapping with an empty string releases the head's memory, which clear() need not do.
    std::string().swap(head);
    doc.buffer.drain_base64(out);
    out += tail;
    return out;
}

}  // namespace orvella::engine::web_scene
