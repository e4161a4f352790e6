/*
 * Fits what a streamed source returns into a memory budget, tests geometries against a query box,
 * and turns a whole source into a dataset. The default view goes through the budgeted read, which
 * calls the source's own query once or twice and then halves the list until it fits. The same
 * halving serves the collector, which readers feed one feature at a time. The dataset load makes a
 * single query capped by feature count, with no byte budget.
 */
#include "data/provider.hpp"

#include <algorithm>
#include <utility>

#include "base/saturate.hpp"
#include "data/crs/crs.hpp"

namespace orvella::data {

namespace {

// The probe that sizes the real read.
constexpr std::uint64_t kProbeFeatures = 128;

}  // namespace

// Compacts in place: the feature at index i moves to i / 2, so 5 features leave 3 (0, 2 and 4). A
// list of one stays as it is, so halving never empties a list.
void thin_features(std::vector<Feature>& features) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < features.size(); i += 2) {
        if (kept != i) features[kept] = std::move(features[i]);
        ++kept;
    }
    features.erase(features.begin() + static_cast<std::ptrdiff_t>(kept), features.end());
    features.shrink_to_fit();
}

// With a limit of 4, the fifth push leaves matches 0, 2 and 4 and a stride of 2, so the next match
// to take is 6. The stride can change in any push, so the reader must test each match against its
// current value.
void ThinningCollector::push(Feature f) {
    features.push_back(std::move(f));
    if (features.size() > limit) {
        thin_features(features);
        stride = base::sat_mul_u64(stride, 2);
    }
}

std::variant<FeatureQueryResult, DataError> budgeted_chunk_read(const FeatureProvider& source,
                                                                const FeatureQuery& q,
                                                                std::uint64_t byte_budget) {
    const std::uint64_t limit = q.limit;
    auto probed = source.query(FeatureQuery{q.extent, std::min(limit, kProbeFeatures)});
    if (std::holds_alternative<DataError>(probed)) return probed;
    FeatureQueryResult batch = std::get<FeatureQueryResult>(std::move(probed));

    // The probe asked for 0 features here, so only the estimated total tells whether anything
    // matched.
    if (limit == 0) {
        batch.features.clear();
        batch.features.shrink_to_fit();
        batch.complete = batch.estimated_total == 0;
        return batch;
    }

    // A probe already over the budget or holding every match is the answer;
    // otherwise one read sized from it (an empty probe tells nothing of the
    // features' size: 256 bytes each is assumed).
    const std::uint64_t probe_bytes = feature_list_heap_size(batch.features);
    // For example, 128 probed features of 64,000 bytes under a budget of 1,000,000 give 128 *
    // 500,000 / 64,000 = 1000 features to ask for.
    if (probe_bytes < byte_budget && !batch.complete) {
        const std::uint64_t next_limit =
            batch.features.empty() ? byte_budget / 256
                                   : base::sat_mul_u64(batch.features.size(), byte_budget / 2) /
                                         std::max<std::uint64_t>(probe_bytes, 1);
        const std::uint64_t wanted = std::min(limit, next_limit);
        if (wanted > kProbeFeatures) {
            // Drops the probe's features first, so that they don't occupy memory beside the larger
            // read.
            batch = FeatureQueryResult{};
            auto read = source.query(FeatureQuery{q.extent, std::min(wanted, kMaxViewFeatures)});
            if (std::holds_alternative<DataError>(read)) return read;
            batch = std::get<FeatureQueryResult>(std::move(read));
        }
    }

    batch.features.shrink_to_fit();
    for (;;) {
        const std::uint64_t bytes = feature_list_heap_size(batch.features);
        if (bytes <= byte_budget) return batch;
        // Halving can't shrink a single feature, so without this exit the loop would never end.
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

DataError FeatureProvider::unsupported_chunks() {
    return DataError::message(kNoChunkTraversal);
}

std::variant<FeatureQueryResult, DataError> FeatureProvider::load_view(
    const FeatureQuery& q, std::uint64_t byte_budget) const {
    return budgeted_chunk_read(*this, q, byte_budget);
}

bool FeatureQuery::matches(const geom::Geometry& geometry, const FeatureQuery& query) {
    if (!query.extent) return true;
    const geom::Extent g = geometry.extent();
    // `is_empty` is also true for NaN sides, which are never ordered.
    if (g.is_empty()) return false;
    const geom::Extent& b = *query.extent;
    // Without this test an inverted box from 170 to -170 would match a geometry spanning -180 to
    // 180. NaN sides pass here but fail the comparisons below.
    if (b.min_x > b.max_x || b.min_y > b.max_y) return false;
    return g.max_x >= b.min_x && g.min_x <= b.max_x && g.max_y >= b.min_y && g.min_y <= b.max_y;
}

namespace provider {

std::vector<std::string> source_notes(const SourceInfo& info) {
    std::vector<std::string> notes;
    notes.reserve(info.warnings.size());
    for (const std::string& w : info.warnings) notes.push_back(info.name + ": " + w);
    return notes;
}

std::variant<LoadedDataset, DataError> load_dataset(const FeatureProvider& source) {
    auto read = source.query(FeatureQuery{std::nullopt, kMaxViewFeatures});
    if (auto* e = std::get_if<DataError>(&read)) return std::move(*e);
    FeatureQueryResult& r = std::get<FeatureQueryResult>(read);
    const SourceInfo& info = source.info();

    geom::GeometryType kind = info.geometry_type;
    // The first feature with a geometry decides the kind for the whole layer; if none has one, it
    // stays None.
    if (kind == geom::GeometryType::None) {
        for (const Feature& f : r.features) {
            if (!f.geometry) continue;
            kind = f.geometry->layer_kind();
            break;
        }
    }
    LoadedDataset out;
    out.dataset = Dataset(info.name, kind, info.fields);
    // Counted before the features are moved away, since the sample warning below needs it.
    const std::size_t read_count = r.features.size();
    out.dataset.set_features(std::move(r.features));
    if (auto crs = Crs::parse(info.crs)) out.dataset.crs = std::move(*crs);
    out.dataset.crs_incomplete = info.kind == "Shapefile" && r.unreadable != 0;
    out.warnings = source_notes(info);
    if (!r.complete)
        out.warnings.push_back(info.name + ": read a sample of " + std::to_string(read_count) +
                               " of " + std::to_string(r.estimated_total) + " features");
    out.unreadable = r.unreadable;
    return out;
}

}  // namespace provider

}  // namespace orvella::data
