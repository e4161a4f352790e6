// Curved geometries and mixed collections in a WKT column, read beside GDAL's
// CSV driver on the same file: the linearised vertices and extents
// (ogr2ogr -nlt CONVERT_TO_LINEAR), the parts of each collection
// (ogr2ogr -explodecollections) and the layer notes that count them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "curve_wkt.hpp"
#include "data/csv/csv.hpp"
#include "data/read/reasons.hpp"
#include "gdal_fixtures.hpp"
#include "geojson_counts.hpp"
#include "temp_dir.hpp"

namespace orvella::data {
namespace {

using nlohmann::json;

// The curve types beside a line and mixed collections, some holding arcs and
// one a collection.
const std::vector<std::string> kWkt = [] {
    // The order matters: a text's position plus one becomes its "n" in the file, and the test uses
    // that number to find the text again.
    std::vector<std::string> all = tests::curve_wkt();
    all.insert(all.end(),
               {"LINESTRING (0 0,1 1)",
                "GEOMETRYCOLLECTION (POINT (1 1),LINESTRING (0 0,1 1),LINESTRING (2 2,3 3,4 4))",
                "GEOMETRYCOLLECTION (POINT (1 1),CIRCULARSTRING (0 0,1 1,2 0),"
                "POLYGON ((0 0,1 0,1 1,0 0)),GEOMETRYCOLLECTION (POLYGON ((5 5,6 5,6 6,5 5))))",
                "GEOMETRYCOLLECTION (POINT (1 1),POINT (2 2),LINESTRING (0 0,1 1))"});
    return all;
}();

// GDAL's features of the file by the value of "n", with ogr2ogr's options.
std::map<std::int64_t, std::vector<json>> peer(const std::string& path,
                                               std::vector<std::string> options) {
    // Fifteen decimals keep the printed coordinates well within the 1e-9 tolerance used below, and
    // the linear type makes GDAL replace arcs with vertices, as the reader under test does.
    std::vector<std::string> args = {"-f",   "GeoJSON", "-lco", "COORDINATE_PRECISION=15",
                                     "-dim", "XY",      "-nlt", "CONVERT_TO_LINEAR"};
    args.insert(args.end(), options.begin(), options.end());
    // ogr2ogr takes the destination before the source; /vsistdout/ sends the GeoJSON to standard
    // output, where it can be captured.
    args.insert(args.end(), {"/vsistdout/", path});
    auto out = tests::run_gdal("ogr2ogr", args);
    EXPECT_TRUE(out.has_value()) << out.error();
    std::map<std::int64_t, std::vector<json>> by_n;
    // A failed run is already recorded, so an empty map is enough; the lookups with at() then
    // throw.
    if (!out) return by_n;
    const json doc = json::parse(*out);
    for (const json& f : doc["features"]) {
        const json& n = f["properties"]["n"];
        // The column may arrive as text or as a number, depending on how GDAL typed it. Several
        // geometries can share one n once collections are split, hence the list.
        by_n[n.is_string() ? std::stoll(n.get<std::string>()) : n.get<std::int64_t>()].push_back(
            f["geometry"]);
    }
    return by_n;
}

// Maps the reader's layer kinds to GeoJSON names. Only points tell single from multiple; lines and
// polygons give the single name either way, which matches the loop below where "Multi" is cut off.
const char* geojson_type(const geom::Geometry& g) {
    switch (g.layer_kind()) {
        case geom::GeometryType::Point:
            return std::holds_alternative<geom::Point>(g.value) ? "Point" : "MultiPoint";
        case geom::GeometryType::Polyline:
            return "LineString";
        default:
            return "Polygon";
    }
}

TEST(CsvCurves, WktColumnReadAsGdalReadsIt) {
    if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    tests::TempDir dir;
    // Each WKT is put in quotes because its commas would otherwise split the column.
    std::string csv = "n,WKT\n";
    for (std::size_t i = 0; i < kWkt.size(); ++i)
        csv += std::to_string(i + 1) + ",\"" + kWkt[i] + "\"\n";
    // GDAL needs a file, while the reader gets the same text straight from memory.
    const std::string path = dir.put("curves.csv", csv).string();

    // How many rows GDAL reads as curves.
    auto listed = tests::run_gdal("ogrinfo", {"-ro", "-al", "-geom=SUMMARY", path});
    ASSERT_TRUE(listed) << listed.error();
    std::uint64_t curved = 0;
    {
        std::istringstream in(*listed);
        std::string line;
        while (std::getline(in, line)) {
            // Geometry lines of the summary are indented by exactly two spaces; deeper lines
            // belong to something else.
            if (line.find_first_not_of(' ') != 2) continue;
            for (const char* word : {"CIRCULARSTRING", "COMPOUNDCURVE", "CURVEPOLYGON",
                                     "MULTICURVE", "MULTISURFACE", "GEOMETRYCOLLECTION"})
                if (line.compare(2, std::string(word).size(), word) == 0) ++curved;
        }
    }
    // A zero would mean the listing was not understood, and the note check below would prove
    // nothing.
    ASSERT_GT(curved, 0u);

    auto ours = csv::read_table(csv, "curves", DelimitedOptions{});
    ASSERT_TRUE(ours) << ours.error();
    // GDAL 3.6 writes no GeoJSON for a collection that holds arcs: those
    // are compared part by part.
    const auto linear = peer(path, {"-skipfailures"});
    const auto exploded = peer(path, {"-explodecollections"});
    const auto& features = ours->dataset.features();
    ASSERT_EQ(features.size(), kWkt.size());
    std::uint64_t left_out = 0, collections_with_arcs = 0;
    for (const Feature& f : features) {
        // A row without a number falls back to 0, and the lookup with index -1 then throws instead
        // of comparing against the wrong text.
        const auto n = f.attrs.at(0).as_int().value_or(0);
        SCOPED_TRACE(kWkt.at(static_cast<std::size_t>(n - 1)));
        ASSERT_TRUE(f.geometry);
        const std::string& text = kWkt.at(static_cast<std::size_t>(n - 1));
        if (text.starts_with("GEOMETRYCOLLECTION")) {
            // Every part of the kind kept, the others counted.
            std::map<std::string, std::pair<std::size_t, geom::Extent>> kinds;
            std::size_t parts = 0;
            // A collection inside a collection stays one part there.
            std::vector<json> pending = exploded.at(n);
            while (!pending.empty()) {
                // The value must be moved out before pop_back destroys the element. Parts come off
                // the end, but the order doesn't affect counts or extents.
                const json g = std::move(pending.back());
                pending.pop_back();
                std::string type = g.at("type").get<std::string>();
                if (type == "GeometryCollection") {
                    for (const json& inner : g.at("geometries")) pending.push_back(inner);
                    continue;
                }
                // A multi-part geometry counts as one part of its single kind.
                if (type.starts_with("Multi")) type = type.substr(5);
                auto& k = kinds[type];
                ++k.first;
                ++parts;
                tests::geojson_extent(g.at("coordinates"), k.second);
            }
            const char* kept = geojson_type(*f.geometry);
            // Ensures the kind exists, so the lookup below can't insert an empty entry.
            ASSERT_EQ(kinds.count(kept == std::string("MultiPoint") ? "Point" : kept), 1u);
            const auto& k = kinds[kept == std::string("MultiPoint") ? "Point" : kept];
            // The kept kind must be the most frequent, with ties allowed. For a point and two
            // lines the lines stay and one part is left out; for a point, an arc and two polygons,
            // one of them nested, the polygons stay and two are left out.
            for (const auto& [type, other] : kinds) EXPECT_LE(other.first, k.first) << type;
            const geom::Extent ours_box = f.geometry->extent();
            EXPECT_NEAR(ours_box.min_x, k.second.min_x, 1e-9);
            EXPECT_NEAR(ours_box.max_y, k.second.max_y, 1e-9);
            left_out += parts - k.first;
            if (text.find("CIRCULAR") != std::string::npos) ++collections_with_arcs;
            continue;
        }
        ASSERT_EQ(linear.count(n), 1u);
        const json& whole = linear.at(n).front();
        const std::size_t want = tests::geojson_vertices(whole["coordinates"]);
        // The two programs may divide an arc slightly differently, so the counts may differ by two
        // vertices, while the extents below must agree closely.
        EXPECT_NEAR(double(f.geometry->vertex_count()), double(want), 2.0);
        const geom::Extent mine = f.geometry->extent();
        geom::Extent theirs;
        tests::geojson_extent(whole["coordinates"], theirs);
        EXPECT_NEAR(mine.min_x, theirs.min_x, 1e-9);
        EXPECT_NEAR(mine.min_y, theirs.min_y, 1e-9);
        EXPECT_NEAR(mine.max_x, theirs.max_x, 1e-9);
        EXPECT_NEAR(mine.max_y, theirs.max_y, 1e-9);
    }
    // Collections GDAL lists as such count as curved only when they hold arcs.
    const std::uint64_t plain_collections =
        static_cast<std::uint64_t>(std::count_if(
            kWkt.begin(), kWkt.end(),
            [](const std::string& w) { return w.starts_with("GEOMETRYCOLLECTION"); })) -
        collections_with_arcs;
    const auto& w = ours->warnings;
    // The notes are searched by their full text, so a count that is off by one fails just like a
    // missing note.
    EXPECT_NE(std::find(w.begin(), w.end(), io::linearised_note(curved - plain_collections)),
              w.end());
    // Makes sure the data really leaves parts out, so the last note is checked with a real count.
    EXPECT_GT(left_out, 0u);
    EXPECT_NE(std::find(w.begin(), w.end(), io::mixed_collection_note(left_out)), w.end());
}

}  // namespace
}  // namespace orvella::data
