/*
 * Builds a fixed set of pentagon shapes once and places single cells from them in the face plane.
 * The cell functions read the shared shapes through tiling(), pick one by the low two bits of the
 * flavour and add a lattice offset. The two placing functions then shrink by 2^level and rotate
 * into the quintant. cell_margin does neither, so its point must already be turned back to
 * quintant 0 and multiplied by 2^level.
 */
#include "analysis/a5/tiling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvella::analysis::a5::detail {

namespace {

void reverse(SmallPolygon& p) {
    // Only the first n slots are in use; reversing the whole array would bring a triangle's two
    // unused slots to the front.
    std::reverse(p.v.begin(), p.v.begin() + p.n);
}

void wind(SmallPolygon& p) {
    if (winding_area(p) < 0) reverse(p);
}

Vec2 turned(Vec2 v, double rad) {
    const double s = std::sin(rad);
    const double c = std::cos(rad);
    // Adding 0.0 turns a negative zero into a positive one and changes no other value.
    return {v.x * c - v.y * s + 0.0, v.x * s + v.y * c + 0.0};
}

SmallPolygon flavoured(SmallPolygon p, int flavour) {
    if (flavour & 1) {
        for (int i = 0; i < p.n; ++i) p.v[i] = {-p.v[i].x, -p.v[i].y};
    }
    if (flavour & 2) {
        for (int i = 0; i < p.n; ++i) p.v[i].y = -p.v[i].y;
        // A mirror flips the winding, so the order is reversed to keep winding_area positive. A
        // half turn keeps the winding and needs no such step.
        reverse(p);
    }
    return p;
}

TilingShapes build_shapes() {
    TilingShapes t;
    // The base pentagon: a unit-edge drawing of the tile, scaled so that the
    // quintant holds it and turned onto the quintant's bisector.
    Vec2 a{0, 0};
    Vec2 b{0, 1};
    Vec2 c{0.7885966681787006, 1.6149108024237764};
    Vec2 d{1.6171013659387945, 1.054928690397459};
    Vec2 e{std::cos(kPiOver10), std::sin(kPiOver10)};
    // This and the rotation read c as drawn, so both must be computed before the loop below
    // overwrites it. The factors of 2 cancel, which leaves the scaled c at distance_to_edge() /
    // cos 36°, the length of the quintant's corners.
    const double edge_midpoint = 2 * hypot2(c.x, c.y) * std::cos(kPiOver5);
    const double basis_rotation = kPiOver5 - std::atan2(c.y, c.x);
    const double scale = 2 * distance_to_edge() / edge_midpoint;
    for (Vec2* v : {&a, &b, &c, &d, &e}) *v = turned(scaled(*v, scale), basis_rotation);
    t.pentagon.v = {a, b, c, d, e};
    t.pentagon.n = 5;
    wind(t.pentagon);

    // By now c has been turned to 36°, so the bisector is 0 up to rounding, v lies at 36° on top
    // of c, and w at -36°.
    const double bisector = std::atan2(c.y, c.x) - kPiOver5;
    const double l = distance_to_edge() / std::cos(kPiOver5);
    const double av = bisector + kPiOver5;
    const double aw = bisector - kPiOver5;
    const Vec2 v{l * std::cos(av), l * std::sin(av)};
    const Vec2 w{l * std::cos(aw), l * std::sin(aw)};
    t.triangle.v[0] = {0, 0};
    t.triangle.v[1] = v;
    t.triangle.v[2] = w;
    t.triangle.n = 3;
    wind(t.triangle);
    t.basis = {v.x, v.y, w.x, w.y};
    // This is the reciprocal of the determinant, hence the multiplications in the next line.
    const double det = 1 / (v.x * w.y - w.x * v.y);
    t.basis_inverse = {w.y * det, -v.y * det, -w.x * det, v.x * det};

    for (int f = 0; f < 4; ++f) {
        t.flavour_pentagons[f] = flavoured(t.pentagon, f);
        t.flavour_centres[f] = centre_of(t.flavour_pentagons[f]);
    }
    for (int q = 0; q < 5; ++q) t.quintant_rotations[q] = rotation(kTwoPiOver5 * q);
    return t;
}

// The lattice offset of a cell before the level's scale.
Vec2 lattice_offset(const TilingShapes& s, const Triple& t, int flavour) {
    // A half-turned pentagon lies on the other side of the origin, so odd flavours move one step
    // along j. The triple (1, 2, -3) gives (3, -1) for flavour 0 and (3, 0) for flavour 1.
    const Vec2 ij{static_cast<double>(t.x + t.y), static_cast<double>(-t.x + (flavour & 1))};
    return apply(s.basis, ij);
}

}  // namespace

const TilingShapes& tiling() {
    // Built on the first call; build_shapes must not call tiling() itself, as re-entering the
    // initialisation is undefined.
    static const TilingShapes shapes = build_shapes();
    return shapes;
}

double winding_area(const SmallPolygon& p) {
    double area = 0;
    for (int i = 0; i < p.n; ++i) {
        const int j = (i + 1) % p.n;
        // Clockwise order comes out positive: the unit square taken counter-clockwise from the
        // origin sums to -2, and clockwise to 2.
        area += (p.v[j].x - p.v[i].x) * (p.v[j].y + p.v[i].y);
    }
    return area;
}

int quintant_of(Vec2 p) {
    const double r = round_half_up(std::atan2(p.y, p.x) / kTwoPiOver5);
    // A NaN fails this comparison too, so it returns 0 before the cast, which would be undefined
    // for it.
    if (!(std::fabs(r) < 1e9)) return 0;
    // Negative angles wrap round: -72° rounds to -1 and gives quintant 4.
    return ((static_cast<int>(r) + 5) % 5 + 5) % 5;
}

Vec2 centre_of(const SmallPolygon& p) {
    Vec2 sum{0, 0};
    for (int i = 0; i < p.n; ++i) sum = {sum.x + p.v[i].x / p.n, sum.y + p.v[i].y / p.n};
    return sum;
}

SmallPolygon pentagon_vertices(int level, int quintant, const Triple& t, int flavour) {
    const TilingShapes& s = tiling();
    SmallPolygon p = s.flavour_pentagons[flavour & 3];
    const Vec2 offset = lattice_offset(s, t, flavour);
    const double shrink = 1 / std::ldexp(1.0, level);
    const Mat2& turn = s.quintant_rotations[quintant];
    // The offset is in lattice units, so it is added before shrinking; the quintant indexes the
    // rotations directly and must be 0 to 4.
    for (int i = 0; i < p.n; ++i) p.v[i] = apply(turn, scaled(add(p.v[i], offset), shrink));
    return p;
}

Vec2 pentagon_centre(int level, int quintant, const Triple& t, int flavour) {
    const TilingShapes& s = tiling();
    const Vec2 c = s.flavour_centres[flavour & 3];
    const Vec2 offset = lattice_offset(s, t, flavour);
    const double size = std::ldexp(1.0, level);
    const Vec2 p{(c.x + offset.x) / size, (c.y + offset.y) / size};
    // Shifting, scaling and rotating all carry a mean to the mean, so this agrees with
    // centre_of(pentagon_vertices(...)) up to rounding, without building the corners.
    return apply(s.quintant_rotations[quintant], p);
}

SmallPolygon face_vertices() {
    const TilingShapes& s = tiling();
    SmallPolygon p;
    p.n = 5;
    const Vec2 corner{s.basis.m0, s.basis.m1};
    for (int q = 0; q < 5; ++q) p.v[4 - q] = apply(s.quintant_rotations[q], corner);
    wind(p);
    return p;
}

double cell_margin(double px, double py, const Triple& t, int flavour) {
    const TilingShapes& s = tiling();
    const SmallPolygon& pent = s.flavour_pentagons[flavour & 3];
    const Vec2 offset = lattice_offset(s, t, flavour);
    double margin = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 5; ++i) {
        const int j = i == 4 ? 0 : i + 1;
        const double v1x = pent.v[i].x + offset.x;
        const double v1y = pent.v[i].y + offset.y;
        const double v2x = pent.v[j].x + offset.x;
        const double v2y = pent.v[j].y + offset.y;
        // The cross product is the distance to the edge's line times the edge's length, positive
        // on the inner side because the pentagons are wound clockwise, and zero on the line.
        const double c = (v1x - v2x) * (py - v1y) - (v1y - v2y) * (px - v1x);
        if (c < margin) margin = c;
    }
    return margin;
}

}  // namespace orvella::analysis::a5::detail
