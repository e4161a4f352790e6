// Text fields of dates and date-times exported as dBase Date fields, as
// ogr2ogr exports the same GeoJSON to a shapefile: the same field types
// (Date where every value is a date, String otherwise) and the same values
// read back, the time of a date-time dropped as GDAL drops it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/shp/format.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace shp_dates_test {

namespace od = orvella::data;
using orvella::tests::TempDir;

const std::vector<std::string> kFields = {"day", "stamp", "zoned", "mixed", "label"};
// Per feature, one text per field ("" for Null).
const std::vector<std::vector<std::string>> kRows = {
    {"2020-01-02", "2021-03-04T05:06:07", "2021-03-04T05:06:07Z", "2020-01-02", "a"},
    {"", "1999-12-31T23:59:59", "2021-03-04T05:06:07.5+02:00", "hello", "b"},
    {"1900-02-28", "2000-02-29T00:00:00", "1970-01-01T00:00:00-05:00", "", "2020-13-45"},
};

TEST(ShpDates, DateTextsExportAsGdalExportsThem) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    TempDir dir;
    std::vector<od::Field> fields;
    for (const auto& name : kFields) fields.push_back({name, od::FieldType::Text, std::nullopt});
    od::Dataset d("dates", orvella::geom::GeometryType::Point, fields);
    // Ordered, so that GDAL makes its fields in the dataset's order.
    nlohmann::ordered_json features = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        std::vector<od::Value> values;
        nlohmann::ordered_json props = nlohmann::ordered_json::object();
        for (std::size_t k = 0; k < kFields.size(); ++k) {
            const std::string& t = kRows[i][k];
            values.push_back(t.empty() ? od::Value::null() : od::Value::text(t));
            props[kFields[k]] =
                t.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(t);
        }
        d.push_feature(orvella::geom::Geometry::point(double(i), 1.0), values);
        features.push_back({{"type", "Feature"},
                            {"properties", props},
                            {"geometry", {{"type", "Point"}, {"coordinates", {double(i), 1.0}}}}});
    }
    const std::string source =
        dir.put(
               "dates.geojson",
               nlohmann::ordered_json{{"type", "FeatureCollection"}, {"features", features}}.dump())
            .string();

    const std::string ours = dir.at("ours.shp"), theirs = dir.at("theirs.shp");
    auto exported = od::shp::kFormat.write(d, ours, od::Crs::lonlat());
    ASSERT_TRUE(exported) << exported.error().to_text();
    auto made = orvella::tests::run_gdal("ogr2ogr", {theirs, source});
    ASSERT_TRUE(made) << made.error();

    const auto a = orvella::tests::ogrinfo_summary(ours);
    const auto b = orvella::tests::ogrinfo_summary(theirs);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    ASSERT_EQ(a->fields.size(), b->fields.size());
    bool dates = false;
    for (std::size_t k = 0; k < a->fields.size(); ++k) {
        EXPECT_EQ(a->fields[k].name, b->fields[k].name);
        EXPECT_EQ(a->fields[k].type, b->fields[k].type) << a->fields[k].name;
        dates |= b->fields[k].type == "Date";
    }
    EXPECT_TRUE(dates);

    // The values as GDAL reads both files back.
    auto read_back = [&](const std::string& shp, const std::string& name) {
        const std::string out = dir.at(name + ".geojson");
        auto run = orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", out, shp});
        EXPECT_TRUE(run) << run.error();
        nlohmann::json props = nlohmann::json::array();
        // The parsed document outlives the loop over its features.
        const nlohmann::json doc = nlohmann::json::parse(TempDir::read(out));
        for (const auto& f : doc["features"]) props.push_back(f["properties"]);
        return props;
    };
    EXPECT_EQ(read_back(ours, "ours"), read_back(theirs, "theirs"));
}

}  // namespace shp_dates_test
