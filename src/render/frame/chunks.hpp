#pragma once
// Streamed layers drawn a chunk at a time: the traversal that walks a
// source's features for the frame's area, the callbacks the frame hands it
// (vertex counting for the dense-layer check, mask rings, drawing a chunk as
// a layer, gathering a whole-layer snapshot within a byte budget) and the
// view test that skips features outside the frame.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/provider.hpp"
#include "geom/geometry.hpp"
#include "render/draw/path.hpp"
#include "render/frame/vector_layer.hpp"

namespace orvella::map {
struct Layer;
struct GlobeView;
class Projection;
}  // namespace orvella::map

namespace orvella::render {

class FeaturePainter;

// Bytes of features a source hands over per chunk.
inline constexpr std::uint64_t kChunkByteBudget = 8'388'608;

// What a chunk callback answers: proceed (none) or the error text that ends
// the traversal.
using ChunkAnswer = std::optional<std::string>;

// Walks the source's features meeting `query` chunk by chunk. None on
// success; the source's error (a callback's text as a message error); or
// "source traversal was incomplete" when the walk ended early.
std::optional<data::DataError> traverse_chunks(
    const data::FeatureProvider& source, const data::FeatureQuery& query, std::uint64_t byte_budget,
    const std::function<ChunkAnswer(std::vector<data::Feature>&&)>& each);

// Whether the view the streamed layer's reader installed holds every
// feature meeting `query`: the caller then takes them from it rather than
// reading again what the reader has just read.
bool view_loaded(const map::Layer& layer, const data::FeatureQuery& query);
// Whether the feature has a geometry that meets the query.
bool meets_query(const data::Feature& f, const data::FeatureQuery& query);
// The features of a streamed layer that meet `query`, chunk by chunk: from
// the loaded view (`view_loaded`), in source order, in chunks of
// `kChunkByteBudget`, or else walked from the layer's source with the query
// (`traverse_chunks`).
std::optional<data::DataError> walk_view(
    const map::Layer& layer, const data::FeatureQuery& query,
    const std::function<ChunkAnswer(std::vector<data::Feature>&&)>& each);

// Vertices a streamed layer would draw: of lines and rings, of everything,
// and of everything after thinning at 2^level. Counters saturate.
struct ChunkVertexCounts {
    const map::Projection* projection = nullptr;  // none: spherical Web Mercator
    std::int32_t level = 0;
    std::uint64_t line_and_ring = 0;
    std::uint64_t all = 0;
    std::uint64_t simplified = 0;
};
// Counts one feature into `state`.
void count_feature_vertices(ChunkVertexCounts& state, const data::Feature& feature);
// Counts the chunk's features into `state`, leaving them as they are.
void count_vertices(ChunkVertexCounts& state, const std::vector<data::Feature>& chunk);
// Counts and releases the chunk.
ChunkAnswer count_chunk_vertices(ChunkVertexCounts& state, std::vector<data::Feature>&& chunk);

// The rings of a chunk's polygons appended to a mask path (device pixels).
struct ChunkRingCollector {
    bool no_split = false;  // a globe: geometries go through unsplit
    const map::Projection* projection = nullptr;
    const FeaturePainter* painter = nullptr;
    PathBuilder* path = nullptr;
};
ChunkAnswer collect_chunk_rings(ChunkRingCollector& state, std::vector<data::Feature>&& chunk);

// A chunk drawn as the features of a working copy of its layer.
struct ChunkDrawState {
    map::Layer* copy = nullptr;
    const std::set<std::uint64_t>* selected_ids = nullptr;  // the layer's selected feature ids
    VectorDrawInputs* inputs = nullptr;
};
ChunkAnswer draw_chunk_features(ChunkDrawState& state, std::vector<data::Feature>&& chunk);

// The chunks of one traversal kept, in order, for drawing after they are
// counted, so that a frame reads the features it draws once. The budget
// bounds the kept chunks' storage (`data::feature_list_heap_size`): the
// first chunk that does not fit releases every chunk kept and the rest of
// the traversal is counted only (`whole` turns false).
struct HeldChunks {
    std::uint64_t budget = 0;
    std::uint64_t used = 0;
    bool whole = true;
    std::vector<std::vector<data::Feature>> chunks;
};
// Counts the chunk, then keeps it while the kept ones fit the budget.
ChunkAnswer count_and_hold_chunk(ChunkVertexCounts& counts, HeldChunks& held,
                                 std::vector<data::Feature>&& chunk);
// The kept chunks drawn in order with `draw_chunk_features`, each released
// once drawn; the first drawing error stops it (and releases the rest).
ChunkAnswer draw_held_chunks(ChunkDrawState& state, HeldChunks& held);

// Every feature of a layer gathered within a byte budget that bounds both
// the features' storage and the list holding them (64 bytes per slot).
struct SnapshotState {
    std::uint64_t budget = 0;
    std::uint64_t used = 0;
    std::vector<data::Feature> features;
};
ChunkAnswer collect_snapshot_chunk(SnapshotState& state, std::vector<data::Feature>&& chunk);

// The whole-layer feature budget of a perspective snapshot (512 MiB).
inline constexpr std::uint64_t kSnapshotByteBudget = 536'870'912;
// Every feature of a streamed source, walked without a query box in chunks
// of `kChunkByteBudget` into a snapshot of `kSnapshotByteBudget`: the walk's
// error, the budget's, or "source traversal was incomplete" (the features
// gathered are then dropped).
base::Outcome<std::vector<data::Feature>, data::DataError> read_whole_source(
    const data::FeatureProvider& source);

// Whether a feature's extent can show: on a globe the globe decides; on a
// flat map both boxes must be proper and meet (borders count). The margin
// is the globe's concern.
bool extent_in_view(const map::GlobeView* globe, const geom::Extent& view_box,
                    const geom::Extent& feature, double margin);

}  // namespace orvella::render
