// Budgeted geometry caches of a layer and the filters of label classes.
#include <algorithm>
#include <limits>

#include "base/saturate.hpp"
#include "base/text.hpp"
#include "data/read/rules.hpp"
#include "map/model_filters.hpp"

namespace orvella::map {

// Only the geometry list is counted, not the entry around it; an entry without a list gives 0.
std::uint64_t layer::cached_geometries_size(const CachedGeometries& entry) {
    return LayerViewState::measure_geometries(entry.geometries.get());
}

// ---- measured sizes of a layer's lists ----

std::uint64_t LayerViewState::measure_features(const std::vector<data::Feature>& features) {
    return data::feature_list_heap_size(features);
}

// Charges 32 bytes for each slot of capacity, so reserved but unused slots count too, then adds
// the heap size of every geometry present. A capacity of 4 holding two geometries of 100 bytes
// gives 128 + 200 = 328. Sums saturate instead of wrapping round to a small number.
std::uint64_t LayerViewState::measure_geometries(const GeometryList* list) {
    if (!list) return 0;
    std::uint64_t size = base::sat_mul_u64(32, static_cast<std::uint64_t>(list->capacity()));
    for (const auto& g : *list) {
        if (g) size = base::sat_add_u64(size, data::geometry_heap_size(*g));
    }
    return size;
}

bool LayerViewState::same_owner(const std::weak_ptr<const GeometryList>& a,
                                const std::shared_ptr<const GeometryList>& b) {
    // Owner comparison: the weak reference keeps its control block alive, so
    // a freed list is never confused with a new one at the same address.
    return !a.owner_before(b) && !b.owner_before(a);
}

void LayerViewState::set_feature_bytes(const data::Dataset& dataset, std::uint64_t bytes) {
    data::Dataset::FeatureListRef ref = dataset.feature_list_ref();
    // The list reference and its sum change under one lock, so feature_bytes cannot pair one list
    // with the sum of another.
    std::lock_guard lock(mutex_);
    features_ = std::move(ref);
    feature_sum_ = bytes;
}

// The kept sum answers only while the dataset still holds the list it was measured for; any other
// list is measured and replaces it.
std::uint64_t LayerViewState::feature_bytes(const data::Dataset& dataset) {
    {
        std::lock_guard lock(mutex_);
        if (features_ && dataset.holds(*features_)) return feature_sum_;
    }
    // Measured outside the lock: a large list takes a while, and measuring
    // it twice in a race costs only time.
    const std::uint64_t bytes = measure_features(dataset.features());
    set_feature_bytes(dataset, bytes);
    return bytes;
}

// Remembers the sum of one list only, so calls that alternate between two lists measure each time.
std::uint64_t LayerViewState::projected_bytes(const std::shared_ptr<const GeometryList>& list) {
    if (!list) return 0;
    {
        std::lock_guard lock(mutex_);
        if (projected_ && same_owner(projected_->list, list)) return projected_->bytes;
    }
    const std::uint64_t bytes = measure_geometries(list.get());
    set_projected_bytes(list, bytes);
    return bytes;
}

// Works in three steps: copy the known sums under the lock, measure unlocked, then store the new
// sums. Sets holding A (100 bytes), B (50) and A again give 150 and leave two entries in
// simplified_.
std::uint64_t LayerViewState::simplified_bytes(const SimplifiedSets& sets) {
    std::vector<ListSum> known;
    {
        std::lock_guard lock(mutex_);
        known = simplified_;
    }
    std::vector<ListSum> seen;
    seen.reserve(sets.size());
    std::uint64_t total = 0;
    for (const auto& set : sets) {
        if (!set.geometries) continue;
        // A list held twice in the sets is one list in memory.
        const bool repeated = std::any_of(seen.begin(), seen.end(), [&](const ListSum& s) {
            return same_owner(s.list, set.geometries);
        });
        if (repeated) continue;
        const ListSum* hit = nullptr;
        for (const auto& k : known) {
            if (same_owner(k.list, set.geometries)) {
                hit = &k;
                break;
            }
        }
        const std::uint64_t bytes = hit ? hit->bytes : measure_geometries(set.geometries.get());
        // Reused sums are added as well, because seen replaces simplified_ whole; lists no longer
        // in the sets drop out that way.
        seen.push_back(ListSum{set.geometries, bytes});
        total = base::sat_add_u64(total, bytes);
    }
    std::lock_guard lock(mutex_);
    simplified_ = std::move(seen);
    return total;
}

void LayerViewState::set_projected_bytes(const std::shared_ptr<const GeometryList>& list,
                                         std::uint64_t bytes) {
    // A null list leaves the earlier sum in place.
    if (!list) return;
    std::lock_guard lock(mutex_);
    projected_ = ListSum{list, bytes};
}

// Adds features, projected list, 32 bytes per extent and, if given, the simplified sets: 1000 +
// 200 + 3 extents make 1296. A null simplified leaves the sums kept for those sets untouched.
std::uint64_t Layer::held_bytes(LayerViewState& state, const data::Dataset& dataset,
                                const std::shared_ptr<const ProjectedList>& projected,
                                std::size_t extent_count, const SimplifiedSets* simplified) {
    std::uint64_t total = state.feature_bytes(dataset);
    total = base::sat_add_u64(total, state.projected_bytes(projected));
    total =
        base::sat_add_u64(total, base::sat_mul_u64(32, static_cast<std::uint64_t>(extent_count)));
    if (simplified) total = base::sat_add_u64(total, state.simplified_bytes(*simplified));
    return total;
}

// Although const, this refreshes the sums in the shared view_state; those put in scratch are lost
// on return.
std::uint64_t Layer::held_bytes(bool with_simplified) const {
    // A layer always has a record; a moved-from one measures afresh.
    LayerViewState scratch;
    LayerViewState& state = view_state ? *view_state : scratch;
    const std::size_t extents = projected_extents ? projected_extents->size() : 0;
    const SimplifiedSets* sets = with_simplified && simplified ? simplified.get() : nullptr;
    return held_bytes(state, dataset, projected, extents, sets);
}

// Returns one filter per class in the same order. A blank condition keeps the default state, and
// one that fails to parse still yields an entry, marked Invalid and without an expression.
std::vector<labels::ClassFilter> labels::class_filters(std::vector<LabelClass> classes,
                                                       const data::Dataset& dataset) {
    std::vector<ClassFilter> out;
    out.reserve(classes.size());
    for (LabelClass& c : classes) {
        ClassFilter f;
        if (c.where && !base::text::trim(*c.where).empty()) {
            auto parsed = data::FilterExpression::parse(*c.where, dataset);
            if (parsed) {
                f.state = ClassFilter::State::Parsed;
                f.expression.emplace(std::move(*parsed));
            } else {
                f.state = ClassFilter::State::Invalid;
            }
        }
        // The class is moved last because the parse above reads its where text.
        f.label_class = std::move(c);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace orvella::map
