#pragma once
// Classifying pixels by their band values. Supervised: the mean band values
// under a training polygon, then every pixel given the value of the nearest
// class mean. Unsupervised: k-means over a sample of the pixels, the clusters
// numbered from 1 by their centroid's value in the first band. Beside them
// the per-cell steps they are made of: remapping cells through value ranges,
// and labelling pixels by the nearest class mean or cluster centre.
//
// A pixel's feature vector is its samples in the selected bands, in
// selection order, widened to 64 bits; a pixel has one only when every one of
// those samples is valid (`valid_sample`). Pixels without one come out
// `ANALYSIS_NODATA`. Band indices are 0-based.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/raster/bands.hpp"
#include "analysis/raster/reclassify.hpp"
#include "base/result.hpp"
#include "data/raster.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis::rasterops {

// One class of a supervised classification: the value its pixels get, and
// its mean feature vector.
struct TrainingClass {
    float value = 0.0f;
    std::vector<double> mean;

    bool operator==(const TrainingClass&) const = default;
};

// The mean feature vector of the pixels under a polygon and how many pixels
// it averages.
struct ClassMean {
    std::vector<double> mean;
    std::uint64_t count = 0;

    bool operator==(const ClassMean&) const = default;
};

// Squared Euclidean distances from a feature vector to the class means, or
// to cluster centres, are summed over the components both have; the first
// of the nearest wins, a later one replacing it only when strictly nearer.

// The cells through `ranges`, in order: an invalid cell (not finite, or
// equal to `nodata` narrowed to 32 bits) becomes `ANALYSIS_NODATA`; a valid
// one takes the value (narrowed to 32 bits) of the first range with
// low <= cell < high, compared in 64 bits; a cell no range holds keeps its
// value with `keep`, else becomes `ANALYSIS_NODATA`.
std::vector<float> remap_values(std::span<const float> cells, std::optional<double> nodata,
                                std::span<const ValueRange> ranges, bool keep);
// The same rule over cells the caller owns, each replaced by its result: a
// chain of functions remaps its working band without a second band.
void remap_values_in_place(std::span<float> cells, std::optional<double> nodata,
                           std::span<const ValueRange> ranges, bool keep);

// Pixels [first, end) of `bands` (`end - first` cells, none when end is not
// above first), each the value of its nearest class; `ANALYSIS_NODATA` for a
// pixel without a feature vector (a band ending before it counts as an
// invalid sample; `nodata` is narrowed to 32 bits) or when there are no
// classes.
std::vector<float> nearest_class_values(std::span<const std::span<const float>> bands,
                                        std::size_t first, std::size_t end,
                                        std::optional<double> nodata,
                                        std::span<const TrainingClass> classes);

// Pixels [first, end) of `bands` as above, each labelled 1 + relabel[c] for
// its nearest centre c (c is 0 when there are no centres; the label is 1
// when c lies beyond the table); `ANALYSIS_NODATA` without a feature vector.
std::vector<float> cluster_labels(std::span<const std::span<const float>> bands, std::size_t first,
                                  std::size_t end, std::optional<double> nodata,
                                  std::span<const std::vector<double>> centres,
                                  std::span<const std::size_t> relabel);

// The mean feature vector over `bands` of the pixels whose centres, carried
// to longitude/latitude by the raster's transform, lie inside `rings`
// (longitude/latitude, the outline first, then holes; even-odd, an outline of
// fewer than 3 points covers nothing and such a hole is ignored) and inside
// the rings' bounding box. Centres that do not convert are skipped. None when
// no pixel with a feature vector qualifies, a band is missing or the raster
// is an unplaced picture (its frame is no place on the ground). The
// centres are tested on the threads asked for; the sum runs in pixel order,
// so the mean does not depend on the thread count.
std::optional<ClassMean> class_mean_in_polygon(const data::RasterGrid& raster,
                                               std::span<const std::size_t> bands,
                                               std::span<const geom::Ring> rings,
                                               const RowOptions& options = {});

// Every pixel of the raster given the value of its nearest training class.
// Fails with "{name} has no band {band + 1}", then "no training classes".
base::Result<std::vector<float>> classify_min_distance(const data::RasterGrid& raster,
                                                       std::span<const std::size_t> bands,
                                                       std::span<const TrainingClass> classes,
                                                       const RowOptions& options = {});

// The most pixels k-means looks at, about: one pixel in every n / 20,000.
inline constexpr std::uint64_t kClassifySample = 20000;
// The class count is held to [2, 50] and the passes to [1, 50].
inline constexpr std::uint64_t kMaxClasses = 50;
inline constexpr std::uint64_t kMaxPasses = 50;

// k-means over the pixels 0, step, 2 step, ... that have a feature vector
// (step = max(n / 20,000, 1) for n pixels), `classes` held to [2, 50] and
// `iterations` to at most 50 passes, 0 meaning one. The initial centroids
// are the middles of k equal slices of the sample sorted (stably) by the
// first band; every pass assigns each sampled pixel to its nearest centroid
// and moves each centroid that received any to their mean. The clusters are
// then numbered 1 .. k by their centroid's first component (stably) and
// every pixel with a feature vector takes the number of its nearest
// centroid. Fails with "{name} has no band {band + 1}", "give at least one
// band", then "too few valid pixels to classify" (fewer sampled pixels than
// classes).
base::Result<std::vector<float>> classify_pixels(const data::RasterGrid& raster,
                                                 std::span<const std::size_t> bands,
                                                 std::uint64_t classes, std::uint64_t iterations,
                                                 const RowOptions& options = {});

}  // namespace orvella::analysis::rasterops
