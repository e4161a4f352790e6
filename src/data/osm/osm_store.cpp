#include "data/osm/osm_store.hpp"

#include <algorithm>

namespace orvella::data::osm {

namespace {

bool by_id(const OsmNode& a, const OsmNode& b) { return a.id < b.id; }

}  // namespace

void NodeTable::sort_by_id() {
    if (std::is_sorted(begin(), end(), by_id)) return;
    std::sort(begin(), end(), by_id);
}

const OsmNode* NodeTable::find(std::int64_t id) const {
    std::size_t lo = 0, hi = size_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if ((*this)[mid].id < id) lo = mid + 1;
        else hi = mid;
    }
    if (lo < size_ && (*this)[lo].id == id) return &(*this)[lo];
    return nullptr;
}

}  // namespace orvella::data::osm
