#pragma once
// The grid's dodecahedron: its twelve faces (origins) in the grid's order, the
// way each face's quintants are laid along the curve, and the equal-area
// projection between the sphere and a face's plane.
#include <array>
#include <cstdint>

#include "analysis/a5/sphere.hpp"

namespace orvella::analysis::a5::detail {

// The direction the curve takes through a quintant's lattice, named by the
// lattice axes it enters and leaves along.
enum class Orientation : std::uint8_t { UV, VU, UW, WU, VW, WV };

struct Origin {
    int id = 0;            // position in the grid's face order, 0..11
    Spherical axis;        // the face centre
    Quat quat;             // turns the north pole onto the face centre
    Quat inverse;          // and back
    double angle = 0.0;    // the face's own turn about its centre
    double sin_phi = 0.0;  // sin(axis.phi), for the nearness test
    Vec3 centre;           // the face centre as a unit vector
    std::array<Orientation, 5> layout{};
    int step = 1;  // +1 when the quintants follow anticlockwise, else -1
    int first_quintant = 0;
};

const std::array<Origin, 12>& origins();

// The nearness measure between a point and a face centre (a haversine of the
// angle between them; smaller is nearer).
double haversine(Spherical p, Spherical axis);
// The face whose centre is nearest (the first of equals); `point` is `p` as a
// unit vector.
const Origin& nearest_origin(Spherical p, const Vec3& point);
// The three nearest faces, nearest first (equals in face order).
std::array<const Origin*, 3> nearest_origins(Spherical p);

struct SegmentPlace {
    int segment = 0;
    Orientation orientation = Orientation::UV;
};
struct QuintantPlace {
    int quintant = 0;
    Orientation orientation = Orientation::UV;
};
// A quintant of a face to its place along the face's curve, and back.
SegmentPlace quintant_to_segment(int quintant, const Origin& origin);
QuintantPlace segment_to_quintant(int segment, const Origin& origin);

// The equal-area projection of a unit vector onto a face's plane, and back.
Vec2 project(const Vec3& point, int origin_id);
Vec3 unproject(Vec2 face, int origin_id);

}  // namespace orvella::analysis::a5::detail
