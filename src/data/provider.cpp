#include "data/provider.hpp"

#include <algorithm>
#include <utility>

#include "base/saturate.hpp"

namespace orvella::data {

namespace {

// The probe that sizes the real read.
constexpr std::uint64_t kProbeFeatures = 128;

}  // namespace

void thin_features(std::vector<Feature>& features) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < features.size(); i += 2) {
        if (kept != i) features[kept] = std::move(features[i]);
        ++kept;
    }
    features.erase(features.begin() + static_cast<std::ptrdiff_t>(kept), features.end());
    features.shrink_to_fit();
}

std::variant<QueryResult, DataError> budgeted_chunk_read(const FeatureProvider& source,
                                                         const FeatureQuery& q,
                                                         std::uint64_t byte_budget) {
    const std::uint64_t limit = q.max_features;
    auto probed = source.query(FeatureQuery{q.box, std::min(limit, kProbeFeatures)});
    if (std::holds_alternative<DataError>(probed)) return probed;
    QueryResult batch = std::get<QueryResult>(std::move(probed));

    if (limit == 0) {
        batch.features.clear();
        batch.features.shrink_to_fit();
        batch.complete = batch.matched == 0;
        return batch;
    }

    // A probe already over the budget or holding every match is the answer;
    // otherwise one read sized from it (an empty probe tells nothing of the
    // features' size: 256 bytes each is assumed).
    const std::uint64_t probe_bytes = feature_list_heap_size(batch.features);
    if (probe_bytes < byte_budget && !batch.complete) {
        const std::uint64_t next_limit =
            batch.features.empty() ? byte_budget / 256
                                   : base::sat_mul_u64(batch.features.size(), byte_budget / 2) /
                                         std::max<std::uint64_t>(probe_bytes, 1);
        const std::uint64_t wanted = std::min(limit, next_limit);
        if (wanted > kProbeFeatures) {
            batch = QueryResult{};
            auto read = source.query(FeatureQuery{q.box, std::min(wanted, kMaxViewFeatures)});
            if (std::holds_alternative<DataError>(read)) return read;
            batch = std::get<QueryResult>(std::move(read));
        }
    }

    batch.features.shrink_to_fit();
    for (;;) {
        const std::uint64_t bytes = feature_list_heap_size(batch.features);
        if (bytes <= byte_budget) return batch;
        if (batch.features.size() == 1) return DataError::message(kFeatureOverBudget);
        // An empty list over the budget cannot arise once its capacity is
        // shrunk; should a library keep the room, dropping it ends the loop.
        if (batch.features.empty()) {
            std::vector<Feature>().swap(batch.features);
            return batch;
        }
        thin_features(batch.features);
        batch.complete = false;
    }
}

std::optional<DataError> FeatureProvider::for_each_chunk(
    const std::function<bool(std::vector<Feature>&&)>&) {
    return DataError::message(kNoChunkTraversal);
}

std::variant<QueryResult, DataError> FeatureProvider::load_view(
    const std::optional<geom::Extent>& box, std::uint64_t byte_budget) const {
    return budgeted_chunk_read(*this, FeatureQuery{box, kMaxViewFeatures}, byte_budget);
}

}  // namespace orvella::data
