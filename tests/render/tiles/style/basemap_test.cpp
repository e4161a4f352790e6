// The vector basemap's tile pictures: the zoom and picture size chosen for a
// view, when a style is painted straight instead, the cache's reuse,
// substitutes, deadline and eviction rules, and the pictures a blended style
// layer is made of.
#include "render/tiles/style/basemap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/cores.hpp"
#include "render/tiles/web_tiles.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/draw_routines.hpp"

namespace orvella::render {
namespace basemap_test_h6 {

using namespace std::chrono_literals;

// Drives the tile picture code two ways: styled_tiles_for_view for a basemap style, and
// style_tiles_for_layer with draw_layer_blended for a style used as a layer. Two fixtures register
// an in-process reader for an address prefix, so fetches are answered from memory with empty
// vector tiles, a stored style document or one-pixel rasters. The fetch and picture caches outlive
// a test, so both fixtures clear them before and after. A call may start fetches and come back
// incomplete or pending; tests then wait with bm_settled and ask again. Reuse is judged by
// comparing tile handles, since a repainted picture looks the same.
const std::string kBmPrefix = "basemap-h6:";
// Width of the Web Mercator world in metres, 2π × 6378137. Tile zoom z cuts it into 2^z columns,
// so a zoom 4 tile is kBmWorld / 16, about 2,504,689 m, on a side.
constexpr double kBmWorld = 40075016.68557849;

// Vector tiles answered at once (an empty tile), or held while `hold` is set
// (they stay loading).
class BasemapTest : public ::testing::Test {
  protected:
    // The caches are emptied before the reader is registered, so a test starts with no tile or
    // picture from an earlier one. The reader captures this, so it must be replaced before the
    // fixture goes; TearDown does that.
    void SetUp() override {
        tiles::cache::testing::reset();
        clear_tile_picture_cache();
        tiles::cache::set_tile_reader(kBmPrefix, [this](std::string, tiles::fetch::ReplyFn reply) {
            std::unique_lock lock(mu);
            if (hold) {
                held.push_back(std::move(reply));
                return;
            }
            // The reply is run without the lock: std::mutex is not recursive, so a callback that
            // led to another read would otherwise block on mu.
            lock.unlock();
            reply(tiles::fetch::FetchReply{tiles::fetch::Bytes{}});
        });
    }
    // Held replies are answered first, so no fetch is left waiting, then the reader is swapped for
    // one that captures nothing, and the caches are emptied last.
    void TearDown() override {
        std::vector<tiles::fetch::ReplyFn> replies;
        {
            // Under the lock the replies are only moved out; they are called after it is released,
            // for the same reason as in the reader.
            std::lock_guard lock(mu);
            replies.swap(held);
        }
        for (auto& r : replies) r(std::string("test over"));
        tiles::cache::set_tile_reader(kBmPrefix, [](std::string, tiles::fetch::ReplyFn reply) {
            reply(std::string("gone"));
        });
        tiles::cache::testing::reset();
        clear_tile_picture_cache();
    }

    std::mutex mu;
    // Set before the first fetch of a test. While it is true the reader stores the reply in held
    // and does not call it, so the fetch stays open until TearDown.
    bool hold = false;
    std::vector<tiles::fetch::ReplyFn> held;
};

// A style over the test tiles: a blue background and the given layers.
tiles::SharedSource bm_source(const nlohmann::json& layers) {
    // Both sources are declared whatever the layers use, so a test picks vector or raster tiles
    // just by naming "v" or "r" in a layer.
    nlohmann::json doc = {{"version", 8},
                          {"sources",
                           {{"v", {{"type", "vector"}, {"tiles", {kBmPrefix + "{z}/{x}/{y}"}}}},
                            {"r", {{"type", "raster"}, {"tiles", {kBmPrefix + "r/{z}/{x}/{y}"}}}}}},
                          {"layers", nlohmann::json::array()}};
    // The background goes in first and so lies beneath the given layers. As the vector tiles are
    // empty, its colour is all that a painted picture shows.
    doc["layers"].push_back(
        {{"id", "bg"}, {"type", "background"}, {"paint", {{"background-color", "#336699"}}}});
    for (const auto& l : layers) doc["layers"].push_back(l);
    auto style = tiles::MapStyle::from_json(base::JsonValue(doc));
    EXPECT_TRUE(style.has_value());
    auto source = std::make_shared<tiles::TileSource>();
    source->style = std::move(*style);
    return source;
}

const nlohmann::json kBmFill = {
    {"id", "f"}, {"type", "fill"}, {"source", "v"}, {"source-layer", "x"}};

tiles::SharedSource bm_fill_source() {
    return bm_source(nlohmann::json::array({kBmFill}));
}

// Metres per device pixel at a view zoom where the world is 512 × ratio × 2^zoom device pixels
// wide. Zoom 3 at ratio 1 gives 4096 pixels, about 9784 m each; ratio 2 halves that to about 4892
// m.
double bm_resolution(double zoom, float ratio) {
    return kBmWorld / (512.0 * ratio * std::exp2(zoom));
}

// A view of `across` × `down` tiles of `tile_side` metres around a point
// inside tile (8, 7) of zoom 4.
tiles::MercatorBox bm_view(double tile_side, double across, double down) {
    // Zoom 4 tile (8, 7) spans 0 to about 2,504,689 m both east and north, so this point is 0.4 of
    // a tile from its west and south edges. Tests that count tiles depend on that offset.
    const double cx = 1.0e6, cy = 1.0e6;
    return tiles::MercatorBox{cx - across * tile_side / 2, cy - down * tile_side / 2,
                              cx + across * tile_side / 2, cy + down * tile_side / 2};
}

// Polls until no fetch is pending, for at least 20 seconds (4000 × 5 ms) before giving up. A false
// result means that a fetch is stuck, for example because hold is set.
bool bm_settled() {
    for (int i = 0; i < 4000; ++i) {
        if (tiles::cache::pending() == 0) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Gives null both for a place without a tile and for an answer that is not a picture. The pointer
// looks into the answer that t refers to, so it must not be used after that answer is gone.
const tiles::PictureAnswer* bm_picture(const tiles::SourceTile& t) {
    return t.tile ? std::get_if<tiles::PictureAnswer>(&t.tile->value) : nullptr;
}

TEST_F(BasemapTest, TileZoomAndPictureSideFollowTheViewZoomAndPixelRatio) {
    struct Case {
        double zoom;
        float ratio;
        std::uint8_t tile_zoom;
        std::uint32_t side;
    };
    // The side is the world's width in device pixels divided by the number of tile columns. Zoom 3
    // at ratio 3 is 12288 pixels over 64 columns, 192; zoom 3.5 at ratio 1 is about 5793 over 16,
    // 362; zoom 5 at ratio 0.125 is 2048 over 64, 32.
    const Case cases[] = {
        {3, 1.0f, 4, 256},   {3, 2.0f, 5, 256},  {3, 3.0f, 6, 192},
        {3.5, 1.0f, 4, 362}, {5, 0.125f, 6, 32},
    };
    const auto source = bm_fill_source();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "zoom " << c.zoom << " ratio " << c.ratio);
        const double res = bm_resolution(c.zoom, c.ratio);
        // Ten device pixels across, so that the view stays well inside one tile at every zoom in
        // the table.
        const tiles::MercatorBox view = bm_view(res * 10, 1, 1);
        bool incomplete = false;
        const auto got =
            styled_tiles_for_view(source, res, c.ratio, view, std::nullopt, incomplete);
        ASSERT_TRUE(got.has_value());
        ASSERT_FALSE(got->empty());
        for (const tiles::SourceTile& t : *got) {
            EXPECT_EQ(t.zoom, c.tile_zoom);
            const auto* p = bm_picture(t);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->width, c.side);
            EXPECT_EQ(p->height, c.side);
            // The background, baked into the picture.
            ASSERT_GE(p->pixels.size(), 4u);
            EXPECT_EQ(p->pixels[0], 0x33);
            EXPECT_EQ(p->pixels[1], 0x66);
            EXPECT_EQ(p->pixels[2], 0x99);
            EXPECT_EQ(p->pixels[3], 255);
            // Equal areas mean that the tile shows its own picture in full. A substitute from a
            // shallower zoom has a clip area smaller than its tile area.
            EXPECT_EQ(t.tile_area, t.clip_area);
        }
    }
}

TEST_F(BasemapTest, ViewsAndStylesThatAreNotTiledArePaintedStraight) {
    const double res = bm_resolution(3, 1);
    const tiles::MercatorBox small = bm_view(res * 10, 1, 1);
    struct Case {
        const char* what;
        tiles::SharedSource source;
        tiles::MercatorBox view;
        float ratio;
    };
    const nlohmann::json symbols = {
        {"id", "s"}, {"type", "symbol"}, {"source", "v"}, {"source-layer", "x"}};
    const nlohmann::json raster = {{"id", "r"}, {"type", "raster"}, {"source", "r"}};
    const nlohmann::json hidden = {{"id", "f"},
                                   {"type", "fill"},
                                   {"source", "v"},
                                   {"source-layer", "x"},
                                   {"layout", {{"visibility", "none"}}}};
    const nlohmann::json fill_on_raster = {
        {"id", "f"}, {"type", "fill"}, {"source", "r"}, {"source-layer", "x"}};
    // Each row breaks one condition for tiling while the rest of the call stays valid. The first
    // view is 25,000 km wide, more than half of the 40,075 km world; NaN is listed apart from 0
    // because comparisons with it are false.
    const Case cases[] = {
        {"a view 25,000 km wide", bm_fill_source(), tiles::MercatorBox{-12.5e6, -1e6, 12.5e6, 1e6},
         1.0f},
        {"symbols only", bm_source(nlohmann::json::array({symbols})), small, 1.0f},
        {"rasters only", bm_source(nlohmann::json::array({raster})), small, 1.0f},
        {"a hidden fill", bm_source(nlohmann::json::array({hidden})), small, 1.0f},
        {"a fill of a raster source", bm_source(nlohmann::json::array({fill_on_raster})), small,
         1.0f},
        {"pixel ratio 0", bm_fill_source(), small, 0.0f},
        {"pixel ratio not a number", bm_fill_source(), small, std::nanf("")},
    };
    for (const Case& c : cases) {
        bool incomplete = false;
        EXPECT_FALSE(
            styled_tiles_for_view(c.source, res, c.ratio, c.view, std::nullopt, incomplete))
            << c.what;
    }
    bool incomplete = false;
    EXPECT_FALSE(
        styled_tiles_for_view(bm_fill_source(), 0.0, 1.0f, small, std::nullopt, incomplete));
    // A refused call must also leave nothing behind: none of the views above may have painted a
    // picture before being turned down.
    EXPECT_EQ(tile_picture_cache_size(), 0u);
}

// 21 × 20 tile places are too many; 20 × 20 are not. Pictures of 32 pixels
// keep the painting small.
TEST_F(BasemapTest, AViewNeedingMoreThan400TilePlacesIsNotTiled) {
    const float ratio = 0.125f;
    const double res = bm_resolution(5, ratio);
    const double tile_side = kBmWorld / 64;  // tile zoom 6
    const auto source = bm_fill_source();
    bool incomplete = false;
    // A span of 19.5 tiles can touch up to 21 columns and one of 18.5 up to 20 rows, which gives
    // 420 places. Narrowing the width to 18.5 brings that to 20 × 20 = 400, which is still
    // allowed.
    EXPECT_FALSE(styled_tiles_for_view(source, res, ratio, bm_view(tile_side, 19.5, 18.5),
                                       std::nullopt, incomplete));
    const auto got = styled_tiles_for_view(source, res, ratio, bm_view(tile_side, 18.5, 18.5),
                                           std::nullopt, incomplete);
    ASSERT_TRUE(got.has_value());
    // A span of 18.5 tiles touches 19 or 20 tiles depending on where it starts, so the answer lies
    // between 19² = 361 and 20² = 400.
    EXPECT_GE(got->size(), 361u);
    EXPECT_LE(got->size(), 400u);
}

TEST_F(BasemapTest, AnIncompletePictureIsReusedUntilTheFetchCacheChanges) {
    hold = true;  // the vector tiles stay loading
    const auto source = bm_fill_source();
    const double res = bm_resolution(3, 1);
    const tiles::MercatorBox view = bm_view(res * 10, 1, 1);
    bool incomplete = false;
    const auto first = styled_tiles_for_view(source, res, 1.0f, view, std::nullopt, incomplete);
    ASSERT_TRUE(first && first->size() == 1);
    EXPECT_TRUE(incomplete);

    // The flag is cleared before each call, so a true value afterwards was set by that call. A
    // reused picture that is still incomplete has to report it again, or the caller would take it
    // as finished.
    incomplete = false;
    const auto again = styled_tiles_for_view(source, res, 1.0f, view, std::nullopt, incomplete);
    ASSERT_TRUE(again && again->size() == 1);
    EXPECT_EQ((*again)[0].tile, (*first)[0].tile);  // the same picture
    EXPECT_TRUE(incomplete);

    // Announces a change while the replies are still held, so no tile data has come in. The
    // repaint that follows is due to the announcement alone.
    tiles::cache::answer_arrived();
    incomplete = false;
    const auto after = styled_tiles_for_view(source, res, 1.0f, view, std::nullopt, incomplete);
    ASSERT_TRUE(after && after->size() == 1);
    EXPECT_NE((*after)[0].tile, (*first)[0].tile);  // painted again
    // The repainted picture replaced the old one: there is still a single entry, of 256 × 256
    // pixels at 4 bytes, 262144 bytes.
    EXPECT_EQ(tile_picture_cache_size(), 1u);
    EXPECT_EQ(tile_picture_cache_bytes(), 4u * 256 * 256);
}

TEST_F(BasemapTest, ClearingTheCacheRepaintsEveryVisibleTile) {
    const auto source = bm_fill_source();
    const double res = bm_resolution(3, 1);
    // With the centre 0.4 of a tile in, 1.5 tiles reach from -0.35 to 1.15 tile widths. That
    // touches three columns and likewise three rows, hence the 9 tiles below.
    const tiles::MercatorBox view = bm_view(kBmWorld / 16, 1.5, 1.5);
    bool incomplete = false;
    // The first call starts the tiles' fetches: its pictures are incomplete
    // and painted again once the tiles are in.
    ASSERT_TRUE(styled_tiles_for_view(source, res, 1.0f, view, std::nullopt, incomplete));
    EXPECT_TRUE(incomplete);
    ASSERT_TRUE(bm_settled());
    incomplete = false;
    const auto first = styled_tiles_for_view(source, res, 1.0f, view, std::nullopt, incomplete);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 9u);
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(tile_picture_cache_size(), 9u);
    const auto reused = styled_tiles_for_view(source, res, 1.0f, view, std::nullopt, incomplete);
    ASSERT_EQ(reused->size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ((*reused)[i].tile, (*first)[i].tile);

    // Through the fetch cache's reload, as a session installs it.
    install_style_drawing();
    // Installed a second time on purpose: repeating it must do no harm, and one reload must still
    // empty the picture cache.
    install_style_drawing();
    tiles::cache::reload_all();
    EXPECT_EQ(tile_picture_cache_size(), 0u);
    EXPECT_EQ(tile_picture_cache_bytes(), 0u);
    const auto repainted = styled_tiles_for_view(source, res, 1.0f, view, std::nullopt, incomplete);
    ASSERT_EQ(repainted->size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NE((*repainted)[i].tile, (*first)[i].tile);
}

// A style freed and another made at its address do not share pictures:
// both are built in one slot of memory, so the second has the first's
// address.
TEST_F(BasemapTest, PicturesOfAFreedStyleAreNotReused) {
    // Static, aligned storage that is never freed, so both styles can be built at one known
    // address instead of hoping that the allocator hands the same block out twice.
    alignas(tiles::TileSource) static unsigned char slot[sizeof(tiles::TileSource)];
    const auto in_slot = [](tiles::SharedSource made) {
        auto* at = new (slot) tiles::TileSource(*made);
        // The deleter runs the destructor but frees nothing, because the slot is not heap memory.
        return tiles::SharedSource(at, [](const tiles::TileSource* p) { p->~TileSource(); });
    };
    const double res = bm_resolution(3, 1);
    const tiles::MercatorBox view = bm_view(res * 10, 1, 1);
    bool incomplete = false;
    auto source = in_slot(bm_fill_source());
    const tiles::SharedAnswer old =
        (*styled_tiles_for_view(source, res, 1.0f, view, std::nullopt, incomplete))[0].tile;
    // This must drop the last reference, so that the first style is destroyed before the second is
    // built in the same bytes. The old handle is kept for the comparison at the end.
    source.reset();
    const auto other = in_slot(bm_fill_source());
    // Guards the test itself: only with equal addresses would a cache that tells styles apart by
    // address alone hand back the old picture.
    ASSERT_EQ(static_cast<const void*>(other.get()), static_cast<const void*>(slot));
    const auto got = styled_tiles_for_view(other, res, 1.0f, view, std::nullopt, incomplete);
    ASSERT_TRUE(got && got->size() == 1);
    EXPECT_NE((*got)[0].tile, old);
}

// Pictures of zoom 4 tiles (view zoom 3) stand in for tiles two and three
// levels deeper when the budget paints only what nothing covers; a view
// zoom three levels away is too far.
TEST_F(BasemapTest, SubstitutesComeFromPicturesWithinTwoZoomLevels) {
    const auto source = bm_fill_source();
    bool incomplete = false;
    const double res3 = bm_resolution(3, 1);
    ASSERT_TRUE(styled_tiles_for_view(source, res3, 1.0f, bm_view(kBmWorld / 16, 0.5, 0.5),
                                      std::nullopt, incomplete));
    ASSERT_EQ(tile_picture_cache_size(), 1u);
    const tiles::MercatorBox parent = tiles::tile_box(8, 7, 4);

    struct Case {
        double zoom;
        bool covered;
    };
    // View zooms 4, 5 and 6 need tiles of zoom 5, 6 and 7, which are one, two and three levels
    // below the cached zoom 4 picture. The uncovered case comes last because it paints a picture,
    // and the cases before it rely on the zoom 4 picture being the sole one.
    for (const Case c : {Case{4, true}, Case{5, true}, Case{6, false}}) {
        SCOPED_TRACE(c.zoom);
        const double res = bm_resolution(c.zoom, 1);
        const tiles::MercatorBox view = bm_view(res * 10, 1, 1);
        TileDrawBudget budget;
        budget.paint_all = false;
        // Puts the budget in force for the calls in this scope. It is declared after the budget
        // and so destroyed before it, and never refers to one that is gone.
        ScopedTileDrawBudget guard(&budget);
        const std::size_t before = tile_picture_cache_size();
        const auto got = styled_tiles_for_view(source, res, 1.0f, view, std::nullopt, incomplete);
        ASSERT_TRUE(got && got->size() == 1);
        const tiles::SourceTile& t = (*got)[0];
        if (c.covered) {
            EXPECT_EQ(budget.coverage, TileDrawBudget::Coverage::AllCovered);
            EXPECT_EQ(tile_picture_cache_size(), before);
            EXPECT_EQ(t.zoom, 4);
            // A substitute keeps the area of its whole picture in tile_area, while clip_area
            // limits drawing to the place it fills.
            EXPECT_EQ(t.tile_area, parent);
            EXPECT_NE(t.clip_area, parent);
            // The place is half the parent's width one level down and a quarter two levels down;
            // the extra metre allows for rounding.
            EXPECT_LE(t.clip_area.east - t.clip_area.west, (parent.east - parent.west) / 2 + 1);
        } else {
            // Nothing covers this place, so its tile is painted even though paint_all is false:
            // the cache gains one picture and coverage is left as it was.
            EXPECT_EQ(budget.coverage, TileDrawBudget::Coverage::Unset);
            EXPECT_EQ(tile_picture_cache_size(), before + 1);
            EXPECT_EQ(t.zoom, 7);
        }
    }
}

TEST_F(BasemapTest, FourChildPicturesStandInForTheirParent) {
    const auto source = bm_fill_source();
    bool incomplete = false;
    // The four zoom 5 children of tile (8, 7, 4), painted for view zoom 4.
    const double res4 = bm_resolution(4, 1);
    const tiles::MercatorBox parent = tiles::tile_box(8, 7, 4);
    // Pulled in by a metre on each side so that the box does not touch neighbouring tiles. It then
    // covers exactly one zoom 4 tile, or that tile's four children.
    const tiles::MercatorBox inner{parent.west + 1, parent.south + 1, parent.east - 1,
                                   parent.north - 1};
    ASSERT_TRUE(styled_tiles_for_view(source, res4, 1.0f, inner, std::nullopt, incomplete));
    ASSERT_EQ(tile_picture_cache_size(), 4u);
    TileDrawBudget budget;
    budget.paint_all = false;
    ScopedTileDrawBudget guard(&budget);
    const auto got =
        styled_tiles_for_view(source, bm_resolution(3, 1), 1.0f, inner, std::nullopt, incomplete);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 4u);
    for (const auto& t : *got) {
        EXPECT_EQ(t.zoom, 5);
        // A child lies wholly inside the parent it stands in for, so it is drawn uncut, unlike a
        // parent's picture standing in for a child.
        EXPECT_EQ(t.tile_area, t.clip_area);
    }
    EXPECT_EQ(budget.coverage, TileDrawBudget::Coverage::AllCovered);
}

TEST_F(BasemapTest, ADeadlineAlreadyPastStillPaintsOneChunk) {
    const auto source = bm_fill_source();
    const float ratio = 0.125f;
    const double res = bm_resolution(5, ratio);
    TileDrawBudget budget;
    // Already past, so the outcome does not depend on how fast the machine paints: the first chunk
    // is done and no second one is begun.
    budget.deadline = std::chrono::steady_clock::now() - 1s;
    ScopedTileDrawBudget guard(&budget);
    bool incomplete = false;
    const auto got = styled_tiles_for_view(source, res, ratio, bm_view(kBmWorld / 64, 6.5, 6.5),
                                           std::nullopt, incomplete);
    ASSERT_TRUE(got.has_value());
    // One tile for each usable core, with at least 1 and at most 16: 8 cores give 8, 32 cores give
    // 16. The view touches 7 × 7 = 49 tiles, so some are always left uncovered.
    const std::size_t chunk = std::min<std::size_t>({std::max(base::usable_cores(), 1u), 16, 49});
    EXPECT_EQ(tile_picture_cache_size(), chunk);
    EXPECT_EQ(got->size(), chunk);
    EXPECT_EQ(budget.coverage, TileDrawBudget::Coverage::SomeUncovered);
}

// Only the first chunk is painted under a past deadline: the visible tiles
// nearest the middle of the view, in the one tile order, though the wider
// box they are listed from centres far to the east.
TEST_F(BasemapTest, TheTilesNearestTheMiddleOfTheViewArePaintedFirst) {
    const auto source = bm_fill_source();
    const float ratio = 0.125f;
    const double res = bm_resolution(5, ratio);
    const double side = kBmWorld / 64;
    const tiles::MercatorBox view = bm_view(side, 6.5, 6.5);
    tiles::MercatorBox wider = view;
    // Moves the middle of the listing box five tiles east of the view's middle. An order measured
    // from the wrong box would then pick other tiles.
    wider.east += 10 * side;
    TileDrawBudget budget;
    budget.deadline = std::chrono::steady_clock::now() - 1s;
    ScopedTileDrawBudget guard(&budget);
    bool incomplete = false;
    const auto got = styled_tiles_for_view(source, res, ratio, view, wider, incomplete);
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->empty());
    const std::size_t chunk = std::min<std::size_t>({std::max(base::usable_cores(), 1u), 16, 49});
    ASSERT_EQ(got->size(), chunk);

    // Repeats the listing over the wider box at the zoom that was really used, then keeps the
    // indices of tiles overlapping the view. The two orders compared below are both orders of
    // these indices.
    const auto cover = tiles::tile_url::tiles_covering(wider, got->front().zoom);
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < cover.size(); ++i) {
        const auto box = tiles::tile_box(cover[i].column, cover[i].tile.y, cover[i].tile.z);
        if (box.overlaps(view)) visible.push_back(i);
    }
    ASSERT_GT(visible.size(), chunk);
    const auto first_chunk = [&](std::vector<std::size_t> order) {
        std::vector<std::pair<double, double>> corners;
        for (std::size_t k = 0; k < chunk; ++k) {
            const auto& t = cover[order[k]];
            const auto box = tiles::tile_box(t.column, t.tile.y, t.tile.z);
            corners.emplace_back(box.west, box.north);
        }
        // Sorted by corner because the check is about which tiles were painted, not the order in
        // which they are returned.
        std::sort(corners.begin(), corners.end());
        return corners;
    };
    std::vector<std::size_t> nearest = visible;
    tiles::sort_tiles_nearest_first(nearest, cover, (view.west + view.east) / 2,
                                    (view.south + view.north) / 2);
    const auto want = first_chunk(nearest);
    // Listed order alone would paint others.
    EXPECT_NE(want, first_chunk(visible));

    std::vector<std::pair<double, double>> painted;
    for (const auto& t : *got) painted.emplace_back(t.tile_area.west, t.tile_area.north);
    std::sort(painted.begin(), painted.end());
    EXPECT_EQ(painted, want);
}

// Pictures of 2048 pixels (16 MiB each): 13 painted by one call and 13 by
// the next pass 384 MiB, and the oldest go until the total fits again.
TEST_F(BasemapTest, OldPicturesAreEvictedAbove384MiB) {
    const auto source = bm_fill_source();
    const float ratio = 64.0f;
    const double res = bm_resolution(3, ratio);
    const double side = kBmWorld / 128;  // tile zoom 7
    bool incomplete = false;
    // 13 tiles of one row, then 13 of the next row.
    const auto row = [&](int r) {
        // The box stays one metre inside row r at the top and bottom, and inside 13 columns at the
        // sides, so that no neighbouring tile adds a picture to the count.
        const double north = tiles::kWorldHalf - r * side - 1;
        return tiles::MercatorBox{1, north - side + 2, 13 * side - 1, north};
    };
    const auto first = styled_tiles_for_view(source, res, ratio, row(2), std::nullopt, incomplete);
    ASSERT_TRUE(first && first->size() == 13);
    ASSERT_EQ(bm_picture((*first)[0])->width, 2048u);
    const auto second = styled_tiles_for_view(source, res, ratio, row(3), std::nullopt, incomplete);
    ASSERT_TRUE(second && second->size() == 13);
    // 26 pictures of 2048 × 2048 × 4 bytes come to 416 MiB. Dropping the two oldest leaves 24,
    // which is 384 MiB or 402653184 bytes: a total exactly at the limit is allowed to stay.
    EXPECT_EQ(tile_picture_cache_size(), 24u);
    EXPECT_EQ(tile_picture_cache_bytes(), 402653184u);
    // Everything the last call used is kept.
    const auto again = styled_tiles_for_view(source, res, ratio, row(3), std::nullopt, incomplete);
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ((*again)[i].tile, (*second)[i].tile);
}

// ---- the pictures of a blended style layer ----

// A web host answered in process: the fetch cache hands every address under
// it to this reader, which serves the style document and raster tiles.
const std::string kBlHost = "http://style-layer-h6.test/";

// Serves addresses from the files map, keyed by what follows the host, and counts requests in
// asked; mu guards both maps. Tests fill the map through serve_style before asking for tiles.
class StyleLayerTilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tiles::cache::testing::reset();
        // Every test serves its own document at the same style.json address, so a style remembered
        // from an earlier test would be used in place of the new one.
        tiles::tile_source::clear_cache();
        clear_tile_picture_cache();
        tiles::cache::set_tile_reader(
            kBlHost, [this](std::string address, tiles::fetch::ReplyFn reply) {
                std::unique_lock lock(mu);
                const std::string path = address.substr(kBlHost.size());
                // Counted before the lookup, so requests for paths that are not served are
                // included.
                ++asked[path];
                const auto at = files.find(path);
                if (at == files.end()) {
                    lock.unlock();
                    reply(std::string("HTTP 404"));
                    return;
                }
                tiles::fetch::Bytes body(at->second.begin(), at->second.end());
                lock.unlock();
                reply(tiles::fetch::FetchReply{std::move(body)});
            });
    }
    void TearDown() override {
        tiles::cache::set_tile_reader(
            kBlHost, [](std::string, tiles::fetch::ReplyFn reply) { reply(std::string("gone")); });
        tiles::cache::testing::reset();
        tiles::tile_source::clear_cache();
        clear_tile_picture_cache();
    }

    // A style document with the given layers over one raster and one vector
    // source.
    tiles::TileSourceSpec serve_style(const nlohmann::json& layers) {
        // One red pixel serves as the picture for every raster tile. Vector tiles are given no
        // files at all, so requests for them get the HTTP 404 answer and fill layers have nothing
        // to draw.
        const std::uint8_t pixel[] = {200, 10, 10, 255};
        const auto picture = tiles::cache::raw_picture(1, 1, pixel);
        nlohmann::json doc = {
            {"version", 8},
            {"sources",
             {{"r",
               {{"type", "raster"}, {"tileSize", 256}, {"tiles", {kBlHost + "r/{z}/{x}/{y}.png"}}}},
              {"v", {{"type", "vector"}, {"tiles", {kBlHost + "v/{z}/{x}/{y}.pbf"}}}}}},
            {"layers", layers}};
        std::lock_guard lock(mu);
        // Covers every tile from zoom 0 to 4: 1 + 4 + 16 + 64 + 256 = 341 files.
        for (int z = 0; z <= 4; ++z)
            for (int x = 0; x < (1 << z); ++x)
                for (int y = 0; y < (1 << z); ++y)
                    files["r/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                          std::to_string(y) + ".png"] = std::string(picture.begin(), picture.end());
        files["style.json"] = doc.dump();
        tiles::TileSourceSpec spec;
        spec.kind = tiles::SourceKind::Style;
        spec.url = kBlHost + "style.json";
        return spec;
    }
    std::size_t raster_fetches() {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (const auto& [path, count] : asked)
            if (path.starts_with("r/")) n += count;
        return n;
    }

    std::mutex mu;
    std::map<std::string, std::string> files;
    std::map<std::string, std::size_t> asked;
};

// The view starts 1 km west and north of the map's origin, so it crosses the tile borders that
// meet there. The extent below is 200 pixels east and south of that corner and is built from this
// view, so it has to come after it.
const tiles::PaintView kBlView{-1000.0, 1000.0, bm_resolution(2.5, 1), 1.0f};
const tiles::MercatorBox kBlExtent{-1000.0, 1000.0 - 200 * kBlView.resolution,
                                   -1000.0 + 200 * kBlView.resolution, 1000.0};

// Asks until the style and its tiles have arrived.
std::optional<StyleLayerTiles> bl_settled_tiles(const tiles::TileSourceSpec& spec, float opacity,
                                                bool pictures) {
    // An empty result does not end the loop, since a style that is still resolving gives one when
    // pictures are not allowed. An empty result returned after all six rounds therefore means that
    // the layer cannot be made of tiles.
    std::optional<StyleLayerTiles> got;
    for (int i = 0; i < 6; ++i) {
        got = style_tiles_for_layer(spec, opacity, kBlView, kBlExtent, std::nullopt, std::nullopt,
                                    pictures);
        if (got && !got->pending) return got;
        if (!bm_settled()) break;
    }
    return got;
}

TEST_F(StyleLayerTilesTest, AStyleStillResolvingIsPendingOnlyWhenPicturesMayBeUsed) {
    const auto spec =
        serve_style(nlohmann::json::array({{{"id", "r"}, {"type", "raster"}, {"source", "r"}}}));
    // Without pictures, nothing can be promised about a style that is not known yet, so the answer
    // is empty. With pictures allowed, the same state gives a pending result with no tiles and no
    // error.
    EXPECT_FALSE(
        style_tiles_for_layer(spec, 1.0f, kBlView, kBlExtent, std::nullopt, std::nullopt, false));
    const auto got =
        style_tiles_for_layer(spec, 1.0f, kBlView, kBlExtent, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->pending);
    EXPECT_TRUE(got->tiles.empty());
    EXPECT_FALSE(got->error);
}

TEST_F(StyleLayerTilesTest, RasterLayersGiveTheirTilesAtTheirOpacities) {
    const nlohmann::json two = nlohmann::json::array(
        {{{"id", "a"}, {"type", "raster"}, {"source", "r"}, {"paint", {{"raster-opacity", 0.4}}}},
         {{"id", "b"}, {"type", "raster"}, {"source", "r"}}});
    const auto spec = serve_style(two);
    // Several layers cannot be blended as one at an opacity below 1.
    const auto half = bl_settled_tiles(spec, 0.5f, true);
    EXPECT_FALSE(half.has_value());
    const auto whole = bl_settled_tiles(spec, 1.0f, true);
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(whole->pending);
    ASSERT_FALSE(whole->tiles.empty());
    // Tiles come layer by layer: the first half belongs to "a" at 0.4, the second to "b" at the
    // default of 1. The next check catches an odd total, which the division would hide.
    const std::size_t per_layer = whole->tiles.size() / 2;
    ASSERT_EQ(whole->tiles.size(), 2 * per_layer);
    for (std::size_t i = 0; i < whole->tiles.size(); ++i)
        EXPECT_FLOAT_EQ(whole->tiles[i].opacity, i < per_layer ? 0.4f : 1.0f) << i;
    // One source, fetched once per tile for both layers.
    for (const auto& t : whole->tiles) EXPECT_TRUE(bm_picture(t.tile));
    // Also counts any request made during the attempt at half opacity, so the two runs and the two
    // layers together must ask for each tile once.
    EXPECT_EQ(raster_fetches(), per_layer);
}

TEST_F(StyleLayerTilesTest, OpacitiesMultiply) {
    const auto spec = serve_style(nlohmann::json::array({{{"id", "a"},
                                                          {"type", "raster"},
                                                          {"source", "r"},
                                                          {"paint", {{"raster-opacity", 0.4}}}}}));
    const auto got = bl_settled_tiles(spec, 0.5f, true);
    ASSERT_TRUE(got && !got->tiles.empty());
    // 0.4 from the style times 0.5 from the layer. With a single raster layer the product can be
    // given to its tiles directly, which two overlapping layers do not allow.
    for (const auto& t : got->tiles) EXPECT_NEAR(t.opacity, 0.2f, 1e-6f);
}

TEST_F(StyleLayerTilesTest, ARasterAndAFillSeenWiderThanHalfTheWorldGiveNothing) {
    const auto spec = serve_style(nlohmann::json::array(
        {{{"id", "a"}, {"type", "raster"}, {"source", "r"}},
         {{"id", "f"}, {"type", "fill"}, {"source", "v"}, {"source-layer", "x"}}}));
    // 200 pixels of 150 km each make 30,000 km, more than half the world. The fill cannot be had
    // as pictures at that width, and the raster's tiles are not returned without it.
    const tiles::PaintView wide{-15e6, 10e6, 30e6 / 200, 1.0f};
    const tiles::MercatorBox extent{-15e6, 10e6 - 200 * wide.resolution, 15e6, 10e6};
    std::optional<StyleLayerTiles> got;
    for (int i = 0; i < 4; ++i) {
        got = style_tiles_for_layer(spec, 1.0f, wide, extent, std::nullopt, std::nullopt, true);
        // Unlike bl_settled_tiles, this stops at the first empty result, because that is the
        // answer looked for. A result still pending after four rounds fails the check below.
        if (!got || !got->pending) break;
        ASSERT_TRUE(bm_settled());
    }
    EXPECT_FALSE(got.has_value());
}

// A style of vector tiles drawn as a tile layer of the frame: straight, and
// blended as a whole (multiplied over white, the layer keeps its colours).
TEST_F(StyleLayerTilesTest, AVectorStyleLayerIsDrawnIntoTheFrameWithEveryBlendMode) {
    const auto spec = serve_style(nlohmann::json::array(
        {{{"id", "bg"}, {"type", "background"}, {"paint", {{"background-color", "#336699"}}}},
         {{"id", "f"}, {"type", "fill"}, {"source", "v"}, {"source-layer", "x"}}}));
    map::TileLayer layer;
    layer.name = "style";
    layer.kind = map::TileKind::Style;
    layer.url = spec.url;
    const TileView view{kBlView.origin_x, kBlView.origin_y, kBlView.resolution, 1.0f};
    for (const map::BlendMode mode : {map::BlendMode::Normal, map::BlendMode::Multiply}) {
        layer.blend = mode;
        std::optional<Pixmap> scratch;
        auto target = Pixmap::create(200, 200);
        TileDrawOutcome outcome;
        for (int i = 0; i < 6; ++i) {
            // Filled anew on every attempt, because drawing twice would multiply twice: 0x33 over
            // white stays 51, but over itself it becomes 51 × 51 / 255, about 10.
            target->fill(map::Color::rgb(255, 255, 255));
            outcome = draw_layer_blended(*target, layer, view, true, scratch);
            if (!outcome.loading) break;
            ASSERT_TRUE(bm_settled());
        }
        EXPECT_FALSE(outcome.loading);
        EXPECT_FALSE(outcome.message);
        // Pixel (0, 0) contains the corner where tiles meet at the map's origin, so a gap between
        // pictures would show there as white.
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{100u, 100u}, std::pair{199u, 199u}})
            EXPECT_EQ(target->pixel(x, y), (PremulPixel{0x33, 0x66, 0x99, 255}))
                << static_cast<int>(mode);
    }
    // The cache is not cleared between the two modes, so this shows that at least one of them went
    // through tile pictures, not which.
    EXPECT_GT(tile_picture_cache_size(), 0u);
}

}  // namespace basemap_test_h6
}  // namespace orvella::render
