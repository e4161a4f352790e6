// Web tile layers drawn into a frame: layer selection, outcomes, blend
// modes, and a raster tile layer under the map's own layers.
#include "render/tiles/web_tiles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "map/map.hpp"
#include "map/projection/projection.hpp"
#include "render/frame/frame.hpp"
#include "render/frame/vector_test_support.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::render {
namespace web_tiles_test_h5 {

// Tiles of this made-up host are answered in-process by the test's reader.
const std::string kWtHost = "http://h5tiles.example/";

// Alpha 255 makes premultiplied and plain colour values the same, so expected pixels can be
// written as the tile's own colour.
PremulPixel wt_opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return PremulPixel{r, g, b, 255};
}

// A solid 256 × 256 PNG tile.
std::vector<std::uint8_t> wt_png(map::Color c) {
    auto pm = Pixmap::create(256, 256);
    pm->fill(c);
    return pm->encode_png();
}

// Answers the requests of kWtHost from memory. The caches and the registered reader are not
// members of the fixture and outlive it, so SetUp empties the caches before it installs its
// reader, and TearDown swaps the reader and empties them again. Tests may change south_colour
// before their first drawing, since the reader looks at it on each request.
class WebTiles : public ::testing::Test {
  protected:
    void SetUp() override {
        tiles::cache::testing::reset();
        tiles::tile_source::clear_cache();
        tile_colour = map::Color::rgb(200, 100, 50);
        // The reader holds this, so it must not outlive the fixture; TearDown replaces it with one
        // that captures nothing.
        tiles::cache::set_tile_reader(kWtHost, [this](std::string address,
                                                      tiles::fetch::ReplyFn reply) {
            ++jobs;
            if (address.ends_with(".json")) {
                const std::string doc =
                    R"({"version": 8, "center": [10, 20], "zoom": 3, "sources": {}, "layers": []})";
                reply(tiles::fetch::FetchReply{tiles::fetch::Bytes(doc.begin(), doc.end())});
                return;
            }
            map::Color c = tile_colour;
            if (south_colour) {
                // "{z}/{x}/{y}.png": rows in the southern half get their own colour.
                unsigned z = 0, x = 0, y = 0;
                // The numbers start right after the host, and three matches mean a tile address.
                // At zoom 3 there are 8 rows, of which y 4 to 7 are southern. Zoom 0 is left out
                // because its single tile covers both halves.
                if (std::sscanf(address.c_str() + kWtHost.size(), "%u/%u/%u", &z, &x, &y) == 3 &&
                    z > 0 && y >= (1u << z) / 2)
                    c = *south_colour;
            }
            reply(tiles::fetch::FetchReply{wt_png(c)});
        });
    }
    void TearDown() override {
        tiles::cache::set_tile_reader(
            kWtHost, [](std::string, tiles::fetch::ReplyFn reply) { reply(std::string("gone")); });
        tiles::cache::testing::reset();
        tiles::tile_source::clear_cache();
    }

    // The order z, x, y directly behind the host is what the reader's sscanf parses; another
    // pattern would break the choice of south_colour.
    static map::TileLayer raster_layer(const std::string& name, std::string attribution = "") {
        map::TileLayer l;
        l.name = name;
        l.kind = map::TileKind::Raster;
        l.url = kWtHost + "{z}/{x}/{y}.png";
        l.attribution = std::move(attribution);
        return l;
    }

    map::Color tile_colour;
    std::optional<map::Color> south_colour;
    // Counts each request, style documents included. A test that expects 0 shows that nothing was
    // asked for, not only that nothing was painted. Being atomic, the count holds even if requests
    // come from several threads.
    std::atomic<int> jobs{0};
};

// A 32 × 32 pixmap around the Web Mercator origin, 1 m per pixel.
const TileView kWtView{-16.0, 16.0, 1.0, 1.0f};

// Draws once to start the fetches (answered at once), then for real.
TileDrawOutcome wt_draw(Pixmap& target, const map::TileLayer& layer) {
    // The first pass goes to a pixmap that is thrown away, so whatever an unfinished pass paints
    // cannot mix into the target. The target is blended exactly once, which the half-opaque and
    // blended cases need.
    std::optional<Pixmap> scratch;
    Pixmap first = *Pixmap::create(target.width(), target.height());
    draw_layer_blended(first, layer, kWtView, true, scratch);
    return draw_layer_blended(target, layer, kWtView, true, scratch);
}

TEST(WebTilesSpec, CopiesTheLayerFields) {
    // The name is the one value set here that is not checked. The kind is the one that changes its
    // type, from map::TileKind to tiles::SourceKind.
    map::TileLayer l;
    l.name = "n";
    l.kind = map::TileKind::Mbtiles;
    l.url = "/tmp/a.mbtiles";
    l.subdomains = {"a", "b"};
    l.attribution = "credit";
    l.layers = {"roads"};
    l.style_layers = "[]";
    l.tile_size = 512;
    l.tms = true;
    l.min_zoom = 3;
    l.max_zoom = 11;
    const tiles::TileSourceSpec s = source_spec(l);
    EXPECT_EQ(s.url, "/tmp/a.mbtiles");
    EXPECT_EQ(s.subdomains, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.attribution, "credit");
    EXPECT_EQ(s.layers, (std::vector<std::string>{"roads"}));
    EXPECT_EQ(s.style_layers, "[]");
    EXPECT_EQ(s.tile_size, 512u);
    EXPECT_TRUE(s.tms);
    EXPECT_EQ(s.kind, tiles::SourceKind::MbTiles);
    EXPECT_EQ(s.min_zoom, 3);
    EXPECT_EQ(s.max_zoom, 11);
}

TileLabelCandidate wt_label(const char* text, double priority) {
    TileLabelCandidate c;
    c.item.text = text;
    c.priority = priority;
    return c;
}

TEST(WebTilesOutcomeAbsorb, MergesAttributionsMessagesLoadingAndLabels) {
    WebTilesOutcome out;
    TileDrawOutcome a;
    a.attributions = {"© One", "© Two"};
    a.labels.push_back(wt_label("first", 1));
    TileDrawOutcome b;
    b.attributions = {"© Two", "© Three", "© One "};
    b.message = "tile 3/1/2 failed";
    b.loading = true;
    b.labels.push_back(wt_label("second", 2));
    TileDrawOutcome c;
    out.absorb(a, "Base");
    out.absorb(b, "Roads");
    out.absorb(c, "Empty");
    // Identical texts once, byte for byte ("© One " differs by its space).
    EXPECT_EQ(out.attributions, (std::vector<std::string>{"© One", "© Two", "© Three", "© One "}));
    EXPECT_EQ(out.messages, (std::vector<std::string>{"Roads: tile 3/1/2 failed"}));
    // Absorbing the idle "Empty" outcome last must not clear the flag: one loading layer keeps the
    // whole outcome loading.
    EXPECT_TRUE(out.loading);
    ASSERT_EQ(out.labels.size(), 2u);
    EXPECT_EQ(out.labels[0].item.text, "first");
    EXPECT_EQ(out.labels[1].item.text, "second");
}

TEST(WebTilesLayers, OnlyShownTimelyVisibleLayersBottomFirst) {
    map::Map m;
    const auto add = [&](const char* name, bool visible, float opacity, bool out_of_time) {
        map::TileLayer l;
        l.name = name;
        l.visible = visible;
        l.opacity = opacity;
        l.out_of_time = out_of_time;
        m.tiles.push_back(l);
    };
    // Listed first means on top, so the result comes back in reverse order. An opacity of 0 or
    // less drops a layer, while 0.01 is enough to keep it.
    add("top", true, 1.0f, false);
    add("hidden", false, 1.0f, false);
    add("clear", true, 0.0f, false);
    add("negative", true, -0.5f, false);
    add("untimely", true, 1.0f, true);
    add("faint", true, 0.01f, false);
    add("bottom", true, 0.5f, false);
    std::vector<std::string> names;
    for (const map::TileLayer* l : drawable_tile_layers(m)) names.push_back(l->name);
    EXPECT_EQ(names, (std::vector<std::string>{"bottom", "faint", "top"}));
}

TEST_F(WebTiles, UndrawableLayersGiveAnEmptyOutcome) {
    map::TileLayer hidden = raster_layer("hidden", "© Hidden");
    hidden.visible = false;
    map::TileLayer clear = raster_layer("clear", "© Clear");
    clear.opacity = 0;
    map::TileLayer untimely = raster_layer("untimely", "© Untimely");
    untimely.out_of_time = true;
    for (const map::TileLayer& l : {hidden, clear, untimely}) {
        map::Map m;
        m.tiles = {l};
        Pixmap pm = *Pixmap::create(32, 32);
        // A colour that no tile here has: paint of another colour, or clearing to transparent,
        // would show at the checked pixel.
        pm.fill(map::Color::rgb(1, 2, 3));
        FramePartSink sink;
        sink.tile_mode = 0;
        RenderView v;
        v.width = v.height = 32;
        const WebTilesOutcome out = draw_web_tile_layer(m, pm, v, nullptr, nullptr, true, sink);
        EXPECT_TRUE(out.attributions.empty()) << l.name;
        EXPECT_TRUE(out.messages.empty()) << l.name;
        EXPECT_FALSE(out.loading) << l.name;
        EXPECT_FALSE(sink.pixmap_dirty) << l.name;
        EXPECT_EQ(pm.pixel(16, 16), wt_opaque(1, 2, 3)) << l.name;
    }
    EXPECT_EQ(jobs.load(), 0);
}

TEST_F(WebTiles, ARasterLayerPaintsItsTilesAndReportsLoadingFirst) {
    map::Map m;
    m.tiles = {raster_layer("OSM", "© Tile makers"), raster_layer("Twin", "© Tile makers")};
    south_colour = map::Color::rgb(20, 40, 220);
    RenderView v;
    v.width = v.height = 32;
    Pixmap pm = *Pixmap::create(32, 32);
    FramePartSink sink;
    // The reader replies at once, yet this drawing still reports loading; only the next one finds
    // the tiles.
    const WebTilesOutcome first = draw_web_tile_layer(m, pm, v, nullptr, nullptr, true, sink);
    EXPECT_TRUE(first.loading);
    EXPECT_GT(jobs.load(), 0);
    const WebTilesOutcome second = draw_web_tile_layer(m, pm, v, nullptr, nullptr, true, sink);
    EXPECT_FALSE(second.loading);
    EXPECT_EQ(second.attributions, (std::vector<std::string>{"© Tile makers"}));
    EXPECT_TRUE(second.messages.empty());
    // The middle of the pixmap is the equator, so row 15 is the last northern and row 16 the first
    // southern one. Exact colours on both sides mean that nothing is blended across the tile edge.
    for (auto [x, y] : {std::pair{0u, 0u}, {16u, 15u}, {31u, 0u}, {15u, 15u}})
        EXPECT_EQ(pm.pixel(x, y), wt_opaque(200, 100, 50)) << x << "," << y;
    // The tiles south of the equator: the pixmap's lower half.
    for (auto [x, y] : {std::pair{0u, 16u}, {16u, 16u}, {31u, 31u}})
        EXPECT_EQ(pm.pixel(x, y), wt_opaque(20, 40, 220)) << x << "," << y;
    // Drawn straight into the pixmap.
    EXPECT_FALSE(sink.pixmap_dirty);
}

TEST_F(WebTiles, TheDirtyFlagFollowsTheTileMode) {
    map::Map m;
    m.tiles = {raster_layer("OSM")};
    RenderView v;
    v.width = v.height = 8;
    Pixmap pm = *Pixmap::create(8, 8);
    FramePartSink sink;
    // The raster test above leaves tile_mode at its default and the flag stays down; mode 1 raises
    // it, already on a first drawing.
    sink.tile_mode = 1;
    draw_web_tile_layer(m, pm, v, nullptr, nullptr, true, sink);
    EXPECT_TRUE(sink.pixmap_dirty);
}

TEST_F(WebTiles, AFailingSourceReportsItsMessageUnderTheLayerName) {
    map::Map m;
    map::TileLayer bad = raster_layer("Broken");
    bad.url = "ftp://h5tiles.example/{z}/{x}/{y}.png";
    m.tiles = {bad};
    RenderView v;
    v.width = v.height = 8;
    Pixmap pm = *Pixmap::create(8, 8);
    FramePartSink sink;
    const WebTilesOutcome out = draw_web_tile_layer(m, pm, v, nullptr, nullptr, true, sink);
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].rfind("Broken: ", 0), 0u) << out.messages[0];
    EXPECT_GT(out.messages[0].size(), std::string("Broken: ").size());
    EXPECT_EQ(pm.pixel(4, 4), (PremulPixel{0, 0, 0, 0}));
}

TEST_F(WebTiles, BlendModesMixWithWhatIsBelow) {
    // Below (100, 150, 200), the tile (200, 100, 50).
    struct Case {
        map::BlendMode mode;
        float opacity;
        std::array<double, 3> want;
    };
    const auto multiply = [](double s, double d) { return s * d / 255.0; };
    const auto screen = [](double s, double d) { return s + d - s * d / 255.0; };
    // Overlay follows the colour below: multiply where it is dark, screen where light.
    const auto overlay = [](double s, double d) {
        // Red over 100 takes the dark branch: 2 × 200 × 100 / 255 = 156.9. Blue over 200 takes the
        // light one: 255 - 2 × 205 × 55 / 255 = 166.6.
        return d <= 127.5 ? 2 * s * d / 255.0 : 255.0 - 2 * (255.0 - s) * (255.0 - d) / 255.0;
    };
    // Normal at half opacity is the plain mean: (200 + 100) / 2 = 150, (100 + 150) / 2 = 125 and
    // (50 + 200) / 2 = 125.
    const Case cases[] = {
        {map::BlendMode::Normal, 1.0f, {200, 100, 50}},
        {map::BlendMode::Normal, 0.5f, {150, 125, 125}},
        {map::BlendMode::Multiply,
         1.0f,
         {multiply(200, 100), multiply(100, 150), multiply(50, 200)}},
        {map::BlendMode::Screen, 1.0f, {screen(200, 100), screen(100, 150), screen(50, 200)}},
        {map::BlendMode::Darken, 1.0f, {100, 100, 50}},
        {map::BlendMode::Lighten, 1.0f, {200, 150, 200}},
        {map::BlendMode::Difference, 1.0f, {100, 50, 150}},
        {map::BlendMode::Overlay, 1.0f, {overlay(200, 100), overlay(100, 150), overlay(50, 200)}},
    };
    for (const Case& c : cases) {
        map::TileLayer l = raster_layer("Blend");
        l.blend = c.mode;
        l.opacity = c.opacity;
        Pixmap target = *Pixmap::create(32, 32);
        target.fill(map::Color::rgb(100, 150, 200));
        wt_draw(target, l);
        const PremulPixel p = target.pixel(10, 20);
        const std::string what(map::blend_mode_name(c.mode));
        EXPECT_NEAR(p.r, c.want[0], 1.5) << what;
        EXPECT_NEAR(p.g, c.want[1], 1.5) << what;
        EXPECT_NEAR(p.b, c.want[2], 1.5) << what;
        EXPECT_EQ(p.a, 255) << what;
    }
}

TEST_F(WebTiles, TheBlendScratchIsReusedAtTheSameSize) {
    map::TileLayer l = raster_layer("Blend");
    l.blend = map::BlendMode::Screen;
    Pixmap target = *Pixmap::create(32, 32);
    std::optional<Pixmap> scratch;
    draw_layer_blended(target, l, kWtView, true, scratch);
    ASSERT_TRUE(scratch);
    // Comparing the address of the pixel words tells reuse from a new allocation of the same size.
    // The pointer must not be used after the drawing at another size below.
    const std::uint32_t* words = scratch->words();
    draw_layer_blended(target, l, kWtView, true, scratch);
    EXPECT_EQ(scratch->words(), words);
    // A target of another size gets a scratch of its size.
    Pixmap small = *Pixmap::create(8, 4);
    draw_layer_blended(small, l, kWtView, true, scratch);
    ASSERT_TRUE(scratch);
    EXPECT_EQ(scratch->width(), 8u);
    EXPECT_EQ(scratch->height(), 4u);
}

TEST_F(WebTiles, StretchedPicturesAreCutToTheirClipArea) {
    // A 2 × 2 picture (red, green / blue, white) laid over a 20-metre square
    // whose clip keeps only its eastern half.
    tiles::PictureAnswer pic;
    pic.width = 2;
    pic.height = 2;
    pic.pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto answer = std::make_shared<tiles::CachedAnswer>(tiles::CachedAnswer{pic, 0});
    tiles::BlendTile t;
    t.tile.tile = answer;
    t.tile.tile_area = tiles::MercatorBox{-10, -10, 10, 10};
    // The tile area decides the stretch and the clip only cuts. A metre is a pixel and x 0 is
    // column 16, so the picture spans columns 6 to 25 and the clip keeps 16 to 25. Squeezing the
    // whole picture into the clip would bring red and blue into the eastern half.
    t.tile.clip_area = tiles::MercatorBox{0, -10, 10, 10};
    t.opacity = 1;
    Pixmap target = *Pixmap::create(32, 32);
    paint_blend_tiles(target, std::span(&t, 1), kWtView);
    // Pixmap x 16..25 is the eastern half; x 6..15 stays empty.
    EXPECT_EQ(target.pixel(10, 10), (PremulPixel{0, 0, 0, 0}));
    // Each picture pixel becomes a cell of 10 × 10; the samples stay away from the seams between
    // cells, where smoothing could mix colours.
    EXPECT_EQ(target.pixel(24, 7), wt_opaque(0, 255, 0));
    EXPECT_EQ(target.pixel(24, 24), wt_opaque(255, 255, 255));
    EXPECT_EQ(target.pixel(26, 10), (PremulPixel{0, 0, 0, 0}));
    // At half opacity the picture is half as strong.
    Pixmap faint = *Pixmap::create(32, 32);
    t.opacity = 0.5f;
    paint_blend_tiles(faint, std::span(&t, 1), kWtView);
    const PremulPixel p = faint.pixel(24, 7);
    // 0.5 × 255 = 127.5, and premultiplied storage scales green together with alpha.
    EXPECT_NEAR(p.g, 128, 1);
    EXPECT_NEAR(p.a, 128, 1);
}

// A blank map without graticule holding one solid red box (map units).
map::Map wt_map_with_red_box(double west, double south, double east, double north) {
    using vector_test_support::box_of;
    using vector_test_support::layer_of;
    using vector_test_support::symbol_of;
    // A blank basemap and no graticule leave the box and any tile layers as the sole sources of
    // colour, so exact pixels can be expected.
    map::Map m;
    m.basemap = map::Basemap::Blank;
    m.graticule = false;
    map::Layer l =
        layer_of(1, geom::GeometryType::Polygon, {}, {{box_of(west, south, east, north), {}}});
    l.renderer = map::Renderer(map::Renderer::Single{
        symbol_of(map::Color::rgb(255, 0, 0), map::Color::rgb(255, 0, 0), 0)});
    m.layers.push_back(std::move(l));
    return m;
}

TEST_F(WebTiles, ARasterTileLayerShowsWhereNoFeatureIsDrawn) {
    map::Map m = wt_map_with_red_box(40, -10, 60, 10);
    m.tiles = {raster_layer("OSM", "© Tile makers")};
    RenderView v;
    v.width = 160;
    v.height = 100;
    v.res = 1;
    // The settled picture waits for the tiles the first drawing asked for.
    const auto image = map_settled(m, v);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->tiles_pending);
    EXPECT_EQ(image->attributions, (std::vector<std::string>{"© Tile makers"}));
    // The square (map x 40..60) covers pixmap x 120..140 around the middle row.
    EXPECT_EQ(image->pixmap.pixel(130, 50), wt_opaque(255, 0, 0));
    // One sample lies beside the box in its middle row, the other in the box's columns but above
    // its top edge at row 40, so the tiles are shown to surround it both ways.
    EXPECT_EQ(image->pixmap.pixel(20, 50), wt_opaque(200, 100, 50));
    EXPECT_EQ(image->pixmap.pixel(130, 5), wt_opaque(200, 100, 50));
}

TEST_F(WebTiles, AFirstFrameReportsTilesPending) {
    map::Map m;
    m.graticule = false;
    m.tiles = {raster_layer("OSM")};
    RenderView v;
    v.width = 40;
    v.height = 40;
    // render_frame does not wait for tiles, unlike map_settled above: the first frame asks for
    // them and says so, the second finds them in the cache.
    const auto first = render_frame(m, v, false, FrameMode{});
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->tiles_pending);
    const auto second = render_frame(m, v, false, FrameMode{});
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->tiles_pending);
    EXPECT_EQ(second->pixmap.pixel(20, 20), wt_opaque(200, 100, 50));
}

TEST_F(WebTiles, OtherProjectionsGetTheTilesWarpedIntoTheFrame) {
    struct Case {
        const char* what;
        map::MapProjection projection;
        double lon, lat, res;
        bool corner_clear;
    };
    // At 100,000 m per pixel the globe has a radius of about 64 pixels, and the corner is √(100² +
    // 50²) = 112 pixels from the middle, so it stays empty. The Robinson view spans 10,000 × 5,000
    // km, inside the outline of the world, so its corner gets a tile.
    const Case cases[] = {
        {"globe", map::MapProjection::globe(), 10, 0, 100000, true},
        {"robinson", map::MapProjection::custom("+proj=robin"), 0, 0, 50000, false},
    };
    south_colour = map::Color::rgb(20, 40, 220);
    for (const Case& c : cases) {
        map::Map m;
        m.graticule = false;
        m.projection = c.projection;
        m.tiles = {raster_layer("OSM", "© Tile makers")};
        RenderView v;
        v.width = 200;
        v.height = 100;
        v.res = c.res;
        if (c.projection.is_globe()) {
            // The globe's centre is handed over in Web Mercator metres. Robinson keeps the view's
            // default centre, so its lon and lat in the table are not read.
            const auto centre = *map::mercator_forward(c.lon, c.lat);
            v.center_x = centre.x;
            v.center_y = centre.y;
        }
        const auto first = render_frame(m, v, false, FrameMode{});
        ASSERT_TRUE(first) << c.what;
        // The caches are emptied per test, not per case, so a case added at a scale already drawn
        // might find its tiles cached and fail here.
        EXPECT_TRUE(first->tiles_pending) << c.what;
        const auto frame = render_frame(m, v, false, FrameMode{});
        ASSERT_TRUE(frame) << c.what;
        EXPECT_FALSE(frame->tiles_pending) << c.what;
        EXPECT_EQ(frame->attributions, (std::vector<std::string>{"© Tile makers"})) << c.what;
        // North up: the northern tiles above the equator, the southern below.
        EXPECT_EQ(frame->pixmap.pixel(100, 30), wt_opaque(200, 100, 50)) << c.what;
        EXPECT_EQ(frame->pixmap.pixel(100, 70), wt_opaque(20, 40, 220)) << c.what;
        EXPECT_EQ(frame->pixmap.pixel(0, 0).a == 0, c.corner_clear) << c.what;
    }
}

TEST_F(WebTiles, StyleViewOfARasterLayerResolvesNothing) {
    // A raster layer has its answer at once, an empty view rather than StyleViewLoading, and
    // asking must neither create a source nor send a request.
    const StyleViewAnswer a = style_view(raster_layer("OSM"));
    ASSERT_TRUE(std::holds_alternative<tiles::StyleView>(a));
    EXPECT_TRUE(std::get<tiles::StyleView>(a).empty());
    EXPECT_EQ(tiles::tile_source::cache_size(), 0u);
    EXPECT_EQ(jobs.load(), 0);
}

TEST_F(WebTiles, StyleViewOfAStyleLayerWaitsForItsDocument) {
    map::TileLayer l = raster_layer("Styled");
    l.kind = map::TileKind::Style;
    l.url = kWtHost + "style.json";
    // The first call starts the fetch and answers StyleViewLoading even though the reader replies
    // at once; the second reads the document. Its "center" comes back in the same order, and the
    // bearing it lacks stays unset.
    const StyleViewAnswer first = style_view(l);
    EXPECT_TRUE(std::holds_alternative<StyleViewLoading>(first));
    const StyleViewAnswer second = style_view(l);
    ASSERT_TRUE(std::holds_alternative<tiles::StyleView>(second));
    const tiles::StyleView& view = std::get<tiles::StyleView>(second);
    ASSERT_TRUE(view.center);
    EXPECT_EQ(*view.center, (std::pair<double, double>{10, 20}));
    EXPECT_EQ(view.zoom, 3.0);
    EXPECT_FALSE(view.bearing);
}

// ---- targets past one tile block ----

// Tiles of this host are 1 × 1 raw pictures, answered at once; the
// addresses asked for are kept.
const std::string kWtBlockHost = "http://fx3blocks.example/";

TEST_F(WebTiles, TargetsAreCutIntoBlocksOfAtMost2048Pixels) {
    EXPECT_TRUE(tile_blocks(0, 10).empty());
    EXPECT_EQ(tile_blocks(32, 16), (std::vector<PixelBlock>{{0, 0, 32, 16}}));
    EXPECT_EQ(tile_blocks(2048, 2048), (std::vector<PixelBlock>{{0, 0, 2048, 2048}}));
    // 5000 = 2 × 2048 + 904 and 2049 = 2048 + 1, which makes 3 × 2 blocks. They are listed row by
    // row from the top left, and the last ones are narrower or a single pixel high.
    EXPECT_EQ(tile_blocks(5000, 2049), (std::vector<PixelBlock>{{0, 0, 2048, 2048},
                                                                {2048, 0, 2048, 2048},
                                                                {4096, 0, 904, 2048},
                                                                {0, 2048, 2048, 1},
                                                                {2048, 2048, 2048, 1},
                                                                {4096, 2048, 904, 1}}));
}

TEST_F(WebTiles, AnEightThousandPixelTargetGetsTilesInEveryBlock) {
    std::mutex mu;
    std::vector<std::string> asked;
    // This reader holds mu and asked by reference, and TearDown swaps only the reader of kWtHost.
    // The replacement at the end of this test must therefore run; a check that leaves early, such
    // as ASSERT, would skip it.
    tiles::cache::set_tile_reader(
        kWtBlockHost, [&](std::string address, tiles::fetch::ReplyFn reply) {
            {
                std::lock_guard lock(mu);
                asked.push_back(address);
            }
            const std::uint8_t pixel[] = {10, 200, 30, 255};
            reply(tiles::fetch::FetchReply{tiles::cache::raw_picture(1, 1, pixel)});
        });
    map::TileLayer l = raster_layer("Wide");
    l.url = kWtBlockHost + "{z}/{x}/{y}.png";
    // Zoom 10.6: tiles of zoom 11 about 194 pixels wide, so 8,000 × 2,100
    // pixels need some 42 × 12 of them, more than one plan serves.
    const double world = 2 * 20037508.342789244;
    // 256 × 2^10.6 is about 397,300 pixels around the world, so a pixel is about 101 m and a zoom
    // 11 tile of 19,568 m is some 194 pixels.
    const double res = world / (256.0 * std::exp2(10.6));
    const TileView view{-4000 * res, 1050 * res, res, 1.0f};
    Pixmap target = *Pixmap::create(8000, 2100);
    std::optional<Pixmap> scratch;
    const TileDrawOutcome first = draw_layer_blended(target, l, view, true, scratch);
    EXPECT_TRUE(first.loading);
    const TileDrawOutcome second = draw_layer_blended(target, l, view, true, scratch);
    EXPECT_FALSE(second.loading);
    {
        std::lock_guard lock(mu);
        EXPECT_GT(asked.size(), 400u);
    }
    const PremulPixel green = wt_opaque(10, 200, 30);
    for (const PixelBlock& b : tile_blocks(target.width(), target.height())) {
        // The corners touch the seams, where a shifted or skipped block would leave a gap. 8,000 ×
        // 2,100 gives 4 × 2 blocks, so 40 points are compared.
        const std::uint32_t right = b.x + b.width - 1, bottom = b.y + b.height - 1;
        for (auto [x, y] : {std::pair{b.x, b.y},
                            {right, b.y},
                            {b.x, bottom},
                            {right, bottom},
                            {b.x + b.width / 2, b.y + b.height / 2}})
            EXPECT_EQ(target.pixel(x, y), green) << x << "," << y;
    }
    tiles::cache::set_tile_reader(
        kWtBlockHost, [](std::string, tiles::fetch::ReplyFn reply) { reply(std::string("gone")); });
}

TEST_F(WebTiles, HalfOpaqueTilesAreNotPaintedTwiceAcrossABlockEdge) {
    // 2,100 pixels wide at 1 m per pixel: a tile straddles the edge at x 2,048.
    map::TileLayer l = raster_layer("Faint");
    l.opacity = 0.5f;
    const TileView view{-1024.0, 4.0, 1.0, 1.0f};
    Pixmap target = *Pixmap::create(2100, 8);
    std::optional<Pixmap> scratch;
    // The warm-up pass gets its own pixmap; drawing both passes into target would cover it twice.
    Pixmap warm = *Pixmap::create(2100, 8);
    draw_layer_blended(warm, l, view, true, scratch);
    draw_layer_blended(target, l, view, true, scratch);
    for (std::uint32_t x : {2040u, 2047u, 2048u, 2060u}) {
        const PremulPixel p = target.pixel(x, 4);
        // One pass gives alpha 0.5 × 255, about 128, and premultiplied red 200 × 0.5 = 100. Two
        // would cover 0.75 and give about 191 and 150. Columns 2047 and 2048 are the two sides of
        // the edge.
        EXPECT_NEAR(p.a, 128, 1) << x;
        EXPECT_NEAR(p.r, 100, 1) << x;
    }
}

TEST_F(WebTiles, APitchedViewLaysItsTilesUnderItsFeatures) {
    south_colour = map::Color::rgb(20, 40, 220);
    // A red square south of the equator, east of the centre line.
    map::Map m = wt_map_with_red_box(0, -1000000, 1000000, 0);
    m.tiles = {raster_layer("OSM")};
    RenderView v;
    v.width = v.height = 200;
    v.res = 1000;
    // The equator lies 60 km south of the centre, 60 pixels at 1,000 m each, so a flat drawing
    // would put it on row 100 + 60 = 160.
    v.center_y = 60000;
    v.pitch = 60;
    ASSERT_TRUE(render_frame(m, v, false, FrameMode{}));
    const auto frame = render_frame(m, v, false, FrameMode{});
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->tiles_pending);
    const PremulPixel red = wt_opaque(255, 0, 0), south = wt_opaque(20, 40, 220);
    // Scans a column from the top for an exact colour and gives -1 when it is absent. Mixed pixels
    // on an edge do not match, so an edge can be found a row late.
    const auto first_row = [&](std::uint32_t x, const PremulPixel& colour) -> int {
        for (std::uint32_t y = 0; y < 200; ++y)
            if (frame->pixmap.pixel(x, y) == colour) return static_cast<int>(y);
        return -1;
    };
    // The camera puts the equator well off the row a flat drawing would.
    const map::Camera camera{{v.center_x, v.center_y}, v.res, v.bearing, v.pitch};
    const auto equator = camera.map_to_view(-50000, 0, v.width, v.height);
    ASSERT_TRUE(equator);
    // Makes sure that the pitch moves the equator far enough for tiles laid flat to fail the
    // comparison below.
    ASSERT_GT(std::fabs(equator->y - 160.0), 10.0);
    // The box starts at x 0 with its top on the equator. Column 170, east of the centre, meets
    // that top edge, while column 30, to the west, sees only tiles. Both edges are thus the same
    // map line.
    const int feature_edge = first_row(170, red);
    const int tile_edge = first_row(30, south);
    // Two results of -1 would otherwise count as edges that agree.
    ASSERT_GE(feature_edge, 0);
    ASSERT_GE(tile_edge, 0);
    EXPECT_LE(std::abs(tile_edge - feature_edge), 1) << tile_edge << " vs " << feature_edge;
    EXPECT_LE(std::fabs(tile_edge - equator->y), 1.5) << tile_edge << " vs " << equator->y;
    // Above the edge the northern tiles.
    EXPECT_EQ(frame->pixmap.pixel(30, static_cast<std::uint32_t>(tile_edge - 3)),
              wt_opaque(200, 100, 50));
}

}  // namespace web_tiles_test_h5
}  // namespace orvella::render
