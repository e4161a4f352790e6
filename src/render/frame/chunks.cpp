/*
 * Passes the features of streamed layers to callbacks one chunk at a time, for counting, mask
 * building, drawing or gathering. traverse_chunks reads from the provider, while walk_view can
 * serve the same kind of callback from features the layer already holds. A callback takes over its
 * chunk and answers with nothing to go on, or with a text that ends the walk as a DataError. What
 * must last between chunks lives in state structs owned by the caller. A frame that counts before
 * it draws can keep its chunks with count_and_hold_chunk and hand them to draw_held_chunks,
 * provided `whole` is still true.
 */
#include "render/frame/chunks.hpp"

#include <cmath>
#include <limits>
#include <new>

#include "map/layer.hpp"
#include "map/projection/globe.hpp"
#include "map/projection/projection.hpp"
#include "map/projection/thinning.hpp"
#include "render/draw/painter.hpp"

namespace orvella::render {

namespace {

// A fixed charge per list slot, used instead of the real size of a Feature, so the slot part of
// the budget does not shift with the struct's layout.
constexpr std::uint64_t kSnapshotSlotBytes = 64;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compared by subtraction, because a + b would already have wrapped. A saturated sum stays at
    // the maximum and so still exceeds any smaller budget.
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    // Dividing finds the overflow without multiplying; the test for zero guards that division.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
        return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

std::string budget_error(std::uint64_t budget) {
    return "complete perspective snapshot exceeds its " + std::to_string(budget) +
           " byte feature budget";
}

}  // namespace

std::optional<data::DataError> traverse_chunks(
    const data::FeatureProvider& source, const data::FeatureQuery& query, std::uint64_t byte_budget,
    const std::function<ChunkAnswer(std::vector<data::Feature>&&)>& each) {
    // Adapts the two conventions: callbacks answer with plain text, the provider expects a
    // DataError.
    const data::ChunkCallback callback =
        [&](std::vector<data::Feature>&& chunk) -> std::optional<data::DataError> {
        ChunkAnswer answer = each(std::move(chunk));
        if (answer) return data::DataError::message(std::move(*answer));
        return std::nullopt;
    };
    auto outcome = source.for_each_chunk(query, byte_budget, callback);
    if (auto* error = std::get_if<data::DataError>(&outcome)) return std::move(*error);
    // A walk can stop early without reporting an error. Treating that as a failure keeps callers
    // from taking partial counts or features for the whole.
    if (!std::get<data::FeatureQueryResult>(outcome).complete)
        return data::DataError::message("source traversal was incomplete");
    return std::nullopt;
}

bool view_loaded(const map::Layer& layer, const data::FeatureQuery& query) {
    // A query without an extent always goes to the source. The count comparison rejects a view
    // whose list has grown or shrunk since `view_count` was set.
    return query.extent && layer.source && layer.dataset.features_from_source &&
           layer.dataset.feature_count() == layer.source->view_count &&
           layer.source->view_holds(*query.extent);
}

bool meets_query(const data::Feature& f, const data::FeatureQuery& query) {
    return f.geometry && data::FeatureQuery::matches(*f.geometry, query);
}

std::optional<data::DataError> walk_view(
    const map::Layer& layer, const data::FeatureQuery& query,
    const std::function<ChunkAnswer(std::vector<data::Feature>&&)>& each) {
    // The layer must have a source here, since this branch dereferences it.
    if (!view_loaded(layer, query))
        return traverse_chunks(*layer.source->handle, query, kChunkByteBudget, each);
    std::vector<data::Feature> chunk;
    std::uint64_t bytes = 0;
    for (const data::Feature& f : layer.dataset.features()) {
        if (!meets_query(f, query)) continue;
        const std::uint64_t size = data::feature_heap_size(f);
        // The test for an empty chunk lets a feature larger than the whole budget travel alone.
        // Sizes of 5, 4 and 9 million bytes make three chunks, as each sum passes 8,388,608.
        if (!chunk.empty() && bytes + size > kChunkByteBudget) {
            if (ChunkAnswer answer = each(std::move(chunk)))
                return data::DataError::message(std::move(*answer));
            // Assigned anew because the callback receives only a reference and need not have
            // emptied the vector.
            chunk = {};
            bytes = 0;
        }
        // Copied, not moved: the layer keeps its loaded features.
        chunk.push_back(f);
        bytes += size;
    }
    // Hands over the remainder; if no feature met the query, the callback is never called.
    if (!chunk.empty()) {
        if (ChunkAnswer answer = each(std::move(chunk)))
            return data::DataError::message(std::move(*answer));
    }
    return std::nullopt;
}

base::Outcome<std::vector<data::Feature>, data::DataError> read_whole_source(
    const data::FeatureProvider& source) {
    SnapshotState state;
    state.budget = kSnapshotByteBudget;
    auto error = traverse_chunks(source, data::FeatureQuery{}, kChunkByteBudget,
                                 [&](std::vector<data::Feature>&& chunk) {
                                     // The chunk budget limits what is handed over at a time,
                                     // while the snapshot budget in `state` limits the running
                                     // total.
                                     return collect_snapshot_chunk(state, std::move(chunk));
                                 });
    if (error) return std::move(*error);
    return std::move(state.features);
}

void count_feature_vertices(ChunkVertexCounts& state, const data::Feature& f) {
    if (!f.geometry) return;
    // Counting the split geometry, not the stored one, matches what collect_chunk_rings puts in
    // its path when it splits.
    const geom::Geometry split = map::Projection::split_at_seam(state.projection, *f.geometry);
    const std::uint64_t count = split.vertex_count();
    if (split.tag() >= 2) state.line_and_ring = saturating_add(state.line_and_ring, count);
    state.all = saturating_add(state.all, count);
    // ldexp gives exactly 2^level, also for negative levels: 3 gives 8 and −2 gives 0.25.
    state.simplified = saturating_add(
        state.simplified, map::thin(split, std::ldexp(1.0, state.level)).vertex_count());
}

void count_vertices(ChunkVertexCounts& state, const std::vector<data::Feature>& features) {
    for (const data::Feature& f : features) count_feature_vertices(state, f);
}

ChunkAnswer count_chunk_vertices(ChunkVertexCounts& state, std::vector<data::Feature>&& chunk) {
    // An rvalue reference owns nothing by itself; moving into a local is what frees the features
    // on return.
    const std::vector<data::Feature> features = std::move(chunk);
    count_vertices(state, features);
    return std::nullopt;
}

ChunkAnswer count_and_hold_chunk(ChunkVertexCounts& counts, HeldChunks& held,
                                 std::vector<data::Feature>&& chunk) {
    std::vector<data::Feature> features = std::move(chunk);
    // Counting comes before the budget test so that the totals cover the entire traversal, even
    // after holding has been given up.
    count_vertices(counts, features);
    if (!held.whole) return std::nullopt;
    const std::uint64_t used = saturating_add(held.used, data::feature_list_heap_size(features));
    if (used > held.budget) {
        held.whole = false;
        held.used = 0;
        // Swapping with an empty vector gives back the list's own storage too, which clear() would
        // keep. With a budget of 100 and 70 used, a chunk of 40 ends up here.
        std::vector<std::vector<data::Feature>>().swap(held.chunks);
        return std::nullopt;
    }
    held.used = used;
    held.chunks.push_back(std::move(features));
    return std::nullopt;
}

ChunkAnswer collect_chunk_rings(ChunkRingCollector& state, std::vector<data::Feature>&& chunk) {
    const std::vector<data::Feature> features = std::move(chunk);
    // Without a painter or a path the walk goes on and adds nothing; this is not reported as an
    // error.
    if (!state.painter || !state.path) return std::nullopt;
    for (const data::Feature& f : features) {
        if (!f.geometry) continue;
        const geom::Geometry g =
            state.no_split ? *f.geometry
                           : map::Projection::split_at_seam(state.projection, *f.geometry);
        // Points and lines have no rings to give and are passed over.
        const auto* polygons = std::get_if<geom::MultiPolygon>(&g.value);
        if (!polygons) continue;
        for (const geom::Polygon& polygon : polygons->polygons)
            for (const geom::Ring& ring : polygon)
                state.painter->push_path(*state.path, ring, true);
    }
    return std::nullopt;
}

ChunkAnswer draw_chunk_features(ChunkDrawState& state, std::vector<data::Feature>&& chunk) {
    if (!state.copy || !state.inputs) return std::nullopt;
    map::Layer& copy = *state.copy;
    // Caches filled from the previous chunk must go before the new features arrive.
    copy.reset_caches();

    std::vector<std::uint64_t> selected;
    if (state.selected_ids && !state.selected_ids->empty()) {
        // Collects positions within this chunk, not feature ids: for ids 40, 41 and 42 with 41
        // selected, the list is {1}. This has to happen before the chunk is moved into the
        // dataset.
        for (std::size_t i = 0; i < chunk.size(); ++i)
            if (state.selected_ids->contains(chunk[i].id)) selected.push_back(i);
    }

    // A fresh list, never the one other holders of the dataset share.
    copy.dataset.set_features(std::move(chunk));
    // Both counters advance for each chunk, so a result remembered under the previous numbers does
    // not match this one.
    ++copy.geometry_rev;
    ++copy.revision;
    copy.selection = selected;

    VectorDrawInputs& in = *state.inputs;
    // The inputs belong to the caller and are changed only for this draw. `chunk_selection` points
    // at a local vector, so leaving it set would dangle after the return.
    const std::vector<std::uint64_t>* before = in.chunk_selection;
    const bool streams_before = in.streams;
    in.chunk_selection = &selected;
    in.streams = true;
    // The result is held back until the inputs are restored and the chunk released; returning at
    // once on failure would skip both.
    base::Result<void> drawn = draw_vector_layer(copy, in);
    in.chunk_selection = before;
    in.streams = streams_before;

    // The chunk is released whatever the outcome: a failed frame keeps no
    // features of it either.
    copy.reset_caches();
    copy.dataset.set_features({});
    copy.selection.clear();
    if (!drawn) return drawn.error();
    return std::nullopt;
}

ChunkAnswer draw_held_chunks(ChunkDrawState& state, HeldChunks& held) {
    // Owning the chunks locally means an early return frees those not yet drawn. `held` is left
    // empty, so a second call draws nothing.
    std::vector<std::vector<data::Feature>> chunks = std::move(held.chunks);
    held.chunks.clear();
    held.used = 0;
    for (std::vector<data::Feature>& chunk : chunks) {
        if (ChunkAnswer answer = draw_chunk_features(state, std::move(chunk))) return answer;
        std::vector<data::Feature>().swap(chunk);
    }
    return std::nullopt;
}

ChunkAnswer collect_snapshot_chunk(SnapshotState& state, std::vector<data::Feature>&& chunk) {
    std::vector<data::Feature> features = std::move(chunk);
    std::uint64_t chunk_bytes = 0;
    for (const data::Feature& f : features)
        chunk_bytes = saturating_add(chunk_bytes, data::feature_heap_size(f));
    std::uint64_t new_used = saturating_add(state.used, chunk_bytes);

    const std::uint64_t needed = saturating_add(state.features.size(), features.size());
    const std::uint64_t capacity = state.features.capacity();
    // Only slots beyond the current capacity are charged: 100 features in a full list of 100 plus
    // a chunk of 50 cost 50 × 64 = 3200 bytes on top of the features.
    const std::uint64_t growth =
        needed > capacity ? saturating_mul(needed - capacity, kSnapshotSlotBytes) : 0;
    if (saturating_add(new_used, growth) > state.budget) return budget_error(state.budget);

    if (growth > 0) {
        // Reserving up front turns a failed allocation of the list into an answer that ends the
        // walk, and the appends below then never reallocate.
        try {
            state.features.reserve(static_cast<std::size_t>(needed));
        } catch (const std::bad_alloc& e) {
            return std::string("complete perspective snapshot: ") + e.what();
        } catch (const std::length_error& e) {
            return std::string("complete perspective snapshot: ") + e.what();
        }
        new_used = saturating_add(new_used, growth);
        if (new_used > state.budget) return budget_error(state.budget);
    }
    // Recorded only after the checks and the reserve have succeeded, so a refused chunk leaves the
    // total and the gathered features as they were.
    state.used = new_used;
    for (data::Feature& f : features) state.features.push_back(std::move(f));
    return std::nullopt;
}

bool extent_in_view(const map::GlobeView* globe, const geom::Extent& view_box,
                    const geom::Extent& feature, double margin) {
    (void)margin;
    // On a globe the flat view box is not consulted at all.
    if (globe)
        return globe->box_visible(feature.min_x, feature.min_y, feature.max_x, feature.max_y);
    // The comparisons alone would accept some inverted boxes: one running from 5 down to 3 passes
    // against 0..10, as 5 ≤ 10 and 0 ≤ 3.
    if (feature.is_empty() || view_box.is_empty()) return false;
    return feature.min_x <= view_box.max_x && view_box.min_x <= feature.max_x &&
           feature.min_y <= view_box.max_y && view_box.min_y <= feature.max_y;
}

}  // namespace orvella::render
