/*
 * Builds the twelve faces of the dodecahedron and a fixed set of projection triangles once, on
 * first use, and keeps them in one shared table. To go from the sphere to a plane, nearest_origin
 * picks the face, then project turns the point into that face's frame, chooses one of ten
 * triangles round the centre or its mirror beyond the edge, and carries barycentric weights
 * across. unproject does the reverse with the same triangles. The order in which faces and special
 * points are made matters, since several tables and constants index by it.
 */
#include "analysis/a5/dodecahedron.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/a5/tiling.hpp"

namespace orvella::analysis::a5::detail {

namespace {

using enum Orientation;

// Indexed by the place along a face's curve, counted from its first quintant, not by quintant
// number. kLayouts pairs this table with step 1 and the two clockwise ones with step -1, so a
// table and its step have to change together.
constexpr std::array<Orientation, 5> kCounterJump = {VU, UV, WV, WU, UW};
constexpr std::array<Orientation, 5> kClockwiseJump = {WU, UW, VW, VU, UV};
constexpr std::array<Orientation, 5> kClockwiseStep = {WU, UW, VW, VU, UW};

struct Layout {
    std::array<Orientation, 5> order;
    int step;
};

// By the order in which the faces are made: the north pole, then the two
// rings of five alternately, then the south pole.
const std::array<Layout, 12> kLayouts = {{{kClockwiseStep, -1},
                                          {kCounterJump, 1},
                                          {kCounterJump, 1},
                                          {kClockwiseStep, -1},
                                          {kCounterJump, 1},
                                          {kCounterJump, 1},
                                          {kCounterJump, 1},
                                          {kClockwiseJump, -1},
                                          {kClockwiseStep, -1},
                                          {kClockwiseJump, -1},
                                          {kCounterJump, 1},
                                          {kCounterJump, 1}}};
// Indexed by the order of making, like kLayouts, and not by Origin::id. The south pole is made
// last, so it takes the entry at 11, yet its id is 9 because kFaceOrder[9] is 11.
constexpr std::array<int, 12> kFirstQuintant = {4, 2, 2, 2, 0, 4, 3, 2, 1, 0, 3, 0};
// The grid's face order, as positions in the order of making.
constexpr std::array<int, 12> kFaceOrder = {0, 1, 2, 4, 3, 5, 7, 8, 6, 11, 10, 9};

// Quaternions as x, y, z, w that tilt the north pole onto each face centre. A tilt by t about a
// horizontal axis has w = cos(t/2) and an axis part of length sin(t/2), so sin_alpha and cos_alpha
// belong to half the angle between neighbouring centres: 31.72 of 63.43 degrees.
std::array<Quat, 12> face_quaternions() {
    const double sqrt5 = std::sqrt(5.0);
    const double inv_sqrt5 = std::sqrt(0.2);
    const double sin_alpha = std::sqrt((1 - inv_sqrt5) / 2);
    const double cos_alpha = std::sqrt((1 + inv_sqrt5) / 2);
    const double a = 0.5;
    const double b = std::sqrt((2.5 - sqrt5) / 10);
    const double c = std::sqrt((2.5 + sqrt5) / 10);
    const double d = std::sqrt((1 + inv_sqrt5) / 8);
    const double e = std::sqrt((1 - inv_sqrt5) / 8);
    const double f = std::sqrt((3 - sqrt5) / 8);
    const double g = std::sqrt((3 + sqrt5) / 8);
    // Face centres seen from the north pole: the first ring (scaled by
    // sin alpha), then the second ring turned half a turn.
    const std::array<Vec2, 12> centres = {{{0, 0},
                                           {sin_alpha, 0},
                                           {b, a},
                                           {-d, f},
                                           {-d, -f},
                                           {b, -a},
                                           {-cos_alpha, 0},
                                           {-e, -g},
                                           {c, -a},
                                           {c, a},
                                           {-e, g},
                                           {0, 0}}};
    std::array<Quat, 12> q{};
    for (int i = 0; i < 12; ++i) {
        if (i == 0) {
            q[i] = {0, 0, 0, 1};
        } else if (i == 11) {
            q[i] = {0, -1, 0, 0};
        } else {
            // (-y, x, 0) is the horizontal axis at right angles to the centre's direction. The
            // second ring lies 116.57 degrees from the pole, and half of that is 90 - 31.72, so
            // sine and cosine change places there.
            q[i] = {-centres[i].y, centres[i].x, 0, i < 6 ? cos_alpha : sin_alpha};
        }
    }
    return q;
}

std::array<Origin, 12> build_origins() {
    const auto quats = face_quaternions();
    std::array<Origin, 12> made{};
    int k = 0;
    // Reads the per-face tables at k, so the calls below must keep the order those tables are
    // written in.
    auto add = [&](Spherical axis, double angle, const Quat& q) {
        Origin& o = made[k];
        o.axis = axis;
        o.quat = q;
        o.inverse = {-q.x, -q.y, -q.z, q.w};
        o.angle = angle;
        o.sin_phi = std::sin(axis.phi);
        o.centre = to_cartesian(axis);
        o.layout = kLayouts[k].order;
        o.step = kLayouts[k].step;
        o.first_quintant = kFirstQuintant[k];
        ++k;
    };
    add({0, 0}, 0, quats[0]);
    for (int i = 0; i < 5; ++i) {
        const double alpha = i * kTwoPiOver5;
        const double alpha2 = alpha + kPiOver5;
        add({alpha, interhedral_angle()}, kPiOver5, quats[i + 1]);
        // The list of second-ring quaternions starts at longitude 180, so the index is shifted by
        // three: i = 0 has longitude 36 degrees and takes quats[9], whose centre (c, a) also
        // points at 36 degrees.
        add({alpha2, kPi - interhedral_angle()}, kPiOver5, quats[(i + 3) % 5 + 6]);
    }
    add({0, kPi}, 0, quats[11]);
    std::array<Origin, 12> sorted{};
    for (int j = 0; j < 12; ++j) {
        sorted[j] = made[kFaceOrder[j]];
        // Ids are given after the sort, so an id is also the index into this array; project relies
        // on that.
        sorted[j].id = j;
    }
    return sorted;
}

// The dodecahedron's 62 special points (face centres, corners, edge
// midpoints) as unit vectors; every projection triangle has its corners
// here.
std::vector<Vec3> build_special_points(const std::array<Origin, 12>& faces) {
    // Filled in three passes whose order counts: the centres take 0 to 11, the 20 corners 12 to 31
    // and the 30 edge midpoints 32 to 61. build_projection picks its sample triangle by these
    // positions.
    std::vector<Vec3> points;
    auto add = [&](const Vec3& v) {
        const Vec3 n = normalized(v);
        for (const Vec3& p : points) {
            if (distance(n, p) < 1e-5) return;
        }
        points.push_back(n);
    };
    for (const Origin& o : faces) add(to_cartesian(o.axis));
    const double phi_vertex = std::atan(distance_to_vertex());
    for (const Origin& o : faces) {
        for (int i = 0; i < 5; ++i) {
            const double theta = (2 * i + 1) * kPi / 5;
            add(rotate(to_cartesian({theta + o.angle, phi_vertex}), o.quat));
        }
    }
    const double phi_midpoint = std::atan(distance_to_edge());
    for (const Origin& o : faces) {
        for (int i = 0; i < 5; ++i) {
            const double theta = 2 * i * kPi / 5;
            add(rotate(to_cartesian({theta + o.angle, phi_midpoint}), o.quat));
        }
    }
    return points;
}

using FaceTriangle = std::array<Vec2, 3>;

struct SphereTriangle {
    std::array<Vec3, 3> v;
    Vec3 bxc;  // v[1] x v[2]
};

// The shape constants of the equal-area projection, the same for every
// triangle (all are congruent).
struct AreaConstants {
    double volume = 0;
    double area = 0;
    double a_dot_b = 0;
    double a_dot_c = 0;
    std::array<double, 6> alpha_transform{};
};

struct Projection {
    std::array<Origin, 12> faces;
    std::vector<Vec3> special;
    // [triangle 0..9][reflected]
    std::array<std::array<FaceTriangle, 2>, 10> face_triangles;
    // [face][triangle][reflected]
    std::array<std::array<std::array<SphereTriangle, 2>, 10>, 12> sphere_triangles;
    AreaConstants constants;
};

// Triangle i covers the angles from 36i to 36(i + 1) degrees. Quintants are centred on multiples
// of 72 degrees, so indices 9 and 0 are the two halves of quintant 0. Even and odd triangles list
// their corners in the same turning sense, which keeps the sign of their volume alike.
FaceTriangle plain_face_triangle(int index) {
    const int quintant = ((index + 1) / 2) % 5;
    const TilingShapes& s = tiling();
    const Mat2& turn = s.quintant_rotations[quintant];
    const Vec2 centre = apply(turn, s.triangle.v[0]);
    const Vec2 corner1 = apply(turn, s.triangle.v[1]);
    const Vec2 corner2 = apply(turn, s.triangle.v[2]);
    const Vec2 midpoint = lerp(corner1, corner2, 0.5);
    if (index % 2 == 0) return {centre, midpoint, corner1};
    return {centre, corner2, midpoint};
}

// The triangle beyond a face edge, mirrored onto this face's plane; squashed
// for finding the neighbouring face's corners.
FaceTriangle reflected_face_triangle(int index, bool squashed) {
    FaceTriangle t = plain_face_triangle(index);
    const bool even = index % 2 == 0;
    Vec2 a{-t[0].x, -t[0].y};
    const Vec2 mid = even ? t[1] : t[2];
    // A plain mirror puts the neighbour's centre at twice the midpoint. The squashed factor is 1 +
    // sqrt(5), about 3.236: with the midpoint at 0.618 the centre lands at 2, the tangent of 63.43
    // degrees, so the atan in build_projection finds the neighbouring face's real centre.
    const double k = squashed ? 1 + 1 / std::cos(interhedral_angle()) : 2;
    a = {a.x + mid.x * k, a.y + mid.y * k};
    // Mirroring reverses the turning sense, and swapping the last two corners restores it.
    return {a, t[2], t[1]};
}

// Snaps a computed corner to the shared list, so that triangles meeting there hold the very same
// vector in spite of rounding.
Vec3 special_point(const std::vector<Vec3>& special, const Vec3& p) {
    for (const Vec3& v : special) {
        if (distance(p, v) < 1e-5) return v;
    }
    return normalized(p);
}

// Prepares what unproject needs to find q on the arc from b to c such that triangle a, b, q has a
// given area. The weights of b and c are linear in the cosine and sine of that area, with six
// coefficients that depend on the shape alone. At area 0 the weights are 2v² and 0, which puts q
// on b.
AreaConstants area_constants(const Vec3& a, const Vec3& b, const Vec3& c) {
    AreaConstants k;
    const Vec3 bxc = cross(b, c);
    k.a_dot_b = dot(a, b);
    k.a_dot_c = dot(a, c);
    const double b_dot_c = dot(b, c);
    k.volume = dot(a, bxc);
    const double p = k.a_dot_c + b_dot_c;
    const double q = k.a_dot_b + 1;
    const double r = k.a_dot_b * b_dot_c - k.a_dot_c;
    const double f = p * p - q * q;
    const double g = 2 * q * r;
    const double v = k.volume;
    k.alpha_transform = {v * v - f, -g, -2 * v * p, 2 * v * q, v * v + f, g};
    k.area = spherical_triangle_area(a, b, c);
    return k;
}

// Functions called from here must work from the parts of p handed to them: a call to origins() or
// projection() would re-enter the initialisation of the static that is being built.
Projection build_projection() {
    Projection p;
    p.faces = build_origins();
    p.special = build_special_points(p.faces);
    for (int i = 0; i < 10; ++i) {
        p.face_triangles[i][0] = plain_face_triangle(i);
        p.face_triangles[i][1] = reflected_face_triangle(i, false);
    }
    for (const Origin& o : p.faces) {
        for (int i = 0; i < 10; ++i) {
            for (int r = 0; r < 2; ++r) {
                const FaceTriangle face =
                    r ? reflected_face_triangle(i, true) : plain_face_triangle(i);
                SphereTriangle& st = p.sphere_triangles[o.id][i][r];
                for (int k = 0; k < 3; ++k) {
                    const Polar polar = to_polar(face[k]);
                    const Spherical s{polar.gamma + o.angle, std::atan(polar.rho)};
                    st.v[k] = special_point(p.special, rotate(to_cartesian(s), o.quat));
                }
                st.bxc = cross(st.v[1], st.v[2]);
            }
        }
    }
    // The first face's centre, its first edge midpoint and its first corner.
    p.constants = area_constants(p.special[0], p.special[32], p.special[12]);
    return p;
}

const Projection& projection() {
    static const Projection p = build_projection();
    return p;
}

// Negative angles wrap round: -0.1 gives floor -1 and index 9. The negated comparison catches NaN
// as well as values too large to cast to int.
int face_triangle_index(double gamma) {
    const double k = std::floor(gamma / kPiOver5);
    if (!(std::fabs(k) < 1e9)) return 0;
    return ((static_cast<int>(k) + 10) % 10 + 10) % 10;
}

// Measures the point along the normal of the nearest edge. With the edge at 0.618, a distance of
// 0.7 is beyond it at angle 0, but at 36 degrees it counts as 0.7 · 0.809 = 0.566 and is inside.
bool beyond_edge(Polar polar) {
    const double segment = polar.gamma / kTwoPiOver5;
    const double beta = (segment - round_half_up(segment)) * kTwoPiOver5;
    return polar.rho * std::cos(beta) > distance_to_edge();
}

struct Triangles {
    const FaceTriangle& face;
    const SphereTriangle& sphere;
};

// The face triangle that holds a point of a face's plane (mirrored over the
// face's edge when the point lies beyond it) and its spherical triangle.
Triangles triangles_of(const Projection& p, Polar polar, int origin_id) {
    const int index = face_triangle_index(polar.gamma);
    const int reflect = beyond_edge(polar) ? 1 : 0;
    return {p.face_triangles[index][reflect], p.sphere_triangles[origin_id][index][reflect]};
}

Vec2 barycentric_to_face(double b0, double b1, double b2, const FaceTriangle& t) {
    return {b0 * t[0].x + b1 * t[1].x + b2 * t[2].x, b0 * t[0].y + b1 * t[1].y + b2 * t[2].y};
}

}  // namespace

const std::array<Origin, 12>& origins() {
    return projection().faces;
}

double haversine(Spherical p, Spherical axis) {
    const double a1 = std::sin((axis.phi - p.phi) / 2);
    const double a2 = std::sin((axis.theta - p.theta) / 2);
    return a1 * a1 + a2 * a2 * std::sin(p.phi) * std::sin(axis.phi);
}

const Origin& nearest_origin(Spherical p, const Vec3& point) {
    const auto& faces = origins();
    // The haversine of the angle is (1 - cos) / 2: the face of the largest
    // dot product is the nearest. When it leads the next by far more than
    // either measure's rounding, that settles it; else the haversines decide
    // as the reference's do.
    int first = 0;
    double best_dot = -INFINITY;
    double second_dot = -INFINITY;
    for (int i = 0; i < 12; ++i) {
        const double d = dot(point, faces[i].centre);
        if (d > best_dot) {
            second_dot = best_dot;
            best_dot = d;
            first = i;
        } else if (d > second_dot) {
            second_dot = d;
        }
    }
    if (best_dot - second_dot > 1e-9) return faces[first];
    const double sin_phi = std::sin(p.phi);
    double best = INFINITY;
    const Origin* nearest = &faces[0];
    for (const Origin& o : faces) {
        const double a1 = std::sin((o.axis.phi - p.phi) / 2);
        const double a2 = std::sin((o.axis.theta - p.theta) / 2);
        // The same terms in the same order as haversine(), with the face's sine taken from the
        // table, so both functions rank faces alike.
        const double d = a1 * a1 + a2 * a2 * sin_phi * o.sin_phi;
        if (d < best) {
            best = d;
            nearest = &o;
        }
    }
    return *nearest;
}

std::array<const Origin*, 3> nearest_origins(Spherical p) {
    const auto& faces = origins();
    std::array<std::pair<double, int>, 12> order{};
    for (int i = 0; i < 12; ++i) order[i] = {haversine(p, faces[i].axis), i};
    // Nearest first, equals (and unordered values) in face order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return {&faces[order[0].second], &faces[order[1].second], &faces[order[2].second]};
}

SegmentPlace quintant_to_segment(int quintant, const Origin& origin) {
    // delta counts quintants anticlockwise from the first one, relative counts along the curve.
    // With first_quintant 2 and step -1, quintant 1 has delta 4 and relative 1, so it becomes
    // segment 3 with layout[1]; segment_to_quintant(3) gives (2 - 1 + 5) % 5 = 1 again.
    const int delta = (quintant - origin.first_quintant + 5) % 5;
    const int relative = (origin.step * delta + 5) % 5;
    return {(origin.first_quintant + relative) % 5, origin.layout[relative]};
}

QuintantPlace segment_to_quintant(int segment, const Origin& origin) {
    const int relative = (segment - origin.first_quintant + 5) % 5;
    return {(origin.first_quintant + origin.step * relative + 5) % 5, origin.layout[relative]};
}

Vec2 project(const Vec3& point, int origin_id) {
    const Projection& p = projection();
    const Origin& o = p.faces[origin_id];
    const Spherical local = to_spherical(rotate(point, o.inverse));
    const auto [face, st] =
        triangles_of(p, {std::tan(local.phi), local.theta - o.angle}, origin_id);
    const Vec3& a = st.v[0];
    const Vec3& b = st.v[1];
    const AreaConstants& k = p.constants;

    const double volume_vbc = dot(point, st.bxc);
    // q is where the great circle from a through the point meets the arc from b to c: taking away
    // this share of a leaves nothing along b x c. That holds only if the triangle's volume equals
    // the shared constant, sign included.
    Vec3 q = scale_add(scaled(point, k.volume), a, -volume_vbc);
    const double d = length(q);
    q = scaled(q, d > 0 ? 1 / d : 1);
    const double area_abq = std::max(0.0, spherical_triangle_area(a, b, q));
    const double alpha = area_abq / k.area;
    // rho squared equals (1 - a·point) / (1 - a·q), the ratio of the areas of two caps round a,
    // which is what makes the projection equal-area.
    const double rho = d / k.volume * std::sqrt((1 + dot(a, q)) / (1 + dot(a, point)));
    return barycentric_to_face(1 - rho, rho * (1 - alpha), rho * alpha, face);
}

Vec3 unproject(Vec2 f, int origin_id) {
    const Projection& p = projection();
    const auto [t, st] = triangles_of(p, to_polar(f), origin_id);
    const Vec3& a = st.v[0];
    const Vec3& b = st.v[1];
    const Vec3& c = st.v[2];
    const AreaConstants& k = p.constants;

    const Vec2 d31{t[0].x - t[2].x, t[0].y - t[2].y};
    const Vec2 d23{t[2].x - t[1].x, t[2].y - t[1].y};
    const Vec2 d3p{f.x - t[2].x, f.y - t[2].y};
    const double det = d23.x * d31.y - d23.y * d31.x;
    const double b0 = (d23.x * d3p.y - d23.y * d3p.x) / det;
    const double b1 = (d31.x * d3p.y - d31.y * d3p.x) / det;
    const double b2 = 1 - (b0 + b1);
    // Close to a corner the corner itself is returned, which also keeps the division by rho below
    // away from zero.
    constexpr double kThreshold = 1 - 1e-14;
    if (b0 > kThreshold) return a;
    if (b1 > kThreshold) return b;
    if (b2 > kThreshold) return c;

    const double face_a_dot_b = dot(a, b);
    // The constants assume the order centre, midpoint, corner. In a triangle that has the last two
    // the other way round, a·b is nearer to a_dot_c, and b and c change places along with their
    // weights.
    const bool odd = std::fabs(face_a_dot_b - k.a_dot_b) > std::fabs(face_a_dot_b - k.a_dot_c);
    const Vec3& bb = odd ? c : b;
    const Vec3& cc = odd ? b : c;
    const double bw = odd ? b1 : b2;
    const double rho = 1 - b0;
    const double alpha = bw / rho * k.area;
    const double ca = std::cos(alpha);
    const double sa = std::sin(alpha);
    const auto& m = k.alpha_transform;
    const double w_b = m[0] * ca + m[2] * sa + m[4];
    const double w_c = m[1] * ca + m[3] * sa + m[5];
    const Vec3 q = normalized(scale_add(scaled(bb, w_b), cc, w_c));
    const double s = dot(a, q);
    // tt is the cosine of the angle between a and the answer, found by inverting rho; the two
    // weights then give a unit vector in the plane of a and q.
    const double tt = 1 + rho * rho * (s - 1);
    const double weight_q = rho * std::sqrt((1 + tt) / (1 + s));
    const double weight_a = tt - s * weight_q;
    return scale_add(scaled(a, weight_a), q, weight_q);
}

}  // namespace orvella::analysis::a5::detail
