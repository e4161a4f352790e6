#include "data/fgb/skip.hpp"

#include <algorithm>
#include <limits>

namespace orvella::data::fgb {

const FeatureBytes& empty_feature() {
    // Length 12; root table offset 8 (table at byte 12); vtable of size 4 for
    // a table of size 4; the table's offset back to the vtable.
    static const FeatureBytes bytes = std::make_shared<const std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>{0x0C, 0, 0, 0, 0x08, 0, 0, 0, 0x04, 0, 0x04, 0, 0x04, 0, 0, 0});
    return bytes;
}

void skipped_features(std::span<const SearchHit> hits, std::uint64_t features_start,
                      std::uint64_t block_len, std::uint64_t stride, const FeatureBytes& empty,
                      PrefetchedFeatures& prefetched) {
    if (stride == 1) return;
    const std::uint64_t block = std::max<std::uint64_t>(block_len, 1);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const std::uint64_t run = i / block;
        const bool skipped = stride == 0 ? run > 0 : run % stride != 0;
        if (!skipped) continue;
        const std::uint64_t offset = hits[i].first;
        if (offset > std::numeric_limits<std::uint64_t>::max() - features_start) continue;
        prefetched.insert_or_assign(features_start + offset, empty);
    }
}

}  // namespace orvella::data::fgb
