// The KML reader against files that GDAL's KML and LIBKML drivers write, with
// what GDAL itself reads back from the same files as the reference; and the
// styles of a hand-made document against what @tmcw/togeojson resolves.
//
// GDAL makes one layer per folder (here one, holding every geometry kind),
// while this reader makes one layer per geometry kind (points, lines,
// polygons); the comparison is therefore made kind by kind, in feature
// order. GDAL also adds fields of its own (tessellate, extrude, visibility)
// that have no counterpart here and are not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/dataset.hpp"
#include "data/io/vector_io.hpp"
#include "data/kml/kml.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "xml_writer_peers.hpp"

namespace kml_peer_test {

namespace od = orvella::data;
namespace kml = orvella::data::kml;
using orvella::geom::Coord;
using orvella::geom::GeometryType;
using orvella::tests::TempDir;

// Two features of each geometry kind, one single and one multi-part, so each of the three layers
// has two to compare. Properties are left out on purpose in places: code stands on the first point
// alone and islands has only a name, which makes the other columns null there. Area is 12.5 on one
// point and 1 on the other, so one column mixes a fractional and a whole number. The lake and the
// second island polygon each have a hole.
constexpr std::string_view kSource = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"Name":"Café","Description":"a <b>x</b>","pop":1200,"area":12.5,"label":"Ünïcode ét","code":"007"},
 "geometry":{"type":"Point","coordinates":[2.35,48.85]}},
{"type":"Feature","properties":{"Name":"multi","pop":-3,"area":1},
 "geometry":{"type":"MultiPoint","coordinates":[[1.125,2],[3,-4.5]]}},
{"type":"Feature","properties":{"Name":"road","Description":"d","pop":7,"area":0.25,"label":"l"},
 "geometry":{"type":"LineString","coordinates":[[-122.08,37.42],[-122.09,37.43],[-122.1,37.5]]}},
{"type":"Feature","properties":{"Name":"two roads","pop":8},
 "geometry":{"type":"MultiLineString","coordinates":[[[0.1,0.2],[0.3,0.4]],[[179.5,-89.5],[-179.5,89.5]]]}},
{"type":"Feature","properties":{"Name":"lake","pop":0,"area":-2.5e-3,"label":"Lac Léman"},
 "geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,4],[0,0]],[[1,1],[1,2],[2,2],[2,1],[1,1]]]}},
{"type":"Feature","properties":{"Name":"islands"},
 "geometry":{"type":"MultiPolygon","coordinates":[[[[10,10],[11,10],[11,11],[10,10]]],[[[20,20],[21,20],[21,21],[20,20]],[[20.2,20.1],[20.8,20.1],[20.8,20.7],[20.2,20.1]]]]}}
]})";

// The multi-part types share the kind of their single form, as the reader's layers do. Whatever is
// not a point or line type counts as a polygon, so callers should pass only the six plain GeoJSON
// types; a GeometryCollection would be taken for a polygon.
GeometryType kind_of(const std::string& geojson_type) {
    if (geojson_type == "Point" || geojson_type == "MultiPoint") return GeometryType::Point;
    if (geojson_type == "LineString" || geojson_type == "MultiLineString")
        return GeometryType::Polyline;
    return GeometryType::Polygon;
}

// Every position of a GeoJSON coordinate array, 2-D, in order.
void positions(const nlohmann::json& c, std::vector<Coord>& out) {
    // A position is told from a list of positions by its first element being a number. The array
    // [[1.125,2],[3,-4.5]] starts with an array, so it goes on to the loop below and yields two
    // coordinates. A third number, an altitude, is ignored.
    if (c.is_array() && !c.empty() && c[0].is_number()) {
        out.push_back(Coord{c[0].get<double>(), c[1].get<double>()});
        return;
    }
    // Recursion flattens any depth of nesting into one list. Ring and part boundaries are lost, so
    // a comparison of two such lists checks the order and values of the vertices, not where one
    // ring ends and the next starts.
    for (const auto& item : c) positions(item, out);
}

// The property of that name, ASCII case ignored; null when absent.
nlohmann::json property(const nlohmann::json& props, std::string_view name) {
    // The first match wins. A property that is present but holds a JSON null gives the same result
    // as one that is absent, which suits the caller: both must be a null value in our dataset.
    for (auto it = props.begin(); it != props.end(); ++it)
        if (orvella::base::text::eq_ignore_ascii_case(it.key(), name)) return it.value();
    return nullptr;
}

// Reads the same file a second time through ogr2ogr and checks each of our layers against the
// reference features of its kind. It returns void because the ASSERT macros need that; a failed
// one leaves this helper only, and the calling test goes on.
void compare_with_gdal(const std::string& path, const std::vector<od::OpenedLayer>& ours) {
    // /vsistdout/ is GDAL's virtual file for standard output, so the GeoJSON comes back as the
    // program's captured output and no second file is needed.
    const auto listed = orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", "/vsistdout/", path});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    const auto reference = nlohmann::json::parse(*listed);
    // The left name is looked up in GDAL's properties without regard to case, the right one in our
    // dataset. Each right name must exist in all layers, even where it has no value: neither line
    // feature has a code, yet the lines layer must still have that column, filled with nulls.
    const std::vector<std::pair<std::string, std::string>> compared = {
        {"Name", "name"},   {"Description", "description"},
        {"pop", "pop"},     {"area", "area"},
        {"label", "label"}, {"code", "code"}};

    // Sums the reference features that some layer accounted for. Without it a kind for which we
    // made no layer at all would go unnoticed, since the loop visits only the layers that exist.
    std::size_t total = 0;
    for (const od::OpenedLayer& layer : ours) {
        const od::Dataset& ds = layer.read.dataset;
        // The reference features of this layer's kind, in file order, so that index i means the
        // same feature on both sides. For the lines layer, source features 2 and 3 (counting from
        // 0) become 0 and 1.
        std::vector<nlohmann::json> theirs;
        for (const auto& f : reference["features"])
            if (kind_of(f["geometry"]["type"].get<std::string>()) == ds.geometry_type)
                theirs.push_back(f);
        // Must hold before the loop, which uses the index of a reference feature to reach into our
        // own features.
        ASSERT_EQ(ds.feature_count(), theirs.size()) << ds.name;
        total += theirs.size();
        for (std::size_t i = 0; i < theirs.size(); ++i) {
            const od::Feature& f = ds.features()[i];
            std::vector<Coord> want, got;
            positions(theirs[i]["geometry"]["coordinates"], want);
            ASSERT_TRUE(f.geometry.has_value());
            f.geometry->push_coords(got);
            ASSERT_EQ(got.size(), want.size()) << ds.name << " feature " << i;
            // The coordinates have been written as decimal text by the driver and parsed again, so
            // they are held to a small tolerance instead of exact equality.
            for (std::size_t k = 0; k < got.size(); ++k) {
                EXPECT_NEAR(got[k].x, want[k].x, 1e-9);
                EXPECT_NEAR(got[k].y, want[k].y, 1e-9);
            }
            for (const auto& [gdal_name, our_name] : compared) {
                const nlohmann::json expected = property(theirs[i]["properties"], gdal_name);
                const auto field = ds.field_index(our_name);
                ASSERT_TRUE(field.has_value()) << our_name;
                const od::Value& v = f.attrs[*field];
                // Covers both an absent property and a null one; our side must then hold a real
                // null, not an empty text or a zero.
                if (expected.is_null()) {
                    EXPECT_TRUE(v.is_null())
                        << our_name << " of feature " << i << ": " << v.to_text();
                } else if (expected.is_number()) {
                    // Integer and Double columns go through the same branch: as_f64 has to give a
                    // number for pop as well as for area, and the column types are checked
                    // separately in the test.
                    ASSERT_TRUE(v.as_f64().has_value()) << our_name;
                    EXPECT_NEAR(*v.as_f64(), expected.get<double>(), 1e-12) << our_name;
                } else {
                    ASSERT_NE(v.as_text(), nullptr) << our_name << " of feature " << i;
                    EXPECT_EQ(*v.as_text(), expected.get<std::string>()) << our_name;
                }
            }
        }
    }
    // For the source above this is 2 + 2 + 2 against 6.
    EXPECT_EQ(total, reference["features"].size());
}

// Has GDAL turn one GeoJSON source into KML with each driver, reads the result with our reader,
// checks layer names, column types, folder and styles, and then hands the layers to
// compare_with_gdal for the feature-by-feature check.
TEST(KmlPeer, GdalKmlAndLibkmlFiles) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
    TempDir dir;
    const std::string src = dir.put("source.geojson", kSource).string();
    // KML comes first because a GDAL without LIBKML leaves the whole test at the skip below; by
    // then the KML file has been checked in full.
    for (const std::string driver : {"KML", "LIBKML"}) {
        SCOPED_TRACE(driver);
        // The stem of this name comes back as the first part of the layer names checked below.
        const std::string out = dir.at("made_by_" + driver + ".kml");
        const auto made = orvella::tests::run_gdal("ogr2ogr", {"-f", driver, out, src});
        // Only the second driver may be missing, and only when the error text names it. A failure
        // of the KML driver, or another failure of LIBKML, falls through to the assertion.
        if (!made && driver == "LIBKML" && made.error().find("LIBKML") != std::string::npos)
            GTEST_SKIP() << "GDAL has no LIBKML driver: " << made.error();
        ASSERT_TRUE(made.has_value()) << made.error();
        // The span given to the reader is a view of this string, so the string has to stay alive
        // during the call.
        const std::string text = TempDir::read(out);
        auto layers = kml::read_document(
            out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        ASSERT_TRUE(layers.has_value()) << layers.error();
        // The checks below reach into the layers by position: 0 is points, 1 lines, 2 polygons.
        ASSERT_EQ(layers->size(), 3u);
        EXPECT_EQ((*layers)[0].read.dataset.name, "made_by_" + driver + " points");
        EXPECT_EQ((*layers)[2].read.dataset.name, "made_by_" + driver + " polygons");
        EXPECT_EQ((*layers)[0].read.skipped, 0u);
        // Types come from the values: pop is whole everywhere, area is not,
        // code keeps its leading zeros.
        const od::Dataset& points = (*layers)[0].read.dataset;
        EXPECT_EQ(points.fields[*points.field_index("pop")].ty, od::FieldType::Integer);
        EXPECT_EQ(points.fields[*points.field_index("area")].ty, od::FieldType::Double);
        EXPECT_EQ(points.fields[*points.field_index("code")].ty, od::FieldType::Text);
        // The KML driver puts its layer in a folder, LIBKML in a nested Document.
        EXPECT_EQ(points.features()[0].attrs[*points.field_index("folder")],
                  driver == "KML" ? od::Value::text("source") : od::Value::null());
        compare_with_gdal(out, *layers);
        if (driver == "KML") {
            // This driver gives lines and polygons one inline style: red
            // lines, no fill; identical styles share one class.
            const auto& lines = (*layers)[1];
            // Two line features but one entry: the style is stored per layer once, and features
            // refer to it by key.
            ASSERT_EQ(lines.styles.size(), 1u);
            EXPECT_EQ(lines.styles[0].key, "#inline-1");
            // The bytes run alpha, blue, green, red from high to low, as in KML colour text, so
            // 0xFF0000FF is opaque red and not opaque blue.
            EXPECT_EQ(lines.styles[0].style.stroke, 0xFF0000FFu);
            EXPECT_FALSE(lines.styles[0].style.filled);
            EXPECT_EQ((*layers)[2].styles, lines.styles);
            EXPECT_TRUE((*layers)[0].styles.empty());
        }
    }
}

// Shared styles, a StyleMap, an inline style, outline and fill switched off.
// togeojson follows the first styleUrl of a StyleMap whatever its key, where
// this reader follows the "normal" pair; the normal pair comes first here so
// that both readings agree (the KMZ test covers a highlight pair first).
constexpr std::string_view kStyled = R"(<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
<Style id="trail"><LineStyle><color>ff00ffff</color><width>4</width></LineStyle></Style>
<Style id="field"><PolyStyle><color>7f00ff00</color><outline>0</outline></PolyStyle></Style>
<Style id="empty"><PolyStyle><color>ff336699</color><fill>0</fill></PolyStyle><LineStyle><color>80102030</color></LineStyle></Style>
<StyleMap id="tm"><Pair><key>normal</key><styleUrl>#trail</styleUrl></Pair><Pair><key>highlight</key><styleUrl>#field</styleUrl></Pair></StyleMap>
<Folder><name>f</name>
<Placemark><name>Ridge</name><styleUrl>#tm</styleUrl><ExtendedData><Data name="len"><value>12</value></Data></ExtendedData>
  <LineString><coordinates>6.1,45.1 6.2,45.2 6.25,45.3</coordinates></LineString></Placemark>
<Placemark><name>Meadow</name><styleUrl>#field</styleUrl><Polygon><outerBoundaryIs><LinearRing>
  <coordinates>6,45 6.1,45 6.1,45.1 6,45</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>
<Placemark><name>Hollow</name><styleUrl>#empty</styleUrl><Polygon><outerBoundaryIs><LinearRing>
  <coordinates>7,45 7.1,45 7.1,45.1 7,45</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>
<Placemark><name>Pin</name><Style><IconStyle><color>ff0000ff</color><scale>2</scale></IconStyle></Style>
  <Point><coordinates>1.5,2.25</coordinates></Point></Placemark>
</Folder></Document></kml>)";

// "#rrggbb" of a colour whose low byte is red.
std::string css_colour(std::uint32_t c) {
    // Eight bytes are exactly enough: the hash sign, six hex digits and the terminating zero. The
    // trail colour ff00ffff has red ff, green ff and blue 00, which gives #ffff00.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c & 0xFFu, (c >> 8) & 0xFFu, (c >> 16) & 0xFFu);
    return buf;
}

// The high byte is alpha, scaled to 0..1 the way togeojson reports it. The field colour 7f00ff00
// gives 127 / 255, about 0.498.
double opacity(std::uint32_t c) {
    return static_cast<double>(c >> 24) / 255.0;
}

// Checks the exact wording for documents that yield no layer: which reasons are listed, in which
// order, and when there is no error at all. The number of skipped placemarks is taken from GDAL
// and not written into the test.
TEST(KmlPeer, NothingToDrawSaysWhatWasLeftOut) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
    TempDir dir;
    // Three placemarks that have no geometry but differ in what else they hold, so neither a
    // description nor an empty ExtendedData changes how they are counted.
    const std::string bare_body =
        "<Placemark><name>a</name></Placemark>"
        "<Placemark><name>b</name><description>x</description></Placemark>"
        "<Placemark><name>c</name><ExtendedData/></Placemark>";
    const auto document = [](const std::string& body) {
        return R"(<?xml version="1.0" encoding="UTF-8"?><kml xmlns="http://www.opengis.net/kml/2.2"><Document>)" +
               body + "</Document></kml>";
    };
    // The placemarks GDAL reads without a geometry are the ones counted.
    const std::string bare = dir.put("bare.kml", document(bare_body)).string();
    const auto listed = orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", "/vsistdout/", bare});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    std::size_t without_geometry = 0;
    const auto peer = nlohmann::json::parse(*listed);
    // Adds 1 for each feature whose geometry is a JSON null, the boolean being converted to a
    // number.
    for (const auto& f : peer["features"]) without_geometry += f["geometry"].is_null();
    // Had GDAL left such placemarks out of its output, the count would be 0 and the messages built
    // from it would prove nothing.
    ASSERT_GT(without_geometry, 0u);
    const std::string skipped = std::to_string(without_geometry) +
                                " placemarks without a geometry Orvella draws were skipped";
    // Stands for a reason the caller found before parsing. In the messages below the caller's
    // reasons come ahead of the reader's own count, separated by a semicolon.
    const std::vector<std::string> refused = {
        "scan (its picture a.png isn't in the file or beside it)"};
    const struct {
        const char* what;
        std::string text;
        std::vector<std::string> left_out;
        std::string error;  // "" for no layer and no error
    } cases[] = {
        {"placemarks without geometry",
         document(bare_body),
         {},
         bare + ": nothing to draw (" + skipped + ")"},
        {"and what the caller left out", document(bare_body), refused,
         bare + ": nothing to draw (" + refused[0] + "; " + skipped + ")"},
        {"the caller's reasons alone", document(""), refused,
         bare + ": nothing to draw (" + refused[0] + ")"},
        {"nothing at all", document(""), {}, ""},
    };
    // Each case goes through two entrances: the KML reader itself and the general opening by
    // content. All cases pass the same path, which opens the expected messages, while the content
    // parsed is the text of the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytes = orvella::base::text::as_bytes(c.text);
        auto r = kml::read_document(bare, bytes, c.left_out);
        // An empty error text in the table means success with an empty list of layers, so a
        // document with nothing in it and nothing left out is not an error for the KML reader.
        ASSERT_EQ(r.has_value(), c.error.empty());
        if (r)
            EXPECT_TRUE(r->empty());
        else
            EXPECT_EQ(r.error(), c.error);
        // The format table's opening says the same, or its plain words.
        auto opened = od::io::open_by_content(bare, bytes, c.left_out);
        // Opening by content has no such quiet result: no layers is an error there in all four
        // cases, with the bare words when no reason is known.
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().to_text(), c.error.empty() ? bare + ": nothing to draw" : c.error);
    }
    // With something drawn the same reasons are the first layer's notes.
    const std::string drawn = document(
        bare_body + "<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>");
    auto r = kml::read_document(bare, orvella::base::text::as_bytes(drawn));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->size(), 1u);
    // A note starts with the file's stem, where the errors above start with the whole path.
    EXPECT_EQ(r->front().read.warnings, std::vector<std::string>{"bare: " + skipped});
}

// Lets togeojson resolve the styles of the document above and checks that each feature's style key
// leads, through its layer's style list, to the same colours, widths and switches.
TEST(KmlPeer, StylesAsTogeojsonResolvesThem) {
    namespace peers = orvella::tests::xml_writers;
    if (!peers::have_togeojson()) GTEST_SKIP() << "node with @tmcw/togeojson is not installed";
    TempDir dir;
    const std::string path = dir.put("styled.kml", kStyled).string();
    const auto theirs = peers::togeojson_features(path, "kml");
    ASSERT_TRUE(theirs.has_value()) << theirs.error();
    auto layers = kml::read_document(
        path, std::span(reinterpret_cast<const std::uint8_t*>(kStyled.data()), kStyled.size()));
    ASSERT_TRUE(layers.has_value()) << layers.error();

    // Counts the features compared over all layers, for the final check that no togeojson feature
    // was left without a layer of its kind.
    std::size_t compared = 0;
    for (const od::OpenedLayer& layer : *layers) {
        const od::Dataset& ds = layer.read.dataset;
        std::size_t i = 0;
        for (const auto& f : *theirs) {
            // Features of other kinds are passed over without moving i, which counts within this
            // layer only.
            if (kind_of(f["geometry"]["type"].get<std::string>()) != ds.geometry_type) continue;
            ASSERT_LT(i, ds.feature_count());
            const od::Feature& ours = ds.features()[i++];
            const auto& props = f["properties"];
            SCOPED_TRACE(props["name"].get<std::string>());
            EXPECT_EQ(ours.attrs[*ds.field_index("name")],
                      od::Value::text(props["name"].get<std::string>()));
            std::vector<Coord> want, got;
            positions(f["geometry"]["coordinates"], want);
            ours.geometry->push_coords(got);
            // Exact equality is right here, unlike in the GDAL comparison: both sides parse the
            // same decimal text and no writer stands between them.
            EXPECT_EQ(got, want);

            // The style column holds the key of an entry in the layer's style list. A null here
            // would mean the feature lost its style, and all features of this document have one.
            const od::Value key = ours.attrs[*ds.field_index("style")];
            ASSERT_NE(key.as_text(), nullptr);
            const auto entry =
                std::find_if(layer.styles.begin(), layer.styles.end(),
                             [&](const kml::StyleEntry& e) { return e.key == *key.as_text(); });
            ASSERT_NE(entry, layer.styles.end());
            const kml::Style& st = entry->style;
            // Only what togeojson reports is compared. A property it leaves out is simply not
            // checked, which is why each group has its own condition.
            if (props.contains("stroke")) {
                ASSERT_TRUE(st.stroke);
                EXPECT_EQ(css_colour(*st.stroke), props["stroke"]);
                EXPECT_NEAR(opacity(*st.stroke), props["stroke-opacity"].get<double>(), 1e-9);
            }
            if (props.contains("stroke-width")) {
                EXPECT_EQ(st.width, props["stroke-width"].get<float>());
            }
            // Hollow has colour ff336699 with its fill switched off: our style keeps the colour,
            // so #996633 must still match, while filled is false and the opacity to expect is 0.
            if (props.contains("fill")) {
                ASSERT_TRUE(st.fill);
                EXPECT_EQ(css_colour(*st.fill), props["fill"]);
                // togeojson shows a fill switched off as a transparent one.
                EXPECT_NEAR(st.filled ? opacity(*st.fill) : 0.0,
                            props["fill-opacity"].get<double>(), 1e-9);
            }
            // Meadow's style sets outline to 0, which togeojson expresses as a stroke of opacity 0
            // instead of a separate switch.
            if (!st.outlined) {
                EXPECT_EQ(props["stroke-opacity"], 0);
            }
            if (props.contains("icon-color")) {
                ASSERT_TRUE(st.icon);
                EXPECT_EQ(css_colour(*st.icon), props["icon-color"]);
            }
            if (props.contains("icon-scale")) {
                EXPECT_EQ(st.scale, props["icon-scale"].get<float>());
            }
            // Only Ridge carries this value. The file holds it as the text 12, and the reader has
            // to turn it into an integer.
            if (props.contains("len")) {
                EXPECT_EQ(ours.attrs[*ds.field_index("len")], od::Value::integer(12));
            }
            ++compared;
        }
        // Catches features of ours that togeojson did not report, the opposite case of the bound
        // checked inside the loop.
        EXPECT_EQ(i, ds.feature_count());
    }
    EXPECT_EQ(compared, theirs->size());
}

}  // namespace kml_peer_test
