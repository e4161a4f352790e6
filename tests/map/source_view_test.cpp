// One view of a source under a byte budget (read_view, budgeted_load_view,
// fit_rows_to_budget) and opening layer sources.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "data/provider.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "map/source.hpp"
#include "map/source_testing.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::map {
namespace {

using Answer = MapScriptedProvider::Answer;

// Keeps the order of the list, so a comparison checks where features sit as well as which ones
// were kept.
std::vector<std::uint64_t> sv_ids(const std::vector<data::Feature>& fs) {
    std::vector<std::uint64_t> out;
    for (const auto& f : fs) out.push_back(f.id);
    return out;
}

// A budget whose three quarters (rounded down) are exactly `target`.
std::uint64_t sv_budget_for_target(std::uint64_t target) {
    // One correction for each remainder of target by 3. A target of 6 gives 8, whose three
    // quarters are 6. A target of 7 gives 8 + 2 = 10, and 7.5 rounds down to 7. A target of 8
    // gives 8 + 3 = 11, and 8.25 rounds down to 8.
    constexpr std::uint64_t kExtra[] = {0, 2, 3};
    return target / 3 * 4 + kExtra[target % 3];
}

// What a view of the ReadResult holds: features, projected list, extents.
std::uint64_t sv_view_total(const ReadResult& r) {
    // The 32 is the extent entry of one projected feature. The sum is in the same measure as the
    // target that read_view works to, so the two can be compared byte for byte.
    return r.view.feature_bytes + r.view.projected_bytes + 32 * r.view.projected->size();
}

// Calls read_view with a fixed extent and projection, so that a test varies just the limit, the
// budget, the estimate and the mode. A bytes_per_feature of 0 means no estimate, which makes a
// budgeted read start with a probe. The answer holds either the view or the error text.
std::variant<ReadResult, std::string> sv_read(const data::FeatureProvider& p, std::uint64_t limit,
                                              std::uint64_t budget,
                                              std::uint64_t bytes_per_feature = 0,
                                              bool wait = false) {
    return read_view(p, data::FeatureQuery{geom::Extent{-1, -1, 1, 1}, limit}, budget, std::nullopt,
                     MapProjection::web_mercator(), bytes_per_feature, wait);
}

// First measures what ten points cost without pressure, then sets budgets whose target falls just
// on, just under or well under that cost. The targets are built from the measured cost, so the
// test does not depend on the size of a feature on the platform.
TEST(ReadView, ThinsEvenlyToThreeQuartersOfTheBudget) {
    // The cost of one point feature as read: feature slot, projected slot and
    // extent entry.
    MapScriptedProvider measure(map_first_points(10));
    // The largest budget rules out thinning, so the sum is the full cost of all ten points.
    auto whole = sv_read(measure, 1000, tests::kMaxU64);
    ASSERT_TRUE(std::holds_alternative<ReadResult>(whole));
    const std::uint64_t total10 = sv_view_total(std::get<ReadResult>(whole));
    // The points are alike and should cost the same; a remainder here would make per, and the
    // targets built from it, inexact.
    ASSERT_EQ(total10 % 10, 0u);
    const std::uint64_t per = total10 / 10;
    EXPECT_EQ(std::get<ReadResult>(whole).features.size(), 10u);
    EXPECT_TRUE(std::get<ReadResult>(whole).complete);
    EXPECT_EQ(std::get<ReadResult>(whole).view.bytes_per_feature, per);

    struct Case {
        std::uint64_t target;
        std::vector<std::uint64_t> ids;
        bool complete;
    };
    // The number kept is the target divided by per, rounded down: one byte under ten features
    // affords 9. The positions kept are i * 10 / kept, rounded up. For 3 they are 0, 4 and 7,
    // which are the ids 1, 5 and 8; for 9 position 1 is skipped, so id 2 is the one missing.
    const std::vector<Case> cases = {
        {total10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},    // exactly the target: kept whole
        {total10 - 1, {1, 3, 4, 5, 6, 7, 8, 9, 10}, false},  // one byte more: thinned to 9
        {5 * per + per / 2, {1, 3, 5, 7, 9}, false},         // 10 -> 5
        {4 * per - per / 10, {1, 5, 8}, false},              // 10 -> 3
    };
    for (const Case& c : cases) {
        MapScriptedProvider p(map_first_points(10));
        const std::uint64_t budget = sv_budget_for_target(c.target);
        // The provider's own budgeted read keeps the 10 features whole.
        ASSERT_LE(data::feature_list_heap_size(map_point_features(10)), budget);
        auto r = sv_read(p, 1000, budget);
        ASSERT_TRUE(std::holds_alternative<ReadResult>(r)) << c.target;
        const ReadResult& got = std::get<ReadResult>(r);
        EXPECT_EQ(sv_ids(got.features), c.ids) << c.target;
        EXPECT_EQ(got.complete, c.complete) << c.target;
        // The total still counts the whole source after thinning, so complete and total together
        // tell that features were left out.
        EXPECT_EQ(got.total, 10u);
        // Features, projected shapes and extents are parallel lists matched by position. Thinning
        // one without the others would pair a feature with another one's shape.
        ASSERT_EQ(got.view.projected->size(), got.features.size());
        ASSERT_EQ(got.view.extents->size(), got.features.size());
        // The projected geometry stays at the positions of its features.
        for (std::size_t i = 0; i < got.features.size(); ++i)
            EXPECT_EQ((*got.view.extents)[i], (*got.view.projected)[i]->extent());
        // The result has to fit the target, which is three quarters of the budget, and not merely
        // the budget.
        EXPECT_LE(sv_view_total(got), c.target);
        // A complete probe is never followed by a sized read.
        EXPECT_EQ(p.limits(), std::vector<std::uint64_t>{64});
    }
}

// A single feature can't be thinned any further, so it is held against the whole budget instead of
// three quarters of it. Beyond that the read is refused with a text, and the text depends on
// whether the feature itself or its projected form was too large.
TEST(ReadView, OneFeatureAgainstTheWholeBudget) {
    MapScriptedProvider measure(map_first_points(1));
    auto whole = sv_read(measure, 10, tests::kMaxU64);
    ASSERT_TRUE(std::holds_alternative<ReadResult>(whole));
    const std::uint64_t per = sv_view_total(std::get<ReadResult>(whole));

    // Over three quarters but within the budget: kept, complete as read.
    MapScriptedProvider fits(map_first_points(1));
    // The budget equals the cost exactly, which puts the target at three quarters of what the
    // feature needs. It is kept all the same.
    auto kept = sv_read(fits, 10, per);
    ASSERT_TRUE(std::holds_alternative<ReadResult>(kept));
    EXPECT_EQ(std::get<ReadResult>(kept).features.size(), 1u);
    EXPECT_TRUE(std::get<ReadResult>(kept).complete);

    MapScriptedProvider over(map_first_points(1));
    // One byte less than the cost is enough for a refusal, so the comparison with the budget is
    // exact.
    auto refused = sv_read(over, 10, per - 1);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused),
              "one projected feature exceeds the view memory budget; load it explicitly for full "
              "processing");

    // The feature record alone over the budget.
    MapScriptedProvider tiny(map_first_points(1));
    // With so small a budget the refusal speaks of the feature and not of the projected feature,
    // so it comes before projection is counted.
    auto too_big = sv_read(tiny, 10, 63);
    ASSERT_TRUE(std::holds_alternative<std::string>(too_big));
    EXPECT_EQ(std::get<std::string>(too_big),
              "one feature exceeds the view memory budget; load it explicitly for full processing");
}

// Checks the limits of the queries and not just the result, because the sequence of reads is the
// point: a probe measures the cost of a feature, and the next read is sized by it. An estimate
// from the caller makes the probe unnecessary.
TEST(ReadView, ProbeSizesTheNextReadAndTheEstimateSizesLaterOnes) {
    // 100,000 points, 1,000,000 bytes: target 750,000, a sized read aims at
    // 675,000; the probe's features cost `per` each.
    MapScriptedProvider p(map_first_points(100000));
    // The limit of 250000 is above the source's 100000 points, so it is the budget that decides
    // how much is read.
    auto r = sv_read(p, 250000, 1000000);
    ASSERT_TRUE(std::holds_alternative<ReadResult>(r));
    const ReadResult& got = std::get<ReadResult>(r);
    // Measured on the result and used below as the caller's estimate, so both ways of sizing lead
    // to the same n.
    const std::uint64_t per = got.view.bytes_per_feature;
    ASSERT_GT(per, 0u);
    // Integer division rounds down, so n features stay within 675,000. At 250 bytes each, for
    // example, n would be 2700.
    const std::uint64_t n = 675000 / per;
    // The probe (64 through the budgeted load), then the sized load: its own
    // probe of 128 and the read of n.
    EXPECT_EQ(p.limits(), (std::vector<std::uint64_t>{64, 128, n}));
    // Nothing is thinned after the sized read: it aims at 675,000, which leaves room below the
    // target of 750,000 for features that cost more than those probed.
    EXPECT_EQ(got.features.size(), n);
    EXPECT_FALSE(got.complete);
    EXPECT_EQ(got.total, 100000u);

    // With an estimate the read is sized at once, by a plain query.
    MapScriptedProvider sized(map_first_points(100000));
    (void)sv_read(sized, 250000, 1000000, per);
    EXPECT_EQ(sized.limits(), std::vector<std::uint64_t>{n});
    MapScriptedProvider capped(map_first_points(100000));
    (void)sv_read(capped, 7, 1000000, per);
    // The caller's limit wins when it is smaller than the number the estimate allows.
    EXPECT_EQ(capped.limits(), std::vector<std::uint64_t>{7});
    // An estimate above the whole target still asks for one feature.
    MapScriptedProvider one(map_first_points(100000));
    (void)sv_read(one, 250000, 1000000, tests::kMaxU64);
    // 675,000 divided by such an estimate is 0, and a query for 0 features would give an empty
    // view, so the number is raised to 1.
    EXPECT_EQ(one.limits(), std::vector<std::uint64_t>{1});

    // Saturating sums: the largest budget and limit read everything.
    MapScriptedProvider all(map_first_points(300));
    auto huge = sv_read(all, tests::kMaxU64, tests::kMaxU64);
    ASSERT_TRUE(std::holds_alternative<ReadResult>(huge));
    // If the sums wrapped round, the huge budget could turn into a small one and features would be
    // missing here.
    EXPECT_EQ(std::get<ReadResult>(huge).features.size(), 300u);
}

// Wait mode leaves out probing, sizing and thinning: the provider gets the caller's limit in one
// query and the answer is kept as it came.
TEST(ReadView, WaitModeAsksOnceWithTheWholeLimitAndKeepsEverything) {
    MapScriptedProvider p(map_first_points(50));
    // A budget of one byte would refuse even a single feature in the budgeted mode, so getting all
    // 50 shows that the budget is not applied.
    auto r = sv_read(p, 1000, 1, 0, /*wait=*/true);
    ASSERT_TRUE(std::holds_alternative<ReadResult>(r));
    const ReadResult& got = std::get<ReadResult>(r);
    EXPECT_EQ(p.limits(), std::vector<std::uint64_t>{1000});
    EXPECT_EQ(got.features.size(), 50u);
    EXPECT_TRUE(got.complete);
    // The cost is not measured in this mode, and 0 is the same value that stands for no estimate.
    EXPECT_EQ(got.view.bytes_per_feature, 0u);
    EXPECT_EQ(got.view.projection_id, MapProjection::web_mercator().id());
    EXPECT_EQ(got.view.vertices, 0u);  // points are not counted

    MapScriptedProvider failing(
        [](const data::FeatureQuery&) -> Answer { return data::DataError::message("gone"); });
    // The provider's text has to arrive unchanged through both ways of reading.
    for (bool wait : {false, true}) {
        auto e = sv_read(failing, 1000, 1 << 20, 0, wait);
        ASSERT_TRUE(std::holds_alternative<std::string>(e));
        EXPECT_EQ(std::get<std::string>(e), "gone");
    }
}

// A limit of 0 is passed through as a real limit, not as a request for a default. The empty answer
// is complete just when the source has nothing to give, and the estimated total still tells the
// two sources apart.
TEST(BudgetedLoadView, LimitZeroAnswersNothingCompleteOnlyWithoutMatches) {
    for (std::size_t n : {std::size_t{0}, std::size_t{4}}) {
        MapScriptedProvider p(map_first_points(n));
        auto r = budgeted_load_view(p, data::FeatureQuery{std::nullopt, 0}, 1 << 20);
        ASSERT_TRUE(std::holds_alternative<data::FeatureQueryResult>(r));
        const auto& a = std::get<data::FeatureQueryResult>(r);
        EXPECT_TRUE(a.features.empty());
        // The script compares the number it gave with n: 0 of 0 is complete, 0 of 4 is not.
        EXPECT_EQ(a.complete, n == 0) << n;
        EXPECT_EQ(a.estimated_total, n);
    }
    MapScriptedProvider failing(
        [](const data::FeatureQuery&) -> Answer { return data::DataError::io(std::string("x")); });
    auto e = budgeted_load_view(failing, data::FeatureQuery{std::nullopt, 10}, 1 << 20);
    ASSERT_TRUE(std::holds_alternative<std::string>(e));
    // Compared with the text of an equal error, so the test does not fix the wording of an input
    // or output failure.
    EXPECT_EQ(std::get<std::string>(e), data::DataError::io(std::string("x")).to_text());
}

// fit_rows_to_budget changes the list in place and answers whether rows were dropped, or an error
// when not even one row fits. It also brings each kept row to the field count.
TEST(FitRowsToBudget, KeepsWhatTheBudgetAffordsSpreadEvenly) {
    // Builds rows whose number of attributes can differ from the field count, to exercise both
    // cutting and padding.
    auto rows = [](std::size_t n, std::size_t attrs) {
        std::vector<data::Feature> out = map_point_features(n);
        for (auto& f : out) f.attrs.assign(attrs, data::Value::null());
        return out;
    };
    struct Case {
        std::optional<std::size_t> fields;
        std::uint64_t budget;
        std::size_t rows;
        std::size_t attrs;
        std::optional<std::vector<std::uint64_t>> kept;  // none: refused
        bool dropped;
    };
    // At 304 a row, 608 affords two rows and 607 just one. Two of ten are taken from positions 0
    // and 5, so ids 1 and 6 remain. In the last case the row cost overflows: if it wrapped round
    // instead of saturating, it could come out small and let the row through.
    const std::vector<Case> cases = {
        {std::nullopt, 0, 3, 5, std::vector<std::uint64_t>{1, 2, 3},
         false},                                                // no field count: unchanged
        {10, 300, 3, 10, std::nullopt, false},                  // 304 a row: none fits
        {10, 300, 0, 10, std::vector<std::uint64_t>{}, false},  // no rows, nothing to refuse
        {10, 608, 10, 10, std::vector<std::uint64_t>{1, 6}, true},
        {10, 607, 10, 10, std::vector<std::uint64_t>{1}, true},
        {2, 1 << 20, 2, 5, std::vector<std::uint64_t>{1, 2}, false},  // cut to the field count
        {2, 1 << 20, 2, 0, std::vector<std::uint64_t>{1, 2}, false},  // padded with Null
        {tests::kMaxU64 / 24, 1 << 20, 1, 0, std::nullopt, false},    // saturating row cost
    };
    for (const Case& c : cases) {
        std::vector<data::Feature> fs = rows(c.rows, c.attrs);
        auto r = fit_rows_to_budget(c.fields, c.budget, fs);
        if (!c.kept) {
            ASSERT_FALSE(r) << c.budget;
            EXPECT_EQ(r.error(),
                      "one attribute row exceeds the view memory budget; load it explicitly for "
                      "full processing");
            continue;
        }
        ASSERT_TRUE(r) << c.budget;
        EXPECT_EQ(*r, c.dropped) << c.budget;
        EXPECT_EQ(sv_ids(fs), *c.kept) << c.budget;
        // After dropping rows the list has no spare slots, as these would still take memory that
        // the budget counts on being freed. An untouched list keeps the exact capacity it was made
        // with.
        EXPECT_EQ(fs.capacity(), c.dropped ? fs.size() : c.rows);
        // Without a field count the rows keep the attributes they had; with one, each row has
        // exactly that many.
        for (const auto& f : fs) EXPECT_EQ(f.attrs.size(), c.fields ? *c.fields : c.attrs);
    }
}

// ---- opening sources ----

constexpr const char* kSvTwoPoints =
    R"({"type":"FeatureCollection","features":[)"
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"name":"a","n":1}},)"
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"name":"b","n":2}}]})";

// open_source picks a reader from the path, the embedded bytes or the file name. Every case starts
// with stale flags, so the test also shows that each outcome replaces them.
TEST(LayerSourceOpen, OpensByWhatTheSourceHolds) {
    tests::TempDir dir;
    const std::string good = dir.put("Roads.geojson", kSvTwoPoints).string();
    const std::string missing = (dir.dir / "missing.geojson").string();
    struct Case {
        SourceLayer source;
        std::optional<std::string> error;  // none: opens
    };
    // Embedded bytes without a file name go to the GeoParquet reader, whose own error then shows
    // that it was chosen.
    SourceLayer embedded;
    embedded.embedded = std::make_shared<const std::vector<std::uint8_t>>(tests::bytes_of("PAR1"));
    SourceLayer embedded_csv = embedded;
    // The same bytes with a name are judged by its extension, and the upper case CSV is reported
    // as csv.
    embedded_csv.file_name = "table.CSV";
    // In archive.tar.gz just the last extension counts, so the error names gz and not tar.
    const std::vector<Case> cases = {
        {source_at(good), std::nullopt},
        {SourceLayer{}, "the layer has no source"},
        {embedded, "GeoParquet: not a Parquet file (too short)"},
        {embedded_csv, "unsupported file type: csv"},
        {source_at(dir.dir.string() + "/archive.tar.gz"), "unsupported file type: gz"},
    };
    for (const Case& c : cases) {
        // Opens a copy, because open_source writes the handle and the error into the source it is
        // given.
        SourceLayer s = c.source;
        s.needs_password = true;
        // Has to be gone after a success and replaced, not added to, after a failure.
        s.last_error = "an old error";
        auto r = Layer::open_source(s);
        EXPECT_FALSE(s.needs_password);
        if (!c.error) {
            ASSERT_TRUE(r) << r.error();
            ASSERT_TRUE(s.handle);
            EXPECT_EQ(s.last_error, std::nullopt);
            EXPECT_EQ(s.view_coverage, ViewCoverage::None);
            EXPECT_EQ(s.handle->info().name, "Roads");
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), *c.error);
        EXPECT_EQ(s.last_error, c.error);
        EXPECT_FALSE(s.handle);
    }

    // A missing file fails with the reader's own error, and so does a web
    // address that is not streamable (it is taken as a local path).
    for (const std::string& path : {missing, std::string("http://example.invalid/roads.geojson")}) {
        SourceLayer s = source_at(path);
        auto r = Layer::open_source(s);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(s.last_error, r.error());
        // The web address gets an ordinary failure and not the refusal that mentions FlatGeobuf,
        // and the next check shows that no open is left pending.
        EXPECT_EQ(r.error().find("only FlatGeobuf"), std::string::npos);
        EXPECT_FALSE(s.pending_open);
    }

    // A failure leaves an open provider in place.
    SourceLayer open = source_at(good);
    ASSERT_TRUE(Layer::open_source(open));
    const auto provider = open.handle;
    // Points the open source at a file that does not exist, so the next open fails while a working
    // provider is in place.
    open.path = missing;
    EXPECT_FALSE(Layer::open_source(open));
    EXPECT_EQ(open.handle, provider);
    EXPECT_TRUE(open.last_error);
}

// Goes through a failed open, a second failure, a success and a reopen of an open source, keeping
// the same SourceLayer so that state left from one step could show up in the next.
TEST(LayerSourceOpen, ReopenClearsTheErrorAndTheView) {
    tests::TempDir dir;
    const std::filesystem::path path = dir.dir / "late.geojson";
    SourceLayer s = source_at(path.string());
    // The file does not exist until it is put there further down, under this same name.
    ASSERT_FALSE(Layer::open_source(s));
    ASSERT_TRUE(s.last_error);
    const std::string first_error = *s.last_error;

    // Failing again: only the new error is seen.
    s.path = (dir.dir / "other.csv").string();
    auto again = s.reopen();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "unsupported file type: csv");
    EXPECT_EQ(s.last_error, again.error());
    EXPECT_NE(*s.last_error, first_error);

    s.path = dir.put("late.geojson", kSvTwoPoints).string();
    // From here to loaded_view the state of an earlier session is set by hand. A reopen has to
    // clear it all: sizes, coverage, selection and a slot for the old source would be wrong for
    // the new one.
    s.needs_password = true;
    s.bytes_per_feature = 77;
    s.view_coverage = ViewCoverage::Complete;
    s.selected_ids = {4};
    s.read_slot = std::make_shared<ReadSlot>(geom::Extent{0, 0, 1, 1});
    s.loaded_view = LoadedView{};
    ASSERT_TRUE(s.reopen());
    EXPECT_TRUE(s.handle);
    EXPECT_EQ(s.last_error, std::nullopt);
    EXPECT_FALSE(s.needs_password);
    EXPECT_EQ(s.bytes_per_feature, 0u);
    EXPECT_EQ(s.view_coverage, ViewCoverage::None);
    EXPECT_TRUE(s.selected_ids.empty());
    EXPECT_FALSE(s.read_slot);
    EXPECT_FALSE(s.loaded_view);

    // An open provider is dropped and opened afresh.
    const auto before = s.handle;
    ASSERT_TRUE(s.reopen());
    // before still owns the old provider, so its address can't be used again and different
    // pointers do mean different providers.
    EXPECT_NE(s.handle, before);
}

// from_source copies what the open provider describes into an empty dataset. A source that is not
// open still gives a layer, with placeholder values and the path as its source.
TEST(LayerSourceOpen, LayerFromSourceTakesTheDescription) {
    tests::TempDir dir;
    const std::string path = dir.put("Roads.geojson", kSvTwoPoints).string();
    SourceLayer s = source_at(path);
    ASSERT_TRUE(Layer::open_source(s));
    // Passes a copy, so s keeps its handle for the comparison at the end.
    Layer l = Layer::from_source(s, 7);
    EXPECT_EQ(l.id, 7u);
    EXPECT_EQ(l.name, "Roads");
    EXPECT_EQ(l.dataset.name, "Roads");
    EXPECT_EQ(l.dataset.geometry_type, geom::GeometryType::Point);
    ASSERT_EQ(l.dataset.fields.size(), 2u);
    EXPECT_EQ(l.dataset.source, path);
    EXPECT_TRUE(l.dataset.crs);
    EXPECT_TRUE(l.dataset.features_from_source);
    EXPECT_FALSE(l.dataset.crs_incomplete);
    // The description alone is taken over; the two features stay in the source until a view is
    // read.
    EXPECT_EQ(l.dataset.feature_count(), 0u);
    ASSERT_TRUE(l.source);
    EXPECT_EQ(l.source->handle, s.handle);

    Layer closed = Layer::from_source(source_at(path), 8);
    // With no provider there is no name to take, and the file name is not used in its place.
    EXPECT_EQ(closed.dataset.name, "layer");
    EXPECT_EQ(closed.dataset.geometry_type, geom::GeometryType::None);
    EXPECT_TRUE(closed.dataset.fields.empty());
    EXPECT_FALSE(closed.dataset.crs);
    EXPECT_EQ(closed.dataset.source, path);
}

// While pending_open is set, open_source looks at its state instead of starting again. Still
// waiting counts as success without a handle, so callers have to check handle before using the
// source.
TEST(LayerSourceOpen, AnOpenWaitingForBytesResolvesOnALaterCall) {
    const std::string address = "https://example.invalid/data/roads.fgb?v=2";
    auto provider = std::make_shared<MapScriptedProvider>(map_first_points(1));
    struct Case {
        const char* what;
        PendingOpen::State state;
        std::optional<std::string> error;  // none: success
        bool pending;                      // still waiting afterwards
    };
    // The state holds one of three things: waiting, a ready provider or an error text. Each is set
    // before the call, so no thread or network is involved in these cases.
    const std::vector<Case> cases = {
        {"waiting", PendingOpen::Waiting{}, std::nullopt, true},
        {"ready", PendingOpen::Ready(provider), std::nullopt, false},
        {"failed", std::string("the server said no"), "the server said no", false},
    };
    for (const Case& c : cases) {
        SourceLayer s = source_at(address);
        auto pending = std::make_shared<PendingOpen>();
        pending->set(c.state);
        s.pending_open = pending;
        s.view_coverage = ViewCoverage::Partial;
        auto r = Layer::open_source(s);
        if (c.error) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), *c.error);
            EXPECT_EQ(s.last_error, c.error);
        } else {
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(s.last_error, std::nullopt);
        }
        // The pending open is dropped once it has resolved either way, and the very same object is
        // kept while it waits.
        EXPECT_EQ(s.pending_open, c.pending ? pending : nullptr) << c.what;
        EXPECT_EQ(s.handle,
                  std::holds_alternative<PendingOpen::Ready>(c.state) ? provider : nullptr)
            << c.what;
        // The view is forgotten when a provider arrives, since the coverage set above belonged to
        // none of its data.
        if (s.handle) {
            EXPECT_EQ(s.view_coverage, ViewCoverage::None);
        }

        // Waiting gives up after the time given; a resolved open ends it.
        s.wait_open(std::chrono::milliseconds(20));
        EXPECT_EQ(s.pending_open, c.pending ? pending : nullptr) << c.what;
    }

    // A server refusing byte ranges: the whole file is fetched into the same
    // pending open (with no fetcher installed the fetch fails at once).
    SourceLayer s = source_at(address);
    auto pending = std::make_shared<PendingOpen>();
    // An ending of this kind is not reported as a failure; it starts the fetch of the whole file.
    pending->set(std::string("https://example.invalid/data/roads.fgb: can't be read in place"));
    s.pending_open = pending;
    // The first call succeeds because the source is waiting again, now for the whole file.
    ASSERT_TRUE(Layer::open_source(s));
    EXPECT_EQ(s.pending_open, pending);
    EXPECT_FALSE(s.handle);
    // The second call finds that the fetch has failed, reports it with the address in front and
    // ends the waiting. This relies on no fetcher being installed in the test program.
    auto r = Layer::open_source(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), address + ": no fetcher installed");
    EXPECT_FALSE(s.pending_open);
}

// The file is good, so a refresh that tried to open it would succeed. The missing handle therefore
// shows that last_error alone holds it back until reopen clears it.
TEST(LayerSourceOpen, AFailedSourceIsNotRetriedByTheViewRefresh) {
    tests::TempDir dir;
    Layer l = Layer::from_source(source_at(dir.put("ok.geojson", kSvTwoPoints).string()), 1);
    l.source->last_error = "earlier failure";
    EXPECT_FALSE(l.refresh_source(geom::Extent{0, 0, 5, 5}, true));
    EXPECT_FALSE(l.source->handle);
    EXPECT_EQ(l.source->last_error, "earlier failure");

    ASSERT_TRUE(l.source->reopen());
    // The call answers false here as it did for the failed source, so it is the dataset that shows
    // the read took place. Both points, (1, 2) and (3, 4), lie within the view.
    EXPECT_FALSE(l.refresh_source(geom::Extent{0, 0, 5, 5}, true));
    EXPECT_EQ(l.dataset.feature_count(), 2u);
    EXPECT_EQ(l.dataset.fields.size(), 2u);  // taken from the reader
    EXPECT_EQ(l.source->field_count, std::optional<std::size_t>(2));
}

// The provider is shared between the map and its copy, but each copy of the layer has its own
// last_error. adopt_layer_caches carries the error back for a provider that supports chunks and
// leaves it behind for one that does not.
TEST(LayerSourceOpen, ARenderCopyPassesOnTheErrorOfASharedChunkedProvider) {
    for (bool chunks : {true, false}) {
        auto provider = std::make_shared<MapScriptedProvider>(map_first_points(1));
        provider->chunks = chunks;
        SourceLayer s;
        s.handle = provider;
        Map m("m");
        m.layers.push_back(Layer::from_source(s, 1));
        // Copied before the error is set, so the error exists in the copy alone until it is
        // adopted.
        Map drawn = m;
        drawn.layers[0].source->last_error = "drawing failed";
        m.adopt_layer_caches(drawn);
        EXPECT_EQ(m.layers[0].source->last_error,
                  chunks ? std::optional<std::string>("drawing failed") : std::nullopt);
    }
}

}  // namespace
}  // namespace orvella::map
