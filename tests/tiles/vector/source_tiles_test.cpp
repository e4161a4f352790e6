// The tiles of a style source chosen, fetched and stood in for, and the
// raster road of a style drawn as a web layer.
#include "tiles/vector/source_tiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tiles/fetch/cache.hpp"

namespace orvella::tiles {
namespace source_tiles_test_h5 {

// Tests which tiles of a style source are chosen for a view, which are fetched, and what is
// returned while some are still loading or have failed. The fixture puts a fake reader behind the
// tile cache for this address prefix; it logs each address it is asked for and either answers on
// the spot or keeps the reply. Because an ask returns what the cache holds, many tests ask once to
// start the fetch and again to collect the tiles. The later tests send whole styles down the
// raster road, where an absent result means the style cannot be drawn that way and an empty list
// means there is nothing to draw yet.
const std::string kStPrefix = "srctiles-h5:";

// A 1x1 picture in the in-process raw form, its red channel telling tiles apart.
fetch::Bytes st_picture(std::uint8_t red) {
    const std::uint8_t pixel[] = {red, 0, 0, 255};
    return cache::raw_picture(1, 1, pixel);
}

// A tile reader that answers at once, or holds the reply of addresses the
// test marks as slow (they stay loading).
class SourceTilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cache::testing::reset();
        // The reader captures this fixture, so it has to be replaced before the fixture is
        // destroyed.
        cache::set_tile_reader(kStPrefix, [this](std::string address, fetch::ReplyFn reply) {
            std::unique_lock lock(mu);
            // Logged before the choice below, so held fetches count as asked for too.
            jobs.push_back(address);
            if (slow.contains(address) || hold_all) {
                held.push_back(std::move(reply));
                return;
            }
            // The reply runs other code, which may come back to this reader for another tile;
            // std::mutex is not recursive, so it must be free by then.
            lock.unlock();
            reply(fetch::FetchReply{st_picture(9)});
        });
    }
    void TearDown() override {
        std::vector<fetch::ReplyFn> replies;
        {
            std::lock_guard lock(mu);
            // The replies are moved out under the lock and answered after it is released, for the
            // same reason as in the reader.
            replies.swap(held);
        }
        // A string is the failure form of a reply. Answering the held ones leaves no fetch of this
        // test open when the cache is reset.
        for (auto& r : replies) r(std::string("test over"));
        cache::set_tile_reader(
            kStPrefix, [](std::string, fetch::ReplyFn reply) { reply(std::string("gone")); });
        cache::testing::reset();
    }

    // Must match what the template in st_raster expands to. The order here is zoom, x, y, while
    // tile_box takes x, y, zoom.
    static std::string address_of(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
        return kStPrefix + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
    }
    // Puts a tile into the cache.
    SharedAnswer put(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
        const std::string a = address_of(z, x, y);
        // Works because the reader answers within the request, so the address must not be marked
        // slow nor hold_all be set. The fetch also lands in jobs, which tests that count fetches
        // must allow for.
        cache::request(a, AnswerKind::Picture);
        SharedAnswer got = cache::peek(a);
        EXPECT_TRUE(got) << a;
        return got;
    }
    std::vector<std::string> job_list() {
        std::lock_guard lock(mu);
        return jobs;
    }

    // Held by the reader while it uses the members below. Tests set slow and hold_all before
    // asking for the tiles concerned.
    std::mutex mu;
    std::vector<std::string> jobs;
    std::set<std::string> slow;
    bool hold_all = false;
    std::vector<fetch::ReplyFn> held;
};

StyleSource st_raster(std::uint8_t min_zoom = 0, std::uint8_t max_zoom = 22,
                      std::uint32_t tile_size = 256) {
    StyleSource s;
    s.kind = StyleSourceKind::Raster;
    s.min_zoom = min_zoom;
    s.max_zoom = max_zoom;
    s.tile_size = tile_size;
    s.tiles = {kStPrefix + "{z}/{x}/{y}"};
    return s;
}

StyleSource st_vector(std::uint8_t min_zoom = 0, std::uint8_t max_zoom = 14) {
    StyleSource s = st_raster(min_zoom, max_zoom);
    s.kind = StyleSourceKind::Vector;
    return s;
}

// A box strictly inside a tile, a tenth of its side in from each edge.
MercatorBox st_inside(const MercatorBox& b) {
    // The width serves for both axes, as tiles are square. Without the margin the box would share
    // its edges with the neighbouring tiles, and a test could no longer count on a single tile.
    const double m = (b.east - b.west) / 10;
    return MercatorBox{b.west + m, b.south + m, b.east - m, b.north - m};
}

// Asks twice: the first ask of a tile only starts its fetch, which the test
// reader answers at once.
std::vector<SourceTile> st_twice(const StyleSource& source, const MercatorBox& extent,
                                 const std::optional<MercatorBox>& wider, const PaintView& view,
                                 float zoom, bool& pending) {
    source_tiles_for_view(source, extent, wider, view, zoom, pending);
    // The first ask may have raised the flag while its fetch was starting; clearing it lets the
    // caller see the state after the second ask alone.
    pending = false;
    return source_tiles_for_view(source, extent, wider, view, zoom, pending);
}

TEST(SourceTileZoom, FollowsTheSourceKindAndItsZoomRange) {
    struct Case {
        const char* what;
        StyleSource source;
        double res;
        float ratio;
        float view_zoom;
        std::optional<std::uint8_t> want;
    };
    StyleSource no_templates = st_raster();
    no_templates.tiles.clear();
    StyleSource other = st_raster();
    other.kind = StyleSourceKind::Other;
    // A raster zoom comes from the resolution: 40075016.69 / 256 is about 156543 metres per pixel
    // at zoom 0, and log2 of that is 17.26, hence 17 at 1 m/px. Doubling the tile size or the
    // pixel ratio takes one off. A vector zoom is the view zoom rounded down, 3.9 to 3. The
    // minimum is checked against the view zoom, so the raster at 5.4 is refused though its
    // resolution alone would give 17.
    const Case cases[] = {
        {"raster 256 at 1 m/px", st_raster(), 1.0, 1.0f, 17.0f, 17},
        {"raster 512 at 1 m/px", st_raster(0, 22, 512), 1.0, 1.0f, 16.0f, 16},
        {"raster 256 at 1 m/px, ratio 2", st_raster(), 1.0, 2.0f, 16.0f, 16},
        {"raster capped by max zoom", st_raster(0, 12), 1.0, 1.0f, 17.0f, 12},
        {"raster at a resolution of zero", st_raster(), 0.0, 1.0f, 17.0f, 0},
        {"vector max 14 at 16.7", st_vector(0, 14), 1.0, 1.0f, 16.7f, 14},
        {"vector at 3.9", st_vector(0, 14), 1.0, 1.0f, 3.9f, 3},
        {"min zoom 6 at view zoom 5.4", st_raster(6), 1.0, 1.0f, 5.4f, std::nullopt},
        {"vector below min zoom", st_vector(6), 1.0, 1.0f, 5.9f, std::nullopt},
        {"no templates", no_templates, 1.0, 1.0f, 17.0f, std::nullopt},
        {"other kind", other, 1.0, 1.0f, 17.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        const PaintView view{0, 0, c.res, c.ratio};
        EXPECT_EQ(source_tile_zoom(c.source, view, c.view_zoom), c.want) << c.what;
    }
}

TEST(SourceTileZoom, StyleViewZoomOfAResolution) {
    // 40075016.68557849 / 512 metres per pixel is zoom 0.
    EXPECT_NEAR(style_view_zoom(40075016.68557849 / 512.0, 1.0f), 0.0f, 1e-5);
    // Dividing by 1024, which is 2 to the 10th, adds ten zoom levels, and a pixel ratio of 2 takes
    // one back.
    EXPECT_NEAR(style_view_zoom(40075016.68557849 / 512.0 / 1024.0, 1.0f), 10.0f, 1e-5);
    EXPECT_NEAR(style_view_zoom(40075016.68557849 / 512.0 / 1024.0, 2.0f), 9.0f, 1e-5);
    // The result stays within 0 and 24 at both extremes, and a resolution of zero gives 0 instead
    // of an infinite logarithm.
    EXPECT_EQ(style_view_zoom(1e-30, 1.0f), 24.0f);
    EXPECT_EQ(style_view_zoom(1e30, 1.0f), 0.0f);
    EXPECT_EQ(style_view_zoom(0.0, 1.0f), 0.0f);
}

TEST_F(SourceTilesTest, AWorldWideViewIsCoveredByAtMost400Tiles) {
    const MercatorBox world{-20037508.342789244, -20037508.342789244, 20037508.342789244,
                            20037508.342789244};
    bool pending = false;
    // Zoom 8 wanted; zoom 4 gives 256 tiles, zoom 5 would give 1024.
    source_tiles_for_view(st_vector(0, 14), world, std::nullopt, PaintView{}, 8.0f, pending);
    const auto asked = job_list();
    EXPECT_EQ(asked.size(), 256u);
    // Calling rfind with position 0 tests for a prefix, so this checks that no tile of another
    // zoom was asked for.
    for (const std::string& a : asked) EXPECT_EQ(a.rfind(kStPrefix + "4/", 0), 0u) << a;
}

TEST_F(SourceTilesTest, ReadyTilesAreKeptWithTheirSquares) {
    const MercatorBox tile = tile_box(2, 5, 3);
    bool pending = false;
    // The world is 8 tiles wide at zoom 3, so dividing by 256 pixels and by 8 gives the resolution
    // at which a 256-pixel raster tile of that zoom fits exactly.
    const PaintView view{0, 0, 40075016.68557849 / 256.0 / 8.0, 1.0f};  // tile zoom 3
    const auto tiles = st_twice(st_raster(), st_inside(tile), std::nullopt, view, 3.0f, pending);
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_FALSE(pending);
    EXPECT_EQ(tiles[0].tile_area, tile);
    EXPECT_EQ(tiles[0].clip_area, tile);
    EXPECT_EQ(tiles[0].zoom, 3);
    EXPECT_EQ(tiles[0].tile, cache::peek(address_of(3, 2, 5)));
}

TEST_F(SourceTilesTest, LoadingTilesRaiseThePendingFlagAndComeAfterTheirStandIns) {
    // Zoom-4 tiles: (4, 4) is ready, (5, 4) still loading with its parent cached.
    const SharedAnswer parent = put(3, 2, 2);
    // Marked after the parent was put, and before the first ask for this tile. Halving 5 and 4
    // gives 2 and 2, so the parent put above covers it.
    slow.insert(address_of(4, 5, 4));
    const MercatorBox a = tile_box(4, 4, 4), b = tile_box(5, 4, 4);
    // The two tiles lie side by side in one row, so the box runs from the west edge of one to the
    // east edge of the other, a kilometre inside.
    const MercatorBox extent{a.west + 1000, a.south + 1000, b.east - 1000, a.north - 1000};
    const PaintView view{0, 0, 40075016.68557849 / 256.0 / 16.0, 1.0f};
    bool pending = false;
    // At its max zoom a raster source looks at no finer tiles.
    const auto tiles = st_twice(st_raster(0, 4), extent, std::nullopt, view, 4.0f, pending);
    EXPECT_TRUE(pending);
    ASSERT_EQ(tiles.size(), 2u);
    // The stand-in: the parent cut to the loading tile's square.
    EXPECT_EQ(tiles[0].tile, parent);
    EXPECT_EQ(tiles[0].tile_area, tile_box(2, 2, 3));
    EXPECT_EQ(tiles[0].clip_area, b);
    EXPECT_EQ(tiles[0].zoom, 3);
    EXPECT_EQ(tiles[1].tile_area, a);
    EXPECT_EQ(tiles[1].zoom, 4);
}

TEST_F(SourceTilesTest, TilesOfTheWiderExtentAreNeverFetched) {
    const MercatorBox centre = tile_box(10, 10, 5);
    // Rows count southwards, so row 9 gives the north edge and row 11 the south one: a block of
    // three by three tiles around the centre.
    const MercatorBox wider{tile_box(9, 9, 5).west + 1000, tile_box(11, 11, 5).south + 1000,
                            tile_box(11, 11, 5).east - 1000, tile_box(9, 9, 5).north - 1000};
    const SharedAnswer cached_neighbour = put(5, 11, 10);
    // Taken after the neighbour was put, since that fetch is in the log as well.
    const std::size_t before = job_list().size();
    const PaintView view{0, 0, 40075016.68557849 / 256.0 / 32.0, 1.0f};
    bool pending = false;
    const auto tiles = st_twice(st_raster(), st_inside(centre), wider, view, 5.0f, pending);
    const auto asked = job_list();
    // Two asks over nine tiles add a single fetch, the centre's. The seven neighbours that are not
    // cached are neither fetched nor reported as pending.
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_EQ(asked.back(), address_of(5, 10, 10));
    EXPECT_FALSE(pending);
    // The centre tile fetched and the cached neighbour looked up.
    bool has_neighbour = false;
    for (const auto& t : tiles) {
        if (t.tile == cached_neighbour) has_neighbour = true;
        EXPECT_EQ(t.tile_area, t.clip_area);
    }
    EXPECT_TRUE(has_neighbour);
    EXPECT_EQ(tiles.size(), 2u);
}

TEST_F(SourceTilesTest, FailedTilesAreSimplyAbsent) {
    cache::set_tile_reader(
        kStPrefix, [](std::string, fetch::ReplyFn reply) { reply(std::string("refused")); });
    const PaintView view{0, 0, 40075016.68557849 / 256.0 / 8.0, 1.0f};
    bool pending = false;
    const MercatorBox tile = st_inside(tile_box(1, 1, 3));
    source_tiles_for_view(st_raster(), tile, std::nullopt, view, 3.0f, pending);
    // The cache was reset for this test, so there is no parent to stand in and the failed tile
    // leaves an empty list.
    const auto tiles = source_tiles_for_view(st_raster(), tile, std::nullopt, view, 3.0f, pending);
    EXPECT_TRUE(tiles.empty());
}

// ---- the raster road of a style ----

StyleLayer st_layer(const char* id, StyleLayerKind kind, const char* source,
                    nlohmann::json paint = nullptr) {
    StyleLayer l;
    l.id = id;
    l.kind = kind;
    if (source) l.source = source;
    // A null paint, the default, is no object and leaves the layer without paint properties.
    if (paint.is_object())
        for (const auto& [name, value] : paint.items())
            l.paint.emplace(name, style::read_property_value(value));
    return l;
}

MapStyle st_style(std::vector<StyleLayer> layers) {
    MapStyle s;
    StyleSource second = st_raster();
    // The extra path step keeps the addresses of the two sources apart, so a tile shows which
    // source it came from.
    second.tiles = {kStPrefix + "b/{z}/{x}/{y}"};
    s.sources = {{"a", st_raster()}, {"b", second}};
    s.layers = std::move(layers);
    return s;
}

// A view inside the zoom-3 tile (2, 5), drawn with 256-pixel raster tiles of
// zoom 3 (style zoom 2).
struct StView {
    PaintView paint{0, 0, 40075016.68557849 / 256.0 / 8.0, 1.0f};
    MercatorBox extent = st_inside(tile_box(2, 5, 3));
};

TEST_F(SourceTilesTest, RasterOpacityTimesTheLayerOpacity) {
    struct Case {
        nlohmann::json paint;
        float opacity;
        float want;
    };
    // The layer's own value is clamped before the product: 3.0 becomes 1 and gives 0.5, whereas
    // clamping just the product of 1.5 would give 1. At style zoom 2, halfway between stops 0 and
    // 4, the value is 0.2 + 0.5 * 0.4 = 0.4.
    const Case cases[] = {
        {{{"raster-opacity", 0.4}}, 0.5f, 0.2f},
        {{{"raster-opacity", 3.0}}, 0.5f, 0.5f},   // clamped to 1 first
        {{{"raster-opacity", -1.0}}, 0.5f, 0.0f},  // clamped to 0
        {nullptr, 0.7f, 0.7f},                     // none: 1
        {{{"raster-opacity", 0.5}}, 4.0f, 1.0f},   // the product is clamped
        // read at the view's style zoom (2): halfway along this zoom function
        {{{"raster-opacity", {{"stops", {{0, 0.2}, {4, 0.6}}}}}}, 1.0f, 0.4f},
        {{{"raster-opacity", "0.5"}}, 0.5f, 0.5f},  // not a number: 1
    };
    const StView v;
    for (const Case& c : cases) {
        bool pending = false;
        const MapStyle style = st_style({st_layer("r", StyleLayerKind::Raster, "a", c.paint)});
        style_raster_tiles(style, c.opacity, v.paint, v.extent, std::nullopt, pending);
        const auto tiles =
            style_raster_tiles(style, c.opacity, v.paint, v.extent, std::nullopt, pending);
        ASSERT_TRUE(tiles) << c.paint;
        ASSERT_EQ(tiles->size(), 1u) << c.paint;
        EXPECT_FLOAT_EQ((*tiles)[0].opacity, c.want) << c.paint;
        EXPECT_EQ((*tiles)[0].tile.tile_area, tile_box(2, 5, 3));
    }
}

TEST_F(SourceTilesTest, TwoRasterLayersNeedFullOpacity) {
    const StView v;
    bool pending = false;
    const MapStyle style = st_style({st_layer("first", StyleLayerKind::Raster, "b"),
                                     st_layer("second", StyleLayerKind::Raster, "a")});
    // Two opaque pictures each drawn at 0.5 would together cover 0.75 of what lies below, not 0.5,
    // so fading layer by layer cannot stand for fading the whole style.
    EXPECT_FALSE(style_raster_tiles(style, 0.5f, v.paint, v.extent, std::nullopt, pending));
    style_raster_tiles(style, 1.0f, v.paint, v.extent, std::nullopt, pending);
    const auto tiles = style_raster_tiles(style, 1.0f, v.paint, v.extent, std::nullopt, pending);
    ASSERT_TRUE(tiles);
    ASSERT_EQ(tiles->size(), 2u);
    // Tiles follow the order of the style's layers, so the first layer's tile is drawn beneath the
    // second's.
    EXPECT_EQ((*tiles)[0].tile.tile, cache::peek(kStPrefix + "b/3/2/5"));
    EXPECT_EQ((*tiles)[1].tile.tile, cache::peek(address_of(3, 2, 5)));
}

TEST_F(SourceTilesTest, AShownVectorLayerLeavesTheRasterRoad) {
    const StView v;
    bool pending = false;
    StyleLayer fill = st_layer("fill", StyleLayerKind::Fill, "a");
    EXPECT_FALSE(style_raster_tiles(st_style({st_layer("r", StyleLayerKind::Raster, "a"), fill}),
                                    1.0f, v.paint, v.extent, std::nullopt, pending));
    // Hidden, or out of its zoom range, the fill layer does not count; nor
    // does a layer of an unknown kind.
    fill.visible = false;
    // Tests that a result is given at all, not that it holds tiles; this may be the first ask for
    // them.
    EXPECT_TRUE(style_raster_tiles(st_style({st_layer("r", StyleLayerKind::Raster, "a"), fill}),
                                   1.0f, v.paint, v.extent, std::nullopt, pending));
    fill.visible = true;
    // The view's style zoom is 2, well below 10.
    fill.min_zoom = 10;
    EXPECT_TRUE(style_raster_tiles(st_style({st_layer("r", StyleLayerKind::Raster, "a"), fill}),
                                   1.0f, v.paint, v.extent, std::nullopt, pending));
    EXPECT_TRUE(style_raster_tiles(st_style({st_layer("r", StyleLayerKind::Raster, "a"),
                                             st_layer("x", StyleLayerKind::Other, "a")}),
                                   1.0f, v.paint, v.extent, std::nullopt, pending));
}

TEST_F(SourceTilesTest, TwoLayersOnOneSourceShareItsTiles) {
    const StView v;
    bool pending = false;
    hold_all = true;
    const MapStyle style = st_style({st_layer("one", StyleLayerKind::Raster, "a"),
                                     st_layer("two", StyleLayerKind::Raster, "a")});
    const auto tiles = style_raster_tiles(style, 1.0f, v.paint, v.extent, std::nullopt, pending);
    ASSERT_TRUE(tiles);
    EXPECT_TRUE(tiles->empty());
    EXPECT_TRUE(pending);
    // The second layer meets the fetch already under way and starts none of its own.
    EXPECT_EQ(job_list().size(), 1u);
}

TEST_F(SourceTilesTest, NoOpacityOrNoResolutionGivesAnEmptyResult) {
    StView v;
    bool pending = false;
    const MapStyle style = st_style({st_layer("r", StyleLayerKind::Raster, "a")});
    const auto none = style_raster_tiles(style, 0.0f, v.paint, v.extent, std::nullopt, pending);
    // Nothing to draw still counts as a result; an absent one would send the style off the raster
    // road.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    v.paint.resolution = std::nan("");
    const auto bad = style_raster_tiles(style, 1.0f, v.paint, v.extent, std::nullopt, pending);
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->empty());
    // Neither call may start a fetch, whether the opacity is zero or the resolution is not a
    // number.
    EXPECT_TRUE(job_list().empty());
}

TEST_F(SourceTilesTest, ALayerWithoutItsSourceIsPassedOver) {
    const StView v;
    bool pending = false;
    // The name matches neither source of st_style. That layer alone is skipped, and the one after
    // it still yields its tile.
    const MapStyle style = st_style({st_layer("lost", StyleLayerKind::Raster, "nowhere"),
                                     st_layer("r", StyleLayerKind::Raster, "a")});
    style_raster_tiles(style, 1.0f, v.paint, v.extent, std::nullopt, pending);
    const auto tiles = style_raster_tiles(style, 1.0f, v.paint, v.extent, std::nullopt, pending);
    ASSERT_TRUE(tiles);
    ASSERT_EQ(tiles->size(), 1u);
    EXPECT_EQ((*tiles)[0].tile.tile, cache::peek(address_of(3, 2, 5)));
}

}  // namespace source_tiles_test_h5
}  // namespace orvella::tiles
