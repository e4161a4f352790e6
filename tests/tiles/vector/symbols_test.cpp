// Text and icon candidates of symbol layers: which features give candidates
// and where, every property with its default and range, icons out of a real
// sprite sheet, anchors along lines and inside polygons, and the bound on a
// pass's candidates.
#include "tiles/vector/symbols.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::tiles {
namespace symbols_test_h4 {

// Side of the Web Mercator world in metres, twice kSyHalf. The two must stay in step: sy_view
// takes its resolution from this one and its corner from the other, so a mismatch would shift
// every expected pixel.
constexpr double kSyWorld = 40075016.68557849;
constexpr double kSyHalf = 20037508.342789244;
// Radians in one degree, as a 32-bit float, so that expected angles round much as float results
// do.
constexpr float kSyDeg = 0.017453292f;

// Flattens the parts into one point array, with a running end index per part. Two parts of two
// points each give four points and part_ends {2, 4}; part i therefore starts where part i - 1
// ended, and the first starts at 0.
VectorTileFeature sy_feature(TileGeometryType type, std::vector<std::vector<TilePoint>> parts,
                             std::vector<TileProperty> properties = {}) {
    VectorTileFeature f;
    f.geometry_type = type;
    for (auto& part : parts) {
        f.points.insert(f.points.end(), part.begin(), part.end());
        // Taken after the insert, so the end is exclusive: it is the index one past the part's
        // last point.
        f.part_ends.push_back(static_cast<std::uint32_t>(f.points.size()));
    }
    f.properties = std::move(properties);
    return f;
}
// One part holding one point. Several points in a feature need sy_feature, as the multi-part tests
// do.
VectorTileFeature sy_point(float x, float y, std::vector<TileProperty> properties = {}) {
    return sy_feature(TileGeometryType::Point, {{{x, y}}}, std::move(properties));
}
VectorTileFeature sy_line(std::vector<TilePoint> points) {
    return sy_feature(TileGeometryType::LineString, {std::move(points)});
}

// The zoom-0 tile of the whole world holding the given layers.
SourceTile sy_tile(std::vector<VectorTileLayer> layers) {
    // The decoded tile sits behind a shared pointer inside a shared answer, so copies of the
    // returned SourceTile refer to the same content. Tests can copy a tile and change its boxes or
    // its answer pointer without touching the original.
    auto tile = std::make_shared<const VectorTile>(std::move(layers));
    auto answer = std::make_shared<CachedAnswer>();
    answer->value = VectorTileAnswer{{}, tile};
    // Box order is west, south, east, north, in metres with y growing northwards, while tile units
    // and pixels count y downwards from the north edge.
    const MercatorBox world{-kSyHalf, -kSyHalf, kSyHalf, kSyHalf};
    // The first box places the tile's points and the second bounds where candidates are made. Here
    // both are the whole world, so only the tests that replace them see a difference.
    return SourceTile{answer, world, world, 0};
}
// The layer name "l" has to match the "source-layer" that sy_layer writes; otherwise nothing would
// be collected and the tests that expect an empty result would pass for the wrong reason.
SourceTile sy_tile_of(std::vector<VectorTileFeature> features, std::uint32_t extent = 4096) {
    return sy_tile({VectorTileLayer{"l", std::move(features), extent}});
}

// A view whose top-left corner is the world's, `pixels` device pixels across
// the world.
PaintView sy_view(double pixels, float ratio = 1) {
    // Resolution is metres per device pixel. At 4096 pixels across the world, one unit of the
    // zoom-0 tile with extent 4096 covers exactly one pixel, so expected positions can be written
    // as tile coordinates.
    return PaintView{-kSyHalf, kSyHalf, kSyWorld / pixels, ratio};
}

// Builds the layer by joining JSON text. `layout` and `paint` must be complete JSON objects, while
// `extra` is put straight after the paint object and so has to begin with a comma, as in `,
// "filter": [...]`.
StyleLayer sy_layer(const std::string& layout, const std::string& paint = "{}",
                    const std::string& extra = "") {
    const std::string text =
        R"({"id": "s", "type": "symbol", "source": "v", "source-layer": "l", "layout": )" + layout +
        R"(, "paint": )" + paint + extra + "}";
    auto layer = StyleLayer::from_json(base::JsonValue(nlohmann::json::parse(text)));
    EXPECT_TRUE(layer) << text;
    // A layer that fails to parse is reported above with its text, and an empty layer goes back so
    // the calling test still runs on instead of dereferencing nothing.
    return layer.value_or(StyleLayer{});
}

// Collects over a 4096-pixel view of the tile: tile units are device pixels.
std::vector<SymbolCandidate> sy_collect(const StyleLayer& layer, const SourceTile& tile,
                                        const SpriteSheet* sheet = nullptr, float zoom = 14.0f,
                                        double key_base = 0) {
    SymbolCollector collector;
    // The picture is as large as the view of the tile, so culling against the picture takes
    // nothing that lies inside the tile. Tests about culling call collect_symbols themselves with
    // a smaller picture.
    collect_symbols(collector, tile, layer, sy_view(4096), zoom, key_base, sheet, 4096, 4096);
    return std::move(collector.candidates);
}

// Keeps the order of the candidates, so comparing against a list also checks the order in which
// anchors were made along a line.
std::vector<float> sy_xs(const std::vector<SymbolCandidate>& cs) {
    std::vector<float> xs;
    for (const auto& c : cs) xs.push_back(c.position[0]);
    return xs;
}

// A sheet of opaque pixels with a few icons.
SpriteSheet sy_sheet() {
    // Four bytes per pixel, all 255: 64 x 8 x 4 = 2048 bytes of opaque white. The icons may share
    // the corner at (0, 0), since the tests look at their sizes and at recoloured pixels, not at
    // different artwork.
    PictureAnswer p;
    p.width = 64;
    p.height = 8;
    p.pixels.assign(std::size_t{64} * 8 * 4, 255);
    auto answer = std::make_shared<CachedAnswer>();
    answer->value = std::move(p);
    // "one" has a pixel ratio of 2, so its single sheet pixel measures 0.5 style pixels, the
    // smallest icon in these tests. "dot" is marked as a distance field and is the only icon that
    // takes a colour.
    return SpriteSheet(answer, sprite::parse_index(nlohmann::json::parse(R"({
        "one": {"x": 0, "y": 0, "width": 1, "height": 1, "pixelRatio": 2},
        "bar": {"x": 0, "y": 0, "width": 50, "height": 2},
        "long": {"x": 0, "y": 0, "width": 60, "height": 2},
        "dot": {"x": 0, "y": 0, "width": 4, "height": 4, "sdf": true}})")));
}

TEST(SymbolCollect, NothingWithoutTheTileLayerOrDecodedContent) {
    const auto tile = sy_tile_of({sy_point(100, 100)});
    // The control case: the same tile and text do give a candidate, so the empty results below
    // come from the one thing each of them changes.
    EXPECT_EQ(sy_collect(sy_layer(R"({"text-field": "A"})"), tile).size(), 1u);
    StyleLayer other = sy_layer(R"({"text-field": "A"})");
    other.source_layer = "roads";
    EXPECT_TRUE(sy_collect(other, tile).empty());
    StyleLayer none = other;
    // An absent source layer is a different case from a name that matches nothing, and must also
    // end in no candidates.
    none.source_layer.reset();
    EXPECT_TRUE(sy_collect(none, tile).empty());
    // Copies the tile and swaps only its answer for a decoded 1 x 1 picture. The boxes stay valid,
    // so the result is empty because the content is not a vector tile.
    SourceTile picture = tile;
    auto answer = std::make_shared<CachedAnswer>();
    answer->value = PictureAnswer{{0, 0, 0, 255}, 1, 1};
    picture.tile = answer;
    EXPECT_TRUE(sy_collect(sy_layer(R"({"text-field": "A"})"), picture).empty());
    // The first layer of the name is the one read.
    const auto twice = sy_tile({VectorTileLayer{"l", {sy_point(1, 1)}, 4096},
                                VectorTileLayer{"l", {sy_point(2, 2), sy_point(3, 3)}, 4096}});
    // One candidate, not two or three, shows that a second layer of the same name neither replaces
    // the first nor is merged with it.
    EXPECT_EQ(sy_collect(sy_layer(R"({"text-field": "A"})"), twice).size(), 1u);
    // A resolution of zero leaves no usable tile rectangle.
    SymbolCollector collector;
    // Goes past sy_collect because that helper fixes the view. With zero metres per pixel, metres
    // cannot be turned into pixels, and the collector has to stay empty instead of taking in
    // infinite or undefined positions.
    collect_symbols(collector, tile, sy_layer(R"({"text-field": "A"})"), PaintView{0, 0, 0, 1}, 14,
                    0, nullptr, 64, 64);
    EXPECT_TRUE(collector.candidates.empty());
}

// The point lies at half of the tile, 2048 of 4096. At ratio 2 the picture is 512 device pixels
// wide and the point falls on device pixel 256, which divided by the ratio is style pixel 128, the
// same as at ratio 1.
TEST(SymbolCollect, PositionsAreStylePixels) {
    const auto tile = sy_tile_of({sy_point(2048, 2048)});
    const auto layer = sy_layer(R"({"text-field": "A"})");
    for (const float ratio : {1.0f, 2.0f}) {
        SymbolCollector collector;
        // A 256-style-pixel world: 156,543.03392804097 m/px at ratio 1.
        const PaintView view{-kSyHalf, kSyHalf, 156543.03392804097 / ratio, ratio};
        // The picture grows with the ratio so that both rounds show the same piece of the world; a
        // fixed side would move the cull rectangle relative to the point.
        const auto side = static_cast<std::uint32_t>(256 * ratio);
        collect_symbols(collector, tile, layer, view, 0, 0, nullptr, side, side);
        ASSERT_EQ(collector.candidates.size(), 1u) << ratio;
        EXPECT_FLOAT_EQ(collector.candidates[0].position[0], 128) << ratio;
        EXPECT_FLOAT_EQ(collector.candidates[0].position[1], 128) << ratio;
        // Empty, not zero: on point placement a text has no direction of its own, while a label on
        // a horizontal line carries an angle of 0.
        EXPECT_FALSE(collector.candidates[0].text_angle);
    }
}

// Both rectangles are half-open: the left and top edges belong to them, the right and bottom edges
// do not. With a 256-pixel picture the far cull edge is 256 + 64 = 320, so 319.5 is kept and 320
// is not. Points at negative tile coordinates are dropped although they lie less than 64 pixels
// outside the picture.
TEST(SymbolCollect, AnchorsInsideTheTileAndTheCullRectangle) {
    // A 4096-pixel tile drawn into a 256 x 256 picture: the cull rectangle
    // ends 64 pixels past the picture.
    const struct {
        float x, y;
        bool kept;
    } cases[] = {
        {0, 0, true},  // on the left and top edges
        {100, 100, true},  {300, 100, true},    {319.5f, 2, true},
        {320, 100, false}, {100, 320, false},  // the cull rectangle's far edges
        {-1, 100, false},  {100, -0.5f, false},
    };
    for (const auto& c : cases) {
        SymbolCollector collector;
        collect_symbols(collector, sy_tile_of({sy_point(c.x, c.y)}),
                        sy_layer(R"({"text-field": "A"})"), sy_view(4096), 14, 0, nullptr, 256,
                        256);
        EXPECT_EQ(collector.candidates.size(), c.kept ? 1u : 0u) << c.x << "," << c.y;
    }
    // The tile rectangle's right and bottom edges are outside.
    for (const auto& [x, y, n] : {std::tuple{4095.5f, 10.0f, 1u}, std::tuple{4096.0f, 10.0f, 0u},
                                  std::tuple{10.0f, 4096.0f, 0u}}) {
        // Here the cull rectangle reaches to 4160, so it is the tile rectangle that refuses 4096.
        // A point on the edge shared by two tiles is thus taken by the tile that has it at
        // coordinate 0, and not labelled twice.
        EXPECT_EQ(
            sy_collect(sy_layer(R"({"text-field": "A"})"), sy_tile_of({sy_point(x, y)})).size(), n)
            << x << "," << y;
    }
}

// Tiles away from the world's corner: the tile's own box places its points,
// its clip box bounds where candidates are made.
TEST(SymbolCollect, TileBoxPlacesAndClipBoxBounds) {
    const double q = kSyWorld / 4;  // a zoom-2 tile's side: 1024 pixels of the 4096-pixel view
    auto tile_at = [](std::vector<VectorTileFeature> features, MercatorBox area, MercatorBox clip,
                      std::uint8_t zoom) {
        // Starts from the world tile and replaces all three placement fields together, as box,
        // clip and zoom describe one tile and have to agree.
        SourceTile tile = sy_tile_of(std::move(features));
        tile.tile_area = area;
        tile.clip_area = clip;
        tile.zoom = zoom;
        return tile;
    };
    const auto layer = sy_layer(R"({"text-field": "A"})");
    // The south-east zoom-1 tile, cut to its north-west quarter.
    const MercatorBox south_east{0, -kSyHalf, kSyHalf, 0};
    // The north-west quarter of that tile is one zoom-2 tile in size, 1024 pixels or 2048 tile
    // units a side. That is why (2047, 2047) is kept while a coordinate of 3000 on either axis is
    // clipped away.
    const MercatorBox quarter{0, -q, q, 0};
    const struct {
        float x, y;  // tile units
        bool kept;
    } cases[] = {{1000, 1000, true}, {3000, 1000, false}, {1000, 3000, false}, {2047, 2047, true}};
    for (const auto& c : cases) {
        const auto got = sy_collect(layer, tile_at({sy_point(c.x, c.y)}, south_east, quarter, 1));
        ASSERT_EQ(got.size(), c.kept ? 1u : 0u) << c.x << "," << c.y;
        if (!c.kept) continue;
        // The tile spans 4096 units over 2048 pixels, half a pixel per unit, and its corner is the
        // middle of the view. Unit 1000 therefore lands at 2048 + 500 = 2548. Scaling by the clip
        // box instead would give a quarter of a pixel per unit and fail here.
        EXPECT_NEAR(got[0].position[0], 2048 + c.x / 2, 1e-2) << c.x;
        EXPECT_NEAR(got[0].position[1], 2048 + c.y / 2, 1e-2) << c.y;
    }
    // Zoom 3, column 5, row 2: 512 pixels a side, its corner at (2560, 1024).
    const double e = kSyWorld / 8;
    // Rows count from the north, so row 2 has its top edge at kSyHalf - 2e and its bottom edge at
    // kSyHalf - 3e, and the bottom comes first in the box.
    const MercatorBox z3{-kSyHalf + 5 * e, kSyHalf - 3 * e, -kSyHalf + 6 * e, kSyHalf - 2 * e};
    const auto got =
        sy_collect(layer, tile_at({sy_point(2048, 1024), sy_point(4000, 4000)}, z3, z3, 3));
    ASSERT_EQ(got.size(), 2u);
    // 512 pixels over 4096 units is an eighth of a pixel per unit: (2048, 1024) lies (256, 128)
    // pixels from the corner, giving (2816, 1152), and (4000, 4000) lies 500 pixels along both
    // axes, giving (3060, 1524).
    EXPECT_NEAR(got[0].position[0], 2816, 1e-2);
    EXPECT_NEAR(got[0].position[1], 1152, 1e-2);
    EXPECT_NEAR(got[1].position[0], 3060, 1e-2);
    EXPECT_NEAR(got[1].position[1], 1524, 1e-2);
}

TEST(SymbolCollect, TextIsTrimmedCutAndRequired) {
    const std::string long_text(250, 'x');
    std::string accents;
    for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";  // é, two bytes each
    // Five features of which three may give candidates: the text of two spaces is empty after
    // trimming, and the last feature has no "name" at all. The distinct positions play no part in
    // the checks; the results are told apart by their order.
    const auto tile = sy_tile_of(
        {sy_point(5, 5, {{"name", std::string("  ")}}), sy_point(6, 6, {{"name", long_text}}),
         sy_point(7, 7, {{"name", accents}}), sy_point(8, 8, {{"name", std::string(" Main St ")}}),
         sy_point(9, 9, {{"other", 1.0}})});
    const auto got = sy_collect(sy_layer(R"({"text-field": ["get", "name"]})"), tile);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, std::string(200, 'x'));
    // The cut counts characters, not bytes: 200 two-byte characters make 400 bytes. A cut at 200
    // bytes would keep only half of the text, and an odd byte limit could split a character.
    EXPECT_EQ(got[1].text.size(), 400u);
    EXPECT_EQ(got[2].text, "Main St");
    // The filter decides first.
    const auto filtered =
        sy_collect(sy_layer(R"({"text-field": ["get", "name"]})", "{}",
                            R"(, "filter": ["==", ["get", "name"], " Main St "])"),
                   tile);
    // The filter compares the raw property, with its outer spaces; trimming happens only to the
    // text of the candidate. A filter on the trimmed "Main St" would match nothing in this tile.
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].text, "Main St");
}

// One property read onto a point candidate: the layout and paint objects,
// the field read back and the values wanted.
struct SyPropertyCase {
    const char* layout;
    const char* paint;
    // Returns a list of doubles so that one table can hold single numbers, pairs, colours and
    // flags alike. The float fields widen exactly, so values such as 12.5 can be compared without
    // a tolerance.
    std::function<std::vector<double>(const SymbolCandidate&)> field;
    std::vector<double> want;
};

TEST(SymbolCollect, PropertiesTakeTheirDefaultsAndRanges) {
    auto text_size = [](const SymbolCandidate& c) { return std::vector<double>{c.text_size}; };
    auto spacing = [](const SymbolCandidate& c) { return std::vector<double>{c.letter_spacing}; };
    auto text_padding = [](const SymbolCandidate& c) {
        return std::vector<double>{c.text_padding};
    };
    auto icon_padding = [](const SymbolCandidate& c) {
        return std::vector<double>{c.icon_padding};
    };
    auto max_width = [](const SymbolCandidate& c) { return std::vector<double>{c.max_width}; };
    auto offset = [](const SymbolCandidate& c) {
        return std::vector<double>{c.text_offset[0], c.text_offset[1]};
    };
    auto color = [](const SymbolCandidate& c) {
        return std::vector<double>{double(c.text_color.r), double(c.text_color.g),
                                   double(c.text_color.b), double(c.text_color.a)};
    };
    auto key = [](const SymbolCandidate& c) { return std::vector<double>{c.key}; };
    auto flags = [](const SymbolCandidate& c) {
        return std::vector<double>{
            double(c.text_optional),         double(c.icon_optional),
            double(c.text_allow_overlap),    double(c.icon_allow_overlap),
            double(c.text_ignore_placement), double(c.icon_ignore_placement)};
    };
    // The rows follow two rules. A number outside the range is moved to the nearest end: text size
    // to 1 to 96, letter spacing to -1 to 5, an offset of -2000 to -1000. A value of the wrong
    // type or shape gives the default instead, so "12" is not read as a number, and one bad
    // element makes the whole offset {0, 0}. Flags need a real boolean: "true" and 1 count as
    // false.
    const SyPropertyCase cases[] = {
        {"{}", "{}", text_size, {16}},
        {R"({"text-size": 200})", "{}", text_size, {96}},
        {R"({"text-size": 0})", "{}", text_size, {1}},
        {R"({"text-size": 12.5})", "{}", text_size, {12.5}},
        {"{}", "{}", spacing, {0}},
        {R"({"text-letter-spacing": 9})", "{}", spacing, {5}},
        {R"({"text-letter-spacing": -3})", "{}", spacing, {-1}},
        {R"({"text-letter-spacing": "2"})", "{}", spacing, {0}},
        {"{}", "{}", text_padding, {2}},
        {R"({"text-padding": -3})", "{}", text_padding, {0}},
        {R"({"text-padding": 1e300})", "{}", text_padding, {2}},  // not finite as a 32-bit float
        {R"({"icon-padding": 150})", "{}", icon_padding, {100}},
        {"{}", "{}", max_width, {10}},
        {R"({"text-max-width": "12"})", "{}", max_width, {10}},
        {R"({"text-max-width": 2000})", "{}", max_width, {1000}},
        {R"({"text-max-width": 4})", "{}", max_width, {4}},
        {"{}", "{}", offset, {0, 0}},
        {R"({"text-offset": [1.5, -2000]})", "{}", offset, {1.5, -1000}},
        {R"({"text-offset": [1]})", "{}", offset, {0, 0}},
        {R"({"text-offset": ["literal", [1, "x"]]})", "{}", offset, {0, 0}},
        {"{}", "{}", color, {0, 0, 0, 255}},
        {"{}", R"({"text-color": "#ff8000"})", color, {255, 128, 0, 255}},
        {"{}", R"({"text-color": 5})", color, {0, 0, 0, 255}},
        {"{}", "{}", key, {3000000}},
        {R"({"symbol-sort-key": 2})", "{}", key, {2999998}},
        {R"({"symbol-sort-key": 200000})", "{}", key, {2900000}},
        {R"({"symbol-sort-key": -200000})", "{}", key, {3100000}},
        {"{}", "{}", flags, {0, 0, 0, 0, 0, 0}},
        {R"({"text-optional": true, "icon-optional": "true", "text-allow-overlap": true, "icon-allow-overlap": 1,
             "text-ignore-placement": false, "icon-ignore-placement": true})",
         "{}",
         flags,
         {1, 0, 1, 0, 0, 1}},
    };
    const auto tile = sy_tile_of({sy_point(10, 10)});
    for (const auto& c : cases) {
        // Every case needs a text to give a candidate at all, so "text-field" is spliced in front:
        // `c.layout + 1` skips the opening brace and `{"text-size": 200}` becomes `{"text-field":
        // "A", "text-size": 200}`. The empty object has its own branch because the splice would
        // leave a comma before the closing brace, which is not valid JSON.
        const std::string layout = std::string(c.layout) == "{}"
                                       ? std::string(R"({"text-field": "A"})")
                                       : std::string(R"({"text-field": "A", )") + (c.layout + 1);
        // The key base of 3000000 shows how keys are made: base minus sort key, with the sort key
        // held to ±100000. So 2 gives 2999998, and 200000 gives 2900000 rather than 2800000. A
        // greater sort key means a smaller candidate key.
        const auto got = sy_collect(sy_layer(layout, c.paint), tile, nullptr, 14, 3000000);
        ASSERT_EQ(got.size(), 1u) << layout;
        const auto values = c.field(got[0]);
        // Stops the test on a length mismatch, as the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(values.size(), c.want.size()) << layout;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_DOUBLE_EQ(values[i], c.want[i]) << layout << " " << c.paint;
    }
}

// Anchors come out as signed halves, opposite to the side named: "top" gives +0.5 in y, which
// points down, so the text hangs below its point. Justification is -0.5 for left, 0.5 for right
// and 0 for centre. "auto" takes the side from the anchor, so "top-right" gives 0.5 and "top"
// gives 0. The words are case-sensitive: "Top" and "Left" act as if absent.
TEST(SymbolCollect, AnchorAndJustifyWords) {
    const struct {
        const char* anchor;  // nullptr: absent
        const char* justify;
        std::array<float, 2> want_anchor;
        float want_justify;
    } cases[] = {
        {nullptr, nullptr, {0, 0}, 0},
        {"top", nullptr, {0, 0.5f}, 0},
        {"bottom", nullptr, {0, -0.5f}, 0},
        {"left", nullptr, {0.5f, 0}, 0},
        {"right", nullptr, {-0.5f, 0}, 0},
        {"top-left", nullptr, {0.5f, 0.5f}, 0},
        {"top-right", nullptr, {-0.5f, 0.5f}, 0},
        {"bottom-left", nullptr, {0.5f, -0.5f}, 0},
        {"bottom-right", nullptr, {-0.5f, -0.5f}, 0},
        {"center", nullptr, {0, 0}, 0},
        {"Top", nullptr, {0, 0}, 0},
        {nullptr, "right", {0, 0}, 0.5f},
        {nullptr, "left", {0, 0}, -0.5f},
        {nullptr, "center", {0, 0}, 0},
        {nullptr, "Left", {0, 0}, 0},
        {"left", "auto", {0.5f, 0}, -0.5f},
        {"top-right", "auto", {-0.5f, 0.5f}, 0.5f},
        {"top", "auto", {0, 0.5f}, 0},
    };
    const auto tile = sy_tile_of({sy_point(10, 10)});
    for (const auto& c : cases) {
        nlohmann::json layout = {{"text-field", "A"}};
        // Built as a JSON object rather than as text, so that a null pointer leaves the property
        // out altogether; the absent case must differ from an empty word.
        if (c.anchor) layout["text-anchor"] = c.anchor;
        if (c.justify) layout["text-justify"] = c.justify;
        const auto got = sy_collect(sy_layer(layout.dump()), tile);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].anchor, c.want_anchor) << layout.dump();
        EXPECT_EQ(got[0].justify, c.want_justify) << layout.dump();
    }
}

// Style is read from words inside the font names. Case matters: "SemiBold" and "Semibold" are bold
// but "semibold" is not. "Medium" and "Black" also count as bold and "Oblique" as italic. The
// whole list is searched, not just its first name: "Roboto Oblique" in second place still gives
// italic.
TEST(SymbolCollect, FontWordsGiveBoldAndItalic) {
    const struct {
        const char* fonts;  // nullptr: absent
        bool bold, italic;
    } cases[] = {
        {nullptr, false, false},
        {R"(["Noto Sans Bold Italic"])", true, true},
        {R"(["Noto Sans SemiBold"])", true, false},
        {R"(["Noto Sans semibold"])", false, false},
        {R"(["Open Sans Semibold"])", true, false},
        {R"(["Roboto Medium"])", true, false},
        {R"(["Roboto Black"])", true, false},
        {R"(["Roboto Regular", "Roboto Oblique"])", false, true},
        {R"(["Open Sans Regular", "Arial Unicode MS Regular"])", false, false},
    };
    const auto tile = sy_tile_of({sy_point(10, 10)});
    for (const auto& c : cases) {
        const std::string layout =
            c.fonts ? std::string(R"({"text-field": "A", "text-font": )") + c.fonts + "}"
                    : R"({"text-field": "A"})";
        const auto got = sy_collect(sy_layer(layout), tile);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bold, c.bold) << layout;
        EXPECT_EQ(got[0].italic, c.italic) << layout;
    }
}

// Both halves are needed because each default alone switches the halo off: a colour without a
// width has width 0, and a width without a colour has nothing visible to draw. An alpha of 0
// counts as no colour, so the field stays empty instead of holding a transparent halo.
TEST(SymbolCollect, HaloNeedsAVisibleColourAndAPositiveWidth) {
    const struct {
        const char* paint;
        std::optional<StyleColor> want;
    } cases[] = {
        {"{}", std::nullopt},
        {R"({"text-halo-color": "#ffffff", "text-halo-width": 1.5})",
         StyleColor{255, 255, 255, 255}},
        {R"j({"text-halo-color": "rgba(255, 0, 0, 0)", "text-halo-width": 1})j", std::nullopt},
        {R"({"text-halo-color": "#ffffff", "text-halo-width": 0})", std::nullopt},
        {R"({"text-halo-color": "#ffffff", "text-halo-width": -2})", std::nullopt},
        {R"({"text-halo-color": "#ffffff"})", std::nullopt},
        {R"({"text-halo-width": 2})", std::nullopt},
    };
    const auto tile = sy_tile_of({sy_point(10, 10)});
    for (const auto& c : cases) {
        const auto got = sy_collect(sy_layer(R"({"text-field": "A"})", c.paint), tile);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].halo, c.want) << c.paint;
    }
}

TEST(SymbolCollect, IconsFromTheSpriteSheet) {
    const SpriteSheet sheet = sy_sheet();
    const auto tile = sy_tile_of({sy_point(10, 10)});
    // Sizes are the icon's style pixels times "icon-size", which is capped: 20 acts as 8 and "bar"
    // becomes 400 x 16. An icon that gets too small is dropped: "one" is kept at 0.5 pixels but
    // not at 0.9 x 0.5 = 0.45. Offsets scale with the icon, so [5, 3] at size 2 is {10, 6}, and
    // 5000 is held to 1000. For "maki:bar" the part up to the colon is ignored.
    const struct {
        const char* layout;
        bool has_icon;
        std::array<float, 2> size;
        std::array<float, 2> offset;
    } cases[] = {
        {R"({"icon-image": "bar"})", true, {50, 2}, {0, 0}},
        {R"({"icon-image": "bar", "icon-size": 20})", true, {400, 16}, {0, 0}},
        {R"({"icon-image": "bar", "icon-size": -1})", false, {}, {}},
        {R"({"icon-image": "bar", "icon-size": "2"})", true, {50, 2}, {0, 0}},
        {R"({"icon-image": "one"})", true, {0.5f, 0.5f}, {0, 0}},
        {R"({"icon-image": "one", "icon-size": 0.9})", false, {}, {}},
        {R"({"icon-image": "bar", "icon-size": 2, "icon-offset": [5, 3]})",
         true,
         {100, 4},
         {10, 6}},
        {R"({"icon-image": "bar", "icon-offset": [5000, -3]})", true, {50, 2}, {1000, -3}},
        {R"({"icon-image": "maki:bar"})", true, {50, 2}, {0, 0}},
        {R"({"icon-image": "train"})", false, {}, {}},
        {R"({"icon-image": ""})", false, {}, {}},
        {R"({"icon-image": 5})", false, {}, {}},
    };
    for (const auto& c : cases) {
        // With a text the candidate stays when its icon goes.
        nlohmann::json layout = nlohmann::json::parse(c.layout);
        layout["text-field"] = "A";
        const auto got = sy_collect(sy_layer(layout.dump()), tile, &sheet);
        ASSERT_EQ(got.size(), 1u) << c.layout;
        ASSERT_EQ(got[0].icon.has_value(), c.has_icon) << c.layout;
        // Rows without an icon end here. The checks below on size, offset and an icon-only layer
        // apply only where there is an icon to look at.
        if (!got[0].icon) continue;
        EXPECT_EQ(got[0].icon->size, c.size) << c.layout;
        EXPECT_EQ(got[0].icon->offset, c.offset) << c.layout;
        EXPECT_FALSE(got[0].icon->angle) << c.layout;
        // An icon alone makes a candidate too, and no sheet means no icon.
        EXPECT_EQ(sy_collect(sy_layer(c.layout), tile, &sheet).size(), 1u) << c.layout;
        EXPECT_TRUE(sy_collect(sy_layer(c.layout), tile, nullptr).empty()) << c.layout;
    }
    // An SDF icon takes "icon-color" as a colour value or as colour text.
    for (const char* paint :
         {R"({"icon-color": "#00ff00"})", R"({"icon-color": ["rgb", 0, 255, 0]})"}) {
        const auto got = sy_collect(sy_layer(R"({"icon-image": "dot"})", paint), tile, &sheet);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_TRUE(got[0].icon);
        // Compares the first pixel as RGBA. The sheet is 255 throughout, which for a distance
        // field lies well inside the shape, so the icon's colour should come out at full strength
        // with no soft edge.
        EXPECT_EQ(std::vector<std::uint8_t>(got[0].icon->image->pixels.begin(),
                                            got[0].icon->image->pixels.begin() + 4),
                  (std::vector<std::uint8_t>{0, 255, 0, 255}))
            << paint;
    }
    const auto black = sy_collect(
        sy_layer(R"({"icon-image": "dot"})", R"({"icon-color": "nonsense"})"), tile, &sheet);
    ASSERT_EQ(black.size(), 1u);
    // Index 1 is the green byte, which is 255 in the sheet. A value of 0 shows that the icon was
    // still recoloured, with black as the fallback, rather than left as it was.
    EXPECT_EQ(black[0].icon->image->pixels[1], 0);
}

// A horizontal line from x0 to x1 at y 500 of the 4096-pixel tile.
SourceTile sy_hline(float x0, float x1) {
    // The horizontal run has direction 0, so any angle a test reads back comes from the layer's
    // own properties, and distance along the line is simply x - x0.
    return sy_tile_of({sy_line({{x0, 500}, {x1, 500}})});
}

// On a line the icon's angle is the line's direction plus "icon-rotate", brought into one positive
// turn: -90 gives 270° and 400 gives 40°. Point placement and "viewport" alignment leave the angle
// empty even with a rotation set, while a line without any rotation gives 0, which is not the same
// as empty.
TEST(SymbolCollect, IconRotationOnLinesOnly) {
    const SpriteSheet sheet = sy_sheet();
    const struct {
        const char* layout;
        std::optional<float> angle;  // of the icon on a line running to the right
    } cases[] = {
        {R"({"icon-image": "bar", "icon-rotate": 45})", std::nullopt},
        {R"({"icon-image": "bar", "icon-rotate": 45, "symbol-placement": "line"})", 45 * kSyDeg},
        {R"({"icon-image": "bar", "icon-rotate": -90, "symbol-placement": "line"})", 270 * kSyDeg},
        {R"({"icon-image": "bar", "icon-rotate": 400, "symbol-placement": "line-center"})",
         40 * kSyDeg},
        {R"({"icon-image": "bar", "icon-rotate": 45, "symbol-placement": "line",
             "icon-rotation-alignment": "viewport"})",
         std::nullopt},
        {R"({"icon-image": "bar", "icon-rotate": 45, "symbol-placement": "line",
             "icon-rotation-alignment": "map"})",
         45 * kSyDeg},
        {R"({"icon-image": "bar", "symbol-placement": "line"})", 0.0f},
        {R"({"icon-image": "bar", "icon-rotate": -90, "symbol-placement": "line", "icon-keep-upright": true})",
         upright_angle(270 * kSyDeg)},
    };
    for (const auto& c : cases) {
        // The line is 200 pixels long and "bar" is 50, so at least one anchor fits for both "line"
        // and "line-center".
        const auto got = sy_collect(sy_layer(c.layout), sy_hline(100, 300), &sheet);
        ASSERT_FALSE(got.empty()) << c.layout;
        ASSERT_TRUE(got[0].icon) << c.layout;
        // Checked before the value is read, because dereferencing an empty optional is undefined.
        // The same row may rightly expect no angle.
        ASSERT_EQ(got[0].icon->angle.has_value(), c.angle.has_value()) << c.layout;
        if (c.angle) EXPECT_NEAR(*got[0].icon->angle, *c.angle, 1e-5) << c.layout;
        // Only an icon that asked to stay upright is kept upright in a turned view.
        EXPECT_EQ(got[0].icon->keep_upright,
                  std::string_view(c.layout).find("keep-upright") != std::string_view::npos)
            << c.layout;
    }
    // A point feature on line placement has no anchors.
    EXPECT_TRUE(sy_collect(sy_layer(R"({"text-field": "A", "symbol-placement": "line"})"),
                           sy_tile_of({sy_point(10, 10)}))
                    .empty());
}

TEST(SymbolCollect, AnchorsAlongLines) {
    const SpriteSheet sheet = sy_sheet();
    // "bar" at icon-size 2 is 100 pixels long, "long" 120.
    const std::string bar = R"("icon-image": "bar", "icon-size": 2, "symbol-placement": "line")";
    // A line that starts inside the tile has its first anchor at 0.6 of the label length: 100 + 60
    // = 160, then steps of 250 up to 910, as 1160 is past the end. At zoom 14.5 the step is 250 x
    // √2 = 353.553. A line starting at -500 begins half a step in, at -375; its anchors at -375
    // and -125 fall outside the tile, so the first one left is 125.
    const struct {
        const char* what;
        std::string layout;
        SourceTile tile;
        float zoom;
        std::vector<float> xs;
    } cases[] = {
        {"starts inside", "{" + bar + "}", sy_hline(100, 1100), 14.0f, {160, 410, 660, 910}},
        {"fractional zoom stretches the spacing",
         "{" + bar + "}",
         sy_hline(100, 1100),
         14.5f,
         {160, 513.553f, 867.107f}},
        {"starts outside: half a step first",
         "{" + bar + "}",
         sy_hline(-500, 1500),
         14.0f,
         {125, 375, 625, 875, 1125, 1375}},
        {"too short",
         R"({"icon-image": "long", "icon-size": 2, "symbol-placement": "line"})",
         sy_hline(100, 200),
         14.0f,
         {}},
        {"inside, only the middle fits", "{" + bar + "}", sy_hline(5, 110), 14.0f, {57.5f}},
        {"outside, no middle try", "{" + bar + "}", sy_hline(-5, 100), 14.0f, {}},
        {"line-center",
         R"({"icon-image": "bar", "icon-size": 2, "symbol-placement": "line-center"})",
         sy_hline(100, 1100),
         14.0f,
         {600}},
        {"spacing",
         "{" + bar + R"(, "symbol-spacing": 400})",
         sy_hline(100, 1100),
         14.0f,
         {160, 560, 960}},
        {"spacing below one",
         "{" + bar + R"(, "symbol-spacing": 0})",
         sy_hline(100, 300),
         14.0f,
         {160}},
    };
    for (const auto& c : cases) {
        // The two 105-pixel lines differ only in where they start. From 5, an anchor at 60 would
        // need the line to reach 110, so the middle is tried instead: 5 + 52.5 = 57.5. From -5,
        // outside the tile, there is no such second try. With a spacing of 0 the step is still
        // long enough that just one 100-pixel label comes out of a 200-pixel line.
        const auto got = sy_collect(sy_layer(c.layout), c.tile, &sheet, c.zoom);
        const auto xs = sy_xs(got);
        // Stops at a wrong count, since the loop below would read past the shorter list.
        ASSERT_EQ(xs.size(), c.xs.size()) << c.what;
        for (std::size_t i = 0; i < xs.size(); ++i)
            EXPECT_NEAR(xs[i], c.xs[i], 1e-2) << c.what << " " << i;
        for (const auto& cand : got) {
            EXPECT_FLOAT_EQ(cand.position[1], 500) << c.what;
            // On line placement a width limit of 0 stands in place of the default 10, and the
            // anchor is the centre. The layouts here hold only an icon, yet the text angle is set,
            // as it comes from the line and not from the text.
            EXPECT_EQ(cand.max_width, 0) << c.what;
            EXPECT_EQ(cand.anchor, (std::array<float, 2>{0, 0})) << c.what;
            ASSERT_TRUE(cand.text_angle) << c.what;
            EXPECT_NEAR(*cand.text_angle, 0, 1e-6) << c.what;
        }
    }
}

TEST(SymbolCollect, TextLengthEstimateSetsTheLabelLength) {
    // 10 × "a" at size 20: 10 × 0.55 × 20 = 110 pixels; starting inside, the
    // first anchor lies at 0.6 × 110 = 66 along the line; bold adds 5 %.
    const struct {
        const char* layout;
        float first;
    } cases[] = {
        {R"({"text-field": "aaaaaaaaaa", "text-size": 20, "symbol-placement": "line"})", 166},
        {R"({"text-field": "aaaaaaaaaa", "text-size": 20, "symbol-placement": "line", "text-font": ["X Bold"]})",
         169.3f},
        {R"({"text-field": "aaaaaaaaaa", "text-size": 20, "symbol-placement": "line", "text-letter-spacing": 0.5})",
         226},
        {R"({"text-field": "MIi Aé\u00c9\u4e2d", "text-size": 10, "symbol-placement": "line"})",
         100 + 0.6f * 10 * (0.85f + 0.3f + 0.3f + 0.3f + 0.65f + 0.55f + 0.65f + 1.0f)},
    };
    for (const auto& c : cases) {
        // The line is 1900 pixels long so that even the widest label fits; a line that was too
        // short would move the first anchor to the middle or give none.
        const auto got = sy_collect(sy_layer(c.layout), sy_hline(100, 2000));
        ASSERT_FALSE(got.empty()) << c.layout;
        EXPECT_NEAR(got[0].position[0], c.first, 1e-2) << c.layout;
    }
}

TEST(SymbolCollect, MaximumBendAndUprightText) {
    // A bend of 45° at x 620, inside the span of the third try (531.68 ±
    // 26.4 along the line): with "text-max-angle" 0 that label is refused,
    // with 60 it is kept.
    const auto bent = sy_tile_of({sy_line({{100, 500}, {620, 500}, {1120, 1000}})});
    const std::string base =
        R"("text-field": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "text-size": 2,
                                "symbol-placement": "line")";  // 52.8 pixels
    const auto strict = sy_collect(sy_layer("{" + base + R"(, "text-max-angle": 0})"), bent);
    const auto loose = sy_collect(sy_layer("{" + base + R"(, "text-max-angle": 60})"), bent);
    // Exactly one more label: the angle limit refuses the label on the bend but neither moves it
    // along the line nor ends the search, so the later anchors stay.
    EXPECT_EQ(loose.size(), strict.size() + 1);
    for (const auto& c : strict) EXPECT_GT(std::abs(c.position[0] - 620), 26.4f - 1e-3);
    ASSERT_GE(loose.size(), 3u);
    // The anchor is 531.68 - 520 = 11.68 past the bend on a 45° segment, so x grows by 11.68 / √2,
    // about 8.26.
    EXPECT_NEAR(loose[2].position[0], 620 + 11.68f / std::numbers::sqrt2_v<float>,
                1e-2);  // past the bend
    // A line drawn right to left is read upright, left to right; "viewport"
    // keeps the text unrotated.
    const auto backwards = sy_tile_of({sy_line({{1100, 500}, {100, 500}})});
    const auto upright = sy_collect(sy_layer("{" + base + "}"), backwards);
    ASSERT_FALSE(upright.empty());
    EXPECT_NEAR(*upright[0].text_angle, 0, 1e-5);
    // Alignment to the viewport takes away only the angle; the anchors along the line are still
    // found, which is why the list must not be empty.
    const auto viewport =
        sy_collect(sy_layer("{" + base + R"(, "text-rotation-alignment": "viewport"})"), backwards);
    ASSERT_FALSE(viewport.empty());
    EXPECT_FALSE(viewport[0].text_angle);
    // On line placement the justification word stays.
    const auto justified = sy_collect(
        sy_layer("{" + base +
                 R"(, "text-anchor": "left", "text-justify": "auto", "text-offset": [1, 1]})"),
        backwards);
    // "auto" reads the anchor word "left" and gives -0.5, although the anchor itself is then
    // forced to the centre and the offset to zero. Working out the justification from the forced
    // anchor would give 0 and fail here.
    ASSERT_FALSE(justified.empty());
    EXPECT_EQ(justified[0].justify, -0.5f);
    EXPECT_EQ(justified[0].anchor, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(justified[0].text_offset, (std::array<float, 2>{0, 0}));
}

TEST(SymbolCollect, PolygonAnchorsAtThePoleOfInaccessibility) {
    const auto layer = sy_layer(R"({"text-field": "A"})");
    // Builds a closed ring whose last point repeats the first. With y pointing down, the order as
    // written runs clockwise on screen, which vector tiles use for outer rings; the reversed order
    // marks a hole.
    auto ring = [](float x0, float y0, float x1, float y1, bool clockwise) {
        std::vector<TilePoint> r = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
        if (!clockwise) std::reverse(r.begin(), r.end());
        return r;
    };
    // A square: its centre.
    const auto square = sy_collect(
        layer,
        sy_tile_of({sy_feature(TileGeometryType::Polygon, {ring(100, 100, 300, 300, true)})}));
    ASSERT_EQ(square.size(), 1u);
    EXPECT_NEAR(square[0].position[0], 200, 1.5);
    EXPECT_NEAR(square[0].position[1], 200, 1.5);
    // A hole around the centre pushes the anchor into the frame around it.
    const auto holed = sy_collect(
        layer,
        sy_tile_of({sy_feature(TileGeometryType::Polygon, {ring(100, 100, 500, 500, true),
                                                           ring(200, 200, 400, 400, false)})}));
    ASSERT_EQ(holed.size(), 1u);
    const float hx = holed[0].position[0], hy = holed[0].position[1];
    // By symmetry several places in the frame are equally far from both edges, so the test accepts
    // any point of the frame instead of fixing one. The centre (300, 300), which a search that
    // ignored the hole would return, is refused.
    EXPECT_FALSE(hx > 200 && hx < 400 && hy > 200 && hy < 400) << hx << "," << hy;
    EXPECT_TRUE(hx > 100 && hx < 500 && hy > 100 && hy < 500) << hx << "," << hy;
    // Two outer rings are two polygons; a ring without area gives nothing.
    const auto two = sy_collect(
        layer,
        sy_tile_of({sy_feature(TileGeometryType::Polygon, {ring(100, 100, 200, 200, true),
                                                           ring(1000, 1000, 1200, 1100, true)})}));
    // The second clockwise ring starts a new polygon rather than cutting into the first. The
    // candidates follow the order of the rings, so the larger rectangle is at index 1.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(two[1].position[0], 1100, 1.5);
    EXPECT_NEAR(two[1].position[1], 1050, 1.5);
    // All points share y 100, so the ring is closed but encloses nothing, and no anchor may be
    // made up for it.
    const auto flat = sy_collect(
        layer, sy_tile_of({sy_feature(TileGeometryType::Polygon,
                                      {{{100, 100}, {300, 100}, {500, 100}, {100, 100}}})}));
    EXPECT_TRUE(flat.empty());
    // A thin L-shape: the anchor lies inside the shape, not at its centroid.
    const auto ell =
        sy_collect(layer, sy_tile_of({sy_feature(TileGeometryType::Polygon, {{{100, 100},
                                                                              {1100, 100},
                                                                              {1100, 200},
                                                                              {200, 200},
                                                                              {200, 1100},
                                                                              {100, 1100},
                                                                              {100, 100}}})}));
    ASSERT_EQ(ell.size(), 1u);
    const float ex = ell[0].position[0], ey = ell[0].position[1];
    // The two arms are 100 units thick, and the shape's centroid is near (387, 387), in the open
    // corner between them. The condition accepts either arm, since the shape is symmetric about
    // its diagonal.
    EXPECT_TRUE((ey > 100 && ey < 200 && ex > 100 && ex < 1100) ||
                (ex > 100 && ex < 200 && ey > 100 && ey < 1100))
        << ex << "," << ey;
    // Line placement reads the ring as a line.
    const auto along = sy_collect(
        sy_layer(
            R"({"text-field": "A", "symbol-placement": "line-center", "text-max-angle": 100})"),
        sy_tile_of({sy_feature(TileGeometryType::Polygon, {ring(100, 100, 300, 300, true)})}));
    // The ring is 800 units long, so its middle is 400 along, at a corner. The label there spans a
    // turn of 90°, which is why the layer raises "text-max-angle" to 100.
    ASSERT_EQ(along.size(), 1u);
    EXPECT_NEAR(along[0].position[0], 300, 1e-3);  // half way round: the opposite corner
    EXPECT_NEAR(along[0].position[1], 300, 1e-3);
}

// On point placement a line gives one candidate per part, at that part's first point, while a
// point feature gives one for each of its points. A feature of unknown type gives none. The
// comparison also fixes the order: feature by feature, then part by part.
TEST(SymbolCollect, LinesOnPointPlacementUseTheirFirstPoints) {
    const auto tile = sy_tile_of(
        {sy_feature(TileGeometryType::LineString, {{{10, 20}, {30, 40}}, {{50, 60}, {70, 80}}}),
         sy_feature(TileGeometryType::Point, {{{1, 2}}, {{3, 4}}}),
         sy_feature(TileGeometryType::Unknown, {{{5, 5}}})});
    const auto got = sy_collect(sy_layer(R"({"text-field": "A"})"), tile);
    std::vector<std::array<float, 2>> positions;
    for (const auto& c : got) positions.push_back(c.position);
    EXPECT_EQ(positions, (std::vector<std::array<float, 2>>{{10, 20}, {50, 60}, {1, 2}, {3, 4}}));
}

TEST(SymbolBound, TheGreatestKeysSurviveTheCut) {
    // Lays n points out in rows of 4000, so 8000 points fill two rows at y 0 and 1. All of them
    // stay inside the tile and the picture, and none is lost before the bound applies.
    auto many = [](int n) {
        std::vector<TilePoint> pts;
        for (int i = 0; i < n; ++i)
            pts.push_back({static_cast<float>(i % 4000), static_cast<float>(i / 4000)});
        return sy_tile_of({sy_feature(TileGeometryType::Point, {pts})});
    };
    const auto layer = sy_layer(R"({"text-field": "A"})");
    SymbolCollector collector;
    // 8000 candidates with key 0 and 7999 with key 1000000 make 15999, and nothing is cut yet. One
    // more brings the list to 16000, and it drops to 8000. Those are exactly the 7999 + 1
    // candidates with the greater key, so a single survivor with key 0 would show a wrong cut.
    collect_symbols(collector, many(8000), layer, sy_view(4096), 14, 0, nullptr, 4096, 4096);
    collect_symbols(collector, many(7999), layer, sy_view(4096), 14, 1000000, nullptr, 4096, 4096);
    EXPECT_EQ(collector.candidates.size(), 15999u);
    collect_symbols(collector, many(1), layer, sy_view(4096), 14, 1000000, nullptr, 4096, 4096);
    ASSERT_EQ(collector.candidates.size(), 8000u);
    for (const auto& c : collector.candidates) ASSERT_EQ(c.key, 1000000);
    // Sort keys 1 and 2: the first has the greater key and wins the cut.
    const auto keyed =
        sy_collect(sy_layer(R"({"text-field": "A", "symbol-sort-key": ["get", "k"]})"),
                   sy_tile_of({sy_point(1, 1, {{"k", 1.0}}), sy_point(2, 2, {{"k", 2.0}})}),
                   nullptr, 14, 5000000);
    ASSERT_EQ(keyed.size(), 2u);
    EXPECT_EQ(keyed[0].key, 4999999);
    EXPECT_EQ(keyed[1].key, 4999998);
    // Works on a copy because keep_greatest_symbols shrinks the list in place.
    std::vector<SymbolCandidate> two = keyed;
    keep_greatest_symbols(two, 1);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].key, 4999999);
}

TEST(SymbolBound, KeysFollowTheTotalOrderOfDoubles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In the total order a positive NaN is above every number and a negative one below -infinity,
    // so {5, -nan, -inf} cut to two keeps 5 and -infinity. Likewise 0.0 ranks above -0.0. Plain
    // `<` has no answer for NaN and would break the ordering that a sort or selection relies on. A
    // limit above the list's size keeps everything.
    const struct {
        std::vector<double> keys;
        std::size_t keep;
        std::vector<double> want;  // sorted descending by the total order
    } cases[] = {
        {{1, nan, 3, -inf}, 2, {nan, 3}},
        {{-0.0, 0.0, -1}, 1, {0.0}},
        {{5, -nan, -inf}, 2, {5, -inf}},
        {{1, 2}, 5, {2, 1}},
    };
    for (const auto& c : cases) {
        std::vector<SymbolCandidate> cs;
        for (double k : c.keys) cs.push_back(SymbolCandidate{.key = k});
        keep_greatest_symbols(cs, c.keep);
        std::vector<std::uint64_t> got, want;
        // Compares bit patterns, as comparing doubles would fail on NaN, which is not equal to
        // itself, and could not tell 0.0 from -0.0.
        for (const auto& k : cs) got.push_back(std::bit_cast<std::uint64_t>(k.key));
        for (double k : c.want) want.push_back(std::bit_cast<std::uint64_t>(k));
        // Both lists are sorted first because the test fixes only which keys are kept, not the
        // order in which they are left.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.keep;
    }
}

TEST(SymbolUpright, AnglesComeUprightWithAsymmetricBounds) {
    constexpr float pi = std::numbers::pi_v<float>;
    // Whole turns are removed first, so 2π + 0.25 gives 0.25; an angle outside the bounds is then
    // turned by half a turn. The upper bound is about 0.0001 above π/2, while -π/2 itself is
    // already turned. The two directions of a vertical line, π/2 and -π/2, therefore both end at
    // π/2. NaN and infinity give 0, so no undefined angle gets through.
    const struct {
        float in;
        float want;
    } cases[] = {
        {0, 0},
        {0.5f, 0.5f},
        {-0.5f, -0.5f},
        {pi, 0},
        {2 * pi + 0.25f, 0.25f},
        {1.5708f, 1.5708f},               // just above π/2: within the upper bound
        {1.5709f, 1.5709f - pi},          // past 1.5708964
        {-1.5706f, -1.5706f},             // above the lower bound
        {-1.5707964f, -1.5707964f + pi},  // −π/2 itself is turned
        {-2.5f, -2.5f + pi},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
    };
    // The tolerance allows for float rounding around π but is far smaller than the 0.0001 between
    // the inputs on either side of the upper bound, so those two rows can still tell a shifted
    // bound.
    for (const auto& c : cases) EXPECT_NEAR(upright_angle(c.in), c.want, 2e-6) << c.in;
}

}  // namespace symbols_test_h4
}  // namespace orvella::tiles
