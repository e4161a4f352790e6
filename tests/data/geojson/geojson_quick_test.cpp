// The quick feature scanner against the checked reader: every feature it takes
// must come out exactly as the checked way reads it, list capacities included,
// and whatever it leaves must be left without a trace.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "data/geojson/geojson.hpp"
#include "data/read/rules.hpp"

namespace {

namespace gj = orvella::data::geojson;
using orvella::data::TableRead;

struct Case {
    std::string feature;
    bool taken;  // whether the quick scanner reads it itself
};

TableRead finished(gj::GeoJsonCollector&& c) {
    auto r = std::move(c).finish("t");
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : TableRead{};
}

void expect_same(const TableRead& a, const TableRead& b, const std::string& what) {
    EXPECT_EQ(a.dataset.fields, b.dataset.fields) << what;
    EXPECT_EQ(a.dataset.features(), b.dataset.features()) << what;
    EXPECT_EQ(a.dataset.geometry_type, b.dataset.geometry_type) << what;
    EXPECT_EQ(a.warnings, b.warnings) << what;
    EXPECT_EQ(a.skipped, b.skipped) << what;
    ASSERT_EQ(a.dataset.feature_count(), b.dataset.feature_count()) << what;
    for (std::size_t i = 0; i < a.dataset.feature_count(); ++i) {
        EXPECT_EQ(orvella::data::feature_heap_size(a.dataset.features()[i]),
                  orvella::data::feature_heap_size(b.dataset.features()[i]))
            << what;
    }
}

const std::vector<Case>& cases() {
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

TEST(GeoJsonQuick, TakesTheUsualShapesExactlyAsTheCheckedReader) {
    for (const Case& c : cases()) {
        gj::GeoJsonCollector quick;
        // The element is followed by the rest of the array, as in a document.
        const std::size_t used = quick.take_feature(c.feature + ",\n{\"x\":1}]}");
        EXPECT_EQ(used > 0, c.taken) << c.feature;
        if (used > 0) {
            EXPECT_EQ(used, c.feature.size()) << c.feature;
        } else {
            EXPECT_EQ(quick.unreadable(), 0u) << c.feature;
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
    EXPECT_EQ(c.take_feature(R"({"properties":{"late":1,"arr":[1]}})"), 0u);
    const TableRead r = finished(std::move(c));
    EXPECT_TRUE(r.dataset.fields.empty());
    EXPECT_EQ(r.dataset.feature_count(), 0u);
}

TEST(GeoJsonQuick, WholeDocumentsReadAsTheTreeReaderReadsThem) {
    // Features of every case in one collection, read by the streaming reader
    // (quick where it can) and by the tree reader; the schema grows and mixes
    // types along the way.
    std::string doc = R"({"type":"FeatureCollection","features":[)";
    for (const Case& c : cases()) {
        if (!orvella::base::json::parse(c.feature)) continue;  // only well-formed JSON here
        doc += c.feature;
        doc += ",";
    }
    doc +=
        R"({"properties":{"id":"text now","v":3},"geometry":{"type":"Point","coordinates":[9,9]}}]})";
    auto streamed = gj::read(doc, "doc");
    ASSERT_TRUE(streamed) << streamed.error();
    auto tree = orvella::base::json::parse(doc);
    ASSERT_TRUE(tree) << tree.error();
    auto whole = gj::read_value(*tree, "doc");
    ASSERT_TRUE(whole) << whole.error();
    expect_same(*streamed, *whole, "document");
    EXPECT_GE(streamed->dataset.fields.size(), 10u);
}

}  // namespace
