// OpenStreetMap extracts written by osmium from a hand-written OPL text
// (dense nodes, plain nodes, and locations on ways), read by this reader and
// compared with what GDAL's OSM driver reads from the same file: the same
// elements in each layer, by OSM id, with the same geometries.
//
// Known differences, by design: the column sets differ (GDAL's come from its
// osmconf.ini), GDAL names the layers "points", "lines" and "multipolygons"
// and gives closed ways of the multipolygons layer an `osm_way_id` where this
// reader keeps every id in `osm_id`. Ids of ways and relations are kept
// apart in the fixture so that the multipolygons layer's ids are unique.
// GDAL's default configuration ignores fewer keys (a node tagged only with
// source and note is a point to it, not to this reader), so the fixture has
// no such node; the unit tests cover the ignored keys.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/osm/layers.hpp"
#include "data/osm/pbf_writer.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace osm_peer_test {

namespace od = orvella::data;
namespace osm = orvella::data::osm;
namespace geom = orvella::geom;
using orvella::tests::TempDir;

constexpr const char* kOpl = R"(n1 x10.0 y50.0
n2 x10.001 y50.0
n3 x10.002 y50.001
n10 x10.01 y50.01
n11 x10.02 y50.01
n12 x10.02 y50.02
n13 x10.01 y50.02
n20 x11.0 y51.0
n21 x11.1 y51.0
n22 x11.1 y51.1
n23 x11.0 y51.1
n24 x11.02 y51.02
n25 x11.05 y51.02
n26 x11.05 y51.05
n27 x11.02 y51.05
n30 x12.0 y52.0
n31 x12.2 y52.0
n32 x12.2 y52.2
n33 x12.0 y52.2
n40 x13.0 y53.0
n41 x13.1 y53.0
n42 x13.1 y53.1
n100 Tname=Cafe,amenity=cafe,created_by=JOSM x10.0051234 y50.0051234
n101 Tcreated_by=JOSM x10.006 y50.006
n102 Tname=Q%22%uote,opening_hours=24/7 x10.007 y50.007
w1 Thighway=residential,name=Main Nn1,n2,n3
w2 Tbuilding=yes Nn10,n11,n12,n13,n10
w3 Tbarrier=fence Nn10,n11,n12,n13,n10
w4 Nn20,n21,n22,n23,n20
w5 Nn24,n25,n26,n27,n24
w6 Nn30,n31,n32
w7 Nn32,n33,n30
w8 Nn1,n2
w9 Tleisure=park Nn40,n41,n42,n40
r501 Ttype=multipolygon,landuse=grass Mw4@outer,w5@inner
r502 Ttype=boundary,boundary=administrative,admin_level=8,name=Town Mw6@outer,w7@
r503 Ttype=multipolygon,name=Broken Mw999@outer
r504 Ttype=route,route=bus Mw1@
r505 Ttype=multipolygon,leisure=park Mw9@outer
)";

using Rings = std::vector<std::vector<geom::Coord>>;  // every ring (or line) of a feature, in order

void json_rings(const nlohmann::json& g, Rings& out) {
    const std::string type = g["type"];
    const auto& c = g["coordinates"];
    auto line = [](const nlohmann::json& pts) {
        std::vector<geom::Coord> l;
        for (const auto& p : pts) l.push_back({p[0].get<double>(), p[1].get<double>()});
        return l;
    };
    if (type == "Point")
        out.push_back({{c[0].get<double>(), c[1].get<double>()}});
    else if (type == "LineString")
        out.push_back(line(c));
    else if (type == "MultiLineString" || type == "Polygon")
        for (const auto& l : c) out.push_back(line(l));
    else if (type == "MultiPolygon")
        for (const auto& p : c)
            for (const auto& l : p) out.push_back(line(l));
}

Rings our_rings(const geom::Geometry& g) {
    Rings out;
    if (const auto* p = std::get_if<geom::Point>(&g.value))
        out.push_back({p->c});
    else if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value))
        out = ml->lines;
    else
        for (const auto& poly : std::get<geom::MultiPolygon>(g.value).polygons)
            for (const auto& r : poly) out.push_back(r);
    return out;
}

// Id -> rings of one layer.
using Layer = std::map<std::int64_t, Rings>;

std::string run(const std::string& program, const std::vector<std::string>& args) {
    auto r = orvella::tests::run_program(program, args);
    return r.exited ? std::string() : program + " failed: " + r.output;
}

Layer gdal_layer(const TempDir& dir, const std::string& pbf, const std::string& layer) {
    const std::string out = dir.at(layer + ".geojson");
    auto r = orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", out, pbf, layer});
    EXPECT_TRUE(r) << r.error();
    Layer l;
    const auto j = nlohmann::json::parse(TempDir::read(out));
    for (const auto& f : j["features"]) {
        const auto& p = f["properties"];
        const bool relation = p.contains("osm_id") && p["osm_id"].is_string();
        const std::string id =
            relation ? p["osm_id"].get<std::string>() : p["osm_way_id"].get<std::string>();
        json_rings(f["geometry"], l[std::stoll(id)]);
    }
    return l;
}

std::map<std::string, Layer> our_layers(const std::string& path) {
    const std::string bytes = TempDir::read(path);
    auto r = osm::OsmPbfReader::read(
        path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(r) << r.error().to_text();
    std::map<std::string, Layer> out;
    if (!r) return out;
    for (const auto& l : *r) {
        const std::string& name = l.read.dataset.name;
        const std::string kind = name.substr(name.rfind(' ') + 1);
        for (const auto& f : l.read.dataset.features()) {
            EXPECT_TRUE(out[kind].emplace(*f.attrs[0].as_int(), our_rings(*f.geometry)).second)
                << kind << " repeats " << *f.attrs[0].as_int();
        }
    }
    EXPECT_EQ(r->front().read.skipped, 1u);  // relation 503, whose only way is missing
    return out;
}

void expect_same(const Layer& ours, const Layer& theirs, const std::string& what) {
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    for (const auto& [id, rings] : theirs) {
        const auto at = ours.find(id);
        ASSERT_NE(at, ours.end()) << what << " lacks " << id;
        ASSERT_EQ(at->second.size(), rings.size()) << what << " " << id;
        for (std::size_t r = 0; r < rings.size(); ++r) {
            ASSERT_EQ(at->second[r].size(), rings[r].size()) << what << " " << id << " ring " << r;
            for (std::size_t i = 0; i < rings[r].size(); ++i) {
                EXPECT_NEAR(at->second[r][i].x, rings[r][i].x, 1e-7) << what << " " << id;
                EXPECT_NEAR(at->second[r][i].y, rings[r][i].y, 1e-7) << what << " " << id;
            }
        }
    }
}

TEST(OsmPeer, OsmiumFilesReadAsGdalReadsThem) {
    const auto osmium = orvella::tests::gdal_program("osmium");
    if (!osmium) GTEST_SKIP() << "osmium (osmium-tool) is not installed";
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
    TempDir dir;
    const std::string opl = dir.put("in.opl", kOpl).string();
    const std::string dense = dir.at("dense.osm.pbf"), plain = dir.at("plain.osm.pbf"),
                      low = dir.at("low.osm.pbf");
    ASSERT_EQ(run(*osmium, {"cat", opl, "-o", dense}), "");
    ASSERT_EQ(run(*osmium, {"cat", opl, "-o", plain, "-f", "pbf,pbf_dense_nodes=false"}), "");
    // Locations on ways, without the untagged nodes: ways and relations then
    // stand on the ways' own coordinates.
    ASSERT_EQ(run(*osmium, {"add-locations-to-ways", opl, "-o", low}), "");

    std::map<std::string, Layer> theirs;
    for (const char* layer : {"points", "lines", "multipolygons"})
        theirs[layer] = gdal_layer(dir, dense, layer);
    // The fixture's expectations, so that a peer reading nothing cannot pass.
    EXPECT_EQ(theirs["points"].size(), 2u);         // 100, 102
    EXPECT_EQ(theirs["lines"].size(), 2u);          // 1, 3
    EXPECT_EQ(theirs["multipolygons"].size(), 4u);  // way 2, relations 501, 502, 505

    for (const std::string& file : {dense, plain, low}) {
        auto ours = our_layers(file);
        for (const char* layer : {"points", "lines", "multipolygons"})
            expect_same(ours[layer], theirs[layer], file + " " + layer);
    }
    // The quoted value stands escaped in other_tags.
    const std::string bytes = TempDir::read(dense);
    auto r = osm::OsmPbfReader::read(
        dense, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->front().read.dataset.name, "dense points");
    const auto& cafe = r->front().read.dataset.features()[0];
    EXPECT_EQ(*cafe.attrs[1].as_text(), "Cafe");
    EXPECT_TRUE(cafe.attrs[20].is_null());
    EXPECT_EQ(*r->front().read.dataset.features()[1].attrs[20].as_text(),
              R"("opening_hours"=>"24/7")");
    EXPECT_EQ(*r->front().read.dataset.features()[1].attrs[1].as_text(), "Q\"uote");
}

// A relation that names one way a thousand times: GDAL's OSM driver gives a
// multipolygon of a thousand equal polygons, this reader one. Every ring of
// GDAL's is the one ring read here.
TEST(OsmPeer, WayNamedAgainAndAgainIsTheRingGdalRepeats) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
    constexpr std::size_t kMembers = 1000;
    TempDir dir;
    const std::string path =
        dir.put("one.osm.pbf", orvella::tests::pbf::repeated_member_file(kMembers)).string();
    const Layer theirs = gdal_layer(dir, path, "multipolygons");
    ASSERT_EQ(theirs.size(), 1u);
    const Rings& gdal_rings = theirs.at(7);
    EXPECT_EQ(gdal_rings.size(), kMembers);  // GDAL keeps every copy

    const std::string bytes = TempDir::read(path);
    auto r = osm::OsmPbfReader::read(
        path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(r) << r.error().to_text();
    const Rings ours = our_rings(*r->front().read.dataset.features().front().geometry);
    ASSERT_EQ(ours.size(), 1u);
    for (const auto& ring : gdal_rings) {
        ASSERT_EQ(ring.size(), ours[0].size());
        for (std::size_t i = 0; i < ring.size(); ++i) {
            EXPECT_NEAR(ring[i].x, ours[0][i].x, 1e-7);
            EXPECT_NEAR(ring[i].y, ours[0][i].y, 1e-7);
        }
    }
    EXPECT_EQ(r->front().read.warnings,
              (std::vector<std::string>{"1 polygons had repeated rings, drawn once"}));
}

}  // namespace osm_peer_test
