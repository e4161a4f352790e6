// Holes of a tile layer filled from cached ancestors and children.
#include "tiles/fetch/fallback.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tiles/fetch/cache.hpp"

namespace orvella::tiles::draw {
namespace fallback_test_h5 {

// The cache picks a reader by address prefix, so a prefix of its own keeps these tiles apart from
// those of other readers.
const std::string kFbPrefix = "fallbacktest-h5:";

// The ground of a tile, computed here from the tile geometry's own formula.
MercatorBox fb_box(std::int64_t column, std::uint32_t row, std::uint8_t z) {
    // The world is halved once per zoom, so side is its full width divided by 2^z; at zoom 1 that
    // is 20037508.342789244. The zoom is held at 30 for the shift. The column is signed because
    // copies of the world west of the antimeridian have negative columns.
    const double side =
        40075016.685578488 / static_cast<double>(std::uint64_t{1} << std::min<int>(z, 30));
    const double west = static_cast<double>(column) * side - 20037508.342789244;
    // Rows count down from the north edge: row 0 starts at 20037508.342789244 and each further row
    // lies one side lower.
    const double north = 20037508.342789244 - static_cast<double>(row) * side;
    return MercatorBox{west, north - side, west + side, north};
}

// A 1x1 picture in the in-process raw form, its red channel telling tiles apart.
fetch::Bytes fb_picture(std::uint8_t red) {
    const std::string magic = "ORVELLA-RGBA";
    fetch::Bytes b(magic.begin(), magic.end());
    // Two 32-bit values of 1 follow the magic text, written low byte first whatever the byte order
    // of the machine. The four channel bytes come after them.
    for (std::uint32_t v : {1u, 1u}) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    b.insert(b.end(), {red, 0, 0, 255});
    return b;
}

class Fallback : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cache is shared by the whole process, so tiles left by an earlier test could fill
        // holes that should stay empty here.
        cache::testing::reset();
        cache::set_tile_reader(kFbPrefix, [this](std::string, fetch::ReplyFn reply) {
            ++jobs;
            // The reply is given before the reader returns, since put() peeks for the answer right
            // after its request without waiting.
            reply(fetch::FetchReply{fb_picture(7)});
        });
    }
    void TearDown() override {
        // The reader from SetUp captures this fixture. It is replaced before the fixture goes
        // away, or a later request under the prefix would count in a dead object.
        cache::set_tile_reader(
            kFbPrefix, [](std::string, fetch::ReplyFn reply) { reply(std::string("gone")); });
        cache::testing::reset();
    }

    // Puts the tile into the cache under the address the context gives it.
    SharedAnswer put(const FallbackContext& ctx, TileAddress tile) {
        // The address comes from the function under test's own source, source_tile_address, so the
        // tile is stored under the key the search will look up.
        const std::string address = source_tile_address(ctx.templates, tile);
        cache::request(address, AnswerKind::Picture);
        SharedAnswer a = cache::peek(address);
        EXPECT_TRUE(a) << address;
        return a;
    }
    // The last field is what sets the two contexts apart: true for raster, where cached children
    // may fill quarters of a hole, false for vector, where just ancestors are used.
    FallbackContext raster(std::uint8_t min_zoom = 0, std::uint8_t max_zoom = 18) const {
        return FallbackContext{min_zoom, max_zoom, {kFbPrefix + "{z}/{x}/{y}"}, true};
    }
    FallbackContext vector(std::uint8_t min_zoom = 0, std::uint8_t max_zoom = 18) const {
        return FallbackContext{min_zoom, max_zoom, {kFbPrefix + "{z}/{x}/{y}"}, false};
    }

    std::atomic<int> jobs{0};
};

// tile_area is the ground of the whole cached tile and clip_area the part of it that fills the
// hole. They are equal for a child, while an ancestor has the larger tile_area.
void fb_expect_draw(const TileDraw& d, const SharedAnswer& tile, const MercatorBox& area,
                    const MercatorBox& clip, std::uint8_t zoom, const char* what) {
    EXPECT_EQ(d.tile, tile) << what;
    EXPECT_EQ(d.tile_area, area) << what;
    EXPECT_EQ(d.clip_area, clip) << what;
    EXPECT_EQ(d.zoom, zoom) << what;
}

TEST_F(Fallback, RasterHoleMixesACachedChildWithQuartersOfTheAncestor) {
    const FallbackContext ctx = raster();
    // The first 10 is the column the tile is drawn at, the braces its own x, y and zoom. Its
    // children are columns 20 and 21, rows 24 and 25 at zoom 6. Two zooms up it lies in (10 >> 2,
    // 12 >> 2) = (2, 3).
    const PlacedTile hole{10, {10, 12, 5}};
    const SharedAnswer z3 = put(ctx, {2, 3, 3});
    const SharedAnswer north_east = put(ctx, {21, 24, 6});
    // The two put() calls have already run the reader, so the count is compared with this value
    // and not with 0.
    const int jobs_before = jobs.load();
    std::vector<TileDraw> out;
    fallback_draws(ctx, out, hole);
    // One record per quarter, in the order north-west, north-east, south-west, south-east. Three
    // of them share the ancestor and differ in their clip.
    ASSERT_EQ(out.size(), 4u);
    const MercatorBox anc = fb_box(2, 3, 3);
    fb_expect_draw(out[0], z3, anc, fb_box(20, 24, 6), 3, "north-west");
    fb_expect_draw(out[1], north_east, fb_box(21, 24, 6), fb_box(21, 24, 6), 6, "north-east");
    fb_expect_draw(out[2], z3, anc, fb_box(20, 25, 6), 3, "south-west");
    fb_expect_draw(out[3], z3, anc, fb_box(21, 25, 6), 3, "south-east");
    EXPECT_EQ(jobs.load(), jobs_before);  // only looked into the cache
}

// A vector source never looks at children; a raster tile at its source's max
// zoom neither: one record, the ancestor cut to the tile's whole area.
TEST_F(Fallback, WithoutChildrenTheAncestorCoversTheWholeTile) {
    struct Case {
        const char* name;
        FallbackContext ctx;
        TileAddress ancestor;
        TileAddress cached_child;
    };
    // In each case a child of the hole is cached as well, so the single record shows that it was
    // passed over. The second ancestor is the parent, (10 >> 1, 12 >> 1) = (5, 6).
    const std::vector<Case> cases = {
        {"vector source", vector(), {2, 3, 3}, {21, 24, 6}},
        {"raster tile at its max zoom", raster(0, 5), {5, 6, 4}, {20, 24, 6}},
    };
    for (const Case& c : cases) {
        // Both cases use the same template and the same hole, so tiles of the first would
        // otherwise be found in the second.
        cache::testing::reset();
        const SharedAnswer ancestor = put(c.ctx, c.ancestor);
        put(c.ctx, c.cached_child);
        std::vector<TileDraw> out;
        fallback_draws(c.ctx, out, PlacedTile{10, {10, 12, 5}});
        ASSERT_EQ(out.size(), 1u) << c.name;
        fb_expect_draw(out[0], ancestor, fb_box(c.ancestor.x, c.ancestor.y, c.ancestor.z),
                       fb_box(10, 12, 5), c.ancestor.z, c.name);
    }
}

TEST_F(Fallback, NearestAncestorWinsAndTheSearchStopsEightLevelsUpOrAtTheMinZoom) {
    struct Case {
        const char* name;
        std::uint8_t min_zoom;
        std::vector<TileAddress> cached;  // of the zoom-10 tile (600, 300)
        std::optional<std::uint8_t> found_zoom;
    };
    // An ancestor's index is the tile's shifted right by the zooms climbed: eight up gives (2, 1)
    // at zoom 2, nine up gives (1, 0) at zoom 1. The min zoom itself is still searched: (600 >> 6,
    // 300 >> 6) = (9, 4) at zoom 4 is found with a min zoom of 4 but not with 5.
    const std::vector<Case> cases = {
        {"parent and grandparent: the parent", 0, {{300, 150, 9}, {150, 75, 8}}, 9},
        {"eight levels up", 0, {{600 >> 8, 300 >> 8, 2}}, 2},
        {"nine levels up is not tried", 0, {{600 >> 9, 300 >> 9, 1}}, std::nullopt},
        {"at the min zoom", 4, {{600 >> 6, 300 >> 6, 4}}, 4},
        {"below the min zoom is not tried", 5, {{600 >> 6, 300 >> 6, 4}}, std::nullopt},
        {"a tile at its min zoom searches nothing", 10, {{300, 150, 9}}, std::nullopt},
        {"a tile below its min zoom searches nothing", 12, {{300, 150, 9}}, std::nullopt},
    };
    for (const Case& c : cases) {
        cache::testing::reset();
        const FallbackContext ctx = vector(c.min_zoom);
        std::vector<SharedAnswer> answers;
        // The answers keep the order of the cached list, and answers[0] is expected below, so the
        // nearest ancestor has to come first in each case.
        for (const TileAddress& t : c.cached) answers.push_back(put(ctx, t));
        std::vector<TileDraw> out;
        fallback_draws(ctx, out, PlacedTile{600, {600, 300, 10}});
        if (!c.found_zoom) {
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(out[0].zoom, *c.found_zoom) << c.name;
        const int up = 10 - *c.found_zoom;
        EXPECT_EQ(out[0].tile, answers[0]) << c.name;
        EXPECT_EQ(out[0].tile_area, fb_box(600 >> up, 300 >> up, *c.found_zoom)) << c.name;
    }
}

TEST_F(Fallback, AtTheMinZoomOnlyCachedChildrenAppear) {
    // No ancestor is searched (the parent is cached); missing children leave
    // their quarters empty.
    const FallbackContext ctx = raster(5, 18);
    put(ctx, {5, 6, 4});
    const SharedAnswer north_west = put(ctx, {20, 24, 6});
    const SharedAnswer south_west = put(ctx, {20, 25, 6});
    std::vector<TileDraw> out;
    fallback_draws(ctx, out, PlacedTile{10, {10, 12, 5}});
    ASSERT_EQ(out.size(), 2u);
    fb_expect_draw(out[0], north_west, fb_box(20, 24, 6), fb_box(20, 24, 6), 6, "north-west");
    fb_expect_draw(out[1], south_west, fb_box(20, 25, 6), fb_box(20, 25, 6), 6, "south-west");
}

TEST_F(Fallback, WorldCopyWestOfTheAntimeridianKeepsItsPlace) {
    const FallbackContext ctx = vector();
    const SharedAnswer z1 = put(ctx, {1, 0, 1});
    std::vector<TileDraw> out;
    // Column -1 at zoom 2 shows tile x = 3, one world to the west. Its parent is x = 3 >> 1 = 1,
    // but the column has to round down to -1, not to 0, or the ancestor would be drawn a whole
    // world too far east.
    fallback_draws(ctx, out, PlacedTile{-1, {3, 1, 2}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tile, z1);
    EXPECT_EQ(out[0].tile_area,
              (MercatorBox{-40075016.685578488, 0, -20037508.342789244, 20037508.342789244}));
    EXPECT_EQ(out[0].clip_area, fb_box(-1, 1, 2));

    // Children of a west copy: columns 2c and 2c + 1.
    out.clear();
    const FallbackContext r = raster();
    // Child x is 2 * 3 + 1 = 7 while its column is 2 * -1 + 1 = -1. The address comes from the
    // first number and the ground from the second.
    const SharedAnswer child = put(r, {7, 2, 3});
    fallback_draws(r, out, PlacedTile{-1, {3, 1, 2}});
    ASSERT_EQ(out.size(), 4u);  // the zoom-1 ancestor fills the other quarters
    fb_expect_draw(out[1], child, fb_box(-1, 2, 3), fb_box(-1, 2, 3), 3, "north-east child");
    fb_expect_draw(out[0], z1, out[0].tile_area, fb_box(-2, 2, 3), 1, "north-west quarter");
}

TEST_F(Fallback, TemplateChosenByTheTilesOwnAddress) {
    FallbackContext ctx = vector();
    ctx.templates = {kFbPrefix + "a/{z}/{x}/{y}", kFbPrefix + "b/{z}/{x}/{y}"};
    // The template depends on the tile, so it has to be worked out again for each ancestor. The
    // search would miss a cached tile if it kept the template of the hole.
    EXPECT_EQ(source_tile_address(ctx.templates, {2, 3, 3}), kFbPrefix + "b/3/2/3");
    EXPECT_EQ(source_tile_address(ctx.templates, {2, 4, 3}), kFbPrefix + "a/3/2/4");
    // Cached under the other template: not this source's tile.
    cache::request(kFbPrefix + "a/3/2/3", AnswerKind::Picture);
    std::vector<TileDraw> out;
    fallback_draws(ctx, out, PlacedTile{10, {10, 12, 5}});
    EXPECT_TRUE(out.empty());
    const SharedAnswer right = put(ctx, {2, 3, 3});
    fallback_draws(ctx, out, PlacedTile{10, {10, 12, 5}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tile, right);
}

TEST_F(Fallback, NothingCachedGivesNothingAndQueuesNothing) {
    // The third context has no templates, so no address can be formed from it. It has to give an
    // empty result instead of picking from an empty list.
    for (const FallbackContext& ctx : {raster(), vector(), FallbackContext{0, 18, {}, true}}) {
        std::vector<TileDraw> out;
        fallback_draws(ctx, out, PlacedTile{10, {10, 12, 5}});
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(jobs.load(), 0);
    // A search that misses must not leave an entry behind, or repeated drawing of an empty area
    // would fill the cache.
    EXPECT_EQ(cache::entry_count(), 0u);
    EXPECT_EQ(cache::pending(), 0u);
}

TEST_F(Fallback, ChildAddressesSaturateAtTheLastIndex) {
    // A max zoom of 255 keeps the zoom-40 tile below it, so its children are looked at.
    const FallbackContext ctx = raster(0, 255);
    // The largest 32-bit index. Its children would be 8589934590 and 8589934591, which don't fit
    // in 32 bits. Both are held at this value in x and in y; wrapping round would name tiles
    // elsewhere in the world.
    const std::uint32_t last = 4294967295u;
    const SharedAnswer corner = put(ctx, {last, last, 41});
    std::vector<TileDraw> out;
    fallback_draws(ctx, out, PlacedTile{last, {last, last, 40}});
    ASSERT_EQ(out.size(), 4u);  // all four children are that one tile
    for (const TileDraw& d : out) {
        EXPECT_EQ(d.tile, corner);
        EXPECT_EQ(d.zoom, 41);
    }
}

}  // namespace fallback_test_h5
}  // namespace orvella::tiles::draw
