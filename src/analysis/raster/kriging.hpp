#pragma once
// Ordinary kriging of values measured at scattered longitude/latitude points
// onto a new regular longitude/latitude grid: for every cell the nearest
// samples, a variogram and the solution of the ordinary-kriging system give a
// prediction and its kriging variance. Distances are in degrees, a longitude
// difference shrunk by the cosine of the latitude of the cell being estimated.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

// A value measured at a place: longitude x, latitude y, in degrees.
struct KrigingSample {
    double x = 0.0;
    double y = 0.0;
    double value = 0.0;
};

// The samples (finite coordinates) sorted by x then y (a stable sort), those
// at one place merged into one sample at the place of the first, valued the
// mean of theirs. In that order each sample joins the latest merged sample
// with |dx| < 1e-9 and |dy| < 1e-9 among those whose x is less than 1e-9
// below its own, or opens a merged sample of its own.
std::vector<KrigingSample> merge_kriging_samples(std::vector<KrigingSample> samples);

struct VariogramModel {
    enum Kind : std::uint8_t { Spherical = 0, Exponential = 1, Gaussian = 2 };
    Kind kind = Spherical;

    // The model a name gives: the text trimmed of Unicode white space and
    // compared, ASCII letters folded, with "spherical", "exponential" and
    // "gaussian"; nothing for any other text, the empty one included.
    static std::optional<VariogramModel> parse(std::string_view text);
    // "Spherical", "Exponential" or "Gaussian".
    const char* name() const;

    bool operator==(const VariogramModel&) const = default;
};

struct Variogram {
    double nugget = 0.0;
    double sill = 1.0;
    double range = 1.0;  // degrees, as distances are measured
    VariogramModel model;

    // The variogram a sample set gets when the user gives none: nugget 0;
    // sill the sample variance (divided by n - 1, by 1 for one sample) when it
    // is finite and above 1e-12, else 1; range a third of the extent's
    // diagonal when that is finite and above 1e-6, else 1 (an extent with its
    // minimum above its maximum has no diagonal). No samples give sill 1 and
    // range 1.
    static Variogram defaults(std::span<const KrigingSample> samples, const geom::Extent& extent,
                              VariogramModel model);

    // gamma(d): 0 for a distance that is zero, negative or not finite;
    // otherwise, with h = max(nugget, 0), p = max(sill - h, 0),
    // r = max(range, 1e-9) and B = d / r, h + p * f(B) where f is
    // 1.5B - 0.5B^3 below B = 1 and 1 from there on (spherical),
    // 1 - e^(-3B) (exponential) or 1 - e^(-3B^2) (gaussian).
    double gamma(double d) const;
};

// A sample as one cell sees it.
struct KrigingNeighbour {
    double distance = 0.0;  // from the cell centre
    double value = 0.0;
    double x = 0.0;
    double y = 0.0;
};

// The most neighbours one system takes, and the solver's buffers for it (the
// neighbours' rows and the Lagrange multiplier's). A system of m neighbours
// uses the first (m + 1)^2 numbers of the matrix, row by row.
inline constexpr std::size_t kKrigingMostNeighbours = 32;
inline constexpr std::size_t kKrigingSystemSize = kKrigingMostNeighbours + 1;
struct KrigingWorkspace {
    std::array<double, kKrigingSystemSize * kKrigingSystemSize> matrix{};
    std::array<double, kKrigingSystemSize> rhs{};
    std::array<double, kKrigingSystemSize> solution{};
};

struct KrigingEstimate {
    double prediction = 0.0;
    double variance = 0.0;
};

// The estimate at (x, y) from the first min(n, 32) neighbours, `c` the
// longitude factor of the distances between them. No neighbours give
// (0, sill); the first neighbour (of all) within 1e-10 of the place, with
// both coordinates within 1e-8, gives (its value, 0). A system the partial
// pivoting elimination cannot solve (a pivot or diagonal below 1e-12 in
// magnitude or not finite, a factor that is not finite) takes the inverse
// squared distance mean of all neighbours instead, with the sill as variance.
// A solved variance that is not a positive finite number is 0.
KrigingEstimate kriging_predict(double x, double y, std::span<const KrigingNeighbour> neighbours,
                                const Variogram& variogram, double c, KrigingWorkspace& workspace);

// The neighbours each cell uses for n samples and a requested count:
// min(n, 12) for 0, 2 for 1, else min(n, requested, 32).
std::size_t kriging_neighbours(std::size_t samples, std::size_t requested);

// The most cells a grid may have, and the most work (cells times the samples
// plus a third of the cube of the neighbours).
inline constexpr std::uint64_t kKrigingMostCells = 16'000'000;
inline constexpr std::uint64_t kKrigingMostWork = 40'000'000;

// How the grid is computed. The cells never depend on it.
struct KrigingOptions {
    // Threads that compute rows; 0 takes one per processor the process may
    // run on.
    unsigned threads = 0;
};

// The most memory the threads' neighbour lists (one entry per sample each)
// take together.
inline constexpr std::uint64_t kKrigingMostNeighbourBytes = std::uint64_t{64} << 20;
// The threads a grid of `samples` samples runs on when `requested` are asked
// for (0: one per processor the process may run on): no more than keep their
// neighbour lists within kKrigingMostNeighbourBytes together, and at least
// one.
unsigned kriging_threads(std::size_t samples, unsigned requested);

// A two-band Float32 grid named `name` over `extent` (degrees) with square
// cells of `cell` degrees, max(ceil(span / cell), 1) cells along each axis,
// row 0 at the northern edge: band 1 the predictions, band 2 the variances,
// no-data ANALYSIS_NODATA where a value is not finite. Each cell uses its
// kriging_neighbours nearest samples (the order of equal distances is not
// fixed). Fails, checked in this order, with "kriging needs at least two
// points with values", "the cell size must be positive", "the area to
// interpolate over is empty", "{c} × {r} cells is too many; use a larger cell
// size", "{c} × {r} cells from {n} points is too much work; use a larger
// cell size", or the raster's own refusal.
base::Result<data::RasterGrid> kriging_grid(std::span<const KrigingSample> samples,
                                            const geom::Extent& extent, double cell,
                                            const Variogram& variogram, std::size_t neighbours,
                                            std::string name, const KrigingOptions& options = {});

}  // namespace orvella::analysis
