// The saved form of a map's web tile layers: reading with exact faults, the
// lenient coverage, the keys left out when writing, round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/project/doc_testing.hpp"
#include "engine/project/doc_view.hpp"

namespace orvella::base::record {
namespace doc_tiles_test {

using testing::expect_faults;
using testing::expect_round_trip;
using testing::read_ok;

// The three keys a tile layer cannot do without.
constexpr const char* kHead = R"({"name":"a","kind":"raster","url":"u")";

// Appends members to the 37-character head and closes the object, so members must bring its own
// leading comma. That comma lands in column 38, the base for the columns in the fault table below.
std::string with(const std::string& members) {
    return std::string(kHead) + members + "}";
}

// A layer with just the three required values set and everything else at its default, so a test
// that changes one field sees the effect of that field alone.
map::TileLayer plain() {
    map::TileLayer t;
    t.name = "OSM";
    t.kind = map::TileKind::Raster;
    t.url = "https://tile/{z}/{x}/{y}.png";
    return t;
}

TEST(DocTiles, MinimalLayerTakesTheDefaults) {
    const auto t = read_ok<map::TileLayer>(kHead + std::string("}"));
    // The kind is not set here, so the comparison also holds the default kind to raster.
    map::TileLayer expected;
    expected.name = "a";
    expected.url = "u";
    EXPECT_EQ(t, expected);
    EXPECT_FALSE(t.bounds.has_value());
    EXPECT_EQ(t.max_zoom, 19);
    EXPECT_EQ(t.tile_size, 256u);
    EXPECT_TRUE(t.visible);
    EXPECT_EQ(t.opacity, 1.0f);
    EXPECT_EQ(t.blend, map::BlendMode::Normal);
    // In array form the values go by position, and the list may stop once the three required ones
    // are given.
    EXPECT_EQ(read_ok<map::TileLayer>(R"(["a","raster","u"])"), expected);
    // A null timeUrl counts as absent. Keys match by exact case, so minzoom is an unknown key that
    // is skipped, and its 7 never reaches the minimum zoom.
    EXPECT_EQ(read_ok<map::TileLayer>(with(R"(,"timeUrl":null,"minzoom":7)")), expected);
}

TEST(DocTiles, Faults) {
    // The limit counts the enclosing object as one level. The brackets start at column 48, so
    // column 174 is the 127th of them and the 128th level; 200 is simply more than enough to get
    // there.
    const std::string deep = std::string(kHead) + R"(,"bounds":)" + std::string(200, '[');
    // Columns count from 1 and mark where reading stopped. With the minZoom of 300, the key takes
    // columns 39 to 47, the colon 48 and the digits 49 to 51, hence column 51. A missing field is
    // only known at the closing brace, so that is the column it reports.
    expect_faults<map::TileLayer>({
        {R"({"name":"a","url":"u"})", "missing field `kind` at line 1 column 22"},
        {R"({"kind":"raster","url":"u"})", "missing field `name` at line 1 column 27"},
        {R"(["a","raster"])",
         "invalid length 2, expected struct TileLayer with 20 elements at line 1 column 14"},
        {with(R"(,"attribution":null)"),
         "invalid type: null, expected a string at line 1 column 56"},
        {with(R"(,"minZoom":300)"),
         "invalid value: integer `300`, expected u8 at line 1 column 51"},
        {with(R"(,"minZoom":2.5)"),
         "invalid type: floating point `2.5`, expected u8 at line 1 column 51"},
        {with(R"(,"tileSize":-1)"),
         "invalid value: integer `-1`, expected u32 at line 1 column 51"},
        {with(R"(,"opacity":"1")"), "invalid type: string \"1\", expected f32 at line 1 column 51"},
        {with(R"(,"kind":"vector")"), "duplicate field `kind` at line 1 column 44"},
        {R"({"name":"a","kind":"Raster","url":"u"})",
         "unknown variant `Raster`, expected one of `raster`, `vector`, `style`, `pmtiles`, "
         "`mbtiles`, `cog` at line 1 "
         "column 27"},
        {R"({"name":"a","kind":"PMTiles","url":"u"})",
         "unknown variant `PMTiles`, expected one of `raster`, `vector`, `style`, `pmtiles`, "
         "`mbtiles`, `cog` at line 1 "
         "column 28"},
        {with(R"(,"blend":"normal")"),
         "unknown variant `normal`, expected one of `Normal`, `Multiply`, `Screen`, `Overlay`, "
         "`Darken`, `Lighten`, "
         "`Difference` at line 1 column 54"},
        {with(R"(,"timeUrls":[[1]])"),
         "invalid length 1, expected a tuple of size 2 at line 1 column 53"},
        {with(R"(,"timeUrls":[["a",1]])"),
         "invalid type: string \"a\", expected f64 at line 1 column 54"},
        {with(R"(,"timeUrls":[[1,"a",2]])"), "trailing characters at line 1 column 58"},
        {with(R"(,"timeUrls":null)"),
         "invalid type: null, expected a sequence at line 1 column 53"},
        {with(R"(,"subdomains":"abc")"),
         "invalid type: string \"abc\", expected a sequence at line 1 column 56"},
        // Coverage that is not well-formed JSON still fails the document.
        {with(R"(,"bounds":[1,])"), "trailing comma at line 1 column 51"},
        {with(R"(,"bounds":[1,2)"), "expected `,` or `]` at line 1 column 52"},
        {deep, "recursion limit exceeded at line 1 column 174"},
    });
}

TEST(DocTiles, CoverageIsLenient) {
    // All of these are well-formed JSON but not exactly four numbers. Such a value leaves the
    // bounds unset instead of failing the layer, even when only the last element is wrong.
    for (const char* value : {"[1,2,3]", "null", "\"w\"", "[1,2,3,\"4\"]", "{\"w\":1}", "true", "5",
                              "[[1],2,3,4]", "[1,2,3,4,5]", "[]", "[1,2,3,{}]"}) {
        const auto t = read_ok<map::TileLayer>(with(std::string(R"(,"bounds":)") + value));
        EXPECT_FALSE(t.bounds.has_value()) << value;
    }
    const auto t =
        read_ok<map::TileLayer>(with(R"(,"bounds": [ -10, 35, 30.5, 60 ] ,"visible":false)"));
    ASSERT_TRUE(t.bounds.has_value());
    EXPECT_EQ(*t.bounds, (std::array<double, 4>{-10, 35, 30.5, 60}));
    EXPECT_FALSE(t.visible);  // reading goes on after the coverage

    // The array form takes it in fourth place by the same rule.
    EXPECT_TRUE(read_ok<map::TileLayer>(R"(["a","raster","u",[1,2,3,4]])").bounds.has_value());
    // Three numbers in fourth place give no bounds, yet the layer itself still reads; read_ok
    // would report a failure otherwise.
    EXPECT_FALSE(read_ok<map::TileLayer>(R"(["a","raster","u",[1,2,3]])").bounds.has_value());
}

TEST(DocTiles, BoundsFromAParsedValue) {
    // Unlike the layer reader, this function is strict: it returns either the four numbers or a
    // fault. Its messages carry no line or column.
    const auto ok = bounds_from_value("[-180,-85.5,180,85]");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (std::array<double, 4>{-180, -85.5, 180, 85}));
    const struct {
        const char* value;
        const char* message;
    } cases[] = {
        {"[1,2,3]", "invalid length 3, expected an array of length 4"},
        {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
        {"\"x\"", "invalid type: string \"x\", expected an array of length 4"},
        {"[1,2,\"3\",4]", "invalid type: string \"3\", expected f64"},
    };
    for (const auto& c : cases) {
        const auto r = bounds_from_value(c.value);
        // An assertion that ends the test, because the next line asks for the error, which exists
        // only when the call failed.
        ASSERT_FALSE(r.has_value()) << c.value;
        EXPECT_EQ(r.error(), c.message) << c.value;
    }
}

TEST(DocTiles, Kinds) {
    // A kind may also be written as an object with the variant name as its single key and null as
    // the content.
    EXPECT_EQ(read_ok<map::TileLayer>(R"({"name":"a","kind":{"cog":null},"url":"u"})").kind,
              map::TileKind::Cog);
    // The names stand in the order of the enumerators, since the loop turns the index into a kind
    // by a cast. A new or moved kind needs this list and the loop bound changed with it.
    const char* names[] = {"raster", "vector", "style", "pmtiles", "mbtiles", "cog"};
    for (int i = 0; i < 6; ++i) {
        auto t = plain();
        t.kind = static_cast<map::TileKind>(i);
        const std::string text = to_text(t);
        EXPECT_NE(text.find(std::string(R"("kind":")") + names[i] + "\""), std::string::npos)
            << text;
        EXPECT_EQ(read_ok<map::TileLayer>(text).kind, t.kind);
    }
}

TEST(DocTiles, WritesOnlyTheKeysThatSaySomething) {
    auto t = plain();
    // Blend, bounds, overlay and the other keys at their defaults are left out, but the zooms,
    // tile size, visibility, opacity and even the empty attribution are written regardless.
    EXPECT_EQ(to_text(t),
              R"({"name":"OSM","kind":"raster","url":"https://tile/{z}/{x}/{y}.png","minZoom":0,)"
              R"("maxZoom":19,"tileSize":256,"attribution":"","visible":true,"opacity":1.0})");

    t.opacity = 0.5f;
    t.blend = map::BlendMode::Multiply;
    EXPECT_EQ(to_text(t),
              R"({"name":"OSM","kind":"raster","url":"https://tile/{z}/{x}/{y}.png","minZoom":0,)"
              R"("maxZoom":19,"tileSize":256,"attribution":"","visible":true,"opacity":0.5,)"
              R"("blend":"Multiply"})");
    // The blend was set before the overlay, yet the overlay is written first: key order is fixed
    // by the format. The closing brace in the searched text also pins the blend as the last key
    // here.
    t.overlay = true;
    EXPECT_NE(to_text(t).find(R"("opacity":0.5,"overlay":true,"blend":"Multiply"})"),
              std::string::npos);

    // The instant is left out at 0 (either sign) and kept, as null, when it
    // is not a number.
    t = plain();
    t.time_at = -0.0;
    EXPECT_EQ(to_text(t).find("timeAt"), std::string::npos);
    // NaN compares unequal to 0, so the key is kept, and as JSON has no NaN it is written as null.
    // Reading null gives NaN back, which needs isnan because NaN does not equal itself.
    t.time_at = std::numeric_limits<double>::quiet_NaN();
    const std::string text = to_text(t);
    EXPECT_NE(text.find(R"("opacity":1.0,"timeAt":null})"), std::string::npos) << text;
    EXPECT_TRUE(std::isnan(read_ok<map::TileLayer>(text).time_at));
}

TEST(DocTiles, GoldenRoundTrip) {
    // Holds all twenty keys in writing order, with whole floats spelled with a trailing .0,
    // because the text written from the record must match it byte for byte.
    const std::string golden =
        R"({"name":"Radar","kind":"cog","url":"https://r/{s}/{z}/{x}/{y}","bounds":[-10.0,35.0,30.5,60.0],)"
        R"("subdomains":["a","b"],"minZoom":2,"maxZoom":24,"tileSize":512,"tms":true,"attribution":"© DWD \"open\"",)"
        R"("visible":false,"opacity":0.3,"overlay":true,"blend":"Difference","id":"radar-1","layers":["rain","snow"],)"
        R"("styleLayers":"[{\"id\":\"x\"}]","timeUrl":"https://r/{YYYY}/{z}","timeAt":1700000000000.0,)"
        R"("timeUrls":[[1700000000000.0,"https://r/1"],[1700003600000.5,"https://r/2"]]})";
    const auto t = read_ok<map::TileLayer>(golden);
    // Opacity is a 32-bit float, so it must be written with the shortest digits that restore it.
    // Widened to double it would come out as 0.30000001 and more, and the golden comparison would
    // fail.
    EXPECT_EQ(t.opacity, 0.3f);
    // The style layers are a string that happens to contain JSON. One level of escaping is removed
    // and the content is not parsed.
    EXPECT_EQ(t.style_layers, R"([{"id":"x"}])");
    ASSERT_EQ(t.time_urls.size(), 2u);
    EXPECT_EQ(t.time_urls[1].first, 1700003600000.5);
    EXPECT_EQ(to_text(t), golden);

    // The same record in array form reads equal.
    const std::string array_form =
        R"(["Radar","cog","https://r/{s}/{z}/{x}/{y}",[-10,35,30.5,60],["a","b"],2,24,512,true,"© DWD \"open\"",)"
        R"(false,0.3,true,"Difference","radar-1",["rain","snow"],"[{\"id\":\"x\"}]","https://r/{YYYY}/{z}",)"
        R"(1700000000000,[[1700000000000,"https://r/1"],[1700003600000.5,"https://r/2"]]])";
    // Whole numbers such as -10 and 1700000000000 are accepted where the record holds floats, so
    // both spellings give equal records.
    EXPECT_EQ(read_ok<map::TileLayer>(array_form), t);

    // A list of layers, as a map holds them.
    const std::vector<map::TileLayer> list{plain(), t};
    // The first layer leaves most optional keys out and the second has them all, so the list
    // covers both shapes side by side.
    expect_round_trip(list);
}

}  // namespace doc_tiles_test
}  // namespace orvella::base::record
