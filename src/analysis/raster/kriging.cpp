/*
 * Estimates a value and its variance for each cell of a longitude/latitude grid by ordinary
 * kriging. kriging_grid checks the request, settles the neighbour and thread counts and hands out
 * runs of rows. For each cell, fill_row picks the nearest samples and kriging_predict builds and
 * solves a linear system from the variogram, falling back to an inverse distance mean when the
 * solver gives up. Threads share the read-only Grid and write separate rows of the two output
 * bands, while each run has its own scratch memory. Variogram defaults and the merging of samples
 * at one place are separate helpers for preparing the input.
 */
#include "analysis/raster/kriging.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/order.hpp"
#include "analysis/parallel.hpp"
#include "analysis/raster/grid_cells.hpp"
#include "analysis/raster/pixels.hpp"
#include "base/cores.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::analysis {
namespace {
namespace kriging_solve {

constexpr double kHitDistance = 1e-10;
constexpr double kHitOffset = 1e-8;
// An absolute limit works here because the semivariances are divided by system_scale before
// solving.
constexpr double kSmallestPivot = 1e-12;
constexpr double kNearDistance = 1e-12;
constexpr std::size_t kDefaultNeighbours = 12;

constexpr std::pair<std::string_view, VariogramModel> kModelNames[] = {
    {"spherical", VariogramModel{VariogramModel::Spherical}},
    {"exponential", VariogramModel{VariogramModel::Exponential}},
    {"gaussian", VariogramModel{VariogramModel::Gaussian}},
};

// The scale the system is divided by so that its entries stay near 1.
double system_scale(const Variogram& v) {
    double u = std::fmax(v.sill, v.nugget);  // a NaN gives way to the other
    // A zero, negative or infinite scale becomes 1, so the division by it in kriging_predict stays
    // defined.
    return std::isfinite(u) && u > 0.0 ? u : 1.0;
}

// The inverse squared distance mean, used where the system cannot be solved.
KrigingEstimate fallback(std::span<const KrigingNeighbour> neighbours, const Variogram& v) {
    double nearest = std::numeric_limits<double>::infinity();
    for (const KrigingNeighbour& n : neighbours) nearest = std::fmin(nearest, n.distance);
    double weights = 0.0;
    double weighted = 0.0;
    for (const KrigingNeighbour& n : neighbours) {
        double w = 1.0;
        if (n.distance > kNearDistance) {
            // The nearest neighbour gets weight 1 and the others less: distances 1 and 2 with
            // values 10 and 20 weigh 1 and 0.25, giving 15 / 1.25 = 12.
            const double ratio = nearest / n.distance;
            w = ratio * ratio;
        }
        weights += w;
        weighted += w * n.value;
    }
    // Infinite distances make the ratio NaN, and the comparison then fails too, so the first
    // neighbour's value is used; the list must not be empty.
    const double prediction = weights > 0.0 ? weighted / weights : neighbours.front().value;
    return {prediction, v.sill};
}

bool usable_pivot(double p) {
    const double magnitude = std::fabs(p);
    return std::isfinite(magnitude) && magnitude >= kSmallestPivot;
}

// Solves the size x size system in place by Gaussian elimination with partial
// pivoting; false when a pivot, a factor or a diagonal element rules it out.
bool solve(KrigingWorkspace& w, std::size_t size) {
    double* a = w.matrix.data();
    double* b = w.rhs.data();
    const auto at = [&](std::size_t row, std::size_t col) -> double& {
        // Rows are packed at a stride of size, not of the largest system, and kriging_predict must
        // fill the matrix with the same stride.
        return a[row * size + col];
    };
    for (std::size_t k = 0; k < size; ++k) {
        // Row exchange is essential here: the semivariance at distance 0 is 0, so the system
        // starts with a zero diagonal and the first step would fail without it.
        std::size_t pivot = k;
        double largest = std::fabs(at(k, k));
        for (std::size_t i = k + 1; i < size; ++i) {
            const double magnitude = std::fabs(at(i, k));
            if (magnitude > largest) {
                largest = magnitude;
                pivot = i;
            }
        }
        // A NaN entry is never larger, so a NaN column leaves the diagonal
        // itself, which the test below turns down.
        if (!usable_pivot(at(pivot, k))) return false;
        if (pivot != k) {
            for (std::size_t col = 0; col < size; ++col) std::swap(at(k, col), at(pivot, col));
            // The right-hand side moves with its row, otherwise the equations would be mixed up.
            std::swap(b[k], b[pivot]);
        }
        const double diagonal = at(k, k);
        for (std::size_t i = k + 1; i < size; ++i) {
            // The factor is taken before the row is updated, because the loop below overwrites
            // at(i, k).
            const double factor = at(i, k) / diagonal;
            if (!std::isfinite(factor)) return false;
            for (std::size_t col = k; col < size; ++col) at(i, col) -= factor * at(k, col);
            b[i] -= factor * b[k];
        }
    }
    double* x = w.solution.data();
    // Back substitution from the last unknown up, since each row needs the solutions to its right.
    // Testing before decrementing lets the unsigned index reach row 0 without wrapping.
    for (std::size_t row = size; row-- > 0;) {
        const double diagonal = at(row, row);
        if (!usable_pivot(diagonal)) return false;
        double sum = b[row];
        for (std::size_t col = row + 1; col < size; ++col) sum -= at(row, col) * x[col];
        x[row] = sum / diagonal;
    }
    return true;
}

// What one computing thread reuses from cell to cell.
struct Scratch {
    KrigingWorkspace workspace;
    std::vector<KrigingNeighbour> neighbours;
};

// Orders NaN distances after every other, so the selection stays well
// defined whatever the distances are.
bool nearer(const KrigingNeighbour& a, const KrigingNeighbour& b) {
    return a.distance < b.distance || (!std::isnan(a.distance) && std::isnan(b.distance));
}

// What the runs share while computing. It holds a view and a pointer, not copies, so the samples
// and the variogram must outlive the runs.
struct Grid {
    std::span<const KrigingSample> samples;
    const Variogram* variogram = nullptr;
    double min_x = 0.0;
    double max_y = 0.0;
    double cell = 0.0;
    std::size_t columns = 0;
    // Must be at least 1, since fill_row selects up to position keep - 1.
    std::size_t keep = 0;
};

void fill_row(const Grid& g, std::size_t row, Scratch& s, float* prediction, float* variance) {
    // Cell centres lie half a cell in from the edge: with max_y 50 and cell 0.5, row 0 is at 49.75
    // and row 1 at 49.25.
    const double y = g.max_y - (static_cast<double>(row) + 0.5) * g.cell;
    // East-west differences shrink with latitude, to half at 60 degrees. The floor keeps the
    // factor above zero at the poles, and one factor serves the whole row because it depends on y
    // alone.
    const double c = std::fmax(std::fabs(std::cos(y * (std::numbers::pi / 180.0))), 1e-6);
    for (std::size_t col = 0; col < g.columns; ++col) {
        const double x = g.min_x + (static_cast<double>(col) + 0.5) * g.cell;
        // The list was cut to keep entries for the previous cell, so it is brought back to full
        // length before being refilled.
        s.neighbours.resize(g.samples.size());
        for (std::size_t i = 0; i < g.samples.size(); ++i) {
            const KrigingSample& p = g.samples[i];
            const double dx = (p.x - x) * c;
            const double dy = p.y - y;
            // The position is stored unshrunk, because kriging_predict applies the factor itself
            // to differences between neighbours.
            s.neighbours[i] = {std::sqrt(dx * dx + dy * dy), p.value, p.x, p.y};
        }
        if (g.keep < s.neighbours.size()) {
            // This only partitions the list: the nearest keep entries come first in no set order,
            // which is cheaper than a full sort for each cell.
            std::nth_element(s.neighbours.begin(),
                             s.neighbours.begin() + static_cast<std::ptrdiff_t>(g.keep - 1),
                             s.neighbours.end(), nearer);
            s.neighbours.resize(g.keep);
        }
        const KrigingEstimate e = kriging_predict(x, y, s.neighbours, *g.variogram, c, s.workspace);
        // Cells are stored row by row, so runs over different rows never write the same element.
        const std::size_t i = row * g.columns + col;
        prediction[i] = stored_sample(e.prediction);
        variance[i] = stored_sample(e.variance);
    }
}

}  // namespace kriging_solve
}  // namespace

std::optional<VariogramModel> VariogramModel::parse(std::string_view text) {
    return base::text::lookup_word(text, kriging_solve::kModelNames);
}

const char* VariogramModel::name() const {
    switch (kind) {
        case Exponential:
            return "Exponential";
        case Gaussian:
            return "Gaussian";
        case Spherical:
            break;
    }
    // Spherical leaves the switch by break and shares this return with any kind that has no case.
    return "Spherical";
}

Variogram Variogram::defaults(std::span<const KrigingSample> samples, const geom::Extent& extent,
                              VariogramModel model) {
    Variogram v;
    v.model = model;
    if (samples.empty()) return v;
    const double n = static_cast<double>(samples.size());
    double sum = 0.0;
    for (const KrigingSample& s : samples) sum += s.value;
    const double mean = sum / n;
    double squares = 0.0;
    for (const KrigingSample& s : samples) squares += (s.value - mean) * (s.value - mean);
    // Divides by n - 1, or by 1 for a single sample: values 1, 2 and 3 give 2 / 2 = 1.
    const double variance = squares / (samples.size() > 1 ? n - 1.0 : 1.0);
    // Equal values have no variance, and a sill of 0 would make the model flat, so 1 stands in.
    v.sill = std::isfinite(variance) && variance > 1e-12 ? variance : 1.0;
    double diagonal = 0.0;
    // Reversed or NaN bounds fail this test and leave the diagonal at 0, which makes the range 1.
    if (extent.min_x <= extent.max_x && extent.min_y <= extent.max_y) {
        // Squared and summed as they are: a diagonal past the double range is
        // no diagonal.
        const double w = extent.max_x - extent.min_x;
        const double h = extent.max_y - extent.min_y;
        diagonal = std::sqrt(w * w + h * h);
    }
    // The range is a third of the diagonal: an extent of 3 by 4 degrees has diagonal 5 and range
    // about 1.67.
    v.range = std::isfinite(diagonal) && diagonal > 1e-6 ? diagonal / 3.0 : 1.0;
    v.nugget = 0.0;
    return v;
}

double Variogram::gamma(double d) const {
    // Distance 0 gives 0 without the nugget, which therefore acts as a jump just above zero
    // distance.
    if (!(d > 0.0) || !std::isfinite(d)) return 0.0;
    const double h = std::fmax(nugget, 0.0);
    // The sill is the total height including the nugget: sill 10 and nugget 2 leave 8 for the
    // curve. A sill below the nugget leaves 0, not a falling curve.
    const double p = std::fmax(sill - h, 0.0);
    const double r = std::fmax(range, 1e-9);
    const double b = d / r;
    switch (model.kind) {
        case VariogramModel::Exponential:
            // The factor 3 brings the curve to about 95% of its rise at d equal to the range, as 1
            // - exp(-3) is about 0.95; it has no point where it becomes flat.
            return h + p * (1.0 - std::exp(-3.0 * b));
        case VariogramModel::Gaussian:
            return h + p * (1.0 - std::exp(-3.0 * b * b));
        case VariogramModel::Spherical:
            break;
    }
    // The cubic turns down past the range, so the value is held at the top from there on. The two
    // parts meet, since 1.5 - 0.5 = 1 at b = 1.
    if (d >= r) return h + p;
    return h + p * (1.5 * b - 0.5 * b * b * b);
}

KrigingEstimate kriging_predict(double x, double y, std::span<const KrigingNeighbour> neighbours,
                                const Variogram& variogram, double c, KrigingWorkspace& workspace) {
    // The cap limits only the system; the hit test and the fallback still look at every neighbour
    // passed in.
    const std::size_t m = std::min(neighbours.size(), kKrigingMostNeighbours);
    if (m == 0) return {0.0, variogram.sill};
    for (const KrigingNeighbour& n : neighbours) {
        // The unshrunk offsets are tested too, because near a pole the shrunk distance says
        // little: with c at 1e-6, points 1e-5 degrees of longitude apart have distance 1e-11 yet
        // are not the same place.
        if (n.distance < kriging_solve::kHitDistance &&
            std::fabs(n.x - x) < kriging_solve::kHitOffset &&
            std::fabs(n.y - y) < kriging_solve::kHitOffset)
            return {n.value, 0.0};
    }
    const double u = kriging_solve::system_scale(variogram);
    // One unknown weight for each neighbour, plus a multiplier that enforces the sum of the
    // weights.
    const std::size_t size = m + 1;
    double* a = workspace.matrix.data();
    double* b = workspace.rhs.data();
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t k = 0; k < m; ++k) {
            const double dx = (neighbours[j].x - neighbours[k].x) * c;
            const double dy = neighbours[j].y - neighbours[k].y;
            a[j * size + k] = variogram.gamma(std::sqrt(dx * dx + dy * dy)) / u;
        }
        // The border of ones, with 1 on the right-hand side, makes the weights sum to 1, so equal
        // neighbour values are reproduced.
        a[j * size + m] = 1.0;
        a[m * size + j] = 1.0;
        b[j] = variogram.gamma(neighbours[j].distance) / u;
    }
    // Solving overwrites the matrix and right-hand side, so every entry in use, this corner
    // included, must be set again for each cell.
    a[m * size + m] = 0.0;
    b[m] = 1.0;
    if (!kriging_solve::solve(workspace, size))
        return kriging_solve::fallback(neighbours, variogram);

    const double* solution = workspace.solution.data();
    double prediction = 0.0;
    // Dividing the semivariances by u leaves the weights unchanged but divides the multiplier by
    // u, so it is scaled back here. The loop adds unscaled semivariances to match.
    double variance = u * solution[m];
    for (std::size_t j = 0; j < m; ++j) {
        prediction += solution[j] * neighbours[j].value;
        variance += solution[j] * variogram.gamma(neighbours[j].distance);
    }
    // Rounding can push a tiny variance below zero; that and a non-finite result are stored as 0.
    if (!(std::isfinite(variance) && variance > 0.0)) variance = 0.0;
    return {prediction, variance};
}

std::size_t kriging_neighbours(std::size_t samples, std::size_t requested) {
    if (requested == 0) return std::min(samples, kriging_solve::kDefaultNeighbours);
    // A single neighbour is raised to 2 whatever the sample count, which kriging_grid can rely on
    // because it has already refused fewer than two samples.
    if (requested == 1) return 2;
    return std::min({samples, requested, kKrigingMostNeighbours});
}

base::Result<data::RasterGrid> kriging_grid(std::span<const KrigingSample> samples,
                                            const geom::Extent& extent, double cell,
                                            const Variogram& variogram, std::size_t neighbours,
                                            std::string name, const KrigingOptions& options) {
    if (samples.size() < 2) return base::fail("kriging needs at least two points with values");
    const base::Result<GridShape> shape = grid_shape(extent, cell, kKrigingMostCells);
    if (!shape) return base::fail(shape.error());
    const auto [columns, rows, cells] = *shape;
    const std::string size_text = shape->size_text();
    const std::size_t keep = kriging_neighbours(samples.size(), neighbours);
    // Cost of a cell: one distance for each sample plus about a third of keep cubed for
    // elimination. 1000 samples and 12 neighbours give 1000 + 576 = 1576. Saturating arithmetic
    // makes a huge request exceed the limit instead of wrapping below it.
    const std::uint64_t per_cell = base::sat_add_u64(samples.size(), keep * keep * keep / 3);
    if (base::sat_mul_u64(cells, per_cell) > kKrigingMostWork) {
        return base::fail(size_text + " cells from " + std::to_string(samples.size()) +
                          " points is too much work; use a larger cell size");
    }

    kriging_solve::Grid g;
    g.samples = samples;
    g.variogram = &variogram;
    g.min_x = extent.min_x;
    g.max_y = extent.max_y;
    g.cell = cell;
    g.columns = static_cast<std::size_t>(columns);
    g.keep = keep;
    std::vector<float> prediction(static_cast<std::size_t>(cells));
    std::vector<float> variance(static_cast<std::size_t>(cells));
    const unsigned threads = kriging_threads(samples.size(), options.threads);
    const std::size_t row_count = static_cast<std::size_t>(rows);
    // Runs of whole rows, each with its own workspace and neighbour list.
    const std::size_t runs = std::min<std::size_t>(row_count, std::size_t{threads} * 8);
    // Rounded up so that the runs cover all rows: 100 rows on 4 threads make 32 runs of 4 rows,
    // where run 24 ends at row 100 and later runs find nothing to do.
    const std::size_t per_run = (row_count + runs - 1) / runs;
    // The bands are moved away right afterwards, so this call must not return before all runs are
    // done.
    parallel_runs(runs, threads, [&](std::size_t r) {
        kriging_solve::Scratch scratch;
        const std::size_t end = std::min(row_count, (r + 1) * per_run);
        for (std::size_t row = r * per_run; row < end; ++row)
            kriging_solve::fill_row(g, row, scratch, prediction.data(), variance.data());
    });

    std::vector<std::vector<float>> bands;
    // Band order is part of the result: prediction first, then variance.
    bands.push_back(std::move(prediction));
    bands.push_back(std::move(variance));
    return lonlat_float_grid(std::move(name), static_cast<std::uint32_t>(columns),
                             static_cast<std::uint32_t>(rows), std::move(bands), extent.min_x,
                             extent.max_y, cell);
}

unsigned kriging_threads(std::size_t samples, unsigned requested) {
    const unsigned wanted = requested != 0 ? requested : base::usable_cores();
    // Each thread's neighbour list grows to one entry for each sample before it is cut, so memory
    // limits how many threads may run.
    const std::uint64_t per_thread =
        base::sat_mul_u64(samples, std::uint64_t{sizeof(KrigingNeighbour)});
    const std::uint64_t fit = per_thread == 0 ? wanted : kKrigingMostNeighbourBytes / per_thread;
    // At least one thread runs even when one list exceeds the memory limit. The upper bound is
    // kept at 1 or more because clamp needs it not to be below the lower one.
    return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, std::max(wanted, 1u)));
}

// Averages the values of samples that share a place, which would otherwise give the kriging system
// nearly identical rows. A place keeps the position of its first sample, so chains do not drift:
// at equal y, x of 0, 0.8e-9 and 1.6e-9 gives two places, as the third is too far from the first.
std::vector<KrigingSample> merge_kriging_samples(std::vector<KrigingSample> samples) {
    constexpr double kSamePlace = 1e-9;
    // Sorting by x lets front move only forwards, so each place enters and leaves by_y at most
    // once.
    std::stable_sort(samples.begin(), samples.end(), ByXThenY{});
    struct Merging {
        KrigingSample sample;
        double sum = 0.0;
        std::uint64_t count = 0;
    };
    // The merged samples whose x is less than kSamePlace below the current
    // sample's are a suffix of `places` (their x never decreases), from
    // `front` on; `by_y` holds that suffix keyed by y, `entries` each
    // place's entry there.
    using ByY = std::multimap<double, std::size_t>;
    std::vector<Merging> places;
    std::vector<ByY::iterator> entries;
    ByY by_y;
    std::size_t front = 0;
    for (const KrigingSample& s : samples) {
        while (front < places.size() && !(s.x - places[front].sample.x < kSamePlace)) {
            // Erasing through the stored iterator removes just this place, even if others have the
            // same y, and leaves the other iterators valid.
            by_y.erase(entries[front]);
            ++front;
        }
        // The latest place within kSamePlace in y; the keys looked at are a
        // little wider so that rounding of the bounds loses none.
        std::size_t joined = places.size();
        const auto last = by_y.upper_bound(s.y + 2.0 * kSamePlace);
        for (auto it = by_y.lower_bound(s.y - 2.0 * kSamePlace); it != last; ++it) {
            if (std::fabs(s.y - it->first) < kSamePlace &&
                (joined == places.size() || it->second > joined))
                joined = it->second;
        }
        if (joined != places.size()) {
            places[joined].sum += s.value;
            places[joined].count += 1;
        } else {
            places.push_back({s, s.value, 1});
            // The place is added first, so its index is size - 1, and entries stays in step with
            // places.
            entries.push_back(by_y.emplace(s.y, places.size() - 1));
        }
    }
    std::vector<KrigingSample> out;
    out.reserve(places.size());
    for (const Merging& m : places)
        out.push_back({m.sample.x, m.sample.y, m.sum / static_cast<double>(m.count)});
    return out;
}

}  // namespace orvella::analysis
