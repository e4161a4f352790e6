/*
 * Turns a block's raw coordinates into nanodegrees with saturating arithmetic, and keeps the node
 * table sorted for a two-step binary search by id.
 */
#include "data/osm/osm_store.hpp"

#include <algorithm>

#include "base/saturate.hpp"

namespace orvella::data::osm {

namespace {

bool by_id(const OsmNode& a, const OsmNode& b) {
    return a.id < b.id;
}

}  // namespace

std::int64_t BlockCoords::nano_lat(std::int64_t raw) const {
    return base::sat_add_i64(lat_offset, base::sat_mul_i64(granularity, raw));
}

std::int64_t BlockCoords::nano_lon(std::int64_t raw) const {
    return base::sat_add_i64(lon_offset, base::sat_mul_i64(granularity, raw));
}

void NodeTable::sort_by_id() {
    if (std::is_sorted(begin(), end(), by_id)) return;
    std::sort(begin(), end(), by_id);
}

const OsmNode* NodeTable::find(std::int64_t id) const {
    if (size_ == 0) return nullptr;
    // The chunk whose first id is the last one not above `id`, then a search
    // within that chunk's contiguous nodes.
    std::size_t lo = 0, hi = chunks_.size();
    // Chunk `lo` is either chunk 0 or one whose first id is not above `id`, so an id below every
    // node ends in chunk 0 and fails the equality test.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (chunks_[mid][0].id <= id)
            lo = mid;
        else
            hi = mid;
    }
    const OsmNode* first = chunks_[lo].get();
    // The last chunk may be part filled: with 2^20 + 5 nodes, chunk 1 is searched over 5 nodes
    // only.
    const OsmNode* last = first + std::min(kChunk, size_ - (lo << kChunkBits));
    const OsmNode* at = std::lower_bound(first, last, id,
                                         [](const OsmNode& n, std::int64_t v) { return n.id < v; });
    return at != last && at->id == id ? at : nullptr;
}

}  // namespace orvella::data::osm
