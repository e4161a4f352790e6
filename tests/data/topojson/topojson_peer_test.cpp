// A topology of several objects beside GDAL's TopoJSON driver: the same
// objects listed, and each one, asked for by name, read as GDAL reads that
// layer; a name no object has is refused with the names there are.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "data/gdal_rows.hpp"
#include "data/topojson/topojson.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace topojson_peer_test {

namespace topojson = orvella::data::topojson;
using orvella::tests::TempDir;

// Quantised arcs shared by polygons (one of them the reversed ring), lines
// and a multi-line, and positions of points; every object a collection, as
// GDAL makes one layer of each.
constexpr const char* kTopology = R"({"type":"Topology",
"transform":{"scale":[0.001,0.0005],"translate":[10,40]},
"arcs":[[[0,0],[1000,0],[0,1000],[-1000,0],[0,-1000]],[[2000,2000],[500,300],[200,-100]],
        [[0,0],[0,1000]]],
"objects":{
"zones":{"type":"GeometryCollection","geometries":[
  {"type":"Polygon","arcs":[[0]],"properties":{"name":"a","rank":1}},
  {"type":"Polygon","arcs":[[-1]],"properties":{"name":"b","rank":2}}]},
"roads":{"type":"GeometryCollection","geometries":[
  {"type":"LineString","arcs":[1],"properties":{"kind":"main"}},
  {"type":"MultiLineString","arcs":[[1],[-3]],"properties":{"kind":"side"}}]},
"wells":{"type":"GeometryCollection","geometries":[
  {"type":"Point","coordinates":[100,200],"properties":{"depth":3.5}},
  {"type":"Point","coordinates":[30,40],"properties":{"depth":7.25}}]}}})";

// The layer names `ogrinfo -ro` lists ("1: zones (Polygon)").
std::vector<std::string> gdal_layer_names(const std::string& path) {
    auto text = orvella::tests::run_gdal("ogrinfo", {"-ro", path});
    EXPECT_TRUE(text) << text.error();
    std::vector<std::string> out;
    if (!text) return out;
    const std::regex line(R"(^\d+: (.+?)( \([^()]*\))?$)");
    std::istringstream in(*text);
    std::string l;
    std::smatch m;
    while (std::getline(in, l))
        if (std::regex_match(l, m, line)) out.push_back(m[1]);
    return out;
}

TEST(TopoJsonPeer, ObjectsListAndReadByNameAsGdalDoes) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr (gdal-bin) is missing";
    TempDir dir;
    const std::string path = dir.put("places.topojson", kTopology).string();

    // Our layers are "{stem} {object}"; GDAL names them by the object.
    auto ours = topojson::layer_names(path, kTopology);
    ASSERT_TRUE(ours) << ours.error();
    const std::string stem = "places ";
    std::vector<std::string> objects;
    for (const std::string& name : *ours) {
        ASSERT_TRUE(name.starts_with(stem)) << name;
        objects.push_back(name.substr(stem.size()));
    }
    std::vector<std::string> theirs = gdal_layer_names(path);
    std::sort(objects.begin(), objects.end());
    std::sort(theirs.begin(), theirs.end());
    ASSERT_EQ(theirs.size(), 3u);
    EXPECT_EQ(objects, theirs);

    for (const std::string& object : theirs) {
        SCOPED_TRACE(object);
        // By the object's name, or by the layer's name in any letter case.
        for (const std::string& asked : {object, "PLACES " + object}) {
            auto read = topojson::read(path, kTopology, asked);
            ASSERT_TRUE(read) << read.error();
            ASSERT_EQ(read->size(), 1u);
            EXPECT_EQ((*read)[0].dataset.name, stem + object);
            const std::string out = dir.at(object + ".geojson");
            auto run = orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", out, path, object});
            ASSERT_TRUE(run) << run.error();
            const auto gdal = nlohmann::json::parse(TempDir::read(out));
            orvella::tests::expect_rows_as_gdal((*read)[0].dataset, gdal["features"]);
        }
    }

    auto refused = topojson::read(path, kTopology, std::string("lakes"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), path +
                                   ": no layer 'lakes' (layers: places roads, places wells, "
                                   "places zones)");
    // Without a name, every object.
    auto all = topojson::read(path, kTopology);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->size(), 3u);
}

}  // namespace topojson_peer_test
