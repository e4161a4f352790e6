#pragma once
// The features of a layer whose numeric attributes lie closest to those of
// one chosen feature: each chosen field standardised over the whole layer,
// rows ranked by the Euclidean distance between their z-score vectors.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "data/dataset.hpp"

namespace orvella::analysis {

// One similar row and its distance in z-score units.
struct SimilarRow {
    std::uint64_t row = 0;
    double distance = 0.0;
    bool operator==(const SimilarRow&) const = default;
};

// At most `k` rows other than `query`, nearest first, equal distances in row
// order. A row without a number in one of the fields is never in the list;
// when the query row has none (or lies beyond the rows) the list is empty.
// Never fails.
std::vector<SimilarRow> most_similar_features(const data::Dataset& dataset, std::uint64_t query,
                                              std::span<const std::size_t> fields, std::uint64_t k);

}  // namespace orvella::analysis
