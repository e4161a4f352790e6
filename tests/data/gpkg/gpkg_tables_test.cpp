// GeoPackage tables as GDAL lists and reads them: attribute tables (rows
// without geometry) among the layers and read row by row, and BLOB columns
// kept as Base64 text holding the bytes ogrinfo prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "data/gpkg/format.hpp"
#include "data/gpkg/gpkg.hpp"
#include "data/gpkg/gpkg_fixtures.hpp"
#include "data/ogrinfo_values.hpp"
#include "temp_dir.hpp"

namespace gpkg_tables_test {

namespace od = orvella::data;
using orvella::tests::TempDir;
using namespace orvella::tests::gpkg_fixtures;

// The World Atlas cities with a BLOB column set by GDAL's own SQL (its
// triggers need its functions), and an attribute table from a CSV.
std::string cities_with_notes(const TempDir& dir) {
    const std::string path = dir.at("t.gpkg");
    EXPECT_EQ(ogr2ogr({"-f", "GPKG", "-nln", "cities", path, atlas_path("cities").string()}), "");
    for (const char* sql :
         {"ALTER TABLE cities ADD COLUMN payload BLOB",
          // Concatenation makes text: one row in three holds its bytes as
          // TEXT, one as a BLOB.
          "UPDATE cities SET payload = CAST(name AS BLOB) || X'00FF10' WHERE fid % 3 = 1",
          "UPDATE cities SET payload = CAST(CAST(name AS BLOB) || X'00FF10' AS BLOB) WHERE "
          "fid % 3 = 2",
          "UPDATE cities SET payload = X'' WHERE fid % 7 = 1"}) {
        auto r = orvella::tests::run_gdal("ogrinfo", {"-q", path, "-sql", sql});
        EXPECT_TRUE(r) << r.error();
    }
    dir.put("notes.csv", "id,name,score\n1,alpha,1.5\n2,beta,\n3,,7\n4,\"Zürich, \"\"ü\"\"\",-2\n");
    EXPECT_EQ(ogr2ogr({"-f", "GPKG", "-update", "-nln", "notes", "-oo", "AUTODETECT_TYPE=YES", path,
                       dir.at("notes.csv")}),
              "");
    return path;
}

bool have_gdal() {
    return orvella::tests::gdal_program("ogr2ogr") && orvella::tests::gdal_program("ogrinfo");
}

TEST(GeoPackageTables, AttributeTablesListedAndReadAsGdal) {
    if (!have_gdal()) GTEST_SKIP() << "gdal-bin is missing";
    TempDir dir;
    const std::string path = cities_with_notes(dir);
    // GDAL's layer list: "1: cities (Point)", "2: notes (None)".
    auto listing = orvella::tests::run_gdal("ogrinfo", {"-ro", "-q", path});
    ASSERT_TRUE(listing) << listing.error();
    std::vector<std::string> theirs;
    std::istringstream in(*listing);
    std::string line;
    const std::regex layer(R"(^\d+: (.*) \(([^()]*)\)$)");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, layer)) theirs.push_back(m[1].str());
    }
    std::sort(theirs.begin(), theirs.end());
    ASSERT_EQ(theirs.size(), 2u) << *listing;
    // The format's layer lister, behind the program's list of a file's layers.
    auto listed = od::gpkg::kFormat.list_layers(path);
    ASSERT_TRUE(listed) << listed.error().to_text();
    EXPECT_EQ(*listed, theirs);

    // The attribute table reads as a table, every row with GDAL's values.
    auto notes = open_table(path, "notes");
    ASSERT_TRUE(notes);
    const od::SourceInfo& info = notes->info();
    EXPECT_EQ(info.geometry_type, orvella::geom::GeometryType::None);
    EXPECT_TRUE(info.warnings.empty());
    EXPECT_TRUE(info.extent.is_empty());
    auto values = orvella::tests::ogrinfo_values(path, "notes");
    ASSERT_TRUE(values);
    EXPECT_EQ(info.feature_count, values->size());
    // A box leaves none of its rows out: they have no place to be outside of.
    for (const auto& box : {std::optional<orvella::geom::Extent>(),
                            std::optional(orvella::geom::Extent{0, 0, 1, 1})}) {
        const od::FeatureQueryResult all = query(*notes, 1000, box);
        EXPECT_EQ(all.unreadable, 0u);
        ASSERT_EQ(all.features.size(), values->size());
        for (const od::Feature& f : all.features) {
            EXPECT_FALSE(f.geometry);
            auto theirs_row = values->find(f.id);
            ASSERT_NE(theirs_row, values->end()) << f.id;
            ASSERT_EQ(f.attrs.size(), info.fields.size());
            for (std::size_t i = 0; i < info.fields.size(); ++i) {
                const auto& want = theirs_row->second.at(info.fields[i].name);
                const od::Value& got = f.attrs[i];
                if (want.value == "(null)") {
                    EXPECT_TRUE(got.is_null()) << info.fields[i].name;
                } else if (want.type == "Real") {
                    ASSERT_TRUE(got.as_float()) << info.fields[i].name;
                    EXPECT_DOUBLE_EQ(*got.as_float(), std::stod(want.value));
                } else {
                    EXPECT_EQ(got.to_text(), want.value) << info.fields[i].name;
                }
            }
        }
    }
}

TEST(GeoPackageTables, BlobFieldsHoldGdalsBytes) {
    if (!have_gdal()) GTEST_SKIP() << "gdal-bin is missing";
    TempDir dir;
    const std::string path = cities_with_notes(dir);
    auto summary = orvella::tests::ogrinfo_summary(path);
    ASSERT_TRUE(summary) << summary.error();
    auto cities = open_table(path, "cities");
    ASSERT_TRUE(cities);
    const auto& fields = cities->info().fields;
    // GDAL's fields, in order; its Binary field is a Text field here.
    ASSERT_EQ(fields.size(), summary->fields.size());
    std::optional<std::size_t> payload;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].name, summary->fields[i].name);
        if (summary->fields[i].type == "Binary") payload = i;
    }
    ASSERT_TRUE(payload);
    EXPECT_EQ(fields[*payload].ty, od::FieldType::Text);

    auto values = orvella::tests::ogrinfo_values(path, "cities");
    ASSERT_TRUE(values);
    const od::FeatureQueryResult all = query(*cities, 100000);
    EXPECT_GT(orvella::tests::expect_same_bytes(all.features, *payload, *values, "payload"), 0u);
}

}  // namespace gpkg_tables_test
