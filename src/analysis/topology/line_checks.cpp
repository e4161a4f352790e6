// The checks over lines: crossings of a line or ring with itself, and line
// ends left hanging.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/topology/predicates.hpp"
#include "analysis/topology/topology.hpp"
#include "analysis/topology/topology_internal.hpp"
#include "base/order.hpp"
#include "base/saturate.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis {
namespace {

using Coord = geom::Coord;

// The smaller and the larger of two values, a value that is not a number
// left out (both out: +inf and -inf, an empty span).
std::pair<double, double> span_of(double a, double b) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double lo = std::fmin(a, b);
    const double hi = std::fmax(a, b);
    return {std::isnan(lo) ? inf : lo, std::isnan(hi) ? -inf : hi};
}

struct Crossing {
    std::optional<Coord> at;  // metres
    bool too_many_tests = false;
};

// The first crossing of the stored segments of one line or ring with each
// other, found by a sweep along x.
Crossing first_crossing(const std::vector<Coord>& points, bool ring) {
    Crossing out;
    if (points.size() < 3) return out;
    const std::size_t segments = points.size() - 1;
    std::vector<std::pair<double, double>> spans(segments);
    for (std::size_t i = 0; i < segments; ++i) spans[i] = span_of(points[i].x, points[i + 1].x);
    std::vector<std::size_t> order(segments);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return base::total_less(spans[a].first, spans[b].first);
    });
    std::uint64_t tests = 0;
    for (std::size_t a = 0; a < segments; ++a) {
        const std::size_t s = order[a];
        for (std::size_t b = a + 1; b < segments && spans[order[b]].first <= spans[s].second; ++b) {
            if (++tests > kTopologyMaxTests) {
                out.too_many_tests = true;
                return out;
            }
            const std::size_t t = order[b];
            const std::size_t low = std::min(s, t);
            const std::size_t high = std::max(s, t);
            if (high - low == 1) continue;
            if (ring && low == 0 && high == segments - 1) continue;
            out.at = topology::segment_crossing(points[s], points[s + 1], points[t], points[t + 1]);
            if (out.at) return out;
        }
    }
    return out;
}

// The lines a feature's self-crossings are looked for in, in Web Mercator,
// each with whether it is a polygon ring.
std::vector<std::pair<std::vector<Coord>, bool>> crossing_paths(const geom::Geometry& lonlat) {
    std::vector<std::pair<std::vector<Coord>, bool>> out;
    if (lonlat.layer_kind() == geom::GeometryType::Point) return out;
    const geom::Geometry metres = lonlat.to_web_mercator();
    if (const auto* lines = std::get_if<geom::MultiLineString>(&metres.value)) {
        for (const geom::Line& line : lines->lines) out.emplace_back(line, false);
    } else if (const auto* polygons = std::get_if<geom::MultiPolygon>(&metres.value)) {
        for (const geom::Polygon& polygon : polygons->polygons) {
            for (const geom::Ring& ring : polygon) out.emplace_back(ring, true);
        }
    }
    return out;
}

// ---- dangles ----

// The Web Mercator scale at 85° of latitude: how far a tolerance on the
// ground can reach in the plane where the grid is laid.
constexpr double kCos85 = 0.08715574274765814;
// The Web Mercator scale at the latitude limit, the smallest any end can
// have: a tolerance reaches at most this far in the plane, so segments are
// registered this far out, and no segment an end can reach is missed.
const double kCosMaxLat = std::cos(geom::kWebMercatorMaxLat * std::numbers::pi / 180.0);

struct CellKey {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const CellKey&) const = default;
};
struct DangleLine {
    std::size_t record = 0;
    const std::vector<Coord>* points = nullptr;
};

struct Grid {
    Coord origin;
    double cell = 1.0;

    std::int64_t index(double value, double start) const {
        return base::saturating_cast<std::int64_t>(std::floor((value - start) / cell));
    }
    CellKey key(Coord c) const { return {index(c.x, origin.x), index(c.y, origin.y)}; }
};

// The cells from `from` to `to` on one axis (none when `to` is before it),
// saturating.
std::uint64_t cells_between(std::int64_t from, std::int64_t to) {
    if (to < from) return 0;
    return base::sat_add_u64(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from), 1);
}

// A segment's reach on the grid: the cells from `from` to `to` (inclusive)
// on both axes, its line and its place in the line.
struct SegmentCells {
    CellKey from, to;
    std::uint32_t line = 0;
    std::uint64_t segment = 0;
};

// Consecutive segments of one line registered in a cell: `count` segments
// from `first` on.
struct SegmentRun {
    std::uint64_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t line = 0;
};

// The segment's run appended to the cell's list, or the cell's last run
// grown by it when that run is of the same line and ends just before it.
void add_segment(std::vector<SegmentRun>& runs, std::uint32_t line, std::uint64_t segment) {
    if (!runs.empty()) {
        SegmentRun& last = runs.back();
        if (last.line == line && last.first + last.count == segment) {
            ++last.count;
            return;
        }
    }
    runs.push_back({segment, 1, line});
}

// The segment runs registered in each cell, in registration order. Over a
// grid of few cells the lists are kept cell by cell; a grid of many cells
// only comes of a tolerance far beyond the layer's size, whose few segments
// each reach most of it, and there a cell's list is gathered from the
// segments themselves (each segment looked at counted as work).
class CellRuns {
  public:
    static constexpr std::uint64_t kMostKeptCells = std::uint64_t{1} << 21;

    explicit CellRuns(std::vector<SegmentCells> segments) : segments_(std::move(segments)) {
        if (segments_.empty()) return;
        low_ = segments_.front().from;
        high_ = segments_.front().to;
        for (const SegmentCells& s : segments_) {
            low_ = {std::min(low_.x, s.from.x), std::min(low_.y, s.from.y)};
            high_ = {std::max(high_.x, s.to.x), std::max(high_.y, s.to.y)};
        }
        rows_ = cells_between(low_.y, high_.y);
        const std::uint64_t cells = base::sat_mul_u64(cells_between(low_.x, high_.x), rows_);
        if (cells > kMostKeptCells) return;
        kept_.resize(cells);
        for (const SegmentCells& s : segments_) {
            for (std::int64_t x = s.from.x; x <= s.to.x; ++x) {
                for (std::int64_t y = s.from.y; y <= s.to.y; ++y)
                    add_segment(kept_[offset({x, y})], s.line, s.segment);
            }
        }
    }

    // The runs of the cell; `work` grows by the segments looked at to
    // gather them.
    std::span<const SegmentRun> at(CellKey cell, std::uint64_t& work) {
        if (!(low_.x <= cell.x && cell.x <= high_.x && low_.y <= cell.y && cell.y <= high_.y))
            return {};
        if (!kept_.empty()) return kept_[offset(cell)];
        work = base::sat_add_u64(work, segments_.size());
        gathered_.clear();
        for (const SegmentCells& s : segments_) {
            if (s.from.x <= cell.x && cell.x <= s.to.x && s.from.y <= cell.y && cell.y <= s.to.y)
                add_segment(gathered_, s.line, s.segment);
        }
        return gathered_;
    }

  private:
    std::size_t offset(CellKey cell) const {
        return static_cast<std::size_t>(
            (static_cast<std::uint64_t>(cell.x) - static_cast<std::uint64_t>(low_.x)) * rows_ +
            (static_cast<std::uint64_t>(cell.y) - static_cast<std::uint64_t>(low_.y)));
    }

    std::vector<SegmentCells> segments_;  // in registration order
    CellKey low_, high_;
    std::uint64_t rows_ = 0;
    std::vector<std::vector<SegmentRun>> kept_;
    std::vector<SegmentRun> gathered_;
};

bool near_far_part(const std::vector<Coord>& line, bool from_last, Coord end, double reach) {
    const std::size_t n = line.size();
    auto at = [&](std::size_t k) { return from_last ? line[n - 1 - k] : line[k]; };
    const double reach2 = reach * reach;
    double walked = 0.0;
    for (std::size_t k = 1; k < n; ++k) {
        walked += std::hypot(at(k).x - at(k - 1).x, at(k).y - at(k - 1).y);
        if (!(walked > 2.0 * reach)) continue;
        if (k == n - 1) return topology::segment_distance_squared(end, at(k), at(k)) <= reach2;
        for (std::size_t m = k; m + 1 < n; ++m) {
            if (topology::segment_distance_squared(end, at(m), at(m + 1)) <= reach2) return true;
        }
        return false;
    }
    return false;
}

}  // namespace

TopologyReport topology_self_intersections(const data::Dataset& dataset,
                                           std::span<const std::uint64_t> positions) {
    TopologyReport report;
    const std::vector<data::Feature>& features = dataset.features();
    for (const std::uint64_t position : topology::examined_positions(dataset, positions)) {
        for (const auto& [points, ring] : crossing_paths(*features[position].geometry)) {
            const Crossing crossing = first_crossing(points, ring);
            if (crossing.at) {
                report.findings.push_back({{position}, topology::to_lonlat(*crossing.at)});
                break;
            }
            if (crossing.too_many_tests) {
                report.findings.push_back({{position}, topology::to_lonlat(points.front())});
                break;
            }
        }
        if (report.findings.size() >= kTopologyMaxFindings) {
            report.complete = false;
            return report;
        }
    }
    return report;
}

TopologyReport topology_dangles(const data::Dataset& dataset,
                                std::span<const std::uint64_t> positions, double tolerance_m) {
    TopologyReport report;
    if (!(tolerance_m >= 0.0)) tolerance_m = 0.0;
    // The line records: each examined line feature in Web Mercator.
    struct LineRecord {
        std::uint64_t position = 0;
        std::vector<std::vector<Coord>> lines;
    };
    std::vector<LineRecord> records;
    const std::vector<data::Feature>& features = dataset.features();
    geom::Extent box;
    for (const std::uint64_t position : topology::examined_positions(dataset, positions)) {
        if (!std::holds_alternative<geom::MultiLineString>(features[position].geometry->value))
            continue;
        geom::Geometry metres = features[position].geometry->to_web_mercator();
        auto& lines = std::get<geom::MultiLineString>(metres.value).lines;
        for (const auto& line : lines) {
            for (const Coord c : line) topology::include_finite(box, c);
        }
        records.push_back({position, std::move(lines)});
    }

    Grid grid;
    double side = 1.0;
    if (!box.is_empty()) {
        grid.origin = {box.min_x, box.min_y};
        side = std::max({box.max_x - box.min_x, box.max_y - box.min_y, 1.0});
    }
    const double reach = tolerance_m / kCos85;
    grid.cell = std::max({side / 512.0, std::min(reach, side), 1e-6});
    const double registered = tolerance_m / kCosMaxLat;

    // Every line of two points or more, numbered in registration order.
    std::vector<DangleLine> lines;
    std::vector<std::vector<std::uint32_t>> line_ids(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
        line_ids[r].assign(records[r].lines.size(), std::numeric_limits<std::uint32_t>::max());
        for (std::size_t l = 0; l < records[r].lines.size(); ++l) {
            if (records[r].lines[l].size() < 2) continue;
            line_ids[r][l] = static_cast<std::uint32_t>(lines.size());
            lines.push_back({r, &records[r].lines[l]});
        }
    }
    // Each segment's cells, reached by its box grown by the registration
    // reach, counted before any cell is filled, so a grid past the limit is
    // never built. A segment with an end that is not a place is at no
    // distance from anything and reaches no cell.
    std::vector<SegmentCells> segments;
    std::uint64_t work = 0;
    for (std::uint32_t id = 0; id < lines.size(); ++id) {
        const std::vector<Coord>& points = *lines[id].points;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            if (!geom::is_finite(points[i]) || !geom::is_finite(points[i + 1])) continue;
            const auto [x0, x1] = span_of(points[i].x, points[i + 1].x);
            const auto [y0, y1] = span_of(points[i].y, points[i + 1].y);
            const SegmentCells span{{grid.index(x0 - registered, grid.origin.x),
                                     grid.index(y0 - registered, grid.origin.y)},
                                    {grid.index(x1 + registered, grid.origin.x),
                                     grid.index(y1 + registered, grid.origin.y)},
                                    id,
                                    i};
            const std::uint64_t cells = base::sat_mul_u64(cells_between(span.from.x, span.to.x),
                                                          cells_between(span.from.y, span.to.y));
            work = base::sat_add_u64(work, cells);
            if (work > kTopologyMaxTests) {
                report.complete = false;
                report.work = work;
                return report;
            }
            if (cells > 0) segments.push_back(span);
        }
    }
    CellRuns cells(std::move(segments));

    for (std::size_t r = 0; r < records.size(); ++r) {
        for (std::size_t l = 0; l < records[r].lines.size(); ++l) {
            const std::vector<Coord>& line = records[r].lines[l];
            if (line.size() < 2 || line.front() == line.back()) continue;
            for (const bool from_last : {false, true}) {
                const Coord end = from_last ? line.back() : line.front();
                // An end that is not a place cannot be reported or reached.
                if (!geom::is_finite(end)) continue;
                const std::span<const SegmentRun> runs = cells.at(grid.key(end), work);
                if (work > kTopologyMaxTests) {
                    report.complete = false;
                    report.work = work;
                    return report;
                }
                const double latitude =
                    2.0 * std::atan(std::exp(end.y / geom::kWebMercatorRadius)) -
                    std::numbers::pi / 2.0;
                // Capped at the registration reach, which only rounding at
                // the latitude limit could pass.
                const double near =
                    std::min(tolerance_m / std::max(std::cos(latitude), 0.01), registered);
                const double near2 = near * near;
                bool connected = near_far_part(line, from_last, end, near);
                for (std::size_t k = 0; !connected && k < runs.size(); ++k) {
                    const SegmentRun& run = runs[k];
                    if (run.line == line_ids[r][l]) continue;
                    const std::vector<Coord>& other = *lines[run.line].points;
                    for (std::uint64_t i = run.first; i < run.first + run.count; ++i) {
                        // Each segment test is one unit of work, counted
                        // before it is made.
                        if (++work > kTopologyMaxTests) {
                            report.complete = false;
                            report.work = work;
                            return report;
                        }
                        if (topology::segment_distance_squared(end, other[i], other[i + 1]) <=
                            near2) {
                            connected = true;
                            break;
                        }
                    }
                }
                if (!connected)
                    report.findings.push_back({{records[r].position}, topology::to_lonlat(end)});
            }
        }
        if (report.findings.size() >= kTopologyMaxFindings) {
            report.complete = false;
            report.work = work;
            return report;
        }
    }
    report.work = work;
    return report;
}

}  // namespace orvella::analysis
