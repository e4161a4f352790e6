// Whole reads of a GeoPackage table, whose rows are decoded side by side
// while the next ones are read: files ogr2ogr wrote, spanning many batches
// of rows (some of them batches of few large rows), read as GDAL reads them;
// and the same reads made one row at a time, which must give the very same
// answer on every file, limit and thinning, unreadable rows and failures
// included.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "data/gdal_rows.hpp"
#include "data/gpkg/gpkg.hpp"
#include "data/gpkg/gpkg_fixtures.hpp"
#include "temp_dir.hpp"

namespace gpkg_whole_read_test {

namespace od = orvella::data;
namespace gpkg = orvella::data::gpkg;
namespace geom = orvella::geom;
using orvella::tests::TempDir;
using namespace orvella::tests::gpkg_fixtures;

constexpr std::size_t kFeatures = 1500;

// Feature i's geometry: a polygon of a few dozen vertices, a run of very
// large ones in the middle, now and then none, and (when `mixed`) lines too.
std::string geometry(std::size_t i, bool mixed) {
    if (i % 97 == 13) return "null";
    const std::size_t vertices = i >= 700 && i < 708 ? 8000 : 4 + i * 7 % 40;
    const auto ring = orvella::tests::ring_texts(i, vertices);
    std::string list;
    for (std::size_t j = 0; j < ring.size(); ++j)
        list += (j ? ",[" : "[") + ring[j].first + "," + ring[j].second + "]";
    if (mixed && i % 5 == 2) return R"({"type":"LineString","coordinates":[)" + list + "]}";
    return R"({"type":"Polygon","coordinates":[[)" + list + "]]}";
}

// A GeoPackage ogr2ogr wrote from a GeoJSON of kFeatures features.
std::string peer_file(const TempDir& dir, const std::string& name, bool mixed,
                      const std::vector<std::string>& options = {}) {
    std::string text = R"({"type":"FeatureCollection","features":[)";
    for (std::size_t i = 0; i < kFeatures; ++i) {
        text += i ? ",\n" : "\n";
        const std::string area = i % 11 == 4 ? "null" : std::to_string(i) + ".25";
        text += R"({"type":"Feature","properties":{"n":)" + std::to_string(i) +
                R"(,"name":"feature )" + std::to_string(i) + R"(","area":)" + area + R"(,"flag":)" +
                (i % 3 ? "true" : "false") + R"(},"geometry":)" + geometry(i, mixed) + "}";
    }
    text += "\n]}\n";
    const std::string json = dir.put(name + ".geojson", text).string();
    const std::string path = dir.at(name + ".gpkg");
    std::vector<std::string> args = {"-f", "GPKG", "-nln", "t"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {path, json});
    EXPECT_EQ(ogr2ogr(args), "");
    return path;
}

TEST(GeoPackageWholeRead, ManyBatchesReadAsGdalReadsThem) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    TempDir dir;
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "polygons and lines" : "polygons");
        const std::string path = peer_file(dir, mixed ? "mixed" : "polygons", mixed);
        auto source = open_table(path);
        ASSERT_TRUE(source);
        auto summary = orvella::tests::ogrinfo_summary(path);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(source->info().feature_count, summary->count);
        auto loaded = od::provider::load_dataset(*source);
        ASSERT_TRUE(std::holds_alternative<od::provider::LoadedDataset>(loaded))
            << std::get<od::DataError>(loaded).to_text();
        const auto& whole = std::get<od::provider::LoadedDataset>(loaded);
        EXPECT_EQ(whole.unreadable, 0u);
        const auto gdal = orvella::tests::gdal_features(path, dir, {});
        ASSERT_TRUE(gdal) << gdal.error();
        // GDAL lists the rows without geometry as well; a read leaves them out.
        nlohmann::json with_geometry = nlohmann::json::array();
        for (const auto& f : *gdal)
            if (!f.at("geometry").is_null()) with_geometry.push_back(f);
        orvella::tests::expect_rows_as_gdal(whole.dataset, with_geometry);
    }
}

// Sets whether whole scans decode side by side while the value lives.
struct Parallel {
    bool saved = gpkg::whole_scans_in_parallel();
    explicit Parallel(bool on) { gpkg::set_whole_scans_in_parallel(on); }
    ~Parallel() { gpkg::set_whole_scans_in_parallel(saved); }
};

std::variant<od::FeatureQueryResult, od::DataError> whole_read(const od::GeoPackageSource& s,
                                                               std::uint64_t limit, bool parallel) {
    const Parallel mode(parallel);
    return s.query(od::FeatureQuery{std::nullopt, limit});
}

void expect_same_reads(const std::string& path) {
    auto s = open_table(path);
    ASSERT_TRUE(s);
    for (const std::uint64_t limit : {0ull, 1ull, 7ull, 300ull, 1'000'000ull}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const auto serial = whole_read(*s, limit, false);
        const auto parallel = whole_read(*s, limit, true);
        ASSERT_EQ(serial.index(), parallel.index());
        if (const auto* e = std::get_if<od::DataError>(&serial)) {
            EXPECT_EQ(e->to_text(), std::get<od::DataError>(parallel).to_text());
            continue;
        }
        const auto& a = std::get<od::FeatureQueryResult>(serial);
        const auto& b = std::get<od::FeatureQueryResult>(parallel);
        EXPECT_EQ(a.features.size(), b.features.size());
        EXPECT_TRUE(a.features == b.features);
        EXPECT_EQ(a.unreadable, b.unreadable);
        EXPECT_EQ(a.estimated_total, b.estimated_total);
        EXPECT_EQ(a.complete, b.complete);
    }
}

// A hand-made table of `rows` rows cycling through every kind of geometry
// value (read, left out, unreadable), with text, number and BLOB fields
// holding every storage class, ill-formed UTF-8 included; its fid column is
// `fid_type`, and the file keeps the row count `kept`.
std::string mixed_rows(Fixture& f, int rows, const std::string& fid_type, std::int64_t kept) {
    EXPECT_EQ(f.db->exec("CREATE TABLE t (fid " + fid_type +
                         " PRIMARY KEY, geom, name TEXT, n REAL, raw BLOB);"
                         "CREATE TABLE gpkg_ogr_contents (table_name TEXT, feature_count "
                         "INTEGER);"
                         "BEGIN;"),
              "");
    EXPECT_EQ(register_table(*f.db, "t", "POINT"), "");
    EXPECT_EQ(f.db->run("INSERT INTO gpkg_ogr_contents VALUES ('t', ?1)", {kept}), "");
    for (int i = 1; i <= rows; ++i) {
        const geom::Geometry p = geom::Geometry::point(i % 360 - 180, i % 170 - 85);
        const std::vector<Db::Bound> geometries = {
            gp_boxed(p),
            std::monostate{},
            gp_blob(p, 0x11),
            std::string("POINT(1 2)"),
            Bytes{'G', 'P', 0},
            gp_blob(p, 0x0B),
            *geom::wkb::write_geometry(p),
            Bytes{'G', 'P', 0, 1, 0, 0, 0, 0, 1, 2},
            gp_blob(
                geom::Geometry(geom::MultiLineString{{geom::Line{{0, 0}, {1, 1}, {double(i), 2}}}}),
                0x01),
        };
        const std::vector<Db::Bound> values = {
            std::monostate{},        std::int64_t{i},        double(i) + 0.5,
            "v" + std::to_string(i), Bytes{0xff, 0xfe, 'x'},
        };
        const std::string name_sql =
            i % 13 == 0 ? "CAST(X'66FF6F' AS TEXT)" : "?3";  // ill-formed UTF-8 now and then
        Db::Bound fid = std::int64_t{i};
        if (fid_type != "INTEGER" && i % 50 == 0) fid = std::monostate{};
        if (fid_type != "INTEGER" && i == rows - 20) fid = std::string("x");
        EXPECT_EQ(f.db->run("INSERT INTO t VALUES (?1, ?2, " + name_sql + ", ?4, ?5)",
                            {fid, geometries[i % geometries.size()], values[i % values.size()],
                             values[(i + 1) % values.size()], values[(i + 2) % values.size()]}),
                  "");
    }
    EXPECT_EQ(f.db->exec("COMMIT;"), "");
    return f.done();
}

TEST(GeoPackageWholeRead, ParallelAndOneRowAtATimeAgree) {
    {
        SCOPED_TRACE("every kind of row, the count the file keeps right");
        Fixture f;
        expect_same_reads(mixed_rows(f, 2000, "INTEGER", 2000));
    }
    {
        // Stride 2 at first, then thinned again and again as rows keep coming.
        SCOPED_TRACE("every kind of row, a stale count");
        Fixture f;
        expect_same_reads(mixed_rows(f, 2000, "INTEGER", 10));
    }
    {
        // NULL ids are unreadable rows; the text id near the end fails the
        // read, unless the stride passes over it.
        SCOPED_TRACE("ids that are not all integers");
        Fixture f;
        expect_same_reads(mixed_rows(f, 2000, "INT", 2000));
    }
    {
        SCOPED_TRACE("an attribute table");
        Fixture f;
        ASSERT_EQ(f.db->exec("CREATE TABLE a (fid INTEGER PRIMARY KEY, name TEXT, raw BLOB);"
                             "INSERT INTO gpkg_contents (table_name, data_type) VALUES ('a', "
                             "'attributes');"
                             "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k "
                             "WHERE i < 1500) INSERT INTO a SELECT i, 'row ' || i, "
                             "CASE WHEN i % 3 = 0 THEN X'0102' ELSE i END FROM k;"),
                  "");
        expect_same_reads(f.done());
    }
    if (!orvella::tests::gdal_program("ogr2ogr")) return;
    TempDir dir;
    {
        SCOPED_TRACE("ogr2ogr's polygons");
        expect_same_reads(peer_file(dir, "polygons", false));
    }
    {
        SCOPED_TRACE("ogr2ogr's polygons in Web Mercator");
        expect_same_reads(peer_file(dir, "mercator", false, {"-t_srs", "EPSG:3857"}));
    }
}

}  // namespace gpkg_whole_read_test
