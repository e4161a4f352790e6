#include "analysis/raster/warp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "analysis/parallel.hpp"
#include "analysis/raster/bands.hpp"
#include "base/numtext.hpp"
#include "base/order.hpp"

namespace orvella::analysis {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Exact inverse mapping is done every this many columns (and at the last).
constexpr std::size_t kSampleStep = 8;
// A span whose midpoint lies within this many source pixels of the straight
// line between its ends is filled by interpolation.
constexpr double kLinearTolerance = 0.125;
// An automatic cell size is enlarged at most this many times.
constexpr int kMostEnlargements = 64;
// Rows are handed out in tasks of about this many cells.
constexpr std::size_t kCellsPerTask = 1 << 16;

// Between the source's pixels and the output system, both ways.
struct Mapping {
    const georef::FittedTransform& fit;
    const data::CrsTransform& points;
    const data::CrsTransform& output;
    bool same_system = true;
    double sx = 1.0;
    double sy = 1.0;

    // Source grid pixel (column, row) in the output system.
    std::optional<geom::Coord> forward(double column, double row) const {
        const auto mapped = fit.forward.apply(column * sx, -(row * sy));
        if (!mapped) return std::nullopt;
        geom::Coord p{mapped->first, mapped->second};
        if (!same_system) {
            const auto lonlat = points.to_lonlat(p.x, p.y);
            if (!lonlat) return std::nullopt;
            const auto there = output.from_lonlat(lonlat->x, lonlat->y);
            if (!there) return std::nullopt;
            p = *there;
        }
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
        return p;
    }

    // The source grid position (u, v) of output point (x, y); NaN, NaN when
    // there is none.
    void inverse(double x, double y, double& u, double& v) const {
        u = v = kNaN;
        if (!same_system) {
            const auto lonlat = output.to_lonlat(x, y);
            if (!lonlat) return;
            const auto there = points.from_lonlat(lonlat->x, lonlat->y);
            if (!there) return;
            x = there->x;
            y = there->y;
        }
        const auto mapped = fit.inverse.apply(x, y);
        if (!mapped) return;
        // Dividing by a scale of 1 would change nothing.
        const double a = sx == 1.0 ? mapped->first : mapped->first / sx;
        const double b = sy == 1.0 ? -mapped->second : -mapped->second / sy;
        if (!std::isfinite(a) || !std::isfinite(b)) return;
        u = a;
        v = b;
    }
};

struct Box {
    double min_x = kLargest;
    double min_y = kLargest;
    double max_x = -kLargest;
    double max_y = -kLargest;
    std::size_t points = 0;

    void add(geom::Coord p) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
        ++points;
    }
};

// The output extent of the source's edges (65 points a side) and of a 33 x 33
// lattice over it.
Box warped_extent(const Mapping& map, double w, double h) {
    Box box;
    const auto add = [&](double column, double row) {
        if (const auto p = map.forward(column, row)) box.add(*p);
    };
    for (int i = 0; i <= 64; ++i) {
        const double t = i / 64.0;
        add(t * w, 0.0);
        add(t * w, h);
        add(0.0, t * h);
        add(w, t * h);
    }
    for (int j = 0; j <= 32; ++j) {
        for (int k = 0; k <= 32; ++k) add(j * w / 32.0, k * h / 32.0);
    }
    return box;
}

// Columns and rows of a cell size over the extent, and the grid's measure.
struct GridSize {
    double columns = 1.0;
    double rows = 1.0;
    double measure = 0.0;
};

GridSize grid_size(const Box& box, double cell, double bands) {
    GridSize g;
    g.columns = std::max(std::ceil((box.max_x - box.min_x) / cell), 1.0);
    g.rows = std::max(std::ceil((box.max_y - box.min_y) / cell), 1.0);
    g.measure = g.columns * (g.rows * bands + 7.0);
    return g;
}

// The side of a square of the ground area of the source's middle pixel.
std::optional<double> pixel_ground_size(const Mapping& map, double w, double h) {
    const auto centre = map.forward(w / 2.0, h / 2.0);
    const auto right = map.forward(w / 2.0 + 1.0, h / 2.0);
    const auto down = map.forward(w / 2.0, h / 2.0 + 1.0);
    if (!centre || !right || !down) return std::nullopt;
    const double ax = right->x - centre->x, ay = right->y - centre->y;
    const double bx = down->x - centre->x, by = down->y - centre->y;
    const double cross = ax * by - ay * bx;
    const double side = std::sqrt(std::abs(cross));
    if (cross == 0.0 || !std::isfinite(side)) return std::nullopt;
    return side;
}

// The cell size given or worked out, checked against the sample bound.
base::Result<double> cell_size_of(const WarpOptions& options, const Mapping& map, const Box& box,
                                  double w, double h, double bands) {
    if (options.cell_size) {
        const double c = *options.cell_size;
        if (!(c > 0.0) || !std::isfinite(c))
            return base::fail("cellSize must be a positive number");
        if (grid_size(box, c, bands).measure > kMaxWarpSamples)
            return base::fail(
                "a cell size of " + base::plain_number(c) +
                " makes a grid of more than 120000000 samples: give a larger cellSize");
        return c;
    }
    const auto side = pixel_ground_size(map, w, h);
    if (!side) return base::fail("the source pixel's size can't be worked out: give a cellSize");
    double c = *side;
    for (int i = 0; i < kMostEnlargements; ++i) {
        const double measure = grid_size(box, c, bands).measure;
        if (!(measure > kMaxWarpSamples)) break;
        c *= std::max(std::sqrt(measure / kMaxWarpSamples), 1.01);
    }
    if (!(grid_size(box, c, bands).measure <= kMaxWarpSamples))
        return base::fail("the warped image is too large to hold: give a cellSize");
    return c;
}

// Catmull-Rom weights of the four taps around a fraction t.
std::array<double, 4> catmull_rom(double t) {
    const double t2 = t * t, t3 = t2 * t;
    return {(2.0 * t2 - t3 - t) / 2.0, (3.0 * t3 - 5.0 * t2 + 2.0) / 2.0,
            (4.0 * t2 - 3.0 * t3 + t) / 2.0, (t3 - t2) / 2.0};
}

// How the source is read: its bands, the alpha band and the per-band clamp of
// cubic results.
struct Source {
    std::size_t w = 0;
    std::size_t h = 0;
    std::vector<const float*> bands;
    std::vector<double> low;  // the band's minimum and maximum, when low <= high
    std::vector<double> high;
    std::optional<float> nodata;
    const float* alpha = nullptr;  // the source's own alpha band
    std::size_t alpha_index = 0;
};

// Whether a sample has a value (finite and, with a no-data value, not it).
template <bool HasNodata>
using Validity = rasterops::SampleValidity<HasNodata>;

// floor(x) for x >= -1, without a library call: x + 1 is truncated, then
// corrected when the addition rounded up across a whole number.
std::int64_t floor_from_minus_one(double x) {
    std::int64_t i = static_cast<std::int64_t>(x + 1.0) - 1;
    if (static_cast<double>(i) > x) --i;
    return i;
}

std::size_t clamped(std::int64_t i, std::size_t n) {
    return static_cast<std::size_t>(
        std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(n) - 1));
}

// The four clamped sample offsets around source position (u, v), 0 <= u < sw
// and 0 <= v < sh, their weights, and the corner and fractions they come from.
struct BilinearTaps {
    std::array<std::size_t, 4> at;
    std::array<double, 4> weight;
    std::int64_t x0;
    std::int64_t y0;
    double fx;
    double fy;
};

[[gnu::always_inline]] inline BilinearTaps bilinear_taps(double u, double v, std::size_t sw,
                                                         std::size_t sh) {
    BilinearTaps t;
    const double gx = u - 0.5, gy = v - 0.5;
    const std::int64_t x0 = t.x0 = floor_from_minus_one(gx);
    const std::int64_t y0 = t.y0 = floor_from_minus_one(gy);
    const double fx = t.fx = gx - static_cast<double>(x0);
    const double fy = t.fy = gy - static_cast<double>(y0);
    if (x0 >= 0 && y0 >= 0 && static_cast<std::size_t>(x0) + 1 < sw &&
        static_cast<std::size_t>(y0) + 1 < sh) {
        const std::size_t first = static_cast<std::size_t>(y0) * sw + static_cast<std::size_t>(x0);
        t.at = {first, first + 1, first + sw, first + sw + 1};
    } else {
        const std::size_t xa = clamped(x0, sw), xb = clamped(x0 + 1, sw);
        const std::size_t ya = clamped(y0, sh) * sw, yb = clamped(y0 + 1, sh) * sw;
        t.at = {ya + xa, ya + xb, yb + xa, yb + xb};
    }
    t.weight = {(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy};
    return t;
}

// The taps of one output pixel, shared by every band. Left uninitialised on
// purpose (it lives on the stack of every pixel): `prepare` sets what
// `sample` reads for the method and source at hand.
struct PixelTaps {
    // Bilinear: the four clamped sample positions and their weights, plain and
    // multiplied by the alpha at each tap (with an alpha band).
    std::array<std::size_t, 4> at;
    std::array<double, 4> weight;
    std::array<double, 4> alpha_weight;
    // Cubic: the clamped columns and rows (as sample offsets) and their weights.
    std::array<std::size_t, 4> columns;
    std::array<std::size_t, 4> rows;
    std::array<double, 4> wx;
    std::array<double, 4> wy;
    bool alpha_even;  // with an alpha band: all 16 alpha taps valid, positive and equal
};

// The weight and weighted-value sums of four taps that all count, added in
// the order of the tap-by-tap loop of `bilinear_of` so both give the same bits.
[[gnu::always_inline]] inline void all_four_sums(const std::array<float, 4>& values,
                                                 const std::array<double, 4>& weight, double& sum_w,
                                                 double& sum_v) {
    sum_w = ((weight[0] + weight[1]) + weight[2]) + weight[3];
    sum_v = ((weight[0] * values[0] + weight[1] * values[1]) + weight[2] * values[2]) +
            weight[3] * values[3];
}

// The weighted mean of the valid ones of four taps; NaN when their weights
// add up to (about) nothing.
template <bool HasNodata>
inline double bilinear_of(const std::array<float, 4>& values, const std::array<double, 4>& weight,
                          Validity<HasNodata> valid) {
    double sum_w = 0.0, sum_v = 0.0;
    if (valid(values[0]) && valid(values[1]) && valid(values[2]) && valid(values[3])) {
        // All four count: the sums of the loop below, in its order, without
        // its branches.
        all_four_sums(values, weight, sum_w, sum_v);
    } else {
        for (int k = 0; k < 4; ++k) {
            if (!valid(values[k])) continue;
            sum_w += weight[k];
            sum_v += weight[k] * values[k];
        }
    }
    if (!(sum_w > 1e-12)) return kNaN;
    // Always divided, even by a sum of exactly 1 (which changes nothing):
    // whether the weights add up to 1 to the bit varies from pixel to pixel,
    // and a branch on it costs more than the division.
    return sum_v / sum_w;
}

// Resampling at source positions inside the image, by method `M`.
template <WarpResampling M, bool HasNodata>
class Resampler {
  public:
    explicit Resampler(const Source& src) : src_(src) {
        if (src.nodata) valid_.nodata = *src.nodata;
    }

    // The taps of position (u, v), 0 <= u < w and 0 <= v < h.
    void prepare(double u, double v, PixelTaps& t) const {
        const std::size_t w = src_.w, h = src_.h;
        if constexpr (M == WarpResampling::Nearest) {
            // Both are at least 0, where truncation is the floor.
            t.at[0] = std::min(static_cast<std::size_t>(v), h - 1) * w +
                      std::min(static_cast<std::size_t>(u), w - 1);
            return;
        } else {
            const BilinearTaps four = bilinear_taps(u, v, w, h);
            const std::int64_t x0 = four.x0, y0 = four.y0;
            const double fx = four.fx, fy = four.fy;
            t.at = four.at;
            t.weight = four.weight;
            if (src_.alpha) {
                for (int k = 0; k < 4; ++k) {
                    const float a = src_.alpha[t.at[k]];
                    t.alpha_weight[k] = t.weight[k] * (valid_(a) ? static_cast<double>(a) : 0.0);
                }
            }
            if constexpr (M == WarpResampling::Cubic) {
                for (int k = 0; k < 4; ++k) {
                    t.columns[k] = clamped(x0 - 1 + k, w);
                    t.rows[k] = clamped(y0 - 1 + k, h) * w;
                }
                t.wx = catmull_rom(fx);
                t.wy = catmull_rom(fy);
                if (src_.alpha) {
                    const float first = src_.alpha[t.rows[0] + t.columns[0]];
                    bool even = valid_(first) && first > 0.0f;
                    for (int j = 0; j < 4 && even; ++j) {
                        for (int i = 0; i < 4 && even; ++i)
                            even = src_.alpha[t.rows[j] + t.columns[i]] == first;
                    }
                    t.alpha_even = even;
                }
            }
        }
    }

    // Band `b` at the prepared taps; NaN when it has no value there.
    double sample(std::size_t b, const PixelTaps& t) const {
        const float* s = src_.bands[b];
        if constexpr (M == WarpResampling::Nearest) {
            const float value = s[t.at[0]];
            return valid_(value) ? value : kNaN;
        } else {
            const bool weighted = src_.alpha && b != src_.alpha_index;
            if constexpr (M == WarpResampling::Cubic) {
                if (!weighted || t.alpha_even) {
                    if (const auto value = cubic(s, t, b)) return *value;
                }
            }
            return bilinear_of({s[t.at[0]], s[t.at[1]], s[t.at[2]], s[t.at[3]]},
                               weighted ? t.alpha_weight : t.weight, valid_);
        }
    }

  private:
    std::optional<double> cubic(const float* s, const PixelTaps& t, std::size_t b) const {
        double sum = 0.0;
        for (int j = 0; j < 4; ++j) {
            double row = 0.0;
            for (int i = 0; i < 4; ++i) {
                const float value = s[t.rows[j] + t.columns[i]];
                if (!valid_(value)) return std::nullopt;
                row += t.wx[i] * value;
            }
            sum += t.wy[j] * row;
        }
        if (src_.low[b] <= src_.high[b]) sum = std::clamp(sum, src_.low[b], src_.high[b]);
        return sum;
    }

    const Source& src_;
    Validity<HasNodata> valid_;
};

// The output grid and what its pixels need.
struct OutputGrid {
    std::size_t nx = 0;
    std::size_t ny = 0;
    double min_x = 0.0;
    double max_y = 0.0;
    double cell = 1.0;
    float fill = 0.0f;
    bool round = false;
    bool added_alpha = false;
    std::vector<std::vector<float>> bands;
};

// Source positions of one output row: exact every eighth column and at the
// last, straight-line in between where the midpoint agrees.
void row_positions(const Mapping& map, const OutputGrid& out, std::size_t r, std::vector<double>& u,
                   std::vector<double>& v) {
    const double y = out.max_y - (static_cast<double>(r) + 0.5) * out.cell;
    const auto exact = [&](std::size_t col) {
        map.inverse(out.min_x + (static_cast<double>(col) + 0.5) * out.cell, y, u[col], v[col]);
    };
    const auto exact_between = [&](std::size_t from, std::size_t to, std::size_t skip) {
        for (std::size_t k = from; k < to; ++k) {
            if (k != skip) exact(k);
        }
    };
    exact(0);
    for (std::size_t p = 0; p + 1 < out.nx;) {
        const std::size_t q = std::min(p + kSampleStep, out.nx - 1);
        exact(q);
        if (q - p > 1) {
            const bool ends = std::isfinite(u[p]) && std::isfinite(u[q]);
            if (!ends) {
                exact_between(p + 1, q, q);
            } else {
                const std::size_t m = p + (q - p) / 2;
                exact(m);
                const double span = static_cast<double>(q - p);
                const double du = u[q] - u[p], dv = v[q] - v[p];
                const double tm = static_cast<double>(m - p) / span;
                const bool linear = std::isfinite(u[m]) &&
                                    std::max(std::abs(u[m] - (u[p] + du * tm)),
                                             std::abs(v[m] - (v[p] + dv * tm))) <= kLinearTolerance;
                if (linear) {
                    for (std::size_t k = p + 1; k < q; ++k) {
                        const double t = static_cast<double>(k - p) / span;
                        u[k] = u[p] + du * t;
                        v[k] = v[p] + dv * t;
                    }
                } else {
                    exact_between(p + 1, q, m);
                }
            }
        }
        p = q;
    }
}

struct RowScratch {
    std::vector<double> u;
    std::vector<double> v;
};

// The stored form of a resampled value: the fill when it has none, else the
// value (rounded for whole-number types) as a float.
inline float stored_value(double value, const OutputGrid& out) {
    if (std::isnan(value)) return out.fill;
    if (out.round && std::isfinite(value)) value = std::round(value);
    return base::f64_to_f32(value);
}

// One band, no alpha band added: the same values as the general loop below,
// with the rounding decided once per row and, without a no-data value, the
// four taps' finiteness told by one sum (s - s is 0 for a finite s, NaN
// otherwise).
template <bool HasNodata, bool Round>
void bilinear_one_band_row(const Source& src, Validity<HasNodata> valid, OutputGrid& out,
                           std::size_t r, const RowScratch& scratch) {
    const std::size_t sw = src.w, sh = src.h;
    const double w = static_cast<double>(sw), h = static_cast<double>(sh);
    const double* us = scratch.u.data();
    const double* vs = scratch.v.data();
    const float* s = src.bands[0];
    float* row = out.bands[0].data() + r * out.nx;
    const float fill = out.fill;
    for (std::size_t col = 0; col < out.nx; ++col) {
        const double u = us[col], v = vs[col];
        if (!(u >= 0.0 && u < w && v >= 0.0 && v < h)) continue;
        const BilinearTaps t = bilinear_taps(u, v, sw, sh);
        const std::array<float, 4> values = {s[t.at[0]], s[t.at[1]], s[t.at[2]], s[t.at[3]]};
        bool all;
        if constexpr (HasNodata) {
            all = valid(values[0]) && valid(values[1]) && valid(values[2]) && valid(values[3]);
        } else {
            all = ((values[0] - values[0]) + (values[1] - values[1])) +
                      ((values[2] - values[2]) + (values[3] - values[3])) ==
                  0.0f;
        }
        double value;
        if (all) {
            double sum_w, sum_v;
            all_four_sums(values, t.weight, sum_w, sum_v);
            if (!(sum_w > 1e-12)) {
                row[col] = fill;
                continue;
            }
            value = sum_v / sum_w;
        } else {
            value = bilinear_of(values, t.weight, valid);
        }
        if (std::isnan(value)) {
            row[col] = fill;
            continue;
        }
        if constexpr (Round) {
            if (std::isfinite(value)) value = std::round(value);
        }
        row[col] = base::f64_to_f32(value);
    }
}

// Bilinear resampling of one row from a source without an alpha band: the
// sums of Resampler<Bilinear>::sample in its order, with the taps and
// weights worked out once per pixel for every band.
template <bool HasNodata>
void bilinear_plain_row(const Source& src, Validity<HasNodata> valid, OutputGrid& out,
                        std::size_t r, const RowScratch& scratch) {
    const std::size_t band_count = src.bands.size();
    if (band_count == 1 && !out.added_alpha) {
        if (out.round)
            bilinear_one_band_row<HasNodata, true>(src, valid, out, r, scratch);
        else
            bilinear_one_band_row<HasNodata, false>(src, valid, out, r, scratch);
        return;
    }
    const double w = static_cast<double>(src.w), h = static_cast<double>(src.h);
    const std::size_t first = r * out.nx;
    const double* us = scratch.u.data();
    const double* vs = scratch.v.data();
    for (std::size_t col = 0; col < out.nx; ++col) {
        const double u = us[col], v = vs[col];
        if (!(u >= 0.0 && u < w && v >= 0.0 && v < h)) continue;
        const BilinearTaps t = bilinear_taps(u, v, src.w, src.h);
        for (std::size_t b = 0; b < band_count; ++b) {
            const float* s = src.bands[b];
            out.bands[b][first + col] = stored_value(
                bilinear_of({s[t.at[0]], s[t.at[1]], s[t.at[2]], s[t.at[3]]}, t.weight, valid),
                out);
        }
        if (out.added_alpha) out.bands[band_count][first + col] = 255.0f;
    }
}

template <WarpResampling M, bool HasNodata>
void warp_row(const Mapping& map, const Resampler<M, HasNodata>& resampler, const Source& src,
              OutputGrid& out, std::size_t r, RowScratch& scratch) {
    row_positions(map, out, r, scratch.u, scratch.v);
    if constexpr (M == WarpResampling::Bilinear) {
        if (!src.alpha) {
            Validity<HasNodata> valid;
            if (src.nodata) valid.nodata = *src.nodata;
            bilinear_plain_row(src, valid, out, r, scratch);
            return;
        }
    }
    const double w = static_cast<double>(src.w), h = static_cast<double>(src.h);
    const std::size_t band_count = src.bands.size();
    const std::size_t first = r * out.nx;
    for (std::size_t col = 0; col < out.nx; ++col) {
        const double u = scratch.u[col], v = scratch.v[col];
        if (!(u >= 0.0 && u < w && v >= 0.0 && v < h)) continue;
        PixelTaps taps;
        resampler.prepare(u, v, taps);
        for (std::size_t b = 0; b < band_count; ++b) {
            out.bands[b][first + col] = stored_value(resampler.sample(b, taps), out);
        }
        if (out.added_alpha) out.bands[band_count][first + col] = 255.0f;
    }
}

// Every row of the output, shared out in tasks of whole rows; each row is
// written by one task alone, so the cells do not depend on the thread count.
template <WarpResampling M, bool HasNodata>
void warp_rows(const Mapping& map, const Source& src, OutputGrid& out, unsigned threads) {
    const Resampler<M, HasNodata> resampler(src);
    // Each running task holds two doubles per output column (16 * nx bytes),
    // the result four bytes per column, row and band: a wide grid of few rows
    // on many threads would spend more on scratch than on the result, so no
    // more tasks run at once than keeps all the scratch within the result's
    // size. Rows are still written by one task each, so the cells are the same.
    threads = static_cast<unsigned>(
        std::min<std::size_t>(threads, std::max<std::size_t>(1, out.ny * out.bands.size() / 4)));
    const std::size_t rows_per_task =
        std::clamp<std::size_t>(kCellsPerTask / std::max<std::size_t>(out.nx, 1), 1,
                                std::max<std::size_t>(1, out.ny / (4 * std::size_t{threads})));
    const std::size_t tasks = (out.ny + rows_per_task - 1) / rows_per_task;
    parallel_runs(tasks, threads, [&](std::size_t task) {
        RowScratch scratch;
        scratch.u.resize(out.nx);
        scratch.v.resize(out.nx);
        const std::size_t last = std::min(out.ny, (task + 1) * rows_per_task);
        for (std::size_t r = task * rows_per_task; r < last; ++r)
            warp_row(map, resampler, src, out, r, scratch);
    });
}

template <WarpResampling M>
void warp_rows(const Mapping& map, const Source& src, OutputGrid& out, unsigned threads) {
    if (src.nodata)
        warp_rows<M, true>(map, src, out, threads);
    else
        warp_rows<M, false>(map, src, out, threads);
}

bool is_float_type(const std::string& sample_type) {
    return sample_type.size() >= 5 && sample_type.starts_with("Float");
}

// Everything a warp works out before it touches a pixel.
struct Plan {
    data::CrsTransform points = data::CrsTransform::identity();
    data::CrsTransform output = data::CrsTransform::identity();
    bool same_system = true;
    double sx = 1.0;
    double sy = 1.0;
    Source src;
    bool added_alpha = false;
    std::size_t band_total = 0;
    Box box;
    double cell = 1.0;
    std::uint32_t nx = 1;
    std::uint32_t ny = 1;

    Mapping mapping(const georef::FittedTransform& fit) const {
        return Mapping{fit, points, output, same_system, sx, sy};
    }
};

base::Result<Plan> plan_warp(const data::RasterGrid& source, const georef::FittedTransform& fit,
                             const WarpOptions& options) {
    Plan plan;
    auto points = data::CrsTransform::make(options.points_crs);
    if (!points) return base::fail(std::move(points.error()));
    auto output = data::CrsTransform::make(options.crs);
    if (!output) return base::fail(std::move(output.error()));
    plan.points = std::move(*points);
    plan.output = std::move(*output);
    plan.same_system = options.points_crs == options.crs;

    Source& src = plan.src;
    src.w = source.width;
    src.h = source.height;
    src.nodata = source.nodata_f32();
    for (const data::RasterBand& band : source.bands) {
        if (band.samples.size() != src.w * src.h)
            return base::fail("band sizes don't match the raster size");
        src.bands.push_back(band.samples.data());
        src.low.push_back(band.stats.min);
        src.high.push_back(band.stats.max);
    }
    using Kind = data::BandInterpretation::Kind;
    const data::BandInterpretation& look = source.interpretation;
    const std::size_t source_bands = src.bands.size();
    if (look.kind == Kind::GreyAlpha && source_bands >= 2) {
        src.alpha_index = 1;
        src.alpha = src.bands[1];
    } else if (look.kind == Kind::Rgb && look.alpha && source_bands >= 4) {
        src.alpha_index = 3;
        src.alpha = src.bands[3];
    }
    plan.added_alpha =
        !source.nodata && !src.alpha &&
        ((look.kind == Kind::Plain && source_bands == 1 && source.sample_type == "UInt8") ||
         (look.kind == Kind::Rgb && source_bands >= 3));
    plan.band_total = source_bands + (plan.added_alpha ? 1 : 0);

    if (source.full_size && source.width > 0 && source.height > 0) {
        plan.sx = static_cast<double>(source.full_size->first) / static_cast<double>(source.width);
        plan.sy =
            static_cast<double>(source.full_size->second) / static_cast<double>(source.height);
    }
    const Mapping map = plan.mapping(fit);
    const double w = static_cast<double>(src.w), h = static_cast<double>(src.h);
    const Box& box = plan.box = warped_extent(map, w, h);
    // The box's sides are always finite (they start at +-DBL_MAX and only
    // finite points widen them); their differences are what can overflow.
    if (box.points < 4 || !std::isfinite(box.max_x - box.min_x) ||
        !std::isfinite(box.max_y - box.min_y))
        return base::fail("the image's edge can't be placed in the output coordinate system");
    if (options.crs.is_geographic() && box.max_x - box.min_x > 180.0)
        return base::fail(
            "the warped image spans more than 180° of longitude (it crosses the antimeridian, or "
            "the fit sends part of it far away): give a projected crs");
    if (box.max_x <= box.min_x || box.max_y <= box.min_y)
        return base::fail("the fit puts the image on a line, with no area");

    const double bands_d = static_cast<double>(plan.band_total);
    auto cell = cell_size_of(options, map, box, w, h, bands_d);
    if (!cell) return base::fail(std::move(cell.error()));
    plan.cell = *cell;
    // Within the sample bound, so both counts are far below 2^32.
    const GridSize size = grid_size(box, *cell, bands_d);
    plan.nx = base::saturating_cast<std::uint32_t>(size.columns);
    plan.ny = base::saturating_cast<std::uint32_t>(size.rows);
    return plan;
}

}  // namespace

base::Result<WarpGrid> warp_grid(const data::RasterGrid& source, const georef::FittedTransform& fit,
                                 const WarpOptions& options) {
    auto plan = plan_warp(source, fit, options);
    if (!plan) return base::fail(std::move(plan.error()));
    return WarpGrid{plan->nx, plan->ny, plan->band_total,
                    data::GeoTransform{plan->box.min_x, plan->box.max_y, plan->cell, -plan->cell}};
}

base::Result<data::RasterGrid> warp_raster(const data::RasterGrid& source,
                                           const georef::FittedTransform& fit,
                                           const WarpOptions& options, rasterops::RowOptions rows) {
    auto planned = plan_warp(source, fit, options);
    if (!planned) return base::fail(std::move(planned.error()));
    const Plan& plan = *planned;
    const Source& src = plan.src;
    const Mapping map = plan.mapping(fit);

    OutputGrid out;
    out.nx = plan.nx;
    out.ny = plan.ny;
    out.min_x = plan.box.min_x;
    out.max_y = plan.box.max_y;
    out.cell = plan.cell;
    out.added_alpha = plan.added_alpha;
    out.round = !is_float_type(source.sample_type);
    if (src.alpha || plan.added_alpha)
        out.fill = 0.0f;
    else if (src.nodata)
        out.fill = *src.nodata;
    else
        out.fill = std::numeric_limits<float>::quiet_NaN();
    out.bands.reserve(plan.band_total);
    for (std::size_t b = 0; b < plan.band_total; ++b)
        out.bands.emplace_back(out.nx * out.ny, out.fill);

    using Kind = data::BandInterpretation::Kind;
    const data::BandInterpretation& look = source.interpretation;
    const WarpResampling method =
        look.kind == Kind::Palette ? WarpResampling::Nearest : options.resampling;
    const unsigned threads = rasterops::threads_of(rows);
    switch (method) {
        case WarpResampling::Nearest:
            warp_rows<WarpResampling::Nearest>(map, src, out, threads);
            break;
        case WarpResampling::Bilinear:
            warp_rows<WarpResampling::Bilinear>(map, src, out, threads);
            break;
        case WarpResampling::Cubic:
            warp_rows<WarpResampling::Cubic>(map, src, out, threads);
            break;
    }

    const std::size_t source_bands = src.bands.size();
    data::GridParts parts;
    parts.name = options.name;
    parts.width = plan.nx;
    parts.height = plan.ny;
    parts.bands = std::move(out.bands);
    parts.georef = data::GeoTransform{plan.box.min_x, plan.box.max_y, plan.cell, -plan.cell};
    parts.crs = options.crs;
    parts.nodata = source.nodata;
    parts.sample_type = source.sample_type;
    if (plan.added_alpha)
        parts.interpretation = look.kind == Kind::Rgb ? data::BandInterpretation::rgb(true)
                                                      : data::BandInterpretation::grey_alpha();
    else
        parts.interpretation = look;
    auto made = data::RasterGrid::make(std::move(parts));
    if (!made) return base::fail(std::move(made.error()));
    for (std::size_t b = 0; b < source_bands; ++b) made->bands[b].name = source.bands[b].name;
    if (plan.added_alpha) made->bands[source_bands].name = "Alpha";
    made->nodata_nan = source.nodata_nan;
    return std::move(*made);
}

}  // namespace orvella::analysis
