// The quick feature scanner against the checked reader: every feature it takes
// must come out exactly as the checked way reads it, list capacities included,
// and whatever it leaves must be left without a trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "data/geojson/geojson.hpp"
#include "data/read/rules.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace {

namespace gj = orvella::data::geojson;
using orvella::data::TableRead;

// One array element as text, with the verdict expected on it. The verdict is checked on its own,
// so a scanner that left a usual feature to the checked reader would fail the tests even though
// the values came out right.
struct Case {
    std::string feature;
    bool taken;  // whether the quick scanner reads it itself
};

// Ends a collector and hands back its table. finish consumes the collector, hence the rvalue
// parameter. A failed finish is recorded and gives an empty table, so the caller can still run its
// comparisons. The error is read on failure alone, as GoogleTest doesn't evaluate the streamed
// part of a check that holds.
TableRead finished(gj::GeoJsonCollector&& c) {
    auto r = std::move(c).finish("t");
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : TableRead{};
}

// Compares two tables piece by piece, with the feature's text in each message. The return type
// must stay void, because ASSERT macros return from the function without a value.
void expect_same(const TableRead& a, const TableRead& b, const std::string& what) {
    EXPECT_EQ(a.dataset.fields, b.dataset.fields) << what;
    EXPECT_EQ(a.dataset.features(), b.dataset.features()) << what;
    EXPECT_EQ(a.dataset.geometry_type, b.dataset.geometry_type) << what;
    EXPECT_EQ(a.warnings, b.warnings) << what;
    EXPECT_EQ(a.skipped, b.skipped) << what;
    // This ASSERT leaves the helper but not the calling test. It has to come before the loop,
    // which indexes both tables by the first one's count.
    ASSERT_EQ(a.dataset.feature_count(), b.dataset.feature_count()) << what;
    for (std::size_t i = 0; i < a.dataset.feature_count(); ++i) {
        // Lists that compare equal can still hold different spare capacity, which == doesn't see.
        // Comparing heap sizes brings that out.
        EXPECT_EQ(orvella::data::feature_heap_size(a.dataset.features()[i]),
                  orvella::data::feature_heap_size(b.dataset.features()[i]))
            << what;
    }
}

// Some rows sit close to a border between taken and left. The integer 9223372036854775807 is
// taken, while -9223372036854775808 is left although it fits in 64 signed bits. A property name
// repeated inside "properties" is taken, but a repeated "properties" or "geometry" member is left.
// Unused members such as "bbox", "extra" or a geometry's "crs" don't stop the scanner, whereas an
// exponent, an escape, or a list or object as a property value does.
const std::vector<Case>& cases() {
    // Built once and returned by reference, so the loops over it need no copy. New rows also enter
    // the tests that share one schema across all features, where a name used again with another
    // type changes what later rows see.
    static const std::vector<Case> c = {
        {R"({"type":"Feature","properties":{"id":1,"name":"a","v":2.5,"ok":true,"n":null},"geometry":{"type":"Point","coordinates":[1,2]}})",
         true},
        {R"({ "geometry" : { "coordinates" : [ [ [0,0] , [1,0] , [1,1] , [0,0] ] ] , "type" : "Polygon" } ,
            "properties" : { "z" : -3 , "a" : "x" }	})",
         true},
        {R"({"properties":{"b":1,"a":2,"b":3},"geometry":null})", true},
        {R"({"properties":{"k":-0,"big":9223372036854775807,"neg":-9223372036854775807},"geometry":null})",
         true},
        {R"({"properties":{"m":18446744073709551615},"geometry":null})", false},
        {R"({"properties":{"m":-9223372036854775808},"geometry":null})", false},
        {R"({"properties":{"f":0.1,"g":-12.000001,"h":123456789.123456789,"i":1.797693134862315,"j":0.3}})",
         true},
        {R"({"properties":{"f":9007199254740993.5,"g":0.12345678901234567}})", true},
        {R"({"properties":{"j":0.0000000000000000000001}})", false},
        {R"({"properties":{"e":1e5},"geometry":null})", false},
        {R"({"properties":{"s":"caf\u00e9"}})", false},
        {R"({"properties":{"s":"café ☃"},"geometry":{"type":"MultiPoint","coordinates":[[1,2,3],[4,5]]}})",
         true},
        {R"({"properties":{"arr":[1,2]}})", false},
        {R"({"properties":{"obj":{"a":1}}})", false},
        {R"({"properties":7,"geometry":null})", false},
        {R"({"id":5,"bbox":[0,0,1,1],"extra":{"deep":[1,{"x":null}]},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]},"properties":{}})",
         true},
        {R"({"geometry":{"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],[3,3],[4,4]]]}})",
         true},
        {R"({"geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[0,1],[0,0]]],[[[5,5],[6,5],[5,6],[5,5]],[[5.1,5.1],[5.2,5.1],[5.1,5.2],[5.1,5.1]]]]}})",
         true},
        {R"({"geometry":{"type":"Polygon","coordinates":[]}})", false},
        {R"({"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,1]],[]]}})", false},
        {R"({"geometry":{"type":"Point","coordinates":[1]}})", false},
        {R"({"geometry":{"type":"Point","coordinates":[[1,2]]}})", false},
        {R"({"geometry":{"type":"Polygon","coordinates":[[0,0],[1,1]]}})", false},
        {R"({"geometry":{"type":"Circle","coordinates":[1,2]}})", false},
        {R"({"geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]}})",
         false},
        {R"({"geometry":{"coordinates":[1,2]}})", false},
        {R"({"geometry":{"type":"Point","coordinates":[1,"x"]}})", false},
        {R"({"geometry":{"type":"Point","coordinates":[1e400,2]}})", false},
        {R"({"geometry":"none"})", false},
        {R"({"geometry":null,"geometry":{"type":"Point","coordinates":[1,2]}})", false},
        {R"({"properties":{"a":1},"properties":{"b":2}})", false},
        {R"({})", true},
        {R"([1,2])", false},
        {R"({"properties":{"a":01}})", false},
        {R"({"properties":{"a":1.}})", false},
        {R"({"properties":{"a":"x"},})", false},
        {"{\"properties\":{\"a\":\"\x01\"}}", false},
        {"{\"properties\":{\"a\":\"\xff\"}}", false},
        {R"({"properties":{"a":tru}})", false},
        {R"({"geometry":{"type":"Point","coordinates":[1,2],"crs":{"type":"name"}},"properties":{"q":"v"}})",
         true},
    };
    return c;
}

// Two collectors read each case: one tries the quick scanner first, the other takes the checked
// way at once. Both then hold the outcome of the same single feature, and their finished tables
// must agree.
TEST(GeoJsonQuick, TakesTheUsualShapesExactlyAsTheCheckedReader) {
    for (const Case& c : cases()) {
        gj::GeoJsonCollector quick;
        // The element is followed by the rest of the array, as in a document.
        const std::size_t used = quick.take_feature(c.feature + ",\n{\"x\":1}]}");
        // take_feature returns the number of characters it used, and 0 means that it left the
        // feature.
        EXPECT_EQ(used > 0, c.taken) << c.feature;
        if (used > 0) {
            // The count must end at the feature's closing brace. The comma, the line break and the
            // next element given after it don't belong to it.
            EXPECT_EQ(used, c.feature.size()) << c.feature;
        } else {
            // A feature that was left must not be counted as unreadable yet. The checked reader
            // gets it next and would otherwise count it a second time.
            EXPECT_EQ(quick.unreadable(), 0u) << c.feature;
            // The fallback goes into the same collector that the scanner has just tried, so
            // anything the scanner left behind would show up in the comparison below.
            quick.add_raw_feature(c.feature);
        }
        gj::GeoJsonCollector checked;
        checked.add_raw_feature(c.feature);
        expect_same(finished(std::move(quick)), finished(std::move(checked)), c.feature);
    }
}

TEST(GeoJsonQuick, LeftFeaturesLeaveNoTrace) {
    // A feature the scanner gives up on after reading new property names must
    // not add them to the schema.
    gj::GeoJsonCollector c;
    // The integer "late" is read before the list in "arr" makes the scanner give up, so there is a
    // new name to take back.
    EXPECT_EQ(c.take_feature(R"({"properties":{"late":1,"arr":[1]}})"), 0u);
    const TableRead r = finished(std::move(c));
    EXPECT_TRUE(r.dataset.fields.empty());
    EXPECT_EQ(r.dataset.feature_count(), 0u);
}

// Both readers get the same text, one as a stream and one as a finished JSON tree. Unlike the test
// of single features, one schema here lives through the whole run, so field order and widened
// types have to agree as well.
TEST(GeoJsonQuick, WholeDocumentsReadAsTheTreeReaderReadsThem) {
    // Features of every case in one collection, read by the streaming reader
    // (quick where it can) and by the tree reader; the schema grows and mixes
    // types along the way.
    std::string doc = R"({"type":"FeatureCollection","features":[)";
    // Each feature put in is followed by a comma. The last feature, added after the loop, makes
    // that comma legal. One malformed element would fail the whole document, so those rows are
    // passed over.
    for (const Case& c : cases()) {
        if (!orvella::base::json::parse(c.feature)) continue;  // only well-formed JSON here
        doc += c.feature;
        doc += ",";
    }
    // The first case gave "id" the integer 1 and "v" the number 2.5. This feature gives "id" a
    // text and "v" an integer, so both fields meet a second type at the very end.
    doc +=
        R"({"properties":{"id":"text now","v":3},"geometry":{"type":"Point","coordinates":[9,9]}}]})";
    auto streamed = gj::read(doc, "doc");
    ASSERT_TRUE(streamed) << streamed.error();
    auto tree = orvella::base::json::parse(doc);
    ASSERT_TRUE(tree) << tree.error();
    auto whole = gj::read_value(*tree, "doc");
    ASSERT_TRUE(whole) << whole.error();
    expect_same(*streamed, *whole, "document");
    // Guards the test itself: two readers that both found next to no fields would also agree with
    // each other.
    EXPECT_GE(streamed->dataset.fields.size(), 10u);
}

// Features beyond the reader's table that only an index tells apart: kinds
// counted, bounds, widening across features, shapes the scanner leaves.
const std::vector<Case>& index_cases() {
    // The property "w" runs through an integer, a decimal, a text and a boolean in successive
    // rows, so its type has to widen from feature to feature. The row with zeros of both signs
    // makes the sign of a bound depend on how the minimum is taken. The long numbers and texts
    // exceed eight characters, so that reading by eight-byte steps meets both whole steps and
    // remainders.
    static const std::vector<Case> c = {
        {R"({"properties":{"w":1},"geometry":{"type":"Point","coordinates":[-0.5,0.25]}})", true},
        {R"({"properties":{"w":2.5},"geometry":{"type":"MultiPoint","coordinates":[[3.125,-7.5],[-2.0625,9.75]]}})",
         true},
        {R"({"properties":{"w":"text"},"geometry":{"type":"LineString","coordinates":[[10.000001,20.999999],[10.5,21.25]]}})",
         true},
        {R"({"properties":{"w":true,"t":null},"geometry":{"type":"Polygon","coordinates":[[[0.000001,0.000002],[179.999999,0.000002],[0.000001,-89.999999],[0.000001,0.000002]]]}})",
         true},
        // Mixed counts of decimals, integers, zeros of both signs, height values.
        {R"({"geometry":{"type":"LineString","coordinates":[[1.5,2.25],[1,2],[-0.0,0.0],[0.0,-0.0],[1.125,3,7]]}})",
         true},
        {R"({"geometry":{"type":"LineString","coordinates":[[123456789012.1234567,-98765.4321098765432],[1e2,3]]}})",
         false},
        {R"({"geometry":{"type":"MultiPoint","coordinates":[[0.1234567890123456789,1],[12345678901234567890,2]]}})",
         false},
        {R"({"geometry":{"type":"Point","coordinates":[-9223372036854775808,2]}})", false},
        {R"({"geometry":{"type":"Point","coordinates":[9007199254740993.25,4503599627370497.5]}})",
         true},
        // Long digit runs across eight-byte steps.
        {R"({"properties":{"n":1234567890123456789,"m":-123456789012345678,"f":12345678.12345678901},"geometry":{"type":"Point","coordinates":[12345678.87654321,-1.2345678901234567]}})",
         true},
        {R"({"properties":{"n":12345678901234567890}})", false},
        {R"({"geometry":{"type":"Point","coordinates":[]}})", false},
        {R"({"geometry":{"type":"MultiPolygon","coordinates":[]}})", false},
        {R"({"geometry":{"type":"LineString","coordinates":[[1,2],["a",3]]}})", false},
        {R"({"geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]},{"type":"LineString","coordinates":[[0,0],[5,5]]},{"type":"LineString","coordinates":[[1,1],[6,-6]]}]}})",
         false},
        {R"({"geometry":{"type":"GeometryCollection","geometries":[]}})", false},
        {R"({"pr\u006fperties":{"a":1},"geometry":null})", false},
        {R"({"properties":{"k\"q":1},"geometry":null})", false},
        {R"({"properties":{"nested":{"a":[1,{"b":2}]},"w":1}})", false},
        {R"({"properties":{"long string value that runs past eight bytes, café":"x"}})", true},
        {R"({"properties":{"w":"a string long enough to be read eight bytes at a time"}})", true},
        {R"({"extra":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"properties":{"w":5}})",
         false},
        {R"({"properties":{"b":"x","a":1,"b":2.5},"geometry":{"type":"Point","coordinates":[1.5,1.5]}})",
         true},
        {R"({"properties":{"w":7},"geometry":{"type":"Point","coordinates":[1,2]},"id":"x"})",
         true},
        {R"(17)", false},
        {R"({"geometry":{"type":"Point","coordinates":[1,2]},"properties":[1]})", false},
    };
    return c;
}

std::vector<Case> all_cases() {
    std::vector<Case> all = cases();
    // Both iterators must come from one vector. They do, because index_cases returns a reference
    // to its single static table.
    all.insert(all.end(), index_cases().begin(), index_cases().end());
    return all;
}

// What the tree index takes of one feature: the proposals of its properties
// and the kind and bounds of its geometry.
struct TreeOutline {
    // Empty when the geometry is null or absent, and also when it can't be parsed. The readable
    // flag tells these apart.
    std::optional<std::size_t> tag;
    orvella::geom::Extent extent;
    bool readable = true;
};
// Properties are proposed to the schema before the geometry is looked at, so a feature with
// unreadable geometry still adds its field names and types. The scanner's outline is held to the
// same order of fields.
TreeOutline tree_outline(const nlohmann::json& feature, gj::Schema& schema) {
    if (const nlohmann::json* props = gj::member(feature, "properties");
        props && props->is_object()) {
        // A JSON object of this library iterates in key order, not in text order: {"z":-3,"a":"x"}
        // proposes "a" before "z". The call is made for its effect on the schema, and the index it
        // returns isn't needed.
        for (auto it = props->begin(); it != props->end(); ++it)
            schema.field_index(it.key(), it.value());
    }
    TreeOutline out;
    // A missing geometry and a null one both end with no tag and an empty outline, and still count
    // as readable.
    if (const nlohmann::json* g = gj::member(feature, "geometry"); g && !g->is_null()) {
        auto geometry = gj::parse_geometry(*g);
        if (!geometry) {
            out.readable = false;
            return out;
        }
        out.tag = geometry->tag();
        out.extent = geometry->extent();
    }
    return out;
}

// Compares the bytes, because == takes -0.0 and 0.0 for equal and a NaN for unequal to itself.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(GeoJsonQuick, OutlinesTheUsualShapesAsTheTreeIndexesThem) {
    // One schema through all cases, so that types widen from feature to feature.
    gj::Schema quick, tree;
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(c.feature);
        gj::FeatureOutline outline;
        const std::size_t used = gj::outline_feature(c.feature + ",\n{\"x\":1}]}", quick, outline);
        gj::UsualFeature usual;
        // The reader that keeps the values must take and leave the same features as the outline,
        // and use the same number of characters. It gets another ending, a closing bracket, since
        // an element may also be the last one of its list.
        EXPECT_EQ(gj::read_usual_feature(c.feature + "]", usual), used);
        EXPECT_EQ(used > 0, c.taken);
        auto value = orvella::base::json::parse(c.feature);
        if (used == 0) {
            // Left to the tree: the same proposals are made there.
            if (value) (void)tree_outline(*value, quick);
        } else {
            EXPECT_EQ(used, c.feature.size());
            // A feature the scanner took has to be well-formed JSON. Stopping here also protects
            // the use of the parsed value further down.
            ASSERT_TRUE(value) << value.error();
        }
        // Malformed text proposes nothing to either schema, so the comparison would tell nothing
        // new. A name wrongly kept by the scanner still shows at the next well-formed feature.
        if (!value) continue;
        const TreeOutline expected = tree_outline(*value, tree);
        EXPECT_EQ(quick.entries().size(), tree.entries().size());
        // The smaller size bounds the loop, since the size check above records a difference
        // without stopping.
        for (std::size_t i = 0; i < std::min(quick.entries().size(), tree.entries().size()); ++i) {
            EXPECT_EQ(quick.entries()[i].name, tree.entries()[i].name);
            EXPECT_EQ(quick.entries()[i].ty, tree.entries()[i].ty) << quick.entries()[i].name;
        }
        // The schemas are compared for every well-formed feature, but an outline exists only for
        // those the scanner took.
        if (used == 0) continue;
        EXPECT_TRUE(expected.readable);
        EXPECT_EQ(outline.tag, expected.tag);
        // Without a geometry there are no bounds to compare.
        if (!expected.tag) continue;
        EXPECT_TRUE(same_bits(outline.extent.min_x, expected.extent.min_x) &&
                    same_bits(outline.extent.min_y, expected.extent.min_y) &&
                    same_bits(outline.extent.max_x, expected.extent.max_x) &&
                    same_bits(outline.extent.max_y, expected.extent.max_y))
            << outline.extent.min_x << " " << outline.extent.min_y << " " << outline.extent.max_x
            << " " << outline.extent.max_y;
    }
    EXPECT_GE(quick.entries().size(), 10u);
}

using gj::GeoJsonSource;
using orvella::data::FeatureQueryResult;

// Opens a source or records why it couldn't. After a failure std::get throws
// std::bad_variant_access, so the test ends there instead of going on without a source.
GeoJsonSource opened(const std::string& path, std::uint64_t whole_limit, std::size_t buffer,
                     GeoJsonSource::Reading reading) {
    auto r = GeoJsonSource::open(path, "in", whole_limit, buffer, reading);
    if (const auto* e = std::get_if<orvella::data::DataError>(&r)) ADD_FAILURE() << e->to_text();
    return std::get<GeoJsonSource>(std::move(r));
}

// Asks for one view, with the same ending on failure as in opened. An empty box asks for all
// features, and limit caps how many come back.
FeatureQueryResult view(const GeoJsonSource& s, std::optional<orvella::geom::Extent> box,
                        std::uint64_t limit) {
    auto r = s.read_chunk({box, limit});
    if (const auto* e = std::get_if<orvella::data::DataError>(&r)) ADD_FAILURE() << e->to_text();
    return std::get<FeatureQueryResult>(std::move(r));
}

// A byte compare makes equal NaN bounds match, which == would not. It also compares padding, so a
// member added to FeatureBox must not bring any.
bool same_box(const GeoJsonSource::FeatureBox& a, const GeoJsonSource::FeatureBox& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Opened the quick way and with every feature read as a JSON value, by the
// whole-text walk and from disk through a buffer large and small: the same
// index, the same description and the same views, whole, boxed and sampled.
void expect_quick_as_checked(const std::string& path) {
    // The first pair stays within the whole-read limit, so the text is walked in one piece, and
    // its 0 is replaced by the default buffer size below. A limit of 0 in the other two forces the
    // walk from disk, and 64 bytes makes most features span several refills.
    for (const auto& [whole_limit, buffer] : std::vector<std::pair<std::uint64_t, std::size_t>>{
             {GeoJsonSource::kWholeReadLimit, 0}, {0, gj::kWalkBufferSize}, {0, 64}}) {
        SCOPED_TRACE("walk " + std::to_string(whole_limit) + " " + std::to_string(buffer));
        const std::size_t b = buffer ? buffer : gj::kWalkBufferSize;
        const GeoJsonSource q = opened(path, whole_limit, b, GeoJsonSource::Reading::Quick);
        const GeoJsonSource t = opened(path, whole_limit, b, GeoJsonSource::Reading::Checked);
        EXPECT_EQ(q.info().feature_count, t.info().feature_count);
        EXPECT_EQ(q.info().fields, t.info().fields);
        EXPECT_EQ(q.info().warnings, t.info().warnings);
        EXPECT_EQ(q.info().extent, t.info().extent);
        EXPECT_EQ(q.info().geometry_type, t.info().geometry_type);
        // The ranges and boxes of both sources are indexed together below, so differing counts
        // must stop the helper here.
        ASSERT_EQ(q.ranges().size(), t.ranges().size());
        for (std::size_t i = 0; i < q.ranges().size(); ++i) {
            EXPECT_EQ(q.ranges()[i].offset, t.ranges()[i].offset) << i;
            EXPECT_EQ(q.ranges()[i].length, t.ranges()[i].length) << i;
            EXPECT_TRUE(same_box(q.boxes()[i], t.boxes()[i])) << i;
        }
        const std::vector<std::optional<orvella::geom::Extent>> boxes = {
            std::nullopt, orvella::geom::Extent{0.0, 0.0, 2.0, 2.5},
            orvella::geom::Extent{-10.0, -80.0, 40.0, 30.0}};
        for (const auto& box : boxes) {
            // The limit of 100000 lies above the feature count of the files used here and returns
            // every match. The limit of 3 forces a sample, which must pick the same features both
            // ways.
            for (std::uint64_t limit : {std::uint64_t{100000}, std::uint64_t{3}}) {
                const FeatureQueryResult a = view(q, box, limit);
                const FeatureQueryResult e = view(t, box, limit);
                EXPECT_EQ(a.features, e.features);
                EXPECT_EQ(a.estimated_total, e.estimated_total);
                EXPECT_EQ(a.unreadable, e.unreadable);
                EXPECT_EQ(a.complete, e.complete);
            }
        }
    }
}

TEST(GeoJsonQuick, InPlaceIndexAndViewsAreTheCheckedOnes) {
    orvella::tests::TempDir dir;
    std::string features;
    for (const Case& c : all_cases()) {
        if (!orvella::base::json::parse(c.feature)) continue;  // only well-formed JSON here
        features += c.feature;
        features += ",\n ";
    }
    // A feature that is not an object, a feature with unreadable geometry.
    features += R"(5, {"properties":{"late":"x"},"geometry":{"type":"Point"}})";
    // The closing brace is left off, so that each document can add members of its own after the
    // features.
    const std::string collection = R"({"type":"FeatureCollection","features":[)" + features + "]";
    struct Doc {
        std::string name, text;
    };
    const std::vector<Doc> docs = {
        {"plain", collection + "}"},
        {"bom", "\xEF\xBB\xBF" + collection + "}"},
        {"crs",
         collection +
             R"(,"crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::3857"}}})"},
        // The last "features" member counts.
        {"repeated", R"({"features":[{"properties":{"gone":1}}],"type":"FeatureCollection",)" +
                         collection.substr(1) + "}"},
    };
    // The file stream's inner block closes the file, and so writes it out, before it is opened for
    // reading. The parse that follows makes sure that the document itself is sound, with the byte
    // order mark skipped first.
    for (const Doc& d : docs) {
        SCOPED_TRACE(d.name);
        const std::string path = dir.at(d.name + ".geojson");
        {
            std::ofstream out(path, std::ios::binary);
            out << d.text;
        }
        ASSERT_TRUE(orvella::base::json::parse(orvella::base::text::skip_bom(d.text)));
        expect_quick_as_checked(path);
    }
}

// A collection written by GDAL's ogr2ogr, with its own layout: read in place
// the quick way, its features are those of the whole read of the same file
// and those of the checked way, and GDAL reads the same values back.
TEST(GeoJsonQuick, AFileOgr2ogrWroteReadsAsTheWholeReadReadsIt) {
    orvella::tests::TempDir dir;
    std::string src = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < 3000; ++i) {
        if (i) src += ",\n";
        // Spreads the points inside the range of degrees with varied decimals. For i = 1, x is
        // -170 + 37 + 0.123457 = -132.876543 and y is -80 + 11 + 0.654321 = -68.345679.
        const double x = -170.0 + (i * 37 % 340) + (i % 7) * 0.123457;
        const double y = -80.0 + (i * 11 % 160) + (i % 5) * 0.654321;
        char ring[512];
        // The fourth point repeats the first, as a polygon ring requires. The same list also
        // serves as a line.
        std::snprintf(ring, sizeof ring, "[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]]", x, y,
                      x + 0.5, y, x + 0.25, y + 0.5, x, y);
        std::string props = "\"id\":" + std::to_string(i) + ",\"name\":\"f" + std::to_string(i) +
                            (i % 3 == 0 ? " caf\u00e9\"" : "\"") +
                            ",\"area\":" + std::to_string(i * 0.25) +
                            ",\"flag\":" + (i % 2 ? "true" : "false") +
                            ",\"maybe\":" + (i % 4 ? std::to_string(i) : std::string("null"));
        // The test for null comes first and wins over the others: i = 9 gets no geometry although
        // 9 is divisible by 3. Otherwise i = 3 gives a polygon, i = 4 a line and i = 5 a point.
        std::string geometry =
            i % 10 == 9  ? "null"
            : i % 3 == 0 ? "{\"type\":\"Polygon\",\"coordinates\":[" + std::string(ring) + "]}"
            : i % 3 == 1 ? "{\"type\":\"LineString\",\"coordinates\":" + std::string(ring) + "}"
                         : "{\"type\":\"Point\",\"coordinates\":[" + std::to_string(x) + "," +
                               std::to_string(y) + "]}";
        src +=
            "{\"type\":\"Feature\",\"properties\":{" + props + "},\"geometry\":" + geometry + "}";
    }
    src += "]}";
    const std::string source = dir.at("source.geojson");
    {
        std::ofstream out(source, std::ios::binary);
        out << src;
    }
    const std::string peer = dir.at("peer.geojson");
    auto ran = orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", peer, source});
    // When the tool can't be run, the test is skipped and nothing below is executed.
    if (!ran) GTEST_SKIP() << ran.error();

    expect_quick_as_checked(peer);

    const GeoJsonSource q = opened(peer, GeoJsonSource::kWholeReadLimit, gj::kWalkBufferSize,
                                   GeoJsonSource::Reading::Quick);
    // The limit is far above the 3000 features, so the view is not a sample and can be compared
    // with the whole read one to one.
    const FeatureQueryResult all = view(q, std::nullopt, 100000);
    auto whole = gj::read_file(peer, "peer");
    ASSERT_TRUE(std::holds_alternative<TableRead>(whole));
    const TableRead& w = std::get<TableRead>(whole);
    EXPECT_EQ(q.info().fields, w.dataset.fields);
    EXPECT_EQ(q.info().geometry_type, w.dataset.geometry_type);
    ASSERT_EQ(all.features.size(), 3000u);
    EXPECT_EQ(all.features, w.dataset.features());
}

}  // namespace
