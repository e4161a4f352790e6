// The background layer reader (start, hand-off, the read decision) and
// whole-layer reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/provider.hpp"
#include "data/remote/remote.hpp"
#include "map/model.hpp"
#include "map/source.hpp"
#include "map/source_testing.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::map {
namespace {

using Answer = MapScriptedProvider::Answer;

// This one square is the request of the reads below, so a recorded extent can be compared with it
// directly. The scripted points have y 0 and x of id / 1000, which puts them on its lower edge.
const geom::Extent kSrRequest{0, 0, 1, 1};

// Each case sets up one layer state and compares the extent that read_needed answers, with
// std::nullopt for no read. The answer is the view with half its width and height added on every
// side, kept within -180..180 and -90..90. A view of 0..10 gives -5..15, while 170..180 gives
// 165..180 because 185 is cut back.
TEST(ReadNeeded, ClampsPadsAndKeepsWhatIsLoaded) {
    const double nan = tests::kNaN;
    data::SourceInfo whole_known;
    // This lies inside the loaded {0, 0, 3, 3} but not inside {0, 0, 1.5, 3}, where its right edge
    // of 2 passes 1.5. The last case turns on that.
    whole_known.extent = geom::Extent{1, 1, 2, 2};
    auto described = std::make_shared<MapScriptedProvider>(map_first_points(0), whole_known);
    struct Case {
        const char* what;
        geom::Extent view;
        ViewCoverage coverage;
        geom::Extent loaded;
        bool handle;
        bool reading;
        std::optional<geom::Extent> want;
    };
    const geom::Extent none{};
    // In the two six-times cases the view's area is 100 and lies inside the loaded extent both
    // times: a loaded area of 600 leads to a new read, 590 does not. The cases with a handle use a
    // view far from the loaded extent, so a refusal there comes from the source's own extent lying
    // in a complete view.
    const std::vector<Case> cases = {
        {"plain",
         {0, 0, 10, 10},
         ViewCoverage::None,
         none,
         false,
         false,
         geom::Extent{-5, -5, 15, 15}},
        {"clamped before padding",
         {-200, -100, 200, 100},
         ViewCoverage::None,
         none,
         false,
         false,
         geom::Extent{-180, -90, 180, 90}},
        {"padding clamped",
         {170, 80, 180, 90},
         ViewCoverage::None,
         none,
         false,
         false,
         geom::Extent{165, 75, 180, 90}},
        {"inverted x", {10, 0, 0, 10}, ViewCoverage::None, none, false, false, std::nullopt},
        {"inverted y", {0, 10, 10, 0}, ViewCoverage::None, none, false, false, std::nullopt},
        {"not a number", {nan, 0, 10, 10}, ViewCoverage::None, none, false, false, std::nullopt},
        {"a read under way", {0, 0, 10, 10}, ViewCoverage::None, none, false, true, std::nullopt},
        {"inside a complete view",
         {0, 0, 10, 10},
         ViewCoverage::Complete,
         {-1, -1, 11, 11},
         false,
         false,
         std::nullopt},
        {"partly outside a complete view",
         {0, 0, 10, 10},
         ViewCoverage::Complete,
         {1, 0, 11, 11},
         false,
         false,
         geom::Extent{-5, -5, 15, 15}},
        // A partial view six times the view's area or more is read again.
        {"partial, exactly six times",
         {0, 0, 10, 10},
         ViewCoverage::Partial,
         {0, 0, 60, 10},
         false,
         false,
         geom::Extent{-5, -5, 15, 15}},
        {"partial, under six times",
         {0, 0, 10, 10},
         ViewCoverage::Partial,
         {0, 0, 59, 10},
         false,
         false,
         std::nullopt},
        {"the loaded view is forgotten",
         {0, 0, 10, 10},
         ViewCoverage::None,
         {-1, -1, 11, 11},
         false,
         false,
         geom::Extent{-5, -5, 15, 15}},
        {"the whole source is loaded",
         {100, 50, 110, 60},
         ViewCoverage::Complete,
         {0, 0, 3, 3},
         true,
         false,
         std::nullopt},
        {"the whole source is loaded but only partly",
         {100, 50, 110, 60},
         ViewCoverage::Partial,
         {0, 0, 3, 3},
         true,
         false,
         geom::Extent{95, 45, 115, 65}},
        {"the source's extent is not inside",
         {100, 50, 110, 60},
         ViewCoverage::Complete,
         {0, 0, 1.5, 3},
         true,
         false,
         geom::Extent{95, 45, 115, 65}},
    };
    for (const Case& c : cases) {
        SourceLayer s;
        s.view_coverage = c.coverage;
        s.view_extent = c.loaded;
        if (c.handle) s.handle = described;
        // A filled slot is enough to count as a read under way; no reader thread runs behind it in
        // this test.
        if (c.reading) s.read_slot = std::make_shared<ReadSlot>(kSrRequest);
        EXPECT_EQ(s.read_needed(c.view), c.want) << c.what;
    }
}

// A provider that blocks every query until released.
struct SrGate {
    // Must stay declared before opened, whose initialiser calls get_future on it: members are
    // initialised in the order of their declaration.
    std::promise<void> open;
    // A shared_future can be waited on by more than one query. One set_value releases them, and
    // later waits return at once.
    std::shared_future<void> opened = open.get_future().share();
};

// Follows one read from an idle layer through start_layer_reader to take_read_result. The gate
// holds the query back, so the running state can be checked without relying on timing. The start
// must not wait here, because this same thread opens the gate later.
TEST(LayerReader, HandsTheResultOverFromTheReaderThread) {
    SrGate gate;
    auto provider =
        std::make_shared<MapScriptedProvider>([&](const data::FeatureQuery& q) -> Answer {
            // Blocks the thread that makes the query. The script holds gate by reference, so gate
            // has to outlive the reader.
            gate.opened.wait();
            return map_first_points(4)(q);
        });
    SourceLayer s;
    EXPECT_EQ(s.take_read_result(false).kind, SourceLayer::TakeKind::Nothing);
    // Waiting without a slot has to return at once, as there is no read that could end the wait.
    EXPECT_EQ(s.take_read_result(true).kind, SourceLayer::TakeKind::Nothing);

    s.handle = provider;
    // Leftovers of an earlier view: the start drops loaded_view, last_error is gone after a
    // successful take, and selected_ids survives both.
    s.selected_ids = {3};
    s.last_error = "old";
    s.loaded_view = LoadedView{};
    start_layer_reader(s, kSrRequest, false);
    ASSERT_TRUE(s.read_slot);
    EXPECT_FALSE(s.loaded_view);
    // The gate is still closed, so Running is the one possible answer, and asking does not use up
    // the slot.
    EXPECT_EQ(s.take_read_result(false).kind, SourceLayer::TakeKind::Running);
    EXPECT_TRUE(s.read_slot);
    EXPECT_EQ(s.read_needed(geom::Extent{50, 50, 60, 60}), std::nullopt);  // one read at a time
    // Has to come before the waiting take, which would otherwise block for good.
    gate.open.set_value();

    SourceLayer::Taken taken = s.take_read_result(true);
    ASSERT_EQ(taken.kind, SourceLayer::TakeKind::Loaded);
    ASSERT_TRUE(taken.result);
    EXPECT_EQ(taken.result->features.size(), 4u);
    EXPECT_EQ(taken.request, kSrRequest);
    EXPECT_FALSE(s.read_slot);
    // The layer records the extent that was asked for, not the bounds of the points, which end at
    // x 0.004.
    EXPECT_EQ(s.view_extent, kSrRequest);
    EXPECT_EQ(s.view_total, 4u);
    EXPECT_EQ(s.view_count, 4u);
    EXPECT_EQ(s.view_coverage, ViewCoverage::Complete);
    EXPECT_EQ(s.last_error, std::nullopt);
    ASSERT_TRUE(s.loaded_view);
    EXPECT_GT(s.bytes_per_feature, 0u);
    EXPECT_EQ(s.bytes_per_feature, s.loaded_view->bytes_per_feature);
    EXPECT_EQ(s.selected_ids, std::vector<std::uint64_t>{3});  // kept for the view's install
    // Taking a finished result empties the slot, so a second take finds nothing.
    EXPECT_EQ(s.take_read_result(false).kind, SourceLayer::TakeKind::Nothing);
    // Joined while gate is still alive, since the script run by the reader refers to it.
    join_layer_readers();

    // A partial view.
    SourceLayer p;
    p.handle = std::make_shared<MapScriptedProvider>([](const data::FeatureQuery& q) -> Answer {
        // Four points are relabelled as part of nine. The layer has to take coverage and total
        // from the answer instead of working them out from the size of the list.
        auto a = map_first_points(4)(q);
        std::get<data::FeatureQueryResult>(a).complete = false;
        std::get<data::FeatureQueryResult>(a).estimated_total = 9;
        return a;
    });
    // With waiting asked for, the result is ready on return, which is why the next take need not
    // wait.
    start_layer_reader(p, kSrRequest, true);
    ASSERT_EQ(p.take_read_result(false).kind, SourceLayer::TakeKind::Loaded);
    EXPECT_EQ(p.view_coverage, ViewCoverage::Partial);
    EXPECT_EQ(p.view_total, 9u);
}

// A returned error keeps its own text, while anything thrown becomes one fixed message, so "boom"
// does not reach the layer. The thrown int shows that exceptions outside std::exception are caught
// too; one that escaped a thread's function would end the program.
TEST(LayerReader, FailuresLandInTheLayer) {
    struct Case {
        const char* what;
        MapScriptedProvider::Script script;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"error",
         [](const data::FeatureQuery&) -> Answer { return data::DataError::message("disk gone"); },
         "disk gone"},
        {"throws", [](const data::FeatureQuery&) -> Answer { throw std::runtime_error("boom"); },
         "the read failed unexpectedly"},
        {"throws anything", [](const data::FeatureQuery&) -> Answer { throw 7; },
         "the read failed unexpectedly"},
    };
    for (const Case& c : cases) {
        // The outcome must be the same whether or not the start waits for the read.
        for (bool wait : {true, false}) {
            SourceLayer s;
            s.handle = std::make_shared<MapScriptedProvider>(c.script);
            // Values the failure has to overwrite: the selection is emptied and Partial becomes
            // Complete.
            s.selected_ids = {1};
            s.view_coverage = ViewCoverage::Partial;
            start_layer_reader(s, kSrRequest, wait);
            SourceLayer::Taken taken = s.take_read_result(true);
            ASSERT_EQ(taken.kind, SourceLayer::TakeKind::Failed) << c.what << wait;
            EXPECT_EQ(taken.error, c.error) << c.what << wait;
            EXPECT_EQ(s.last_error, c.error);
            EXPECT_FALSE(s.read_slot);
            EXPECT_TRUE(s.selected_ids.empty());
            EXPECT_EQ(s.view_extent, kSrRequest);
            EXPECT_EQ(s.view_total, 0u);
            EXPECT_EQ(s.view_count, 0u);
            // A failed area counts as completely loaded with zero features, which keeps
            // read_needed quiet for views inside it. With None the failing read would be asked for
            // again.
            EXPECT_EQ(s.view_coverage, ViewCoverage::Complete);
            // The failed area is not tried again while the view stays in it.
            EXPECT_EQ(s.read_needed(geom::Extent{0.2, 0.2, 0.8, 0.8}), std::nullopt);
        }
    }
    // Half of the runs start without waiting, so their threads may still be finishing.
    join_layer_readers();
}

// A feature_limit of 0 selects a default by the kind of provider: 60000 when it has a remote file,
// 250000 when it has none. A limit that is set, such as 17, is passed on unchanged for both.
TEST(LayerReader, FeatureLimitAndBudgetOfTheRead) {
    // Serves to mark a provider as remote; the answers still come from the script.
    auto remote = data::remote::file("http://example.invalid/view-limits.fgb");
    struct Case {
        bool remote;
        std::uint64_t feature_limit;
        std::uint64_t want;
    };
    const std::vector<Case> cases = {
        {true, 0, 60000},
        {false, 0, 250000},
        {true, 17, 17},
        {false, 17, 17},
    };
    for (const Case& c : cases) {
        auto provider = std::make_shared<MapScriptedProvider>(
            map_first_points(2), data::SourceInfo{}, c.remote ? remote : nullptr);
        SourceLayer s;
        s.handle = provider;
        s.feature_limit = c.feature_limit;
        s.wait_mode = true;  // the whole limit goes to the provider
        start_layer_reader(s, kSrRequest, true);
        ASSERT_EQ(s.take_read_result(false).kind, SourceLayer::TakeKind::Loaded) << c.remote;
        // Exactly one query proves that the limit checked next belongs to the read itself and not
        // to a probe.
        ASSERT_EQ(provider->queries().size(), 1u);
        EXPECT_EQ(provider->queries()[0].limit, c.want) << c.remote << " " << c.feature_limit;
        EXPECT_EQ(provider->queries()[0].extent, kSrRequest);
    }

    // Without a provider nothing starts and nothing changes.
    SourceLayer closed;
    closed.view_coverage = ViewCoverage::Partial;
    start_layer_reader(closed, kSrRequest, true);
    EXPECT_FALSE(closed.read_slot);
    EXPECT_EQ(closed.view_coverage, ViewCoverage::Partial);

    // cancel_read forgets the view and the read under way.
    SourceLayer s;
    s.handle = std::make_shared<MapScriptedProvider>(map_first_points(2));
    // The result is left untaken, so that cancel_read has a filled slot to drop.
    start_layer_reader(s, kSrRequest, true);
    s.bytes_per_feature = 5;
    s.view_coverage = ViewCoverage::Complete;
    s.selected_ids = {2};
    s.loaded_view = LoadedView{};
    s.cancel_read();
    EXPECT_FALSE(s.read_slot);
    EXPECT_FALSE(s.loaded_view);
    EXPECT_EQ(s.bytes_per_feature, 0u);
    // With None, read_needed disregards the loaded extent, so the next view is read whatever
    // view_extent still holds.
    EXPECT_EQ(s.view_coverage, ViewCoverage::None);
    EXPECT_TRUE(s.selected_ids.empty());
}

// ---- whole-layer reads ----

// A source of `count` features without geometry, cheap to make in millions;
// the description knows the count when `known`.
std::shared_ptr<MapScriptedProvider> sr_counted(std::uint64_t count, bool known) {
    data::SourceInfo info;
    info.name = "big";
    info.fields = {data::Field{"n", data::FieldType::Text, {}}};
    // Left unset, the size of the source can be learned from the answer alone.
    if (known) info.feature_count = count;
    return std::make_shared<MapScriptedProvider>(
        [count](const data::FeatureQuery& q) -> Answer {
            data::FeatureQueryResult r;
            // Default-made features will do, since their number is what matters. The list stops at
            // the query's limit: 2000001 features asked for 2000000 give 2000000.
            r.features.resize(static_cast<std::size_t>(std::min(q.limit, count)));
            r.estimated_total = count;
            r.complete = r.features.size() == count;
            return r;
        },
        std::move(info));
}

// With a count in the description, 2000000 features pass and 2000001 are refused with the exact
// number. With the count unknown, 2000000 are refused already, so 1999999 is the largest size that
// gets through.
TEST(ReadAllFeatures, UpToTheWholeReadLimit) {
    struct Case {
        std::uint64_t count;
        bool known;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {2000000, true, std::nullopt},
        {2000001, true, "the layer has 2000001 features, more than the 2000000 read at once"},
        {1999999, false, std::nullopt},
        {2000000, false, "the layer has more features than the 2000000 read at once"},
    };
    for (const Case& c : cases) {
        SourceLayer s;
        s.handle = sr_counted(c.count, c.known);
        Layer l = Layer::from_source(std::move(s), 1);
        // Unlike the provider's "big", to show that the result takes its name and source from the
        // layer.
        l.dataset.name = "mine";
        l.dataset.source = "src";
        auto r = l.read_all_features();
        if (c.error) {
            ASSERT_FALSE(r) << c.count;
            EXPECT_EQ(r.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->feature_count(), c.count);
        EXPECT_EQ(r->name, "mine");
        EXPECT_EQ(r->source, std::optional<std::string>("src"));
        EXPECT_EQ(l.dataset.feature_count(), 0u);  // the layer is not changed
    }
}

// read_all_features opens a source that has no handle, but on a copy, and uses the fields it read
// just where the layer has none of its own.
TEST(ReadAllFeatures, OpensACopyAndTakesTheFieldsItNeeds) {
    tests::TempDir dir;
    const std::string path =
        dir.put(
               "pts.geojson",
               R"({"type":"FeatureCollection","features":[)"
               R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"a":1}},)"
               R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"a":2}}]})")
            .string();
    Layer l = Layer::from_source(source_at(path), 1);
    // Nothing has opened the file yet, so from_source had no description to take fields from.
    ASSERT_TRUE(l.dataset.fields.empty());
    auto r = l.read_all_features();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->feature_count(), 2u);
    ASSERT_EQ(r->fields.size(), 1u);  // the layer has none: the fields read
    EXPECT_EQ(r->fields[0].name, "a");
    EXPECT_EQ(r->geometry_type, geom::GeometryType::Point);
    EXPECT_FALSE(l.source->handle);  // opened on a copy
    EXPECT_EQ(l.source->last_error, std::nullopt);

    // The layer's own fields win over those read.
    l.dataset.fields = {data::Field{"mine", data::FieldType::Text, {}}};
    r = l.read_all_features();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->fields.size(), 1u);
    EXPECT_EQ(r->fields[0].name, "mine");

    // A source that can't open answers its error, still on a copy.
    Layer missing = Layer::from_source(source_at((dir.dir / "gone.geojson").string()), 2);
    auto gone = missing.read_all_features();
    ASSERT_FALSE(gone);
    // The error goes to the caller alone. A last_error left on the layer would keep refresh_source
    // from reading it.
    EXPECT_EQ(missing.source->last_error, std::nullopt);

    // A layer without a source answers its own data.
    data::Dataset ds("own", geom::GeometryType::Point, {});
    ds.set_features(map_point_features(3));
    Layer own = Layer::from_dataset(3, std::move(ds));
    auto mine = own.read_all_features();
    ASSERT_TRUE(mine);
    // The answer shares the layer's feature list, so the features are not copied.
    EXPECT_TRUE(mine->shares_features_with(own.dataset));
}

// read_whole needs a handle in place, whereas read_all_features opens a source that lacks one.
TEST(ReadWhole, NeedsAnOpenSourceAndExplainsMissingBytes) {
    SourceLayer closed;
    auto r = closed.read_whole();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the layer's source isn't open");

    SourceLayer waiting;
    // The pending error is not passed on as it is: read_whole replaces it with advice on what to
    // do.
    waiting.handle = std::make_shared<MapScriptedProvider>(
        [](const data::FeatureQuery&) -> Answer { return data::remote_read::pending_error(); });
    r = waiting.read_whole();
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        "the web app reads a file by its address a view at a time: download it to load it whole");

    // A provider reading a remote file is read through the remote driver.
    auto remote = std::make_shared<MapScriptedProvider>(
        map_first_points(5), data::SourceInfo{},
        data::remote::file("http://example.invalid/whole.parquet"));
    SourceLayer by_address;
    by_address.handle = remote;
    r = by_address.read_whole();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->feature_count(), 5u);
    // One query for the whole limit, without the small probe that starts a budgeted view.
    EXPECT_EQ(remote->limits(), std::vector<std::uint64_t>{2000000});
}

}  // namespace
}  // namespace orvella::map
