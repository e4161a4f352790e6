#pragma once
// The parts of a geometry record gathered by kind while it is read, and the
// one geometry they make: readers of collections (binary or text) keep every
// member of every collection, and the geometry is the kind with the most
// parts, ties going to the later kind in the order points, lines, polygons
// (a single point is a Point). The parts of other kinds are counted.
#include <cstdint>
#include <optional>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::geom {

// What reading a record did besides reading it.
struct ReadNotes {
    // Arcs (circular strings, alone or in compound curves, curved polygons,
    // multi-curves and multi-surfaces) were drawn as straight segments.
    bool curved = false;
    // Parts of a collection that mixes kinds left out because they are not
    // of the kind kept.
    std::uint64_t left_out = 0;
};

enum class PartKind : std::uint8_t { Unset, Points, Lines, Polygons };

// The parts read so far. Readers append straight into the lists, so a
// collection of a million polygons builds no per-member geometry.
struct PartSink {
    std::vector<Coord> points;
    std::vector<Line> lines;
    std::vector<Polygon> polygons;
    std::uint64_t curves = 0;  // arc records met (circular strings)
};

// The kind the geometry keeps; Unset when no part was gathered.
PartKind kept_kind(const PartSink& sink);

// The kept geometry (none without parts), its parts moved out of `sink`, with
// what was done to it in `notes`.
std::optional<Geometry> finish_parts(PartSink& sink, ReadNotes* notes);

}  // namespace orvella::geom
