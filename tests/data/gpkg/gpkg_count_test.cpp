// The row count of a GeoPackage table: taken from the count the file keeps
// in gpkg_ogr_contents when that holds one for the table, as GDAL takes it
// (a stale one included), and counted when the file keeps none. Each file is
// one ogr2ogr wrote, then edited, and GDAL's `ogrinfo -so` of the same file
// says what the count must be; the statements the reader runs show whether
// it counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/db/sql.hpp"
#include "data/gpkg/gpkg.hpp"
#include "data/gpkg/gpkg_fixtures.hpp"
#include "data/gpkg/sqlite_internal.hpp"
#include "temp_dir.hpp"

namespace gpkg_count_test {

namespace od = orvella::data;
namespace gpkg = orvella::data::gpkg;
using orvella::tests::TempDir;
using namespace orvella::tests::gpkg_fixtures;

// Every statement a connection starts, as written.
int remember_statement(unsigned, void* context, void*, void* sql) {
    static_cast<std::vector<std::string>*>(context)->push_back(static_cast<const char*>(sql));
    return 0;
}

struct Opened {
    std::vector<std::string> statements;  // outlives the source's connection
    std::optional<od::GeoPackageSource> source;
};

void open_traced(const std::string& path, Opened& out) {
    auto c = od::open_sqlite_readonly(path);
    ASSERT_TRUE(std::holds_alternative<gpkg::Connection>(c));
    auto& connection = std::get<gpkg::Connection>(c);
    sqlite3_trace_v2(connection.state().db, SQLITE_TRACE_STMT, remember_statement, &out.statements);
    auto s = od::open_geopackage(std::move(connection), std::nullopt, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<od::GeoPackageSource>(s))
        << std::get<od::DataError>(s).to_text();
    out.source.emplace(std::get<od::GeoPackageSource>(std::move(s)));
}

bool counted_rows(const std::vector<std::string>& statements, const std::string& table) {
    const std::string count = "SELECT COUNT(*) FROM " + od::sql::quote_identifier(table);
    for (const std::string& s : statements)
        if (s == count) return true;
    return false;
}

TEST(GeoPackageCount, KeptCountAsGdalTakesItElseCounted) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    const struct {
        const char* what;
        std::string edit;  // SQL run on the file ogr2ogr wrote
        bool counts;       // whether the reader has to count the rows
    } cases[] = {
        {"as ogr2ogr wrote it", "", false},
        {"a stale count", "UPDATE gpkg_ogr_contents SET feature_count = 7;", false},
        {"a count of zero", "UPDATE gpkg_ogr_contents SET feature_count = 0;", false},
        // Far more than a read takes at once: trusted as a count, it must
        // neither thin the read nor size its room.
        {"a huge stale count", "UPDATE gpkg_ogr_contents SET feature_count = 1000000000000;",
         false},
        {"the table named in other letters",
         "UPDATE gpkg_ogr_contents SET table_name = 'CITIES', feature_count = 9;", false},
        {"a NULL count", "UPDATE gpkg_ogr_contents SET feature_count = NULL;", true},
        {"a negative count", "UPDATE gpkg_ogr_contents SET feature_count = -5;", true},
        {"no row for the table", "DELETE FROM gpkg_ogr_contents;", true},
        {"a row for another table only", "UPDATE gpkg_ogr_contents SET table_name = 'elsewhere';",
         true},
        {"no such table",
         "DROP TRIGGER IF EXISTS trigger_insert_feature_count_cities; DROP TRIGGER IF EXISTS "
         "trigger_delete_feature_count_cities; DROP TABLE gpkg_ogr_contents;",
         true},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.at("c" + std::to_string(n++) + ".gpkg");
        ASSERT_EQ(ogr2ogr({"-f", "GPKG", "-nln", "cities", path, atlas_path("cities").string()}),
                  "");
        // Every row, as GDAL counts them in the file as written.
        auto written = orvella::tests::ogrinfo_summary(path);
        ASSERT_TRUE(written) << written.error();
        if (!c.edit.empty()) {
            Db db(path);
            ASSERT_EQ(db.exec(c.edit), "");
        }
        Opened opened;
        open_traced(path, opened);
        ASSERT_TRUE(opened.source);
        auto summary = orvella::tests::ogrinfo_summary(path);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(opened.source->info().feature_count, summary->count);
        EXPECT_EQ(counted_rows(opened.statements, "cities"), c.counts);
        // Whatever the count says, a whole read gives every row.
        const od::FeatureQueryResult all = query(*opened.source, 1'000'000);
        EXPECT_TRUE(all.complete);
        EXPECT_EQ(all.features.size(), written->count);
    }
}

}  // namespace gpkg_count_test
