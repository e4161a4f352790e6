// A FlatGeobuf whose header gives no feature count and no envelope, as a
// streaming writer leaves it: made from a file ogr2ogr wrote, read beside
// GDAL's ogrinfo of the same file (count, extent, every feature).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "data/fgb/source.hpp"
#include "data/gdal_rows.hpp"
#include "fgb/header_generated.h"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace fgb_unknown_count_test {

namespace od = orvella::data;
namespace fgb = orvella::data::fgb;
namespace geom = orvella::geom;
using orvella::tests::TempDir;

// A GeoJSON layer of `n` features of one kind around the world, with an
// integer and a text property.
std::string layer_text(const std::string& kind, int n) {
    // Text is built by hand; a kind other than the three handled below leaves the geometry empty
    // and the JSON invalid.
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < n; ++i) {
        // Keeps every vertex inside lon/lat range for the 47 features used here: at i = 46, x is
        // -170 + 335.8 = 165.8 and the furthest corner 167.3. The remainder holds y in -60..59, so
        // the highest corner is at 61.
        const double x = -170.0 + i * 7.3, y = -60.0 + (i * 13 % 120);
        const std::string p = "[" + std::to_string(x) + "," + std::to_string(y) + "]";
        const std::string q = "[" + std::to_string(x + 1.5) + "," + std::to_string(y) + "]";
        const std::string r = "[" + std::to_string(x + 1.5) + "," + std::to_string(y + 2) + "]";
        std::string geometry;
        if (kind == "Point") geometry = R"({"type":"Point","coordinates":)" + p + "}";
        if (kind == "LineString")
            geometry = R"({"type":"LineString","coordinates":[)" + p + "," + q + "," + r + "]}";
        // The ring ends on its first point, as GeoJSON requires, and p, q, r run counterclockwise.
        if (kind == "Polygon")
            geometry =
                R"({"type":"Polygon","coordinates":[[)" + p + "," + q + "," + r + "," + p + "]]}";
        out += std::string(i ? "," : "") + R"({"type":"Feature","properties":{"n":)" +
               std::to_string(i) + R"(,"label":"f)" + std::to_string(i) + R"("},"geometry":)" +
               geometry + "}";
    }
    return out + "]}";
}

TEST(FlatGeobufUnknownCount, ReadsToTheEndOfTheFileAsGdalDoes) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    // Located from the path this source was compiled under, so the source tree has to be there at
    // run time.
    const std::string script =
        (std::filesystem::path(__FILE__).parent_path() / "unknown_count.py").string();
    for (const char* kind : {"Point", "LineString", "Polygon"}) {
        SCOPED_TRACE(kind);
        // A fresh directory for each kind, since the three passes use the same file names.
        TempDir dir;
        const std::string source = dir.put("layer.geojson", layer_text(kind, 47)).string();
        const std::string full = dir.at("full.fgb"), streamed = dir.at("streamed.fgb");
        // The size of a FlatGeobuf index follows from the feature count, so a file whose count is
        // unknown can't carry one; the features come straight after the header.
        auto made = orvella::tests::run_gdal(
            "ogr2ogr", {"-f", "FlatGeobuf", "-lco", "SPATIAL_INDEX=NO", full, source});
        ASSERT_TRUE(made) << made.error();
        const auto cleared =
            orvella::tests::run_program("/usr/bin/python3", {script, full, streamed});
        ASSERT_TRUE(cleared.exited) << cleared.output;

        // The header truly says nothing of the count or the extent.
        const std::string bytes = TempDir::read(streamed);
        // Eight signature bytes and the four-byte header length come before the header itself,
        // hence the 12 here and the offset of 8 below.
        ASSERT_GT(bytes.size(), 12u);
        const auto* header = FlatGeobuf::GetSizePrefixedHeader(bytes.data() + 8);
        // In this format a count of 0 means unknown, not empty.
        ASSERT_EQ(header->features_count(), 0u);
        ASSERT_EQ(header->envelope(), nullptr);

        auto opened = fgb::FlatGeobufSource::open_file(streamed, "layer");
        ASSERT_EQ(opened.index(), 0u) << std::get<od::DataError>(opened).to_text();
        const fgb::FlatGeobufSource& src = std::get<0>(opened);
        EXPECT_FALSE(src.info().has_index);

        const auto gdal = orvella::tests::ogrinfo_summary(streamed);
        ASSERT_TRUE(gdal) << gdal.error();
        ASSERT_GT(gdal->count, 0u);
        // With nothing in the header to copy, this number has to come from the features
        // themselves; an absent count fails too.
        EXPECT_EQ(src.info().feature_count, std::optional<std::uint64_t>(gdal->count));
        const geom::Extent& ours = src.info().extent;
        ASSERT_FALSE(ours.is_empty());
        // Within 3 m in degrees (ogrinfo prints six decimals).
        constexpr double kNear = 3.0 / 111320.0;
        // The tolerance is about 0.000027 degrees, well above the 0.0000005 that rounding to six
        // decimals can add.
        EXPECT_NEAR(ours.min_x, gdal->extent.min_x, kNear);
        EXPECT_NEAR(ours.min_y, gdal->extent.min_y, kNear);
        EXPECT_NEAR(ours.max_x, gdal->extent.max_x, kNear);
        EXPECT_NEAR(ours.max_y, gdal->extent.max_y, kNear);

        // Every feature, as GDAL reads them.
        auto all = src.query(od::FeatureQuery{std::nullopt, 1000000});
        // The limit is far above 47, so a complete result is expected. The error text is only
        // fetched when the assertion fails, when the variant does hold an error.
        ASSERT_EQ(all.index(), 0u) << std::get<od::DataError>(all).to_text();
        const auto& result = std::get<0>(all);
        EXPECT_TRUE(result.complete);
        // Rebuilt from the source's own type and fields, so the row comparison covers the schema
        // it reported as well as the features.
        od::Dataset ours_set("layer", src.info().geometry_type, src.info().fields);
        ours_set.set_features(result.features);
        const auto theirs = orvella::tests::gdal_features(streamed, dir, {});
        ASSERT_TRUE(theirs) << theirs.error();
        orvella::tests::expect_rows_as_gdal(ours_set, *theirs);
    }
}

}  // namespace fgb_unknown_count_test
