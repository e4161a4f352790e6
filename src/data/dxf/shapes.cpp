// The geometry of each drawn DXF entity kind, read from its group pairs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "data/dxf/drawing.hpp"

namespace orvella::data::dxf {

namespace {

using Pairs = std::span<const DxfPair>;
using Vertices = std::span<const std::vector<DxfPair>>;
using Shape = std::optional<DxfShape>;

constexpr double kFullTurn = 2.0 * std::numbers::pi;
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

bool has_bit(std::optional<std::int64_t> flags, std::uint64_t bit) {
    return flags && (static_cast<std::uint64_t>(*flags) & bit) != 0;
}

DxfShape line_shape(std::vector<Coord3> points) {
    return DxfShape{ShapeLine{std::move(points)}};
}

DxfShape world_line(std::vector<Coord3> points, Pairs pairs) {
    ocs_to_world(points, extrusion_direction(pairs));
    return line_shape(std::move(points));
}

// Text kinds are placed at their alignment point when justified (either
// justification code set), else at their insertion point; `vertical_code`
// is 73 for TEXT, 74 for attributes.
Shape text_position(Pairs pairs, std::int32_t vertical_code) {
    const auto horizontal = group_value(pairs, 72);
    const auto vertical = group_value(pairs, vertical_code);
    const bool justified = (horizontal && *horizontal != 0) || (vertical && *vertical != 0);
    std::optional<Coord3> at;
    if (justified) at = group_code_point(pairs, 11);
    if (!at) at = group_code_point(pairs, 10);
    if (!at) return std::nullopt;
    std::vector<Coord3> points{*at};
    ocs_to_world(points, extrusion_direction(pairs));
    return DxfShape{ShapePoint{points.front()}};
}

Shape text_shape(Pairs pairs, Vertices) {
    return text_position(pairs, 73);
}
Shape attribute_shape(Pairs pairs, Vertices) {
    return text_position(pairs, 74);
}
// POINT and MTEXT are written in world coordinates.
Shape point_shape(Pairs pairs, Vertices) {
    const auto at = group_code_point(pairs, 10);
    if (!at) return std::nullopt;
    return DxfShape{ShapePoint{*at}};
}

Shape line_entity(Pairs pairs, Vertices) {
    const auto a = group_code_point(pairs, 10);
    const auto b = group_code_point(pairs, 11);
    if (!a || !b) return std::nullopt;
    return line_shape({*a, *b});
}

// Centre and radius of a CIRCLE or ARC: only the first group 40 counts.
struct Round {
    Coord3 centre;
    double radius;
};
std::optional<Round> read_round(Pairs pairs) {
    const auto centre = group_code_point(pairs, 10);
    const auto radius = group_number(pairs, 40);
    if (!centre || !radius) return std::nullopt;
    return Round{*centre, *radius};
}

Shape circle_shape(Pairs pairs, Vertices) {
    const auto round = read_round(pairs);
    if (!round) return std::nullopt;
    return world_line(arc_points(round->centre.x, round->centre.y, round->radius, 0.0, kFullTurn,
                                 round->centre.z),
                      pairs);
}

Shape arc_shape(Pairs pairs, Vertices) {
    const auto round = read_round(pairs);
    if (!round) return std::nullopt;
    const double start = group_number(pairs, 50).value_or(0.0);
    const double end = group_number(pairs, 51).value_or(360.0);
    const double sweep = sweep_between(start, end, 360.0);
    return world_line(arc_points(round->centre.x, round->centre.y, round->radius,
                                 reduce_angle(start, 360.0) * kRadiansPerDegree,
                                 sweep * kRadiansPerDegree, round->centre.z),
                      pairs);
}

// Ellipses are written in world coordinates; the extrusion only turns the
// major axis into the minor one.
Shape ellipse_shape(Pairs pairs, Vertices) {
    const auto centre = group_code_point(pairs, 10);
    const auto major = group_code_point(pairs, 11);
    if (!centre || !major) return std::nullopt;
    const double ratio = group_number(pairs, 40).value_or(1.0);
    Coord3 n = extrusion_direction(pairs);
    // Scaled by its largest component first, so huge directions don't
    // overflow to an infinite length.
    const double largest = std::max({std::abs(n.x), std::abs(n.y), std::abs(n.z)});
    if (largest > 0.0) n = {n.x / largest, n.y / largest, n.z / largest};
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length > 0.0) {
        n = {n.x / length, n.y / length, n.z / length};
    } else {
        n = {0.0, 0.0, 1.0};
    }
    const Coord3 minor{ratio * (n.y * major->z - n.z * major->y),
                       ratio * (n.z * major->x - n.x * major->z),
                       ratio * (n.x * major->y - n.y * major->x)};
    const double t0 = reduce_angle(group_number(pairs, 41).value_or(0.0), kFullTurn);
    const double t1 = reduce_angle(group_number(pairs, 42).value_or(kFullTurn), kFullTurn);
    const double sweep = sweep_between(t0, t1, kFullTurn);
    const std::size_t segments = arc_segments(sweep);
    return line_shape(
        ellipse_points(t0, t0 + sweep, segments, *centre, *major, minor, 0, segments));
}

// A point of a SPLINE's control or fit list, its y still to come.
struct PendingPoint {
    Coord3 at;
    bool has_y = false;
};

// The points whose y came, in order.
std::vector<Coord3> complete_points(const std::vector<PendingPoint>& points) {
    std::vector<Coord3> out;
    out.reserve(points.size());
    for (const PendingPoint& p : points) {
        if (p.has_y) out.push_back(p.at);
    }
    return out;
}

// x, y and z of a control (10/20/30) or fit (11/21/31) point are read only in
// that order, pair after pair; false for an unreadable value.
bool spline_coordinate(std::vector<PendingPoint>& points, std::int32_t axis,
                       std::int32_t previous_code, std::int32_t base_code, std::string_view value) {
    if (axis == 0) {
        const auto x = parse_number(value);
        if (!x) return false;
        points.push_back({Coord3{*x, 0.0, 0.0}, false});
        return true;
    }
    if (previous_code != base_code + (axis - 1) * 10 || points.empty()) return true;
    if (axis == 2 && !points.back().has_y) return true;
    const auto v = parse_number(value);
    if (!v) return false;
    if (axis == 1) {
        points.back().at.y = *v;
        points.back().has_y = true;
    } else {
        points.back().at.z = *v;
    }
    return true;
}

Shape spline_shape(Pairs pairs, Vertices) {
    const std::int64_t degree = group_value(pairs, 71).value_or(3);
    if (degree < 0) return std::nullopt;
    std::vector<PendingPoint> control;
    std::vector<PendingPoint> fit;
    std::vector<double> knots;
    std::vector<double> weights;
    std::int32_t previous = 0;
    for (const DxfPair& pair : pairs) {
        const std::int32_t code = pair.code;
        const bool starts_item = code == 10 || code == 11 || code == 40;
        if (starts_item && control.size() + fit.size() + knots.size() >= kMaxVertices) break;
        bool readable = true;
        if (code == 10 || code == 20 || code == 30) {
            readable = spline_coordinate(control, (code - 10) / 10, previous, 10, pair.value);
        } else if (code == 11 || code == 21 || code == 31) {
            readable = spline_coordinate(fit, (code - 11) / 10, previous, 11, pair.value);
        } else if (code == 40) {
            const auto knot = parse_number(pair.value);
            if (knot) knots.push_back(*knot);
            readable = knot.has_value();
        } else if (code == 41 && weights.size() < kMaxVertices) {
            // Only weights of control points count, and those are bounded.
            weights.push_back(parse_number(pair.value).value_or(1.0));
        }
        if (!readable) return std::nullopt;
        previous = code;
    }
    const std::vector<Coord3> control_points = complete_points(control);
    const std::size_t samples = std::clamp<std::size_t>(8 * control_points.size(), 16, 4000);
    if (auto curve = nurbs_points(degree, knots, control_points, weights, samples)) {
        return line_shape(std::move(*curve));
    }
    std::vector<Coord3> fit_points = complete_points(fit);
    if (fit_points.size() >= 2) return line_shape(std::move(fit_points));
    if (control_points.size() >= 2) return line_shape(control_points);
    return std::nullopt;
}

// The vertices of a LEADER (10/20) or MLINE (11/21): each x pair directly
// followed by its y pair, z 0; none when one is not.
std::optional<std::vector<Coord3>> paired_vertices(Pairs pairs, std::int32_t x_code) {
    std::vector<Coord3> points;
    for (std::size_t i = 0; i < pairs.size() && points.size() < kMaxVertices; ++i) {
        if (pairs[i].code != x_code) continue;
        if (i + 1 >= pairs.size() || pairs[i + 1].code != x_code + 10) return std::nullopt;
        const auto x = parse_number(pairs[i].value);
        const auto y = parse_number(pairs[i + 1].value);
        if (!x || !y) return std::nullopt;
        points.push_back({*x, *y, 0.0});
        ++i;
    }
    return points;
}

Shape leader_shape(Pairs pairs, Vertices) {
    auto points = paired_vertices(pairs, 10);
    if (!points) return std::nullopt;
    return line_shape(std::move(*points));
}

Shape mline_shape(Pairs pairs, Vertices) {
    auto points = paired_vertices(pairs, 11);
    if (!points) return std::nullopt;
    if (has_bit(group_value(pairs, 71), 2) && !points->empty()) points->push_back(points->front());
    return line_shape(std::move(*points));
}

Shape lwpolyline_shape(Pairs pairs, Vertices) {
    const double elevation = group_number(pairs, 38).value_or(0.0);
    std::vector<BulgeVertex> vertices;
    // Only the last vertex takes a y, so a vertex left without one is seen
    // when the next begins or the walk ends.
    bool last_has_y = true;
    for (const DxfPair& pair : pairs) {
        if (pair.code == 10) {
            if (vertices.size() >= kMaxVertices) break;
            const auto x = parse_number(pair.value);
            if (!x || !last_has_y) return std::nullopt;
            vertices.push_back({*x, 0.0, elevation, 0.0});
            last_has_y = false;
        } else if (pair.code == 20) {
            const auto y = parse_number(pair.value);
            if (vertices.empty() || !y) return std::nullopt;
            vertices.back().y = *y;
            last_has_y = true;
        } else if (pair.code == 42) {
            if (vertices.empty()) return std::nullopt;
            vertices.back().bulge = parse_number(pair.value).value_or(0.0);
        }
    }
    if (!last_has_y) return std::nullopt;
    return world_line(expand_bulges(vertices, has_bit(group_value(pairs, 70), 1)), pairs);
}

// A polyface mesh: vertex records flagged 64 are its vertices, records
// flagged 128 its faces, which name vertices read before them.
Shape polyface_shape(Vertices vertices) {
    std::vector<Coord3> mesh;
    std::vector<std::vector<Coord3>> faces;
    const std::size_t count = std::min(vertices.size(), kMaxVertices);
    for (const std::vector<DxfPair>& vertex : vertices.first(count)) {
        const auto flags = group_value(vertex, 70);
        if (has_bit(flags, 64)) {
            const auto at = group_code_point(vertex, 10);
            if (!at) return std::nullopt;
            mesh.push_back(*at);
        } else if (has_bit(flags, 128)) {
            std::vector<Coord3> face = polyface_face_vertices(vertex, mesh);
            if (face.size() < 3) continue;
            face.push_back(face.front());
            faces.push_back(std::move(face));
        }
    }
    if (faces.empty()) return std::nullopt;
    return DxfShape{ShapeRings{std::move(faces)}};
}

Shape polyline_shape(Pairs pairs, Vertices vertices) {
    const auto flags = group_value(pairs, 70).value_or(0);
    if (has_bit(flags, 64)) return polyface_shape(vertices);
    if (has_bit(flags, 16)) return std::nullopt;  // polygon meshes are not drawn
    const bool closed = has_bit(flags, 1);
    const bool three_d = has_bit(flags, 8);
    const bool fitted = has_bit(flags, 2) || has_bit(flags, 4);
    const auto own = group_code_point(pairs, 10);
    const double elevation = own ? own->z : 0.0;
    std::vector<Coord3> points = expand_bulges(
        polyline_vertices(vertices, kMaxVertices, fitted, three_d, elevation), closed);
    // A three-dimensional polyline's vertices are world coordinates already.
    if (!three_d) ocs_to_world(points, extrusion_direction(pairs));
    return line_shape(std::move(points));
}

bool same_point(const Coord3& a, const Coord3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The three required corners and the optional fourth of a SOLID, TRACE or
// 3DFACE.
struct Corners {
    Coord3 a;
    Coord3 b;
    Coord3 c;
    std::optional<Coord3> d;  // only when it differs from c
};
std::optional<Corners> read_corners(Pairs pairs) {
    const auto a = group_code_point(pairs, 10);
    const auto b = group_code_point(pairs, 11);
    const auto c = group_code_point(pairs, 12);
    if (!a || !b || !c) return std::nullopt;
    auto d = group_code_point(pairs, 13);
    if (d && same_point(*d, *c)) d.reset();
    return Corners{*a, *b, *c, d};
}

// SOLID and TRACE list their corners in zigzag order: the ring runs 1, 2, 4, 3.
Shape solid_shape(Pairs pairs, Vertices) {
    const auto corners = read_corners(pairs);
    if (!corners) return std::nullopt;
    std::vector<Coord3> ring{corners->a, corners->b};
    if (corners->d) ring.push_back(*corners->d);
    ring.push_back(corners->c);
    ring.push_back(corners->a);
    ocs_to_world(ring, extrusion_direction(pairs));
    return DxfShape{ShapeRing{std::move(ring)}};
}

Shape face_shape(Pairs pairs, Vertices) {
    const auto corners = read_corners(pairs);
    if (!corners) return std::nullopt;
    std::vector<Coord3> ring{corners->a, corners->b, corners->c};
    if (corners->d) ring.push_back(*corners->d);
    ring.push_back(corners->a);
    return DxfShape{ShapeRing{std::move(ring)}};
}

Shape hatch_shape(Pairs pairs, Vertices) {
    auto rings = hatch_rings(pairs);
    if (!rings) return std::nullopt;
    ocs_to_world(*rings, extrusion_direction(pairs));
    return DxfShape{ShapeRings{std::move(*rings)}};
}

std::uint64_t array_count(Pairs pairs, std::int32_t code) {
    const auto n = group_value(pairs, code);
    return n && *n >= 2 ? static_cast<std::uint64_t>(*n) : 1;
}

// The insertion point stays in the object system: the block's placement
// applies the extrusion with the rest of its transform.
Shape insert_shape(Pairs pairs, Vertices) {
    const std::string_view* name = first_value(pairs, 2);
    if (!name) return std::nullopt;
    auto placement = std::make_shared<PlacementShape>();
    placement->block = std::string(base::text::trim(*name));
    placement->point = group_code_point(pairs, 10).value_or(Coord3{});
    placement->scale_x = group_number(pairs, 41).value_or(1.0);
    placement->scale_y = group_number(pairs, 42).value_or(1.0);
    placement->scale_z = group_number(pairs, 43).value_or(1.0);
    placement->rotation = group_number(pairs, 50).value_or(0.0);
    placement->extrusion = extrusion_direction(pairs);
    placement->columns = array_count(pairs, 70);
    placement->rows = array_count(pairs, 71);
    placement->column_spacing = group_number(pairs, 44).value_or(0.0);
    placement->row_spacing = group_number(pairs, 45).value_or(0.0);
    return DxfShape{ShapePlacement{std::move(placement)}};
}

// A dimension text may grow this much by its measurements: a hostile text of
// nothing but "<>" markers and a measurement of hundreds of digits would
// otherwise multiply the drawing's size. Markers past it are dropped.
constexpr std::size_t kMaxLabelGrowth = 65536;

// The text with every "<>" replaced by the measurement.
std::string with_measurement(std::string_view text, std::string_view measured) {
    constexpr std::string_view kMarker = "<>";
    const std::size_t growth =
        measured.size() > kMarker.size() ? measured.size() - kMarker.size() : 0;
    std::string out;
    std::size_t grown = 0;
    std::size_t from = 0;
    for (std::size_t at = text.find(kMarker); at != std::string_view::npos;
         at = text.find(kMarker, from)) {
        out.append(text.substr(from, at - from));
        grown += growth;
        if (grown <= kMaxLabelGrowth) out.append(measured);
        from = at + kMarker.size();
    }
    out.append(text.substr(from));
    return out;
}

// The lines and label drawn for a rotated (type 0) or aligned (type 1)
// linear dimension when its block is missing; other types draw nothing.
void dimension_fallback(Pairs pairs, PlacementShape& placement) {
    const auto type = group_value(pairs, 70);
    const std::uint64_t kind = type ? static_cast<std::uint64_t>(*type) & 7 : 0;
    const auto p = group_code_point(pairs, 10);
    const auto a = group_code_point(pairs, 13);
    const auto b = group_code_point(pairs, 14);
    if (!p || !a || !b || kind >= 2) return;
    double dx = 0.0;
    double dy = 0.0;
    if (kind == 0) {
        const double angle = group_number(pairs, 50).value_or(0.0) * kRadiansPerDegree;
        dx = std::cos(angle);
        dy = std::sin(angle);
    } else {
        dx = b->x - a->x;
        dy = b->y - a->y;
        const double length = std::hypot(dx, dy);
        if (!(length > 0.0)) return;
        dx /= length;
        dy /= length;
    }
    const auto foot = [&](const Coord3& q) {
        const double t = (q.x - p->x) * dx + (q.y - p->y) * dy;
        return Coord3{p->x + dx * t, p->y + dy * t, p->z};
    };
    const Coord3 e1 = foot(*a);
    const Coord3 e2 = foot(*b);
    // hypot: squaring large coordinates must not overflow to infinity.
    const double measurement = std::hypot(e2.x - e1.x, e2.y - e1.y);
    placement.fallback.push_back(line_shape({e1, e2}));
    placement.fallback.push_back(line_shape({*a, e1}));
    placement.fallback.push_back(line_shape({*b, e2}));
    if (const auto middle = group_code_point(pairs, 11))
        placement.fallback.push_back(DxfShape{ShapePoint{*middle}});

    const std::string measured = format_measurement(measurement);
    const std::string_view* written = first_value(pairs, 1);
    const std::string_view text = written ? base::text::trim(*written) : std::string_view{};
    if (text.empty() || text == "<>") {
        placement.label = measured;
    } else {
        placement.label = clean_text(with_measurement(text, measured));
    }
}

// A dimension always places its block (usually an anonymous one the drawing
// carries), drawn from its definition points when the block is missing.
Shape dimension_shape(Pairs pairs, Vertices) {
    auto placement = std::make_shared<PlacementShape>();
    if (const std::string_view* name = first_value(pairs, 2))
        placement->block = std::string(base::text::trim(*name));
    dimension_fallback(pairs, *placement);
    return DxfShape{ShapePlacement{std::move(placement)}};
}

using ShapeReader = Shape (*)(Pairs, Vertices);

struct KindReader {
    std::string_view kind;
    ShapeReader read;
};

constexpr std::array<KindReader, kEntityKinds.size()> kShapeReaders{{
    {"POINT", point_shape},       {"LINE", line_entity},          {"LWPOLYLINE", lwpolyline_shape},
    {"POLYLINE", polyline_shape}, {"CIRCLE", circle_shape},       {"ARC", arc_shape},
    {"ELLIPSE", ellipse_shape},   {"SPLINE", spline_shape},       {"HELIX", spline_shape},
    {"LEADER", leader_shape},     {"TEXT", text_shape},           {"ATTRIB", attribute_shape},
    {"ATTDEF", attribute_shape},  {"MTEXT", point_shape},         {"SOLID", solid_shape},
    {"TRACE", solid_shape},       {"3DFACE", face_shape},         {"HATCH", hatch_shape},
    {"INSERT", insert_shape},     {"DIMENSION", dimension_shape}, {"MLINE", mline_shape},
}};

constexpr bool readers_follow_the_kinds() {
    for (std::size_t i = 0; i < kEntityKinds.size(); ++i) {
        if (kShapeReaders[i].kind != kEntityKinds[i]) return false;
    }
    return true;
}
static_assert(readers_follow_the_kinds(),
              "every drawn kind has its shape reader, in the same order");

}  // namespace

std::optional<DxfShape> entity_shape(std::string_view kind, std::span<const DxfPair> pairs,
                                     std::span<const std::vector<DxfPair>> vertices) {
    for (const KindReader& reader : kShapeReaders) {
        if (reader.kind == kind) return reader.read(pairs, vertices);
    }
    return std::nullopt;
}

std::vector<BulgeVertex> polyline_vertices(std::span<const std::vector<DxfPair>> vertices,
                                           std::size_t limit, bool skip_frame, bool own_height,
                                           double elevation) {
    std::vector<BulgeVertex> out;
    const std::size_t count = std::min(vertices.size(), limit);
    out.reserve(count);
    for (const std::vector<DxfPair>& vertex : vertices.first(count)) {
        if (skip_frame && has_bit(group_value(vertex, 70), 16)) continue;
        const auto at = group_code_point(vertex, 10);
        if (!at) continue;
        out.push_back(
            {at->x, at->y, own_height ? at->z : elevation, group_number(vertex, 42).value_or(0.0)});
    }
    return out;
}

std::vector<Coord3> polyface_face_vertices(std::span<const DxfPair> face,
                                           std::span<const Coord3> mesh) {
    std::vector<Coord3> out;
    for (std::int32_t code = 71; code <= 74; ++code) {
        const auto v = group_value(face, code);
        if (!v || *v == 0) continue;
        // A negative index marks an invisible edge and still names the vertex;
        // the magnitude is taken unsigned so the most negative value is sound.
        const std::uint64_t magnitude = *v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(*v)
                                               : static_cast<std::uint64_t>(*v);
        const std::uint64_t index = magnitude - 1;
        if (index < mesh.size()) out.push_back(mesh[index]);
    }
    return out;
}

}  // namespace orvella::data::dxf
