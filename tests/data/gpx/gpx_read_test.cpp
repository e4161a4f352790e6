// The GPX reader: its edge cases on small hand-written documents, and GPX
// files written by GDAL's ogr2ogr read back against ogrinfo's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/xml.hpp"
#include "data/gpx/gpx.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace gpx_read_test {

namespace od = orvella::data;
namespace gpx = orvella::data::gpx;
namespace geom = orvella::geom;
using orvella::tests::bytes_of;
using orvella::tests::TempDir;

using Layers = std::vector<od::OpenedLayer>;

// The default path makes the layer names start with "walk", which most lookups in these tests
// count on. The local bytes are gone once this returns, yet the tests go on using the layers, so a
// layer must not point into its input.
orvella::base::Result<Layers> read(const std::string& doc,
                                   const std::string& path = "dir/walk.gpx") {
    const auto bytes = bytes_of(doc);
    return gpx::GpxReader::read(path, bytes);
}

// The body goes straight inside the root element, so it must be well-formed XML by itself. Its
// names fall in the default GPX namespace.
std::string gpx_doc(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">)" +
           body + "</gpx>";
}

// Gives null when the file has no layer of that name, which the tests use to tell that a layer was
// left out. The pointer leads into the given list and holds only while that list lives unchanged.
const od::Dataset* layer(const Layers& layers, const std::string& name) {
    for (const auto& l : layers) {
        if (l.read.dataset.name == name) return &l.read.dataset;
    }
    return nullptr;
}

// Keeps the order of the layers, so comparing the result also checks that waypoints, routes,
// tracks and track points come in their fixed order.
std::vector<std::string> names(const Layers& layers) {
    std::vector<std::string> out;
    for (const auto& l : layers) out.push_back(l.read.dataset.name);
    return out;
}

// A feature index out of range or an unknown field name throws here, which fails the test instead
// of reading past the end.
const od::Value& value(const od::Dataset& ds, std::size_t feature, const std::string& field) {
    return ds.features().at(feature).attrs.at(ds.field_index(field).value());
}

// Throws if the feature has no geometry or one that is not a multi-line, so each use also checks
// that a route or track with a single part is still stored as a multi-line.
std::vector<geom::Line> line_parts(const od::Feature& f) {
    return std::get<geom::MultiLineString>(f.geometry.value().value).lines;
}

// Seven waypoints go in. NaN and inf are refused like the three named below, which makes five
// skipped, and the limits themselves count as usable: lat -90 with lon 180 is kept.
TEST(GpxRead, UnusablePositionsAreCountedAndNoted) {
    // lat 91, lon abc and a missing lat are skipped; blanks around a number are fine.
    auto r = read(gpx_doc(R"(<wpt lat="91" lon="10"/><wpt lat="45" lon="abc"/><wpt lon="10"/>
        <wpt lat=" 45.5 " lon="-120"><name>ok</name></wpt><wpt lat="NaN" lon="1"/><wpt lat="1" lon="inf"/>
        <wpt lat="-90" lon="180"/>)"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(names(*r), std::vector<std::string>{"walk waypoints"});
    const od::Dataset& w = r->front().read.dataset;
    ASSERT_EQ(w.feature_count(), 2u);
    EXPECT_EQ(w.features()[0].geometry, geom::Geometry::point(-120, 45.5));
    // Ids number the features that were kept, from 1 up: the seventh element of the document gets
    // id 2.
    EXPECT_EQ(w.features()[0].id, 1u);
    EXPECT_EQ(w.features()[1].id, 2u);
    EXPECT_EQ(r->front().read.skipped, 5u);
    EXPECT_EQ(r->front().read.warnings,
              std::vector<std::string>{
                  "walk: 5 points, routes or tracks without usable coordinates were skipped"});
}

// A line needs two usable points. What falls short is counted in skipped, and the cases below fix
// what counts: each unusable point, and each route or track that ends up without a line.
TEST(GpxRead, RoutesAndTracksFollowTheirPointCounts) {
    struct Case {
        const char* what;
        std::string body;
        std::size_t routes, tracks, track_points, skipped;
    };
    // In the first case two bad points and the route they leave with one point make 3. In the
    // second the track has no segment of two points, so it counts 1, while both its points stay in
    // the track points. In the third the one-point segment is not counted, as its track still has
    // a line. The lone waypoints in the first and last cases keep the file from being refused as
    // one without any features.
    const std::vector<Case> cases = {
        {"route with one usable point of three",
         R"(<rte><rtept lat="1" lon="1"/><rtept lat="x" lon="1"/><rtept lat="1"/></rte><wpt lat="0" lon="0"/>)",
         0, 0, 0, 3},
        {"track of two one-point segments",
         R"(<trk><trkseg><trkpt lat="1" lon="1"/></trkseg><trkseg><trkpt lat="2" lon="2"/></trkseg></trk>)",
         0, 0, 2, 1},
        {"track with segments of 3 and 1 points",
         R"(<trk><trkseg><trkpt lat="1" lon="1"/><trkpt lat="2" lon="2"/><trkpt lat="3" lon="3"/></trkseg>
            <trkseg><trkpt lat="4" lon="4"/></trkseg></trk>)",
         0, 1, 4, 0},
        {"empty track and route", R"(<trk/><rte/><wpt lat="0" lon="0"/>)", 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = read(gpx_doc(c.body));
        ASSERT_TRUE(r) << r.error();
        // A layer without features is left out of the list, so a missing layer stands for a count
        // of 0.
        const auto count = [&](const char* n) {
            const od::Dataset* ds = layer(*r, std::string("walk ") + n);
            return ds ? ds->feature_count() : 0;
        };
        EXPECT_EQ(count("routes"), c.routes);
        EXPECT_EQ(count("tracks"), c.tracks);
        EXPECT_EQ(count("track points"), c.track_points);
        // The count for the whole file sits on the first layer, whichever that is: the waypoints
        // in the first case, the track points in the second, the tracks in the third.
        EXPECT_EQ(r->front().read.skipped, c.skipped);
    }
}

// Three segments of 3, 1 and 2 points: the middle one is too short for a line, so the geometry has
// two parts while the points value still counts all 3 + 1 + 2 = 6.
TEST(GpxRead, TrackHoldsItsPartsAndPointTotal) {
    auto r = read(gpx_doc(R"(<trk><name> T1 </name><number>07</number><desc><b>inner</b></desc>
        <trkseg><trkpt lat="1" lon="10"/><trkpt lat="2" lon="20"/><trkpt lat="3" lon="30"/></trkseg>
        <trkseg><trkpt lat="4" lon="40"/></trkseg>
        <trkseg><trkpt lat="5" lon="50"/><trkpt lat="6" lon="60"/></trkseg></trk>)"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(names(*r), (std::vector<std::string>{"walk tracks", "walk track points"}));
    const od::Dataset& t = r->front().read.dataset;
    ASSERT_EQ(t.feature_count(), 1u);
    // Coordinates are x then y, so lon comes before lat: lat 1, lon 10 becomes {10, 1}. The point
    // at {40, 4} is in neither part.
    EXPECT_EQ(line_parts(t.features()[0]),
              (std::vector<geom::Line>{{{10, 1}, {20, 2}, {30, 3}}, {{50, 5}, {60, 6}}}));
    EXPECT_EQ(value(t, 0, "points"), od::Value::integer(6));
    EXPECT_EQ(value(t, 0, "name"), od::Value::text("T1"));
    // The leading zero is dropped here. In an ele column the same kind of text would turn the
    // whole field into Text, as ElevationIsTypedFromItsValues shows.
    EXPECT_EQ(value(t, 0, "number"), od::Value::integer(7));
    EXPECT_EQ(value(t, 0, "desc"), od::Value::null());  // only nested text
    std::vector<std::string> field_names;
    for (const od::Field& f : t.fields)
        field_names.push_back(f.name + ":" + od::field_type_name(f.ty));
    EXPECT_EQ(field_names,
              (std::vector<std::string>{"name:Text", "desc:Text", "cmt:Text", "type:Text",
                                        "number:Integer", "points:Integer"}));
    // Leaving a one-point segment out of the line gives no warning, since the point itself is
    // still in the track points layer.
    EXPECT_TRUE(r->front().read.warnings.empty());
    EXPECT_TRUE(r->back().read.warnings.empty());
    EXPECT_EQ(r->back().read.skipped, 0u);
}

// Numbers go by the elements in the document, not by what was kept. The second track has no usable
// point but uses up number 2, and the empty first segment of the third track uses up number 1, so
// its points are {3, 2}.
TEST(GpxRead, TrackAndSegmentNumbersCountEveryElement) {
    auto r = read(gpx_doc(R"(
        <trk><trkseg><trkpt lat="1" lon="1"/></trkseg><trkseg><trkpt lat="2" lon="2"/></trkseg></trk>
        <trk><trkseg><trkpt lat="x" lon="1"/></trkseg></trk>
        <trk><trkseg/><trkseg><trkpt lat="3" lon="3"/><trkpt lat="4" lon="4"/></trkseg></trk>)"));
    ASSERT_TRUE(r) << r.error();
    const od::Dataset* pts = layer(*r, "walk track points");
    ASSERT_NE(pts, nullptr);
    std::vector<std::pair<std::int64_t, std::int64_t>> numbers;
    for (std::size_t i = 0; i < pts->feature_count(); ++i) {
        numbers.emplace_back(*value(*pts, i, "track").as_int(),
                             *value(*pts, i, "segment").as_int());
    }
    EXPECT_EQ(numbers,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {1, 2}, {3, 2}, {3, 2}}));
    // The first track made no line, the second nothing at all, and one point was unusable.
    EXPECT_EQ(r->front().read.skipped, 3u);
    // The first layer is the tracks because the third track does make a line; the skipped count
    // above was read from it.
    EXPECT_EQ(r->front().read.dataset.name, "walk tracks");
}

// Each track point keeps exactly its nine values and the one extension
// value, the first child of each name giving its value (a blank first child
// gives Null); the extension named like a field is told apart.
TEST(GpxRead, TrackPointValuesTakeTheFirstChildOfEachNameAndNoSpareRoom) {
    // The children stand in another order than the fields, so values must be matched by name. The
    // second name must not fill in for the blank first one, and the text inside x must not be
    // joined to the type's own "t".
    auto r = read(gpx_doc(R"(
        <trk><trkseg><trkpt lat="1" lon="1"><sym>s</sym><name> </name><name>second</name><type>t<x>in</x></type>
        <ele>5</ele><time>T</time><desc>d</desc><cmt>c</cmt><extensions><name>deep</name></extensions></trkpt>
        </trkseg></trk>)"));
    ASSERT_TRUE(r) << r.error();
    const od::Dataset* pts = layer(*r, "walk track points");
    ASSERT_NE(pts, nullptr);
    ASSERT_EQ(pts->feature_count(), 1u);
    const std::vector<od::Value>& attrs = pts->features()[0].attrs;
    EXPECT_EQ(attrs.size(), 10u);
    // The capacity is checked as well as the size because there is one such row per track point,
    // and spare room in each would add up over a long track.
    EXPECT_EQ(attrs.capacity(), 10u);
    EXPECT_TRUE(value(*pts, 0, "name").is_null());
    EXPECT_EQ(value(*pts, 0, "ext_name").to_text(), "deep");
    EXPECT_EQ(value(*pts, 0, "sym").to_text(), "s");
    EXPECT_EQ(value(*pts, 0, "type").to_text(), "t");
    EXPECT_EQ(value(*pts, 0, "cmt").to_text(), "c");
    EXPECT_EQ(value(*pts, 0, "ele").to_text(), "5");
}

// The type of ele is chosen for the whole layer from all its values, so one waypoint's text can
// change how the others are stored.
TEST(GpxRead, ElevationIsTypedFromItsValues) {
    struct Case {
        std::vector<std::string> eles;
        od::FieldType ty;
        std::vector<od::Value> values;
    };
    // Whole numbers alone give Integer. One fraction makes the field Double, and 12 becomes 12.0.
    // A leading zero or a word makes it Text, and then the plain "12" is text too. A blank value
    // is Null and has no say in the type.
    const std::vector<Case> cases = {
        {{"12", "15"}, od::FieldType::Integer, {od::Value::integer(12), od::Value::integer(15)}},
        {{"12", "12.5"}, od::FieldType::Double, {od::Value::real(12), od::Value::real(12.5)}},
        {{"007", "12"}, od::FieldType::Text, {od::Value::text("007"), od::Value::text("12")}},
        {{"high", "12"}, od::FieldType::Text, {od::Value::text("high"), od::Value::text("12")}},
        {{" ", "12"}, od::FieldType::Integer, {od::Value::null(), od::Value::integer(12)}},
    };
    for (const Case& c : cases) {
        std::string body;
        for (const std::string& e : c.eles)
            body += R"(<wpt lat="1" lon="1"><ele>)" + e + "</ele><name>12</name></wpt>";
        auto r = read(gpx_doc(body));
        ASSERT_TRUE(r) << r.error();
        const od::Dataset& w = r->front().read.dataset;
        SCOPED_TRACE(c.eles[0]);
        // Position 1 is asserted by name first, so that the type check below is known to look at
        // ele.
        EXPECT_EQ(w.fields[1].name, "ele");
        EXPECT_EQ(w.fields[1].ty, c.ty);
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(value(w, i, "ele"), c.values[i]);
        // Names never turn into numbers.
        EXPECT_EQ(w.fields[0].ty, od::FieldType::Text);
        EXPECT_EQ(value(w, 0, "name"), od::Value::text("12"));
    }
}

// The root is known by its local name alone, whatever its prefix or namespace. The paths passed
// below cover how the base of the layer names is made.
TEST(GpxRead, RootNamesAndNestingAndBaseNames) {
    const std::string wpt =
        R"(<wpt lat="1" lon="2"><extensions><wpt lat="3" lon="4"/></extensions></wpt>)";
    // Only the last extension is cut from the file name, so the dot inside "walk.2024" stays.
    auto prefixed = read(R"(<g:gpx xmlns:g="urn:any">)" + wpt + "</g:gpx>", "walk.2024.gpx");
    ASSERT_TRUE(prefixed) << prefixed.error();
    EXPECT_EQ(names(*prefixed), std::vector<std::string>{"walk.2024 waypoints"});
    EXPECT_EQ(prefixed->front().read.dataset.feature_count(), 1u);  // the nested wpt is not read
    // A path ending in a slash has no file name, and the base falls back to "gpx".
    auto bare = read("<gpx>" + wpt + "</gpx>", "dir/");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(names(*bare), std::vector<std::string>{"gpx waypoints"});
    // The byte FF can't occur in UTF-8, so this name can't become text and the same fallback is
    // used.
    auto invalid_name = read("<gpx>" + wpt + "</gpx>", "dir/\xFF.gpx");
    ASSERT_TRUE(invalid_name) << invalid_name.error();
    EXPECT_EQ(names(*invalid_name), std::vector<std::string>{"gpx waypoints"});
    // A name made of a leading dot and "gpx" has no extension to cut and is kept whole.
    auto hidden = read("<gpx>" + wpt + "</gpx>", "dir/.gpx");
    ASSERT_TRUE(hidden) << hidden.error();
    EXPECT_EQ(names(*hidden), std::vector<std::string>{".gpx waypoints"});
}

TEST(GpxRead, FailuresSayWhatFailed) {
    struct Case {
        std::string doc;
        std::string error;
    };
    // Element names are matched with their case, so GPX is not gpx. A name inside metadata is no
    // feature. C3 opens a two-byte UTF-8 sequence that "(" can't finish. A DTD is refused even
    // though the root would be right. Each message starts with the path as it was given.
    const std::vector<Case> cases = {
        {"<GPX><wpt lat=\"1\" lon=\"1\"/></GPX>", "in/a.gpx: not a GPX file"},
        {gpx_doc("<metadata><name>x</name></metadata>"),
         "in/a.gpx: no waypoints, routes or tracks"},
        {"<gpx>\xC3(</gpx>", "in/a.gpx is not UTF-8 text"},
        {"<!DOCTYPE gpx><gpx/>", "in/a.gpx: XML with DTD detected"},
    };
    for (const Case& c : cases) {
        auto r = read(c.doc, "in/a.gpx");
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
    }
    auto malformed = read("<gpx><wpt></gpx>", "in/a.gpx");
    ASSERT_FALSE(malformed);
    // Just the start of the message is compared, as what follows the path describes the XML error
    // and is not fixed by this test.
    EXPECT_TRUE(malformed.error().starts_with("in/a.gpx: ")) << malformed.error();
    // Byte-order marks before the document are dropped.
    auto bom = read("\xEF\xBB\xBF\xEF\xBB\xBF" + gpx_doc(R"(<wpt lat="1" lon="1"/>)"));
    // Two marks stand in front here, so dropping a single one would not be enough.
    EXPECT_TRUE(bom) << bom.error();
}

// The only waypoint is unusable, so there is no waypoint layer to carry its count. The note moves
// to the first layer there is, the routes, although no route was skipped.
TEST(GpxRead, RoutesFirstCarryTheNote) {
    auto r = read(gpx_doc(
        R"(<wpt lat="95" lon="0"/><rte><name>R</name><rtept lat="1" lon="1"/><rtept lat="2" lon="2"/></rte>
        <trk><trkseg><trkpt lat="3" lon="3"/><trkpt lat="4" lon="4"/></trkseg></trk>)"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(names(*r),
              (std::vector<std::string>{"walk routes", "walk tracks", "walk track points"}));
    EXPECT_EQ(r->front().read.skipped, 1u);
    EXPECT_EQ(r->front().read.warnings.size(), 1u);
    EXPECT_EQ(value(r->front().read.dataset, 0, "points"), od::Value::integer(2));
    // The later layers must report nothing, or adding up the layers would count the same skipped
    // element more than once.
    for (std::size_t i = 1; i < r->size(); ++i) {
        EXPECT_EQ((*r)[i].read.skipped, 0u);
        EXPECT_TRUE((*r)[i].read.warnings.empty());
    }
}

// Calls the two helpers directly. Values come back in the order of the wanted names, not of the
// document, with Null for a name that is not there.
TEST(GpxRead, ChildTextsAndFieldLists) {
    auto doc = orvella::base::xml::parse_document(
        R"(<wpt><name>A<!-- note -->B</name><desc>  </desc><cmt><![CDATA[ c ]]></cmt><cmt>second</cmt>
           <other:type xmlns:other="urn:x">t</other:type></wpt>)",
        {});
    ASSERT_TRUE(doc) << doc.error();
    const std::vector<std::string_view> wanted = {"name", "desc", "sym", "cmt", "type"};
    // The comment inside name splits its text in two, and the parts are joined to "AB". The CDATA
    // text is trimmed like any other, the first cmt wins over the second, and type is found in
    // spite of its prefix.
    EXPECT_EQ(gpx::child_values(doc->root(), wanted),
              (std::vector<od::Value>{od::Value::text("AB"), od::Value::null(), od::Value::null(),
                                      od::Value::text("c"), od::Value::text("t")}));
    const std::vector<std::string_view> line = {"name", "desc", "cmt", "type", "number", "points"};
    // Every name but points gets a Text field here, number included. The finished layers show
    // number as Integer, so that type is settled outside this helper, and points alone has its
    // type from the start.
    const std::vector<od::Field> fields = gpx::line_fields(line);
    ASSERT_EQ(fields.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(fields[i], (od::Field{std::string(line[i]), od::FieldType::Text, {}}));
    EXPECT_EQ(fields[5], (od::Field{"points", od::FieldType::Integer, {}}));
}

// The first attribute whose local name fits is taken, so a:lon="5" wins over the later lon="7".
// The result is x then y, which gives {5, 6} for lon 5 and lat 6.
TEST(GpxRead, LonLatTakesTheFirstAttributesInAnyNamespace) {
    struct Case {
        const char* element;
        std::optional<geom::Coord> at;
    };
    // The limits are part of the range, and signs, exponents and a bare ".5" are read as numbers.
    // A decimal comma is not read as far as it goes: "1,5" refuses the position instead of giving
    // 1.
    const std::vector<Case> cases = {
        {R"(<p xmlns:a="urn:a" a:lon="5" lat="6" lon="7"/>)", geom::Coord{5, 6}},
        {R"(<p lat="-90" lon="-180"/>)", geom::Coord{-180, -90}},
        {R"(<p lat="+1e1" lon=".5"/>)", geom::Coord{0.5, 10}},
        {R"(<p lat="90.0001" lon="0"/>)", std::nullopt},
        {R"(<p lat="1" lon="180.5"/>)", std::nullopt},
        {R"(<p lat="1,5" lon="1"/>)", std::nullopt},
        {R"(<p lat="" lon="1"/>)", std::nullopt},
        {R"(<p lat="-inf" lon="1"/>)", std::nullopt},
    };
    for (const Case& c : cases) {
        auto doc = orvella::base::xml::parse_document(c.element, {});
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(gpx::lon_lat(doc->root()), c.at) << c.element;
    }
}

// ---- against GDAL ----
//
// ogr2ogr writes the GPX files and `ogrinfo -al` of each is the reference.
// Where the two programs differ by design:
// - GDAL names its layers waypoints, routes, tracks, route_points and
//   track_points; ours are "{base} waypoints", "{base} routes", "{base}
//   tracks" and "{base} track points" (no route points layer);
// - GDAL types ele as Real and time as DateTime ("2024/01/02 03:04:05+00");
//   here ele is Integer or Double as its values allow and time the text as
//   written ("2024-01-02T03:04:05Z");
// - GDAL numbers tracks and segments from 0 (track_fid, track_seg_id); ours
//   count from 1 (track, segment);
// - routes and tracks here are always multi-lines and carry a points count.

struct OgrFeature {
    // Keyed by field name, with the text just as ogrinfo prints it: a field without a value may
    // hold "(null)" or be absent, and the tests have to accept both.
    std::map<std::string, std::string> values;
    std::vector<double> numbers;  // the geometry's ordinates in order
    std::size_t parts = 0;        // lines of a (multi)linestring
};

// `ogrinfo -ro -al -q` features by layer name.
std::map<std::string, std::vector<OgrFeature>> ogr_features(const std::string& path) {
    // Reads the report line by line. A line such as "OGRFeature(routes):0" starts a feature, and
    // the indented lines after it fill in that feature until the next such line.
    std::map<std::string, std::vector<OgrFeature>> out;
    const auto text = orvella::tests::run_gdal("ogrinfo", {"-ro", "-al", "-q", path});
    EXPECT_TRUE(text) << text.error();
    std::istringstream in(text.value_or(""));
    std::string line;
    std::vector<OgrFeature>* current = nullptr;
    while (std::getline(in, line)) {
        if (line.starts_with("OGRFeature(")) {
            // "OGRFeature(" is 11 characters long. In "OGRFeature(routes):0" the closing bracket
            // is at 17, so the 17 - 11 = 6 characters from 11 on are "routes".
            const std::string name = line.substr(11, line.find(')') - 11);
            // Elements of a std::map stay where they are when others are added, so this pointer
            // outlives the insertion of further layers.
            current = &out[name];
            current->emplace_back();
            continue;
        }
        // Lines before the first feature have nowhere to go. The length check also covers blank
        // lines, so that line[2] below is within the text.
        if (!current || line.size() < 3) continue;
        const std::string body = line.substr(2);
        const auto eq = body.find(") = ");
        // A field line is indented by exactly two blanks and looks like "name (String) = W1".
        // Deeper lines are left out, so they can't be taken for fields.
        if (line.starts_with("  ") && line[2] != ' ' && eq != std::string::npos) {
            // The name ends at the first blank and the value starts after the four characters ") =
            // ". The first match is used, so a value may hold that sequence itself.
            current->back().values[body.substr(0, body.find(' '))] = body.substr(eq + 4);
        } else if (body.starts_with("POINT") || body.starts_with("LINESTRING") ||
                   body.starts_with("MULTILINESTRING")) {
            OgrFeature& f = current->back();
            const std::string coords = body.substr(body.find('('));
            std::string cleaned;
            // With brackets and commas turned into blanks, "(10.1 45.2,10.15 45.25)" can be read
            // as a plain run of numbers.
            for (char c : coords) cleaned += (c == '(' || c == ')' || c == ',') ? ' ' : c;
            std::istringstream nums(cleaned);
            double v = 0;
            while (nums >> v) f.numbers.push_back(v);
            // "((1 2,2 3),(5 6,6 7))" has three opening brackets, one of them around the whole,
            // which leaves 3 - 1 = 2 parts. The other geometries count as one.
            f.parts = body.starts_with("MULTILINESTRING")
                          ? std::count(coords.begin(), coords.end(), '(') - 1
                          : 1;
        }
    }
    return out;
}

// Flattens the geometry to x, y, x, y, the order in which ogrinfo prints it. The bounds between
// parts are lost, so the track test compares the number of parts separately.
std::vector<double> our_numbers(const od::Feature& f) {
    std::vector<geom::Coord> cs;
    f.geometry.value().push_coords(cs);
    std::vector<double> out;
    for (const geom::Coord& c : cs) {
        out.push_back(c.x);
        out.push_back(c.y);
    }
    return out;
}

// ASSERT_EQ leaves only this function when the sizes differ: the failure is recorded and the
// calling test carries on.
void expect_near(const std::vector<double>& ours, const std::vector<double>& theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], theirs[i], 1e-9) << i;
}

// A failed read is reported here and gives an empty list. Callers therefore assert the layer names
// or their number before they touch the first layer.
Layers read_file(const std::string& path) {
    auto bytes = bytes_of(TempDir::read(path));
    auto r = gpx::GpxReader::read(path, bytes);
    EXPECT_TRUE(r) << r.error();
    return r.value_or(Layers{});
}

// Empty text means the run succeeded. Comparing with "" in the tests makes a failure print GDAL's
// own message.
std::string ogr2ogr(const std::vector<std::string>& args) {
    auto run = orvella::tests::run_gdal("ogr2ogr", args);
    return run ? std::string() : run.error();
}

// Each file is read by both sides from the same bytes on disk, so what ogr2ogr chose to write
// doesn't matter, only how the two read it.
TEST(GpxPeer, WaypointsRoutesAndTracksMatchOgrinfo) {
    if (!orvella::tests::gdal_program("ogr2ogr") || !orvella::tests::gdal_program("ogrinfo")) {
        GTEST_SKIP() << "GDAL's ogr2ogr and ogrinfo are not installed";
    }
    TempDir dir;
    // The three points differ in the properties they have, so that missing values are compared
    // too. The last has nothing but a name outside ASCII and lies close to the limits of the
    // range.
    const std::string points = dir.put("pts.geojson", R"({"type":"FeatureCollection","features":[
      {"type":"Feature","properties":{"name":"W1","ele":12.5,"time":"2024-01-02T03:04:05Z","desc":"first","sym":"Flag"},
       "geometry":{"type":"Point","coordinates":[-122.4194155,37.7749295]}},
      {"type":"Feature","properties":{"name":"W2","ele":15,"time":"2024-01-02T04:00:00Z","cmt":"c2","type":"peak"},
       "geometry":{"type":"Point","coordinates":[2.2944813,48.8583701]}},
      {"type":"Feature","properties":{"name":"Wé 3"},
       "geometry":{"type":"Point","coordinates":[-179.9999,-89.5]}}]})")
                                   .string();
    // L2 is a multi-line with parts of 3 and 2 points. It is written once as routes and once as a
    // track, since a route can't hold more than one part.
    const std::string lines = dir.put("lines.geojson", R"({"type":"FeatureCollection","features":[
      {"type":"Feature","properties":{"name":"L1","desc":"a line"},
       "geometry":{"type":"LineString","coordinates":[[10.1,45.2],[10.15,45.25],[10.2,45.21]]}},
      {"type":"Feature","properties":{"name":"L2"},
       "geometry":{"type":"MultiLineString","coordinates":[[[1,2],[1.5,2.5],[2,3.25]],[[5,6],[5.125,6.5]]]}}]})")
                                  .string();
    const std::string wpt_gpx = dir.at("pts.gpx");
    const std::string rte_gpx = dir.at("rte.gpx");
    const std::string trk_gpx = dir.at("trk.gpx");
    ASSERT_EQ(ogr2ogr({"-f", "GPX", wpt_gpx, points}), "");
    // Exploding splits L2 into its two lines, so the two input features become three routes, with
    // 3 + 3 + 2 = 8 route points in all.
    ASSERT_EQ(ogr2ogr({"-f", "GPX", "-nlt", "LINESTRING", "-explodecollections", "-lco",
                       "FORCE_GPX_ROUTE=YES", rte_gpx, lines}),
              "");
    // Here L2 stays whole and becomes one track of two segments.
    ASSERT_EQ(ogr2ogr({"-f", "GPX", "-nlt", "MULTILINESTRING", "-lco", "FORCE_GPX_TRACK=YES",
                       trk_gpx, lines}),
              "");

    {
        const Layers ours = read_file(wpt_gpx);
        const auto theirs = ogr_features(wpt_gpx);
        ASSERT_EQ(names(ours), std::vector<std::string>{"pts waypoints"});
        const od::Dataset& w = ours.front().read.dataset;
        const std::vector<OgrFeature>& ref = theirs.at("waypoints");
        ASSERT_EQ(w.feature_count(), ref.size());
        EXPECT_EQ(w.fields[1].ty, od::FieldType::Double);  // 12.5 and 15
        for (std::size_t i = 0; i < ref.size(); ++i) {
            SCOPED_TRACE(i);
            expect_near(our_numbers(w.features()[i]), ref[i].numbers);
            for (const char* f : {"name", "desc", "cmt", "sym", "type"}) {
                const auto it = ref[i].values.find(f);
                const od::Value& v = value(w, i, f);
                // GDAL may print a missing value as "(null)" or not print the field, and both have
                // to be Null here.
                if (it == ref[i].values.end() || it->second == "(null)") {
                    EXPECT_TRUE(v.is_null()) << f;
                } else {
                    EXPECT_EQ(v, od::Value::text(it->second)) << f;
                }
            }
            const auto ele = ref[i].values.find("ele");
            if (ele == ref[i].values.end() || ele->second == "(null)") {
                EXPECT_TRUE(value(w, i, "ele").is_null());
            } else {
                // The value is compared as a real even for 15, because the 12.5 of the first
                // waypoint makes the whole field Double.
                EXPECT_EQ(value(w, i, "ele"), od::Value::real(std::stod(ele->second)));
            }
            const auto time = ref[i].values.find("time");
            if (time != ref[i].values.end() && time->second != "(null)") {
                // "2024/01/02 03:04:05+00" against "2024-01-02T03:04:05Z"
                std::string expected = time->second.substr(0, 19);
                // The first 19 characters hold the date and time without the offset. Positions 4
                // and 7 are the slashes and 10 is the blank between them. Adding "Z" is right
                // because the times written above are all UTC.
                expected[4] = expected[7] = '-';
                expected[10] = 'T';
                EXPECT_EQ(value(w, i, "time"), od::Value::text(expected + "Z"));
            }
        }
    }
    {
        const Layers ours = read_file(rte_gpx);
        const auto theirs = ogr_features(rte_gpx);
        ASSERT_EQ(names(ours), std::vector<std::string>{"rte routes"});
        const od::Dataset& r = ours.front().read.dataset;
        const std::vector<OgrFeature>& ref = theirs.at("routes");
        ASSERT_EQ(r.feature_count(), ref.size());
        ASSERT_EQ(ref.size(), 3u);
        for (std::size_t i = 0; i < ref.size(); ++i) {
            expect_near(our_numbers(r.features()[i]), ref[i].numbers);
            // GDAL's ordinates come two to a point, so the 6 numbers of L1 must match a points
            // value of 3.
            EXPECT_EQ(value(r, i, "points"),
                      od::Value::integer(std::int64_t(ref[i].numbers.size() / 2)));
            EXPECT_EQ(value(r, i, "name"), od::Value::text(ref[i].values.at("name")));
        }
        EXPECT_EQ(theirs.at("route_points").size(), 8u);
    }
    {
        const Layers ours = read_file(trk_gpx);
        const auto theirs = ogr_features(trk_gpx);
        ASSERT_EQ(names(ours), (std::vector<std::string>{"trk tracks", "trk track points"}));
        const od::Dataset& t = ours.front().read.dataset;
        const std::vector<OgrFeature>& ref = theirs.at("tracks");
        ASSERT_EQ(t.feature_count(), ref.size());
        for (std::size_t i = 0; i < ref.size(); ++i) {
            expect_near(our_numbers(t.features()[i]), ref[i].numbers);
            // Equal ordinates alone would not show where one segment ends, so the parts are
            // counted too: 1 for L1 and 2 for L2.
            EXPECT_EQ(line_parts(t.features()[i]).size(), ref[i].parts);
            EXPECT_EQ(value(t, i, "name"), od::Value::text(ref[i].values.at("name")));
        }
        const od::Dataset& tp = ours.back().read.dataset;
        const std::vector<OgrFeature>& ref_points = theirs.at("track_points");
        // Both sides list the points of all tracks in one run, so position i must mean the same
        // point in each.
        ASSERT_EQ(tp.feature_count(), ref_points.size());
        for (std::size_t i = 0; i < ref_points.size(); ++i) {
            expect_near(our_numbers(tp.features()[i]), ref_points[i].numbers);
            // A point of L2 has track_fid 1 in GDAL's list and track 2 in ours.
            EXPECT_EQ(value(tp, i, "track"),
                      od::Value::integer(std::stoll(ref_points[i].values.at("track_fid")) + 1));
            EXPECT_EQ(value(tp, i, "segment"),
                      od::Value::integer(std::stoll(ref_points[i].values.at("track_seg_id")) + 1));
        }
    }
}

// A route's and a track's <number> is a number, as GDAL reads it: the field
// type ogrinfo lists and each value ogrinfo prints.
TEST(GpxPeer, NumbersAreIntegersAsOgrinfoReadsThem) {
    // The document is written by hand, with a leading zero and with blanks around a number, so
    // ogr2ogr isn't needed here.
    if (!orvella::tests::gdal_program("ogrinfo")) GTEST_SKIP() << "GDAL's ogrinfo is not installed";
    TempDir dir;
    const std::string path =
        dir.put("numbered.gpx", gpx_doc(R"(<rte><name>R</name><number>07</number>
        <rtept lat="1" lon="2"/><rtept lat="3" lon="4"/></rte>
        <rte><name>S</name><number> 12 </number><rtept lat="5" lon="6"/><rtept lat="7" lon="8"/></rte>
        <trk><name>T</name><number>3</number><trkseg><trkpt lat="1" lon="2"/><trkpt lat="2" lon="3"/></trkseg></trk>)"))
            .string();
    const Layers ours = read_file(path);
    const auto theirs = ogr_features(path);
    ASSERT_EQ(ours.size(), 3u);  // routes, tracks, track points
    // The first of each pair is the index in our list, where routes come before tracks; the size
    // check above makes both valid.
    for (const auto& [layer, gdal_layer] :
         {std::pair{0, std::string("routes")}, std::pair{1, std::string("tracks")}}) {
        const od::Dataset& d = ours[layer].read.dataset;
        auto summary = orvella::tests::run_gdal("ogrinfo", {"-ro", "-so", path, gdal_layer});
        ASSERT_TRUE(summary) << summary.error();
        // The newline in front keeps a longer field name that ends in "number" from matching.
        const auto at = summary->find("\nnumber: ");
        ASSERT_NE(at, std::string::npos) << *summary;
        // "\nnumber: " is 9 characters long, so the type starts at at + 9 and runs up to the next
        // blank: "Integer" in a line such as "number: Integer (0.0)".
        const std::string type = summary->substr(at + 9, summary->find(' ', at + 9) - at - 9);
        const auto field = d.field_index("number");
        ASSERT_TRUE(field);
        EXPECT_EQ(od::field_type_name(d.fields[*field].ty), type);
        const std::vector<OgrFeature>& ref = theirs.at(gdal_layer);
        ASSERT_EQ(d.feature_count(), ref.size());
        // Both sides are compared as integers, so "07" only has to give 7 and " 12 " only 12,
        // however ogrinfo prints them.
        for (std::size_t i = 0; i < ref.size(); ++i)
            EXPECT_EQ(value(d, i, "number"),
                      od::Value::integer(std::stoll(ref[i].values.at("number"))))
                << gdal_layer << " " << i;
    }
}

}  // namespace gpx_read_test
