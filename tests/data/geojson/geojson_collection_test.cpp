// GeometryCollections read beside GDAL: a document written by hand and one
// that ogr2ogr derived from a KML file whose placemarks mix kinds in a
// MultiGeometry. Every member's parts must arrive, kind by kind, as ogr2ogr
// -explodecollections lists them for the same feature.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "data/geojson/geojson.hpp"
#include "data/read/reasons.hpp"
#include "gdal_fixtures.hpp"
#include "geojson_counts.hpp"
#include "temp_dir.hpp"

namespace geojson_collection_test {

namespace od = orvella::data;
namespace geom = orvella::geom;
using nlohmann::json;
using orvella::tests::TempDir;

// Parts and vertices of one kind.
struct Tally {
    std::size_t parts = 0;
    std::size_t vertices = 0;
    bool operator==(const Tally&) const = default;
};
// By feature label ("n") and kind (Point, Polyline, Polygon).
using Tallies = std::map<std::pair<std::string, std::string>, Tally>;

using orvella::tests::geojson_vertices;

// Adds the parts of a GeoJSON geometry GDAL wrote: a collection left whole
// by the explode (one level deep) counts its members, a multi-geometry its parts.
void tally(const json& g, Tally (&by_kind)[3]) {
    const std::string type = g["type"].get<std::string>();
    if (type == "GeometryCollection") {
        for (const json& m : g["geometries"]) tally(m, by_kind);
        return;
    }
    const int kind = type.find("Point") != std::string::npos        ? 0
                     : type.find("LineString") != std::string::npos ? 1
                                                                    : 2;
    by_kind[kind].parts += type.rfind("Multi", 0) == 0 ? g["coordinates"].size() : 1;
    by_kind[kind].vertices += geojson_vertices(g["coordinates"]);
}

// The parts GDAL explodes each feature into.
Tallies peer_tallies(const std::string& path) {
    auto out =
        orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", "-explodecollections", "-lco",
                                             "COORDINATE_PRECISION=15", "/vsistdout/", path});
    EXPECT_TRUE(out.has_value()) << out.error();
    Tallies t;
    if (!out) return t;
    static const char* const kNames[] = {"Point", "Polyline", "Polygon"};
    const json doc = json::parse(*out);
    for (const json& f : doc["features"]) {
        if (f["geometry"].is_null()) continue;
        Tally by_kind[3];
        tally(f["geometry"], by_kind);
        for (int k = 0; k < 3; ++k) {
            if (by_kind[k].parts == 0) continue;
            Tally& sum = t[{f["properties"]["n"].get<std::string>(), kNames[k]}];
            sum.parts += by_kind[k].parts;
            sum.vertices += by_kind[k].vertices;
        }
    }
    return t;
}

std::size_t parts_of(const geom::Geometry& g) {
    if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value)) return mp->points.size();
    if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value)) return ml->lines.size();
    if (const auto* ma = std::get_if<geom::MultiPolygon>(&g.value)) return ma->polygons.size();
    return 1;
}

template <class Features>
Tallies our_tallies(const Features& features, std::size_t n_field) {
    Tallies t;
    for (const od::Feature& f : features) {
        if (!f.geometry) continue;
        const auto label = f.attrs[n_field].as_text();
        Tally& k = t[{label ? std::string(*label) : std::string(),
                      geom::geometry_type_name(f.geometry->layer_kind())}];
        k.parts += parts_of(*f.geometry);
        k.vertices += f.geometry->vertex_count();
    }
    return t;
}

void PrintTo(const Tally& t, std::ostream* os) {
    *os << t.parts << " parts/" << t.vertices;
}

constexpr const char* kDocument = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"n":"two polygons"},"geometry":{"type":"GeometryCollection","geometries":[
  {"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]]},
  {"type":"Polygon","coordinates":[[[10,10],[14,10],[14,14],[10,10]],[[11,11],[12,11],[12,12],[11,11]]]}]}},
{"type":"Feature","properties":{"n":"mixed"},"geometry":{"type":"GeometryCollection","geometries":[
  {"type":"Point","coordinates":[1,2]},
  {"type":"LineString","coordinates":[[0,0],[1,1],[2,0]]},
  {"type":"MultiPoint","coordinates":[[5,5],[6,6]]},
  {"type":"Polygon","coordinates":[[[20,20],[21,20],[21,21],[20,20]]]}]}},
{"type":"Feature","properties":{"n":"nested"},"geometry":{"type":"GeometryCollection","geometries":[
  {"type":"LineString","coordinates":[[0,0],[1,1]]},
  {"type":"GeometryCollection","geometries":[
    {"type":"MultiLineString","coordinates":[[[2,2],[3,3]],[[4,4],[5,5],[6,6]]]},
    {"type":"Point","coordinates":[7,7]}]}]}},
{"type":"Feature","properties":{"n":"plain"},"geometry":{"type":"Point","coordinates":[8,9]}}
]})";

// A KML placemark whose MultiGeometry holds a point, two lines and a polygon;
// ogr2ogr writes it to GeoJSON as one GeometryCollection.
constexpr const char* kKml = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
<Placemark><name>trail</name><MultiGeometry>
  <Point><coordinates>10,50</coordinates></Point>
  <LineString><coordinates>10,50 11,51 12,50</coordinates></LineString>
  <LineString><coordinates>12,50 13,49</coordinates></LineString>
  <Polygon><outerBoundaryIs><LinearRing><coordinates>10,40 11,40 11,41 10,40</coordinates></LinearRing></outerBoundaryIs></Polygon>
</MultiGeometry></Placemark>
<Placemark><name>spot</name><Point><coordinates>1,2</coordinates></Point></Placemark>
</Document></kml>)";

TEST(GeoJsonCollections, EveryMemberKeptAsGdalExplodesThem) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
    TempDir dir;
    const std::string hand = dir.put("hand.geojson", kDocument).string();
    dir.put("placemarks.kml", kKml);
    const std::string from_kml = dir.at("from_kml.geojson");
    ASSERT_TRUE(orvella::tests::run_gdal(
        "ogr2ogr", {"-f", "GeoJSON", "-sql", "SELECT name AS n FROM placemarks", from_kml,
                    dir.at("placemarks.kml")}));
    for (const std::string& path : {hand, from_kml}) {
        SCOPED_TRACE(path);
        const Tallies peer = peer_tallies(path);
        ASSERT_FALSE(peer.empty());

        // The whole read: one feature per kind, each with the properties.
        auto read = od::geojson::read_file(path, "layer");
        ASSERT_TRUE(std::holds_alternative<od::TableRead>(read));
        const od::TableRead& table = std::get<od::TableRead>(read);
        EXPECT_TRUE(table.warnings.empty());
        ASSERT_EQ(table.dataset.fields.at(0).name, "n");
        EXPECT_EQ(our_tallies(table.dataset.features(), 0), peer);

        // In place: a feature keeps its kind with the most parts, and the note
        // counts the parts of the other kinds.
        auto opened = od::geojson::GeoJsonSource::open(path, "layer");
        ASSERT_TRUE(std::holds_alternative<od::geojson::GeoJsonSource>(opened));
        const auto& source = std::get<od::geojson::GeoJsonSource>(opened);
        auto answer = source.query(od::FeatureQuery{std::nullopt, 1000});
        ASSERT_TRUE(std::holds_alternative<od::FeatureQueryResult>(answer));
        const Tallies in_place = our_tallies(std::get<od::FeatureQueryResult>(answer).features, 0);
        std::map<std::string, std::tuple<std::string, Tally, std::size_t>> best;  // by label
        for (const auto& [key, tally] : peer) {
            auto& [kind, kept, all] = best[key.first];
            all += tally.parts;
            // Ties go to the later kind: Point < Polygon < Polyline by name is
            // not that order, so the order is spelled out.
            const auto rank = [](const std::string& k) {
                return k == "Point" ? 0 : k == "Polyline" ? 1 : 2;
            };
            if (kind.empty() || tally.parts > kept.parts ||
                (tally.parts == kept.parts && rank(key.second) > rank(kind))) {
                kind = key.second;
                kept = tally;
            }
        }
        Tallies want;
        std::size_t left_out = 0;
        for (const auto& [label, b] : best) {
            const auto& [kind, kept, all] = b;
            want[{label, kind}] = kept;
            left_out += all - kept.parts;
        }
        EXPECT_EQ(in_place, want);
        ASSERT_GT(left_out, 0u);
        EXPECT_EQ(source.info().warnings,
                  std::vector<std::string>{od::io::mixed_collection_note(left_out)});
    }
}

}  // namespace geojson_collection_test
