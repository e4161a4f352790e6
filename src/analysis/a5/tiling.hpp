#pragma once
// The pentagon tiling of one dodecahedron face: the face is cut into five
// quintants (triangles from the centre to an edge), and each quintant at a
// resolution into a lattice of pentagons of four flavours (the base pentagon,
// turned half a turn, mirrored, or both). Coordinates here are the face's own
// plane coordinates, where the face's inradius is `distance_to_edge()`.
#include <array>
#include <cstdint>

#include "analysis/a5/sphere.hpp"

namespace orvella::analysis::a5::detail {

// A cell's place in a quintant's lattice: integer coordinates summing to 0 or
// 1 (the parity tells the two triangles of a lattice rhombus apart).
struct Triple {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t z = 0;
};

// A convex polygon of up to five vertices, wound the way the tiling tests
// sides (a positive `winding_area`).
struct SmallPolygon {
    std::array<Vec2, 5> v{};
    int n = 0;
};

// The tiling's fixed shapes, built once.
struct TilingShapes {
    SmallPolygon pentagon;  // the base pentagon at resolution 1 scale
    SmallPolygon triangle;  // quintant 0: the face centre and two corners
    Mat2 basis;             // lattice (i, j) to face coordinates
    Mat2 basis_inverse;     // and back
    std::array<SmallPolygon, 4> flavour_pentagons;
    std::array<Vec2, 4> flavour_centres;
    std::array<Mat2, 5> quintant_rotations;  // quintant q turned by q fifths of a turn
};
const TilingShapes& tiling();

// Twice the negated signed area; the tiling's polygons keep it non-negative.
double winding_area(const SmallPolygon& p);

// The quintant (0..4) that holds a face point.
int quintant_of(Vec2 p);

// The pentagon of a cell, at a lattice level (the resolution less one), in
// face coordinates.
SmallPolygon pentagon_vertices(int level, int quintant, const Triple& t, int flavour);
// Its centre: the mean of its corners.
Vec2 pentagon_centre(int level, int quintant, const Triple& t, int flavour);
// The whole face (the resolution-0 cell).
SmallPolygon face_vertices();
// The mean of a polygon's vertices.
Vec2 centre_of(const SmallPolygon& p);

// How far inside a cell's pentagon a point lies, both scaled to the lattice
// level (positive inside, the smallest edge cross product).
double cell_margin(double px, double py, const Triple& t, int flavour);

}  // namespace orvella::analysis::a5::detail
