#pragma once
// Uniform random points inside the polygons of a layer, the same points for
// the same seed on every run and machine: candidates drawn uniformly in each
// polygon's bounding box are kept when they fall inside (rejection
// sampling), under budgets that stop a thin or empty polygon from taking
// long.
#include <cstdint>
#include <span>
#include <vector>

#include "data/dataset.hpp"

namespace orvella::analysis {

// Draws one call makes in all.
inline constexpr std::uint64_t kRandomPointDrawBudget = 50000000;
// Draws per wanted point of one feature.
inline constexpr std::uint64_t kRandomPointDrawsPerPoint = 200;
// Points one call gives at most.
inline constexpr std::uint64_t kMostRandomPoints = 1000000;

// One accepted point: the feature it lies in and where, in the dataset's
// coordinates.
struct RandomPoint {
    std::uint64_t feature = 0;
    double x = 0.0;
    double y = 0.0;
    bool operator==(const RandomPoint&) const = default;
};

// What a call spent.
struct RandomPointStats {
    std::uint64_t draws = 0;  // candidates drawn, over all features
};

// Up to `count` points inside each polygon feature at `indices`, in the order
// accepted; features beyond the dataset and features that are not polygons
// are passed over without drawing. A feature stops after
// kRandomPointDrawsPerPoint x count draws, the call after
// kRandomPointDrawBudget draws or kMostRandomPoints points, so a polygon that
// rejects its candidates simply yields fewer points. Never fails.
std::vector<RandomPoint> random_points_in_polygons(const data::Dataset& dataset,
                                                   std::span<const std::uint64_t> indices,
                                                   std::uint64_t count, std::uint64_t seed);
// The same, also telling what the call spent.
std::vector<RandomPoint> random_points_in_polygons(const data::Dataset& dataset,
                                                   std::span<const std::uint64_t> indices,
                                                   std::uint64_t count, std::uint64_t seed,
                                                   RandomPointStats& stats);

}  // namespace orvella::analysis
