#include "analysis/raster/idw.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/parallel.hpp"
#include "analysis/raster/grid_cells.hpp"
#include "analysis/raster/pixels.hpp"
#include "base/cores.hpp"
#include "base/order.hpp"
#include "base/saturate.hpp"

// The all-points, power-2 sums are the whole cost of a large grid; they are
// built for the wider vector units too and the best one the processor has is
// picked when the program starts. Each version does the same operations in
// the same order on every lane, so the cells do not depend on the version,
// nor on how the cells are shared out.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORVELLA_IDW_CLONES __attribute__((target_clones("avx2", "default")))
#define ORVELLA_IDW_AVX512 1
#else
#define ORVELLA_IDW_CLONES
#define ORVELLA_IDW_AVX512 0
#endif

namespace orvella::analysis {
namespace idw_cells {
namespace {

constexpr double kHitDistance = 1e-12;
constexpr double kInf = std::numeric_limits<double>::infinity();
// The sums take points four or eight at a time, as one vector per term.
using Quad = double __attribute__((vector_size(4 * sizeof(double))));
using Oct = double __attribute__((vector_size(8 * sizeof(double))));
// The same read from any double of an array.
using QuadAt = double __attribute__((vector_size(4 * sizeof(double)), aligned(8), may_alias));
using OctAt = double __attribute__((vector_size(8 * sizeof(double)), aligned(8), may_alias));
// The grouped sums keep eight lanes whatever the vector width.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kGroupStep = 4 * kLanes;
// Four squared distances whose product stays within the double range: the
// largest any grid may combine into one fraction.
constexpr double kGroupedDistance = 1e76;

struct Points {
    std::vector<double> x, y, value;
    std::size_t count() const { return x.size(); }
};

Points columns_of(std::span<const IdwSample> samples) {
    Points p;
    p.x.reserve(samples.size());
    p.y.reserve(samples.size());
    p.value.reserve(samples.size());
    for (const IdwSample& s : samples) {
        p.x.push_back(s.x);
        p.y.push_back(s.y);
        p.value.push_back(s.value);
    }
    return p;
}

struct Grid {
    const Points* points = nullptr;
    double min_x = 0.0;
    double max_y = 0.0;
    double cell = 0.0;
    double power = 2.0;
    std::size_t columns = 0;
    std::size_t keep = 0;  // the nearest points each cell uses
    // Every squared distance is below kGroupedDistance.
    bool grouped = false;
};

// What one computing thread reuses from cell to cell: the terms of the
// current row, per point (x times the row's cosine, the squared north-south
// distance), and the pairs of the nearest-point choice.
struct Scratch {
    std::size_t row = std::numeric_limits<std::size_t>::max();
    double cosine = 1.0;
    std::vector<double> xs, dy2;
    std::vector<std::pair<double, double>> nearest;  // (squared distance, value)
};

void start_row(const Grid& g, std::size_t row, Scratch& s) {
    s.row = row;
    const double y = g.max_y - (static_cast<double>(row) + 0.5) * g.cell;
    s.cosine = std::cos(y * (std::numbers::pi / 180.0));
    const Points& p = *g.points;
    s.xs.resize(p.count());
    s.dy2.resize(p.count());
    for (std::size_t i = 0; i < p.count(); ++i) {
        s.xs[i] = p.x[i] * s.cosine;
        const double dy = p.y[i] - y;
        s.dy2[i] = dy * dy;
    }
}

// The squared distance from point i to the centre whose x times the row's
// cosine is `xc`.
double squared_distance(const Scratch& s, std::size_t i, double xc) {
    const double dx = s.xs[i] - xc;
    return dx * dx + s.dy2[i];
}

// The value of the first point closer than the hit distance, if any is.
std::optional<double> hit_value(const Points& p, const Scratch& s, double xc) {
    for (std::size_t i = 0; i < p.count(); ++i) {
        if (std::sqrt(squared_distance(s, i, xc)) < kHitDistance) return p.value[i];
    }
    return std::nullopt;
}

struct Sums {
    double weights = 0.0;
    double weighted = 0.0;
};

// The points past the last whole vector, one by one.
void add_rest(Sums& sums, const Scratch& s, const double* value, std::size_t from,
              std::size_t count, double xc) {
    for (std::size_t i = from; i < count; ++i) {
        const double w = 1.0 / squared_distance(s, i, xc);
        sums.weights += w;
        sums.weighted += w * value[i];
    }
}

// The lanes' sums added up in lane order.
Sums lane_total(const double* weights, const double* weighted, std::size_t lanes) {
    Sums out;
    for (std::size_t k = 0; k < lanes; ++k) {
        out.weights += weights[k];
        out.weighted += weighted[k];
    }
    return out;
}

// Sum of 1 / d^2 and of value / d^2 over every point. These equal the
// (dmin / d)^2 weights up to the common factor dmin^2, which cancels: a
// distance of at least the hit distance keeps every term finite.
ORVELLA_IDW_CLONES
Sums power2_sums(const Scratch& s, const double* value, std::size_t count, double xc) {
    const double* xs = s.xs.data();
    const double* dy2 = s.dy2.data();
    const Quad centre = {xc, xc, xc, xc};
    const Quad one = {1.0, 1.0, 1.0, 1.0};
    Quad weights = {0.0, 0.0, 0.0, 0.0};
    Quad weighted = weights;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const Quad dx = *reinterpret_cast<const QuadAt*>(xs + i) - centre;
        const Quad w = one / (dx * dx + *reinterpret_cast<const QuadAt*>(dy2 + i));
        weights += w;
        weighted += w * *reinterpret_cast<const QuadAt*>(value + i);
    }
    double lanes[8];
    std::memcpy(lanes, &weights, sizeof weights);
    std::memcpy(lanes + 4, &weighted, sizeof weighted);
    Sums out = lane_total(lanes, lanes + 4, 4);
    add_rest(out, s, value, i, count, xc);
    return out;
}

// One step of the grouped sums over vectors V of lanes, read as At: with the
// squared distances a, b, c, e of the points at 0, stride, 2 stride and
// 3 stride, 1/a + 1/b + 1/c + 1/e is ((a + b) ce + (c + e) ab) / (abce), and
// likewise for the values: one division for four points of a lane.
template <class V, class At>
[[gnu::always_inline]] inline void add_group(const double* xs, const double* dy2,
                                             const double* value, std::size_t stride,
                                             const V& centre, const V& one, V& weights,
                                             V& weighted) {
    // Term k of the four, as vectors.
    const auto x = [&](std::size_t k) { return reinterpret_cast<const At*>(xs + k * stride); };
    const auto d = [&](std::size_t k) { return reinterpret_cast<const At*>(dy2 + k * stride); };
    const auto v = [&](std::size_t k) { return reinterpret_cast<const At*>(value + k * stride); };
    const V dxa = *x(0) - centre, dxb = *x(1) - centre;
    const V dxc = *x(2) - centre, dxe = *x(3) - centre;
    const V a = dxa * dxa + *d(0), b = dxb * dxb + *d(1);
    const V c = dxc * dxc + *d(2), e = dxe * dxe + *d(3);
    const V ab = a * b, ce = c * e;
    const V r = one / (ab * ce);
    weights += ((a + b) * ce + (c + e) * ab) * r;
    weighted += ((*v(0) * b + *v(1) * a) * ce + (*v(2) * e + *v(3) * c) * ab) * r;
}

// The grouped sums for grids whose distances keep abce finite (a product that
// falls to 0 comes from a distance below the hit distance, which the caller
// looks for): eight lanes as two vectors of four.
ORVELLA_IDW_CLONES
Sums grouped_sums_by_quads(const Scratch& s, const double* value, std::size_t count, double xc) {
    const double* xs = s.xs.data();
    const double* dy2 = s.dy2.data();
    const Quad centre = {xc, xc, xc, xc};
    const Quad one = {1.0, 1.0, 1.0, 1.0};
    Quad low = {0.0, 0.0, 0.0, 0.0};
    Quad low_weighted = low, high = low, high_weighted = low;
    std::size_t i = 0;
    for (; i + kGroupStep <= count; i += kGroupStep) {
        add_group<Quad, QuadAt>(xs + i, dy2 + i, value + i, kLanes, centre, one, low, low_weighted);
        add_group<Quad, QuadAt>(xs + i + 4, dy2 + i + 4, value + i + 4, kLanes, centre, one, high,
                                high_weighted);
    }
    double weights[kLanes], weighted[kLanes];
    std::memcpy(weights, &low, sizeof low);
    std::memcpy(weights + 4, &high, sizeof high);
    std::memcpy(weighted, &low_weighted, sizeof low_weighted);
    std::memcpy(weighted + 4, &high_weighted, sizeof high_weighted);
    Sums out = lane_total(weights, weighted, kLanes);
    add_rest(out, s, value, i, count, xc);
    return out;
}

#if ORVELLA_IDW_AVX512
// The same eight lanes as one vector.
__attribute__((target("avx512f"))) Sums grouped_sums_by_octs(const Scratch& s, const double* value,
                                                             std::size_t count, double xc) {
    const Oct centre = {xc, xc, xc, xc, xc, xc, xc, xc};
    const Oct one = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    Oct sum = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    Oct sum_weighted = sum;
    std::size_t i = 0;
    for (; i + kGroupStep <= count; i += kGroupStep) {
        add_group<Oct, OctAt>(s.xs.data() + i, s.dy2.data() + i, value + i, kLanes, centre, one,
                              sum, sum_weighted);
    }
    double weights[kLanes], weighted[kLanes];
    std::memcpy(weights, &sum, sizeof sum);
    std::memcpy(weighted, &sum_weighted, sizeof sum_weighted);
    Sums out = lane_total(weights, weighted, kLanes);
    add_rest(out, s, value, i, count, xc);
    return out;
}
#endif

Sums grouped_power2_sums(const Scratch& s, const double* value, std::size_t count, double xc) {
#if ORVELLA_IDW_AVX512
    static const bool octs = __builtin_cpu_supports("avx512f");
    if (octs) return grouped_sums_by_octs(s, value, count, xc);
#endif
    return grouped_sums_by_quads(s, value, count, xc);
}

double power2_cell(const Grid& g, const Scratch& s, double xc) {
    const Points& p = *g.points;
    const Sums sums = g.grouped ? grouped_power2_sums(s, p.value.data(), p.count(), xc)
                                : power2_sums(s, p.value.data(), p.count(), xc);
    // A point within the hit distance weighs at least 1 / (1e-12)^2 on its
    // own (the margin covers the rounding of the square root), and a NaN
    // weight hides any; only then is there a hit to look for.
    if (!(sums.weights < 0.99e24)) {
        if (const auto hit = hit_value(p, s, xc)) return *hit;
    }
    return sums.weighted / sums.weights;
}

// Orders NaN distances after every other.
bool nearer(const std::pair<double, double>& a, const std::pair<double, double>& b) {
    return a.first < b.first || (!std::isnan(a.first) && std::isnan(b.first));
}

double general_cell(const Grid& g, Scratch& s, double xc) {
    const Points& p = *g.points;
    s.nearest.resize(p.count());
    for (std::size_t i = 0; i < p.count(); ++i)
        s.nearest[i] = {squared_distance(s, i, xc), p.value[i]};
    if (g.keep < p.count()) {
        std::nth_element(s.nearest.begin(),
                         s.nearest.begin() + static_cast<std::ptrdiff_t>(g.keep - 1),
                         s.nearest.end(), nearer);
    }
    const std::span<const std::pair<double, double>> kept(s.nearest.data(), g.keep);
    double least = kInf;
    for (const auto& [d2, value] : kept) {
        if (std::sqrt(d2) < kHitDistance) return value;
        if (d2 < least) least = d2;
    }
    double weights = 0.0;
    double weighted = 0.0;
    const double half_power = g.power / 2.0;
    for (const auto& [d2, value] : kept) {
        // (dmin / d)^p from the squared distances.
        const double ratio = least / d2;
        const double w = g.power == 0.0   ? 1.0
                         : g.power == 2.0 ? ratio
                                          : std::pow(ratio, half_power);
        weights += w;
        weighted += w * value;
    }
    return weighted / weights;
}

void fill_cells(const Grid& g, std::size_t first, std::size_t end, float* out, Scratch& s) {
    const bool power2_all = g.power == 2.0 && g.keep == g.points->count();
    for (std::size_t i = first; i < end; ++i) {
        const std::size_t row = i / g.columns;
        if (row != s.row) start_row(g, row, s);
        const double x = g.min_x + (static_cast<double>(i % g.columns) + 0.5) * g.cell;
        const double xc = x * s.cosine;
        out[i] = stored_sample(power2_all ? power2_cell(g, s, xc) : general_cell(g, s, xc));
    }
}

// Whether every squared distance between a point and a cell centre of the
// box stays below kGroupedDistance (false when any coordinate is not finite).
bool distances_bounded(const Points& p, const geom::Extent& extent) {
    geom::Extent all = extent;
    for (std::size_t i = 0; i < p.count(); ++i) all.include(geom::Coord{p.x[i], p.y[i]});
    const double w = all.max_x - all.min_x;
    const double h = all.max_y - all.min_y;
    return w * w + h * h < kGroupedDistance;
}

// Every cell, shared out over `threads` in runs of whole cells; a failure in
// any thread is raised again here once all have stopped.
void compute(const Grid& g, std::size_t cells, unsigned threads, float* out) {
    const std::size_t runs = std::min<std::size_t>(cells, std::size_t{threads} * 16);
    const std::size_t per_run = (cells + runs - 1) / runs;
    parallel_runs(runs, threads, [&](std::size_t r) {
        Scratch scratch;
        const std::size_t first = r * per_run;
        fill_cells(g, first, std::min(cells, first + per_run), out, scratch);
    });
}

}  // namespace
}  // namespace idw_cells

base::Result<data::RasterGrid> idw_grid(std::span<const IdwSample> points,
                                        const geom::Extent& extent, double cell, double power,
                                        std::size_t neighbours, std::string name,
                                        const IdwOptions& options) {
    if (points.size() < 2) return base::fail("interpolation needs at least two points with values");
    const base::Result<GridShape> shape = grid_shape(extent, cell, kIdwMostCells);
    if (!shape) return base::fail(shape.error());
    const auto [columns, rows, cells] = *shape;
    if (base::sat_mul_u64(cells, points.size()) > kIdwMostWork) {
        return base::fail(shape->size_text() + " cells from " + std::to_string(points.size()) +
                          " points is too much work; use a larger cell size");
    }
    if (!(power >= 0.0 && std::isfinite(power)))
        return base::fail("the distance coefficient must be zero or more");

    const idw_cells::Points columns_of_points = idw_cells::columns_of(points);
    idw_cells::Grid g;
    g.points = &columns_of_points;
    g.min_x = extent.min_x;
    g.max_y = extent.max_y;
    g.cell = cell;
    g.power = power;
    g.columns = static_cast<std::size_t>(columns);
    g.keep = neighbours > 0 && neighbours < points.size() ? neighbours : points.size();
    g.grouped = idw_cells::distances_bounded(columns_of_points, extent);
    std::vector<float> samples(static_cast<std::size_t>(cells));
    const unsigned threads = options.threads != 0 ? options.threads : base::usable_cores();
    idw_cells::compute(g, samples.size(), threads, samples.data());

    std::vector<std::vector<float>> bands;
    bands.push_back(std::move(samples));
    return lonlat_float_grid(std::move(name), static_cast<std::uint32_t>(columns),
                             static_cast<std::uint32_t>(rows), std::move(bands), extent.min_x,
                             extent.max_y, cell);
}

geom::Extent padded_box(std::span<const IdwSample> samples) {
    geom::Extent box;
    for (const IdwSample& s : samples) {
        if (std::isfinite(s.x) && std::isfinite(s.y)) box.include(geom::Coord{s.x, s.y});
    }
    if (box.is_empty()) return box;
    const double pad_x = std::max(0.05 * (box.max_x - box.min_x), 0.01);
    const double pad_y = std::max(0.05 * (box.max_y - box.min_y), 0.01);
    return {box.min_x - pad_x, box.min_y - pad_y, box.max_x + pad_x, box.max_y + pad_y};
}

}  // namespace orvella::analysis
