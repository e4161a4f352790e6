// Layer views in the map: sharing the view budget, installing views into
// layers, keeping caches across render copies, simplified geometry per zoom.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "data/provider.hpp"
#include "map/map.hpp"
#include "map/source.hpp"
#include "map/source_testing.hpp"

namespace orvella::map {
namespace {

const geom::Extent kMvView{-10, -10, 10, 10};

// A hidden source layer (never read during a refresh) whose source holds the
// given view state.
Layer mv_source_layer(std::uint32_t id, const Map& m, std::uint64_t budget,
                      bool wait_mode = false) {
    SourceLayer s;
    s.path = "unused.geojson";
    // Matching the map's projection keeps the first refresh from seeing a projection change.
    s.projection = m.projection;
    s.budget = budget;
    s.wait_mode = wait_mode;
    // These three values differ from what a reset leaves behind, so mv_view_reset can tell whether
    // one took place.
    s.view_coverage = ViewCoverage::Complete;
    s.bytes_per_feature = 9;
    s.loaded_view = LoadedView{};
    Layer l = Layer::from_source(std::move(s), id);
    // Hidden layers are not read, but refresh_layer_views still updates their budget, read mode
    // and projection.
    l.visible = false;
    return l;
}

// The id also sets the x coordinate, and ids need not be in order, so tests can tell an id from a
// position.
std::vector<data::Feature> mv_features(std::vector<std::uint64_t> ids) {
    std::vector<data::Feature> out;
    for (std::uint64_t id : ids) {
        data::Feature f;
        f.id = id;
        f.geometry = geom::Geometry::point(static_cast<double>(id), 1);
        out.push_back(std::move(f));
    }
    return out;
}

// True only when all four traces of a loaded view are gone. Budget, read mode and projection are
// left out, as they survive a reset.
bool mv_view_reset(const SourceLayer& s) {
    return s.view_coverage == ViewCoverage::None && s.bytes_per_feature == 0 && !s.loaded_view &&
           !s.read_slot;
}

TEST(RefreshLayerViews, SharesTheBudgetAndResetsViewsWhenTheShareChanges) {
    Map m("m");
    // The whole budget is 134217728 bytes. Split three ways and rounded down it gives 44739242, so
    // these layers already hold their right share. The plain dataset layer added next has no
    // source and takes no share.
    for (std::uint32_t id = 1; id <= 3; ++id) m.layers.push_back(mv_source_layer(id, m, 44739242));
    m.layers.push_back(
        Layer::from_dataset(9, data::Dataset("plain", geom::GeometryType::Point, {})));
    EXPECT_FALSE(m.refresh_layer_views(kMvView, 1000, false));
    for (const Layer& l : m.layers) {
        if (!l.source) continue;
        EXPECT_EQ(l.source->budget, 44739242u);
        EXPECT_FALSE(mv_view_reset(*l.source)) << l.id;  // nothing changed
    }

    m.layers.push_back(mv_source_layer(4, m, 0));  // a new layer has no share yet
    EXPECT_FALSE(m.refresh_layer_views(kMvView, 1000, false));
    for (const Layer& l : m.layers) {
        if (!l.source) continue;
        // 134217728 / 4 = 33554432. The share shrinks for the three old layers and rises from 0
        // for the new one, so all four are reset.
        EXPECT_EQ(l.source->budget, 33554432u);
        EXPECT_TRUE(mv_view_reset(*l.source)) << l.id;
    }

    // A change of read mode resets the views too.
    for (Layer& l : m.layers)
        if (l.source) l.source->view_coverage = ViewCoverage::Partial;
    // The number of source layers is unchanged, so the budget stays the same and the read mode is
    // the only reason left for a reset. Coverage was set to Partial above because the previous
    // refresh had already cleared everything.
    EXPECT_FALSE(m.refresh_layer_views(kMvView, 1000, true));
    for (const Layer& l : m.layers) {
        if (!l.source) continue;
        EXPECT_TRUE(l.source->wait_mode) << l.id;
        EXPECT_EQ(l.source->view_coverage, ViewCoverage::None) << l.id;
        EXPECT_TRUE(mv_view_reset(*l.source)) << l.id;
    }
}

TEST(RefreshLayerViews, ThrowsAwayViewsOverTheShareOutsideWaitMode) {
    for (bool wait : {true, false}) {
        Map m("m");
        // 67108864 is half of the whole budget, the correct share for two source layers, and the
        // read mode matches the refresh below. Nothing but the size of the view can cause a reset.
        m.layers.push_back(mv_source_layer(1, m, 67108864, wait));
        m.layers.push_back(mv_source_layer(2, m, 67108864, wait));
        // Taken after both layers are added, since a later push_back could move the elements and
        // leave the reference dangling.
        Layer& big = m.layers[0];
        // One feature whose coordinate room alone is above the 64 MiB share
        // (reserved, never written).
        std::vector<data::Feature> fs = mv_features({5, 6});
        geom::MultiPoint mp;
        // At 16 bytes a point this is 72000000 bytes, above the share of 67108864. The size check
        // has to count reserved room, not just the points in use.
        mp.points.reserve(4500000);
        fs[1].geometry = geom::Geometry(std::move(mp));
        big.dataset.set_features(std::move(fs));
        big.selection = {1};
        big.source->selected_ids = {42};
        m.layers[1].dataset.set_features(mv_features({1}));

        EXPECT_FALSE(m.refresh_layer_views(kMvView, 1000, wait));
        // In wait mode the oversized view is kept. Otherwise it is emptied, while the small layer
        // next to it is untouched in both modes.
        EXPECT_EQ(big.dataset.feature_count(), wait ? 2u : 0u) << wait;
        EXPECT_EQ(m.layers[1].dataset.feature_count(), 1u) << wait;
        if (!wait) {
            EXPECT_TRUE(big.selection.empty());
            // Selections are positions, and position 1 held the feature with id 6. It joins the 42
            // that was already remembered, so neither is lost with the features.
            EXPECT_EQ(big.source->selected_ids, (std::vector<std::uint64_t>{6, 42}));
            EXPECT_TRUE(mv_view_reset(*big.source));
        } else {
            EXPECT_EQ(big.selection, std::vector<std::uint64_t>{1});
        }
    }
}

TEST(RefreshLayerViews, AProjectionChangeEmptiesTheLayersAndKeepsTheirSelectionById) {
    for (bool wait : {false, true}) {
        Map m("m");
        m.projection = MapProjection::custom("+proj=robin");
        // The source copies the first projection from the map. As the only source layer it is
        // given the whole budget, so the projection change below is the only difference the
        // refresh finds.
        m.layers.push_back(mv_source_layer(1, m, 134217728, wait));
        Layer& l = m.layers[0];
        l.dataset.set_features(mv_features({10, 20, 30}));
        l.selection = {1};
        m.projection = MapProjection::custom("+proj=moll");

        EXPECT_FALSE(m.refresh_layer_views(kMvView, 1000, wait));
        EXPECT_EQ(l.dataset.feature_count(), 0u) << wait;
        EXPECT_TRUE(l.selection.empty());
        // Position 1 was the feature with id 20. Positions mean nothing once the list is empty, so
        // the id is kept instead.
        EXPECT_EQ(l.source->selected_ids, std::vector<std::uint64_t>{20});
        EXPECT_EQ(l.source->projection, MapProjection::custom("+proj=moll"));

        // The next view brings the selection back where id 20 now is.
        l.replace_features(mv_features({30, 40, 20}));
        // Id 20 is last of the three new features, hence position 2. The remembered list is
        // emptied once the selection is back.
        EXPECT_EQ(l.selection, std::vector<std::uint64_t>{2});
        EXPECT_TRUE(l.source->selected_ids.empty());
    }

    // A first refresh stores the projection without throwing anything away.
    Map m("m");
    m.layers.push_back(mv_source_layer(1, m, 0));
    // With no stored projection there is nothing to compare with, so the map's is taken over and
    // the feature stays. The budget of 0 also changes here, which shows that a new share alone
    // does not drop features.
    m.layers[0].source->projection.reset();
    m.layers[0].dataset.set_features(mv_features({1}));
    m.projection = MapProjection::custom("+proj=moll");
    EXPECT_FALSE(m.refresh_layer_views(kMvView, 1000, false));
    EXPECT_EQ(m.layers[0].dataset.feature_count(), 1u);
    EXPECT_EQ(m.layers[0].source->projection, m.projection);
}

TEST(RefreshLayerViews, ReadsAShownSourceLayerInWaitMode) {
    auto provider = std::make_shared<MapScriptedProvider>(map_first_points(3));
    SourceLayer s;
    // The handle is set beforehand, so the layer can be read without opening a path.
    s.handle = provider;
    Map m("m");
    m.layers.push_back(Layer::from_source(std::move(s), 1));
    m.layers.push_back(Layer::from_source(SourceLayer{}, 2));  // never opens
    m.layers[1].visible = false;
    EXPECT_FALSE(m.refresh_layer_views(kMvView, 1000, true));
    const Layer& l = m.layers[0];
    // The features are already installed when the refresh returns, together with their projected
    // geometry, so no second call is needed.
    EXPECT_EQ(l.dataset.feature_count(), 3u);
    EXPECT_EQ(l.source->views_installed, 1u);
    EXPECT_EQ(l.source->view_coverage, ViewCoverage::Complete);
    EXPECT_EQ(l.source->field_count, std::optional<std::size_t>(0));
    EXPECT_EQ(l.projected->size(), 3u);
    // Equal revisions mark the projected list as made from the current features.
    EXPECT_EQ(l.projected_rev, static_cast<std::int64_t>(l.geometry_rev));
    // In wait mode the clamped view was read with a narrow margin (a
    // sixteenth of it on each side, not the half that panning wants) and
    // the local limit.
    ASSERT_EQ(provider->queries().size(), 1u);
    // The view is 20 wide and 20 / 16 = 1.25, so each edge moves from 10 out to 11.25.
    EXPECT_EQ(provider->queries()[0].extent, (geom::Extent{-11.25, -11.25, 11.25, 11.25}));
    EXPECT_EQ(provider->queries()[0].limit, 250000u);

    // Nothing new is read while the view stays inside the complete one.
    EXPECT_FALSE(m.refresh_layer_views(geom::Extent{-1, -1, 1, 1}, 1000, true));
    EXPECT_EQ(provider->queries().size(), 1u);
    // Out of its scale range the layer is not refreshed at all.
    m.layers[0].min_scale = 500;
    // This extent lies outside the area already read and would need a new query. At 1000 with
    // min_scale 500 the layer is out of range, so the query count must stay at 1.
    EXPECT_FALSE(m.refresh_layer_views(geom::Extent{50, 50, 60, 60}, 1000, true));
    EXPECT_EQ(provider->queries().size(), 1u);
}

TEST(ReplaceFeatures, KeepsTheSelectionOfSurvivingIdsAndInstallsTheView) {
    data::Dataset ds(
        "d", geom::GeometryType::Point,
        {data::Field{"a", data::FieldType::Text, {}}, data::Field{"b", data::FieldType::Text, {}}});
    ds.set_features(mv_features({1, 2, 3, 4, 5}));
    Layer l = Layer::from_dataset(1, std::move(ds));
    l.source = SourceLayer{};
    // Position 4 is id 5 and position 1 is id 2. Position 99 has no feature and has to be ignored.
    l.selection = {4, 1, 99};  // ids 5, 2; 99 is past the end
    // Id 7 is not in the current list; it stands for a selection remembered from an earlier view.
    l.source->selected_ids = {7};
    const std::uint64_t rev = l.geometry_rev;

    std::vector<data::Feature> next = mv_features({7, 5, 3, 2});
    // The first feature gets three values and the others have none, while the dataset has two
    // fields. Installing must cut or pad each row to two.
    next[0].attrs.assign(3, data::Value::null());
    LoadedView view;
    view.projection_id = "p";
    // The projected list and the extents have four entries, one for each feature in the list about
    // to be installed.
    view.projected = std::make_shared<const GeometryList>(4);
    view.extents = std::make_shared<const std::vector<geom::Extent>>(4);
    view.vertices = 11;
    // The view has to be in place before replace_features, which moves it into the layer's caches
    // and clears it.
    l.source->loaded_view = view;
    l.replace_features(std::move(next));

    // In the new order 7, 5, 3, 2 the remembered 7 is at position 0, id 5 at 1 and id 2 at 3. Id 3
    // survives too but was never selected.
    EXPECT_EQ(l.selection, (std::vector<std::uint64_t>{0, 1, 3}));
    EXPECT_TRUE(l.source->selected_ids.empty());
    for (const auto& f : l.dataset.features()) EXPECT_EQ(f.attrs.size(), 2u);
    EXPECT_EQ(l.geometry_rev, rev + 1);
    EXPECT_EQ(l.source->views_installed, 1u);
    EXPECT_TRUE(l.dataset.features_from_source);
    // Equal pointers show that the lists are shared with the view and not projected again.
    EXPECT_EQ(l.projected, view.projected);
    EXPECT_EQ(l.projected_extents, view.extents);
    EXPECT_EQ(l.projected_vertices, 11u);
    EXPECT_EQ(l.projected_key, "p");
    // The revision went up by one, so the cache must carry the new number or it would count as out
    // of date.
    EXPECT_EQ(l.projected_rev, static_cast<std::int64_t>(l.geometry_rev));
    EXPECT_FALSE(l.source->loaded_view);

    // Nothing remembered: no selection.
    l.selection.clear();
    l.replace_features(mv_features({5}));
    EXPECT_TRUE(l.selection.empty());
}

TEST(AdoptCaches, TakesOverOnlyTheSameListWithCompatibleSources) {
    const std::string key = MapProjection::web_mercator().id();
    auto base = [&] {
        data::Dataset ds("d", geom::GeometryType::Point, {});
        ds.set_features(mv_features({1, 2, 3}));
        Layer l = Layer::from_dataset(1, std::move(ds));
        l.source = SourceLayer{};
        l.source->projection = MapProjection::web_mercator();
        return l;
    };
    struct Case {
        const char* what;
        std::function<void(Layer& mine, Layer& theirs)> change;
        // Whether mine should take over the caches of theirs after the change.
        bool adopted;
    };
    const std::vector<Case> cases = {
        {"same list", [](Layer&, Layer&) {}, true},
        {"equal but separate lists",
         [](Layer& mine, Layer&) {
             // The contents are equal but the list is a different object. Adoption goes by a
             // shared list, not by comparing features.
             mine.dataset.set_features(mv_features({1, 2, 3}));
         },
         false},
        {"a read under way",
         [](Layer& mine, Layer&) {
             mine.source->read_slot = std::make_shared<ReadSlot>(geom::Extent{});
         },
         false},
        {"an open under way",
         [](Layer& mine, Layer&) { mine.source->pending_open = std::make_shared<PendingOpen>(); },
         false},
        {"smaller budget", [](Layer& mine, Layer&) { mine.source->budget = 1000; }, false},
        {"default budget against the whole map budget",
         [](Layer&, Layer& theirs) { theirs.source->budget = kMapViewBudget; }, true},
        {"other read mode", [](Layer&, Layer& theirs) { theirs.source->wait_mode = true; }, false},
        {"other projection",
         [](Layer&, Layer& theirs) {
             theirs.source->projection = MapProjection::custom("+proj=robin");
         },
         false},
        {"other without a source", [](Layer&, Layer& theirs) { theirs.source.reset(); }, false},
        {"neither has a source",
         [](Layer& mine, Layer& theirs) {
             mine.source.reset();
             theirs.source.reset();
         },
         true},
    };
    for (const Case& c : cases) {
        Layer mine = base();
        Layer theirs = mine;
        // A copied layer shares its feature list until one side replaces it, which is what makes
        // the caches valid for both.
        ASSERT_TRUE(theirs.dataset.shares_features_with(mine.dataset));
        c.change(mine, theirs);
        (void)theirs.projected_geometries(nullptr, key);
        // Only theirs has been projected, and only after the change, so anything that turns up in
        // mine must have been adopted.
        ASSERT_EQ(theirs.projected->size(), 3u);
        const auto before = mine.projected;
        EXPECT_EQ(mine.adopt_caches(theirs), c.adopted) << c.what;
        if (c.adopted) {
            EXPECT_EQ(mine.projected, theirs.projected) << c.what;
            EXPECT_EQ(mine.projected_extents, theirs.projected_extents);
            EXPECT_EQ(mine.projected_key, key);
            // Stamped with the layer's own revision, so the adopted list counts as current here.
            EXPECT_EQ(mine.projected_rev, static_cast<std::int64_t>(mine.geometry_rev));
        } else {
            EXPECT_EQ(mine.projected, before) << c.what;
            // -1 means nothing has been projected yet; a refused adoption must leave it so.
            EXPECT_EQ(mine.projected_rev, -1) << c.what;
        }
    }

    // Through the map: each layer pairs with the same id of the drawn copy.
    Map m("m");
    m.layers.push_back(base());
    // Copied before any projecting, so the caches exist only in the drawn copy until they are
    // adopted.
    Map drawn = m;
    (void)drawn.layers[0].projected_geometries(nullptr, key);
    m.adopt_layer_caches(drawn);
    EXPECT_EQ(m.layers[0].projected, drawn.layers[0].projected);
}

// ---- simplified geometry per zoom level ----

// A layer of three-vertex lines (and one two-vertex line for a remainder of
// two) with `vertices` vertices in all, `spacing` degrees apart along the
// equator: the middle vertex of each thins away once the tolerance passes
// the spacing.
Layer mv_line_layer(std::uint64_t vertices, double spacing) {
    std::vector<data::Feature> fs;
    std::uint64_t left = vertices;
    double x = -170;
    while (left > 0) {
        // 200001 vertices make exactly 66667 lines of three. 200000 make 66666 such lines and one
        // of two, so the remainder never leaves a line with a single vertex for these counts.
        const std::uint64_t n = left >= 3 ? 3 : left;
        std::vector<geom::Coord> line;
        for (std::uint64_t i = 0; i < n; ++i)
            line.push_back(geom::Coord{x + spacing * static_cast<double>(i), 0.0});
        geom::MultiLineString ml;
        ml.lines.push_back(std::move(line));
        data::Feature f;
        f.id = fs.size() + 1;
        f.geometry = geom::Geometry(std::move(ml));
        fs.push_back(std::move(f));
        left -= n;
        x += 0.004;
        if (x > 170) x = -170;
    }
    data::Dataset ds("lines", geom::GeometryType::Polyline, {});
    ds.set_features(std::move(fs));
    return Layer::from_dataset(1, std::move(ds));
}

// About a centimetre apart in Web Mercator, and about a kilometre.
constexpr double kMvClose = 1e-7;
constexpr double kMvFar = 0.01;

// Zooms in stored order, the most recently used first, so the tests can see both reordering and
// removal.
std::vector<std::int32_t> mv_zooms(const Layer& l) {
    std::vector<std::int32_t> out;
    for (const auto& s : *l.simplified) out.push_back(s.zoom);
    return out;
}

TEST(GeometriesAtResolution, SimplifiesOnlyAboveTheVertexThreshold) {
    const std::string key = MapProjection::web_mercator().id();
    Layer at = mv_line_layer(200000, kMvClose);
    auto got = at.geometries_at_resolution(nullptr, key, 1.0);
    EXPECT_EQ(at.projected_vertices, 200000u);
    // Exactly 200000 vertices is still below the point where simplifying starts, so the projected
    // list itself is returned.
    EXPECT_EQ(got.get(), at.projected.get());
    EXPECT_TRUE(at.simplified->empty());

    Layer above = mv_line_layer(200001, kMvClose);
    got = above.geometries_at_resolution(nullptr, key, 1.0);
    EXPECT_EQ(above.projected_vertices, 200001u);
    EXPECT_NE(got.get(), above.projected.get());
    // Simplifying thins vertices but keeps one geometry per feature, so positions still match the
    // dataset.
    ASSERT_EQ(got->size(), above.projected->size());
    // Each line keeps its two ends.
    for (const auto& g : *got) EXPECT_EQ(g->vertex_count(), 2u);
    EXPECT_EQ(mv_zooms(above), std::vector<std::int32_t>{0});
    // Not a resolution: the projected list, nothing simplified.
    for (double r : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY)}) {
        auto plain = above.geometries_at_resolution(nullptr, key, r);
        EXPECT_EQ(plain.get(), above.projected.get()) << r;
    }
    EXPECT_EQ(mv_zooms(above), std::vector<std::int32_t>{0});
}

TEST(GeometriesAtResolution, ZoomLevelsAndTheThreeMostRecent) {
    const std::string key = MapProjection::web_mercator().id();
    Layer l = mv_line_layer(200001, kMvClose);
    struct Step {
        double resolution;
        std::vector<std::int32_t> zooms;
    };
    // The zoom is the base-2 logarithm of the resolution rounded down, held between -60 and 60:
    // 1.99 gives 0, 0.5 gives -1 and 2^70 gives 60. At most three levels are kept. From {60, -1,
    // 0}, asking for 2.0 puts 1 in front and drops 0, the least recently used.
    const std::vector<Step> steps = {
        {1.0, {0}},
        {1.99, {0}},  // same zoom: nothing new
        {0.5, {-1, 0}},
        {std::ldexp(1.0, 70), {60, -1, 0}},
        {2.0, {1, 60, -1}},                 // a fourth level pushes the oldest out
        {1.5, {0, 1, 60}},                  // and coming back makes it again
        {std::ldexp(1.0, 60), {60, 0, 1}},  // a hit moves to the front
        {std::ldexp(1.0, -80), {-60, 60, 0}},
    };
    for (const Step& s : steps) {
        auto got = l.geometries_at_resolution(nullptr, key, s.resolution);
        EXPECT_EQ(mv_zooms(l), s.zooms) << s.resolution;
        ASSERT_EQ(got->size(), l.projected->size());
    }
}

TEST(GeometriesAtResolution, ACopyThatKeepsTooMuchOrDoesNotFitIsNotAnswered) {
    const std::string key = MapProjection::web_mercator().id();
    // Vertices further apart than the tolerance: nothing thins away.
    Layer kept = mv_line_layer(200001, kMvFar);
    auto got = kept.geometries_at_resolution(nullptr, key, 1.0);
    EXPECT_EQ(got.get(), kept.projected.get());
    ASSERT_EQ(mv_zooms(kept), std::vector<std::int32_t>{0});
    // The level is stored without geometries, which records that simplifying did not pay off. The
    // same request then falls back to the projected list and adds no second entry.
    EXPECT_FALSE(kept.simplified->front().geometries);
    got = kept.geometries_at_resolution(nullptr, key, 1.0);
    EXPECT_EQ(got.get(), kept.projected.get());
    EXPECT_EQ(mv_zooms(kept), std::vector<std::int32_t>{0});

    // A source layer already over its share has no room for copies.
    Layer full = mv_line_layer(200001, kMvClose);
    full.source = SourceLayer{};
    // One byte is far less than the projected geometry takes, so there is no room for a simplified
    // copy even though these lines would thin well.
    full.source->budget = 1;
    got = full.geometries_at_resolution(nullptr, key, 1.0);
    EXPECT_EQ(got.get(), full.projected.get());
    ASSERT_EQ(mv_zooms(full), std::vector<std::int32_t>{0});
    EXPECT_FALSE(full.simplified->front().geometries);

    // A render copy's sets are not changed by the layer.
    Layer a = mv_line_layer(200001, kMvClose);
    (void)a.geometries_at_resolution(nullptr, key, 1.0);
    // The copy is made while just zoom 0 exists. Adding zoom 2 for resolution 4.0 must give the
    // layer a new set instead of changing the one the copy holds.
    Layer copy = a;
    (void)a.geometries_at_resolution(nullptr, key, 4.0);
    EXPECT_EQ(mv_zooms(copy), std::vector<std::int32_t>{0});
    EXPECT_EQ(mv_zooms(a), (std::vector<std::int32_t>{2, 0}));
}

}  // namespace
}  // namespace orvella::map
