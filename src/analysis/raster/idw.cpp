#include "analysis/raster/idw.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/raster/pixels.hpp"
#include "base/cores.hpp"
#include "base/order.hpp"
#include "base/saturate.hpp"

// The all-points, power-2 sums are the whole cost of a large grid; they are
// built for the wider vector units too and the best one the processor has is
// picked when the program starts. Every cell goes through the same version,
// so the grid does not depend on how the cells are shared out.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORVELLA_IDW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVELLA_IDW_CLONES
#endif

namespace orvella::analysis {
namespace idw_cells {
namespace {

constexpr double kHitDistance = 1e-12;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Points are summed this many at a time, as one vector per term.
constexpr std::size_t kLanes = 8;
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

Lanes splat(double v) {
    Lanes out;
    for (std::size_t k = 0; k < kLanes; ++k) out[k] = v;
    return out;
}

Lanes load(const double* p) {
    Lanes out;
    std::memcpy(&out, p, sizeof out);
    return out;
}

// Cells along a span: max(ceil(span / cell), 1), held to the 64-bit range.
std::uint64_t cells_along(double span, double cell) {
    const double n = std::ceil(span / cell);
    if (!(n >= 1.0)) return 1;
    if (n >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

// The points as columns, padded to whole vectors with points that weigh
// nothing (their squared north-south distance is infinite).
struct Points {
    std::size_t count = 0;
    std::size_t padded = 0;
    std::vector<double> x, y, value;
};

Points columns_of(std::span<const IdwSample> samples) {
    Points p;
    p.count = samples.size();
    p.padded = (samples.size() + kLanes - 1) / kLanes * kLanes;
    p.x.assign(p.padded, 0.0);
    p.y.assign(p.padded, 0.0);
    p.value.assign(p.padded, 0.0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        p.x[i] = samples[i].x;
        p.y[i] = samples[i].y;
        p.value[i] = samples[i].value;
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
};

// What one computing thread reuses from cell to cell.
struct Scratch {
    std::size_t row = std::numeric_limits<std::size_t>::max();
    double cosine = 1.0;
    double y = 0.0;
    std::vector<double> dy2;                         // per point, for the row
    std::vector<std::pair<double, double>> nearest;  // (squared distance, value)
};

void start_row(const Grid& g, std::size_t row, Scratch& s) {
    s.row = row;
    s.y = g.max_y - (static_cast<double>(row) + 0.5) * g.cell;
    s.cosine = std::cos(s.y * (std::numbers::pi / 180.0));
    const Points& p = *g.points;
    s.dy2.resize(p.padded);
    for (std::size_t i = 0; i < p.count; ++i) {
        const double dy = p.y[i] - s.y;
        s.dy2[i] = dy * dy;
    }
    std::fill(s.dy2.begin() + static_cast<std::ptrdiff_t>(p.count), s.dy2.end(), kInf);
}

double squared_distance(const Points& p, const Scratch& s, std::size_t i, double x) {
    const double dx = (p.x[i] - x) * s.cosine;
    return dx * dx + s.dy2[i];
}

// The value of the first point closer than the hit distance, if any is.
std::optional<double> hit_value(const Points& p, const Scratch& s, double x) {
    for (std::size_t i = 0; i < p.count; ++i) {
        if (std::sqrt(squared_distance(p, s, i, x)) < kHitDistance) return p.value[i];
    }
    return std::nullopt;
}

struct Sums {
    double weights = 0.0;
    double weighted = 0.0;
};

// Sum of 1 / d^2 and of value / d^2 over every point. These equal the
// (dmin / d)^2 weights up to the common factor dmin^2, which cancels: a
// distance of at least the hit distance keeps every term finite.
ORVELLA_IDW_CLONES
Sums power2_sums(const double* px, const double* dy2, const double* value, std::size_t padded,
                 double x, double cosine) {
    const Lanes xs = splat(x);
    const Lanes cs = splat(cosine);
    const Lanes ones = splat(1.0);
    Lanes weights = splat(0.0);
    Lanes weighted = splat(0.0);
    for (std::size_t i = 0; i < padded; i += kLanes) {
        const Lanes dx = (load(px + i) - xs) * cs;
        const Lanes w = ones / (dx * dx + load(dy2 + i));
        weights += w;
        weighted += w * load(value + i);
    }
    Sums out;
    for (std::size_t k = 0; k < kLanes; ++k) {
        out.weights += weights[k];
        out.weighted += weighted[k];
    }
    return out;
}

double power2_cell(const Grid& g, const Scratch& s, double x) {
    const Points& p = *g.points;
    const Sums sums = power2_sums(p.x.data(), s.dy2.data(), p.value.data(), p.padded, x, s.cosine);
    // A point within the hit distance weighs at least 1 / (1e-12)^2 on its
    // own (the margin covers the rounding of the square root), and a NaN
    // weight hides any; only then is there a hit to look for.
    if (!(sums.weights < 0.99e24)) {
        if (const auto hit = hit_value(p, s, x)) return *hit;
    }
    return sums.weighted / sums.weights;
}

// Orders NaN distances after every other.
bool nearer(const std::pair<double, double>& a, const std::pair<double, double>& b) {
    return a.first < b.first || (!std::isnan(a.first) && std::isnan(b.first));
}

double general_cell(const Grid& g, Scratch& s, double x) {
    const Points& p = *g.points;
    s.nearest.resize(p.count);
    for (std::size_t i = 0; i < p.count; ++i)
        s.nearest[i] = {squared_distance(p, s, i, x), p.value[i]};
    if (g.keep < p.count) {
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

float stored(double value) {
    const float f = base::f64_to_f32(value);
    return std::isfinite(f) ? f : ANALYSIS_NODATA;
}

void fill_cells(const Grid& g, std::size_t first, std::size_t end, float* out, Scratch& s) {
    const bool power2_all = g.power == 2.0 && g.keep == g.points->count;
    for (std::size_t i = first; i < end; ++i) {
        const std::size_t row = i / g.columns;
        if (row != s.row) start_row(g, row, s);
        const double x = g.min_x + (static_cast<double>(i % g.columns) + 0.5) * g.cell;
        out[i] = stored(power2_all ? power2_cell(g, s, x) : general_cell(g, s, x));
    }
}

// Every cell, shared out over `threads` in runs of whole cells; a failure in
// any thread is raised again here once all have stopped.
void compute(const Grid& g, std::size_t cells, unsigned threads, float* out) {
    const std::size_t runs = std::min<std::size_t>(cells, std::size_t{threads} * 16);
    const std::size_t per_run = (cells + runs - 1) / runs;
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto body = [&](const tbb::blocked_range<std::size_t>& range) {
        try {
            Scratch scratch;
            for (std::size_t r = range.begin(); r != range.end(); ++r) {
                const std::size_t first = r * per_run;
                fill_cells(g, first, std::min(cells, first + per_run), out, scratch);
            }
        } catch (...) {
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    if (threads <= 1) {
        body(tbb::blocked_range<std::size_t>(0, runs));
    } else {
        tbb::task_arena arena(static_cast<int>(threads));
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs, 1), body,
                              tbb::simple_partitioner());
        });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace
}  // namespace idw_cells

base::Result<data::RasterGrid> idw_grid(std::span<const IdwSample> points,
                                        const geom::Extent& extent, double cell, double power,
                                        std::size_t neighbours, std::string name,
                                        const IdwOptions& options) {
    if (points.size() < 2) return base::fail("interpolation needs at least two points with values");
    if (!(std::isfinite(cell) && cell > 0.0)) return base::fail("the cell size must be positive");
    if (!(extent.min_x <= extent.max_x && extent.min_y <= extent.max_y))
        return base::fail("the area to interpolate over is empty");
    const std::uint64_t columns = idw_cells::cells_along(extent.max_x - extent.min_x, cell);
    const std::uint64_t rows = idw_cells::cells_along(extent.max_y - extent.min_y, cell);
    const std::uint64_t cells = base::sat_mul_u64(columns, rows);
    if (cells > kIdwMostCells)
        return base::fail(std::to_string(columns) + " × " + std::to_string(rows) +
                          " cells is too many; use a larger cell size");
    if (base::sat_mul_u64(cells, points.size()) > kIdwMostWork) {
        return base::fail(std::to_string(columns) + " × " + std::to_string(rows) + " cells from " +
                          std::to_string(points.size()) +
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
    std::vector<float> samples(static_cast<std::size_t>(cells));
    const unsigned threads = options.threads != 0 ? options.threads : base::usable_cores();
    idw_cells::compute(g, samples.size(), threads, samples.data());

    data::GridParts parts;
    parts.name = std::move(name);
    parts.width = static_cast<std::uint32_t>(columns);
    parts.height = static_cast<std::uint32_t>(rows);
    parts.bands.push_back(std::move(samples));
    parts.georef = data::GeoTransform{extent.min_x, extent.max_y, cell, -cell};
    parts.crs = data::Crs::lonlat();
    parts.nodata = static_cast<double>(ANALYSIS_NODATA);
    parts.sample_type = "Float32";
    return data::RasterGrid::make(std::move(parts));
}

}  // namespace orvella::analysis
