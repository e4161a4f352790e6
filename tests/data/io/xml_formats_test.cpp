// The five XML vector formats through the opening roads: by extension, as
// .xml by their content, from a file on disk, and the order in which the
// content tests claim a document that more than one of them would take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/io/vector_io.hpp"
#include "temp_dir.hpp"

namespace xml_formats_test {

using namespace orvella::data;

std::span<const std::uint8_t> B(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::string kKml = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
  <Placemark><name>a</name><Point><coordinates>1,2</coordinates></Point></Placemark>
  <Placemark><name>b</name><Point><coordinates>3,4</coordinates></Point></Placemark>
  <Placemark><name>c</name><LineString><coordinates>0,0 1,1</coordinates></LineString></Placemark>
</Document></kml>)";

const std::string kGpx = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="45" lon="-122"><name>w</name></wpt>
  <rte><name>r</name><rtept lat="1" lon="2"/><rtept lat="3" lon="4"/></rte>
</gpx>)";

const std::string kGml = R"(<?xml version="1.0"?>
<gml:FeatureCollection xmlns:gml="http://www.opengis.net/gml" xmlns:ogr="http://ogr.maptools.org/">
  <gml:featureMember><ogr:Road><ogr:name>a</ogr:name><ogr:geometryProperty><gml:LineString>
    <gml:coordinates>0,0 1,1</gml:coordinates></gml:LineString></ogr:geometryProperty></ogr:Road></gml:featureMember>
  <gml:featureMember><ogr:Road><ogr:name>b</ogr:name><ogr:geometryProperty><gml:LineString>
    <gml:coordinates>2,2 3,3</gml:coordinates></gml:LineString></ogr:geometryProperty></ogr:Road></gml:featureMember>
</gml:FeatureCollection>)";

const std::string kLandXml = R"(<?xml version="1.0"?>
<LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2" version="1.2">
  <CgPoints><CgPoint name="1">200 100 5</CgPoint><CgPoint name="2">210 110 6</CgPoint></CgPoints>
</LandXML>)";

const std::string kRss = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:georss="http://www.georss.org/georss"><channel>
  <item><title>p</title><georss:point>45 -122</georss:point></item>
  <item><title>q</title><georss:line>1 2 3 4</georss:line></item>
  <item><title>r</title><georss:line>5 6 7 8</georss:line></item>
</channel></rss>)";

struct Layer {
    std::string name;
    std::size_t features;
    bool operator==(const Layer&) const = default;
};

void PrintTo(const Layer& l, std::ostream* os) {
    *os << l.name << " (" << l.features << ")";
}

std::vector<Layer> layers_of(const std::vector<OpenedLayer>& opened) {
    std::vector<Layer> out;
    for (const auto& l : opened)
        out.push_back({l.read.dataset.name, l.read.dataset.feature_count()});
    return out;
}

TEST(XmlFormats, OpenByExtensionAndByContent) {
    const std::vector<Layer> kml{{"trail points", 2}, {"trail lines", 1}};
    const std::vector<Layer> gpx{{"walk waypoints", 1}, {"walk routes", 1}};
    const std::vector<Layer> land{{"site points", 2}};
    const std::vector<Layer> feed{{"news points", 1}, {"news lines", 2}};
    struct Case {
        std::string name;
        const std::string* doc;
        std::vector<Layer> want;
    };
    const std::vector<Case> cases = {
        {"/in/trail.kml", &kKml, kml},
        {"/in/trail.xml", &kKml, kml},
        {"/in/walk.GPX", &kGpx, gpx},
        {"/in/walk.xml", &kGpx, gpx},
        {"/in/roads.gml", &kGml, {{"roads", 2}}},
        {"/in/site.landxml", &kLandXml, land},
        {"/in/site.xml", &kLandXml, land},
        {"/in/news.rss", &kRss, feed},
        {"/in/news.atom", &kRss, feed},
        {"/in/news.georss", &kRss, feed},
        {"/in/news.xml", &kRss, feed},
    };
    for (const Case& c : cases) {
        auto r = io::open_by_content(c.name, B(*c.doc));
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_text();
        EXPECT_EQ(layers_of(*r), c.want) << c.name;
        for (const auto& l : *r) EXPECT_EQ(l.read.dataset.source, c.name);
    }
}

TEST(XmlFormats, ContentTestsInTheirOrder) {
    const std::string not_read =
        ": an XML file Orvella doesn't read (it reads GeoRSS, LandXML, KML and GPX)";
    struct Case {
        std::string what;
        std::string doc;
        std::string first_layer;  // or the error text
        bool ok;
    };
    const std::string georss_item = "<item><georss:point>1 2</georss:point></item>";
    const std::vector<Case> cases = {
        // A LandXML root within the first 4,096 bytes wins over everything.
        {"landxml before kml",
         "<!-- <kml> <gpx> --><LandXML><CgPoints><CgPoint>1 2</CgPoint></CgPoints></LandXML>",
         "x points", true},
        // A feed that quotes KML and GPX is still a feed.
        {"feed before gpx",
         R"(<rss xmlns:georss="http://www.georss.org/georss"><!-- <gpx <kml -->)" + georss_item +
             "</rss>",
         "x points", true},
        // GPX is tried before KML.
        {"gpx before kml", R"(<gpx version="1.1"><!-- <kml --><wpt lat="1" lon="2"/></gpx>)",
         "x waypoints", true},
        {"late landxml", std::string(5000, ' ') + "<LandXML/>", "/in/x.xml" + not_read, false},
        {"plain news", R"(<rss version="2.0"><channel/></rss>)", "/in/x.xml" + not_read, false},
        {"gml is not read as xml", kGml, "/in/x.xml" + not_read, false},
        // A reader's own refusal passes through as a message.
        {"reader error", R"(<rss xmlns:georss="x"><item><title>t</title></item></rss>)",
         "/in/x.xml: no items with a place", false},
    };
    for (const Case& c : cases) {
        auto r = io::open_by_content("/in/x.xml", B(c.doc));
        if (c.ok) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().to_text();
            EXPECT_EQ(r->front().read.dataset.name, c.first_layer) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().kind(), DataError::Kind::Message) << c.what;
            EXPECT_EQ(r.error().to_text(), c.first_layer) << c.what;
        }
    }
}

TEST(XmlFormats, SingleLayerRoads) {
    orvella::tests::TempDir t;
    // Files whose extension the single-layer roads know keep the first layer
    // and name the others.
    auto kml = io::open_path(t.put("trail.kml", kKml));
    ASSERT_TRUE(kml) << kml.error().to_text();
    EXPECT_EQ(kml->dataset.name, "trail points");
    EXPECT_EQ(kml->dataset.source, (t.dir / "trail.kml").string());
    EXPECT_EQ(kml->warnings.back(), "trail.kml: read its first layer; it also holds trail lines");

    auto gpx = io::open_path(t.put("walk.gpx", kGpx));
    ASSERT_TRUE(gpx) << gpx.error().to_text();
    EXPECT_EQ(gpx->dataset.name, "walk waypoints");
    EXPECT_EQ(gpx->warnings.back(), "walk.gpx: read its first layer; it also holds walk routes");

    auto gml = io::open_vector_file("roads.gml", B(kGml));
    ASSERT_TRUE(gml) << gml.error().to_text();
    EXPECT_EQ(gml->dataset.feature_count(), 2u);

    // Feeds, LandXML and .xml files are opened only through the content road.
    for (const char* name : {"news.rss", "news.atom", "news.georss", "site.landxml", "news.xml"}) {
        const std::string ext = std::string(name).substr(std::string(name).rfind('.') + 1);
        auto by_path = io::open_path(t.put(name, kRss));
        ASSERT_FALSE(by_path) << name;
        EXPECT_EQ(by_path.error().to_text(), "unsupported file type: " + ext);
        auto by_bytes = io::open_vector_file(name, B(kRss));
        ASSERT_FALSE(by_bytes) << name;
        EXPECT_EQ(by_bytes.error().to_text(), "unsupported file type: " + ext);
    }
}

TEST(XmlFormats, ReadersThatFindNothing) {
    // A KML without placemarks gives no layer, which the opener refuses.
    auto empty = io::open_by_content("/in/e.kml", B("<kml><Document/></kml>"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_text(), "/in/e.kml: nothing to draw");
    auto not_utf8 = io::open_by_content("/in/b.georss", B("<rss>\xFF</rss>"));
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().to_text(), "/in/b.georss is not UTF-8 text");
}

}  // namespace xml_formats_test
