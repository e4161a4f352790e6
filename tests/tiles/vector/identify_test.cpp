// Styled features under a point: a style document and a vector tile served
// through the fetch cache and decoded by the real decoder, then asked what
// lies under positions given in tile units.
#include "tiles/vector/identify.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/held_replies.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/mvt_writer.hpp"

namespace orvella::tiles {
namespace identify_test_h7 {

using tests::mvt::feature;
using G = TileGeometryType;

// Builds one small vector tile with a line, a polygon with a hole and two points, then checks
// which style layers identify_style_features finds at chosen positions. The fixture serves the
// tile and a new style for each query set from memory, starting from emptied caches. serve_style
// has to run before a query, because it resolves the style and makes the first ask that brings the
// tile into the cache. Positions are written in tile units and turned into world coordinates by ux
// and vy, and the table test compares hits as "layer/source layer" names, topmost first.
const std::string kIdPrefix = "https://tiles.h7identify.test/";
const std::string kIdTile = kIdPrefix + "t/0/0/0.pbf";
// One tile unit is one pixel: the zoom-0 tile of extent 4096 at this resolution.
constexpr double kIdRes = kWorldSide / 4096.0;

VectorTile id_tile() {
    VectorTileLayer roads{"roads", {}, 4096};
    // A horizontal line at v = 1000 from u = 500 to 1500. It lies far from the other shapes, so a
    // query near it cannot reach them even with the largest tolerance used.
    roads.features.push_back(
        feature(G::LineString, {{{500, 1000}, {1500, 1000}}}, {{"name", std::string("Main")}}));
    VectorTileLayer areas{"areas", {}, 4096};
    // A square from (100, 2000) to (1900, 3800) with a square hole from (800, 2800) to (1200,
    // 3200). The hole is wound against the outer ring, which is how vector tiles tell a hole from
    // a second polygon. Both rings repeat their first point to close.
    areas.features.push_back(
        feature(G::Polygon,
                {{{100, 2000}, {1900, 2000}, {1900, 3800}, {100, 3800}, {100, 2000}},
                 {{800, 2800}, {800, 3200}, {1200, 3200}, {1200, 2800}, {800, 2800}}},
                {{"kind", std::string("park")}}));
    VectorTileLayer pois{"pois", {}, 4096};
    // "blank" holds two spaces, for the case where a symbol's text has nothing to show.
    pois.features.push_back(
        feature(G::Point, {{{3000, 1000}}},
                {{"name", std::string("Cafe")}, {"blank", std::string("  ")}, {"rank", 3.0}}));
    pois.features.push_back(feature(G::Point, {{{3600, 3600}}}, {{"name", std::string("Shop")}}));
    // The order matters: HitsCarryTheFeature picks the points out by index 2.
    return {roads, areas, pois};
}

std::string id_style(const std::string& layers) {
    // layers has to be a complete JSON array, since it is pasted in as it stands. With a maxzoom
    // of 0 the source has just the tile 0/0/0, so the template filled with zeros must equal
    // kIdTile.
    return R"({"version": 8, "sources": {"v": {"type": "vector", "maxzoom": 0, "tiles": [")" +
           kIdPrefix + R"(t/{z}/{x}/{y}.pbf"]}}, "layers": )" + layers + "}";
}

class IdentifyStyleFeatures : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both caches are emptied first, so that no style or tile from an earlier test can answer
        // in place of the ones served here.
        cache::testing::reset();
        tile_source::clear_cache();
        // Without the decoder the served bytes would not become the layers that serve_style looks
        // for in the cache.
        vector_tile::install_decoder();
        served.put(kIdTile, tests::mvt::encode_tile(id_tile()));
        served.install(kIdPrefix);
    }
    void TearDown() override {
        // Leaves no served reply or cached tile behind for other tests in the same program.
        served.clear();
        cache::testing::reset();
        tile_source::clear_cache();
    }

    // A style of these layers, resolved, with its tile in the cache.
    TileSourceSpec serve_style(const std::string& layers) {
        // The counter gives every style its own URL. With a shared one, a later case could be
        // answered from the style cached for an earlier case. The tile's URL stays the same
        // throughout.
        const TileSourceSpec spec = served.style(
            kIdPrefix + "s" + std::to_string(next++) + "/style.json", id_style(layers));
        // The first ask starts the tile's fetch.
        identify_style_features(spec, ux(2048), vy(2048), kIdRes, 50, 100);
        // Many cases expect no hit, and a tile that had not arrived would let them pass for the
        // wrong reason.
        EXPECT_TRUE(vector_tile::layers_of(cache::peek(kIdTile)))
            << "tile not decoded in the cache";
        return spec;
    }

    // u = 2048 lands on world x 0, the middle of the tile.
    static double ux(double u) { return -kWorldHalf + u * kIdRes; }
    // Subtracted because tile units count downwards from the top edge, while world y grows
    // upwards.
    static double vy(double v) { return kWorldHalf - v * kIdRes; }

    tests::mvt::ServedBytes served;
    int next = 0;
};

std::vector<std::string> id_names(const std::vector<StyleHit>& hits) {
    std::vector<std::string> out;
    // "road/roads" stands for a hit of style layer "road" on source layer "roads".
    for (const auto& h : hits) out.push_back(h.layer_id + "/" + h.source_layer);
    return out;
}

TEST_F(IdentifyStyleFeatures, RadiusFollowsHowEachLayerDraws) {
    struct Case {
        const char* what;
        std::string layers;
        // In tile units, which equal pixels at kIdRes, so differences from the shapes in id_tile
        // can be read as pixel distances.
        double u, v;
        // Added to what the layer itself draws: half the width for a line, the radius for a circle
        // and 6 for a symbol.
        float tolerance;
        // When hits are cut off, the topmost layers win: of "under" and "over" with a maximum of
        // 1, "over" is kept.
        std::size_t max;
        // Topmost first, which is the reverse of the order of layers in the style.
        std::vector<std::string> want;
    };
    // Half of width 4 plus tolerance 1 reaches 3 pixels, so 2.9 is a hit; with tolerance 0.5 the
    // reach is 2.5 and it is not. The point at u = 1504 lies 4 beyond the line's end, also out of
    // reach. The default width of 1 reaches 0.5 + 1 = 1.5, enough for 1.4.
    const std::string road4 =
        R"({"id": "road", "type": "line", "source": "v", "source-layer": "roads",
                                  "paint": {"line-width": 4}})";
    // A point inside is a hit even with tolerance 0, while in the hole or outside the distance to
    // the nearest ring counts. (1000, 2803) is 3 from the hole's edge, within 5. u = 60 is 40 from
    // the outer edge at 100, so 45 finds it and 35 does not.
    const std::string park =
        R"({"id": "park", "type": "fill", "source": "v", "source-layer": "areas"})";
    const auto one = [](const std::string& layer) { return "[" + layer + "]"; };
    // Tolerance is capped at 50: a circle of radius 1 with tolerance 80 reaches 51, so 50.9 is a
    // hit and 51.5 is not. A width or radius of 0 draws nothing and is not found at any tolerance
    // given. At kIdRes the world is 4096 pixels wide, zoom 3 with 512-pixel tiles or 4 with
    // 256-pixel ones, so a layer with minzoom 5 is not shown.
    const std::vector<Case> cases = {
        {"2.9 px from a 4 px line, tolerance 1", one(road4), 1000, 1002.9, 1, 10, {"road/roads"}},
        {"2.9 px from a 4 px line, tolerance 0.5", one(road4), 1000, 1002.9, 0.5f, 10, {}},
        {"beyond the line's end", one(road4), 1504, 1000, 1, 10, {}},
        {"default line width 1",
         one(R"({"id": "r", "type": "line", "source": "v", "source-layer": "roads"})"),
         1000,
         1001.4,
         1,
         10,
         {"r/roads"}},
        {"zero line width",
         one(R"({"id": "r", "type": "line", "source": "v", "source-layer": "roads",
                                    "paint": {"line-width": 0}})"),
         1000,
         1000,
         5,
         10,
         {}},
        {"inside a polygon", one(park), 500, 2500, 0, 10, {"park/areas"}},
        {"inside its hole", one(park), 1000, 3000, 1, 10, {}},
        {"in the hole within the tolerance of its ring",
         one(park),
         1000,
         2803,
         5,
         10,
         {"park/areas"}},
        {"outside, near the outer ring", one(park), 60, 2500, 45, 10, {"park/areas"}},
        {"outside, beyond the tolerance", one(park), 60, 2500, 35, 10, {}},
        // Painted in opaque black, so found like any other fill.
        {"a fill colour that is no colour",
         one(R"({"id": "p", "type": "fill", "source": "v", "source-layer": "areas", "paint": {"fill-color": "nope"}})"),
         500,
         2500,
         0,
         10,
         {"p/areas"}},
        {"a flat extrusion",
         one(R"({"id": "x", "type": "fill-extrusion", "source": "v", "source-layer": "areas",
                 "paint": {"fill-extrusion-color": "red"}})"),
         500,
         2500,
         0,
         10,
         {"x/areas"}},
        {"a fill layer on lines",
         one(R"({"id": "p", "type": "fill", "source": "v", "source-layer": "roads"})"),
         1000,
         1000,
         5,
         10,
         {}},
        {"a line layer over a polygon's inside",
         one(R"({"id": "edge", "type": "line", "source": "v", "source-layer": "areas"})"),
         500,
         2500,
         1,
         10,
         {}},
        {"a line layer on a polygon's edge",
         one(R"({"id": "edge", "type": "line", "source": "v", "source-layer": "areas"})"),
         101,
         2500,
         1,
         10,
         {"edge/areas"}},
        {"symbol text that evaluates empty",
         one(R"({"id": "s", "type": "symbol", "source": "v", "source-layer": "pois",
                 "layout": {"text-field": ["get", "blank"]}})"),
         3000,
         1000,
         0,
         10,
         {}},
        {"symbol text",
         one(R"({"id": "s", "type": "symbol", "source": "v", "source-layer": "pois",
                                "layout": {"text-field": ["get", "name"]}})"),
         3005,
         1000,
         0,
         10,
         {"s/pois"}},
        {"symbol reach is 6 plus the tolerance",
         one(R"({"id": "s", "type": "symbol", "source": "v", "source-layer": "pois",
                 "layout": {"text-field": ["get", "name"]}})"),
         3007,
         1000,
         0.5f,
         10,
         {}},
        {"symbol icon alone",
         one(R"({"id": "s", "type": "symbol", "source": "v", "source-layer": "pois",
                                      "layout": {"icon-image": "dot"}})"),
         3000,
         1003,
         0,
         10,
         {"s/pois"}},
        {"symbols along lines are not identified",
         one(R"({"id": "s", "type": "symbol", "source": "v", "source-layer": "pois",
                 "layout": {"text-field": ["get", "name"], "symbol-placement": "line"}})"),
         3000,
         1000,
         5,
         10,
         {}},
        {"circle radius 0",
         one(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "pois",
                                    "paint": {"circle-radius": 0}})"),
         3000,
         1000,
         5,
         10,
         {}},
        {"tolerance 80 reaches as 50",
         one(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "pois", "paint": {"circle-radius": 1}})"),
         3000,
         1050.9,
         80,
         10,
         {"c/pois"}},
        {"tolerance 80 reaches no further than 50",
         one(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "pois", "paint": {"circle-radius": 1}})"),
         3000,
         1051.5,
         80,
         10,
         {}},
        {"default circle radius 5",
         one(R"({"id": "c", "type": "circle", "source": "v", "source-layer": "pois"})"),
         3600,
         3605.5,
         1,
         10,
         {"c/pois"}},
        {"filtered out",
         one(R"({"id": "r", "type": "line", "source": "v", "source-layer": "roads", "paint": {"line-width": 4},
                 "filter": ["==", ["get", "name"], "Other"]})"),
         1000,
         1000,
         1,
         10,
         {}},
        {"hidden",
         one(R"({"id": "r", "type": "line", "source": "v", "source-layer": "roads",
                           "layout": {"visibility": "none"}})"),
         1000,
         1000,
         1,
         10,
         {}},
        {"above the view zoom",
         one(R"({"id": "r", "type": "line", "source": "v", "source-layer": "roads",
                                        "minzoom": 5})"),
         1000,
         1000,
         1,
         10,
         {}},
        {"a line pattern",
         one(R"({"id": "r", "type": "line", "source": "v", "source-layer": "roads",
                                   "paint": {"line-pattern": "dots"}})"),
         1000,
         1000,
         1,
         10,
         {}},
        {"a source that is not there",
         one(R"({"id": "r", "type": "line", "source": "w", "source-layer": "roads"})"),
         1000,
         1000,
         1,
         10,
         {}},
        {"top layer first",
         R"([{"id": "under", "type": "line", "source": "v", "source-layer": "roads"}, )" + park +
             R"(, {"id": "over", "type": "line", "source": "v", "source-layer": "roads"}])",
         1000,
         1000,
         1,
         10,
         {"over/roads", "under/roads"}},
        {"the maximum reached in the top layer",
         R"([{"id": "under", "type": "line", "source": "v", "source-layer": "roads"},
             {"id": "over", "type": "line", "source": "v", "source-layer": "roads"}])",
         1000,
         1000,
         1,
         1,
         {"over/roads"}},
        {"a maximum of 0", one(road4), 1000, 1000, 1, 0, {}},
    };
    for (const Case& c : cases) {
        const TileSourceSpec spec = serve_style(c.layers);
        const auto hits =
            identify_style_features(spec, ux(c.u), vy(c.v), kIdRes, c.tolerance, c.max);
        // Compares whole lists, so an extra hit or a wrong order fails as well as an absent one.
        EXPECT_EQ(id_names(hits), c.want) << c.what;
    }
}

TEST_F(IdentifyStyleFeatures, HitsCarryTheFeature) {
    const TileSourceSpec spec =
        serve_style(R"([{"id": "c", "type": "circle", "source": "v", "source-layer": "pois"}])");
    const auto hits = identify_style_features(spec, ux(3000), vy(1000), kIdRes, 1, 10);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].geometry_type, G::Point);
    // Compared with the properties the tile was encoded from, so the blank text and the number
    // must come through encoding, decoding and the query unchanged and in order.
    EXPECT_EQ(hits[0].properties, id_tile()[2].features[0].properties);
}

TEST_F(IdentifyStyleFeatures, NothingWithoutAStyleOrAPosition) {
    const TileSourceSpec spec = serve_style(
        R"([{"id": "c", "type": "circle", "source": "v", "source-layer": "pois", "paint": {"circle-radius": 20}}])");
    // The control: with good arguments this spot gives a hit, so the empty results below come from
    // the one argument each of them changes.
    ASSERT_EQ(identify_style_features(spec, ux(3000), vy(1000), kIdRes, 1, 10).size(), 1u);
    const double nan = std::nan("");
    // A position that is NaN or infinite, or a resolution that is 0 or NaN, must give an empty
    // list rather than a hit.
    EXPECT_TRUE(identify_style_features(spec, nan, vy(1000), kIdRes, 1, 10).empty());
    EXPECT_TRUE(identify_style_features(spec, ux(3000), INFINITY, kIdRes, 1, 10).empty());
    EXPECT_TRUE(identify_style_features(spec, ux(3000), vy(1000), 0, 1, 10).empty());
    EXPECT_TRUE(identify_style_features(spec, ux(3000), vy(1000), nan, 1, 10).empty());
    // A NaN tolerance reaches no further than the circle itself.
    EXPECT_EQ(identify_style_features(spec, ux(3015), vy(1000), kIdRes, std::nanf(""), 10).size(),
              1u);
    // The circle's radius is 20, so 15 away is inside it and 25 away is not. The NaN tolerance
    // adds nothing and does not cancel the circle's own reach.
    EXPECT_TRUE(
        identify_style_features(spec, ux(3025), vy(1000), kIdRes, std::nanf(""), 10).empty());

    // A copy of the working spec with only its URL changed to one for which no style was served. A
    // hit after resolving it again would mean that the earlier style was still in use.
    TileSourceSpec missing = spec;
    missing.url = kIdPrefix + "absent/style.json";
    resolve_tile_source(missing);
    EXPECT_TRUE(identify_style_features(missing, ux(3000), vy(1000), kIdRes, 1, 10).empty());
}

}  // namespace identify_test_h7
}  // namespace orvella::tiles
