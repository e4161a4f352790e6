// Reading KML documents into layers: coordinates, geometry kinds, styles,
// attributes, folders, limits and the errors of bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "data/kml/kml.hpp"
#include "data/read/limits.hpp"
#include "data/zip/zip.hpp"
#include "memory_cap.hpp"

namespace kml_read_test {

namespace od = orvella::data;
namespace kml = orvella::data::kml;
using od::Value;
using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::GeometryType;

// Returns a view over the caller's characters, not a copy, so the text must outlive the span. The
// cast only changes how the same bytes are viewed, since the readers take raw bytes and may get a
// zip archive or invalid UTF-8 as well as XML.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The body becomes the content of one Document. Both namespaces are declared here, so bodies can
// use gx: elements such as gx:Track without declaring the prefix themselves. The body must be
// well-formed on its own, because it is pasted in without escaping.
std::string doc(std::string_view body) {
    return std::string(
               R"(<?xml version="1.0" encoding="UTF-8"?><kml xmlns="http://www.opengis.net/kml/2.2" )"
               R"(xmlns:gx="http://www.google.com/kml/ext/2.2"><Document>)") +
           std::string(body) + "</Document></kml>";
}

// The path supplies the layer names, so its default makes them start with "trail". A failed read
// is recorded as a failure but still returns an empty vector, so callers assert the layer count
// before they index into the result.
std::vector<od::OpenedLayer> read(std::string_view body,
                                  std::string_view path = "/data/trail.kml") {
    // The document text needs a name here: the span handed to the reader points into it and must
    // stay valid for the whole call.
    const std::string text = doc(body);
    auto r = kml::read_document(path, bytes_of(text));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? std::move(*r) : std::vector<od::OpenedLayer>{};
}

// The value of a field of a feature by field name.
Value value(const od::Dataset& ds, std::size_t feature, std::string_view field) {
    // A missing field fails the expectation as well as returning null. Without that, a check that
    // expects null would pass even if the field itself had disappeared.
    const auto i = ds.field_index(field);
    EXPECT_TRUE(i.has_value()) << field;
    return i ? ds.features()[feature].attrs[*i] : Value::null();
}

// Turns the style attribute into an optional key. A null attribute becomes nullopt, so one table
// can list styled and unstyled features side by side.
std::optional<std::string> style_of(const od::Dataset& ds, std::size_t feature) {
    const Value v = value(ds, feature, "style");
    if (!v.as_text()) return std::nullopt;
    return *v.as_text();
}

TEST(KmlCoordinates, PiecesAndTuples) {
    struct Case {
        std::string text;
        std::vector<Coord> want;
    };
    // Whitespace splits the text into pieces and commas split a piece into parts; the first two
    // parts are x and y and the rest is ignored. A bad piece is dropped alone, without losing its
    // neighbours. The range limits are inclusive: 180,90 and -180,-90 stay, while 200,10 and 10,95
    // go. Non-finite numbers are dropped too, so of "12 a,b 1,x inf,0 nan,0 0,NaN 1e1,+2.5" only
    // {10, 2.5} is left.
    const std::vector<Case> cases = {
        {"-122.1,37.4,0 -122.2,37.5,0", {{-122.1, 37.4}, {-122.2, 37.5}}},
        {"-122.1, 37.4", {}},  // first piece has no y, second no comma
        {"  -122.08,37.42,0 \n\t -122.09,37.43  ", {{-122.08, 37.42}, {-122.09, 37.43}}},
        {"1,2\u00a03,4", {{1, 2}, {3, 4}}},  // no-break space separates
        {"1,2\u20033,4", {{1, 2}, {3, 4}}},  // em space too
        {"1,2\u200b3,4", {}},                // a zero-width space does not: "2\u200b3" is no number
        {"1,2,3,4", {{1, 2}}},               // one piece: only its first two parts count
        {"10,20,30,40", {{10, 20}}},
        {"200,10 10,95 5,5 -181,0 0,-91 180,90 -180,-90", {{5, 5}, {180, 90}, {-180, -90}}},
        {"12 a,b 1,x inf,0 nan,0 0,NaN 1e1,+2.5", {{10, 2.5}}},
        {"", {}},
        {" \n\t ", {}},
        {".5,5. -0,-0", {{0.5, 5}, {-0.0, -0.0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(kml::parse_coordinates(c.text), c.want) << c.text;
}

TEST(KmlCoordinates, TrackCoordAndColour) {
    // The function takes an XML element rather than a string, so each sample is first parsed as a
    // tiny document of its own.
    auto parse = [](std::string_view text) {
        const std::string x = "<coord>" + std::string(text) + "</coord>";
        auto d = orvella::base::xml::parse_document(x, {});
        EXPECT_TRUE(d.has_value());
        return kml::parse_track_coord(d->root());
    };
    EXPECT_EQ(parse(" 200 95 10 extra"), (Coord{200, 95}));  // no range test for tracks
    // Track positions are separated by whitespace, unlike coordinates, which use commas. That is
    // why "1,2 3" fails below: its first part is "1,2", which is no number.
    EXPECT_EQ(parse("1.5 -2"), (Coord{1.5, -2}));
    EXPECT_FALSE(parse("1"));
    EXPECT_FALSE(parse("1 inf"));
    EXPECT_FALSE(parse("1,2 3"));

    struct Colour {
        std::string text;
        std::optional<std::uint32_t> want;
    };
    // Leading hash signs are stripped, then exactly eight characters are read as hex and anything
    // after them is ignored, so "#ff0000ffzz" gives 0xFF0000FF. Fewer than eight is no colour. A
    // plus sign takes one of the eight places, leaving seven digits: "+fffffff" is 0x0FFFFFFF. A
    // minus sign, an inner space or an "0x" prefix makes the text invalid. The digits keep their
    // written order, which in KML is alpha, blue, green, red.
    const std::vector<Colour> colours = {
        {"7f00ff00", 0x7F00FF00u},   {"#ff0000ffzz", 0xFF0000FFu}, {"fff", std::nullopt},
        {"##FFFFFFFF", 0xFFFFFFFFu}, {"+fffffff", 0x0FFFFFFFu},    {"-fffffff", std::nullopt},
        {"ff00 0ff", std::nullopt},  {"0x00ff00", std::nullopt},
    };
    for (const Colour& c : colours) EXPECT_EQ(kml::parse_colour(c.text), c.want) << c.text;
}

TEST(KmlStyle, ReadAndClamp) {
    struct Case {
        std::string body;
        kml::Style want;
    };
    // Starts from a default style and changes only what the case names, so the comparison also
    // proves that the remaining properties kept their defaults.
    const auto style = [](auto edit) {
        kml::Style s;
        edit(s);
        return s;
    };
    // Widths are clamped to 0..50 (80 becomes 50, -3 becomes 0) and icon scales to 0.1..10 (0
    // becomes 0.1, 11 becomes 10). Values that are not finite as a float, such as 1e40 or nan, are
    // not clamped but ignored, which leaves the default. The flags accept both "false" and "0",
    // with spaces around them, and an empty outline element changes nothing.
    const std::vector<Case> cases = {
        {"", kml::Style{}},
        {"<LineStyle><color>ff0000ff</color><width>80</width></LineStyle>",
         style([](kml::Style& s) {
             s.stroke = 0xFF0000FFu;
             s.width = 50.0f;
         })},
        {"<LineStyle><width>-3</width></LineStyle>", style([](kml::Style& s) { s.width = 0.0f; })},
        {"<LineStyle><width>1e40</width></LineStyle><IconStyle><scale>nan</scale></IconStyle>",
         kml::Style{}},
        {"<IconStyle><color>80ffffff</color><scale>0</scale></IconStyle>", style([](kml::Style& s) {
             s.icon = 0x80FFFFFFu;
             s.scale = 0.1f;
         })},
        {"<IconStyle><scale>11</scale></IconStyle>", style([](kml::Style& s) { s.scale = 10.0f; })},
        {"<PolyStyle><fill>false</fill><outline>0</outline><color>7f00ff00</color></PolyStyle>",
         style([](kml::Style& s) {
             s.outlined = false;
             s.fill = 0x7F00FF00u;
         })},
        {"<PolyStyle><fill> 0 </fill><outline></outline></PolyStyle>",
         style([](kml::Style& s) { s.filled = false; })},
    };
    for (const Case& c : cases) {
        const std::string text =
            "<Style xmlns=\"http://www.opengis.net/kml/2.2\">" + c.body + "</Style>";
        auto d = orvella::base::xml::parse_document(text, {});
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(kml::read_style(d->root()), c.want) << c.body;
    }
}

TEST(KmlSteps, RingsKindsFieldsFolders) {
    // Five inner rings are offered and one is good. The first has only two positions, the fourth
    // is spelled with a capital I, and the fifth sits inside another element instead of directly
    // under Polygon.
    const std::string polygon = R"(<Polygon>
        <outerBoundaryIs><LinearRing><coordinates>0,0 4,0 4,4 0,0</coordinates></LinearRing></outerBoundaryIs>
        <innerBoundaryIs><LinearRing><coordinates>1,1 2,2</coordinates></LinearRing></innerBoundaryIs>
        <innerBoundaryIs><LinearRing><coordinates>1,1 2,1 2,2 1,1</coordinates></LinearRing></innerBoundaryIs>
        <InnerBoundaryIs><LinearRing><coordinates>1,1 3,1 3,3 1,1</coordinates></LinearRing></InnerBoundaryIs>
        <extra><innerBoundaryIs><LinearRing><coordinates>1,1 3,1 3,3 1,1</coordinates></LinearRing></innerBoundaryIs></extra>
      </Polygon>)";
    auto d = orvella::base::xml::parse_document(polygon, {});
    ASSERT_TRUE(d.has_value());
    // The list already holds one empty ring in the outer ring's place. Inner rings are appended
    // after it, so the surviving one lands at index 1 and the size is 2.
    std::vector<std::vector<Coord>> rings{{}};
    kml::collect_inner_rings(d->root(), rings);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_EQ(rings[1], (std::vector<Coord>{{1, 1}, {2, 1}, {2, 2}, {1, 1}}));

    using K = kml::LayerKind;
    const K points{GeometryType::Point, "points"}, lines{GeometryType::Polyline, "lines"},
        polygons{GeometryType::Polygon, "polygons"};
    const Geometry mpoly(orvella::geom::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}}}}});
    const Geometry pt = Geometry::point(1, 2);
    const Geometry mpt(orvella::geom::MultiPoint{{{1, 2}, {3, 4}}});
    // The result follows the fixed order of kinds, not the order of the geometries: the polygon
    // comes first in the input, yet points lead the output. Two multipoints give one kind, since a
    // Point and a MultiPoint share the points layer.
    EXPECT_EQ(kml::layer_kinds(std::vector<Geometry>{mpoly, pt}),
              (std::vector<K>{points, polygons}));
    EXPECT_EQ(kml::layer_kinds(std::vector<Geometry>{mpt, mpt}), (std::vector<K>{points}));
    EXPECT_TRUE(kml::layer_kinds({}).empty());
    (void)lines;

    // The four built-in fields come first and win any clash, which is judged without regard to
    // case: "NAME" is dropped because of "name", and "POP" because "pop" was seen earlier. Names
    // are not trimmed, so "Style " with its trailing space does not clash with "style".
    const std::vector<std::string> extended{"NAME", "Name2", "pop", "POP", "Style "};
    std::vector<std::string> names;
    for (const od::Field& f : kml::attribute_fields(extended)) {
        EXPECT_EQ(f.ty, od::FieldType::Text);
        EXPECT_FALSE(f.alias);
        names.push_back(f.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"name", "description", "folder", "style", "Name2",
                                               "pop", "Style "}));

    // Folders without a name contribute nothing, so they leave no empty step in a folder path.
    EXPECT_EQ(kml::folder_names(std::vector<std::string>{"", "Trails", ""}),
              std::vector<std::string>{"Trails"});
}

TEST(KmlRead, GeometryKindsAndLayerNames) {
    // Only lines: one layer named after the file stem alone.
    auto only_lines =
        read(R"(<Placemark><LineString><coordinates>0,0 1,1</coordinates></LineString></Placemark>
        <Placemark><gx:Track><gx:coord>0 0 5</gx:coord><gx:coord>bad</gx:coord><gx:coord>2 2</gx:coord></gx:Track></Placemark>
        <Placemark><LinearRing><coordinates>0,0 1,0 1,1</coordinates></LinearRing></Placemark>)");
    // A line string, a track and a ring all count as lines, so three placemarks share one layer.
    // With a single kind there is nothing to tell apart, and the name gets no suffix.
    ASSERT_EQ(only_lines.size(), 1u);
    EXPECT_EQ(only_lines[0].read.dataset.name, "trail");
    EXPECT_EQ(only_lines[0].read.dataset.geometry_type, GeometryType::Polyline);
    ASSERT_EQ(only_lines[0].read.dataset.feature_count(), 3u);
    // The unreadable gx:coord in the middle is skipped and the line joins its neighbours, 0,0 and
    // 2,2. The third number of a position, its altitude, is not kept. Even a single track is
    // stored as a MultiLineString; std::get throws for any other kind.
    const auto& track = std::get<orvella::geom::MultiLineString>(
                            only_lines[0].read.dataset.features()[1].geometry->value)
                            .lines;
    EXPECT_EQ(track, (std::vector<std::vector<Coord>>{{{0, 0}, {2, 2}}}));

    // The placemarks cover one case each. "both" holds a point and a line, so it yields a record
    // in two layers. "flat" has an outer ring of just two positions and "none" has no geometry, so
    // neither yields a record. "hole" shows that three positions are enough for an inner ring,
    // even an unclosed one.
    auto mixed = read(R"(
      <Placemark><name>three</name><Point><coordinates>1,2 3,4 5,6</coordinates></Point></Placemark>
      <Placemark><name>two</name><MultiGeometry><Point><coordinates>1,2</coordinates></Point>
          <Point><coordinates>3,4</coordinates></Point></MultiGeometry></Placemark>
      <Placemark><name>both</name><description>d</description><MultiGeometry>
          <Point><coordinates>7,8</coordinates></Point>
          <LineString><coordinates>0,0 1,1</coordinates></LineString></MultiGeometry></Placemark>
      <Placemark><name>flat</name><Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,1</coordinates>
          </LinearRing></outerBoundaryIs></Polygon></Placemark>
      <Placemark><name>hole</name><Polygon>
          <outerBoundaryIs><LinearRing><coordinates>0,0 4,0 4,4 0,4 0,0</coordinates></LinearRing></outerBoundaryIs>
          <innerBoundaryIs><LinearRing><coordinates>1,1 2,1 2,2</coordinates></LinearRing></innerBoundaryIs>
          </Polygon></Placemark>
      <Placemark><name>none</name></Placemark>)");
    ASSERT_EQ(mixed.size(), 3u);
    // With more than one kind present, each layer adds its kind to the file stem, and the layers
    // come out as points, lines, polygons.
    EXPECT_EQ(mixed[0].read.dataset.name, "trail points");
    EXPECT_EQ(mixed[1].read.dataset.name, "trail lines");
    EXPECT_EQ(mixed[2].read.dataset.name, "trail polygons");
    const od::Dataset& points = mixed[0].read.dataset;
    ASSERT_EQ(points.feature_count(), 3u);
    // A Point element with several tuples keeps the first one only: "1,2 3,4 5,6" becomes 1,2.
    // Several Point elements in a MultiGeometry are instead merged into one MultiPoint, as the
    // next check shows.
    EXPECT_EQ(*points.features()[0].geometry, Geometry::point(1, 2));
    EXPECT_EQ(*points.features()[1].geometry,
              Geometry(orvella::geom::MultiPoint{{{1, 2}, {3, 4}}}));
    EXPECT_EQ(value(points, 2, "name"), Value::text("both"));
    // The attributes are repeated in each layer the placemark reaches, so its point and its line
    // can both be identified.
    EXPECT_EQ(value(mixed[1].read.dataset, 0, "name"), Value::text("both"));
    EXPECT_EQ(value(mixed[1].read.dataset, 0, "description"), Value::text("d"));
    // Ids count from 1 within each layer. "both" is the third record among the points but the
    // first among the lines, so the same placemark can carry different ids.
    EXPECT_EQ(mixed[1].read.dataset.features()[0].id, 1u);
    // Rings are kept as written: not closed, not turned.
    const auto& poly =
        std::get<orvella::geom::MultiPolygon>(mixed[2].read.dataset.features()[0].geometry->value);
    ASSERT_EQ(poly.polygons.size(), 1u);
    ASSERT_EQ(poly.polygons[0].size(), 2u);
    EXPECT_EQ(poly.polygons[0][1], (std::vector<Coord>{{1, 1}, {2, 1}, {2, 2}}));
    // "flat" and "none" are skipped, told once on the first layer.
    EXPECT_EQ(mixed[0].read.skipped, 2u);
    EXPECT_EQ(mixed[0].read.warnings,
              std::vector<std::string>{
                  "trail: 2 placemarks without a geometry Orvella draws were skipped"});
    EXPECT_EQ(mixed[1].read.skipped, 0u);
    EXPECT_TRUE(mixed[1].read.warnings.empty());

    auto two = read(R"(<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>
        <Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1</coordinates></LinearRing>
        </outerBoundaryIs></Polygon></Placemark>)",
                    "C:\\maps/trail.kml");
    // The path mixes both kinds of slash, and only the stem after the last one reaches the names.
    // The lines layer is simply absent here; no empty layer is made for a missing kind.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].read.dataset.name, "trail points");
    EXPECT_EQ(two[1].read.dataset.name, "trail polygons");

    // Nothing drawn: the reasons are the error.
    const std::string nothing = doc("<Placemark><name>x</name></Placemark><GroundOverlay/>");
    auto none = kml::read_document("/data/trail.kml", bytes_of(nothing));
    ASSERT_FALSE(none.has_value());
    // The error starts with the path as it was given, whereas warnings on a layer start with the
    // file stem.
    EXPECT_EQ(none.error(),
              "/data/trail.kml: nothing to draw (1 placemarks without a geometry Orvella draws "
              "were skipped)");
    // A document with no placemarks at all has skipped nothing, so it reads successfully with zero
    // layers instead of failing. The helper would report a failure otherwise.
    EXPECT_TRUE(read("<GroundOverlay/>").empty());
}

TEST(KmlRead, ContainersAndNesting) {
    // The root element may be a Document or a bare Placemark: it is the
    // document's one top-level child.
    const std::string bare =
        R"(<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>)";
    auto r = kml::read_document("p.kml", bytes_of(bare));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);

    // The unnamed folder between A and B adds nothing to the path, which is why the first record
    // says "A / B". The placemark inside Schema is not read, so five of the six become records, in
    // document order.
    auto folders = read(R"(<Folder><name>A</name><Folder><Folder><name>B</name>
        <Placemark><Point><coordinates>1,2</coordinates></Point></Placemark></Folder></Folder>
        <Placemark><Point><coordinates>1,2</coordinates></Point></Placemark></Folder>
        <Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>
        <Placemark><Point><coordinates>1,2</coordinates></Point><name> </name><description><b>bold</b></description></Placemark>
        <Placemark><Point><coordinates>1,2</coordinates></Point><description><![CDATA[<b>bold</b>]]></description></Placemark>
        <Schema><Placemark><Point><coordinates>1,2</coordinates></Point></Placemark></Schema>)");
    ASSERT_EQ(folders.size(), 1u);
    const od::Dataset& ds = folders[0].read.dataset;
    ASSERT_EQ(ds.feature_count(), 5u);
    EXPECT_EQ(value(ds, 0, "folder"), Value::text("A / B"));
    EXPECT_EQ(value(ds, 1, "folder"), Value::text("A"));
    EXPECT_EQ(value(ds, 2, "folder"), Value::null());
    // A name of spaces alone becomes null rather than an empty text.
    EXPECT_EQ(value(ds, 3, "name"), Value::null());
    // The bold element is a child of the description, not its text, so no text is found and the
    // value is null. The same markup inside CDATA is plain characters and survives, as the
    // following check shows.
    EXPECT_EQ(value(ds, 3, "description"), Value::null());
    EXPECT_EQ(value(ds, 4, "description"), Value::text("<b>bold</b>"));

    // Folders nested past the container limit are not read; geometry nested
    // past it neither; the reader neither recurses without bound nor fails.
    std::string deep;
    // Seventy levels are past the limit for folders here and for geometry below, while the closing
    // placemark, nested only two deep, shows that ordinary nesting still works.
    for (int i = 0; i < 70; ++i) deep += "<Folder>";
    deep += "<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>";
    for (int i = 0; i < 70; ++i) deep += "</Folder>";
    deep += "<Placemark><name>deep geometry</name>";
    for (int i = 0; i < 70; ++i) deep += "<MultiGeometry>";
    deep += "<Point><coordinates>1,2</coordinates></Point>";
    for (int i = 0; i < 70; ++i) deep += "</MultiGeometry>";
    deep +=
        "</Placemark><Placemark><MultiGeometry><MultiGeometry><Point><coordinates>3,4</"
        "coordinates></Point>"
        "</MultiGeometry></MultiGeometry></Placemark>";
    auto nested = read(deep);
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].read.dataset.feature_count(), 1u);
    // Only the placemark with the deep geometry counts as skipped. The one under seventy folders
    // is never reached, so it cannot be counted.
    EXPECT_EQ(nested[0].read.skipped, 1u);
}

TEST(KmlRead, StylesAndStyleMaps) {
    // In "sm" the highlight pair is passed over and the first normal pair wins over the second;
    // its doubled hash is stripped, giving "s1". The maps m0 to m4 form a chain that ends at "s",
    // and "loop" points to itself.
    std::string body = R"(
      <Style id="s"><LineStyle><color>ff0000ff</color></LineStyle></Style>
      <Style id="s1"><PolyStyle><color>7f00ff00</color></PolyStyle></Style>
      <StyleMap id="sm"><Pair><key>highlight</key><styleUrl>#x</styleUrl></Pair>
        <Pair><key>normal</key><styleUrl>##s1</styleUrl></Pair><Pair><key>normal</key><styleUrl>#s</styleUrl></Pair></StyleMap>
      <StyleMap id="inl"><Pair><key>normal</key><Style><IconStyle><scale>2</scale></IconStyle></Style></Pair></StyleMap>
      <StyleMap id="m1"><Pair><key>normal</key><styleUrl>#m2</styleUrl></Pair></StyleMap>
      <StyleMap id="m2"><Pair><key>normal</key><styleUrl>#m3</styleUrl></Pair></StyleMap>
      <StyleMap id="m3"><Pair><key>normal</key><styleUrl>#m4</styleUrl></Pair></StyleMap>
      <StyleMap id="m4"><Pair><key>normal</key><styleUrl>#s</styleUrl></Pair></StyleMap>
      <StyleMap id="m0"><Pair><key>normal</key><styleUrl>#m1</styleUrl></Pair></StyleMap>
      <StyleMap id="loop"><Pair><key>normal</key><styleUrl>#loop</styleUrl></Pair></StyleMap>)";
    // The features follow this order. "#m1" reaches "s" through m2, m3 and m4; "#m0" needs one map
    // more, which is past the limit, so it gets no style. The same limit ends "#loop". "s1" lacks
    // its hash, "other.kml#s1" names another document and "#S1" differs in case, so none of them
    // matches.
    const std::vector<std::string> urls = {"#sm",          "#m1", "#m0",  "s1",
                                           "other.kml#s1", "#S1", "#inl", "#loop"};
    for (const std::string& u : urls)
        body += "<Placemark><styleUrl>" + u +
                "</styleUrl><Point><coordinates>1,2</coordinates></Point></Placemark>";
    const std::string inline_a = "<Style><LineStyle><width>2</width></LineStyle></Style>";
    const std::string inline_b = "<Style><LineStyle><width>3</width></LineStyle></Style>";
    // All three placemarks also refer to "#s", but the inline style takes precedence. The first
    // two are equal and share the key "#inline-1"; the third differs in width and gets
    // "#inline-2".
    for (const std::string* s : {&inline_a, &inline_a, &inline_b})
        body += "<Placemark><styleUrl>#s</styleUrl>" + *s +
                "<Point><coordinates>1,2</coordinates></Point></Placemark>";
    // Defined after use: the style pass sees the whole document first.
    body +=
        "<Placemark><styleUrl>#late</styleUrl><Point><coordinates>1,2</coordinates></Point></"
        "Placemark>"
        "<Style id=\"late\"/>";

    auto layers = read(body);
    ASSERT_EQ(layers.size(), 1u);
    const od::Dataset& ds = layers[0].read.dataset;
    // Entries 0 to 7 answer the style URLs in turn, 8 to 10 the inline styles, and 11 the style
    // defined after its use. An inline style inside a map is keyed by the map's id with "-normal"
    // added.
    const std::vector<std::optional<std::string>> want = {
        "s1",          "s",          std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        "#inl-normal", std::nullopt, "#inline-1",  "#inline-1",  "#inline-2",  "late"};
    ASSERT_EQ(ds.feature_count(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(style_of(ds, i), want[i]) << "feature " << i;
    }
    std::vector<std::string> keys;
    for (const kml::StyleEntry& e : layers[0].styles) keys.push_back(e.key);
    // The table lists each key once, in the order the features first use it. It holds resolved
    // styles, so "sm" and "m1" do not appear, and "late" is listed although its element is empty.
    EXPECT_EQ(keys, (std::vector<std::string>{"s1", "s", "#inl-normal", "#inline-1", "#inline-2",
                                              "late"}));
    EXPECT_EQ(layers[0].styles[0].style.fill, 0x7F00FF00u);
    EXPECT_EQ(layers[0].styles[2].style.scale, 2.0f);
    EXPECT_EQ(layers[0].styles[4].style.width, 3.0f);
}

TEST(KmlRead, ExtendedDataFieldsAndTypes) {
    // The data covers a value with spaces around it, a number with leading zeros, a repeated name,
    // a name that clashes with a built-in field, and blank or absent names. The second placemark
    // gives some of the same names in another order, so a field's type has to suit the values of
    // both.
    std::string body = R"(
      <Placemark><Point><coordinates>1,2</coordinates></Point><ExtendedData>
        <Data name="pop"><value> 12 </value></Data><Data name="code"><value>007</value></Data>
        <SchemaData><SimpleData name="ratio">1.5</SimpleData><SimpleData name="NAME">dropped</SimpleData></SchemaData>
        <Data name="note"><value>été</value></Data><Data name="pop"><value>99</value></Data>
        <Data name=" "><value>blank name</value></Data><Data><value>no name</value></Data>
        <SimpleData name="empty"></SimpleData></ExtendedData></Placemark>
      <Placemark><Point><coordinates>3,4</coordinates></Point><ExtendedData>
        <Data name="ratio"><value>2</value></Data><Data name="pop"><value>-3</value></Data>
        <Data name="code"><value>12</value></Data></ExtendedData></Placemark>)";
    auto layers = read(body);
    ASSERT_EQ(layers.size(), 1u);
    const od::Dataset& ds = layers[0].read.dataset;
    std::vector<std::pair<std::string, od::FieldType>> fields;
    for (const od::Field& f : ds.fields) fields.emplace_back(f.name, f.ty);
    using T = od::FieldType;
    // A field is numeric only if all its values allow it. "pop" holds 12 and -3 and becomes
    // Integer; "ratio" holds 1.5 and 2 and becomes Double; "code" stays Text because 007 would
    // lose its zeros as a number, even though the other value is 12. Fields appear in the order
    // their names are first met.
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, od::FieldType>>{{"name", T::Text},
                                                                          {"description", T::Text},
                                                                          {"folder", T::Text},
                                                                          {"style", T::Text},
                                                                          {"pop", T::Integer},
                                                                          {"code", T::Text},
                                                                          {"ratio", T::Double},
                                                                          {"note", T::Text},
                                                                          {"empty", T::Text}}));
    // The spaces around 12 are no obstacle to reading a number, and the later "pop" of 99 in the
    // same placemark does not replace the first value.
    EXPECT_EQ(value(ds, 0, "pop"), Value::integer(12));
    EXPECT_EQ(value(ds, 1, "pop"), Value::integer(-3));
    EXPECT_EQ(value(ds, 0, "ratio"), Value::real(1.5));
    EXPECT_EQ(value(ds, 0, "note"), Value::text("été"));
    // A name the placemark does not carry gives null, while one present without content gives an
    // empty text. The next check covers that second case.
    EXPECT_EQ(value(ds, 1, "note"), Value::null());
    EXPECT_EQ(value(ds, 0, "empty"), Value::text(""));
    // The extended "NAME" is dropped, not used to fill the built-in name, so a placemark without a
    // name element stays null.
    EXPECT_EQ(value(ds, 0, "name"), Value::null());
    EXPECT_TRUE(layers[0].read.warnings.empty());

    // Past 256 distinct names every new name is dropped and told once.
    std::string many = "<Placemark><Point><coordinates>1,2</coordinates></Point><ExtendedData>";
    // Names f0 to f255 fill the 256 places; f256 and f257 find no room.
    for (int i = 0; i < 258; ++i)
        many += "<Data name=\"f" + std::to_string(i) + "\"><value>v</value></Data>";
    // The repeated "f3" is already known and so is not a new name. The second placemark brings one
    // new name, "late", which is dropped, and one known name, "f255", which still gets its value:
    // the limit counts names over the whole document, not per placemark.
    many +=
        "<Data name=\"f3\"><value>again</value></Data></ExtendedData></Placemark>"
        "<Placemark><LineString><coordinates>0,0 1,1</coordinates></LineString><ExtendedData>"
        "<Data name=\"late\"><value>x</value></Data><Data name=\"f255\"><value>w</value></Data>"
        "</ExtendedData></Placemark>";
    auto capped = read(many);
    ASSERT_EQ(capped.size(), 2u);
    // The four built-in fields do not count towards the 256.
    EXPECT_EQ(capped[0].read.dataset.fields.size(), 4u + 256u);
    // The layers share one field list, so the lines layer has all the names although its only
    // record fills just one of the extended ones.
    EXPECT_EQ(capped[1].read.dataset.fields, capped[0].read.dataset.fields);
    EXPECT_EQ(capped[0].read.dataset.fields.back().name, "f255");
    EXPECT_EQ(value(capped[1].read.dataset, 0, "f255"), Value::text("w"));
    EXPECT_EQ(value(capped[0].read.dataset, 0, "f3"), Value::text("v"));
    EXPECT_EQ(
        capped[0].read.warnings,
        std::vector<std::string>{"trail: extended data past 256 distinct names was left out"});
    EXPECT_TRUE(capped[1].read.warnings.empty());
}

TEST(KmlRead, Errors) {
    struct Case {
        std::string bytes;
        std::string path;
        std::string want_start;
    };
    // Each case fails at a different stage: text decoding, XML nesting, the refusal of a DTD, and
    // opening an archive. The KMZ extension is recognised in any case. The last input is taken for
    // an archive by its leading signature despite the .kml name. Only the start of the message is
    // compared, because the rest of an XML error is the parser's own wording.
    const std::vector<Case> cases = {
        {"<kml>\xff</kml>", "a.kml", "a.kml is not UTF-8 text"},
        {"<kml><Placemark></kml>", "a.kml", "a.kml: "},
        {"<!DOCTYPE kml [<!ENTITY x \"y\">]><kml/>", "a.kml", "a.kml: "},
        {"not a zip", "b.KMZ", "b.KMZ: not a zip archive (or a damaged one)"},
        {std::string("PK\x03\x04 broken", 11), "b.kml",
         "b.kml: not a zip archive (or a damaged one)"},
    };
    for (const Case& c : cases) {
        auto r = kml::read_document(c.path, bytes_of(c.bytes));
        ASSERT_FALSE(r.has_value()) << c.bytes;
        EXPECT_TRUE(r.error().starts_with(c.want_start)) << r.error();
        // The overlay reader must report the same failure in the same words as the layer reader,
        // so callers can use either without a second set of messages.
        auto o = kml::read_ground_overlays(c.path, bytes_of(c.bytes));
        ASSERT_FALSE(o.has_value());
        EXPECT_EQ(o.error(), r.error());
    }
    // Even a bare DOCTYPE that declares no entities is refused.
    auto dtd = kml::read_document("a.kml", bytes_of("<!DOCTYPE kml><kml/>"));
    ASSERT_FALSE(dtd.has_value());
    EXPECT_EQ(dtd.error(), "a.kml: XML with DTD detected");

    // The archive itself is sound; it fails only because neither member has the .kml extension.
    auto zip = od::zip::write_archive({{"doc.txt", {'x'}}, {"images/a.png", {'p'}}});
    ASSERT_TRUE(zip.has_value());
    auto none = kml::read_document("/x/none.kmz", *zip);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "/x/none.kmz: no .kml document in the archive");

    // Leading byte-order marks are dropped.
    const std::string bom =
        "\xEF\xBB\xBF\xEF\xBB\xBF<kml><Placemark><Point><coordinates>1,2</coordinates></Point></"
        "Placemark></kml>";
    auto with_bom = kml::read_document("bom.kml", bytes_of(bom));
    ASSERT_TRUE(with_bom.has_value()) << with_bom.error();
    EXPECT_EQ(with_bom->size(), 1u);
}

TEST(KmlRead, ArchiveDocumentChoice) {
    // Builds a complete small document whose placemark name says which archive member was actually
    // read.
    const auto entry = [](std::string name, std::string_view placemark_name) {
        const std::string text =
            "<kml><Placemark><name>" + std::string(placemark_name) +
            "</name><Point><coordinates>1,2</coordinates></Point></Placemark></kml>";
        return od::zip::ZipMember{std::move(name),
                                  std::vector<std::uint8_t>(text.begin(), text.end())};
    };
    struct Case {
        std::vector<od::zip::ZipMember> members;
        std::string want;
    };
    // A doc.kml at the root wins in any letter case and wherever it stands in the archive.
    // Otherwise the member with the fewest folders above it wins, so "b/x.kml" beats "a/b/y.kml".
    // At equal depth the name decides: "B.kml" comes before "z.kml" although it was stored later.
    const std::vector<Case> cases = {
        {{entry("files/doc.kml", "nested doc"), entry("a.kml", "a"), entry("DOC.KML", "root doc")},
         "root doc"},
        {{entry("a/b/y.kml", "deep"), entry("b/x.kml", "shallow")}, "shallow"},
        {{entry("z.kml", "z"), entry("B.kml", "B"), entry("a.txt", "text")}, "B"},
    };
    for (const Case& c : cases) {
        auto zip = od::zip::write_archive(c.members);
        ASSERT_TRUE(zip.has_value());
        // By extension, and by the zip signature under any name.
        for (const char* path : {"pack.kmz", "pack.kml"}) {
            auto r = kml::read_document(path, *zip);
            ASSERT_TRUE(r.has_value()) << r.error();
            ASSERT_EQ(r->size(), 1u);
            EXPECT_EQ(value((*r)[0].read.dataset, 0, "name"), Value::text(c.want));
            // The layer is named after the archive, not after the document chosen inside it.
            EXPECT_EQ((*r)[0].read.dataset.name, "pack");
        }
    }
}

TEST(KmlOverlays, BoxesHrefsAndLimit) {
    const auto overlay = [](std::string_view inner) {
        return "<GroundOverlay>" + std::string(inner) + "</GroundOverlay>";
    };
    const std::string box =
        "<LatLonBox><north>50</north><south>40</south><east>15</east><west>5</west>"
        "<rotation>12.5</rotation></LatLonBox>";
    // Seven overlays, of which the first and last are kept. The others have an east edge below the
    // west one, no icon, no box, a north edge above 90, or a south edge that is no number. The
    // last one lies in a folder, so overlays are found below the top level too.
    std::string body =
        overlay("<name>good</name><Icon><href>img/a.png</href></Icon>" + box) +
        overlay(
            "<Icon><href>b.png</href></Icon><LatLonBox><north>50</north><south>40</south>"
            "<east>5</east><west>10</west></LatLonBox>") +
        overlay(box) + overlay("<Icon><href>c.png</href></Icon>") +
        overlay(
            "<Icon><href>d.png</href></Icon><LatLonBox><north>91</north><south>40</south>"
            "<east>15</east><west>5</west></LatLonBox>") +
        overlay(
            "<Icon><href>e.png</href></Icon><LatLonBox><north> 50 </north><south>x</south>"
            "<east>15</east><west>5</west></LatLonBox>") +
        "<Folder>" +
        overlay(
            "<Icon><href>f.png</href></Icon><LatLonBox><north>1</north><south>0</south>"
            "<east>1</east><west>0</west><rotation>bad</rotation></LatLonBox>") +
        "</Folder>";
    const std::string text = doc(body);
    auto r = kml::read_ground_overlays("/x/o.kml", bytes_of(text));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->left_out, 5u);
    ASSERT_EQ(r->overlays.size(), 2u);
    od::GroundOverlay want;
    want.name = "good";
    want.href = "img/a.png";
    want.north = 50;
    want.south = 40;
    want.east = 15;
    want.west = 5;
    want.rotation = 12.5;
    EXPECT_EQ(r->overlays[0], want);
    // An overlay without a name gets this fixed one. An unreadable rotation falls back to 0 and,
    // unlike an unreadable edge, does not cost the overlay its place.
    EXPECT_EQ(r->overlays[1].name, "Ground overlay");
    EXPECT_EQ(r->overlays[1].rotation, 0.0);
    // The reader delivers the href only; no picture has been loaded at this point.
    EXPECT_FALSE(r->overlays[1].picture);

    std::string many;
    for (int i = 0; i < 260; ++i) many += overlay("<Icon><href>a.png</href></Icon>" + box);
    // The temporary document lives until the end of this full expression, so the span into it is
    // valid during the call. Overlays past 256 are not an error: they are added to the count left
    // out, here 260 - 256 = 4.
    auto capped = kml::read_ground_overlays("m.kml", bytes_of(doc(many)));
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(capped->overlays.size(), 256u);
    EXPECT_EQ(capped->left_out, 4u);
}

TEST(KmlOverlays, NestedOverlaysShareInnerParts) {
    // An Icon or LatLonBox belongs to every overlay around it that has none
    // yet; an overlay's own parts come first.
    const std::string box_a =
        "<LatLonBox><north>2</north><south>1</south><east>2</east><west>1</west></LatLonBox>";
    const std::string box_b =
        "<LatLonBox><north>4</north><south>3</south><east>4</east><west>3</west></LatLonBox>";
    // The outer overlay has its own box but no icon, so it takes "in.png" from the inner one. It
    // already has box_a when box_b arrives, so its north edge stays 2. "after" has an icon but no
    // box, and since it surrounds nothing it cannot borrow one; it is the overlay left out.
    const std::string body =
        "<GroundOverlay><name>outer</name>" + box_a +
        "<GroundOverlay><name>inner</name><Icon><href>in.png</href></Icon>" + box_b +
        "</GroundOverlay></GroundOverlay>"
        "<GroundOverlay><name>after</name><Icon><href>x.png</href></Icon></GroundOverlay>";
    auto r = kml::read_ground_overlays("n.kml", bytes_of(doc(body)));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->overlays.size(), 2u);
    // Overlays are listed in the order they open, so the outer one comes first although the inner
    // one closes earlier.
    EXPECT_EQ(r->overlays[0].name, "outer");
    EXPECT_EQ(r->overlays[0].href, "in.png");
    EXPECT_EQ(r->overlays[0].north, 2.0);
    EXPECT_EQ(r->overlays[1].name, "inner");
    EXPECT_EQ(r->overlays[1].north, 4.0);
    EXPECT_EQ(r->left_out, 1u);

    // 250 overlays around a million elements are listed in one walk: it
    // costs about what one overlay around them costs (a walk per overlay
    // would cost 250 walks of the million), whatever the build's speed.
    const auto wrapped = [&](int overlays) {
        std::string nested;
        for (int i = 0; i < overlays; ++i) nested += "<GroundOverlay>";
        // The million empty elements take four bytes each, so 5,000,000 leaves ample room for the
        // closing tags and the string does not have to grow while it is filled.
        nested.reserve(nested.size() + 5'000'000);
        for (int i = 0; i < 1'000'000; ++i) nested += "<a/>";
        // One icon and one box lie at the innermost level. Every overlay around them lacks both
        // and receives them, so all 250 are listed, which stays below the limit of 256.
        nested += "<Icon><href>p.png</href></Icon>" + box_a;
        for (int i = 0; i < overlays; ++i) nested += "</GroundOverlay>";
        return doc(nested);
    };
    // Measures processor time, which waiting for other programs disturbs less than elapsed time.
    // The text is built by the caller, so its cost is not included.
    const auto cpu_seconds_of_listing = [](const std::string& text, std::size_t want) {
        const std::clock_t start = std::clock();
        auto listed = kml::read_ground_overlays("deep.kml", bytes_of(text));
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_TRUE(listed.has_value() && listed->overlays.size() == want);
        return seconds;
    };
    const double one = cpu_seconds_of_listing(wrapped(1), 1);
    const double many = cpu_seconds_of_listing(wrapped(250), 250);
    // The limit is relative to a run measured on the same machine; the added 0.05 s keeps timer
    // noise from deciding when the single run is very short.
    EXPECT_LT(many, 2 * one + 0.05) << "one overlay " << one << " s";
}

TEST(KmlRead, InheritedTextsArePaidFor) {
    // A long folder name or a StyleMap target shared by many placemarks is
    // copied into every record: past the copied-text limit the read fails
    // instead of taking gigabytes.
    const std::string big(std::size_t{1} << 20, 'n');
    const std::string point = "<Point><coordinates>1,2</coordinates></Point>";
    std::string folder_body = "<Folder><name>" + big + "</name>";
    // The long text is a style id here. Each placemark refers only to "#m", so its own text is
    // short, and the size appears when the map resolves to the key that the record stores.
    std::string style_body = "<Style id=\"" + big +
                             "\"/><StyleMap id=\"m\"><Pair><key>normal</key><styleUrl>#" + big +
                             "</styleUrl></Pair></StyleMap>";
    for (int i = 0; i < 2000; ++i) {
        folder_body += "<Placemark>" + point + "</Placemark>";
        style_body += "<Placemark><styleUrl>#m</styleUrl>" + point + "</Placemark>";
    }
    folder_body += "</Folder>";
    // The copies could not fit under 768 MiB, so the budget has to stop the read before they are
    // made, not after.
    orvella::tests::ScopedAddressCap cap(std::uint64_t{768} << 20);
    for (const std::string& body : {folder_body, style_body}) {
        const std::string text = doc(body);
        const auto start = std::chrono::steady_clock::now();
        auto r = kml::read_document("big.kml", bytes_of(text));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_FALSE(r.has_value());
        // The expected message comes from a budget built with the same document size, so the check
        // follows the limit if it changes instead of repeating its wording.
        EXPECT_EQ(r.error(), "big.kml: " + od::CopiedTextBudget(text.size()).error());
        EXPECT_LT(seconds, 3.0);
    }

    // Below the limit the texts are shared while reading and every record
    // gets its own.
    std::string few = "<Folder><name>" + big + "</name>";
    for (int i = 0; i < 3; ++i) few += "<Placemark>" + point + "</Placemark>";
    few += "<Folder><name>inner</name><Placemark>" + point + "</Placemark></Folder></Folder>";
    const auto layers = read(few);
    ASSERT_EQ(layers.size(), 1u);
    const od::Dataset& ds = layers[0].read.dataset;
    ASSERT_EQ(ds.features().size(), 4u);
    // The third record is the last one directly in the big folder. The fourth lies in the nested
    // folder and gets the joined path, so its text is longer than the shared name by " / inner".
    EXPECT_EQ(value(ds, 2, "folder"), Value::text(big));
    EXPECT_EQ(value(ds, 3, "folder"), Value::text(big + " / inner"));
}

}  // namespace kml_read_test
