/*
 * Chooses the kind with the most gathered parts, then moves that kind's list into one geometry;
 * the other lists stay in the sink.
 */
#include "geom/parts.hpp"

#include <utility>

namespace orvella::geom {

PartKind kept_kind(const PartSink& sink) {
    const std::size_t p = sink.points.size(), l = sink.lines.size(), a = sink.polygons.size();
    if (p == 0 && l == 0 && a == 0) return PartKind::Unset;
    if (a >= l && a >= p) return PartKind::Polygons;
    if (l >= p) return PartKind::Lines;
    return PartKind::Points;
}

std::optional<Geometry> finish_parts(PartSink& sink, ReadNotes* notes) {
    const PartKind kind = kept_kind(sink);
    // Counted before the switch below, which moves the kept list out. With 3 points, 5 lines and 1
    // polygon, left_out is 9 - 5 = 4.
    if (notes) {
        // Set even when the parts drawn from arcs are of a kind left out.
        notes->curved = sink.curves > 0;
        const std::size_t all = sink.points.size() + sink.lines.size() + sink.polygons.size();
        const std::size_t kept = kind == PartKind::Points  ? sink.points.size()
                                 : kind == PartKind::Lines ? sink.lines.size()
                                                           : sink.polygons.size();
        notes->left_out = kind == PartKind::Unset ? 0 : all - kept;
    }
    switch (kind) {
        case PartKind::Unset:
            return std::nullopt;
        case PartKind::Points:
            // A lone point is copied, so it also stays in the sink.
            if (sink.points.size() == 1) return Geometry(Point{sink.points.front()});
            return Geometry(MultiPoint{std::move(sink.points)});
        case PartKind::Lines:
            return Geometry(MultiLineString{std::move(sink.lines)});
        default:
            return Geometry(MultiPolygon{std::move(sink.polygons)});
    }
}

}  // namespace orvella::geom
