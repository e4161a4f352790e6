// The GeoParquet source over files made by hyparquet-writer: box queries
// agree with a brute-force filter of every row as hyparquet reads them,
// values agree field by field, thinning keeps to its limit evenly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "data/parquet/geoparquet_testing.hpp"
#include "data/parquet/source.hpp"
#include "data/provider.hpp"

namespace geoparquet_source_test {

using namespace orvella;
using namespace orvella::data;
using namespace orvella::data::parquet;
using nlohmann::json;
namespace gp = orvella::tests::geoparquet;
using gp::kRows;
using gp::mixed_spec;

// Row i of the oracle is the feature with id i + 1, since ids start at 1. The tests rely on this
// when they look a row up by id.
struct Fixture {
    std::string path;
    std::vector<json> rows;
};

// Made once per kind for the whole program.
const Fixture* fixture(bool covering) {
    // The slots and their directory live as long as the program, so later tests reuse both the
    // files and the returned pointers. A slot stays empty when making its file fails, and the next
    // call then tries again.
    static std::optional<Fixture> made[2];
    static orvella::tests::TempDir dir;
    auto& slot = made[covering ? 1 : 0];
    if (!slot) {
        std::string why;
        // One flag drives both options of the spec, so the "covered" file has them both on and the
        // "plain" file has neither.
        auto path = gp::make_file(dir, covering ? "covered.parquet" : "plain.parquet",
                                  mixed_spec(covering, covering), why);
        if (!path) {
            ADD_FAILURE() << why;
            return nullptr;
        }
        slot = Fixture{*path, gp::read_rows(*path)};
    }
    // The oracle's rows are indexed by feature id below: all of them or none.
    if (slot->rows.size() != static_cast<std::size_t>(kRows)) {
        ADD_FAILURE() << "hyparquet read " << slot->rows.size() << " rows";
        return nullptr;
    }
    return &*slot;
}

// Returns null after recording a failure, so callers must assert on the pointer before using it.
std::shared_ptr<GeoParquetSource> open(const std::string& path) {
    auto r = open_local_chunked(path, "mixed");
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<GeoParquetSource>>(r))
        << std::get<DataError>(r).to_text();
    return std::holds_alternative<std::shared_ptr<GeoParquetSource>>(r) ? std::get<0>(r) : nullptr;
}

FeatureQueryResult run(const GeoParquetSource& s, std::optional<geom::Extent> box,
                       std::uint64_t limit) {
    // Without a box every row is a match. The limit caps the number of features returned, and an
    // answer above it is thinned.
    auto r = s.query(FeatureQuery{box, limit});
    EXPECT_TRUE(std::holds_alternative<FeatureQueryResult>(r)) << std::get<DataError>(r).to_text();
    return std::holds_alternative<FeatureQueryResult>(r)
               ? std::get<FeatureQueryResult>(std::move(r))
               : FeatureQueryResult{};
}

// Keeps the order of the answer, so comparing the result with a list also checks that features
// come back in row order.
std::vector<std::uint64_t> ids_of(const FeatureQueryResult& r) {
    std::vector<std::uint64_t> ids;
    for (const Feature& f : r.features) ids.push_back(f.id);
    return ids;
}

// Every value of the feature equals the oracle's row.
void expect_row_values(const Feature& f, const json& row) {
    // The attributes follow the field order name, count, big, price, flag, val. The assertion
    // leaves this helper before a shorter list could be indexed, but it does not stop the calling
    // test.
    ASSERT_EQ(f.attrs.size(), 6u);
    const auto& a = f.attrs;
    if (row["name"].is_null()) {
        EXPECT_TRUE(a[0].is_null());
    } else {
        // as_text() yields a pointer, null when the value is not text, so it is checked before it
        // is dereferenced.
        ASSERT_NE(a[0].as_text(), nullptr);
        EXPECT_EQ(*a[0].as_text(), row["name"].get<std::string>());
    }
    EXPECT_EQ(a[1].as_int(), row["count"].get<std::int64_t>());
    // The oracle hands this 64-bit value over as text, which keeps digits that a JavaScript number
    // would lose above 2^53.
    EXPECT_EQ(a[2].as_int(), std::stoll(row["big"]["int"].get<std::string>()));
    ASSERT_TRUE(a[3].as_float());
    // Price may differ in the last digits between the two readers, so it gets a small tolerance.
    // "val" further down must be equal exactly.
    EXPECT_NEAR(*a[3].as_float(), row["price"].get<double>(), 1e-9);
    EXPECT_EQ(a[4].as_bool(), row["flag"].get<bool>());
    if (row["val"].is_null()) {
        EXPECT_TRUE(a[5].is_null());
    } else {
        EXPECT_EQ(a[5].as_float(), row["val"].get<double>());
    }
}

TEST(GeoParquetSource, DescriptionOfACoveredFile) {
    // Comes before the fixture is built, so a machine without the writer skips the test instead of
    // failing it.
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    const Fixture* fx = fixture(true);
    ASSERT_TRUE(fx);
    auto s = open(fx->path);
    ASSERT_TRUE(s);
    const SourceInfo& info = s->info();
    EXPECT_EQ(info.kind, "GeoParquet");
    EXPECT_EQ(info.name, "mixed");
    EXPECT_EQ(info.feature_count, std::optional<std::uint64_t>(kRows));
    EXPECT_TRUE(info.has_index);
    EXPECT_EQ(info.crs, "EPSG:4326");
    EXPECT_TRUE(info.warnings.empty());
    EXPECT_EQ(info.geometry_type, geom::GeometryType::Point);
    std::vector<std::string> names;
    for (const Field& f : info.fields) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"name", "count", "big", "price", "flag", "val"}));
    EXPECT_EQ(info.fields[3].ty, FieldType::Double);
    // The extent is the union of the row groups' covering statistics.
    geom::Extent want;
    // The oracle's union over single rows must equal what the source took from statistics alone.
    // Rows without a box hold a null or unreadable geometry and add nothing.
    for (const json& r : fx->rows) {
        if (r["_box"].is_null()) continue;
        want.include(geom::Extent{r["_box"][0], r["_box"][1], r["_box"][2], r["_box"][3]});
    }
    EXPECT_EQ(info.extent, want);
}

TEST(GeoParquetSource, BoxQueriesAgreeWithBruteForce) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    // The same queries run with and without covering columns. The first file can pass over groups
    // by their statistics, while the second has to decode geometries to test them, and both must
    // find the same rows.
    for (bool covering : {true, false}) {
        const Fixture* fx = fixture(covering);
        ASSERT_TRUE(fx);
        auto s = open(fx->path);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->info().has_index, covering);
        // The boxes range from a wide one to a sliver only 0.05 across, where an error at an edge
        // would show at once.
        const std::vector<geom::Extent> boxes = {{10, 0, 20, 25},
                                                 {33.3, 10, 47.7, 40},
                                                 {0, 0, 200, 100},
                                                 {-5, -5, -1, -1},
                                                 {50, 0, 50.05, 49}};
        for (const geom::Extent& box : boxes) {
            SCOPED_TRACE(::testing::Message()
                         << "covering " << covering << " box " << box.min_x << "," << box.min_y
                         << "," << box.max_x << "," << box.max_y);
            const auto want = gp::brute_force_ids(fx->rows, box);
            // The limit is far above the number of matches, so nothing is thinned and the answer
            // must say it is complete.
            const auto got = run(*s, box, 100000);
            EXPECT_EQ(ids_of(got), want);
            EXPECT_TRUE(got.complete);
            // Without a covering each match is found by testing its geometry, so the total is
            // exact. With a covering it may be an estimate and is not compared here.
            if (!covering) {
                EXPECT_EQ(got.estimated_total, want.size());
            }
            for (const Feature& f : got.features) expect_row_values(f, fx->rows[f.id - 1]);
        }
        // Without a box: every readable row; nulls and unreadable ones counted.
        const auto all = run(*s, std::nullopt, 100000);
        // The oracle needs some box, so one far larger than the data stands for having none. Rows
        // with a null box still fall out of it.
        EXPECT_EQ(ids_of(all), gp::brute_force_ids(fx->rows, geom::Extent{-1e9, -1e9, 1e9, 1e9}));
        std::uint64_t bad = 0;
        for (const json& r : fx->rows) bad += r["_box"].is_null() ? 1 : 0;
        EXPECT_EQ(all.unreadable, bad);
        // The total counts every row, including those with no readable geometry, so it is larger
        // than the number of features by the count of unreadable ones.
        EXPECT_EQ(all.estimated_total, static_cast<std::uint64_t>(kRows));
    }
}

TEST(GeoParquetSource, ThinnedAnswersStayEvenAndWithinTheLimit) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    for (bool covering : {true, false}) {
        const Fixture* fx = fixture(covering);
        ASSERT_TRUE(fx);
        auto s = open(fx->path);
        ASSERT_TRUE(s);
        // The box is meant to match many more than seven rows, which forces thinning in both
        // files.
        const geom::Extent box{5, 0, 60, 50};
        const auto want = gp::brute_force_ids(fx->rows, box);
        const auto got = run(*s, box, 7);
        EXPECT_LE(got.features.size(), 7u);
        // The lower bound catches a stride so coarse that it keeps to the limit by returning next
        // to nothing.
        EXPECT_GE(got.features.size(), 3u);
        EXPECT_FALSE(got.complete);
        // Thinning may leave matches out but must not add rows from outside the box. The binary
        // search needs the oracle's ids in ascending order.
        for (std::uint64_t id : ids_of(got))
            EXPECT_TRUE(std::binary_search(want.begin(), want.end(), id)) << id;
        // Exact mode (a box without a covering) counts exactly what matched.
        if (!covering) {
            EXPECT_EQ(got.estimated_total, want.size());
        } else {
            // The estimate may exceed the true number of matches but must not fall below it.
            EXPECT_GE(got.estimated_total, want.size());
        }
    }
}

TEST(GeoParquetSource, StrideOfAWholeRead) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    orvella::tests::TempDir dir;
    // Point i lies at (i, i) and gets id i + 1, so an id can be checked against its coordinates.
    json geometry = json::array();
    for (int i = 0; i < 10; ++i) geometry.push_back(gp::wkb_json(geom::Geometry::point(i, i)));
    const json spec = {
        {"columns", {{{"name", "geometry"}, {"type", "BYTE_ARRAY"}, {"data", geometry}}}}};
    std::string why;
    auto path = gp::make_file(dir, "ten.parquet", spec, why);
    ASSERT_TRUE(path) << why;
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(gp::file_bytes(*path));
    auto opened = open_local(bytes, "ten");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<GeoParquetSource>>(opened));
    // A reference into the variant above, which has to stay alive and unchanged for the rest of
    // the test.
    const auto& s = *std::get<0>(opened);
    // No "geo" key: the kind comes from reading the first feature.
    EXPECT_EQ(s.info().geometry_type, geom::GeometryType::Point);
    EXPECT_FALSE(s.info().has_index);
    const auto got = run(s, std::nullopt, 3);
    // Ten rows with a limit of three need a stride of 4, since 10 / 3 rounds up. That keeps rows
    // 0, 4 and 8, which are ids 1, 5 and 9. A stride of 3 would return four features.
    EXPECT_EQ(ids_of(got), (std::vector<std::uint64_t>{1, 5, 9}));
    EXPECT_EQ(got.estimated_total, 10u);
    EXPECT_FALSE(got.complete);
    ASSERT_EQ(got.features.size(), 3u);
    // The middle feature is row 4, so its geometry must be the point (4, 4). This shows that ids
    // and geometries stay paired when rows are skipped.
    EXPECT_EQ(got.features[1].geometry, geom::Geometry::point(4, 4));
    // The shared view read and the whole-dataset load go through the query.
    auto loaded = provider::load_dataset(s);
    // The load has to return all ten rows, unlike the thinned query above.
    ASSERT_TRUE(std::holds_alternative<provider::LoadedDataset>(loaded));
    EXPECT_EQ(std::get<provider::LoadedDataset>(loaded).dataset.features().size(), 10u);
}

TEST(GeoParquetSource, WebMercatorFileAnswersInLongitudeLatitude) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    orvella::tests::TempDir dir;
    // One degree east of the origin is 111319.49 m in Web Mercator.
    const double m = 111319.490793;
    // The three points are at longitudes 1, -1 and 10 once converted, with ids 1, 2 and 3.
    json geometry = json::array({gp::wkb_json(geom::Geometry::point(m, 0)),
                                 gp::wkb_json(geom::Geometry::point(-m, 0)),
                                 gp::wkb_json(geom::Geometry::point(10 * m, 0))});
    // The declared box is in the file's own metres, from -m to 10 m. The source has to convert it
    // as well, which is why the extent checked below is -1 to 10.
    const json geo = {{"primary_column", "geometry"},
                      {"columns",
                       {{"geometry",
                         {{"encoding", "WKB"},
                          {"crs", {{"id", {{"authority", "EPSG"}, {"code", 3857}}}}},
                          {"bbox", {-m, 0, 10 * m, 0}}}}}}};
    const json spec = {
        {"columns", {{{"name", "geometry"}, {"type", "BYTE_ARRAY"}, {"data", geometry}}}},
        {"kv", {{{"key", "geo"}, {"value", geo.dump()}}}}};
    std::string why;
    auto path = gp::make_file(dir, "merc.parquet", spec, why);
    ASSERT_TRUE(path) << why;
    auto s = open(*path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info().crs, "EPSG:3857");
    EXPECT_TRUE(s->info().warnings.empty());
    EXPECT_NEAR(s->info().extent.min_x, -1, 1e-6);
    EXPECT_NEAR(s->info().extent.max_x, 10, 1e-6);
    // The query is in degrees. Only longitude 1 lies between 0 and 5; taken as metres, the same
    // box would hold none of the points, so a match proves that the conversion happens.
    const auto got = run(*s, geom::Extent{0, -1, 5, 1}, 100);
    ASSERT_EQ(ids_of(got), (std::vector<std::uint64_t>{1}));
    // The id check just above guarantees that there is a first feature. get_if gives null for any
    // other kind of geometry, which the assertion catches.
    const auto* p = std::get_if<geom::Point>(&got.features[0].geometry->value);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->c.x, 1, 1e-6);
    EXPECT_NEAR(p->c.y, 0, 1e-6);
}

TEST(GeoParquetSource, AddedColumnsAndRefusals) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    const Fixture* fx = fixture(true);
    ASSERT_TRUE(fx);
    // Opens its own source, because add_columns works on the object it is given. The shared
    // fixture holds only the path and rows, so other tests are not affected.
    auto s = open(fx->path);
    ASSERT_TRUE(s);
    // Each path is skipped for its own reason: a covering column, the geometry, a field already
    // there, a name that does not exist, and a struct that is not itself a leaf.
    const std::vector<std::string> paths = {"bbox.xmin", "geometry", "name", "nothing", "bbox"};
    add_columns(*s, paths);
    // Covering columns, the geometry, existing names and unknown paths are skipped.
    EXPECT_EQ(s->info().fields.size(), 6u);

    EXPECT_TRUE(std::holds_alternative<DataError>(open_local_chunked(fx->path + ".missing", "x")));
    EXPECT_EQ(std::get<DataError>(open_local_chunked(fx->path + ".missing", "x")).kind(),
              DataError::Kind::Io);
    // Four bytes are the leading magic of a Parquet file with no footer behind it, so opening must
    // fail with an error rather than read out of bounds.
    const auto junk = std::make_shared<const std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>{'P', 'A', 'R', '1'});
    auto bad = open_local(junk, "x");
    ASSERT_TRUE(std::holds_alternative<DataError>(bad));
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix and leaves the rest of the message open.
    EXPECT_EQ(std::get<DataError>(bad).to_text().rfind("GeoParquet: ", 0), 0u)
        << std::get<DataError>(bad).to_text();
}

}  // namespace geoparquet_source_test

namespace geoparquet_source_reads_test {

using namespace orvella;
using namespace orvella::data;
using namespace orvella::data::parquet;
namespace gp = orvella::tests::geoparquet;

// A file in memory that remembers every range read from it.
class CountingSource final : public ByteSource {
  public:
    // Members are initialised in the order they are declared, so bytes_ must stay above inner_,
    // which is built from it.
    explicit CountingSource(std::vector<std::uint8_t> bytes)
        : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))),
          inner_(memory_source(bytes_)) {}
    std::uint64_t size() const override { return inner_->size(); }
    // Each read is noted as a half-open range before it is passed on, so one that fails is
    // remembered too. The lock covers only the list and is released before the actual read, so
    // parallel reads do not wait for each other.
    std::variant<SourceBytes, std::string> read(std::uint64_t offset,
                                                std::uint64_t length) const override {
        {
            std::lock_guard lock(mutex_);
            reads_.emplace_back(offset, offset + length);
        }
        return inner_->read(offset, length);
    }
    // Returns the ranges and empties the list in one step under the lock, so each call reports
    // only the reads since the last one.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> take() const {
        std::lock_guard lock(mutex_);
        return std::exchange(reads_, {});
    }

  private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::shared_ptr<const ByteSource> inner_;
    // Both are mutable because read() and take() are const yet have to record and clear the list.
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> reads_;
};

// Whether any read touched a chunk of `leaf` in one of the row groups.
bool touched(const ParquetFile& pq,
             const std::vector<std::pair<std::uint64_t, std::uint64_t>>& reads, std::size_t leaf) {
    for (std::size_t rg = 0; rg < pq.metadata().row_groups.size(); ++rg) {
        auto range = pq.chunk_range(rg, leaf);
        // A row group whose chunk range cannot be worked out is passed over, as there is nothing
        // to compare the reads with.
        if (!std::holds_alternative<std::pair<std::uint64_t, std::uint64_t>>(range)) continue;
        const auto [start, size] = std::get<std::pair<std::uint64_t, std::uint64_t>>(range);
        for (const auto& [a, b] : reads) {
            // Two half-open ranges overlap when each starts before the other ends. For a chunk at
            // 100 to 150, a read of 140 to 160 touches it, but one of 150 to 200 only adjoins it
            // and does not count.
            if (a < start + size && b > start) return true;
        }
    }
    return false;
}

TEST(GeoParquetSource, ReadsOnlyTheColumnsAQueryNeeds) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    orvella::tests::TempDir dir;
    std::string why;
    auto path = gp::make_file(dir, "covered.parquet", gp::mixed_spec(true, true), why);
    ASSERT_TRUE(path) << why;
    // Wraps the file's bytes so the test can see which parts are fetched. The test keeps its own
    // pointer, since the same source is handed to the Parquet reader.
    auto counting = std::make_shared<CountingSource>(gp::file_bytes(*path));
    auto opened = ParquetFile::open(counting);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const ParquetFile>>(opened));
    auto file = std::get<std::shared_ptr<const ParquetFile>>(opened);
    auto built = GeoParquetSource::build(file, "reads", nullptr);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<GeoParquetSource>>(built));
    const auto& s = *std::get<0>(built);
    const std::size_t geometry = s.schema().geometry_column;
    ASSERT_TRUE(s.schema().covering_columns);
    // Covering columns are kept in the order xmin, ymin, xmax, ymax, so the first stands in for
    // the whole covering in the checks below.
    const std::size_t xmin = (*s.schema().covering_columns)[0];
    // Throws away the reads made while opening and building, which would otherwise be counted
    // against the first query.
    counting->take();

    // Outside every group's box: no row group is read at all.
    auto none = s.query(FeatureQuery{geom::Extent{-50, -50, -40, -40}, 100});
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(none));
    EXPECT_TRUE(std::get<FeatureQueryResult>(none).features.empty());
    auto reads = counting->take();
    // The groups' statistics come from the footer, which is already in memory, so ruling out every
    // group costs no column data.
    EXPECT_FALSE(touched(*file, reads, geometry));
    EXPECT_FALSE(touched(*file, reads, xmin));

    // Every group wholly inside: geometry read, covering values not.
    auto all = s.query(FeatureQuery{geom::Extent{-1, -1, 200, 100}, 100000});
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(all));
    EXPECT_FALSE(std::get<FeatureQueryResult>(all).features.empty());
    reads = counting->take();
    EXPECT_TRUE(touched(*file, reads, geometry));
    // When a group's box lies inside the query, all its rows match and testing them singly would
    // only waste reads. The geometry is still needed for the answer.
    EXPECT_FALSE(touched(*file, reads, xmin));

    // A box cutting through groups tests their rows on the covering first.
    auto part = s.query(FeatureQuery{geom::Extent{10, 0, 20, 25}, 100000});
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(part));
    reads = counting->take();
    // Here the statistics cannot decide for the rows of a group that the box cuts, so their own
    // covering values have to be read.
    EXPECT_TRUE(touched(*file, reads, xmin));
}

}  // namespace geoparquet_source_reads_test

namespace geoparquet_source_values_test {

using namespace orvella;
using namespace orvella::data;
using namespace orvella::data::parquet;
using nlohmann::json;
namespace gp = orvella::tests::geoparquet;

TEST(GeoParquetSource, TextThatIsNotUtf8AndUnsignedIntegers) {
    if (!gp::have_peer())
        GTEST_SKIP() << "node or hyparquet-writer/hyparquet are missing (scripts/setup.sh)";
    orvella::tests::TempDir dir;
    // The schema is spelled out, starting with the root and its number of children, because the
    // converted types are what this test is about. The columns below then give only names and
    // data.
    const json schema = json::array({
        {{"name", "root"}, {"num_children", 3}},
        {{"name", "geometry"}, {"type", "BYTE_ARRAY"}, {"repetition_type", "OPTIONAL"}},
        {{"name", "name"},
         {"type", "BYTE_ARRAY"},
         {"converted_type", "UTF8"},
         {"repetition_type", "OPTIONAL"}},
        {{"name", "u"},
         {"type", "INT32"},
         {"converted_type", "UINT_32"},
         {"repetition_type", "OPTIONAL"}},
    });
    // The text is three bytes given in hex, of which the middle one, ff, can never occur in UTF-8.
    // The integer 4000000000 is above the largest signed 32-bit value, 2147483647.
    const json spec = {
        {"schema", schema},
        {"columns",
         {{{"name", "geometry"}, {"data", {gp::wkb_json(geom::Geometry::point(1, 2))}}},
          {{"name", "name"}, {"data", {{{"hex", "61ff62"}}}}},
          {{"name", "u"}, {"data", {4000000000u}}}}}};
    std::string why;
    auto path = gp::make_file(dir, "text.parquet", spec, why);
    ASSERT_TRUE(path) << why;
    auto opened = open_local_chunked(*path, "text");
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<GeoParquetSource>>(opened));
    auto r = std::get<0>(opened)->query(FeatureQuery{std::nullopt, 10});
    ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(r));
    // Refers into the result above, so `r` must outlive every use of the features.
    const auto& features = std::get<FeatureQueryResult>(r).features;
    ASSERT_EQ(features.size(), 1u);
    ASSERT_NE(features[0].attrs[0].as_text(), nullptr);
    // The bad byte becomes U+FFFD; the rest stays.
    EXPECT_EQ(*features[0].attrs[0].as_text(),
              "a\xEF\xBF\xBD"
              "b");
    // Read as signed, the stored 32 bits would give -294967296. The unsigned mark has to be
    // honoured while widening to 64 bits.
    EXPECT_EQ(features[0].attrs[1].as_int(), std::optional<std::int64_t>(4000000000LL));
}

}  // namespace geoparquet_source_values_test
