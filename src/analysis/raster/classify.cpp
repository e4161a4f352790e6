#include "analysis/raster/classify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "analysis/parallel.hpp"
#include "analysis/raster/pixels.hpp"
#include "base/order.hpp"

namespace orvella::analysis::rasterops {

namespace {

// Labelling tasks of some 64k pixels, but at least four per thread.
constexpr std::size_t kCellsPerTask = 65536;
// The pixels whose centres are tested before the covered ones are summed.
constexpr std::size_t kWindowCells = std::size_t{1} << 20;

std::optional<float> narrowed(std::optional<double> nodata) {
    if (!nodata) return std::nullopt;
    return base::f64_to_f32(*nodata);
}

// The feature vector of pixel `position` written into `out` (one slot per
// band), without allocating; false as soon as a band ends before the
// position or its sample is not valid.
bool gather_pixel(std::span<const std::span<const float>> bands, std::size_t position,
                  std::optional<float> nodata, std::span<double> out) {
    for (std::size_t b = 0; b < bands.size(); ++b) {
        if (position >= bands[b].size()) return false;
        const float sample = bands[b][position];
        if (!valid_sample(sample, nodata)) return false;
        out[b] = sample;
    }
    return true;
}

double squared_distance(std::span<const double> x, std::span<const double> mean) {
    const std::size_t n = std::min(x.size(), mean.size());
    double d = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double t = x[j] - mean[j];
        d += t * t;
    }
    return d;
}

// The index of the nearest of `count` means (mean_of(i) gives mean i): the
// first of the nearest, a later one taking over only when strictly nearer,
// so that a NaN distance never wins over a number; 0 when count is 0.
template <class MeanOf>
std::size_t nearest_index(std::span<const double> x, std::size_t count, const MeanOf& mean_of) {
    std::size_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
        const double d = squared_distance(x, mean_of(i));
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return best;
}

// Pixels [first, end) each through value(x) when it has a feature vector
// x, else `ANALYSIS_NODATA`. One scratch vector serves every pixel.
template <class Value>
std::vector<float> each_pixel(std::span<const std::span<const float>> bands, std::size_t first,
                              std::size_t end, std::optional<double> nodata, const Value& value) {
    if (end <= first) return {};
    const std::optional<float> nd = narrowed(nodata);
    std::vector<float> out(end - first, ANALYSIS_NODATA);
    std::vector<double> x(bands.size());
    for (std::size_t i = first; i < end; ++i) {
        if (gather_pixel(bands, i, nd, x)) out[i - first] = value(std::span<const double>(x));
    }
    return out;
}

// Every pixel of a width x height raster through label(first, end), which
// gives the cells of pixels [first, end); whole rows are shared out over the
// threads asked for and every pixel is worked out alone, so the cells do not
// depend on the thread count.
template <class Label>
std::vector<float> label_rows(std::size_t width, std::size_t height, const RowOptions& options,
                              const Label& label) {
    const std::size_t cells = width * height;
    std::vector<float> out(cells, ANALYSIS_NODATA);
    if (cells == 0) return out;
    const unsigned threads = threads_of(options);
    const std::size_t rows_per_task = std::clamp<std::size_t>(
        kCellsPerTask / width, 1, std::max<std::size_t>(1, height / (4 * std::size_t{threads})));
    const std::size_t per_task = rows_per_task * width;
    const std::size_t runs = (height + rows_per_task - 1) / rows_per_task;
    parallel_runs(runs, threads, [&](std::size_t run) {
        const std::size_t first = run * per_task;
        const std::size_t end = std::min(cells, first + per_task);
        const std::vector<float> part = label(first, end);
        std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(first));
    });
    return out;
}

}  // namespace

void remap_values_in_place(std::span<float> cells, std::optional<double> nodata,
                           std::span<const ValueRange> ranges, bool keep) {
    const std::optional<float> nd = narrowed(nodata);
    for (float& cell : cells) {
        const float sample = cell;
        if (!valid_sample(sample, nd)) {
            cell = ANALYSIS_NODATA;
            continue;
        }
        const double value = sample;
        const auto range = std::find_if(ranges.begin(), ranges.end(), [&](const ValueRange& r) {
            return r.low <= value && value < r.high;
        });
        if (range != ranges.end())
            cell = base::f64_to_f32(range->score);
        else if (!keep)
            cell = ANALYSIS_NODATA;
    }
}

std::vector<float> remap_values(std::span<const float> cells, std::optional<double> nodata,
                                std::span<const ValueRange> ranges, bool keep) {
    std::vector<float> out(cells.begin(), cells.end());
    remap_values_in_place(out, nodata, ranges, keep);
    return out;
}

std::vector<float> nearest_class_values(std::span<const std::span<const float>> bands,
                                        std::size_t first, std::size_t end,
                                        std::optional<double> nodata,
                                        std::span<const TrainingClass> classes) {
    if (classes.empty()) return std::vector<float>(end > first ? end - first : 0, ANALYSIS_NODATA);
    return each_pixel(bands, first, end, nodata, [&](std::span<const double> x) {
        const std::size_t c = nearest_index(
            x, classes.size(), [&](std::size_t i) { return std::span(classes[i].mean); });
        return classes[c].value;
    });
}

std::vector<float> cluster_labels(std::span<const std::span<const float>> bands, std::size_t first,
                                  std::size_t end, std::optional<double> nodata,
                                  std::span<const std::vector<double>> centres,
                                  std::span<const std::size_t> relabel) {
    return each_pixel(bands, first, end, nodata, [&](std::span<const double> x) {
        const std::size_t c =
            nearest_index(x, centres.size(), [&](std::size_t i) { return std::span(centres[i]); });
        if (c >= relabel.size()) return 1.0f;
        return static_cast<float>(relabel[c]) + 1.0f;
    });
}

std::optional<ClassMean> class_mean_in_polygon(const data::RasterGrid& raster,
                                               std::span<const std::size_t> bands,
                                               std::span<const geom::Ring> rings,
                                               const RowOptions& options) {
    if (rings.empty() || rings.front().size() < 3) return std::nullopt;
    // An unplaced picture's stand-in frame lies around 0, 0: a polygon there
    // would take pixels that are nowhere on the ground.
    if (!raster.georeferenced) return std::nullopt;
    auto values = band_values(raster, bands);
    if (!values) return std::nullopt;
    // The box of every ring point; a NaN coordinate widens nothing.
    double west = std::numeric_limits<double>::infinity(), south = west;
    double east = -west, north = -west;
    for (const geom::Ring& ring : rings) {
        for (const geom::Coord& c : ring) {
            if (c.x < west) west = c.x;
            if (c.x > east) east = c.x;
            if (c.y < south) south = c.y;
            if (c.y > north) north = c.y;
        }
    }
    const geom::Polygon polygon(rings.begin(), rings.end());
    const std::optional<float> nodata = raster.nodata_f32();
    const std::size_t width = raster.width;
    const std::size_t height = raster.height;
    if (width == 0) return std::nullopt;
    const data::GeoTransform& g = raster.georef;
    const unsigned threads = threads_of(options);
    // Rows are tested a window at a time, each row of centres converted with
    // one call (a centre that does not convert comes back NaN and fails the
    // box test), and the covered pixels are then summed in pixel order.
    const std::size_t window = std::max<std::size_t>(kWindowCells / width, 1);
    const std::size_t rows_per_task = std::max<std::size_t>(kCellsPerTask / 16 / width, 1);
    std::vector<std::uint8_t> inside(std::min(window, height) * width);
    std::vector<double> sum(bands.size(), 0.0);
    std::vector<double> x(bands.size());
    std::uint64_t count = 0;
    for (std::size_t row0 = 0; row0 < height; row0 += window) {
        const std::size_t rows = std::min(window, height - row0);
        for_each_index(rows, threads, rows_per_task, [&](std::size_t k) {
            const double y = g.y0 + (static_cast<double>(row0 + k) + 0.5) * g.dy;
            std::vector<geom::Coord> centres(width);
            for (std::size_t column = 0; column < width; ++column)
                centres[column] = {g.x0 + (static_cast<double>(column) + 0.5) * g.dx, y};
            raster.transform.to_lonlat_many(centres);
            std::uint8_t* flags = inside.data() + k * width;
            for (std::size_t column = 0; column < width; ++column) {
                const geom::Coord p = centres[column];
                flags[column] = p.x >= west && p.x <= east && p.y >= south && p.y <= north &&
                                geom::rings_contain_point(polygon, p.x, p.y);
            }
        });
        for (std::size_t i = 0; i < rows * width; ++i) {
            if (!inside[i] || !gather_pixel(*values, row0 * width + i, nodata, x)) continue;
            for (std::size_t b = 0; b < x.size(); ++b) sum[b] += x[b];
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    for (double& s : sum) s /= static_cast<double>(count);
    return ClassMean{std::move(sum), count};
}

base::Result<std::vector<float>> classify_min_distance(const data::RasterGrid& raster,
                                                       std::span<const std::size_t> bands,
                                                       std::span<const TrainingClass> classes,
                                                       const RowOptions& options) {
    auto values = band_values(raster, bands);
    if (!values) return base::fail(std::move(values.error()));
    if (classes.empty()) return base::fail("no training classes");
    const std::span<const std::span<const float>> samples = *values;
    return label_rows(raster.width, raster.height, options,
                      [&](std::size_t first, std::size_t end) {
                          return nearest_class_values(samples, first, end, raster.nodata, classes);
                      });
}

base::Result<std::vector<float>> classify_pixels(const data::RasterGrid& raster,
                                                 std::span<const std::size_t> bands,
                                                 std::uint64_t classes, std::uint64_t iterations,
                                                 const RowOptions& options) {
    const std::size_t k =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(classes, 2, kMaxClasses));
    const std::uint64_t passes = iterations == 0 ? 1 : std::min(iterations, kMaxPasses);
    auto values = band_values(raster, bands);
    if (!values) return base::fail(std::move(values.error()));
    if (bands.empty()) return base::fail("give at least one band");
    const std::span<const std::span<const float>> samples = *values;
    const std::size_t nb = bands.size();
    const std::optional<float> nodata = raster.nodata_f32();

    // The sample: pixels 0, step, 2 step, ... below n with a feature vector,
    // their vectors one after another. Counted by candidate so that no
    // position runs past n.
    const std::uint64_t n = std::uint64_t{raster.width} * raster.height;
    const std::uint64_t step = std::max<std::uint64_t>(n / kClassifySample, 1);
    const std::uint64_t candidates = n / step + (n % step != 0 ? 1 : 0);
    std::vector<double> features;
    std::vector<double> x(nb);
    for (std::uint64_t i = 0; i < candidates; ++i) {
        if (gather_pixel(samples, static_cast<std::size_t>(i * step), nodata, x))
            features.insert(features.end(), x.begin(), x.end());
    }
    const std::size_t count = features.size() / nb;
    if (count < k) return base::fail("too few valid pixels to classify");
    const auto feature = [&](std::size_t s) {
        return std::span<const double>(features.data() + s * nb, nb);
    };

    // Initial centroids: the middles of k equal slices of the sample in
    // first-band order.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return features[a * nb] < features[b * nb];
    });
    std::vector<std::vector<double>> centroids(k);
    for (std::size_t a = 0; a < k; ++a) {
        const std::size_t at = count * (2 * a + 1) / (2 * k);
        const auto f = feature(order[at]);
        centroids[a].assign(f.begin(), f.end());
    }

    // A fixed number of passes, none stopping early.
    std::vector<double> sums(k * nb);
    std::vector<std::uint64_t> members(k);
    const auto centroid = [&](std::size_t c) { return std::span<const double>(centroids[c]); };
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(members.begin(), members.end(), 0);
        for (std::size_t s = 0; s < count; ++s) {
            const auto f = feature(s);
            const std::size_t c = nearest_index(f, k, centroid);
            for (std::size_t j = 0; j < nb; ++j) sums[c * nb + j] += f[j];
            ++members[c];
        }
        for (std::size_t c = 0; c < k; ++c) {
            if (members[c] == 0) continue;
            const double m = static_cast<double>(members[c]);
            for (std::size_t j = 0; j < nb; ++j) centroids[c][j] = sums[c * nb + j] / m;
        }
    }

    // Class numbers by the centroids' first component, equal ones in
    // cluster order.
    std::vector<std::size_t> ranked(k);
    std::iota(ranked.begin(), ranked.end(), std::size_t{0});
    std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
        return centroids[a][0] < centroids[b][0];
    });
    std::vector<std::size_t> relabel(k);
    for (std::size_t p = 0; p < k; ++p) relabel[ranked[p]] = p;

    return label_rows(
        raster.width, raster.height, options, [&](std::size_t first, std::size_t end) {
            return cluster_labels(samples, first, end, raster.nodata, centroids, relabel);
        });
}

}  // namespace orvella::analysis::rasterops
