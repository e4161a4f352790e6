// The "crs" member of GeoJSON files written before RFC 7946: files made by
// ogr2ogr (-lco RFC7946=NO) in projected systems, their member given in each
// name form, read on every road a GeoJSON file takes and compared with where
// ogr2ogr puts the same features in longitude/latitude.
#include "data/geojson/geojson_crs.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "../../peer_lonlat.hpp"
#include "../../temp_dir.hpp"
#include "data/geojson/geojson.hpp"

namespace orvella::data {
namespace {

namespace ot = orvella::tests;

// Three features (a point, a line, a polygon) around a place, in
// longitude/latitude.
std::string features_around(double lon, double lat) {
    // The offsets reach at most 0.05 from the centre, so all three features fit in the box of 0.1
    // each way that the test below queries.
    auto pos = [&](double dx, double dy) { return ot::position_near(lon, lat, dx, dy); };
    // The order here matters, because positions are later compared feature by feature, by index.
    // The polygon ring starts and ends with the same position, which closes it.
    return ot::collection_of({
        R"({"type":"Point","coordinates":)" + pos(0, 0) + "}",
        R"({"type":"LineString","coordinates":[)" + pos(-0.05, -0.02) + "," + pos(0.03, 0.04) +
            "]}",
        R"({"type":"Polygon","coordinates":[[)" + pos(0, 0) + "," + pos(0.02, 0) + "," +
            pos(0.02, 0.01) + "," + pos(0, 0) + "]]}",
    });
}

// One row makes one file: features around lon/lat are projected into target, and the crs member
// may then be swapped for another spelling of the same system.
struct CrsCase {
    const char* what;
    double lon, lat;
    const char* target;  // the system ogr2ogr writes the file in
    // The member written in place of ogr2ogr's; empty keeps ogr2ogr's.
    std::string member;
    const char* code_text;  // the system the reader reports
};

// ogr2ogr writes each file and OGR also gives the expected positions, so no projected coordinates
// are typed in by hand. Every road must then agree with that one peer result.
TEST(GeoJsonCrsMember, EveryRoadPlacesTheFeaturesWhereOgr2ogrDoes) {
    if (!ot::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    // The name is pasted in without JSON escaping, so it must not hold quotes or backslashes.
    auto name_member = [](const std::string& name) {
        return R"({"type":"name","properties":{"name":")" + name + R"("}})";
    };
    // Each replacement member names the system that its row projects into. A member for another
    // system would leave the coordinates already in the file with the wrong meaning.
    const std::vector<CrsCase> cases = {
        {"URN as ogr2ogr writes it", -73.9, 40.75, "EPSG:2263", "", "EPSG:2263"},
        {"EPSG name form", 2.35, 48.85, "EPSG:2154", name_member("EPSG:2154"), "EPSG:2154"},
        {"web address form", 2.35, 48.85, "EPSG:2154",
         name_member("http://www.opengis.net/def/crs/EPSG/0/2154"), "EPSG:2154"},
        {"EPSG code member", -93.2, 44.9, "EPSG:26915",
         R"({"type":"EPSG","properties":{"code":26915}})", "EPSG:26915"},
        {"OGC CRS84", 10.5, 51.2, "EPSG:4326", name_member("urn:ogc:def:crs:OGC:1.3:CRS84"),
         "EPSG:4326"},
    };
    ot::TempDir tmp;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter keeps the cases apart in the shared directory: the first uses f0_ll.geojson
        // as source and f0.geojson as the projected file.
        const std::string stem = "f" + std::to_string(n++);
        const auto source = tmp.put(stem + "_ll.geojson", features_around(c.lon, c.lat)).string();
        const std::string path = tmp.at(stem + ".geojson");
        // RFC7946=NO is what makes ogr2ogr keep projected coordinates and write a crs member. The
        // destination path comes before the source path on its command line.
        ASSERT_TRUE(ot::run_gdal("ogr2ogr", {"-f", "GeoJSON", "-lco", "RFC7946=NO", "-s_srs",
                                             "EPSG:4326", "-t_srs", c.target, path, source}));
        // Only the member changes and the coordinates stay as projected. This must happen before
        // the peer and the reader open the path, so that both see the same member.
        if (!c.member.empty()) {
            auto doc = nlohmann::json::parse(ot::TempDir::read(path));
            doc["crs"] = nlohmann::json::parse(c.member);
            tmp.put(stem + ".geojson", doc.dump());
        }
        const auto peer = ot::ogr_lonlat_positions(path);
        ASSERT_TRUE(peer) << peer.error();
        ASSERT_EQ(peer->size(), 3u);

        // A failed ASSERT in this lambda leaves only the lambda, so the remaining roads are still
        // tried. Comparing the sizes first keeps the index into the peer list in range.
        auto check = [&](const std::vector<std::optional<geom::Geometry>>& ours) {
            ASSERT_EQ(ours.size(), peer->size());
            for (std::size_t i = 0; i < ours.size(); ++i)
                EXPECT_LT(ot::largest_gap(ot::coords_of(ours[i]), (*peer)[i]), 3.0)
                    << "feature " << i;
        };
        // A feature without geometry is kept as an empty optional, so the indexes still line up
        // with the peer's.
        auto geometries = [](const Dataset& d) {
            std::vector<std::optional<geom::Geometry>> out;
            for (const auto& f : d.features()) out.push_back(f.geometry);
            return out;
        };

        const auto whole = geojson::read(ot::TempDir::read(path), "w");
        ASSERT_TRUE(whole) << whole.error();
        // The streamed message is evaluated only on failure, so front() is not called on an empty
        // list.
        EXPECT_TRUE(whole->warnings.empty()) << whole->warnings.front();
        // The std::string makes this a comparison of characters, since two const char pointers
        // would compare by address.
        if (std::string(c.code_text) != "EPSG:4326") {
            ASSERT_TRUE(whole->dataset.crs);
            EXPECT_EQ(whole->dataset.crs->code_text(), c.code_text);
        }
        check(geometries(whole->dataset));

        const auto paged = geojson::read_file(path, "p", 64);
        ASSERT_TRUE(std::holds_alternative<TableRead>(paged));
        check(geometries(std::get<TableRead>(paged).dataset));

        // In place, read whole and walked from disk.
        for (const std::uint64_t whole_limit :
             {geojson::GeoJsonSource::kWholeReadLimit, std::uint64_t{0}}) {
            // A limit of 0 leaves no room for reading the file whole, so the second pass takes the
            // walk from disk.
            auto opened = geojson::GeoJsonSource::open(path, "s", whole_limit, 4096);
            ASSERT_TRUE(std::holds_alternative<geojson::GeoJsonSource>(opened))
                << std::get<DataError>(opened).to_text();
            const auto& src = std::get<geojson::GeoJsonSource>(opened);
            // This check also covers the EPSG:4326 row, which the dataset check above passes over.
            EXPECT_EQ(src.info().crs, c.code_text);
            // The extent is in longitude/latitude and holds the features.
            const geom::Extent e = src.info().extent;
            for (const auto& list : *peer)
                for (const auto& p : list) {
                    // The slack of 1e-4 degrees allows for small differences between the two
                    // transformations at the edges of the extent.
                    EXPECT_GT(p.x, e.min_x - 1e-4);
                    EXPECT_LT(p.x, e.max_x + 1e-4);
                    EXPECT_GT(p.y, e.min_y - 1e-4);
                    EXPECT_LT(p.y, e.max_y + 1e-4);
                }
            FeatureQuery q;
            q.limit = 100;
            // The box is in longitude/latitude although the file is projected. For the place 2.35,
            // 48.85 it runs from 2.25 to 2.45 and from 48.75 to 48.95.
            q.extent = geom::Extent{c.lon - 0.1, c.lat - 0.1, c.lon + 0.1, c.lat + 0.1};
            const auto chunk = src.read_chunk(q);
            ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(chunk));
            std::vector<std::optional<geom::Geometry>> got;
            for (const auto& f : std::get<FeatureQueryResult>(chunk).features)
                got.push_back(f.geometry);
            // Besides the positions, this demands that the query returns all three features in
            // file order.
            check(got);
            // A box elsewhere on earth meets none of them.
            q.extent = geom::Extent{c.lon + 20, c.lat - 30, c.lon + 21, c.lat - 29};
            const auto far = src.read_chunk(q);
            ASSERT_TRUE(std::holds_alternative<FeatureQueryResult>(far));
            EXPECT_TRUE(std::get<FeatureQueryResult>(far).features.empty());
        }
    }
}

// A member naming no system the reader knows is said, and the coordinates
// are read as longitude/latitude.
TEST(GeoJsonCrsMember, UnknownOrUnreadableMembersAreSaid) {
    // The text has no braces of the outer object. They are added in the loop, which puts the crs
    // member ahead of the features.
    const std::string body =
        R"("type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
        R"("geometry":{"type":"Point","coordinates":[1,2]}}])";
    // The member is raw JSON pasted into the document, so it must be valid JSON even where it
    // isn't a usable crs. The last row is a plain string instead of an object.
    struct Case {
        const char* member;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {R"({"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::999999"}})",
         "the crs member names urn:ogc:def:crs:EPSG::999999, which isn't a known coordinate "
         "system; read as longitude/latitude"},
        {R"({"type":"name","properties":{"name":"+proj=utm +zone=33"}})",
         "the crs member names +proj=utm +zone=33, which isn't a known coordinate system; read "
         "as longitude/latitude"},
        {R"({"type":"EPSG","properties":{"code":1}})",
         "the crs member gives an EPSG code that isn't known; read as longitude/latitude"},
        {R"({"type":"link","properties":{"href":"x.prj"}})",
         "the crs member of type link isn't supported (only names and EPSG codes); read as "
         "longitude/latitude"},
        {R"("EPSG:2263")", "the crs member isn't readable; read as longitude/latitude"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const auto read =
            geojson::read("{\"crs\":" + std::string(c.member) + "," + body + "}", "u");
        ASSERT_TRUE(read) << read.error();
        // Comparing the whole list demands exactly one warning with exactly this wording.
        EXPECT_EQ(read->warnings, std::vector<std::string>{c.warning});
        EXPECT_FALSE(read->dataset.crs);
        ASSERT_EQ(read->dataset.feature_count(), 1u);
        EXPECT_EQ(read->dataset.features()[0].geometry, geom::Geometry::point(1, 2));
    }
    // A long name is cut in the warning.
    const std::string long_name(5000, 'x');
    std::vector<std::string> warnings;
    // The doubled braces around the name make an object with one member. A single pair would make
    // an array of two strings.
    const nlohmann::json member = {{"type", "name"}, {"properties", {{"name", long_name}}}};
    EXPECT_FALSE(geojson::crs_member(&member, warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_LT(warnings[0].size(), 200u);
}

}  // namespace
}  // namespace orvella::data
