#pragma once
// Points counted by the A5 cells that hold them, a block of points at a
// time: each block's cells are found on every core, then tallied in feature
// order, so the counts, sums and the cell limit come out as one serial pass
// would give them while the work in hand stays the size of one block.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "analysis/a5/a5.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::analysis {

// Points whose cells are looked up together.
inline constexpr std::size_t kA5PointBlock = 65536;

struct A5CellTally {
    std::uint64_t count = 0;
    double sum = 0.0;
    std::uint64_t values = 0;
    // One past the position of the last feature whose value went in.
    std::size_t valued_by = 0;
};

struct A5PointCounts {
    std::unordered_map<a5::CellId, A5CellTally> cells;
    // Points the grid couldn't place.
    std::uint64_t skipped = 0;
    // Points whose cell was looked up, the block the count stopped in
    // included.
    std::uint64_t looked_up = 0;
};

// Counts the points of the point and multipoint features (others passed
// over) by their cells at `resolution` into `counts`; with a field, a
// feature's number goes once into each cell its points reach. Fails with
// the limit's message as soon as the cells would pass kA5CellLimit, the
// counts then holding what was done up to there.
base::Result<void> a5_count_points(std::span<const data::Feature* const> features,
                                   std::optional<std::size_t> field, int resolution,
                                   A5PointCounts& counts, std::size_t block_points = kA5PointBlock);

}  // namespace orvella::analysis
