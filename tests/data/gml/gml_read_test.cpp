// GML documents read into layers: feature and member rules, identifiers,
// properties, every geometry encoding, srsName handling, limits and notes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml.hpp"
#include "data/gml/gml.hpp"

namespace gml_read_test {

namespace od = orvella::data;
namespace gml = orvella::data::gml;
namespace geom = orvella::geom;
using orvella::base::xml::XmlDocument;

// Builds small GML texts from string pieces and checks what the reader makes of them. Most tests
// wrap members in a collection, pass it through read_text to gml::read, and look at the resulting
// layers: names, fields, features, skipped counts and warnings. The others parse a single element
// with parse and call the lower-level functions for features, positions, rings, polygons and
// members directly, so a failure there points at one step instead of the entire read. Expected
// results stand in tables of cases, and the failing input is usually printed with the mismatch.
// The tests share no mutable state and can run in any order.
constexpr std::string_view kGmlNs = R"( xmlns:gml="http://www.opengis.net/gml")";

// Returns a view and copies nothing, so the text must outlive the span. In read_text the span is
// used up within the same call.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A collection holding `body` (members), with the gml and c prefixes bound.
std::string collection(std::string_view body) {
    // The namespace constant starts with a space, so it can follow the c declaration directly. The
    // body goes in unescaped and must already be well-formed markup, with entities such as &lt;
    // written out by the caller.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
           R"(<c:FeatureCollection xmlns:c="http://example.com/c")" + std::string(kGmlNs) + ">" +
           std::string(body) + "</c:FeatureCollection>";
}

// One featureMember holding a feature of type `type` with `inner` content.
std::string member(std::string_view type, std::string_view inner, std::string_view attrs = "") {
    // The attributes are pasted straight after the element name, so a non-empty attrs has to begin
    // with its own space, as in the gml:id and fid cases further down.
    return "<gml:featureMember><c:" + std::string(type) + std::string(attrs) + ">" +
           std::string(inner) + "</c:" + std::string(type) + "></gml:featureMember>";
}

// A geometry property named geom.
std::string geom_prop(std::string_view g) {
    return "<c:geom>" + std::string(g) + "</c:geom>";
}

// The position text isn't checked here. Tests pass texts such as "1" or "x" on purpose to get a
// Point that can't be read. As with member, attrs needs a leading space.
std::string point(std::string_view pos, std::string_view attrs = "") {
    return "<gml:Point" + std::string(attrs) + "><gml:pos>" + std::string(pos) +
           "</gml:pos></gml:Point>";
}

// The default path matters to tests that check layer names: its stem "things" gives names such as
// "things T0" when the text holds several feature types.
orvella::base::Result<std::vector<od::OpenedLayer>> read_text(
    std::string_view text, std::string_view path = "dir/things.gml") {
    return gml::read(path, bytes_of(text));
}

// A snippet parsed with the gml prefix bound on its root.
XmlDocument parse(std::string_view root_name, std::string_view inner,
                  std::string_view root_attrs = "") {
    // The gml prefix is declared on the root element itself, which is why root_name may already
    // use that prefix, as in "gml:Point".
    const std::string text = "<" + std::string(root_name) + std::string(kGmlNs) +
                             std::string(root_attrs) + ">" + std::string(inner) + "</" +
                             std::string(root_name) + ">";
    auto doc = orvella::base::xml::parse_document(text, {});
    EXPECT_TRUE(doc) << doc.error();
    return std::move(*doc);
}

// Keeps the order of the dataset, so comparing the result with a vector also checks the position
// of each field.
std::vector<std::string> field_names(const od::Dataset& ds) {
    std::vector<std::string> out;
    for (const auto& f : ds.fields) out.push_back(f.name);
    return out;
}

using Coords = std::vector<geom::Coord>;

TEST(GmlRead, OneLayerPerFeatureTypeInOrderOfFirstFeatures) {
    // Road appears on both sides of River, so the second Road has to join the layer already begun
    // instead of opening a third one. Its Solid can't be read, which sets up the skipped count
    // below.
    const std::string text =
        collection(member("Road", "<c:name>A1</c:name>" + geom_prop(point("1 2"))) +
                   member("River", "<c:name>Thames</c:name>") +
                   member("Road", "<c:name>A2</c:name>" + geom_prop("<gml:Solid/>")));
    auto layers = read_text(text, "/data/roads.gml");
    ASSERT_TRUE(layers) << layers.error();
    ASSERT_EQ(layers->size(), 2u);
    const auto& road = (*layers)[0].read;
    const auto& river = (*layers)[1].read;
    // With several types in a document the layer name is the file stem, a space and the type. With
    // a single type the stem stands alone, as the next test shows.
    EXPECT_EQ(road.dataset.name, "roads Road");
    EXPECT_EQ(river.dataset.name, "roads River");
    EXPECT_EQ(road.dataset.feature_count(), 2u);
    EXPECT_EQ(road.dataset.geometry_type, geom::GeometryType::Point);
    EXPECT_EQ(river.dataset.geometry_type, geom::GeometryType::None);
    // A skipped geometry doesn't remove its feature: the count above is still 2. River has no
    // geometry property at all, which isn't a failure, so its count stays 0 and it gets no
    // warning.
    EXPECT_EQ(road.skipped, 1u);
    EXPECT_EQ(road.warnings,
              std::vector<std::string>{"1 features had geometry that couldn't be read"});
    EXPECT_EQ(river.skipped, 0u);
    EXPECT_TRUE(river.warnings.empty());
    // Ids start at 1 and run within a layer. The second Road is the third member of the document
    // but still gets id 2.
    EXPECT_EQ(road.dataset.features()[0].id, 1u);
    EXPECT_EQ(road.dataset.features()[1].id, 2u);
    // No srsName was given, yet no note appears in the warnings either, because 1 2 fits
    // longitude/latitude.
    EXPECT_FALSE(road.dataset.crs.has_value());
    EXPECT_FALSE(road.dataset.source.has_value());
}

TEST(GmlRead, LayerNamedAfterTheFileStemOrGml) {
    const std::string text = collection(member("Road", "<c:name>A1</c:name>"));
    const std::pair<std::string_view, std::string_view> cases[] = {{"/data/roads.gml", "roads"},
                                                                   {"roads", "roads"},
                                                                   {"", "gml"},
                                                                   {"/", "gml"},
                                                                   {"a/.hidden", ".hidden"}};
    // Just the last path component counts, less its extension. The leading dot of ".hidden"
    // doesn't start an extension, so the name stays whole, and a path with no file name falls back
    // to "gml".
    for (const auto& [path, want] : cases) {
        auto layers = read_text(text, path);
        ASSERT_TRUE(layers) << layers.error();
        EXPECT_EQ((*layers)[0].read.dataset.name, want) << path;
    }
}

TEST(GmlRead, FailuresSayWhatWentWrong) {
    // The cut at 60 characters falls inside the root's start tag: the XML declaration takes 38,
    // "<c:FeatureCollection" another 20, and the last two are the space and the x of xmlns. The
    // case with a bare Point shows that a GML geometry directly in a member isn't a feature, so
    // the document counts as having none, like the empty collection.
    const std::pair<std::string, std::string> cases[] = {
        {"<a>\xff</a>", "p.gml is not UTF-8 text"},
        {"<!DOCTYPE x><x/>", "p.gml: XML with DTD detected"},
        {collection(member("Road", "")).substr(0, 60),
         ""},  // cut short: the parser's text follows the path
        {collection("<gml:featureMember>" + point("1 2") + "</gml:featureMember>"),
         "p.gml: no features (featureMember elements) in the GML"},
        {collection(""), "p.gml: no features (featureMember elements) in the GML"},
    };
    for (const auto& [text, want] : cases) {
        auto r = read_text(text, "p.gml");
        ASSERT_FALSE(r) << text;
        // An empty want stands for a message whose wording belongs to the XML parser. Just the
        // path prefix is compared, so the test doesn't depend on that wording.
        if (want.empty())
            EXPECT_TRUE(r.error().starts_with("p.gml: ")) << r.error();
        else
            EXPECT_EQ(r.error(), want);
    }
    // Byte order marks before the document are passed over.
    auto bom = read_text("\xEF\xBB\xBF" + collection(member("Road", "")), "p.gml");
    EXPECT_TRUE(bom) << bom.error();
}

TEST(GmlRead, FeatureElementsComeFromOutermostMembersOnly) {
    // A member inside a feature belongs to that feature; a Point without any
    // namespace is not a GML geometry, so it is a feature.
    auto doc = parse(
        "c",
        "<gml:featureMembers><A><member><B/></member></A><gml:Point/><C/></gml:featureMembers>"
        "<member><Point/></member>");
    // A and C both come from one featureMembers element, which may hold several features. B is
    // passed over because its member lies inside A, and gml:Point because it is a GML geometry.
    // The last member element has no namespace and still counts as a member.
    std::vector<std::string> names;
    for (const auto& e : gml::feature_elements(doc.root())) names.emplace_back(e.name());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "C", "Point"}));

    // The nested member's content is the feature's GML-free property: no feature of its own.
    auto layers = read_text(
        collection(member("Road", "<c:member><c:Road><c:name>x</c:name></c:Road></c:member>")));
    ASSERT_TRUE(layers) << layers.error();
    // The nested element is also a Road, so if it were taken as a feature it would raise this
    // count to 2 instead of showing up as another layer.
    EXPECT_EQ((*layers)[0].read.dataset.feature_count(), 1u);
}

TEST(GmlRead, IdentifierBecomesTheFirstField) {
    // The first feature has no identifier, the second uses gml:id and the third has both fid and
    // id. The column must therefore exist although the first feature can't fill it.
    const std::string text =
        collection(member("Road", "<c:name>a</c:name>") +
                   member("Road", "<c:name>b</c:name>", R"( gml:id="r1")") +
                   member("Road", "<c:name>c</c:name>", R"( fid="r2" id="ignored")"));
    auto layers = read_text(text);
    ASSERT_TRUE(layers) << layers.error();
    const auto& ds = (*layers)[0].read.dataset;
    EXPECT_EQ(field_names(ds), (std::vector<std::string>{"gml_id", "name"}));
    // A missing identifier is Null, not an empty text. For the third feature fid wins over the
    // plain id, and that id doesn't turn into a field of its own.
    EXPECT_TRUE(ds.features()[0].attrs[0].is_null());
    EXPECT_EQ(ds.features()[1].attrs[0], od::Value::text("r1"));
    EXPECT_EQ(ds.features()[2].attrs[0], od::Value::text("r2"));
}

TEST(GmlRead, PropertiesAndGeometryProperties) {
    struct Case {
        std::string inner;
        std::optional<geom::Geometry> want;
        std::uint64_t unreadable;
    };
    // One number can't make a position, so this is a geometry property that is present but
    // unreadable.
    const std::string bad = geom_prop(point("1"));
    // The first geometry property that can be read supplies the geometry. A property counts as
    // unreadable in the total only if the feature ends up with no geometry: Solid followed by
    // point 3 4 gives (3, 4) and 0, while Solid alone gives nothing and 1. A boundedBy leaves the
    // count at 0, since it isn't tried as a geometry.
    const Case cases[] = {
        // A Solid is GML content that isn't read.
        {geom_prop("<gml:Solid/>"), std::nullopt, 1},
        {geom_prop("<gml:Solid/>") + geom_prop(point("3 4")), geom::Geometry::point(3, 4), 0},
        {geom_prop(point("1 2")) + geom_prop(point("3 4")), geom::Geometry::point(1, 2), 0},
        {bad + geom_prop(point("3 4")), geom::Geometry::point(3, 4), 0},
        {bad, std::nullopt, 1},
        // boundedBy is never the geometry.
        {"<gml:boundedBy><gml:Envelope><gml:lowerCorner>0 0</gml:lowerCorner><gml:upperCorner>1 "
         "1</gml:upperCorner>"
         "</gml:Envelope></gml:boundedBy>",
         std::nullopt, 0},
        // A LinearRing as the geometry stays an open line.
        {geom_prop("<gml:LinearRing><gml:posList>0 0 1 0 1 1</gml:posList></gml:LinearRing>"),
         geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 0}, {1, 1}}}}), 0},
    };
    for (const Case& c : cases) {
        auto layers = read_text(collection(member("Road", c.inner)));
        ASSERT_TRUE(layers) << layers.error();
        const auto& read = (*layers)[0].read;
        EXPECT_EQ(read.dataset.features()[0].geometry, c.want) << c.inner;
        EXPECT_EQ(read.skipped, c.unreadable) << c.inner;
        // Geometry properties and boundedBy don't become fields, not even when the geometry in
        // them can't be read.
        EXPECT_TRUE(read.dataset.fields.empty()) << c.inner;
    }

    // Only the text directly inside a property counts; the last of several wins.
    auto layers = read_text(
        collection(member("Road",
                          "<c:address><c:street>Main</c:street><c:city>X</c:city></c:address>"
                          "<c:name>  first </c:name><c:name>\u3000 last\n</c:name>")));
    ASSERT_TRUE(layers) << layers.error();
    // The address holds just child elements, so it has no text of its own: the field exists but
    // its value is Null. The second name replaces the first, and trimming also removes the
    // ideographic space U+3000, not just ASCII blanks.
    const auto& ds = (*layers)[0].read.dataset;
    EXPECT_EQ(field_names(ds), (std::vector<std::string>{"address", "name"}));
    EXPECT_TRUE(ds.features()[0].attrs[0].is_null());
    EXPECT_EQ(ds.features()[0].attrs[1], od::Value::text("last"));
}

TEST(GmlPositions, EveryEncoding) {
    struct Case {
        std::string root;
        std::string inner;
        std::string root_attrs;
        std::optional<Coords> want;
    };
    // An absent result means the positions can't be read, whereas an empty list means there are
    // none, as for the empty pos. Six numbers make three pairs by default, but two triples with
    // srsDimension 3, of which the third number is dropped: (1, 2) and (4, 5). A count that the
    // dimension doesn't divide fails as a whole. In coordinates, blanks separate tuples, so "3, 4"
    // splits into "3," and "4" and fails, while "3,4" is one tuple.
    const Case cases[] = {
        {"gml:Point", "<gml:pos>1 2 3</gml:pos>", "", Coords{{1, 2}}},
        {"gml:LineString", "<gml:posList>1 2 3 4 5 6</gml:posList>", "",
         Coords{{1, 2}, {3, 4}, {5, 6}}},
        {"gml:LineString", R"(<gml:posList srsDimension="3">1 2 3 4 5 6</gml:posList>)", "",
         Coords{{1, 2}, {4, 5}}},
        {"gml:LineString", "<gml:posList>1 2 3 4 5 6</gml:posList>", R"( srsDimension="3")",
         Coords{{1, 2}, {4, 5}}},
        {"gml:LineString", R"(<gml:posList srsDimension="+4">1 2 3 4</gml:posList>)", "",
         Coords{{1, 2}}},
        // An unusable dimension falls back to pairs.
        {"gml:LineString", R"(<gml:posList srsDimension="7">1 2 3 4</gml:posList>)", "",
         Coords{{1, 2}, {3, 4}}},
        {"gml:LineString", "<gml:posList>1 2 3</gml:posList>", "", std::nullopt},
        {"gml:LineString", R"(<gml:posList srsDimension="3">1 2 3 4</gml:posList>)", "",
         std::nullopt},
        {"gml:Point", "<gml:pos>1 2 3 4 5</gml:pos>", "", std::nullopt},
        {"gml:Point", "<gml:pos></gml:pos>", "", Coords{}},
        {"gml:Point", "<gml:pos>1,2</gml:pos>", "", std::nullopt},
        {"gml:Point", "<gml:pos>inf 2</gml:pos>", "", std::nullopt},
        {"gml:Point", "<gml:pos>NaN 2</gml:pos>", "", std::nullopt},
        {"gml:LineString", "<gml:coordinates>1,2 3,4</gml:coordinates>", "",
         Coords{{1, 2}, {3, 4}}},
        {"gml:LineString", "<gml:coordinates>\n  1,2,9\t3, 4 \n</gml:coordinates>", "",
         std::nullopt},
        {"gml:LineString", "<gml:coordinates>\n  1,2,9\t3,4 \n</gml:coordinates>", "",
         Coords{{1, 2}, {3, 4}}},
        {"gml:LineString", R"(<gml:coordinates cs=";" ts="|">1;2|3;4</gml:coordinates>)", "",
         Coords{{1, 2}, {3, 4}}},
        {"gml:LineString", "<gml:coordinates>1,2 3</gml:coordinates>", "", std::nullopt},
        {"gml:LineString", "<gml:coordinates>1,2 3,4,</gml:coordinates>", "", std::nullopt},
        {"gml:Point", "<gml:coord><gml:X>1</gml:X><gml:Y> 2 </gml:Y><gml:Z>3</gml:Z></gml:coord>",
         "", Coords{{1, 2}}},
        {"gml:Point", "<gml:coord><gml:X>1</gml:X></gml:coord>", "", std::nullopt},
        {"gml:Envelope",
         "<gml:lowerCorner>0 0</gml:lowerCorner><gml:upperCorner>10 5</gml:upperCorner>", "",
         Coords{{0, 0}, {10, 5}}},
        // Positions outside the GML namespaces are not looked at.
        {"gml:Point", "<pos>9 9</pos><gml:pos>1 2</gml:pos>", "", Coords{{1, 2}}},
    };
    for (const Case& c : cases) {
        auto doc = parse(c.root, c.inner, c.root_attrs);
        // The geometry element is passed in, not the position element below it. That is how an
        // srsDimension written on the geometry can apply to its posList.
        EXPECT_EQ(gml::read_positions(doc.root()), c.want)
            << c.root << c.root_attrs << " " << c.inner;
    }
}

TEST(GmlPositions, ChildNumberAndTupleNumbers) {
    // The first Y has no namespace and holds no number. A search by local name finds it before the
    // gml:Y with 7 and stops there, unlike read_positions, which passes over elements outside the
    // GML namespaces.
    auto doc = parse("gml:coord", "<gml:X> -1.5e1 </gml:X><Y>x</Y><gml:Y>7</gml:Y>");
    EXPECT_EQ(gml::child_number(doc.root(), "X"), -15.0);
    EXPECT_EQ(gml::child_number(doc.root(), "Y"), std::nullopt);  // the first Y holds no number
    EXPECT_EQ(gml::child_number(doc.root(), "Z"), std::nullopt);

    // The separator may be longer than one character, and blanks around a number are accepted
    // here. An empty piece, whether in the middle or after a trailing separator, fails the whole
    // tuple instead of being dropped, because dropping it would shift the later numbers to the
    // wrong axis.
    EXPECT_EQ(gml::tuple_numbers("1.5, 2.5", ","), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(gml::tuple_numbers("1.5::2.5", "::"), (std::vector<double>{1.5, 2.5}));
    EXPECT_EQ(gml::tuple_numbers("1.5,,2.5", ","), std::nullopt);
    EXPECT_EQ(gml::tuple_numbers("1.5,2.5,", ","), std::nullopt);
    // With ";" as separator the text is a single piece, and a comma isn't taken as a decimal
    // point, so "1,5" is no number.
    EXPECT_EQ(gml::tuple_numbers("1,5", ";"), std::nullopt);
}

TEST(GmlPositions, RingsAndPolygons) {
    // An open ring is closed by repeating its first position, while one that is already closed
    // stays as it is. Both inputs therefore give the same four positions.
    auto triangle = parse("gml:LinearRing", "<gml:posList>0 0 1 0 1 1</gml:posList>");
    EXPECT_EQ(gml::read_ring(triangle.root()), (Coords{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    auto closed = parse("gml:LinearRing", "<gml:posList>0 0 1 0 1 1 0 0</gml:posList>");
    EXPECT_EQ(gml::read_ring(closed.root()), (Coords{{0, 0}, {1, 0}, {1, 1}, {0, 0}}));
    // Three positions are written, but the last repeats the first, so two distinct corners remain.
    // That encloses no area and the ring is refused.
    auto two = parse("gml:LinearRing", "<gml:posList>0 0 1 0 0 0</gml:posList>");
    EXPECT_EQ(gml::read_ring(two.root()), std::nullopt);

    // Written open, with four corners. The expected polygon below has five positions in its outer
    // ring and four in the hole, because reading closes them.
    const std::string ring =
        "<gml:LinearRing><gml:posList>0 0 4 0 4 4 0 4</gml:posList></gml:LinearRing>";
    const std::string hole =
        "<gml:LinearRing><gml:posList>1 1 2 1 2 2</gml:posList></gml:LinearRing>";
    const std::string short_ring =
        "<gml:LinearRing><gml:posList>0 0 1 1</gml:posList></gml:LinearRing>";
    // The first exterior has just two positions and can't be used, so the next one becomes the
    // outer ring. The short interior is dropped without failing the polygon or the good hole
    // beside it.
    auto polygon =
        parse("gml:Polygon", "<gml:exterior>" + short_ring + "</gml:exterior><gml:exterior>" +
                                 ring + "</gml:exterior><gml:interior>" + hole +
                                 "</gml:interior><gml:interior>" + short_ring + "</gml:interior>");
    const geom::Polygon want{{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}},
                             {{1, 1}, {2, 1}, {2, 2}, {1, 1}}};
    EXPECT_EQ(gml::read_polygon(polygon.root()), want);
    // The outerBoundaryIs and innerBoundaryIs spelling with coordinates must give the same polygon
    // as exterior and interior with posList.
    auto older =
        parse("gml:Polygon",
              "<gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 4,0 4,4 0,4"
              "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs><gml:innerBoundaryIs>"
              "<gml:LinearRing><gml:coordinates>1,1 2,1 2,2</gml:coordinates>"
              "</gml:LinearRing></gml:innerBoundaryIs>");
    EXPECT_EQ(gml::read_polygon(older.root()), want);
    // Holes may be dropped, but without a usable outer ring there is no polygon at all.
    auto dropped = parse("gml:Polygon", "<gml:exterior>" + short_ring + "</gml:exterior>");
    EXPECT_EQ(gml::read_polygon(dropped.root()), std::nullopt);
}

TEST(GmlPositions, MultiGeometryMembers) {
    // The first Point has an empty pos and adds nothing. The second lists two positions, of which
    // just the first, (5, 6), is taken, since a point stands for one place.
    auto points = parse("gml:MultiPoint",
                        "<gml:pointMember><gml:Point><gml:pos/></gml:Point></gml:pointMember>"
                        "<gml:pointMember><gml:Point><gml:posList>5 6 7 8</gml:posList>"
                        "</gml:Point></gml:pointMember>");
    std::vector<orvella::base::xml::XmlElement> members;
    // The wanted elements sit below wrapper elements such as pointMember, so all descendants are
    // searched. The name compared is the local one, without the gml prefix.
    for (const auto e : points.root().descendants())
        if (e.name() == "Point") members.push_back(e);
    EXPECT_EQ(gml::member_points(members), (Coords{{5, 6}}));

    // The LineString has a single position, which is no line, and is left out. The Curve's
    // positions lie two levels down, in segments and LineStringSegment, and must still be found.
    auto curves = parse("gml:MultiCurve",
                        "<gml:curveMember><gml:LineString><gml:pos>1 1</gml:pos></gml:LineString>"
                        "</gml:curveMember><gml:curveMember><gml:Curve><gml:segments>"
                        "<gml:LineStringSegment><gml:posList>0 0 1 1 2 2</gml:posList>"
                        "</gml:LineStringSegment></gml:segments></gml:Curve></gml:curveMember>");
    members.clear();
    for (const auto e : curves.root().descendants())
        if (e.name() == "LineString" || e.name() == "Curve") members.push_back(e);
    EXPECT_EQ(gml::member_lines(members), (std::vector<geom::Line>{{{0, 0}, {1, 1}, {2, 2}}}));

    // The patch's only ring has two positions, so it yields no polygon. The result is an empty
    // list; it is up to the caller to treat that as an unreadable geometry.
    auto surface = parse("gml:MultiSurface",
                         "<gml:surfaceMember><gml:Surface><gml:patches><gml:PolygonPatch>"
                         "<gml:exterior><gml:LinearRing><gml:posList>0 0 1 1</gml:posList>"
                         "</gml:LinearRing></gml:exterior></gml:PolygonPatch></gml:patches>"
                         "</gml:Surface></gml:surfaceMember>");
    members.clear();
    for (const auto e : surface.root().descendants())
        if (e.name() == "PolygonPatch") members.push_back(e);
    EXPECT_TRUE(gml::member_polygons(members).empty());
}

TEST(GmlRead, GeometryElementsBecomeGeometries) {
    const std::string square =
        "<gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 1 0 0</gml:posList>"
        "</gml:LinearRing></gml:exterior>";
    const geom::Polygon unit{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}};
    struct Case {
        std::string g;
        std::optional<geom::Geometry> want;
    };
    // An Envelope or Box becomes a closed ring that starts at the lower corner: corners (0, 0) and
    // (10, 5) give (0, 0), (10, 0), (10, 5), (0, 5), (0, 0). With no width or no height it is
    // refused. A multi-geometry keeps its readable members, so the MultiPoint with one bad point
    // still gives (1, 2), but one with no usable member left is unreadable.
    const Case cases[] = {
        {point("1 2"), geom::Geometry::point(1, 2)},
        {"<gml:LineString><gml:posList>0 0 1 1</gml:posList></gml:LineString>",
         geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}}})},
        {"<gml:LineString><gml:pos>0 0</gml:pos></gml:LineString>", std::nullopt},
        {"<gml:Polygon>" + square + "</gml:Polygon>", geom::Geometry(geom::MultiPolygon{{unit}})},
        {"<gml:Envelope><gml:lowerCorner>0 0</gml:lowerCorner><gml:upperCorner>10 "
         "5</gml:upperCorner></gml:Envelope>",
         geom::Geometry(
             geom::MultiPolygon{{geom::Polygon{{{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}}}}})},
        {"<gml:Box><gml:coordinates>0,0 10,5</gml:coordinates></gml:Box>",
         geom::Geometry(
             geom::MultiPolygon{{geom::Polygon{{{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}}}}})},
        {"<gml:Envelope><gml:lowerCorner>0 0</gml:lowerCorner><gml:upperCorner>0 "
         "5</gml:upperCorner></gml:Envelope>",
         std::nullopt},
        {"<gml:Envelope><gml:lowerCorner>0 5</gml:lowerCorner><gml:upperCorner>10 "
         "5</gml:upperCorner></gml:Envelope>",
         std::nullopt},
        {"<gml:MultiPoint><gml:pointMember>" + point("1 2") +
             "</gml:pointMember><gml:pointMember>" + point("x") +
             "</gml:pointMember></gml:MultiPoint>",
         geom::Geometry(geom::MultiPoint{{{1, 2}}})},
        {"<gml:MultiCurve><gml:curveMember><gml:LineString><gml:pos>0 "
         "0</gml:pos></gml:LineString></gml:curveMember>"
         "</gml:MultiCurve>",
         std::nullopt},
        {"<gml:MultiLineString><gml:lineStringMember><gml:LineString><gml:coordinates>0,0 "
         "1,1</gml:coordinates>"
         "</gml:LineString></gml:lineStringMember></gml:MultiLineString>",
         geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}}})},
        {"<gml:MultiPolygon><gml:polygonMember><gml:Polygon>" + square +
             "</gml:Polygon></gml:polygonMember></gml:MultiPolygon>",
         geom::Geometry(geom::MultiPolygon{{unit}})},
        {"<gml:Surface><gml:patches><gml:PolygonPatch>" + square +
             "</gml:PolygonPatch></gml:patches></gml:Surface>",
         geom::Geometry(geom::MultiPolygon{{unit}})},
    };
    for (const Case& c : cases) {
        auto layers = read_text(collection(member("T", geom_prop(c.g))));
        ASSERT_TRUE(layers) << layers.error();
        const auto& read = (*layers)[0].read;
        EXPECT_EQ(read.dataset.features()[0].geometry, c.want) << c.g;
        // Partly readable geometries count as read: the MultiPoint that lost a member must still
        // give 0 here.
        EXPECT_EQ(read.skipped, c.want ? 0u : 1u) << c.g;
    }
}

TEST(GmlRead, LayerGeometryTypeByMajorityTiesToPolygonsThenLines) {
    const std::string pt = geom_prop(point("1 2"));
    const std::string ln =
        geom_prop("<gml:LineString><gml:posList>0 0 1 1</gml:posList></gml:LineString>");
    // An Envelope is used as a short way to write a polygon; it counts as one when the layer's
    // type is chosen.
    const std::string pg = geom_prop(
        "<gml:Envelope><gml:lowerCorner>0 0</gml:lowerCorner><gml:upperCorner>1 1"
        "</gml:upperCorner></gml:Envelope>");
    // One point against one line is a tie and goes to the line; one of each goes to the polygon.
    // Two points against one line is a plain majority, so the point wins. In both ties the point
    // comes first, which shows that document order doesn't decide.
    const std::pair<std::vector<std::string>, geom::GeometryType> cases[] = {
        {{pt, ln}, geom::GeometryType::Polyline},
        {{pt, pg, ln}, geom::GeometryType::Polygon},
        {{pt, pt, ln}, geom::GeometryType::Point},
        {{"", ""}, geom::GeometryType::None},
    };
    for (const auto& [inners, want] : cases) {
        std::string body;
        for (const auto& i : inners) body += member("T", i);
        auto layers = read_text(collection(body));
        ASSERT_TRUE(layers) << layers.error();
        EXPECT_EQ((*layers)[0].read.dataset.geometry_type, want) << body;
    }
}

// The first coordinate of the only feature's geometry.
std::optional<geom::Coord> first_coord(const od::Dataset& ds) {
    // Reads the first feature even where a case has several, which is what the srsName cases rely
    // on.
    const auto& g = ds.features()[0].geometry;
    if (!g) return std::nullopt;
    std::vector<geom::Coord> all;
    g->push_coords(all);
    // The coordinates of any geometry kind arrive in one flat list. The checked access throws on
    // an empty list, so a geometry without coordinates fails the test.
    return all.at(0);
}

TEST(GmlRead, SrsNameDecidesTheConversion) {
    struct Case {
        std::vector<std::string> srs;  // one feature per srsName ("" for none)
        std::string pos;
        geom::Coord want;  // of the first feature
        std::vector<std::string> notes;
    };
    // Expected whenever no srsName could be resolved and the numbers don't fit longitude/latitude,
    // such as 500000 4649776.
    const std::string outside =
        "the GML doesn't say its coordinate system (srsName) and its coordinates aren't "
        "longitude/latitude";
    // The spelling of the srsName decides the axis order. The URN and the def/crs address for 4326
    // put latitude first, so "50 10" becomes (10, 50), while "EPSG:4326", the epsg.xml form and
    // CRS84 put longitude first. Blanks, letter case and a plus sign before the code don't matter.
    // With two unknown names there is one note, and it names the later one. When both notes apply,
    // the unknown name comes before the missing system.
    const Case cases[] = {
        {{"EPSG:4326"}, "10 50", {10, 50}, {}},
        {{"urn:ogc:def:crs:EPSG::4326"}, "50 10", {10, 50}, {}},
        {{"http://www.opengis.net/def/crs/EPSG/0/4326"}, "50 10", {10, 50}, {}},
        {{"urn:ogc:def:crs:OGC:1.3:CRS84"}, "10 50", {10, 50}, {}},
        {{"http://www.opengis.net/gml/srs/epsg.xml#4326"}, "10 50", {10, 50}, {}},
        {{" epsg:+4326 "}, "10 50", {10, 50}, {}},
        // The first resolved system decides, also for features read before it.
        {{"", "urn:ogc:def:crs:EPSG::4326", "EPSG:4326"}, "50 10", {10, 50}, {}},
        {{"WGS84"},
         "10 50",
         {10, 50},
         {"unknown coordinate system 'WGS84': coordinates are read as they are"}},
        {{" WGS84 ", "EPSG:99999999"},
         "10 50",
         {10, 50},
         {"unknown coordinate system 'EPSG:99999999': coordinates are read as they are"}},
        {{""}, "500000 4649776", {500000, 4649776}, {outside}},
        {{"WGS84"},
         "500000 4649776",
         {500000, 4649776},
         {"unknown coordinate system 'WGS84': coordinates are read as they are", outside}},
    };
    for (const Case& c : cases) {
        std::string body;
        // All features of a case share the same position text, so the result for the first one
        // shows which srsName was applied to the layer.
        for (const auto& s : c.srs)
            body += member("T", geom_prop(point(c.pos, s.empty() ? "" : " srsName=\"" + s + "\"")));
        auto layers = read_text(collection(body));
        ASSERT_TRUE(layers) << layers.error();
        const auto& read = (*layers)[0].read;
        // Exact comparison works because these cases at most swap the two numbers and do no
        // projection arithmetic.
        EXPECT_EQ(first_coord(read.dataset), c.want) << body;
        EXPECT_EQ(read.warnings, c.notes) << body;
    }
    // A note keeps the srsName exactly as written, spaces included.
    auto spaced =
        read_text(collection(member("T", geom_prop(point("1 2", R"( srsName=" my crs ")")))));
    ASSERT_TRUE(spaced);
    EXPECT_EQ((*spaced)[0].read.warnings,
              std::vector<std::string>{
                  "unknown coordinate system ' my crs ': coordinates are read as they are"});
}

TEST(GmlRead, ProjectedSystemsAreConverted) {
    // Web Mercator and UTM 33N positions of 15 E, 52 N; the srsName sits on a
    // position inside the geometry.
    const std::pair<std::string, std::string> cases[] = {
        {"urn:ogc:def:crs:EPSG::3857", "1669792.3618991 6800125.4543973"},
        {"EPSG:32633", "500000 5761038.2111355"},
    };
    // Zone 33N has its central meridian at 15 E and a false easting of 500000, so the second case
    // has exactly that easting. The URN for 3857 keeps easting first, so unlike the one for 4326
    // it must not swap the axes.
    for (const auto& [srs, pos] : cases) {
        // The position is written twice because a line with a single position would be refused.
        const std::string g = "<gml:LineString><gml:posList srsName=\"" + srs + "\">" + pos + " " +
                              pos + "</gml:posList></gml:LineString>";
        auto layers = read_text(collection(member("T", geom_prop(g))));
        ASSERT_TRUE(layers) << layers.error();
        auto c = first_coord((*layers)[0].read.dataset);
        ASSERT_TRUE(c) << srs;
        // The tolerance of 1e-7 degrees is about a centimetre on the ground, enough for the
        // rounding in the input numbers.
        EXPECT_NEAR(c->x, 15.0, 1e-7) << srs;
        EXPECT_NEAR(c->y, 52.0, 1e-7) << srs;
        EXPECT_TRUE((*layers)[0].read.warnings.empty());
    }
    // A position the projection can't take keeps its place as NaN.
    const std::string g =
        "<gml:LineString srsName=\"EPSG:32633\"><gml:posList>500000 0 1e300 1e300</gml:posList>"
        "</gml:LineString>";
    auto layers = read_text(collection(member("T", geom_prop(g))));
    ASSERT_TRUE(layers) << layers.error();
    std::vector<geom::Coord> all;
    (*layers)[0].read.dataset.features()[0].geometry->push_coords(all);
    // The count must stay 2: dropping the bad position would change the shape of the line and
    // shift the positions after it. NaN never equals itself, so it is tested with isnan instead of
    // being compared.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(std::isnan(all[1].x) && std::isnan(all[1].y));
}

TEST(GmlRead, FieldLimitKeepsTheIdentifier) {
    // Makes 502 properties, p0 to p501, two more than the 500 that are kept.
    std::string inner;
    for (int i = 0; i < 502; ++i)
        inner += "<c:p" + std::to_string(i) + ">" + std::to_string(i) + "</c:p" +
                 std::to_string(i) + ">";
    auto layers = read_text(
        collection(member("T", inner) + member("T", "<c:p501>x</c:p501>", R"( gml:id="f2")")));
    ASSERT_TRUE(layers) << layers.error();
    const auto& ds = (*layers)[0].read.dataset;
    // The 500 kept properties plus the identifier make 501, so p500 and p501 have no field. The
    // identifier first appears on the second feature, when the first has already used up the
    // limit, and it must still get its column at the front.
    ASSERT_EQ(ds.fields.size(), 501u);
    EXPECT_EQ(ds.fields.front().name, "gml_id");
    EXPECT_EQ(ds.fields[1].name, "p0");
    EXPECT_EQ(ds.fields.back().name, "p499");
    // The values stay aligned with the fields: the first feature has a slot for the identifier
    // although it has none.
    EXPECT_EQ(ds.features()[0].attrs.size(), 501u);
    EXPECT_EQ(ds.features()[1].attrs[0], od::Value::text("f2"));
}

TEST(GmlRead, TypesPastTheLimitAreLeftOut) {
    // T0 to T63 fill the 64 layers. T64 and T65 come too late, and so does the repeated T65, while
    // the repeated T0 joins its existing layer.
    std::string body;
    for (int i = 0; i < 66; ++i) body += member("T" + std::to_string(i), "");
    body += member("T65", "") + member("T0", "");
    auto layers = read_text(collection(body));
    ASSERT_TRUE(layers) << layers.error();
    ASSERT_EQ(layers->size(), 64u);
    EXPECT_EQ((*layers)[0].read.dataset.feature_count(), 2u);
    EXPECT_EQ((*layers)[0].read.dataset.name, "things T0");
    // The note counts features, not types: T64 once and T65 twice make 3, though just two types
    // are missing. It is found on the first layer.
    EXPECT_EQ((*layers)[0].read.warnings,
              std::vector<std::string>{"3 features of more than 64 feature types were left out"});
}

TEST(GmlRead, FieldTypesComeFromAllTexts) {
    struct Case {
        std::vector<std::string> texts;
        od::FieldType ty;
        std::vector<od::Value> values;
    };
    // A leading zero keeps the column as text, since a number would turn "007" into 7. One
    // fraction makes the whole column Double, so "1" is stored as a real. Empty texts are Null and
    // don't affect the type, but the text <null>, written with entities, becomes Null and still
    // makes the column Text. A column with nothing but blanks is Text as well.
    const Case cases[] = {
        {{"007", "12"}, od::FieldType::Text, {od::Value::text("007"), od::Value::text("12")}},
        {{"1", "2.5"}, od::FieldType::Double, {od::Value::real(1), od::Value::real(2.5)}},
        {{"1", "", "3"},
         od::FieldType::Integer,
         {od::Value::integer(1), od::Value::null(), od::Value::integer(3)}},
        {{"1", "&lt;null&gt;"}, od::FieldType::Text, {od::Value::text("1"), od::Value::null()}},
        {{"", " "}, od::FieldType::Text, {od::Value::null(), od::Value::null()}},
    };
    for (const Case& c : cases) {
        std::string body;
        for (const auto& t : c.texts) body += member("T", "<c:v>" + t + "</c:v>");
        body += member("T", "");  // no entry at all: Null
        auto layers = read_text(collection(body));
        ASSERT_TRUE(layers) << layers.error();
        const auto& ds = (*layers)[0].read.dataset;
        ASSERT_EQ(ds.fields.size(), 1u);
        EXPECT_EQ(ds.fields[0].ty, c.ty) << c.texts.front();
        // The values cover just the features made from texts. The dataset has one more feature,
        // added without the property, and it is checked after the loop.
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(ds.features()[i].attrs[0], c.values[i]);
        EXPECT_TRUE(ds.features().back().attrs[0].is_null());
    }
}

}  // namespace gml_read_test
