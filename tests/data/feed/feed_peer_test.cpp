// Feeds written by GDAL's GeoRSS driver (RSS and Atom, with the GeoRSS
// Simple, GML and W3C Basic Geo dialects), read here and compared with what
// ogrinfo reads from the same file: counts, coordinates, titles and
// descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/feed/feed.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace feed_peer_test {

using namespace orvella::data;
namespace geom = orvella::geom;

// Points, a line and a polygon; every coordinate lies within +-90 so that it
// reads as a position whichever way round a writer puts it.
std::string source_geojson(std::string_view text_field) {
    const std::string t(text_field);
    return R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"title":"Pt A",")" +
           t + R"(":"first <b>point</b> & more"},
 "geometry":{"type":"Point","coordinates":[-12.5,45.5]}},
{"type":"Feature","properties":{"title":"Pt B",")" +
           t + R"(":"second"},
 "geometry":{"type":"Point","coordinates":[0.125,-33.75]}},
{"type":"Feature","properties":{"title":"Line C",")" +
           t + R"(":"a line"},
 "geometry":{"type":"LineString","coordinates":[[1.5,2.25],[3,4],[5.125,-6]]}},
{"type":"Feature","properties":{"title":"Poly D",")" +
           t + R"(":"an area"},
 "geometry":{"type":"Polygon","coordinates":[[[10,10],[20,10],[20,20],[10,20],[10,10]]]}}
]})";
}

// One feature as ogrinfo -al lists it.
struct OgrFeature {
    std::string title;
    std::string text;             // the description or summary
    std::vector<double> numbers;  // the coordinates of its WKT, in order
    bool has_geometry = false;
};

std::vector<double> wkt_numbers(const std::string& wkt) {
    std::vector<double> out;
    static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    for (auto it = std::sregex_iterator(wkt.begin(), wkt.end(), number);
         it != std::sregex_iterator(); ++it)
        out.push_back(std::stod(it->str()));
    return out;
}

std::vector<OgrFeature> ogr_features(const std::string& listing, std::string_view text_field) {
    std::vector<OgrFeature> out;
    std::istringstream in(listing);
    std::string line;
    const std::string title_lead = "  title (String) = ";
    const std::string text_lead = "  " + std::string(text_field) + " (String) = ";
    while (std::getline(in, line)) {
        if (line.starts_with("OGRFeature(")) {
            out.emplace_back();
        } else if (out.empty()) {
            continue;
        } else if (line.starts_with(title_lead)) {
            out.back().title = line.substr(title_lead.size());
        } else if (line.starts_with(text_lead)) {
            out.back().text = std::string(orvella::base::text::trim(line.substr(text_lead.size())));
        } else if (line.starts_with("  POINT") || line.starts_with("  LINESTRING") ||
                   line.starts_with("  POLYGON")) {
            out.back().numbers = wkt_numbers(line.substr(line.find('(')));
            out.back().has_geometry = true;
        }
    }
    return out;
}

std::vector<double> our_numbers(const geom::Geometry& g) {
    std::vector<double> out;
    auto add = [&](const geom::Coord& c) {
        out.push_back(c.x);
        out.push_back(c.y);
    };
    if (const auto* p = std::get_if<geom::Point>(&g.value)) add(p->c);
    if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value))
        for (const auto& l : ml->lines)
            for (const auto& c : l) add(c);
    if (const auto* mp = std::get_if<geom::MultiPolygon>(&g.value))
        for (const auto& poly : mp->polygons)
            for (const auto& ring : poly)
                for (const auto& c : ring) add(c);
    return out;
}

TEST(FeedPeer, GdalGeoRssDialects) {
    if (!orvella::tests::gdal_program("ogr2ogr") || !orvella::tests::gdal_program("ogrinfo"))
        GTEST_SKIP() << "gdal-bin (ogr2ogr, ogrinfo) is not installed";
    orvella::tests::TempDir dir;
    for (const std::string format : {"RSS", "ATOM"}) {
        // GDAL's Atom schema has no description element; it writes a summary.
        const std::string text_field = format == "RSS" ? "description" : "summary";
        const auto source = dir.put(format + ".geojson", source_geojson(text_field));
        for (const std::string dialect : {"SIMPLE", "GML", "W3C_GEO"}) {
            SCOPED_TRACE(format + " " + dialect);
            const std::string out = dir.at(format + "_" + dialect + ".xml");
            auto made = orvella::tests::run_gdal(
                "ogr2ogr", {"-f", "GeoRSS", "-dsco", "FORMAT=" + format, "-dsco",
                            "GEOM_DIALECT=" + dialect, out, source.string()});
            ASSERT_TRUE(made) << made.error();
            // Left to itself GDAL takes its own Atom GML output for a GML file.
            auto listing = orvella::tests::run_gdal(
                "ogrinfo", {"--config", "GDAL_SKIP", "GML", "-ro", "-al", out});
            ASSERT_TRUE(listing) << listing.error();
            const auto peer = ogr_features(*listing, text_field);
            ASSERT_EQ(peer.size(), 4u) << *listing;

            std::string bytes = orvella::tests::TempDir::read(out);
            // GDAL leaves the georss prefix of its Atom GML output undeclared,
            // which no namespace-aware reader accepts; declare it as intended
            // (in memory only: ogrinfo has read the file as GDAL wrote it).
            if (bytes.find("georss:") != std::string::npos &&
                bytes.find("xmlns:georss") == std::string::npos) {
                const auto root = bytes.find("<feed ");
                ASSERT_NE(root, std::string::npos);
                bytes.insert(root + 6, "xmlns:georss=\"http://www.georss.org/georss\" ");
            }
            auto r = feed::read_document(
                out, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            ASSERT_TRUE(r) << r.error();
            std::map<std::string, const Feature*> ours;
            for (const auto& layer : *r)
                for (const Feature& f : layer.read.dataset.features())
                    ours[*f.attrs[0].as_text()] = &f;

            std::size_t placed = 0;
            for (const OgrFeature& p : peer) {
                SCOPED_TRACE(p.title);
                if (!p.has_geometry) {
                    EXPECT_FALSE(ours.contains(p.title));
                    continue;
                }
                ++placed;
                ASSERT_TRUE(ours.contains(p.title));
                const Feature& f = *ours[p.title];
                EXPECT_EQ(*f.attrs[2].as_text(), p.text);
                const auto mine = our_numbers(*f.geometry);
                ASSERT_EQ(mine.size(), p.numbers.size());
                for (std::size_t i = 0; i < mine.size(); ++i)
                    EXPECT_NEAR(mine[i], p.numbers[i], 1e-9) << i;
            }
            EXPECT_EQ(ours.size(), placed);
            // W3C Basic Geo places points only: the line and the polygon are unplaced.
            if (dialect == "W3C_GEO") {
                EXPECT_EQ(placed, 2u);
                EXPECT_EQ(r->front().read.warnings,
                          std::vector<std::string>{"2 items have no place and were left out"});
            } else {
                EXPECT_EQ(placed, 4u);
                EXPECT_TRUE(r->front().read.warnings.empty());
            }
        }
    }
}

}  // namespace feed_peer_test
