#pragma once
// FlatGeobuf reads thinned by a stride: search hits the thinning passes over
// are entered in the prefetched-feature map as one shared empty feature, so
// the reader finds them present and never fetches their bytes.
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvella::data::fgb {

using FeatureBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// File offset of a feature -> its encoded bytes.
using PrefetchedFeatures = std::unordered_map<std::uint64_t, FeatureBytes>;

// A size-prefixed FlatBuffers Feature table with no fields (16 bytes), one
// buffer shared by every entry that points to it; never modified.
const FeatureBytes& empty_feature();

// A search hit: (offset within the features section, feature index).
using SearchHit = std::pair<std::uint64_t, std::uint64_t>;

// Walks the hits with their position i from 0 and maps every skipped one (at
// features_start + its offset, replacing any entry) to `empty`. Stride 1
// skips nothing; stride 0 keeps only the first block of `block_len` hits;
// otherwise whole runs of `block_len` consecutive hits are kept, every
// stride-th run. A block length of 0 counts as 1. A hit whose file offset
// would pass the 64-bit range is left out (it names no feature of the file).
void skipped_features(std::span<const SearchHit> hits, std::uint64_t features_start,
                      std::uint64_t block_len, std::uint64_t stride, const FeatureBytes& empty,
                      PrefetchedFeatures& prefetched);

}  // namespace orvella::data::fgb
