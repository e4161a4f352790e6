#include "analysis/raster/terrain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/parallel.hpp"
#include "analysis/raster/pixels.hpp"
#include "base/order.hpp"

namespace orvella::analysis::rasterops {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// Cells a row task should hold at least, so that a task pays for itself.
constexpr std::size_t kCellsPerTask = 65536;

// This file is built at -O3 (the analysis module's lines in CMakeLists.txt)
// so that the window loop is compiled for the vector unit: packed additions,
// multiplications and divisions round every lane as their one-lane forms do,
// and nothing is contracted into fused multiply-adds, so its cells equal
// those of the edge path bit for bit (and twice as many go through at once).

struct Gradient {
    double dx = 0.0;
    double dy = 0.0;
};

// One elevation band and what every cell's window needs of it.
struct Surface {
    const data::RasterGrid* raster = nullptr;
    std::span<const float> samples;
    std::size_t width = 0;
    std::size_t height = 0;
    std::optional<float> nodata;
    double z = 1.0;
    double eight_cx = 8.0;
    double eight_cy = 8.0;
    // Cells off the grid's edge have all eight neighbours inside it.
    bool has_interior = false;
};

Surface surface_of(const data::RasterGrid& raster, std::span<const float> samples, double z) {
    Surface s;
    s.raster = &raster;
    s.samples = samples;
    s.width = raster.width;
    s.height = raster.height;
    s.nodata = raster.nodata_f32();
    s.z = z;
    const auto [cx, cy] = raster.cell_size_m();
    s.eight_cx = 8.0 * cx;
    s.eight_cy = 8.0 * cy;
    s.has_interior = s.width >= 3 && s.height >= 3 && samples.size() / s.width >= s.height;
    return s;
}

// Horn's differences over the window w (rows top to bottom, columns left to
// right), the elevations already multiplied by z. Both the edge cells and the
// interior go through here, so they share every rounding.
inline Gradient horn(const double (&w)[9], double eight_cx, double eight_cy) {
    return {((w[2] + 2.0 * w[5] + w[8]) - (w[0] + 2.0 * w[3] + w[6])) / eight_cx,
            ((w[0] + 2.0 * w[1] + w[2]) - (w[6] + 2.0 * w[7] + w[8])) / eight_cy};
}

// The gradient at a cell of the grid, its neighbours read through
// `cell_at_clamped`: what the edges use.
std::optional<Gradient> clamped_gradient(const Surface& s, std::int64_t column, std::int64_t row) {
    const std::optional<float> centre = cell_at_clamped(*s.raster, s.samples, column, row);
    if (!centre) return std::nullopt;
    double w[9];
    for (int k = 0; k < 9; ++k) {
        const std::optional<float> near =
            cell_at_clamped(*s.raster, s.samples, column + k % 3 - 1, row + k / 3 - 1);
        w[k] = static_cast<double>(near ? *near : *centre) * s.z;
    }
    return horn(w, s.eight_cx, s.eight_cy);
}

// A neighbour's sample, or the centre's where the neighbour has none: the
// same choice `cell_at_clamped` leads to, written without branches.
template <bool HasNodata>
inline float sample_or(float v, float centre, float nodata) {
    const bool valid =
        (std::abs(v) <= std::numeric_limits<float>::max()) & (!HasNodata || v != nodata);
    return valid ? v : centre;
}

// Columns worked out together: first every window's differences, then the
// cells from them, so that the arithmetic of neighbouring windows overlaps.
constexpr std::size_t kColumnsPerPass = 256;

// Columns 1 .. width - 2 of an interior row: the same window and arithmetic
// as `clamped_gradient` with the samples read in place.
template <bool HasNodata, class Op>
void interior_cells(const Surface& s, std::size_t row, float* out, const Op& op) {
    const float nodata = s.nodata.value_or(0.0f);
    const float* up = s.samples.data() + (row - 1) * s.width;
    const float* mid = up + s.width;
    const float* down = mid + s.width;
    const double z = s.z, eight_cx = s.eight_cx, eight_cy = s.eight_cy;
    double dx[kColumnsPerPass], dy[kColumnsPerPass];
    bool has[kColumnsPerPass];
    for (std::size_t first = 1; first + 1 < s.width; first += kColumnsPerPass) {
        const std::size_t n = std::min(kColumnsPerPass, s.width - 1 - first);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t c = first + j;
            const float centre = mid[c];
            has[j] = (std::abs(centre) <= std::numeric_limits<float>::max()) &
                     (!HasNodata || centre != nodata);
            const double w[9] = {
                static_cast<double>(sample_or<HasNodata>(up[c - 1], centre, nodata)) * z,
                static_cast<double>(sample_or<HasNodata>(up[c], centre, nodata)) * z,
                static_cast<double>(sample_or<HasNodata>(up[c + 1], centre, nodata)) * z,
                static_cast<double>(sample_or<HasNodata>(mid[c - 1], centre, nodata)) * z,
                static_cast<double>(centre) * z,
                static_cast<double>(sample_or<HasNodata>(mid[c + 1], centre, nodata)) * z,
                static_cast<double>(sample_or<HasNodata>(down[c - 1], centre, nodata)) * z,
                static_cast<double>(sample_or<HasNodata>(down[c], centre, nodata)) * z,
                static_cast<double>(sample_or<HasNodata>(down[c + 1], centre, nodata)) * z};
            const Gradient g = horn(w, eight_cx, eight_cy);
            dx[j] = g.dx;
            dy[j] = g.dy;
        }
        for (std::size_t j = 0; j < n; ++j)
            out[first + j] = has[j] ? op(Gradient{dx[j], dy[j]}) : ANALYSIS_NODATA;
    }
}

template <class Op>
void terrain_row(const Surface& s, std::size_t row, float* out, const Op& op) {
    const auto edge = [&](std::size_t c) {
        const auto g =
            clamped_gradient(s, static_cast<std::int64_t>(c), static_cast<std::int64_t>(row));
        out[c] = g ? op(*g) : ANALYSIS_NODATA;
    };
    if (!s.has_interior || row == 0 || row + 1 == s.height) {
        for (std::size_t c = 0; c < s.width; ++c) edge(c);
        return;
    }
    edge(0);
    if (s.nodata)
        interior_cells<true>(s, row, out, op);
    else
        interior_cells<false>(s, row, out, op);
    edge(s.width - 1);
}

// Every cell of band `band` through op(gradient), rows shared out over the
// threads asked for; each row is written by one task alone, so the cells do
// not depend on the thread count.
template <class Op>
base::Result<std::vector<float>> each_cell(const data::RasterGrid& raster, std::size_t band,
                                           double z, const RowOptions& options, const Op& op) {
    auto samples = band_values(raster, band);
    if (!samples) return base::fail(std::move(samples.error()));
    const Surface s = surface_of(raster, *samples, z);
    std::vector<float> out(s.width * s.height);
    const unsigned threads = threads_of(options);
    // Tasks of some 64k cells, but at least four per thread.
    const std::size_t rows_per_task =
        std::clamp<std::size_t>(kCellsPerTask / std::max<std::size_t>(s.width, 1), 1,
                                std::max<std::size_t>(1, s.height / (4 * std::size_t{threads})));
    for_each_index(s.height, threads, rows_per_task,
                   [&](std::size_t row) { terrain_row(s, row, out.data() + row * s.width, op); });
    return out;
}

float finite_or_nodata(double value) {
    const float narrow = base::f64_to_f32(value);
    return std::isfinite(narrow) ? narrow : ANALYSIS_NODATA;
}

double slope_radians(const Gradient& g) {
    return std::atan(std::sqrt(g.dx * g.dx + g.dy * g.dy));
}

struct SlopeCell {
    float operator()(const Gradient& g) const {
        return finite_or_nodata(slope_radians(g) * kDegreesPerRadian);
    }
};

struct AspectCell {
    float operator()(const Gradient& g) const {
        if (std::abs(g.dx) < 1e-12 && std::abs(g.dy) < 1e-12) return -1.0f;
        // Adding 0 makes a -0 (due north) 0.
        double a = std::fmod(std::atan2(-g.dx, -g.dy) * kDegreesPerRadian, 360.0) + 0.0;
        if (a < 0.0) a += 360.0;
        return finite_or_nodata(a);
    }
};

// The shade of a cell is rounded to a whole number, so it is first worked out
// without trigonometry: with S = atan(t), t = |gradient|, and A the aspect,
// cos S = 1 / sqrt(1 + t^2), sin S = t / sqrt(1 + t^2), t cos A = -dy and
// t sin A = -dx, so the shade is (cos Z - sin Z (cos az dy + sin az dx)) /
// sqrt(1 + t^2). Both forms stay within 1e-12 of each other times 255, so
// wherever the cheap form lies further than kTieMargin from a half its
// rounding is the trigonometric form's; nearer a half, or when anything is
// not finite or too large to square, the trigonometric form decides.
struct HillshadeCell {
    static constexpr double kTieMargin = 1e-6;
    double azimuth = 0.0;  // radians
    double cos_zenith = 0.0;
    double sin_zenith = 0.0;
    double cos_azimuth = 0.0;
    double sin_azimuth = 0.0;
    bool shortcut = false;

    HillshadeCell(double azimuth_degrees, double altitude_degrees) {
        const double zenith = (90.0 - altitude_degrees) * (std::numbers::pi / 180.0);
        azimuth = azimuth_degrees * (std::numbers::pi / 180.0);
        cos_zenith = std::cos(zenith);
        sin_zenith = std::sin(zenith);
        cos_azimuth = std::cos(azimuth);
        sin_azimuth = std::sin(azimuth);
        // A far-off azimuth loses digits in azimuth - A that the cheap form
        // does not lose: only whole turns around zero take the shortcut.
        shortcut =
            std::abs(azimuth) <= 8.0 && std::isfinite(cos_zenith) && std::isfinite(sin_zenith);
    }

    float trigonometric(const Gradient& g) const {
        const double s = slope_radians(g);
        const double a = std::atan2(-g.dx, -g.dy);
        const double shade =
            cos_zenith * std::cos(s) + sin_zenith * std::sin(s) * std::cos(azimuth - a);
        const double value = std::round(std::max(shade, 0.0) * 255.0);
        return std::isfinite(value) ? static_cast<float>(value) : ANALYSIS_NODATA;
    }

    float operator()(const Gradient& g) const {
        if (shortcut) {
            const double t2 = g.dx * g.dx + g.dy * g.dy;
            if (t2 < 1e200) {
                const double shade =
                    (cos_zenith - sin_zenith * (cos_azimuth * g.dy + sin_azimuth * g.dx)) /
                    std::sqrt(1.0 + t2);
                const double value = std::max(shade, 0.0) * 255.0;
                // Also false for NaN. The cast floors a value of 0 or more.
                if (value < 256.0) {
                    const int whole = static_cast<int>(value);
                    const double part = value - whole;
                    if (std::abs(part - 0.5) > kTieMargin)
                        return static_cast<float>(part > 0.5 ? whole + 1 : whole);
                }
            }
        }
        return trigonometric(g);
    }
};

}  // namespace

std::optional<std::pair<double, double>> gradient(const data::RasterGrid& raster,
                                                  std::span<const float> samples,
                                                  std::int64_t column, std::int64_t row, double z) {
    if (column < 0 || row < 0 || static_cast<std::uint64_t>(column) >= raster.width ||
        static_cast<std::uint64_t>(row) >= raster.height) {
        return std::nullopt;
    }
    const auto g = clamped_gradient(surface_of(raster, samples, z), column, row);
    if (!g) return std::nullopt;
    return std::pair{g->dx, g->dy};
}

base::Result<std::vector<float>> slope(const data::RasterGrid& raster, std::size_t band, double z,
                                       const RowOptions& options) {
    return each_cell(raster, band, z, options, SlopeCell{});
}

base::Result<std::vector<float>> aspect(const data::RasterGrid& raster, std::size_t band,
                                        const RowOptions& options) {
    return each_cell(raster, band, 1.0, options, AspectCell{});
}

base::Result<std::vector<float>> hillshade(const data::RasterGrid& raster, std::size_t band,
                                           double azimuth, double altitude, double z,
                                           const RowOptions& options) {
    return each_cell(raster, band, z, options, HillshadeCell(azimuth, altitude));
}

}  // namespace orvella::analysis::rasterops
