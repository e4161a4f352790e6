// The boundary loops of a HATCH. Its group codes recur for every path and
// edge, so the pairs are read in order by a cursor that only moves forward;
// every count is held to a limit before anything is reserved for it.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/order.hpp"
#include "data/dxf/drawing.hpp"

namespace orvella::data::dxf {

namespace {

constexpr double kMaxCount = 1000000.0;
constexpr std::size_t kMaxLoopPoints = 1000000;
constexpr std::size_t kMaxReserve = 65536;
constexpr std::size_t kMinSplineSamples = 16;
constexpr std::size_t kMaxSplineSamples = 4000;
constexpr double kFullTurnDegrees = 360.0;
constexpr double kDegree = 0.017453292519943295;

class PairCursor {
  public:
    explicit PairCursor(std::span<const DxfPair> pairs, std::size_t pos)
        : pairs_(pairs), pos_(pos) {}

    // The value of the next pair with the code at or after the position,
    // the position then past it; none when there is no such pair.
    std::optional<std::string_view> seek(std::int32_t code) {
        for (; pos_ < pairs_.size(); ++pos_) {
            if (pairs_[pos_].code == code) return pairs_[pos_++].value;
        }
        return std::nullopt;
    }
    // The value of the pair at the position when it has the code (the
    // position then past it).
    std::optional<std::string_view> next_is(std::int32_t code) {
        if (pos_ < pairs_.size() && pairs_[pos_].code == code) return pairs_[pos_++].value;
        return std::nullopt;
    }
    std::optional<double> seek_number(std::int32_t code) {
        const auto v = seek(code);
        return v ? parse_number(*v) : std::nullopt;
    }
    // A count of 0 ... 1,000,000, truncated.
    std::optional<std::size_t> seek_count(std::int32_t code) {
        const auto v = seek_number(code);
        if (!v || *v < 0.0 || *v > kMaxCount) return std::nullopt;
        return static_cast<std::size_t>(*v);
    }
    // A number truncated toward zero, held within the 64-bit range.
    std::optional<std::int64_t> seek_integer(std::int32_t code) {
        const auto v = seek_number(code);
        if (!v) return std::nullopt;
        return base::saturating_cast<std::int64_t>(*v);
    }
    // x from code c, then y from code c + 10 after it.
    std::optional<Coord3> next_point(std::int32_t code, double z) {
        const auto x = seek_number(code);
        if (!x) return std::nullopt;
        const auto y = seek_number(code + 10);
        if (!y) return std::nullopt;
        return Coord3{*x, *y, z};
    }
    // Whether the next pair is 73 reading as the number 0 (a clockwise edge);
    // a 73 pair is consumed either way.
    bool next_clockwise() {
        const auto v = next_is(73);
        if (!v) return false;
        const auto n = parse_number(*v);
        return n && *n == 0.0;
    }

  private:
    std::span<const DxfPair> pairs_;
    std::size_t pos_;
};

std::size_t reserve_size(std::size_t count) {
    return std::min(count, kMaxReserve);
}

std::optional<std::vector<Coord3>> polyline_path(PairCursor& cursor, double z) {
    const auto has_bulge = cursor.seek_number(72);
    if (!has_bulge) return std::nullopt;
    (void)cursor.next_is(73);  // the closed flag: the loop is closed anyway
    const auto count = cursor.seek_count(93);
    if (!count) return std::nullopt;
    std::vector<BulgeVertex> vertices;
    vertices.reserve(reserve_size(*count));
    for (std::size_t i = 0; i < *count; ++i) {
        const auto p = cursor.next_point(10, z);
        if (!p) return std::nullopt;
        double bulge = 0.0;
        if (*has_bulge != 0.0) {
            if (const auto b = cursor.next_is(42)) bulge = parse_number(*b).value_or(0.0);
        }
        vertices.push_back(BulgeVertex{p->x, p->y, z, bulge});
    }
    return expand_bulges(vertices, true);
}

std::optional<std::vector<Coord3>> line_edge(PairCursor& cursor, double z) {
    const auto a = cursor.next_point(10, z);
    if (!a) return std::nullopt;
    const auto b = cursor.next_point(11, z);
    if (!b) return std::nullopt;
    return std::vector<Coord3>{*a, *b};
}

struct EdgeAngles {
    double start = 0.0;
    double end = 0.0;
};

// Start (50) and end (51) angles, turned around for a clockwise edge.
std::optional<EdgeAngles> edge_angles(PairCursor& cursor) {
    const auto start = cursor.seek_number(50);
    if (!start) return std::nullopt;
    const auto end = cursor.seek_number(51);
    if (!end) return std::nullopt;
    if (cursor.next_clockwise()) return EdgeAngles{-*end, -*start};
    return EdgeAngles{*start, *end};
}

std::optional<std::vector<Coord3>> circular_arc_edge(PairCursor& cursor, double z) {
    const auto centre = cursor.next_point(10, z);
    if (!centre) return std::nullopt;
    const auto radius = cursor.seek_number(40);
    if (!radius) return std::nullopt;
    const auto angles = edge_angles(cursor);
    if (!angles) return std::nullopt;
    const double start = reduce_angle(angles->start, kFullTurnDegrees) * kDegree;
    const double sweep = sweep_between(angles->start, angles->end, kFullTurnDegrees) * kDegree;
    return arc_points(centre->x, centre->y, *radius, start, sweep, z);
}

// Segments of an arc of `degrees`: ceil(degrees / 360 * 72) within 2 ... 72.
std::size_t degree_segments(double degrees) {
    const double n = std::ceil(degrees / kFullTurnDegrees * 72.0);
    if (!(n > 2.0)) return 2;
    return n >= 72.0 ? 72 : static_cast<std::size_t>(n);
}

std::optional<std::vector<Coord3>> elliptic_arc_edge(PairCursor& cursor, double z) {
    const auto centre = cursor.next_point(10, z);
    if (!centre) return std::nullopt;
    const auto major = cursor.next_point(11, 0.0);
    if (!major) return std::nullopt;
    const auto ratio = cursor.seek_number(40);
    if (!ratio) return std::nullopt;
    const auto angles = edge_angles(cursor);
    if (!angles) return std::nullopt;
    const double s = reduce_angle(angles->start, kFullTurnDegrees);
    const double e =
        s + sweep_between(s, reduce_angle(angles->end, kFullTurnDegrees), kFullTurnDegrees);
    const Coord3 minor{-major->y * *ratio, major->x * *ratio, 0.0};
    const std::size_t n = degree_segments(e - s);
    return arc_points_degrees(s, e, n, *centre, *major, minor, z, 0, n);
}

std::optional<std::vector<Coord3>> spline_edge(PairCursor& cursor, double z) {
    const auto degree = cursor.seek_count(94);
    if (!degree) return std::nullopt;
    bool rational = false;
    if (const auto v = cursor.next_is(73)) rational = parse_number(*v).value_or(0.0) != 0.0;
    (void)cursor.next_is(74);  // periodic: not needed to draw it
    const auto knot_count = cursor.seek_count(95);
    if (!knot_count) return std::nullopt;
    const auto control_count = cursor.seek_count(96);
    if (!control_count) return std::nullopt;
    std::vector<double> knots;
    knots.reserve(reserve_size(*knot_count));
    for (std::size_t i = 0; i < *knot_count; ++i) {
        const auto k = cursor.seek_number(40);
        if (!k) return std::nullopt;
        knots.push_back(*k);
    }
    std::vector<Coord3> control;
    control.reserve(reserve_size(*control_count));
    std::vector<double> weights;
    if (rational) weights.reserve(reserve_size(*control_count));
    for (std::size_t i = 0; i < *control_count; ++i) {
        const auto p = cursor.next_point(10, z);
        if (!p) return std::nullopt;
        control.push_back(*p);
        if (rational) {
            double w = 1.0;
            if (const auto v = cursor.next_is(42)) w = parse_number(*v).value_or(1.0);
            weights.push_back(w);
        }
    }
    const std::size_t samples =
        std::clamp(*control_count * 8, kMinSplineSamples, kMaxSplineSamples);
    auto points =
        nurbs_points(static_cast<std::int64_t>(*degree), knots, control, weights, samples);
    if (!points) return control;
    return points;
}

double xy_distance(const Coord3& a, const Coord3& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Appends an edge to a loop: turned around when the loop ends nearer to the
// edge's last point, and without its first point when that repeats the
// loop's last one.
void chain_edge(std::vector<Coord3>& loop, std::vector<Coord3>& edge) {
    if (edge.empty()) return;
    std::size_t skip = 0;
    if (!loop.empty()) {
        const Coord3& last = loop.back();
        if (xy_distance(last, edge.back()) < xy_distance(last, edge.front()))
            std::reverse(edge.begin(), edge.end());
        if (xy_distance(last, edge.front()) < 1e-9) skip = 1;
    }
    loop.insert(loop.end(), edge.begin() + static_cast<std::ptrdiff_t>(skip), edge.end());
}

std::optional<std::vector<Coord3>> edge_path(PairCursor& cursor, double z) {
    const auto count = cursor.seek_count(93);
    if (!count) return std::nullopt;
    std::vector<Coord3> loop;
    for (std::size_t i = 0; i < *count; ++i) {
        const auto type = cursor.seek_integer(72);
        if (!type) return std::nullopt;
        std::optional<std::vector<Coord3>> edge;
        switch (*type) {
            case 1:
                edge = line_edge(cursor, z);
                break;
            case 2:
                edge = circular_arc_edge(cursor, z);
                break;
            case 3:
                edge = elliptic_arc_edge(cursor, z);
                break;
            case 4:
                edge = spline_edge(cursor, z);
                break;
            default:
                return std::nullopt;
        }
        if (!edge) return std::nullopt;
        chain_edge(loop, *edge);
        if (loop.size() > kMaxLoopPoints) return std::nullopt;
    }
    return loop;
}

}  // namespace

std::optional<std::vector<std::vector<Coord3>>> hatch_rings(std::span<const DxfPair> pairs) {
    const auto first =
        std::find_if(pairs.begin(), pairs.end(), [](const DxfPair& p) { return p.code == 91; });
    if (first == pairs.end()) return std::nullopt;
    const auto start = static_cast<std::size_t>(first - pairs.begin());
    // The path count is read by the cursor from the 91 pair itself.
    PairCursor cursor(pairs, start);
    const auto paths = cursor.seek_count(91);
    if (!paths) return std::nullopt;
    const double z = group_code_point(pairs, 10).value_or(Coord3{}).z;

    std::vector<std::vector<Coord3>> loops;
    loops.reserve(reserve_size(*paths));
    // Arc and spline edges make many points of few pairs: the loops of one
    // HATCH together hold no more points than a whole read may place.
    std::uint64_t points = 0;
    for (std::size_t i = 0; i < *paths; ++i) {
        const auto flags = cursor.seek_integer(92);
        if (!flags) return std::nullopt;
        auto loop = (*flags & 2) != 0 ? polyline_path(cursor, z) : edge_path(cursor, z);
        if (!loop || loop->size() > kMaxLoopPoints) return std::nullopt;
        points += loop->size();
        if (points > kMaxCoordinates) return std::nullopt;
        if (loop->size() >= 3) loops.push_back(std::move(*loop));
    }
    if (loops.empty()) return std::nullopt;
    return loops;
}

}  // namespace orvella::data::dxf
