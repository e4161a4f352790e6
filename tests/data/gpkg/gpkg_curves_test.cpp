// Curved and mixed geometries of a GeoPackage that ogr2ogr wrote from WKT,
// read back and compared with GDAL's own reading of the same file: the
// linearised vertices (ogr2ogr -nlt CONVERT_TO_LINEAR), the kinds of a mixed
// collection (ogr2ogr -explodecollections) and the notes that say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "curve_wkt.hpp"
#include "data/gpkg/gpkg.hpp"
#include "data/gpkg/gpkg_fixtures.hpp"
#include "data/read/reasons.hpp"
#include "geojson_counts.hpp"
#include "temp_dir.hpp"

namespace gpkg_curves_test {

namespace od = orvella::data;
namespace geom = orvella::geom;
using orvella::tests::TempDir;
using namespace orvella::tests::gpkg_fixtures;
using nlohmann::json;

// Every curve type in 2-D, with Z, with M and in a collection, beside plain
// geometries and one collection of mixed kinds.
const std::vector<std::string> kWkt = [] {
    std::vector<std::string> all = orvella::tests::curve_wkt();
    all.insert(all.end(),
               {"LINESTRING (0 0,1 1)", "POLYGON ((0 0,1 0,1 1,0 0))",
                "GEOMETRYCOLLECTION (POINT (1 1),LINESTRING (0 0,1 1),LINESTRING (2 2,3 3,4 4))"});
    return all;
}();

using orvella::tests::geojson_vertices;

geom::Extent json_extent(const json& coords) {
    geom::Extent e;
    orvella::tests::geojson_extent(coords, e);
    return e;
}

// What GDAL makes of the file's features, by feature id.
std::map<std::uint64_t, std::vector<json>> peer(const std::string& path,
                                                const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-f", "GeoJSON", "-lco", "COORDINATE_PRECISION=15"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"/vsistdout/", path});
    auto out = orvella::tests::run_gdal("ogr2ogr", args);
    EXPECT_TRUE(out.has_value()) << out.error();
    std::map<std::uint64_t, std::vector<json>> by_id;
    if (!out) return by_id;
    const json doc = json::parse(*out);
    for (const json& f : doc["features"])
        by_id[f["properties"]["n"].get<std::uint64_t>()].push_back(f["geometry"]);
    return by_id;
}

TEST(GeoPackageCurves, LinearisedAsGdalReadsThem) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    TempDir dir;
    std::string csv = "n,WKT\n";
    for (std::size_t i = 0; i < kWkt.size(); ++i)
        csv += std::to_string(i + 1) + ",\"" + kWkt[i] + "\"\n";
    dir.put("curves.csv", csv);
    const std::string path = dir.at("curves.gpkg");
    ASSERT_EQ(ogr2ogr({"-f", "GPKG", "-nln", "curves", "-a_srs", "EPSG:4326", "-oo",
                       "AUTODETECT_TYPE=YES", path, dir.at("curves.csv")}),
              "");

    // How many features GDAL reads as curves.
    auto listed = orvella::tests::run_gdal("ogrinfo", {"-ro", "-al", "-geom=SUMMARY", path});
    ASSERT_TRUE(listed) << listed.error();
    std::uint64_t curved = 0;
    {
        std::istringstream in(*listed);
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find_first_not_of(' ');
            if (at != 2) continue;
            const std::string head = line.substr(2);
            for (const char* word :
                 {"CIRCULARSTRING", "COMPOUNDCURVE", "CURVEPOLYGON", "MULTICURVE", "MULTISURFACE"})
                if (head.rfind(word, 0) == 0) ++curved;
        }
    }
    ASSERT_GT(curved, 0u);

    auto source = open_table(path);
    ASSERT_TRUE(source);
    const auto& warnings = source->info().warnings;
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), od::io::linearised_note(curved)),
              warnings.end());

    // Two dimensions as this reader keeps them: GDAL 3.6 writes no geometry
    // for a linearised curve with heights.
    const auto linear = peer(path, {"-nlt", "CONVERT_TO_LINEAR", "-dim", "XY"});
    const auto exploded =
        peer(path, {"-nlt", "CONVERT_TO_LINEAR", "-dim", "XY", "-explodecollections"});
    const od::FeatureQueryResult all = query(*source, 1000);
    EXPECT_EQ(all.unreadable, 0u);
    ASSERT_EQ(all.features.size(), kWkt.size());
    const std::size_t n_field = 0;
    ASSERT_EQ(source->info().fields.at(n_field).name, "n");
    std::uint64_t left_out = 0;
    for (const od::Feature& f : all.features) {
        const auto n = static_cast<std::uint64_t>(f.attrs[n_field].as_int().value_or(0));
        SCOPED_TRACE(kWkt.at(n - 1));
        ASSERT_TRUE(f.geometry);
        ASSERT_EQ(linear.count(n), 1u);
        const json& whole = linear.at(n).front();
        if (whole["type"] == "GeometryCollection") {
            // The kind with the most parts is kept, every part of it; the
            // others are counted.
            std::map<std::string, std::pair<std::size_t, std::size_t>> kinds;  // parts, vertices
            for (const json& g : exploded.at(n)) {
                auto& k = kinds[g["type"].get<std::string>()];
                ++k.first;
                k.second += geojson_vertices(g["coordinates"]);
            }
            ASSERT_EQ(kinds.count("LineString"), 1u);
            const auto& lines = kinds["LineString"];
            const auto* ml = std::get_if<geom::MultiLineString>(&f.geometry->value);
            ASSERT_NE(ml, nullptr);
            EXPECT_EQ(ml->lines.size(), lines.first);
            EXPECT_EQ(f.geometry->vertex_count(), lines.second);
            for (const auto& [type, k] : kinds)
                if (type != "LineString") left_out += k.first;
            continue;
        }
        // The same vertices, give or take the joints of compound pieces.
        const std::size_t want = geojson_vertices(whole["coordinates"]);
        EXPECT_NEAR(double(f.geometry->vertex_count()), double(want), 2.0);
        const geom::Extent ours = f.geometry->extent();
        const geom::Extent theirs = json_extent(whole["coordinates"]);
        EXPECT_NEAR(ours.min_x, theirs.min_x, 1e-9);
        EXPECT_NEAR(ours.min_y, theirs.min_y, 1e-9);
        EXPECT_NEAR(ours.max_x, theirs.max_x, 1e-9);
        EXPECT_NEAR(ours.max_y, theirs.max_y, 1e-9);
        const bool polygonal = whole["type"] == "Polygon" || whole["type"] == "MultiPolygon";
        EXPECT_EQ(f.geometry->layer_kind(),
                  polygonal ? geom::GeometryType::Polygon : geom::GeometryType::Polyline);
    }
    EXPECT_GT(left_out, 0u);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), od::io::mixed_collection_note(left_out)),
              warnings.end());
}

TEST(GeoPackageCurves, PlainTablesAreNotScanned) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    TempDir dir;
    dir.put("lines.csv", "n,WKT\n1,\"LINESTRING (0 0,1 1)\"\n");
    const std::string path = dir.at("lines.gpkg");
    ASSERT_EQ(ogr2ogr({"-f", "GPKG", "-nlt", "LINESTRING", "-a_srs", "EPSG:4326", path,
                       dir.at("lines.csv")}),
              "");
    auto source = open_table(path);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->info().warnings.empty());
    auto notes = source->reading_notes();
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(notes));
    EXPECT_TRUE(std::get<std::vector<std::string>>(notes).empty());
}

}  // namespace gpkg_curves_test
