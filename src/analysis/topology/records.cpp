/*
 * Turns dataset features into the polygon records the checks work on, and provides the measuring
 * helpers they share. Requested positions are first filtered, then each feature becomes a record
 * with its planar polygons and their bounding box, or is passed over. The area and interior point
 * helpers take those planar polygons, or results computed from them, and the location is converted
 * to degrees last.
 */
#include <cmath>
#include <cstddef>
#include <utility>

#include "analysis/topology/predicates.hpp"
#include "analysis/topology/topology_internal.hpp"
#include "analysis/vector/interior.hpp"
#include "analysis/vector/planar.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis::topology {
namespace {

std::optional<PolygonRecord> record_of(const data::Feature& feature, std::uint64_t position) {
    if (!feature.geometry) return std::nullopt;
    auto shapes = oriented_polygon_shapes(std::span<const geom::Geometry>(&*feature.geometry, 1));
    if (shapes.empty()) return std::nullopt;
    // The span holds one geometry, so the first shape is the one wanted. The box starts empty and
    // is grown below.
    PolygonRecord record{position, std::move(shapes.front()), {}};
    for (const planar::Polygon& polygon : record.polygons) {
        for (const geom::Coord c : polygon.outer) include_finite(record.box, c);
        for (const planar::Ring& hole : polygon.holes) {
            for (const geom::Coord c : hole) include_finite(record.box, c);
        }
    }
    // The box is still empty when no vertex is finite. Dropping such a record means that every
    // record handed out has a real extent to sort and compare by.
    if (record.box.is_empty()) return std::nullopt;
    return record;
}

}  // namespace

std::vector<std::uint64_t> examined_positions(const data::Dataset& dataset,
                                              std::span<const std::uint64_t> positions) {
    const std::vector<data::Feature>& features = dataset.features();
    std::vector<bool> taken(features.size(), false);
    std::vector<std::uint64_t> out;
    for (const std::uint64_t position : positions) {
        // The range test must come first, since the other two index by position. With six features
        // that all have geometry, the positions 4, 1, 4, 9 give 4, 1.
        if (position >= features.size() || taken[position] || !features[position].geometry)
            continue;
        taken[position] = true;
        out.push_back(position);
    }
    return out;
}

std::vector<PolygonRecord> polygon_records(const data::Dataset& dataset,
                                           std::span<const std::uint64_t> positions) {
    const std::vector<data::Feature>& features = dataset.features();
    std::vector<PolygonRecord> out;
    for (const std::uint64_t position : examined_positions(dataset, positions)) {
        if (auto record = record_of(features[position], position))
            out.push_back(std::move(*record));
    }
    return out;
}

// Takes every feature in stored order, so no filter for range or repeats is needed; record_of
// itself passes over features without geometry.
std::vector<PolygonRecord> all_polygon_records(const data::Dataset& dataset) {
    const std::vector<data::Feature>& features = dataset.features();
    std::vector<PolygonRecord> out;
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (auto record = record_of(features[i], i)) out.push_back(std::move(*record));
    }
    return out;
}

// Sums each polygon's outer area less its holes: an outer ring of 100 with a hole of 36 adds 64.
// Absolute values make the ring direction irrelevant, polygons that overlap one another are
// counted in full, and an unclosed ring adds 0.
double polygon_set_area(std::span<const planar::Polygon> polygons) {
    double total = 0.0;
    for (const planar::Polygon& polygon : polygons) {
        double area = std::abs(ring_signed_area(polygon.outer));
        if (!polygon.holes.empty()) {
            for (const planar::Ring& hole : polygon.holes) area -= std::abs(ring_signed_area(hole));
            area = std::abs(area);
        }
        total += area;
    }
    return total;
}

// Picks the interior point with the greatest stretch; on a tie the earlier polygon wins. If no
// polygon yields a point, the result is (0, 0).
geom::Coord widest_interior_lonlat(std::span<const planar::Polygon> polygons) {
    std::optional<InteriorPoint> best;
    for (const planar::Polygon& polygon : polygons) {
        auto point = interior_point(polygon);
        if (point && (!best || point->stretch > best->stretch)) best = point;
    }
    return best ? to_lonlat(best->point) : geom::Coord{0.0, 0.0};
}

// Skipping coordinates that are not finite keeps one bad vertex from spoiling the whole box.
void include_finite(geom::Extent& box, geom::Coord c) {
    if (geom::is_finite(c)) box.include(c);
}

geom::Coord to_lonlat(geom::Coord metres) {
    return geom::web_mercator_inverse(metres.x, metres.y);
}

}  // namespace orvella::analysis::topology
