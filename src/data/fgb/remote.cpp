/*
 * Answers a box query on a remotely read file by walking its index from the root to the leaves,
 * thinning the leaf hits and decoding the chosen features. The query keeps no progress between
 * calls: after a pending error it starts again from the header length and gets further because the
 * remote file then holds more bytes. Each level's surviving nodes name the child groups to read on
 * the next, and both sampling of those groups and thinning of the hits cut down the result. The
 * two reductions are tracked apart, as a factor and a stride, and both decide whether the answer
 * is complete.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "base/bytes.hpp"
#include "base/saturate.hpp"
#include "data/fgb/remote_internal.hpp"

namespace orvella::data::fgb::detail {

namespace {

// Whether the ranges are all cached; every missing one is queued (all of
// them, so that one round of fetches serves the whole step).
bool request_all(RemoteFile& file,
                 std::span<const std::pair<std::uint64_t, std::uint64_t>> ranges) {
    // An empty list gives true, so a step with nothing to read goes straight on.
    bool all = true;
    for (const auto& [start, length] : ranges)
        if (!file.has(start, length)) all = false;
    return all;
}

// Queues the bytes still missing of the selected features from hit `from` on:
// their length prefixes lie in the fetched estimates, so each feature's whole
// table is asked for at once. Bounded by the feature budget; features beyond
// it are fetched on later rounds.
void request_remainders(RemoteFile& file, std::uint64_t features_start, std::span<const Hit> hits,
                        const ThinningPlan& plan, std::size_t from) {
    // Counts only bytes not yet held, so cached features use up none of the budget. The check
    // comes before each feature, so the last one queued may carry the sum past it.
    std::uint64_t queued = 0;
    for (std::size_t j = from; j < hits.size() && queued < kFeatureBudget; ++j) {
        if (!plan.selected(j)) continue;
        const std::uint64_t start = base::sat_add_u64(features_start, hits[j].offset);
        const std::optional<ByteView> prefix = file.read(start, 4, true);
        if (!prefix) {
            queued = base::sat_add_u64(queued, 4);
            continue;
        }
        if (prefix->size < 4) continue;
        const std::uint64_t length = base::load_le<std::uint32_t>(prefix->bytes().data());
        if (length > kMaxRemoteFeatureBytes) continue;
        if (!file.has(base::sat_add_u64(start, 4), length))
            queued = base::sat_add_u64(queued, length);
    }
}

}  // namespace

std::vector<std::uint64_t> sample_entries(std::span<const std::uint64_t> entries,
                                          std::uint64_t& factor) {
    factor = 1;
    if (entries.size() <= kMaxLevelEntries) return {entries.begin(), entries.end()};
    // Rounds up without an addition that could overflow: 30,000 entries give 2 with a remainder,
    // so 3. Runs 0, 3, 6 and so on are then kept, that is entries 0 to 31, 96 to 127 and onward,
    // 10,016 in all.
    factor = entries.size() / kMaxLevelEntries + (entries.size() % kMaxLevelEntries != 0);
    std::vector<std::uint64_t> kept;
    kept.reserve(entries.size() / factor + kSampleRun);
    for (std::size_t p = 0; p < entries.size(); ++p)
        if ((p / kSampleRun) % factor == 0) kept.push_back(entries[p]);
    return kept;
}

ThinningPlan plan_thinning(std::span<const Hit> hits, std::uint64_t n, bool limit_zero) {
    ThinningPlan plan;
    const std::uint64_t h = hits.size();
    if (limit_zero || n == 0)
        plan.stride = std::numeric_limits<std::uint64_t>::max();
    else
        plan.stride = std::max<std::uint64_t>(1, h / n + (h % n != 0));
    // Neighbouring hits are kept or dropped together so that reads stay contiguous. For 2,500 hits
    // and n of 1,000 the stride is 3 and the group 3, which selects hits 0 to 2, 9 to 11 and so
    // on, 834 in all.
    plan.group = std::clamp<std::uint64_t>(n / 256, 1, 512);
    plan.estimates.resize(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // The gap to the next hit is a size only if the two are consecutive items; otherwise it
        // would also span features that are not hits. Items 7 and 8 at offsets 1000 and 1800 give
        // 800 for item 7, while the last hit always keeps this flat estimate.
        std::uint64_t e = kLoneFeatureEstimate;
        // Features stored one after the other: the next one's offset tells.
        if (i + 1 < hits.size() && hits[i + 1].item == hits[i].item + 1 &&
            hits[i + 1].offset > hits[i].offset)
            e = std::min(hits[i + 1].offset - hits[i].offset, kMaxFeatureEstimate);
        plan.estimates[i] = e;
    }
    auto planned = [&] {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < hits.size(); ++i)
            if (plan.selected(i)) total = base::sat_add_u64(total, plan.estimates[i]);
        return total;
    };
    // Once the stride reaches the hit count only group 0 is left, so doubling further would save
    // nothing and the loop ends even if that group alone is over budget.
    while (plan.stride < h && planned() > kFeatureBudget)
        plan.stride = base::sat_mul_u64(plan.stride, 2);
    return plan;
}

std::variant<FeatureQueryResult, DataError> query_remote(const std::shared_ptr<RemoteFile>& file,
                                                         const Header& header,
                                                         const source_crs::SourceCrs& crs,
                                                         std::span<const Field> fields,
                                                         const FeatureQuery& q) {
    // The header length again: the index starts after it.
    const std::optional<ByteView> lead = file->read(8, 4, true);
    if (!lead) return remote_read::pending_error();
    if (lead->size < 4) return codec_error(kMissingMagic);
    std::uint32_t header_length = 0;
    // Assembles the little-endian length from its highest byte down: 2C 01 00 00 gives 300, for
    // which the index must start at byte 312.
    for (int i = 3; i >= 0; --i)
        header_length = (header_length << 8) | lead->bytes()[static_cast<std::size_t>(i)];
    if (12 + std::uint64_t{header_length} != header.index_start)
        return codec_error("the file changed since it was opened");

    const auto levels = level_bounds(header.features_count, kSearchNodeSize);
    if (!levels) return codec_error("an index for an impossible number of features");
    const std::uint64_t index_start = header.index_start;
    // Levels are listed leaves first but stored root first, so the end of the leaf level is the
    // node count of the whole index. With node size 16, 1,000 features make 1000 + 63 + 4 + 1 =
    // 1068 nodes, the leaves being 68 to 1067.
    const std::uint64_t features_start =
        base::sat_add_u64(index_start, base::sat_mul_u64(levels->front().second, kNodeBytes));

    constexpr double kBig = std::numeric_limits<double>::max();
    const geom::Extent box = q.extent ? source_crs::box_from_lonlat(crs, *q.extent)
                                      : geom::Extent{-kBig, -kBig, kBig, kBig};

    // The walk, root first.
    std::uint64_t factor = 1;
    // An entry is the number of the first node in a group of siblings; the root is a group of its
    // own.
    std::vector<std::uint64_t> entries{levels->back().first};
    std::vector<Hit> hits;
    std::vector<NodeRange> ranges;                                // node numbers [first, end)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted;  // bytes (start, length)
    for (std::size_t li = levels->size(); li-- > 0;) {
        const NodeRange level = (*levels)[li];
        const bool leaves = li == 0;
        std::uint64_t f = 1;
        const std::vector<std::uint64_t> kept = sample_entries(entries, f);
        // Sampling compounds from level to level: keeping one run in 3 and later one in 2 makes
        // each hit stand for about 6.
        factor = base::sat_mul_u64(factor, f);
        ranges = child_ranges(kept, kSearchNodeSize, level);
        wanted.clear();
        for (const auto& [c, end] : ranges)
            wanted.emplace_back(index_start + c * kNodeBytes, (end - c) * kNodeBytes);
        if (!request_all(*file, wanted)) return remote_read::pending_error();

        std::vector<std::uint64_t> next;
        const NodeRange child = leaves ? NodeRange{} : (*levels)[li - 1];
        // Children come in node order and never twice, and leaves name
        // features in file order: a sound index, and a walk bounded by it.
        std::uint64_t children_end = child.first;
        // Optional because 0 is a valid offset for the first feature and could not mark "none
        // yet".
        std::optional<std::uint64_t> last_leaf;
        for (const auto& [first, end] : ranges) {
            const std::optional<ByteView> view =
                file->read(index_start + first * kNodeBytes, (end - first) * kNodeBytes, true);
            if (!view) return remote_read::pending_error();
            if (view->size < (end - first) * kNodeBytes)
                return codec_error("the index runs past the end of the file");
            const std::uint8_t* base = view->bytes().data();
            for (std::uint64_t k = first; k < end; ++k) {
                const std::uint8_t* p = base + (k - first) * kNodeBytes;
                const double min_x = base::load_le<double>(p), min_y = base::load_le<double>(p + 8);
                const double max_x = base::load_le<double>(p + 16),
                             max_y = base::load_le<double>(p + 24);
                // Strict comparisons keep boxes that merely touch. A NaN bound fails them too, so
                // such a node is kept rather than dropped.
                if (max_x < box.min_x || max_y < box.min_y || box.max_x < min_x ||
                    box.max_y < min_y)
                    continue;
                const std::uint64_t offset = base::load_le<std::uint64_t>(p + 32);
                if (leaves) {
                    if (last_leaf && offset <= *last_leaf)
                        return codec_error("the index's features are out of order");
                    last_leaf = offset;
                    hits.push_back(Hit{offset, k - level.first});
                    continue;
                }
                // An inner node's offset is the node number of its first child. Expanding it alone
                // allows a check against the previous group: after children 5 to 20, the next
                // group must start at 21 or later.
                const std::uint64_t first_child[1] = {offset};
                const auto children = child_ranges(first_child, kSearchNodeSize, child);
                if (children.empty() || children.front().first < children_end)
                    return codec_error("an index node points outside its level");
                children_end = children.front().second;
                next.push_back(offset);
            }
        }
        // Nothing on this level meets the box, so the query goes on with no hits and gives an
        // empty result.
        if (!leaves && next.empty()) break;
        entries = std::move(next);
    }

    const std::uint64_t n = std::min(q.limit, kMaxViewFeatures);
    const ThinningPlan plan = plan_thinning(hits, n, q.limit == 0);
    wanted.clear();
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (plan.selected(i))
            wanted.emplace_back(base::sat_add_u64(features_start, hits[i].offset),
                                plan.estimates[i]);
    if (!request_all(*file, wanted)) return remote_read::pending_error();

    FeatureQueryResult result;
    // A limit of 0 still lets one feature through.
    const std::uint64_t most = std::max<std::uint64_t>(n, 1);
    Bytes bytes = Bytes::remote(file);
    FeatureCursor cursor;
    std::vector<Value> values;
    // Whole groups can select slightly more than n: 2,000 hits with n of 1,000 give stride 2,
    // group 3 and 1,001 selected. The size test cuts off the excess.
    for (std::size_t i = 0; i < hits.size() && result.features.size() < most; ++i) {
        if (!plan.selected(i)) continue;
        std::uint64_t next = 0;
        // A feature longer than its estimate fetches the rest (pending); so
        // do all the later ones, so that one more round serves them all.
        if (auto e = cursor.read(bytes, base::sat_add_u64(features_start, hits[i].offset), next)) {
            if (remote_read::is_pending(*e))
                request_remainders(*file, features_start, hits, plan, i + 1);
            return *std::move(e);
        }
        auto g = cursor.geometry(header);
        if (g) g = source_crs::geometry_to_lonlat(crs, std::move(*g));
        if (!g) {
            ++result.unreadable;
            continue;
        }
        // The index compared only bounding boxes, so the geometry itself is tested here. Hits
        // dropped now are not replaced by unselected ones.
        if (!FeatureQuery::matches(*g, q)) continue;
        if (!cursor.values(header, fields, values)) {
            ++result.unreadable;
            continue;
        }
        // Items count from 0 and feature ids from 1.
        result.features.push_back(Feature{hits[i].item + 1, std::move(*g), std::move(values)});
        values = {};
    }
    // Scales the index hits, not the features returned: 500 hits at factor 3 give 1,500. Hits
    // whose geometry misses the box are counted too.
    result.estimated_total = base::sat_mul_u64(hits.size(), factor);
    result.complete = plan.stride == 1 && factor == 1;
    return result;
}

}  // namespace orvella::data::fgb::detail
