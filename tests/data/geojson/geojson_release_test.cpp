// Reading a GeoJSON file while its pages are given back: with a small release
// step the file spans many steps, every feature is longer than a page (so the
// feature in use at each giving back crosses a page boundary), features of
// the usual shape alternate with ones the quick scanner leaves to the JSON
// reader, and the features read are GDAL's features of the same file.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <variant>

#include "data/gdal_rows.hpp"
#include "data/geojson/geojson.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace {

constexpr std::size_t kStep = std::size_t{64} << 10;
constexpr std::size_t kFeatures = 240;

std::string position(const std::pair<std::string, std::string>& c) {
    return "[" + c.first + "," + c.second + "]";
}

// Feature i's geometry: mostly a polygon, now and then a line or many points.
std::string geometry(std::size_t i) {
    const auto ring = tests::ring_texts(i, 180 + i * 37 % 200);
    std::string list;
    for (std::size_t j = 0; j < ring.size(); ++j) list += (j ? "," : "") + position(ring[j]);
    if (i % 7 == 3) return R"({"type":"LineString","coordinates":[)" + list + "]}";
    if (i % 11 == 5) return R"({"type":"MultiPoint","coordinates":[)" + list + "]}";
    return R"({"type":"Polygon","coordinates":[[)" + list + "]]}";
}

std::string collection() {
    std::string out = R"({"type":"FeatureCollection","name":"features","features":[)";
    for (std::size_t i = 0; i < kFeatures; ++i) {
        // An escaped name takes the feature past the quick scanner.
        const std::string name =
            i % 2 ? R"(say \"hi\"\n)" + std::to_string(i) : "feature " + std::to_string(i);
        out += (i ? ",\n" : "\n");
        out += R"({"type":"Feature","properties":{"id":)" + std::to_string(i) + R"(,"name":")" +
               name + R"(","value":)" + std::to_string(i) + R"(.125},"geometry":)" + geometry(i) +
               "}";
    }
    return out + "\n]}\n";
}

TEST(GeoJsonRelease, FeaturesStraddlingEachReleaseReadAsGdalReadsThem) {
    const std::string text = collection();
    ASSERT_GT(text.size(), 10 * kStep);
    tests::TempDir dir;
    const std::string path = dir.put("features.geojson", text).string();
    const auto read = geojson::read_file(path, "features", kStep);
    ASSERT_TRUE(std::holds_alternative<TableRead>(read)) << std::get<DataError>(read).text();
    const TableRead& ours = std::get<TableRead>(read);
    EXPECT_TRUE(ours.warnings.empty()) << ours.warnings.front();
    const auto gdal = tests::gdal_features(path, dir, {});
    ASSERT_TRUE(gdal) << gdal.error();
    tests::expect_rows_as_gdal(ours.dataset, *gdal);
}

}  // namespace
}  // namespace orvella::data
