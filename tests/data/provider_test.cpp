/*
 * Checks the reading layer that feature providers share: reads within a memory budget, thinning,
 * the box test and loading a whole dataset. ScriptedProvider answers from a function and records
 * each limit, so a test sees both the result and how often the source was asked. A budgeted read
 * starts with a probe of up to 128 features, works out a second limit from its measured size, and
 * halves a list that is still too large. The helpers build features of known heap size so that
 * these sums come out exactly. GeoJsonProviderTest runs the defaults on a real file.
 */
#include "data/provider.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "data/geojson/geojson.hpp"
#include "data/read/rules.hpp"
#include "testing.hpp"

namespace orvella::data {
namespace {

namespace fs = std::filesystem;
using orvella::tests::kMaxU64;

// A provider answering each query from a script and recording the limits asked.
class ScriptedProvider final : public FeatureProvider {
  public:
    using Script = std::function<std::variant<FeatureQueryResult, DataError>(const FeatureQuery&)>;
    // A released flag, when given, must outlive the provider: the destructor writes to it, which
    // lets a test see the provider destroyed by code that took ownership.
    ScriptedProvider(Script script, bool* released = nullptr)
        : script_(std::move(script)), released_(released) {}
    ~ScriptedProvider() override {
        if (released_) *released_ = true;
    }
    const SourceInfo& info() const override { return info_; }
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override {
        // Recorded before the script runs, so a query that fails is counted too.
        limits.push_back(q.limit);
        return script_(q);
    }
    mutable std::vector<std::uint64_t> limits;

  private:
    SourceInfo info_;
    Script script_;
    bool* released_;
};

// A feature whose heap estimate is exactly `bytes` (a multiple of 16): a
// multipoint with that much reserved coordinate room.
Feature sized_feature(std::uint64_t id, std::size_t bytes) {
    geom::MultiPoint mp;
    // Room is reserved but no point is added: the estimate goes by capacity, and a coordinate
    // takes 16 bytes, so 96 bytes are 6 slots.
    mp.points.reserve(bytes / 16);
    Feature f;
    f.id = id;
    f.geometry = geom::Geometry(std::move(mp));
    return f;
}

// `n` features of `bytes` each in a list of exactly `n` slots.
std::vector<Feature> sized_features(std::size_t n, std::size_t bytes) {
    std::vector<Feature> out;
    // Reserving exactly n keeps growth from adding spare slots, which would count toward the
    // list's size at 64 bytes each.
    out.reserve(n);
    // Ids start at 1, so id minus 1 is the original index and shows which features survive
    // thinning.
    for (std::size_t i = 0; i < n; ++i) out.push_back(sized_feature(i + 1, bytes));
    return out;
}

FeatureQueryResult answer(std::vector<Feature> features, std::uint64_t matched, bool complete) {
    FeatureQueryResult r;
    r.features = std::move(features);
    // The total the source claims for the query, which may exceed the number of features handed
    // over.
    r.estimated_total = matched;
    r.complete = complete;
    return r;
}

// A source of `n` features of `bytes` each that serves the first ones up to the limit.
ScriptedProvider::Script first_of(std::size_t n, std::size_t bytes) {
    // Both numbers are captured by value because the returned function outlives this call.
    return [n, bytes](const FeatureQuery& q) -> std::variant<FeatureQueryResult, DataError> {
        // The answer is complete when the limit cut nothing off, so limit 0 is complete for n = 0
        // alone.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(q.limit, n));
        return answer(sized_features(take, bytes), n, take == n);
    };
}

std::vector<std::uint64_t> ids(const FeatureQueryResult& r) {
    std::vector<std::uint64_t> out;
    for (const Feature& f : r.features) out.push_back(f.id);
    return out;
}

TEST(BudgetedRead, LimitZeroReadsNothingAndIsCompleteOnlyWithoutMatches) {
    for (std::size_t n : {std::size_t{0}, std::size_t{5}}) {
        ScriptedProvider p(first_of(n, 16));
        // One query with limit 0 still goes to the source, which is how the total of 5 is known
        // without reading a feature.
        auto r = budgeted_chunk_read(p, FeatureQuery{std::nullopt, 0}, 1 << 20);
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(r));
        const auto& q = std::get<FeatureQueryResult>(r);
        EXPECT_TRUE(q.features.empty());
        EXPECT_EQ(q.features.capacity(), 0u);
        EXPECT_EQ(q.estimated_total, n);
        EXPECT_EQ(q.complete, n == 0) << n;
        EXPECT_EQ(p.limits, std::vector<std::uint64_t>{0});
    }
}

TEST(BudgetedRead, ProbeOverBudgetIsThinnedNotReadAgain) {
    // 10 features of 96 bytes in 10 slots: 640 + 960 = 1,600 bytes; halving
    // once gives 5 * 64 + 5 * 96 = 800.
    ScriptedProvider p(first_of(10, 96));
    ASSERT_EQ(feature_list_heap_size(sized_features(10, 96)), 1600u);
    // The probe is complete, so reading again could bring nothing new. Thinning brings it under
    // 1,000 bytes and clears the complete flag, since 5 of the 10 features are gone.
    auto r = budgeted_chunk_read(p, FeatureQuery{std::nullopt, 1000}, 1000);
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(r));
    const auto& q = std::get<FeatureQueryResult>(r);
    EXPECT_EQ(ids(q), (std::vector<std::uint64_t>{1, 3, 5, 7, 9}));
    EXPECT_FALSE(q.complete);
    // Spare slots count in the size, so the list must shrink to 5 slots to reach 800 bytes.
    EXPECT_EQ(q.features.capacity(), 5u);
    EXPECT_EQ(p.limits, std::vector<std::uint64_t>{128});

    // Within the budget a complete probe is kept as it is.
    ScriptedProvider fits(first_of(10, 96));
    // A budget of exactly 1,600 bytes is enough: the bound is inclusive.
    auto whole = budgeted_chunk_read(fits, FeatureQuery{std::nullopt, 1000}, 1600);
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(whole));
    EXPECT_EQ(std::get<FeatureQueryResult>(whole).features.size(), 10u);
    EXPECT_TRUE(std::get<FeatureQueryResult>(whole).complete);
}

TEST(BudgetedRead, OneFeatureOverBudgetFails) {
    // One slot and its feature take 64 + 1,600 = 1,664 bytes, and a list of one cannot be halved,
    // so the read fails instead of returning nothing.
    ScriptedProvider p(first_of(1, 1600));
    auto r = budgeted_chunk_read(p, FeatureQuery{std::nullopt, 10}, 1000);
    ASSERT_TRUE(std::holds_alternative<DataError>(r));
    EXPECT_EQ(std::get<DataError>(r), DataError::message(kFeatureOverBudget));
    EXPECT_EQ(std::get<DataError>(r).to_text(),
              "one feature exceeds the view memory budget; load it explicitly for full processing");
}

TEST(BudgetedRead, ProbeSizesTheSecondRead) {
    struct Case {
        std::uint64_t limit;
        std::uint64_t budget;
        std::vector<std::uint64_t> want_limits;
    };
    // The probe: 10 features in 10 slots, 1,000 bytes (640 + 9 * 0 + 360).
    auto probe = [] {
        std::vector<Feature> fs = sized_features(10, 0);
        geom::MultiLineString ml;
        // One line slot of 24 bytes and 21 coordinates of 16 give 24 + 336 = 360. The line is
        // moved in so that its reserved room goes with it; a copy need not keep unused capacity.
        ml.lines.reserve(1);
        std::vector<geom::Coord> line;
        line.reserve(21);
        ml.lines.push_back(std::move(line));
        fs[0].geometry = geom::Geometry(std::move(ml));
        return fs;
    };
    ASSERT_EQ(feature_list_heap_size(probe()), 1000u);
    // Half of the budget is divided by the probe's bytes per feature, and the result is held to
    // the caller's limit and to kMaxViewFeatures. A second read follows when that comes out above
    // the 128 already asked for.
    const std::vector<Case> cases = {
        {1000000, 100000, {128, 500}},  // 10 * 50,000 / 1,000
        {300, 100000, {128, 300}},      // the caller's limit is lower
        {1000000, 25000, {128}},        // 10 * 12,500 / 1,000 = 125: the probe is kept
        {kMaxU64, kMaxU64, {128, kMaxViewFeatures}},  // saturating, then capped
    };
    for (const Case& c : cases) {
        ScriptedProvider p(
            [&](const FeatureQuery& q) -> std::variant<FeatureQueryResult, DataError> {
                // The limit tells the probe from the second read. The second answer is at most 300
                // features of 64 bytes, 19,200 in all, which fits the budgets that lead to it.
                if (q.limit == 128) return answer(probe(), 5000, false);
                return answer(sized_features(std::min<std::uint64_t>(q.limit, 300), 0), 5000,
                              false);
            });
        auto r = budgeted_chunk_read(p, FeatureQuery{geom::Extent{0, 0, 1, 1}, c.limit}, c.budget);
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(r)) << c.budget;
        EXPECT_EQ(p.limits, c.want_limits) << c.limit << " " << c.budget;
        EXPECT_LE(feature_list_heap_size(std::get<FeatureQueryResult>(r).features), c.budget);
    }
}

TEST(BudgetedRead, EmptyIncompleteProbeAsksForBudgetOver256) {
    const auto empty_incomplete =
        [](const FeatureQuery&) -> std::variant<FeatureQueryResult, DataError> {
        return answer({}, 0, false);
    };
    // With no feature to measure, 256 bytes a feature are assumed and the whole budget is divided,
    // not half of it: 256,000 / 256 = 1,000.
    ScriptedProvider big(empty_incomplete);
    (void)big.load_view(FeatureQuery{std::nullopt, kMaxViewFeatures}, 256 * 1000);
    EXPECT_EQ(big.limits, (std::vector<std::uint64_t>{128, 1000}));

    ScriptedProvider small(empty_incomplete);
    auto r = small.load_view(FeatureQuery{std::nullopt, kMaxViewFeatures},
                             256 * 100);  // 100 <= 128: nothing more is asked
    EXPECT_EQ(small.limits, std::vector<std::uint64_t>{128});
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(r));
    EXPECT_TRUE(std::get<FeatureQueryResult>(r).features.empty());

    // An empty probe that is complete shows that nothing matches, so no second read follows.
    ScriptedProvider complete(
        [](const FeatureQuery&) -> std::variant<FeatureQueryResult, DataError> {
            return answer({}, 0, true);
        });
    (void)complete.load_view(FeatureQuery{std::nullopt, kMaxViewFeatures}, 256 * 1000);
    EXPECT_EQ(complete.limits, std::vector<std::uint64_t>{128});
}

TEST(BudgetedRead, SourceErrorsPassUnchanged) {
    const DataError boom = DataError::io(std::string("disk gone"));
    ScriptedProvider at_probe(
        [&](const FeatureQuery&) -> std::variant<FeatureQueryResult, DataError> { return boom; });
    auto r1 = at_probe.load_view(FeatureQuery{std::nullopt, kMaxViewFeatures}, 1 << 20);
    ASSERT_TRUE(std::holds_alternative<DataError>(r1));
    EXPECT_EQ(std::get<DataError>(r1), boom);

    ScriptedProvider at_second(
        [&](const FeatureQuery& q) -> std::variant<FeatureQueryResult, DataError> {
            // The probe takes 640 + 160 = 800 bytes, which affords 10 * 524,288 / 800 = 6,553
            // features, so a second read follows and fails.
            if (q.limit == 128) return answer(sized_features(10, 16), 1000, false);
            return boom;
        });
    // The failure wins over the probe already in hand: its 10 features are not returned as a
    // partial answer.
    auto r2 = at_second.load_view(FeatureQuery{std::nullopt, kMaxViewFeatures}, 1 << 20);
    ASSERT_TRUE(std::holds_alternative<DataError>(r2));
    EXPECT_EQ(std::get<DataError>(r2), boom);
    EXPECT_EQ(at_second.limits.size(), 2u);
}

TEST(ProviderDefaults, ThinFeaturesKeepsEvenIndexes) {
    std::vector<Feature> fs = sized_features(7, 0);
    // The extra room shows that thinning also gives memory back: 4 features must end up in 4
    // slots, not 20.
    fs.reserve(20);
    thin_features(fs);
    std::vector<std::uint64_t> got;
    for (const Feature& f : fs) got.push_back(f.id);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{1, 3, 5, 7}));
    EXPECT_EQ(fs.capacity(), 4u);
}

// Gives each test a directory of its own, removed afterwards, and opens text as a GeoJSON source
// from a file in it.
class GeoJsonProviderTest : public ::testing::Test {
  protected:
    fs::path dir_;
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's files.
        dir_ = fs::temp_directory_path() /
               ("orvella-provider-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the text to in.geojson and opens it under the name lyr, replacing the file of an
    // earlier call in the same test. A failure is reported here and gives nullptr, so a caller
    // that uses the pointer has to check it.
    std::unique_ptr<FeatureProvider> open(const std::string& text) {
        const fs::path p = dir_ / "in.geojson";
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the source opens the file.
        std::ofstream(p, std::ios::binary) << text;
        auto r = geojson::GeoJsonSource::open(p.string(), "lyr");
        if (auto* e = std::get_if<DataError>(&r)) {
            ADD_FAILURE() << e->to_text();
            return nullptr;
        }
        return std::make_unique<geojson::GeoJsonSource>(
            std::get<geojson::GeoJsonSource>(std::move(r)));
    }
};

constexpr const char* kOnePoint =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[2,3]},"properties":{"n":1}}]})";

TEST_F(GeoJsonProviderTest, DescribesItselfAndUsesTheSharedDefaults) {
    auto p = open(kOnePoint);
    ASSERT_TRUE(p);
    const SourceInfo& info = p->info();
    EXPECT_EQ(info.kind, "GeoJSON");
    EXPECT_EQ(info.crs, "EPSG:4326");
    EXPECT_FALSE(info.has_index);
    EXPECT_EQ(info.feature_count, std::optional<std::uint64_t>(1));
    EXPECT_EQ(info.name, "lyr");
    EXPECT_EQ(info.extent, (geom::Extent{2, 3, 2, 3}));
    EXPECT_EQ(info.geometry_type, geom::GeometryType::Point);
    ASSERT_EQ(info.fields.size(), 1u);
    EXPECT_EQ(info.fields[0].name, "n");
    EXPECT_TRUE(info.warnings.empty());

    EXPECT_FALSE(p->supports_chunks());
    EXPECT_EQ(p->remote_file(), nullptr);
    // Set by the callback, to show that the refusal comes before a chunk is handed over.
    bool called = false;
    auto refused = p->for_each_chunk(FeatureQuery{std::nullopt, 10}, 1 << 20,
                                     [&](std::vector<Feature>&&) -> std::optional<DataError> {
                                         called = true;
                                         return std::nullopt;
                                     });
    ASSERT_TRUE(std::holds_alternative<DataError>(refused));
    EXPECT_EQ(std::get<DataError>(refused).to_text(),
              "this provider does not support chunk traversal");
    EXPECT_FALSE(called);

    auto view = p->load_view(FeatureQuery{std::nullopt, kMaxViewFeatures}, 1 << 20);
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(view));
    const auto& v = std::get<FeatureQueryResult>(view);
    ASSERT_EQ(v.features.size(), 1u);
    EXPECT_EQ(v.features[0].geometry, geom::Geometry::point(2, 3));
    EXPECT_TRUE(v.complete);
    // The point (2, 3) lies outside this box, which gives an empty answer with a total of 0 and
    // not an error.
    auto outside =
        p->load_view(FeatureQuery{geom::Extent{10, 10, 11, 11}, kMaxViewFeatures}, 1 << 20);
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(outside));
    EXPECT_TRUE(std::get<FeatureQueryResult>(outside).features.empty());
    EXPECT_EQ(std::get<FeatureQueryResult>(outside).estimated_total, 0u);
}

TEST_F(GeoJsonProviderTest, HasAnyFeature) {
    EXPECT_TRUE(has_any_feature(open(kOnePoint)));
    EXPECT_FALSE(has_any_feature(open(R"({"type":"FeatureCollection","features":[]})")));
    EXPECT_FALSE(has_any_feature(open(R"({"type":"FeatureCollection"})")));

    // An error counts as no feature, and the provider is destroyed by the time has_any_feature
    // returns, here and on the successful path below.
    bool released = false;
    auto failing = std::make_unique<ScriptedProvider>(
        [](const FeatureQuery&) -> std::variant<FeatureQueryResult, DataError> {
            return DataError::message("cannot read");
        },
        &released);
    EXPECT_FALSE(has_any_feature(std::move(failing)));
    EXPECT_TRUE(released);

    // The question asked is "anything at all": no box, one feature at most.
    bool released_ok = false;
    // Kept outside the provider, whose own list of limits is gone once has_any_feature has
    // destroyed it.
    std::vector<std::uint64_t> asked;
    // Starts with a box, so the final check fails unless the query really came without one.
    std::optional<geom::Extent> box_asked = geom::Extent{0, 0, 1, 1};
    auto counting = std::make_unique<ScriptedProvider>(
        [&](const FeatureQuery& q) -> std::variant<FeatureQueryResult, DataError> {
            asked.push_back(q.limit);
            box_asked = q.extent;
            // One feature settles the question, although the answer is incomplete and claims 7.
            return answer(sized_features(1, 0), 7, false);
        },
        &released_ok);
    EXPECT_TRUE(has_any_feature(std::move(counting)));
    EXPECT_TRUE(released_ok);
    EXPECT_EQ(asked, std::vector<std::uint64_t>{1});
    EXPECT_EQ(box_asked, std::nullopt);
}

TEST(ProviderDefaults, NoFeaturesError) {
    const DataError e = no_features_error();
    EXPECT_EQ(e.kind(), DataError::Kind::Message);
    EXPECT_EQ(e.to_text(), "GDAL found no features to read");
}

// ---- budget arithmetic, the box test and whole reads ----

TEST(BudgetedRead, ProbeOf128KiBFeaturesSizesTheSecondRead) {
    // 128 slots and 128 features of 1,024 bytes: 139,264 bytes; half of 64 MiB
    // affords 128 * 33,554,432 / 139,264 = 30,840 features.
    ASSERT_EQ(feature_list_heap_size(sized_features(128, 1024)), 139264u);
    ScriptedProvider p([](const FeatureQuery& q) -> std::variant<FeatureQueryResult, DataError> {
        if (q.limit == 128) return answer(sized_features(128, 1024), 5000000, false);
        return answer(sized_features(10, 1024), 5000000, false);
    });
    auto r = budgeted_chunk_read(p, FeatureQuery{std::nullopt, 1000000}, 64ull << 20);
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(r));
    // The product 128 * 33,554,432 is 2^32, so the sum behind 30,840 needs more than 32 bits.
    EXPECT_EQ(p.limits, (std::vector<std::uint64_t>{128, 30840}));
    EXPECT_EQ(std::get<FeatureQueryResult>(r).features.size(), 10u);

    // A complete probe within the budget is the answer, whatever the limit.
    ScriptedProvider whole(first_of(128, 1024));
    auto kept = budgeted_chunk_read(whole, FeatureQuery{std::nullopt, 1000000}, 64ull << 20);
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(kept));
    EXPECT_EQ(whole.limits, std::vector<std::uint64_t>{128});
    EXPECT_EQ(std::get<FeatureQueryResult>(kept).features.size(), 128u);
    EXPECT_TRUE(std::get<FeatureQueryResult>(kept).complete);
}

TEST(BudgetedRead, HalvesUntilItFitsThenRefusesTheLastFeature) {
    // 5 features of 96 bytes cost 160 each once the list is shrunk.
    struct Case {
        std::uint64_t budget;
        std::optional<std::vector<std::uint64_t>> ids;  // none: refused
        bool complete;
    };
    // Halving rounds up, so the counts 5, 3, 2 and 1 cost 800, 480, 320 and 160 bytes. With 319
    // the list 1, 3, 5 is thinned to 1, 5 and then to 1; with 159 even that one is too large. A
    // budget equal to the size fits, and one byte less costs another halving.
    const std::vector<Case> cases = {
        {800, std::vector<std::uint64_t>{1, 2, 3, 4, 5}, true},
        {799, std::vector<std::uint64_t>{1, 3, 5}, false},
        {479, std::vector<std::uint64_t>{1, 5}, false},
        {319, std::vector<std::uint64_t>{1}, false},
        {159, std::nullopt, false},
    };
    for (const Case& c : cases) {
        ScriptedProvider p(first_of(5, 96));
        auto r = budgeted_chunk_read(p, FeatureQuery{std::nullopt, 1000}, c.budget);
        if (!c.ids) {
            ASSERT_TRUE(std::holds_alternative<DataError>(r)) << c.budget;
            EXPECT_EQ(std::get<DataError>(r).to_text(), kFeatureOverBudget);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(r)) << c.budget;
        EXPECT_EQ(ids(std::get<FeatureQueryResult>(r)), *c.ids) << c.budget;
        EXPECT_EQ(std::get<FeatureQueryResult>(r).complete, c.complete) << c.budget;
    }
}

TEST(FeatureQueryMatches, EdgesCountAndBadBoxesNeverMatch) {
    const double nan = orvella::tests::kNaN;
    const geom::Geometry square =
        geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}}}});
    struct Case {
        const char* what;
        geom::Geometry geometry;
        std::optional<geom::Extent> box;
        bool want;
    };
    // The box test is closed, so a shared edge or corner matches. An empty geometry has no bounds
    // and fails even against a huge box, but matches when there is no box. NaN on either side
    // means no match, and so does a box whose minimum lies above its maximum, even for a point
    // between the two values.
    const std::vector<Case> cases = {
        {"no box", geom::Geometry(geom::MultiPoint{}), std::nullopt, true},
        {"overlap", square, geom::Extent{1, 1, 3, 3}, true},
        {"edge", square, geom::Extent{2, 0, 4, 2}, true},
        {"corner", square, geom::Extent{-1, -1, 0, 0}, true},
        {"apart", square, geom::Extent{2.001, 0, 4, 2}, false},
        {"point inside", geom::Geometry::point(1, 1), geom::Extent{0, 0, 2, 2}, true},
        {"point on the edge", geom::Geometry::point(2, 1), geom::Extent{0, 0, 2, 2}, true},
        {"point outside", geom::Geometry::point(3, 1), geom::Extent{0, 0, 2, 2}, false},
        {"inverted box", geom::Geometry::point(1, 1), geom::Extent{2, 0, 0, 2}, false},
        {"inverted box in y", geom::Geometry::point(1, 1), geom::Extent{0, 2, 2, 0}, false},
        {"empty geometry", geom::Geometry(geom::MultiPoint{}),
         geom::Extent{-1e300, -1e300, 1e300, 1e300}, false},
        {"geometry without a number", geom::Geometry::point(nan, nan),
         geom::Extent{-1e300, -1e300, 1e300, 1e300}, false},
        {"box without a number", geom::Geometry::point(1, 1), geom::Extent{nan, 0, 2, 2}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FeatureQuery::matches(c.geometry, FeatureQuery{c.box, 10}), c.want) << c.what;
}

// A provider with a description of its own, answering one fixed result.
class DescribedAnswerProvider final : public FeatureProvider {
  public:
    // The make function builds a new result at each query, so the caller may move from what it
    // gets.
    DescribedAnswerProvider(SourceInfo info, std::function<FeatureQueryResult()> make)
        : info_(std::move(info)), make_(std::move(make)) {}
    const SourceInfo& info() const override { return info_; }
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override {
        // The whole query is kept, since the test checks its box as well as its limit.
        asked.push_back(q);
        return make_();
    }
    mutable std::vector<FeatureQuery> asked;

  private:
    SourceInfo info_;
    std::function<FeatureQueryResult()> make_;
};

TEST(LoadDataset, DescribesTheDatasetAndWarnsOfSamples) {
    SourceInfo info;
    info.name = "roads";
    info.kind = "GeoParquet";
    info.crs = "EPSG:4326";
    info.fields = {Field{"n", FieldType::Text, {}}};
    info.warnings = {"3 rows were skipped"};
    // None leaves the kind open, so that the features decide it.
    info.geometry_type = geom::GeometryType::None;
    DescribedAnswerProvider p(info, [] {
        FeatureQueryResult r = answer(sized_features(3, 0), 3, true);
        // Feature 0 loses its geometry and feature 2 stays a multipoint, so Polyline can come from
        // feature 1 alone, the first that has a geometry.
        r.features[0].geometry.reset();
        geom::MultiLineString ml;
        ml.lines.push_back({{0, 0}, {1, 1}});
        r.features[1].geometry = geom::Geometry(std::move(ml));
        r.unreadable = 3;
        return r;
    });
    auto r = provider::load_dataset(p);
    ASSERT_TRUE(std::holds_alternative<provider::LoadedDataset>(r));
    const auto& got = std::get<provider::LoadedDataset>(r);
    // One query without a box and with a limit of 2,000,000 reads the dataset; there is no probe
    // before it.
    ASSERT_EQ(p.asked.size(), 1u);
    EXPECT_EQ(p.asked[0].extent, std::nullopt);
    EXPECT_EQ(p.asked[0].limit, 2000000u);
    EXPECT_EQ(got.dataset.name, "roads");
    EXPECT_EQ(got.dataset.fields, info.fields);
    EXPECT_EQ(got.dataset.feature_count(), 3u);
    // The first feature with a geometry tells the kind.
    EXPECT_EQ(got.dataset.geometry_type, geom::GeometryType::Polyline);
    EXPECT_TRUE(got.dataset.crs);
    EXPECT_EQ(got.dataset.source, std::nullopt);
    EXPECT_FALSE(got.dataset.crs_incomplete);  // not a shapefile
    EXPECT_EQ(got.unreadable, 3u);
    // The source's warning gets the dataset name in front. The unreadable count is handed on as a
    // number and adds no warning of its own.
    EXPECT_EQ(got.warnings, std::vector<std::string>{"roads: 3 rows were skipped"});

    // A shapefile that left records unconverted is marked incomplete; a
    // coordinate system that does not parse is none.
    for (std::uint64_t unreadable : {0u, 3u}) {
        SourceInfo shp = info;
        shp.kind = "Shapefile";
        shp.crs = "not a system";
        shp.warnings.clear();
        // A stated kind wins over the features, which here are multipoints.
        shp.geometry_type = geom::GeometryType::Polygon;
        DescribedAnswerProvider s(shp, [unreadable] {
            FeatureQueryResult r = answer(sized_features(1, 0), 1, true);
            r.unreadable = unreadable;
            return r;
        });
        auto loaded = provider::load_dataset(s);
        ASSERT_TRUE(std::holds_alternative<provider::LoadedDataset>(loaded));
        const auto& d = std::get<provider::LoadedDataset>(loaded).dataset;
        EXPECT_EQ(d.crs_incomplete, unreadable != 0);
        EXPECT_FALSE(d.crs);
        EXPECT_EQ(d.geometry_type, geom::GeometryType::Polygon);  // stated kinds stay
    }

    // A sample of 2,000,000 of 3,000,000; no feature with a geometry leaves
    // the kind a table.
    DescribedAnswerProvider sample(info, [] {
        FeatureQueryResult r;
        // Features made by resize carry no geometry, so the search for a kind runs through the
        // list and finds none.
        r.features.resize(2000000);
        r.estimated_total = 3000000;
        r.complete = false;
        return r;
    });
    auto sampled = provider::load_dataset(sample);
    ASSERT_TRUE(std::holds_alternative<provider::LoadedDataset>(sampled));
    const auto& s = std::get<provider::LoadedDataset>(sampled);
    EXPECT_EQ(s.dataset.feature_count(), 2000000u);
    EXPECT_EQ(s.dataset.geometry_type, geom::GeometryType::None);
    // The source's own warnings come first, then the note on the sample, which appears for an
    // incomplete answer and takes estimated_total as the full count.
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{"roads: 3 rows were skipped",
                                        "roads: read a sample of 2000000 of 3000000 features"}));

    // Errors pass unchanged.
    ScriptedProvider failing(
        [](const FeatureQuery&) -> std::variant<FeatureQueryResult, DataError> {
            return DataError::io(std::string("gone"));
        });
    auto failed = provider::load_dataset(failing);
    ASSERT_TRUE(std::holds_alternative<DataError>(failed));
    EXPECT_EQ(std::get<DataError>(failed), DataError::io(std::string("gone")));
}

}  // namespace
}  // namespace orvella::data
