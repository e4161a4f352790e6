/*
 * Exercises walking a feature source in chunks and what is done with each one: counting vertices,
 * collecting a snapshot, holding chunks for a later draw, gathering mask rings and drawing. The
 * step functions share one pattern: a state struct lives across calls, each call takes one chunk,
 * and the answer is empty to go on or carries an error text to stop the walk. Most budgets are
 * derived from measured heap sizes, which puts the tests right on a limit, where one byte or one
 * list growth decides the result.
 */
#include "render/frame/chunks.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "data/dataset.hpp"
#include "map/layer.hpp"
#include "render/frame/vector_test_support.hpp"

namespace orvella::render {
namespace chunks_test {

namespace vts = vector_test_support;

data::Feature feature_at(std::uint64_t id, std::optional<geom::Geometry> g) {
    data::Feature f;
    f.id = id;
    f.geometry = std::move(g);
    return f;
}

// Ids run upwards from first_id, so chunks made with different starts can be told apart after they
// are merged or held.
std::vector<data::Feature> points(std::size_t n, std::uint64_t first_id = 1) {
    std::vector<data::Feature> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(feature_at(first_id + i, geom::Geometry::point(1.0 * i, 2.0)));
        // Forty characters outgrow the inline buffer of the common std::string implementations, so
        // each feature owns heap memory for the budgets to measure.
        out.back().attrs = {data::Value::text(std::string(40, 'x'))};
    }
    return out;
}

// Sums what the features own and leaves out the buffer of the list itself; the snapshot test
// depends on that difference.
std::uint64_t heap_of(const std::vector<data::Feature>& fs) {
    std::uint64_t sum = 0;
    for (const auto& f : fs) sum += data::feature_heap_size(f);
    return sum;
}

// A source that hands out its features in fixed-size chunks and can be told
// to stop early, as a source that hit its own limit would.
class ChunkedSource : public data::FeatureProvider {
  public:
    // per_chunk must be above zero, or the walk over a non-empty list would never advance.
    ChunkedSource(std::vector<data::Feature> features, std::size_t per_chunk, bool complete)
        : features_(std::move(features)), per_chunk_(per_chunk), complete_(complete) {}
    bool supports_chunks() const override { return true; }
    std::variant<data::FeatureQueryResult, data::DataError> for_each_chunk(
        const data::FeatureQuery&, std::uint64_t budget,
        const data::ChunkCallback& each) const override {
        // The budget is only recorded, so a test can check what was passed down; it has no effect
        // on chunk sizes here.
        last_budget = budget;
        for (std::size_t i = 0; i < features_.size(); i += per_chunk_) {
            // The end is clamped to the list, so five features in twos arrive as 2, 2 and 1.
            std::vector<data::Feature> chunk(
                features_.begin() + i,
                features_.begin() + std::min(features_.size(), i + per_chunk_));
            // An error from the callback ends the walk at once, before the completeness flag is
            // ever reported.
            if (auto error = each(std::move(chunk))) return *error;
        }
        data::FeatureQueryResult r;
        r.complete = complete_;
        return r;
    }
    const data::SourceInfo& info() const override { return info_; }
    std::variant<data::FeatureQueryResult, data::DataError> query(
        const data::FeatureQuery&) const override {
        // Answers with no features, so code that queried this source instead of walking it would
        // come back empty-handed.
        return data::FeatureQueryResult{};
    }
    // Mutable because the walk that records it is const.
    mutable std::uint64_t last_budget = 0;

  private:
    std::vector<data::Feature> features_;
    std::size_t per_chunk_;
    bool complete_;
    data::SourceInfo info_;
};

TEST(ChunkTraversal, AnswersSuccessCallbackErrorsAndEarlyEnds) {
    ChunkedSource source(points(5), 2, true);
    std::size_t seen = 0, calls = 0;
    const auto count = [&](std::vector<data::Feature>&& c) -> ChunkAnswer {
        seen += c.size();
        ++calls;
        return std::nullopt;
    };
    EXPECT_FALSE(traverse_chunks(source, {}, kChunkByteBudget, count).has_value());
    EXPECT_EQ(seen, 5u);
    EXPECT_EQ(calls, 3u);
    // Pins the default budget to 8 MiB, 8 × 1024 × 1024 bytes.
    EXPECT_EQ(source.last_budget, 8'388'608u);

    // The counter is shared with the first walk and has to restart, or the stop on the second call
    // would never match.
    calls = 0;
    const auto stop = [&](std::vector<data::Feature>&&) -> ChunkAnswer {
        return ++calls == 2 ? ChunkAnswer("enough") : std::nullopt;
    };
    const auto stopped = traverse_chunks(source, {}, kChunkByteBudget, stop);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_EQ(stopped->text(), "enough");
    // The source had three chunks to give, so a count of 2 shows that the third was never handed
    // over.
    EXPECT_EQ(calls, 2u);

    // The callback accepts both chunks, yet the source reports itself incomplete; that alone has
    // to become an error, as a partial walk must not pass for a full one.
    ChunkedSource partial(points(3), 2, false);
    const auto incomplete = traverse_chunks(partial, {}, kChunkByteBudget, count);
    ASSERT_TRUE(incomplete.has_value());
    EXPECT_EQ(incomplete->kind(), data::DataError::Kind::Message);
    EXPECT_EQ(incomplete->text(), "source traversal was incomplete");
}

TEST(ChunkTraversal, WholeSourceReadsEverythingOrNothing) {
    ChunkedSource source(points(5), 2, true);
    auto all = read_whole_source(source);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 5u);
    EXPECT_EQ(source.last_budget, kChunkByteBudget);

    // All five features are delivered here too, but the incomplete result discards them instead of
    // returning a list that may be short.
    ChunkedSource partial(points(5), 2, false);
    auto cut = read_whole_source(partial);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().text(), "source traversal was incomplete");
}

TEST(ChunkVertices, CountsLinesRingsAllAndThinned) {
    ChunkVertexCounts counts;
    EXPECT_FALSE(count_chunk_vertices(counts, points(3)).has_value());
    // Points count towards the total and the thinned total, but not towards lines and rings.
    EXPECT_EQ(counts.line_and_ring, 0u);
    EXPECT_EQ(counts.all, 3u);
    EXPECT_EQ(counts.simplified, 3u);

    ChunkVertexCounts lines;
    lines.level = 20;  // thinned at 2^20 m, about 9.4 degrees at the equator
    std::vector<data::Feature> chunk;
    chunk.push_back(feature_at(1, vts::line_of({{0, 0}, {1, 0}, {2, 0}, {20, 0}})));
    // The box ring has five vertices with its closing point, and its sides of 10 degrees are
    // longer than the thinning distance, so all five survive.
    chunk.push_back(feature_at(2, vts::box_of(0, 0, 10, 10)));
    chunk.push_back(feature_at(3, std::nullopt));
    // Points of a multipoint are not thinned although they lie close together; the feature without
    // geometry above adds nothing.
    chunk.push_back(feature_at(4, geom::Geometry(geom::MultiPoint{{{0, 0}, {1, 1}}})));
    EXPECT_FALSE(count_chunk_vertices(lines, std::move(chunk)).has_value());
    EXPECT_EQ(lines.line_and_ring, 4u + 5u);
    EXPECT_EQ(lines.all, 4u + 5u + 2u);
    EXPECT_EQ(lines.simplified, 2u + 5u + 2u);  // the line's close points go

    ChunkVertexCounts full;
    // Three more would wrap an unsigned counter round to 1, so the count has to stick at the
    // maximum.
    full.all = std::numeric_limits<std::uint64_t>::max() - 1;
    count_chunk_vertices(full, points(3));
    EXPECT_EQ(full.all, std::numeric_limits<std::uint64_t>::max());
}

TEST(ChunkSnapshot, BudgetBoundsFeaturesAndTheirList) {
    // Too small for the first chunk: stops at once, nothing collected.
    SnapshotState tiny{heap_of(points(4)) - 1, 0, {}};
    const auto refused = collect_snapshot_chunk(tiny, points(4));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "complete perspective snapshot exceeds its " + std::to_string(tiny.budget) +
                            " byte feature budget");
    EXPECT_TRUE(tiny.features.empty());
    EXPECT_EQ(tiny.used, 0u);

    // Room for the features of two chunks, but not for the list growing to
    // hold the second.
    const std::uint64_t features = heap_of(points(2)) + heap_of(points(2));
    // Call the heap of two features H. The budget is 2H + 128, and the first chunk uses H + 128
    // with its two list entries at 64 bytes each. The second would need 2H plus at least four
    // entries, 2H + 256, and is refused.
    SnapshotState state{features + 2 * 64, 0, {}};
    EXPECT_FALSE(collect_snapshot_chunk(state, points(2)).has_value());
    EXPECT_EQ(state.features.size(), 2u);
    EXPECT_EQ(state.used, heap_of(points(2)) + 2 * 64);
    const auto second = collect_snapshot_chunk(state, points(2, 10));
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->find("byte feature budget"), std::string::npos);
    EXPECT_EQ(state.features.size(), 2u);  // as before the chunk

    // With the list already large enough, only the features count.
    SnapshotState roomy{features + 2 * 64, 0, {}};
    // Capacity reserved beforehand is not charged, so the same budget now takes both chunks and
    // used ends at exactly 2H.
    roomy.features.reserve(4);
    EXPECT_FALSE(collect_snapshot_chunk(roomy, points(2)).has_value());
    EXPECT_FALSE(collect_snapshot_chunk(roomy, points(2, 10)).has_value());
    EXPECT_EQ(roomy.features.size(), 4u);
    // The second chunk is appended after the first, which keeps the order of the walk.
    EXPECT_EQ(roomy.features[2].id, 10u);
    EXPECT_EQ(roomy.used, features);
}

TEST(ChunkHold, KeepsChunksWithinTheBudgetAndCountsThemAll) {
    // Builds fresh chunks on every call, because holding them moves the features away.
    const auto chunks = [] {
        std::vector<std::vector<data::Feature>> out;
        for (std::uint64_t first : {1u, 10u, 20u}) out.push_back(points(3, first));
        return out;
    };
    std::uint64_t all = 0, first = 0;
    for (const auto& c : chunks()) all += data::feature_list_heap_size(c);
    first = data::feature_list_heap_size(chunks()[0]);
    const struct {
        std::uint64_t budget;
        bool whole;
    } cases[] = {{all, true}, {all + 1000, true}, {all - 1, false}, {first, false}, {0, false}};
    for (const auto& c : cases) {
        HeldChunks held{c.budget, 0, true, {}};
        ChunkVertexCounts counts;
        // Counting and holding happen in one pass, so the vertex total is known even when the
        // chunks have to be read again.
        for (auto& chunk : chunks())
            EXPECT_FALSE(count_and_hold_chunk(counts, held, std::move(chunk)).has_value());
        EXPECT_EQ(counts.all, 9u) << c.budget;  // counted whatever is kept
        EXPECT_EQ(held.whole, c.whole) << c.budget;
        // Past the budget nothing stays held.
        EXPECT_EQ(held.chunks.size(), c.whole ? 3u : 0u) << c.budget;
        EXPECT_EQ(held.used, c.whole ? all : 0u) << c.budget;
        if (c.whole) EXPECT_EQ(held.chunks[1][0].id, 10u);
    }

    // Drawn, and released as drawn.
    vts::TestFrame f(20, 20);
    map::Layer copy = vts::layer_of(3, geom::GeometryType::Point, {}, {});
    ChunkDrawState state{&copy, nullptr, &f.in};
    // A budget of exactly the total keeps all three chunks, so the draw below has the complete set
    // to work through.
    HeldChunks held{all, 0, true, {}};
    ChunkVertexCounts counts;
    for (auto& chunk : chunks()) count_and_hold_chunk(counts, held, std::move(chunk));
    EXPECT_FALSE(draw_held_chunks(state, held).has_value());
    EXPECT_TRUE(held.chunks.empty());
    EXPECT_EQ(held.used, 0u);
    // The working copy is emptied again after drawing, so no chunk's features linger in it.
    EXPECT_EQ(copy.dataset.feature_count(), 0u);
}

TEST(ChunkView, ExtentInView) {
    const geom::Extent view{0, 0, 10, 10};
    const struct {
        geom::Extent feature;
        bool in;
    } cases[] = {
        {{10, 10, 12, 12}, true},  // touches one corner
        {{-5, -5, -0.001, 5}, false},   {{2, 2, 3, 3}, true}, {{5, 2, 4, 3}, false},  // inverted
        {geom::Extent::empty(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(extent_in_view(nullptr, view, c.feature, 0), c.in);
    // An inverted view contains nothing, not even a box spanning the same coordinates.
    EXPECT_FALSE(extent_in_view(nullptr, geom::Extent{1, 0, 0, 1}, {0, 0, 1, 1}, 0));
}

TEST(ChunkRings, PolygonRingsJoinTheMaskPath) {
    vts::TestFrame f(20, 20);
    PathBuilder path;
    ChunkRingCollector collector{true, nullptr, &f.painter, &path};
    std::vector<data::Feature> chunk;
    // Two polygons, the first with a hole, make three rings; the point feature added next has none
    // and is passed over.
    geom::MultiPolygon two{
        {{{{-5, -5}, {5, -5}, {5, 5}, {-5, 5}, {-5, -5}}, {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}}},
         {{{6, 6}, {8, 6}, {8, 8}, {6, 6}}}}};
    chunk.push_back(feature_at(1, geom::Geometry(two)));
    chunk.push_back(feature_at(2, geom::Geometry::point(0, 0)));
    EXPECT_FALSE(collect_chunk_rings(collector, std::move(chunk)).has_value());
    std::size_t figures = 0;
    // Each ring ends in one Close, so counting those verbs counts the figures.
    for (const auto v : path.verbs()) figures += v == PathBuilder::Verb::Close;
    EXPECT_EQ(figures, 3u);
    // The first ring's corner (-5, 5) is the view's pixel (5, 5).
    bool found = false;
    // The view is 20 pixels wide and centred on the origin with y flipped, so x is 10 - 5 = 5 and
    // y is 10 - 5 = 5; the tolerance absorbs projection and float rounding.
    for (const PathPoint& p : path.points())
        found |= std::abs(p.x - 5) < 1e-3 && std::abs(p.y - 5) < 1e-3;
    EXPECT_TRUE(found);
}

TEST(ChunkDraw, ChunkIsDrawnAsTheWorkingCopyAndReleased) {
    vts::TestFrame f(20, 20);
    map::Layer copy = vts::layer_of(3, geom::GeometryType::Point,
                                    {data::Field{"name", data::FieldType::Text, std::nullopt}}, {});
    copy.labels.enabled = true;
    copy.labels.default_class.field = "name";
    const std::set<std::uint64_t> selected{42};
    // Maps the selected feature's id to its place in the selection; that 0 returns below as the
    // key of the deferred highlight.
    const std::unordered_map<std::int64_t, std::int64_t> order{{42, 0}};
    // The frame inputs keep a pointer to this local map, so it has to outlive the draw call.
    f.in.selection_order = &order;
    ChunkDrawState state{&copy, &selected, &f.in};

    std::vector<data::Feature> chunk;
    for (std::uint64_t id : {41u, 42u}) {
        data::Feature feat =
            feature_at(id, vts::to_lonlat(geom::Geometry::point(id == 41 ? -3.0 : 3.0, 0)));
        feat.attrs = {data::Value::text(id == 41 ? "a" : "b")};
        chunk.push_back(std::move(feat));
    }
    const auto rev = copy.geometry_rev;
    EXPECT_FALSE(draw_chunk_features(state, std::move(chunk)).has_value());
    // The working copy receives new features under the same layer, so its revision must rise for
    // the change to be detectable.
    EXPECT_GT(copy.geometry_rev, rev);
    EXPECT_EQ(copy.dataset.feature_count(), 0u);
    EXPECT_FALSE(f.in.streams);  // the caller's inputs are left as they were
    // Candidates carry the stored ids; the selected feature's highlight waits.
    ASSERT_EQ(f.candidates.size(), 2u);
    // 41 and 42 are the features' own ids, not their positions 0 and 1 in the chunk, so a label
    // can be traced back to the source.
    EXPECT_EQ(f.candidates[0].payload, (LabelPayload{41, 3, 0}));
    EXPECT_EQ(f.candidates[1].payload, (LabelPayload{42, 3, 0}));
    ASSERT_EQ(f.deferred.size(), 1u);
    EXPECT_EQ(f.deferred[0].key, std::optional<std::int64_t>(0));
    // The pixmap has 20 × 20 = 400 words, one per pixel; a single non-zero word proves that
    // something was painted.
    EXPECT_FALSE(std::all_of(f.pixmap.words(), f.pixmap.words() + 400,
                             [](std::uint32_t w) { return w == 0; }));
}

}  // namespace chunks_test
}  // namespace orvella::render
