// The checks over polygon features: overlaps between them, gaps their union
// encloses, and points they fail to cover.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "analysis/planar/geos.hpp"
#include "analysis/topology/predicates.hpp"
#include "analysis/topology/topology.hpp"
#include "analysis/topology/topology_internal.hpp"
#include "analysis/vector/planar.hpp"
#include "base/order.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis {
namespace {

using PolygonRecord = topology::PolygonRecord;

// The sweep in topology_overlaps may stop early only because records come in ascending min_x. The
// stable sort leaves records with equal min_x in the order they arrived, which keeps the order of
// findings repeatable.
void sort_by_min_x(std::vector<PolygonRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const PolygonRecord& a, const PolygonRecord& b) {
                         return base::total_less(a.box.min_x, b.box.min_x);
                     });
}

// The record's polygons as one GEOS geometry, less the rings GEOS cannot take.
base::Result<planar::Geometry> geos_of(const PolygonRecord& record) {
    // Dropping a polygon here does not fail the record: the remaining ones are still converted,
    // and only an error from the conversion itself reaches the caller.
    planar::MultiPolygon usable;
    for (const planar::Polygon& polygon : record.polygons) {
        if (auto kept = usable_polygon(polygon)) usable.polygons.push_back(std::move(*kept));
    }
    return planar::to_geos(usable);
}

// The shared part of the two polygon sets (none when they do not meet), the
// sets repaired once when GEOS refuses them as they are.
base::Result<std::optional<planar::MultiPolygon>> shared_part(const planar::Geometry& a,
                                                              const planar::Geometry& b) {
    auto meet = planar::intersects(a, b);
    // Only a definite "no" ends the work early. When the intersects test itself fails, the code
    // goes on to the intersection, which has the repair path behind it.
    if (meet && !*meet) return std::optional<planar::MultiPolygon>{};
    auto both = planar::intersection(a, b);
    if (!both) {
        // Both operands are repaired, since the failure does not tell which one caused it. The
        // repaired copies are local, so the cached shapes of the caller stay as they were, and a
        // second failure is returned as an error.
        auto valid_a = planar::make_valid(a);
        if (!valid_a) return base::fail(std::move(valid_a.error()));
        auto valid_b = planar::make_valid(b);
        if (!valid_b) return base::fail(std::move(valid_b.error()));
        both = planar::intersection(*valid_a, *valid_b);
        if (!both) return base::fail(std::move(both.error()));
    }
    auto polygons = planar::polygons_of(*both);
    if (!polygons) return base::fail(std::move(polygons.error()));
    // A value is returned even if the set holds no polygons; the area test in topology_overlaps
    // then drops the pair.
    return std::optional<planar::MultiPolygon>{std::move(*polygons)};
}

// The comparisons are inclusive, so boxes that share just an edge or a corner pass on to the exact
// test.
bool boxes_touch(const geom::Extent& a, const geom::Extent& b) {
    return b.min_x <= a.max_x && b.max_x >= a.min_x && b.max_y >= a.min_y && a.max_y >= b.min_y;
}

}  // namespace

// Sweeps the records from left to right and compares each with the later ones whose x ranges reach
// it. With x ranges 0 to 10, 4 to 6 and 12 to 20, the first record is tested against the second,
// and the third ends its inner loop because 12 is greater than 10. Pairs that survive the box test
// go through shape and shared_part, and the area of the shared part decides whether a finding is
// made.
TopologyReport topology_overlaps(const data::Dataset& dataset,
                                 std::span<const std::uint64_t> positions) {
    TopologyReport report;
    std::vector<PolygonRecord> records = topology::polygon_records(dataset, positions);
    sort_by_min_x(records);
    // Each record's GEOS form, made when a pair first needs it.
    std::vector<planar::Geometry> shapes(records.size());
    // Two flags are needed: made records that a conversion was tried, usable that it succeeded. A
    // record that failed is therefore not converted again for each further pair.
    std::vector<bool> made(records.size(), false);
    std::vector<bool> usable(records.size(), false);
    // The returned pointer refers into shapes, which keeps its size from here on, so the pointer
    // for i stays valid while j is being converted.
    auto shape = [&](std::size_t i) -> const planar::Geometry* {
        if (!made[i]) {
            made[i] = true;
            if (auto geometry = geos_of(records[i])) {
                shapes[i] = std::move(*geometry);
                usable[i] = true;
            }
        }
        return usable[i] ? &shapes[i] : nullptr;
    };
    std::uint64_t tests = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PolygonRecord& a = records[i];
        // Once a record starts to the right of a, every later one does too, so the loop can end
        // instead of skipping.
        for (std::size_t j = i + 1; j < records.size() && records[j].box.min_x <= a.box.max_x;
             ++j) {
            // The count is taken before the box test, so pairs that are apart only in y also use
            // up the limit. The test that exceeds the limit is counted but not carried out.
            report.work = tests + 1;
            if (++tests > kTopologyMaxTests) {
                report.complete = false;
                return report;
            }
            const PolygonRecord& b = records[j];
            if (!boxes_touch(a.box, b.box)) continue;
            const planar::Geometry* shape_a = shape(i);
            const planar::Geometry* shape_b = shape(j);
            // Refusals are counted per pair: one record that cannot be converted adds one for each
            // record whose box touches its own.
            if (!shape_a || !shape_b) {
                ++report.refused;
                continue;
            }
            auto part = shared_part(*shape_a, *shape_b);
            if (!part) {
                ++report.refused;
                continue;
            }
            // The empty optional must be ruled out before it is dereferenced. The negated
            // comparison also skips an area that is not a number.
            if (!*part || !(topology::polygon_set_area((*part)->polygons) > kTopologyMinArea))
                continue;
            // The two positions follow the sweep, with the record of smaller min_x first, not the
            // order in which the caller gave them.
            report.findings.push_back(
                {{a.position, b.position}, topology::widest_interior_lonlat((*part)->polygons)});
            // Reaching the limit ends the check at once, so the report is marked incomplete even
            // if this was the last pair.
            if (report.findings.size() >= kTopologyMaxFindings) {
                report.complete = false;
                return report;
            }
        }
    }
    return report;
}

// Merges all examined polygons and reads the gaps off as holes of the result. A hole belonging to
// a single polygon counts as well, unless another polygon fills it.
TopologyReport topology_gaps(const data::Dataset& dataset,
                             std::span<const std::uint64_t> positions) {
    TopologyReport report;
    std::vector<planar::Polygon> polygons;
    for (PolygonRecord& record : topology::polygon_records(dataset, positions)) {
        // The records are temporaries of this loop, so their polygons can be moved out; the boxes
        // are not needed here.
        std::move(record.polygons.begin(), record.polygons.end(), std::back_inserter(polygons));
    }
    if (polygons.empty()) return report;
    const planar::MultiPolygon merged = union_polygons(polygons);
    for (const planar::Polygon& polygon : merged.polygons) {
        for (const planar::Ring& hole : polygon.holes) {
            // The hole's ring becomes the outer ring of a polygon of its own, so the area and
            // interior point helpers can be used on it. Its direction does not matter, as
            // polygon_set_area takes absolute values.
            const planar::Polygon gap{hole, {}};
            if (!(topology::polygon_set_area(std::span(&gap, 1)) > kTopologyMinArea)) continue;
            report.findings.push_back({{}, topology::widest_interior_lonlat(std::span(&gap, 1))});
            if (report.findings.size() >= kTopologyMaxFindings) {
                report.complete = false;
                return report;
            }
        }
    }
    return report;
}

TopologyReport topology_covered_by(const data::Dataset& dataset,
                                   std::span<const std::uint64_t> positions,
                                   const data::Dataset& covering) {
    TopologyReport report;
    topology::Coverage coverage(covering);
    const std::vector<data::Feature>& features = dataset.features();
    for (const std::uint64_t position : topology::examined_positions(dataset, positions)) {
        // The dereference relies on examined_positions having dropped positions out of range and
        // features without geometry.
        const geom::Geometry& geometry = *features[position].geometry;
        std::vector<geom::Coord> points;
        if (const auto* point = std::get_if<geom::Point>(&geometry.value)) {
            points.push_back(point->c);
        } else if (const auto* many = std::get_if<geom::MultiPoint>(&geometry.value)) {
            points = many->points;
        } else {
            continue;
        }
        for (const geom::Coord lonlat : points) {
            if (!coverage.covers(lonlat)) report.findings.push_back({{position}, lonlat});
            // boxes_tested is a running total over all points so far, so it is assigned, not
            // added. The limit is looked at after each point, once that point's finding has been
            // recorded.
            report.work = coverage.boxes_tested();
            if (report.work > kTopologyMaxTests) {
                report.complete = false;
                return report;
            }
        }
        if (report.findings.size() >= kTopologyMaxFindings) {
            report.complete = false;
            return report;
        }
    }
    report.work = coverage.boxes_tested();
    return report;
}

}  // namespace orvella::analysis
