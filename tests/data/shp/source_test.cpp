// The streamed shapefile source: what opening a set describes and warns
// about, its refusals, the box and budget rules of walks and queries, and,
// against sets GDAL writes, the same features as the whole-set reader and
// the same box matches as ogrinfo.
#include "data/shp/source.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/crs/wkt.hpp"
#include "data/dataset.hpp"
#include "data/provider.hpp"
#include "data/shp/dbf.hpp"
#include "data/shp/index.hpp"
#include "data/shp/random_polygons.hpp"
#include "data/shp/records.hpp"
#include "data/shp/shp.hpp"
#include "data/shp/shp_set_builder.hpp"
#include "data/sqlite/sqlite_oracle.hpp"
#include "gdal_fixtures.hpp"
#include "memory_cap.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace shp_source_test {

using namespace orvella;
namespace sets = orvella::tests::shp_sets;
using data::FeatureProvider;
using data::FeatureQuery;
using data::FeatureQueryResult;

// The full text expected when a set has no .prj and its header box lies outside
// longitude/latitude. The test compares it whole, so a change of wording in the source has to be
// made here as well.
constexpr const char* kNotLonLat =
    "coordinates are not longitude/latitude; Orvella reads them as WGS 84 and they may draw out of "
    "place";

// A private index cache for the life of a test.
struct Cache {
    // Declared before env because env's initialiser reads this path. Members are destroyed in
    // reverse, so env is gone before the folder it points to.
    tests::TempDir dir;
    tests::ScopedEnv env{"ORVELLA_SHP_CACHE", dir.dir.string()};
};

// A refusal is recorded as a non-fatal failure and comes back as a null pointer, so callers put
// ASSERT_TRUE on the result before they use it. With no crs given, the reference system is left to
// the set itself, as the .prj cases below show.
std::unique_ptr<FeatureProvider> open_ok(const std::filesystem::path& shp,
                                         const std::optional<data::Crs>& crs = std::nullopt) {
    auto opened = data::shp::open_source(shp, "layer", crs);
    if (auto* e = std::get_if<data::DataError>(&opened)) {
        ADD_FAILURE() << e->to_text();
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<FeatureProvider>>(opened));
}

// Success gives the marker "(opened)" instead of an empty string, so a set that opens by mistake
// shows up plainly in a comparison against an expected error text.
std::string open_error(const std::filesystem::path& shp) {
    auto opened = data::shp::open_source(shp, "layer", std::nullopt);
    if (auto* e = std::get_if<data::DataError>(&opened)) return e->to_text();
    return "(opened)";
}

// After an error this returns a default-constructed result, so a test goes on and may report
// further mismatches; the first failure holds the real reason.
FeatureQueryResult query_ok(const FeatureProvider& p, const FeatureQuery& q) {
    auto r = p.query(q);
    if (auto* e = std::get_if<data::DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        return {};
    }
    return std::get<FeatureQueryResult>(std::move(r));
}

// A walk's features, joined, with its result.
struct Walk {
    std::vector<data::Feature> features;
    std::size_t chunks = 0;
    FeatureQueryResult result;
};
// The callback moves each chunk's features out and returns nullopt, which tells the walk to go on.
// If the walk ends in an error, the features gathered so far are returned with a default result,
// and the test is already marked as failed.
Walk walk_ok(const FeatureProvider& p, const FeatureQuery& q, std::uint64_t budget) {
    Walk w;
    auto r = p.for_each_chunk(
        q, budget, [&](std::vector<data::Feature>&& chunk) -> std::optional<data::DataError> {
            ++w.chunks;
            for (auto& f : chunk) w.features.push_back(std::move(f));
            return std::nullopt;
        });
    if (auto* e = std::get_if<data::DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        return w;
    }
    w.result = std::get<FeatureQueryResult>(std::move(r));
    return w;
}

// `n` points along a line beside `rows` rows, under a header of `type` and box.
std::filesystem::path point_set(const std::filesystem::path& dir, const std::string& stem, int n,
                                int rows, sets::Header header, double x0 = 0, double step = 1) {
    // Points lie on the diagonal, both coordinates being x0 + i * step: x0 500000 with n 3 gives
    // 500000, 500001 and 500002. The header's box is passed separately and never derived from
    // them, so a case can state a box that is inverted or differs from the points.
    std::vector<sets::Bytes> records;
    for (int i = 0; i < n; ++i) records.push_back(sets::point(x0 + i * step, x0 + i * step));
    // Rows are counted apart from shapes so that a case can have more of one than of the other.
    // Row i holds the text of i, which makes a row's position visible in its value.
    std::vector<sets::Row> table;
    for (int i = 0; i < rows; ++i) table.push_back({{std::to_string(i)}});
    return sets::write_set(dir, stem, sets::shp_files(header, records),
                           sets::dbf_bytes({{"n", 'N', 6}}, table));
}

TEST(ShpSource, ShapeTypesGiveLayerKinds) {
    struct Case {
        std::int32_t type;
        geom::GeometryType kind;
    };
    // The plain, Z and M forms of a shape share one kind, for example 3, 13 and 23. The null
    // shape, MultiPatch and numbers that are no shape type at all, negative ones included, give
    // None and not an error.
    const Case cases[] = {
        {1, geom::GeometryType::Point},     {8, geom::GeometryType::Point},
        {11, geom::GeometryType::Point},    {18, geom::GeometryType::Point},
        {21, geom::GeometryType::Point},    {28, geom::GeometryType::Point},
        {3, geom::GeometryType::Polyline},  {13, geom::GeometryType::Polyline},
        {23, geom::GeometryType::Polyline}, {5, geom::GeometryType::Polygon},
        {15, geom::GeometryType::Polygon},  {25, geom::GeometryType::Polygon},
        {0, geom::GeometryType::None},      {31, geom::GeometryType::None},
        {2, geom::GeometryType::None},      {-1, geom::GeometryType::None},
        {99, geom::GeometryType::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data::shp::layer_kind_of_shape_type(c.type), c.kind) << c.type;
}

TEST(ShpSource, OpeningDescribesTheSet) {
    Cache cache;
    tests::TempDir dir;
    const std::string utm_wkt = *data::crs::to_wkt(data::Crs::epsg(32633));
    struct Case {
        const char* what;
        std::filesystem::path shp;
        std::optional<std::string> prj;
        geom::GeometryType kind;
        std::uint64_t count;
        // The single entry "(prj)" is a marker, not a message: it selects the looser check further
        // down, for a warning whose middle part is the parser's own reason.
        std::vector<std::string> warnings;
        bool lonlat_extent;  // the extent lies within longitude/latitude
        bool empty_extent;
        std::string crs;
    };
    // The sets are written to disk while this table is being built and share one folder, so each
    // needs a stem of its own or a later case would overwrite an earlier one.
    const Case cases[] = {
        {"MultiPatch header",
         point_set(dir.dir, "patch", 2, 2, {31, 0, 0, 1, 1}),
         std::nullopt,
         geom::GeometryType::None,
         2,
         {},
         true,
         false,
         "EPSG:4326"},
        {"more shapes than rows",
         point_set(dir.dir, "counts", 10, 8, {1, 0, 0, 9, 9}),
         std::nullopt,
         geom::GeometryType::Point,
         10,
         {"the .shp holds 10 shapes and the .dbf 8 rows; rows are matched by position"},
         true,
         false,
         "EPSG:4326"},
        {"inverted header box",
         point_set(dir.dir, "inverted", 0, 0, {1, 1, 0, -1, 0}),
         std::nullopt,
         geom::GeometryType::Point,
         0,
         {},
         true,
         true,
         "EPSG:4326"},
        {"projected without .prj",
         point_set(dir.dir, "utm", 3, 3, {1, 500000, 4000000, 500002, 4000002}, 500000),
         std::nullopt,
         geom::GeometryType::Point,
         3,
         {kNotLonLat},
         false,
         false,
         "EPSG:4326"},
        {"projected with .prj",
         point_set(dir.dir, "utmprj", 3, 3, {1, 500000, 4000000, 500002, 4000002}, 500000),
         utm_wkt,
         geom::GeometryType::Point,
         3,
         {},
         true,
         false,
         "EPSG:32633"},
        {"unreadable .prj",
         point_set(dir.dir, "badprj", 1, 1, {1, 0, 0, 0, 0}),
         std::string("PROJCS[nonsense"),
         geom::GeometryType::Point,
         1,
         {"(prj)"},
         true,
         false,
         "EPSG:4326"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The temporary stream is destroyed at the end of this statement, so the .prj is flushed
        // and closed before the set is opened. replace_extension works on a copy and leaves c.shp
        // naming the .shp.
        if (c.prj) std::ofstream(std::filesystem::path(c.shp).replace_extension("prj")) << *c.prj;
        auto source = open_ok(c.shp);
        ASSERT_TRUE(source);
        const data::SourceInfo& info = source->info();
        EXPECT_TRUE(source->supports_chunks());
        EXPECT_EQ(info.kind, "Shapefile");
        EXPECT_EQ(info.name, "layer");
        EXPECT_EQ(info.geometry_type, c.kind);
        EXPECT_EQ(info.feature_count, c.count);
        EXPECT_TRUE(info.has_index);
        EXPECT_EQ(info.crs, c.crs);
        // Only the start and the end of the message are pinned here. In the other cases the list
        // must match exactly, so an extra warning fails as surely as a missing one.
        if (c.warnings == std::vector<std::string>{"(prj)"}) {
            ASSERT_EQ(info.warnings.size(), 1u);
            EXPECT_TRUE(info.warnings[0].starts_with("the .prj file: ")) << info.warnings[0];
            EXPECT_TRUE(info.warnings[0].ends_with("; coordinates are read as longitude/latitude"));
        } else {
            EXPECT_EQ(info.warnings, c.warnings);
        }
        EXPECT_EQ(info.extent.is_empty(), c.empty_extent);
        // An empty extent has no meaningful corners, so lonlat_extent is not looked at for the
        // inverted box.
        if (!c.empty_extent) {
            // The extent is reported in longitude/latitude where the reference system is known.
            // Easting 500000 and northing 4000000 in EPSG:32633 fall near 15 east, 36 north and
            // pass; the same numbers without a .prj are kept as they stand and fall outside.
            const bool inside = info.extent.min_x >= -180 && info.extent.max_x <= 180 &&
                                info.extent.min_y >= -90 && info.extent.max_y <= 90;
            EXPECT_EQ(inside, c.lonlat_extent);
        }
        ASSERT_EQ(info.fields.size(), 1u);
        EXPECT_EQ(info.fields[0].name, "n");
        // The column is numeric, six wide and without decimals, which is what makes it an Integer
        // field.
        EXPECT_EQ(info.fields[0].ty, data::FieldType::Integer);
    }
}

TEST(ShpSource, DbfCountsTheFileCannotHoldAreTheHeaders) {
    if (!tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    // ogr2ogr's shapefile, its .dbf header's row count raised past what the
    // file holds: the rows are those ogrinfo counts in the original.
    Cache cache;
    tests::TempDir dir;
    const std::string shp = dir.at("five.shp");
    const auto atlas = std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
                       "assets/world-atlas/cities.geojson";
    ASSERT_TRUE(
        tests::run_gdal("ogr2ogr", {"-f", "ESRI Shapefile", "-limit", "5", shp, atlas.string()}));
    auto summary = tests::ogrinfo_summary(shp);
    ASSERT_TRUE(summary) << summary.error();
    const std::filesystem::path dbf = dir.dir / "five.dbf";
    std::string bytes = tests::TempDir::read(dbf.string());
    // One claim is absurdly large and the other is a single row too many, so the check has to be
    // exact at the boundary and not merely catch wild values.
    for (const std::uint32_t claim :
         {std::uint32_t{4'000'000'000u}, std::uint32_t(summary->count + 1)}) {
        SCOPED_TRACE(claim);
        // Bytes 4 to 7 of a .dbf header hold the row count, lowest byte first: a claim of 6 is
        // stored as 06 00 00 00. Nothing else in the file changes, so the rows themselves stay
        // readable.
        for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(claim >> (8 * i));
        sets::write_bytes(dbf, sets::Bytes(bytes.begin(), bytes.end()));
        auto source = open_ok(shp);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->info().feature_count, summary->count);
        // The warning names both the claimed count and the count that is used, and it must be the
        // only one: once the count is corrected, shapes and rows agree and no mismatch is
        // reported.
        EXPECT_EQ(source->info().warnings,
                  std::vector<std::string>{"the .dbf header says " + std::to_string(claim) +
                                           " rows, more than the file can hold: it holds " +
                                           std::to_string(summary->count)});
        // The limit is far above the five features, so no sampling takes place and the size
        // compares directly with ogrinfo's count.
        auto all = source->query(FeatureQuery{std::nullopt, 1000});
        ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(all));
        EXPECT_EQ(std::get<FeatureQueryResult>(all).features.size(), summary->count);
    }
}

TEST(ShpSource, RefusalsNameWhatIsWrong) {
    Cache cache;
    tests::TempDir dir;
    // The control case: the same helpers produce a set that opens, so the refusals below come from
    // the damage done to each file and not from the way the files are made.
    const auto good = point_set(dir.dir, "good", 1, 1, {1, 0, 0, 0, 0});
    const sets::Bytes dbf = sets::dbf_bytes({{"n", 'N', 6}}, {{{"1"}}});

    // A .dbf that is a folder is as missing as no .dbf at all.
    std::filesystem::create_directory(dir.dir / "folder.dbf");
    sets::write_bytes(dir.dir / "folder.shp", sets::shp_files({}, {}).shp);
    sets::write_bytes(dir.dir / "nodbf.shp", sets::shp_files({}, {}).shp);
    // A name that is not UTF-8 is told with U+FFFD in its place.
    sets::write_bytes(dir.dir / "odd\xFF.shp", sets::shp_files({}, {}).shp);
    sets::Bytes foreign = sets::shp_files({}, {}).shp;
    // A .shp begins with the file code 9994, highest byte first, that is 00 00 27 0A. Changing the
    // last of these bytes makes it 9995, while the length and the rest of the header stay right.
    foreign[3] = 0x0B;
    sets::write_bytes(dir.dir / "foreign.shp", foreign);
    sets::write_bytes(dir.dir / "foreign.dbf", dbf);
    sets::Bytes cut = sets::shp_files({}, {}).shp;
    // The .shp header is 100 bytes long, so 99 is the longest file that still lacks a complete
    // one.
    cut.resize(99);
    sets::write_bytes(dir.dir / "short.shp", cut);
    sets::write_bytes(dir.dir / "short.dbf", dbf);
    // A .dbf without its .shp. Opening it has to fail on the missing file, and only the "i/o: "
    // prefix of that error is compared.
    sets::write_bytes(dir.dir / "noshp.dbf", dbf);
    sets::write_bytes(dir.dir / "damaged.shp", sets::shp_files({}, {}).shp);
    sets::Bytes damaged = dbf;
    damaged[10] = damaged[11] = 0;  // no bytes per row
    sets::write_bytes(dir.dir / "damaged.dbf", damaged);

    struct Case {
        std::string shp;
        std::string error;
    };
    const Case cases[] = {
        {dir.at("nodbf.shp"), "Shapefile: " + dir.at("nodbf.dbf") + " is missing"},
        {dir.at("odd\xFF.shp"), "Shapefile: " + dir.at("odd\xEF\xBF\xBD.dbf") + " is missing"},
        {dir.at("folder.shp"), "Shapefile: " + dir.at("folder.dbf") + " is missing"},
        {dir.at("foreign.shp"), "Shapefile: not a .shp file"},
        {dir.at("short.shp"), "Shapefile: the .shp header is cut short"},
        {dir.at("damaged.shp"), "Shapefile: the .dbf header is damaged"},
    };
    for (const Case& c : cases) EXPECT_EQ(open_error(c.shp), c.error) << c.shp;
    EXPECT_TRUE(open_error(dir.at("noshp.shp")).starts_with("i/o: "))
        << open_error(dir.at("noshp.shp"));
    EXPECT_EQ(open_error(good), "(opened)");
}

TEST(ShpSource, EmptyBoxesAndZeroBudgetsAnswerWithoutTheFiles) {
    Cache cache;
    tests::TempDir dir;
    // Seen from above the Gulf of Guinea, the far side of the earth is not
    // on the map at all.
    auto ortho = data::Crs::parse("+proj=ortho +lat_0=0 +lon_0=0 +datum=WGS84 +units=m");
    ASSERT_TRUE(ortho) << ortho.error();
    const auto shp = point_set(dir.dir, "near", 3, 3, {1, 0, 0, 2, 2});
    // The set is opened while its files exist. Their removal afterwards turns any later file
    // access into an error, which is how the test proves that an answer came without them.
    auto source = open_ok(shp, *ortho);
    ASSERT_TRUE(source);
    // Nothing below may touch the files.
    for (const char* ext : {"shp", "shx", "dbf"})
        std::filesystem::remove(std::filesystem::path(shp).replace_extension(ext));

    // Longitudes 170 to 175 lie more than 90 degrees from the projection's centre at 0, 0, so no
    // part of this box has a place in the orthographic plane and nothing can match.
    const geom::Extent far_side{170, 0, 175, 10};
    // Both minimums exceed their maximums, so the box is empty before any conversion.
    const geom::Extent inverted{10, 10, 0, 0};
    for (const geom::Extent& box : {far_side, inverted}) {
        for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{100}}) {
            const FeatureQueryResult r = query_ok(*source, {box, limit});
            EXPECT_TRUE(r.features.empty());
            EXPECT_EQ(r.estimated_total, 0u);
            EXPECT_EQ(r.unreadable, 0u);
            // A limit of zero is reported as incomplete even though nothing matches; with a limit
            // of 100 the same empty answer is complete.
            EXPECT_EQ(r.complete, limit != 0);
        }
        const Walk w = walk_ok(*source, {box, 100}, 1000);
        // With no matches the callback is not called at all, not even with an empty chunk.
        EXPECT_EQ(w.chunks, 0u);
        EXPECT_TRUE(w.result.complete);
        EXPECT_EQ(w.result.estimated_total, 0u);
    }

    // The zero budget is refused before the files are touched: they are gone by now, yet the error
    // speaks of the budget and not of i/o.
    auto zero = source->for_each_chunk({std::nullopt, 10}, 0, [](std::vector<data::Feature>&&) {
        return std::optional<data::DataError>();
    });
    ASSERT_TRUE(std::holds_alternative<data::DataError>(zero));
    EXPECT_EQ(std::get<data::DataError>(zero).to_text(),
              "Shapefile: the render memory budget is zero");
    // A box that needs the files fails on them.
    auto needs = source->query({geom::Extent{-1, -1, 3, 3}, 10});
    ASSERT_TRUE(std::holds_alternative<data::DataError>(needs));
    EXPECT_TRUE(std::get<data::DataError>(needs).to_text().starts_with("i/o: "));
}

TEST(ShpSource, WalksAndQueriesAgreeOnRowsAndCounts) {
    Cache cache;
    tests::TempDir dir;
    // Ten points; row 3 deleted, record 6 a MultiPatch, two rows missing.
    std::vector<sets::Bytes> records;
    for (int i = 0; i < 10; ++i) records.push_back(sets::point(i, i));
    // The record's content starts with its shape type, lowest byte first, so 31 in the first byte
    // and zeros after it make a MultiPatch. The length stays sound, and the record is passed over
    // for its type.
    records[6] = sets::Bytes(40, 0);
    records[6][0] = 31;
    std::vector<sets::Row> rows;
    for (int i = 0; i < 8; ++i) rows.push_back({{"r" + std::to_string(i)}, i == 3});
    const auto shp = sets::write_set(dir.dir, "mixed", sets::shp_files({1, 0, 0, 9, 9}, records),
                                     sets::dbf_bytes({{"name", 'C', 4}}, rows));
    auto source = open_ok(shp);
    ASSERT_TRUE(source);

    const FeatureQueryResult all = query_ok(*source, {std::nullopt, 100});
    std::vector<std::uint64_t> ids;
    for (const auto& f : all.features) ids.push_back(f.id);
    // Ids are record positions plus one. Row 3 is deleted, so id 4 is absent; record 6 cannot be
    // read, so id 7 is absent. Ids 9 and 10 have shapes but no rows and are still delivered.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 5, 6, 8, 9, 10}));
    // The total counts records, including the deleted one and the MultiPatch, which is why it
    // exceeds the eight features returned.
    EXPECT_EQ(all.estimated_total, 10u);
    EXPECT_EQ(all.unreadable, 1u);  // the MultiPatch; the deleted row is not counted
    EXPECT_TRUE(all.complete);
    // Record 9 lies past the eight rows, so its attribute is null; the feature itself is not
    // dropped.
    EXPECT_EQ(all.features.back().attrs[0], data::Value::null());

    // A budget of 1 is smaller than any feature, yet each one is still handed over, in a chunk of
    // its own, so there are eight chunks. One MiB holds them all in a single chunk. The value
    // between checks that chunk borders lose and repeat nothing.
    for (std::uint64_t budget : {std::uint64_t{1}, std::uint64_t{300}, std::uint64_t{1} << 20}) {
        SCOPED_TRACE(budget);
        // The limit of 5 has no effect on a walk: all eight features arrive and the result is
        // complete. Limits thin out queries, while a walk is bounded by its budget.
        const Walk w = walk_ok(*source, {std::nullopt, 5}, budget);
        EXPECT_EQ(w.features, all.features);
        EXPECT_EQ(w.result.estimated_total, 10u);
        EXPECT_EQ(w.result.unreadable, 1u);
        EXPECT_TRUE(w.result.complete);
        EXPECT_TRUE(w.result.features.empty());
        if (budget == 1) EXPECT_EQ(w.chunks, all.features.size());
        if (budget == (std::uint64_t{1} << 20)) EXPECT_EQ(w.chunks, 1u);
    }

    // A sample spreads over the records; a box keeps to its records.
    const FeatureQueryResult sample = query_ok(*source, {std::nullopt, 4});
    ids.clear();
    for (const auto& f : sample.features) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{
                       1, 10}));  // step 3: records 0, 3 (deleted), 6 (MultiPatch), 9
    EXPECT_FALSE(sample.complete);
    // The points 2, 3, 4 and 5 fall in the box, the last exactly on its corner, so edges count as
    // inside. Their ids are 3 to 6; id 4 belongs to the deleted row, which leaves three features
    // while the total stays 4.
    const FeatureQueryResult boxed = query_ok(*source, {geom::Extent{1.5, 1.5, 5, 5}, 100});
    ids.clear();
    for (const auto& f : boxed.features) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 5, 6}));
    EXPECT_EQ(boxed.estimated_total, 4u);

    // The consumer's error ends the walk as its result.
    int calls = 0;
    // A budget of 1 would give eight chunks, so a single call proves that the walk stops at the
    // first error and does not run on before reporting it.
    auto stopped = source->for_each_chunk({std::nullopt, 10}, 1, [&](std::vector<data::Feature>&&) {
        ++calls;
        return std::optional<data::DataError>(data::DataError::message("enough"));
    });
    ASSERT_TRUE(std::holds_alternative<data::DataError>(stopped));
    EXPECT_EQ(std::get<data::DataError>(stopped).to_text(), "enough");
    EXPECT_EQ(calls, 1);
}

// A cache entry whose signature is intact but whose row claims a record of
// 4 GB: that record is skipped, before any room is taken for it.
TEST(ShpSource, ADamagedIndexRowSkipsItsRecord) {
    Cache cache;
    tests::TempDir dir;
    const auto shp = point_set(dir.dir, "ten", 10, 10, {1, 0, 0, 9, 9});
    // This open builds the cache entry. The returned source is a temporary and is destroyed at the
    // end of the statement, so it no longer holds the entry when the database is edited below.
    ASSERT_TRUE(open_ok(shp));
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(cache.dir.dir))
        if (e.path().extension() == ".sqlite") entries.push_back(e.path());
    ASSERT_EQ(entries.size(), 1u);
    // Index ids count from 0, so id 3 is the feature with id 4. The length of 4000000000 still
    // fits an unsigned 32-bit value, so it reaches the reader as a plausible number and not as a
    // failed conversion.
    tests::sqlite_oracle::Db(entries[0].string())
        .exec("UPDATE records SET len=4000000000 WHERE id=3");

    auto source = open_ok(shp);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->info().has_index);
    // The cap of 1 GiB on address space makes an attempt to allocate 4 GB fail at once, which
    // EXPECT_NO_THROW would report. It is set after the source is open and lasts to the end of the
    // test.
    tests::ScopedAddressCap cap(std::uint64_t{1} << 30);
    for (const FeatureQuery& q :
         {FeatureQuery{std::nullopt, 100}, FeatureQuery{geom::Extent{2, 2, 5, 5}, 100}}) {
        // Starts out as an error so that, if the call throws and assigns nothing, the check
        // further down prints "not run" and does not read a result that was never made.
        std::variant<FeatureQueryResult, data::DataError> walked =
            data::DataError::message("not run");
        EXPECT_NO_THROW(walked =
                            source->for_each_chunk(q, 1 << 20, [](std::vector<data::Feature>&&) {
                                return std::optional<data::DataError>();
                            }));
        std::variant<FeatureQueryResult, data::DataError> listed =
            data::DataError::message("not run");
        EXPECT_NO_THROW(listed = source->query(q));
        for (const auto* r : {&walked, &listed}) {
            ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(*r))
                << std::get<data::DataError>(*r).to_text();
            EXPECT_EQ(std::get<FeatureQueryResult>(*r).unreadable, 1u);
        }
        const auto& features = std::get<FeatureQueryResult>(listed).features;
        // Nine of the ten records remain without a box. The box from 2 to 5 matches records 2, 3,
        // 4 and 5, and losing record 3 leaves three.
        EXPECT_EQ(features.size(), q.extent ? 3u : 9u);
        for (const auto& f : features) EXPECT_NE(f.id, 4u);
    }
}

TEST(ShpSource, PrjTransformWarnsAndFallsBack) {
    struct Case {
        const char* what;
        std::optional<std::string> prj;
        bool identity;
        std::size_t warnings;
    };
    const Case cases[] = {
        {"no .prj", std::nullopt, true, 0},
        {"longitude/latitude", data::crs::to_wkt(data::Crs::lonlat()), true, 0},
        {"Web Mercator", data::crs::to_wkt(data::Crs::web_mercator()), false, 0},
        {"not WKT", std::string("GEOGCS["), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> warnings;
        // Warnings are added to the caller's list. Text that cannot be parsed gives the identity
        // transform with one warning, so the set stays usable; a missing .prj gives the identity
        // silently.
        const auto crs = data::shp::prj_transform(c.prj, warnings);
        EXPECT_EQ(crs.identity(), c.identity);
        EXPECT_EQ(warnings.size(), c.warnings);
    }
}

// ---- against GDAL ----

// The World Atlas countries as a shapefile set, in `srs`; what went wrong
// when ogr2ogr fails.
std::expected<std::string, std::string> countries(const tests::TempDir& dir,
                                                  const std::string& stem, const std::string& srs) {
    const std::filesystem::path src =
        std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
        "assets/world-atlas/countries-default.geojson";
    const std::string out = dir.at(stem + ".shp");
    // Antarctica reaches the pole, where Web Mercator has no place for it.
    auto made =
        tests::run_gdal("ogr2ogr", {"-f", "ESRI Shapefile", "-t_srs", srs, "-lco", "ENCODING=UTF-8",
                                    "-where", "continent <> 'Antarctica'", out, src.string()});
    if (!made) return std::unexpected(made.error());
    return out;
}

// Numbers are compared by value across integer and floating types, so an integer 3 equals a double
// 3.0 when the two readers type a column differently. Anything else falls back to plain equality,
// type included.
bool same_value(const data::Value& a, const data::Value& b) {
    auto number = [](const data::Value& v) -> std::optional<double> {
        if (auto i = v.as_int()) return static_cast<double>(*i);
        if (const auto* d = std::get_if<double>(&v.v)) return *d;
        return std::nullopt;
    };
    const auto x = number(a), y = number(b);
    if (x && y) return *x == *y;
    return a == b;
}

// Two absent geometries are equal, one absent is not. Otherwise the kind, the number of
// coordinates and their order must agree; the tolerance applies to x and y separately, and zero
// demands exact equality.
bool same_geometry(const std::optional<geom::Geometry>& a, const std::optional<geom::Geometry>& b,
                   double tolerance) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->tag() != b->tag()) return false;
    std::vector<geom::Coord> ca, cb;
    a->push_coords(ca);
    b->push_coords(cb);
    if (ca.size() != cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        if (std::abs(ca[i].x - cb[i].x) > tolerance || std::abs(ca[i].y - cb[i].y) > tolerance)
            return false;
    }
    return true;
}

// The 1-based ids ogrinfo lists for a box query.
std::optional<std::set<std::uint64_t>> ogrinfo_ids(const std::string& shp,
                                                   const geom::Extent& box) {
    // A missing ogrinfo, or one that did not exit normally, gives nullopt and not an empty set, so
    // the caller can skip the comparison instead of reading it as no matches.
    auto prog = tests::gdal_program("ogrinfo");
    if (!prog) return std::nullopt;
    auto run = tests::run_program(
        *prog, {"-ro", "-spat", std::to_string(box.min_x), std::to_string(box.min_y),
                std::to_string(box.max_x), std::to_string(box.max_y), "-geom=NO", shp,
                std::filesystem::path(shp).stem().string()});
    if (!run.exited) return std::nullopt;
    std::set<std::uint64_t> ids;
    // Matches lines such as "OGRFeature(poly):12" and captures the number. GDAL counts shapefile
    // features from 0, so 12 becomes id 13 in the numbering used here.
    const std::regex feature(R"(OGRFeature\([^)]*\):(\d+))");
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), feature);
         it != std::sregex_iterator(); ++it)
        ids.insert(std::stoull((*it)[1]) + 1);
    return ids;
}

TEST(ShpSource, StreamedCountriesEqualTheWholeRead) {
    if (!tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    Cache cache;
    tests::TempDir dir;
    struct Case {
        const char* srs;
        double tolerance;
    };
    // In longitude/latitude the coordinates pass through unconverted, so they must be identical.
    // From Web Mercator they are converted back, and the tolerance of 1e-9 degrees leaves room for
    // rounding.
    for (const Case& c : {Case{"EPSG:4326", 0}, Case{"EPSG:3857", 1e-9}}) {
        SCOPED_TRACE(c.srs);
        const auto shp =
            countries(dir, std::string("countries") + (c.srs[5] == '4' ? "4326" : "3857"), c.srs);
        ASSERT_TRUE(shp) << shp.error();
        auto whole = data::shp::read(*shp, "countries", std::nullopt);
        ASSERT_TRUE(whole) << whole.error().to_text();
        auto source = open_ok(*shp);
        ASSERT_TRUE(source);
        const auto& expected = whole->dataset.features();
        EXPECT_EQ(source->info().feature_count, expected.size());
        EXPECT_EQ(source->info().fields.size(), whole->dataset.fields.size());
        // The streamed message is evaluated only when the check fails, that is when the list has a
        // first entry, so front() is not called on an empty list.
        EXPECT_TRUE(source->info().warnings.empty()) << source->info().warnings.front();

        const FeatureQueryResult all = query_ok(*source, {std::nullopt, 1000000});
        EXPECT_TRUE(all.complete);
        EXPECT_EQ(all.unreadable, 0u);
        ASSERT_EQ(all.features.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& got = all.features[i];
            EXPECT_EQ(got.id, expected[i].id);
            EXPECT_TRUE(same_geometry(got.geometry, expected[i].geometry, c.tolerance));
            ASSERT_EQ(got.attrs.size(), expected[i].attrs.size());
            for (std::size_t k = 0; k < got.attrs.size(); ++k)
                EXPECT_TRUE(same_value(got.attrs[k], expected[i].attrs[k]))
                    << whole->dataset.fields[k].name;
        }
        // A walk in small chunks hands over the same features.
        const Walk w = walk_ok(*source, {std::nullopt, 1}, 64 * 1024);
        // The budget of 64 KiB has to split the countries over several chunks; with a single chunk
        // the comparison below would say nothing about chunk borders.
        EXPECT_GT(w.chunks, 1u);
        EXPECT_EQ(w.features, all.features);

        // Boxes: the same matches as a filter over the whole read (and, in
        // longitude/latitude, as ogrinfo's own box query).
        for (const geom::Extent& box :
             {geom::Extent{-10.3, 35.1, 30.7, 60.2}, geom::Extent{100.1, -45.3, 155.9, -9.7},
              geom::Extent{-75.25, -5.5, -74.75, 5.5}}) {
            SCOPED_TRACE(box.min_x);
            // The reference answer: the box test applied to the geometries of the whole read,
            // independent of the index that the walk uses.
            std::set<std::uint64_t> filtered;
            for (const auto& f : expected)
                if (f.geometry && FeatureQuery::matches(*f.geometry, {box, 1}))
                    filtered.insert(f.id);
            const Walk in_box = walk_ok(*source, {box, 1}, 1 << 20);
            std::set<std::uint64_t> walked;
            for (const auto& f : in_box.features) walked.insert(f.id);
            if (c.tolerance == 0) {
                EXPECT_EQ(walked, filtered);
                // ogrinfo tests the shapes themselves after their boxes, so it
                // may list fewer, never others.
                if (auto peer = ogrinfo_ids(*shp, box)) {
                    EXPECT_FALSE(peer->empty());
                    EXPECT_TRUE(
                        std::includes(walked.begin(), walked.end(), peer->begin(), peer->end()));
                }
            } else {
                // Boxes converted to the projection bound the view's box, so
                // they may take a few more records near its edges.
                EXPECT_TRUE(
                    std::includes(walked.begin(), walked.end(), filtered.begin(), filtered.end()));
            }
            // Each record in these sets can be read and none is deleted, so the total taken from
            // the index must equal the number of features delivered.
            EXPECT_EQ(in_box.result.estimated_total, walked.size());
            // The limit of 1000 exceeds the number of countries, so the query does not sample and
            // must list the same ids as the walk.
            const FeatureQueryResult queried = query_ok(*source, {box, 1000});
            std::set<std::uint64_t> listed;
            for (const auto& f : queried.features) listed.insert(f.id);
            EXPECT_EQ(listed, walked);
        }
    }
}

TEST(ShpSource, TwoProcessesOpeningOneSetLeaveOneIndex) {
    Cache cache;
    tests::TempDir dir;
    // A step of 0.001 puts the last of the 30000 points at 29.999, inside the header's box.
    const auto shp = point_set(dir.dir, "many", 30000, 30000, {1, 0, 0, 30, 30}, 0, 0.001);
    // Fresh processes, each dropping its source before it ends, as a
    // program would: its hold on the cache entry goes with it.
    std::vector<tests::PipedChild> children;
    for (int i = 0; i < 2; ++i) {
        children.push_back(tests::start_piped(ORVELLA_SHP_CACHE_CHILD, {"open", shp.string()}));
        ASSERT_GT(children.back().pid, 0);
    }
    // A loop of its own, run after both children exist. Releasing and awaiting each child in a
    // single loop would run them one after the other, and they would never compete for the cache
    // entry.
    for (auto& child : children) {
        ::close(child.to_child);  // both start together
    }
    for (auto& child : children) {
        std::string said;
        char buf[256];
        // Reads until the child closes its end, and only then waits for it. Waiting first could
        // hang, since a child blocked on a full pipe cannot exit.
        for (ssize_t n; (n = ::read(child.from_child, buf, sizeof buf)) > 0;)
            said.append(buf, static_cast<std::size_t>(n));
        ::close(child.from_child);
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << said;
        EXPECT_EQ(said, "features 30000 index 1\n");
    }
    // Other .sqlite names are collected apart, so a database left behind under a different name
    // fails the test even when the proper index is there.
    std::vector<std::string> indexes, others;
    for (const auto& e : std::filesystem::directory_iterator(cache.dir.dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("ov-index-v1-") && name.ends_with(".sqlite"))
            indexes.push_back(name);
        else if (name.ends_with(".sqlite"))
            others.push_back(name);
    }
    EXPECT_EQ(indexes.size(), 1u);
    EXPECT_TRUE(others.empty()) << others.front();

    // A later open finds it and builds nothing new.
    auto again = open_ok(shp);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->info().has_index);
    std::size_t after = 0;
    // Each comparison adds 0 or 1, so this counts .sqlite files of whatever name; a rebuild under
    // a new name would raise it to 2.
    for (const auto& e : std::filesystem::directory_iterator(cache.dir.dir))
        after += e.path().extension() == ".sqlite";
    EXPECT_EQ(after, 1u);
}

// ---- box views of a set GDAL wrote ----

// Random polygons written by ogr2ogr, and their extents as ogr2ogr reads the
// set back (GeoJSON), 1-based like the features.
struct PeerPolygons {
    tests::TempDir dir;
    std::string shp;
    std::vector<geom::Extent> extents;  // [id - 1]
};

// The extents are taken from the shapefile as GDAL reads it back, not from the generated GeoJSON,
// so they reflect what the set really holds. Returns null after a recorded failure when either
// conversion fails.
std::unique_ptr<PeerPolygons> peer_polygons(std::size_t n) {
    auto out = std::make_unique<PeerPolygons>();
    PeerPolygons& p = *out;
    const auto src = p.dir.put("poly.geojson", tests::shp_sets::random_polygons(n, 9));
    p.shp = p.dir.at("poly.shp");
    auto made = tests::run_gdal("ogr2ogr", {"-f", "ESRI Shapefile", p.shp, src.string()});
    if (!made) {
        ADD_FAILURE() << made.error();
        return nullptr;
    }
    // Writing to /vsistdout/ sends the GeoJSON to standard output, which is captured as text, so
    // no second file is needed.
    auto text = tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", "/vsistdout/", p.shp});
    if (!text) {
        ADD_FAILURE() << text.error();
        return nullptr;
    }
    const auto doc = nlohmann::json::parse(*text);
    for (const auto& f : doc["features"]) {
        // Starts empty and grows over every point of every ring. The two loops match a Polygon's
        // nesting of rings, then points. Features are taken in the order given, so position i
        // stands for id i + 1.
        geom::Extent e;
        for (const auto& ring : f["geometry"]["coordinates"])
            for (const auto& c : ring)
                e.include(geom::Coord{c[0].get<double>(), c[1].get<double>()});
        p.extents.push_back(e);
    }
    return out;
}

const geom::Extent kViews[] = {
    {0, 0, 20, 20}, {-180, -90, 180, 90}, {-20.25, 30.5, -1.75, 44}, {120, -10, 175, 5}};

TEST(ShpSource, ABoxWalkGivesTheFeaturesWhoseExtentsMeetTheBox) {
    if (!tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    Cache cache;
    auto peer = peer_polygons(4000);
    ASSERT_TRUE(peer);
    // The expected ids are computed from positions, so a missing feature would shift those after
    // it; the count is therefore settled first.
    ASSERT_EQ(peer->extents.size(), 4000u);
    auto source = open_ok(peer->shp);
    ASSERT_TRUE(source);
    for (const geom::Extent& box : kViews) {
        SCOPED_TRACE(box.min_x);
        std::vector<std::uint64_t> want;
        // Contact along an edge counts as a match, the same inclusive rule that the walk follows.
        for (std::size_t i = 0; i < peer->extents.size(); ++i)
            if (peer->extents[i].touches_or_overlaps(box)) want.push_back(i + 1);
        // Without this, a view that matched nothing would let the comparison below pass on two
        // empty lists.
        ASSERT_FALSE(want.empty());
        const Walk w = walk_ok(*source, {box, 1}, 1 << 20);
        std::vector<std::uint64_t> got;
        for (const auto& f : w.features) got.push_back(f.id);
        // Lists are compared and not sets, so the walk must also deliver features in ascending
        // record order, without repeats.
        EXPECT_EQ(got, want);
        EXPECT_EQ(w.result.estimated_total, want.size());
        EXPECT_TRUE(w.result.complete);
        EXPECT_EQ(w.result.unreadable, 0u);
    }
}

// Counts what the index offers before the records are read.
struct CountingSink final : data::shp::RecordSink {
    explicit CountingSink(data::shp::RecordSink& inner) : inner(inner) {}
    std::optional<data::DataError> push(std::uint32_t id, std::uint32_t offset,
                                        std::uint32_t len) override {
        // Counted before forwarding, so the figures describe what the index offered, whatever the
        // reader then makes of the record.
        ++records;
        bytes += len;
        return inner.push(id, offset, len);
    }
    data::shp::RecordSink& inner;
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
};

TEST(ShpSource, ABoxWalkReadsAboutTheRecordsAndRowsOfItsMatches) {
    if (!tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    Cache cache;
    auto peer = peer_polygons(4000);
    ASSERT_TRUE(peer);
    const std::filesystem::path shp = peer->shp, dbf = peer->dir.dir / "poly.dbf";
    std::vector<std::string> notes;
    auto index = data::shp::ShpSpatialIndex::open(shp, std::filesystem::file_size(shp), notes);
    ASSERT_TRUE(index) << index.error().to_text();
    auto layout = data::dbf::read_layout(dbf);
    ASSERT_TRUE(layout);
    const data::shp::ShpEncoding encoding;
    const data::source_crs::SourceCrs crs;
    for (const geom::Extent& box : kViews) {
        SCOPED_TRACE(box.min_x);
        // Opened anew for each view, so the byte counters start from zero and measure this box
        // alone.
        auto files = data::shp::RecordFiles::open(shp, dbf);
        ASSERT_TRUE(files);
        data::shp::RecordReader reader(*files, *layout, encoding, crs);
        std::uint64_t features = 0;
        const data::ChunkCallback each =
            [&](std::vector<data::Feature>&& chunk) -> std::optional<data::DataError> {
            features += chunk.size();
            return std::nullopt;
        };
        data::shp::RecordChunkSink chunks(reader, 1 << 20, each);
        CountingSink sink(chunks);
        // The index is queried in single precision. The edges in kViews, such as -20.25 and 30.5,
        // are exact as floats, so the narrowing moves no border.
        const data::shp::RecordBox query{float(box.min_x), float(box.min_y), float(box.max_x),
                                         float(box.max_y)};
        ASSERT_TRUE(index->for_each_match(query, sink));
        // Hands over the last, partly filled chunk, so it has to run before features is compared.
        // It returns an error if there is one, hence the expectation of false.
        EXPECT_FALSE(chunks.finish());
        EXPECT_EQ(features, sink.records);
        // Within twice what the matches hold, however scattered they lie.
        EXPECT_LE(files->shp().bytes_read(), 2 * sink.bytes);
        EXPECT_LE(files->dbf().bytes_read(), 2 * sink.records * layout->record_length);
        EXPECT_GE(files->shp().bytes_read(), sink.bytes);
        EXPECT_GE(files->dbf().bytes_read(), sink.records * layout->record_length);
    }
}

}  // namespace shp_source_test
