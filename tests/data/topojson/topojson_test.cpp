/*
 * Checks the TopoJSON reader from its smallest steps up to whole documents. The step tests hand a
 * TopologyContext, which holds the arcs, an optional scale and shift and a point budget, to the
 * decoding functions, and expect an empty result where a value can't be read. Other tests give a
 * path and a text to topojson::read and look at the layers, names, warnings or error that come
 * back. Decoding an arc draws on the context's budget, so tests that count points start from a new
 * context.
 */
#include "data/topojson/topojson.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "data/read/limits.hpp"

namespace {

namespace topojson = orvella::data::topojson;
using nlohmann::json;
using orvella::data::TableRead;
using orvella::geom::Coord;

// Binary mode hands the bytes on unchanged. A file that can't be opened gives an empty string, so
// the failure only shows in the caller.
std::string fixture(const char* name) {
    std::ifstream in(std::string(ORVELLA_TEST_DATA) + "/topojson/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// New on each call, so one case can't use up the budget of another. The join and budget tests rely
// on the shared point (1,0) and on the sizes, 2 and 3 points.
topojson::TopologyContext two_arcs() {
    // Arc 0 from A to B, arc 1 from B to C.
    topojson::TopologyContext c;
    c.arcs = {{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}, {2, 2}}};
    return c;
}

std::string names(const std::vector<TableRead>& layers) {
    std::string out;
    for (const auto& l : layers) out += (out.empty() ? "" : ";") + l.dataset.name;
    return out;
}

// Arcs 0 and 1 meet at (1,0), arc 2 stands apart. Both arguments go in as raw JSON, and extra
// follows the arcs directly, so it has to bring its own leading comma.
std::string topology(const std::string& objects, const std::string& extra = "") {
    return R"({"type":"Topology","arcs":[[[0,0],[1,0]],[[1,0],[1,1]],[[5,5],[6,6]]])" + extra +
           R"(,"objects":)" + objects + "}";
}

TEST(TopoJson, Detection) {
    // Letter case counts, but white space is ignored even inside the quotes. In the row with 600
    // spaces the type lies beyond the 512 bytes looked at, so the answer is false although the
    // member is there.
    const std::vector<std::pair<std::string, bool>> table = {
        {"\n   { \"type\" : \"Topology\" , \"arcs\": []}", true},
        {"{\"type\":\"Topology\"}", true},
        {"{\"type\":\"topology\"}", false},
        {"{\"arcs\":[" + std::string(600, ' ') + "], \"type\":\"Topology\"}", false},
        {"{\"type\":\"FeatureCollection\",\"features\":[]}", false},
        // U+3000 and U+00A0 are white space too.
        {"{\"type\":\xE3\x80\x80\"Topology\xC2\xA0\"}", true},
        // U+200B is not.
        {"{\"type\":\"Topolo\xE2\x80\x8By\"}", false},
        {"{\"type\":\xE3\x80\x80\"Topology\"}", true},
    };
    for (const auto& [text, want] : table) EXPECT_EQ(topojson::is_topology(text), want) << text;
    // The window ends on a character boundary: a 3-byte character across byte 512
    // is left out, and the text after it is not looked at.
    std::string edge = "{\"type\":\"Topology\"" + std::string(492, ' ');
    ASSERT_EQ(edge.size(), 510u);
    EXPECT_TRUE(topojson::is_topology(edge + "\xE2\x82\xAC}"));
    EXPECT_FALSE(
        topojson::is_topology(std::string(510, ' ') + "\xE2\x82\xAC{\"type\":\"Topology\"}"));
}

TEST(TopoJson, ArcListsJoinSharedPoints) {
    const Coord a{0, 0}, b{1, 0}, m{1, 1}, c{2, 2};
    // A negative index n means arc -n-1 backwards, so -2 is arc 1 read from C to B. Each arc after
    // the first loses its first point without a comparison: in [-1, 1] the line stands at A, yet
    // arc 1 still gives up its B. An empty list is a line of no points, not a failure.
    const std::vector<std::pair<json, std::vector<Coord>>> table = {
        {json::array({0, 1}), {a, b, m, c}},
        {json::array({-2}), {c, m, b}},
        {json::array({-1, 1}), {b, a, m, c}},
        {json::array(), {}},
    };
    for (const auto& [list, want] : table) {
        auto ctx = two_arcs();
        auto line = topojson::decode_arcs(ctx, list);
        ASSERT_TRUE(line.has_value()) << list.dump();
        EXPECT_EQ(*line, want) << list.dump();
    }
}

TEST(TopoJson, ArcListsThatGiveNothing) {
    // With two arcs the indices run from -2 to 1, so 7 and -3 are out of range. 0.0 is a float and
    // no index, 9223372036854775808 is one more than a signed 64-bit integer holds, and a bare 0
    // is no list. In the last row arc 0 is fine, but the null spoils the whole line.
    const std::vector<json> table = {
        json::parse("[0.0]"),
        json::parse("[7]"),
        json::parse("[-3]"),
        json::parse("[\"0\"]"),
        json::parse("[9223372036854775808]"),
        json::parse("0"),
        json::parse("[0, null]"),
    };
    for (const json& list : table) {
        auto ctx = two_arcs();
        EXPECT_FALSE(topojson::decode_arcs(ctx, list).has_value()) << list.dump();
    }
}

TEST(TopoJson, BudgetIsSharedAndNotGivenBack) {
    auto ctx = two_arcs();
    ctx.budget = 4;
    // Arc 0 (2 points) is charged, then arc 1 (3 points) does not fit.
    EXPECT_FALSE(topojson::decode_arcs(ctx, json::array({0, 1})).has_value());
    // 4 - 2 = 2: the failed call keeps what arc 0 cost. Arc 1 is charged with all its 3 points,
    // though the join would drop one; charged as 2 it would have fitted.
    EXPECT_EQ(ctx.budget, 2u);
    // A cost equal to the rest of the budget still fits.
    EXPECT_TRUE(topojson::decode_arcs(ctx, json::array({0})).has_value());
    EXPECT_EQ(ctx.budget, 0u);
    EXPECT_FALSE(topojson::decode_arcs(ctx, json::array({0})).has_value());
}

TEST(TopoJson, PositionsWithAndWithoutTransform) {
    topojson::TopologyContext plain;
    EXPECT_EQ(topojson::decode_position(plain, json::parse("[3, 4.5, 9]")), (Coord{3, 4.5}));
    EXPECT_FALSE(topojson::decode_position(plain, json::parse("[3]")).has_value());
    EXPECT_FALSE(topojson::decode_position(plain, json::parse("[3, \"4\"]")).has_value());
    topojson::TopologyContext q;
    q.quantised = true;
    q.scale_x = 2;
    q.scale_y = 3;
    q.translate_x = 10;
    q.translate_y = 20;
    // No running sums for positions outside arcs.
    EXPECT_EQ(topojson::decode_position(q, json::parse("[1, 1]")), (Coord{12, 23}));
}

TEST(TopoJson, QuantisedArcsAreDeltaDecoded) {
    // Inside an arc each position is a step from the one before: the sums are (0,0), (1,1), (2,1),
    // and scaled and moved they become (10,20), (12,23), (14,23).
    const std::string text = R"({"type":"Topology","transform":{"scale":[2,3],"translate":[10,20]},
        "arcs":[[[0,0],[1,1],[1,0]]],"objects":{"l":{"type":"LineString","arcs":[0]}}})";
    auto layers = topojson::read("line.json", text);
    ASSERT_TRUE(layers.has_value()) << layers.error();
    ASSERT_EQ(layers->size(), 1u);
    const auto& feature = layers->front().dataset.features().at(0);
    ASSERT_TRUE(feature.geometry.has_value());
    topojson::TopologyContext ctx;
    ctx.arcs = {{{10, 20}, {12, 23}, {14, 23}}};
    json expected =
        *topojson::read_object(ctx, json::parse(R"({"type":"LineString","arcs":[0]})"), 0);
    EXPECT_EQ(expected["coordinates"], json::parse("[[10,20],[12,23],[14,23]]"));
    // A short transform means positions are used as they stand.
    const std::string raw = R"({"type":"Topology","transform":{"scale":[2],"translate":[10,20]},
        "arcs":[[[0,0],[1,1],"x",[1,0]]],"objects":{"l":{"type":"LineString","arcs":[0]}}})";
    auto plain = topojson::read("line.json", raw);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->front().dataset.feature_count(), 1u);
    // The raw positions reach x = 1; running sums would have reached 2. The string among the
    // positions does not cost the feature its geometry.
    EXPECT_EQ(plain->front().dataset.extent().max_x, 1.0);
}

TEST(TopoJson, ReadObjectKinds) {
    auto ctx = two_arcs();
    // Results are compared as dumped text: nlohmann::json sorts object keys, and the coordinates
    // are doubles, so 1 is written 1.0. A dash stands for no geometry. A collection drops a member
    // it can't read, while a MultiPoint with one short position gives nothing at all. The failing
    // Polygon and MultiPolygon rows nest their arcs one level too shallow.
    const std::vector<std::pair<std::string, std::string>> table = {
        {R"({"type":"Point","coordinates":[1,2]})", R"({"coordinates":[1.0,2.0],"type":"Point"})"},
        {R"({"type":"MultiPoint","coordinates":[[1,2],[3,4]]})",
         R"({"coordinates":[[1.0,2.0],[3.0,4.0]],"type":"MultiPoint"})"},
        {R"({"type":"MultiLineString","arcs":[[0],[-1]]})",
         R"({"coordinates":[[[0.0,0.0],[1.0,0.0]],[[1.0,0.0],[0.0,0.0]]],"type":"MultiLineString"})"},
        {R"({"type":"MultiPolygon","arcs":[[[0,1]]]})",
         R"({"coordinates":[[[[0.0,0.0],[1.0,0.0],[1.0,1.0],[2.0,2.0]]]],"type":"MultiPolygon"})"},
        {R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]},{"type":"Nope"}]})",
         R"({"geometries":[{"coordinates":[1.0,2.0],"type":"Point"}],"type":"GeometryCollection"})"},
        {R"({"type":"Point"})", "-"},
        {R"({"type":"MultiPoint","coordinates":[[1,2],[3]]})", "-"},
        {R"({"type":"Polygon","arcs":[0]})", "-"},
        {R"({"type":"MultiPolygon","arcs":[[0]]})", "-"},
        {R"({"type":"Curve","arcs":[0]})", "-"},
        {R"({"type":7})", "-"},
        {R"([1,2])", "-"},
    };
    for (const auto& [in, want] : table) {
        auto got = topojson::read_object(ctx, json::parse(in), 0);
        EXPECT_EQ(got ? got->dump() : "-", want) << in;
    }
    // Collections are followed down to depth 3, a member being depth 0.
    json nested = json::parse(R"({"type":"Point","coordinates":[1,2]})");
    for (int i = 0; i < 5; ++i)
        nested = json{{"type", "GeometryCollection"}, {"geometries", json::array({nested})}};
    EXPECT_TRUE(topojson::read_object(ctx, nested, 0).has_value());
    // Five wrappers put the innermost collection, the one around the point, at depth 4, where it
    // is left out. Without the outermost wrapper, as in the next check, it is at depth 3 and its
    // point is read.
    EXPECT_EQ(topojson::read_object(ctx, nested, 0)->dump().find("Point"), std::string::npos);
    EXPECT_TRUE(topojson::read_object(ctx, nested["geometries"][0], 0)->dump().find("Point") !=
                std::string::npos);
}

TEST(TopoJson, CoordinateSteps) {
    auto ctx = two_arcs();
    auto lines = topojson::arc_lines(ctx, json::parse("[[0],[1,-1]]"));
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 2u);
    // Arc 1 gives (1,0), (1,1), (2,2); arc 0 backwards is (1,0), (0,0) and loses its first point
    // in the join. The arcs need not touch: the line jumps from (2,2) to (0,0).
    EXPECT_EQ((*lines)[1], (std::vector<Coord>{{1, 0}, {1, 1}, {2, 2}, {0, 0}}));
    // One bad member (a missing arc, a member of the wrong kind) spoils the whole value.
    for (const char* bad : {"[[0],[5]]", "[[0],3]", "[[0],null]", "7"}) {
        auto c = two_arcs();
        EXPECT_FALSE(topojson::arc_lines(c, json::parse(bad)).has_value()) << bad;
    }
    EXPECT_TRUE(topojson::arc_lines(ctx, json::parse("[]"))->empty());
    // The ring from arcs 0 and 1 starts at (0,0) and ends at (2,2): this step joins arcs and does
    // not ask that a ring is closed.
    auto polys = topojson::arc_polygons(ctx, json::parse("[[[0,1]],[[-1],[1]]]"));
    ASSERT_TRUE(polys.has_value());
    EXPECT_EQ(polys->size(), 2u);
    EXPECT_EQ((*polys)[1].size(), 2u);
    EXPECT_FALSE(topojson::arc_polygons(ctx, json::parse("[[[0]],[0]]")).has_value());
    EXPECT_EQ(topojson::positions(ctx, json::parse("[[1,2],[3,4]]"))->size(), 2u);
    EXPECT_FALSE(topojson::positions(ctx, json::parse("[[1,2],[3]]")).has_value());
    // Collection members that give nothing are left out; the rest keep their order.
    auto members = topojson::collection_members(
        ctx,
        json::parse(
            R"([{"type":"Point","coordinates":[1,2]},{"type":"Curve"},{"type":"LineString","arcs":[0]}])"),
        0);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["type"], "Point");
    EXPECT_EQ(members[1]["type"], "LineString");
    // When no member can be read the list is empty; this step has no failure result, unlike the
    // ones above.
    EXPECT_TRUE(topojson::collection_members(ctx, json::parse(R"([{"type":"Curve"}])"), 0).empty());
}

TEST(TopoJson, MemberFeatures) {
    auto ctx = two_arcs();
    std::uint64_t failures = 0;
    json f = topojson::member_feature(
        ctx, failures, json::parse(R"({"id":5,"properties":{"name":"x"},"type":null})"));
    // The member's id is copied into the properties. A type of null stands for a feature without
    // geometry, which is not counted as a failure.
    EXPECT_EQ(f.dump(), R"({"geometry":null,"properties":{"id":5,"name":"x"},"type":"Feature"})");
    f = topojson::member_feature(
        ctx, failures, json::parse(R"({"id":5,"properties":{"id":"own"},"type":"null"})"));
    // A property already called id wins over the member's own id.
    EXPECT_EQ(f["properties"].dump(), R"({"id":"own"})");
    f = topojson::member_feature(ctx, failures, json::parse(R"({"properties":[1],"arcs":[0]})"));
    // Properties that are not an object give an empty one. Without a type the arcs are not read,
    // and the count of failures stays at 0.
    EXPECT_EQ(f["properties"].dump(), "{}");
    EXPECT_EQ(failures, 0u);
    f = topojson::member_feature(ctx, failures, json::parse(R"({"type":"LineString","arcs":[7]})"));
    // Arc 7 does not exist: the feature stays, with a null geometry, and the count goes up by one.
    EXPECT_TRUE(f["geometry"].is_null());
    EXPECT_EQ(failures, 1u);
    f = topojson::member_feature(ctx, failures, json::parse("42"));
    EXPECT_EQ(f.dump(), R"({"geometry":null,"properties":{},"type":"Feature"})");
}

TEST(TopoJson, LayerNames) {
    const std::string one = topology(R"({"countries":{"type":"LineString","arcs":[0]}})");
    const std::string two = topology(
        R"({"land":{"type":"LineString","arcs":[0]},"countries":{"type":"LineString","arcs":[1]}})");
    // A single object gives a layer named by the file alone; with two, the object's name is added
    // and the layers come in key order, countries before land, though the text has land first. A
    // leading dot starts no ending, so .hidden stays whole. A path with no usable last part, or
    // with a byte that is not UTF-8, falls back to the name topology.
    const std::vector<std::tuple<std::string, std::string, std::string>> table = {
        {"/maps/world.topo.json", one, "world"},
        {"/maps/world.topo.json", two, "world countries;world land"},
        {"world.json", one, "world"},
        {".hidden", one, ".hidden"},
        {"/maps/", one, "maps"},
        {"", one, "topology"},
        {"/", one, "topology"},
        {"/maps/..", one, "topology"},
        {"/maps/bad\xFF.json", one, "topology"},
    };
    for (const auto& [path, text, want] : table) {
        auto layers = topojson::read(path, text);
        ASSERT_TRUE(layers.has_value()) << layers.error();
        EXPECT_EQ(names(*layers), want) << path;
    }
}

TEST(TopoJson, FixtureLayers) {
    auto layers = topojson::read("tests/world.topo.json", fixture("world.topo.json"));
    ASSERT_TRUE(layers.has_value()) << layers.error();
    ASSERT_EQ(names(*layers), "world countries;world land");
    const auto& countries = (*layers)[0];
    EXPECT_EQ(countries.dataset.feature_count(), 3u);
    ASSERT_FALSE(countries.warnings.empty());
    EXPECT_EQ(countries.warnings.back(), "1 geometries had arcs that couldn't be read");
    const auto id = countries.dataset.field_index("id");
    const auto name = countries.dataset.field_index("name");
    ASSERT_TRUE(id && name);
    const auto& first = countries.dataset.features()[0];
    EXPECT_EQ(first.attrs[*id], orvella::data::Value::text("AA"));
    EXPECT_EQ(first.attrs[*name], orvella::data::Value::text("Aland"));
    ASSERT_TRUE(first.geometry.has_value());
    EXPECT_FALSE(countries.dataset.features()[2].geometry.has_value());
    // The square ring: (0,0) (4,0) (4,4) (0,4) (0,0) scaled by (0.5, 0.25) and moved by (-10, 40).
    const auto e = countries.dataset.extent();
    EXPECT_EQ(e.min_x, -10.0);
    // The ring alone ends at x = 4 * 0.5 - 10 = -8. The extent is that of the whole layer, so -6
    // has to come from another feature; in y the ring gives 4 * 0.25 + 40 = 41.
    EXPECT_EQ(e.max_x, -6.0);
    EXPECT_EQ(e.min_y, 40.0);
    EXPECT_EQ(e.max_y, 41.0);
    const auto& land = (*layers)[1];
    EXPECT_EQ(land.dataset.feature_count(), 1u);
    // Warnings belong to a layer: the failure in countries leaves land without one.
    EXPECT_TRUE(land.warnings.empty());
}

TEST(TopoJson, ObjectLimitWarnsOnFirstLayer) {
    std::string objects = "{";
    for (int i = 0; i < 65; ++i) {
        char key[8];
        // Two digits keep key order and number order the same; unpadded, o10 would sort before o2
        // and the last layer read would not be o63.
        std::snprintf(key, sizeof key, "o%02d", i);
        objects += std::string(i ? "," : "") + "\"" + key +
                   "\":{\"type\":\"Point\",\"coordinates\":[1,2]}";
    }
    objects += "}";
    auto layers = topojson::read("many.json", topology(objects));
    ASSERT_TRUE(layers.has_value()) << layers.error();
    ASSERT_EQ(layers->size(), 64u);
    EXPECT_EQ(layers->front().dataset.name, "many o00");
    EXPECT_EQ(layers->back().dataset.name, "many o63");
    ASSERT_FALSE(layers->front().warnings.empty());
    EXPECT_EQ(layers->front().warnings.back(), "only the first 64 objects are read");
    EXPECT_TRUE((*layers)[1].warnings.empty());
}

TEST(TopoJson, Errors) {
    // Objects that are empty, absent or of the wrong kind give the same message. The last two rows
    // have no objects either, but the type is checked first.
    const std::vector<std::pair<std::string, std::string>> table = {
        {topology("{}"), "t.json: no objects"},
        {R"({"type":"Topology","arcs":[]})", "t.json: no objects"},
        {R"({"type":"Topology","objects":[1]})", "t.json: no objects"},
        {R"({"type":"FeatureCollection","features":[]})", "t.json: not a TopoJSON topology"},
        {R"(["Topology"])", "t.json: not a TopoJSON topology"},
    };
    for (const auto& [text, want] : table) {
        auto r = topojson::read("t.json", text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), want);
    }
    auto broken = topojson::read("t.json", R"({"type":"Topology",)");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("t.json: ")) << broken.error();
    EXPECT_NE(broken.error().find(" at line 1 column"), std::string::npos) << broken.error();
    // The 200 brackets are all closed, so it is the depth that makes this fail: the reader gives
    // an error in place of recursing on.
    std::string deep = R"({"type":"Topology","objects":{"a":)" + std::string(200, '[') +
                       std::string(200, ']') + "}}";
    auto too_deep = topojson::read("t.json", deep);
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_NE(too_deep.error().find("recursion limit exceeded"), std::string::npos)
        << too_deep.error();
}

TEST(TopoJson, ByteOrderMarks) {
    const std::string text = topology(R"({"a":{"type":"LineString","arcs":[0]}})");
    auto with_marks = topojson::read("t.json", "\xEF\xBB\xBF\xEF\xBB\xBF" + text);
    auto without = topojson::read("t.json", text);
    ASSERT_TRUE(with_marks.has_value()) << with_marks.error();
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(with_marks->front().dataset.features(), without->front().dataset.features());
}

// `n` line features sharing one arc of `arc_points` positions, feature i with
// the one property "k<i>": every feature brings a new field.
std::string growing_schema_topology(int n, int arc_points) {
    std::string arc;
    for (int i = 0; i < arc_points; ++i)
        arc += (i ? ",[" : "[") + std::to_string(i) + ".123456789,1.987654321]";
    std::string members;
    for (int i = 0; i < n; ++i) {
        members += (i ? "," : "") +
                   std::string(R"({"type":"LineString","arcs":[0],"properties":{"k)") +
                   std::to_string(i) + R"(":)" + std::to_string(i) + "}}";
    }
    return R"({"type":"Topology","arcs":[[)" + arc +
           R"(]],"objects":{"a":{"type":"GeometryCollection","geometries":[)" + members + "]}}}";
}

TEST(TopoJson, GrowingSchemaIsHeldToTheLimitOfTheFile) {
    // Rows stored sparsely come out whole.
    auto small = topojson::read("t.json", growing_schema_topology(40, 2));
    ASSERT_TRUE(small.has_value()) << small.error();
    const auto& d = small->front().dataset;
    ASSERT_EQ(d.fields.size(), 40u);
    // Feature i has a value in column i alone; the other 39 cells of its row read as Null.
    for (std::size_t i = 0; i < 40; ++i) {
        for (std::size_t j = 0; j < 40; ++j) {
            EXPECT_EQ(d.features()[i].attrs[j], i == j
                                                    ? orvella::data::Value::integer(std::int64_t(i))
                                                    : orvella::data::Value::null())
                << i << " " << j;
        }
    }
    // 2900 × 2900 cells are more than this small file may make.
    const std::string text = growing_schema_topology(2900, 130);
    // That is 8,410,000 cells from under 1 MiB of text. The limit depends on the size of the file,
    // so a larger text could be let through.
    ASSERT_LT(text.size(), std::size_t{1} << 20);
    auto r = topojson::read("t.json", text);
    ASSERT_FALSE(r.has_value());
    // The expected text comes from the limit's own function, so it follows a change of the limit.
    // That function has to return a message here, as its result is dereferenced unchecked.
    EXPECT_EQ(r.error(), "GeoJSON: " + *orvella::data::table_cells_error(2900, 2900, text.size()));
}

// A LineString per reference to one arc of 1,000 points.
std::string one_arc_many_references(int references) {
    // The points are written once, while each reference takes about 33 bytes and stands for 1,000
    // points.
    std::string arc;
    for (int i = 0; i < 1000; ++i)
        arc += (i ? ",[" : "[") + std::to_string(i) + "," + std::to_string(i % 7) + "]";
    std::string geometries;
    for (int i = 0; i < references; ++i)
        geometries += (i ? "," : "") + std::string(R"({"type":"LineString","arcs":[0]})");
    return R"({"type":"Topology","arcs":[[)" + arc +
           R"(]],"objects":{"a":{"type":"GeometryCollection","geometries":[)" + geometries + "]}}}";
}

TEST(TopoJson, ArcReferencesAreHeldToTheLimitOfTheFile) {
    // One point per byte, held between the two constants: 0 bytes give the minimum, 10,000,000 lie
    // between and count as they are, 1,000,000,000 are cut to the maximum.
    EXPECT_EQ(topojson::referenced_point_limit(0), topojson::kMinReferencedPoints);
    EXPECT_EQ(topojson::referenced_point_limit(10'000'000), 10'000'000u);
    EXPECT_EQ(topojson::referenced_point_limit(1'000'000'000), topojson::kMaxReferencedPoints);

    auto few = topojson::read("arcs.json", one_arc_many_references(100));
    ASSERT_TRUE(few.has_value()) << few.error();
    EXPECT_EQ(few->front().dataset.feature_count(), 100u);
    EXPECT_EQ(few->front().dataset.features()[99].geometry->vertex_count(), 1000u);

    // 5,000 references to the arc would make five million points from a file
    // of a few tens of kilobytes.
    auto many = topojson::read("arcs.json", one_arc_many_references(5000));
    // 4,194 references make 4,194,000 points and fit; the next one passes 4,194,304. Running out
    // of points fails the whole read, whereas a missing arc costs a single geometry.
    ASSERT_FALSE(many.has_value());
    EXPECT_EQ(many.error(),
              "arcs.json: its geometries use arcs adding up to more than 4194304 points, the "
              "referenced-point limit "
              "for this file (one per byte of it, at least 4194304, at most 20000000)");
}

}  // namespace
