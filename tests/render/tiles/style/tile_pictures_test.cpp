// Styled tile pictures (sizes, bounds and padding, many tiles on workers in
// list order), the compositing of tile pictures onto a frame (exact integer
// copy and resampling), and sprite patterns fixed to the world origin.
#include "render/tiles/style/tile_pictures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "style_paint_fixture.hpp"
#include "tiles/vector/sprite.hpp"

namespace orvella::render::style_paint_h5 {

using nlohmann::json;

// The RGBA bytes of pixel (x, y) of a tile picture.
PremulPixel tp_at(const TilePicture& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * p.picture.width + x) * 4;
    return PremulPixel{p.picture.pixels[i], p.picture.pixels[i + 1], p.picture.pixels[i + 2],
                       p.picture.pixels[i + 3]};
}

double tp_side(std::uint8_t z) {
    return kSpWorld / std::exp2(z);
}

tiles::PlacedTile tp_tile(std::int64_t column, std::uint32_t y, std::uint8_t z) {
    const auto wrap = static_cast<std::uint32_t>(((column % (1ll << z)) + (1ll << z)) % (1ll << z));
    return tiles::PlacedTile{column, tiles::TileAddress{wrap, y, z}};
}

TEST_F(StylePaintTest, TilePictureSidesAndBackground) {
    const auto style = style_of(json::array(
        {{{"id", "bg"}, {"type", "background"}, {"paint", {{"background-color", "#336699"}}}}}));
    EXPECT_FALSE(draw_styled_tile(style, tp_tile(0, 0, 0), 0, 1.0, 1.0f, 0).has_value());
    EXPECT_FALSE(draw_styled_tile(style, tp_tile(0, 0, 0), 536870912, 1.0, 1.0f, 0).has_value());
    const auto one = draw_styled_tile(style, tp_tile(0, 0, 0), 1, tp_side(0), 1.0f, 0);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->picture.width, 1u);
    EXPECT_EQ(one->picture.height, 1u);
    ASSERT_EQ(one->picture.pixels.size(), 4u);
    EXPECT_EQ(tp_at(*one, 0, 0), (PremulPixel{0x33, 0x66, 0x99, 255}));
    EXPECT_FALSE(one->incomplete);
}

TEST_F(StylePaintTest, TilePicturesAreDrawnInListOrderByWorkers) {
    // Tile x of row 3 at zoom 3 holds one polygon over the whole tile whose
    // red channel is 30 × x; a column of -1 is the copy of column 7.
    std::vector<tiles::PlacedTile> list;
    for (std::uint32_t x = 0; x < 8; ++x) {
        serve(3, x, 3,
              {{"a", {{3, {sp_rect(-64, -64, 4160, 4160)}, {{"c", static_cast<double>(x)}}}}}});
        list.push_back(tp_tile(x, 3, 3));
    }
    list.push_back(tp_tile(-1, 3, 3));
    const auto style = style_of(json::array(
        {{{"id", "f"},
          {"type", "fill"},
          {"source", "v"},
          {"source-layer", "a"},
          {"paint",
           {{"fill-color",
             json::array({"rgb", json::array({"*", json::array({"get", "c"}), 30}), 0, 0})}}}}}));
    const double mpp = tp_side(3) / 512;
    // The first pass starts the fetches; what is still loading marks the
    // picture incomplete.
    for (const auto& t : list) draw_styled_tile(style, t, 512, mpp, 1.0f, 0);
    const auto pictures = draw_styled_tiles(style, list, 512, mpp, 1.0f, 0);
    ASSERT_EQ(pictures.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_TRUE(pictures[i].has_value()) << i;
        EXPECT_FALSE(pictures[i]->incomplete);
        const auto red = static_cast<std::uint8_t>(30 * (i == 8 ? 7 : i));
        EXPECT_EQ(tp_at(*pictures[i], 256, 256), (PremulPixel{red, 0, 0, 255})) << i;
        EXPECT_EQ(tp_at(*pictures[i], 0, 511), (PremulPixel{red, 0, 0, 255})) << i;
        // The same bytes as a picture drawn on its own.
        const auto alone = draw_styled_tile(style, list[i], 512, mpp, 1.0f, 0);
        ASSERT_TRUE(alone.has_value());
        EXPECT_EQ(alone->picture.pixels, pictures[i]->picture.pixels) << i;
    }
}

TEST_F(StylePaintTest, PaddingDrawsWhatNeighboursReachIn) {
    // A circle of radius 10 centred 5 pixels into the east neighbour.
    serve(3, 3, 3, {{"p", {{1, {{{40, 2048}}}, {}}}}});
    const auto style = style_of(json::array({{{"id", "c"},
                                              {"type", "circle"},
                                              {"source", "v"},
                                              {"source-layer", "p"},
                                              {"paint", {{"circle-radius", 10}}}}}));
    const double mpp = tp_side(3) / 512;
    draw_styled_tile(style, tp_tile(2, 3, 3), 512, mpp, 1.0f, 16);
    const auto padded = draw_styled_tile(style, tp_tile(2, 3, 3), 512, mpp, 1.0f, 16);
    ASSERT_TRUE(padded.has_value());
    EXPECT_EQ(tp_at(*padded, 510, 256).a, 255);
    EXPECT_EQ(tp_at(*padded, 500, 256).a, 0);
}

// ---- compositing ----

tiles::SourceTile tp_picture_tile(std::uint32_t w, std::uint32_t h,
                                  const std::vector<std::uint8_t>& rgba, std::uint8_t z = 2) {
    auto answer = std::make_shared<tiles::CachedAnswer>();
    answer->value = tiles::PictureAnswer{rgba, w, h};
    const auto box = tiles::tile_box(1, 1, z);
    return tiles::SourceTile{answer, box, box, z};
}

// The frame view of a tile at `pixels` frame pixels across.
tiles::PaintView tp_frame_view(const tiles::SourceTile& t, double pixels) {
    return tiles::PaintView{t.tile_area.west, t.tile_area.north,
                            (t.tile_area.east - t.tile_area.west) / pixels, 1};
}

TEST(TilePictureComposite, SameScaleIsAnExactIntegerCopy) {
    struct Case {
        std::array<std::uint8_t, 4> source;
        float opacity;
        PremulPixel want;
    };
    const Case cases[] = {
        {{128, 0, 0, 128}, 1.0f, {128, 0, 127, 255}}, {{128, 0, 0, 128}, 0.5f, {64, 0, 191, 255}},
        {{10, 20, 30, 255}, 1.0f, {10, 20, 30, 255}}, {{10, 20, 30, 255}, 3.0f, {10, 20, 30, 255}},
        {{200, 0, 0, 0}, 1.0f, {0, 0, 255, 255}},     // transparent: skipped
        {{128, 0, 0, 128}, -1.0f, {0, 0, 255, 255}},  // no opacity
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> rgba;
        for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), c.source.begin(), c.source.end());
        const auto tile = tp_picture_tile(4, 4, rgba);
        auto frame = *Pixmap::create(4, 4);
        frame.fill(map::Color{0, 0, 255, 255});
        composite_tile_picture(frame, tile, tp_frame_view(tile, 4), c.opacity);
        EXPECT_EQ(frame.pixel(1, 2), c.want) << int(c.source[0]) << " " << c.opacity;
    }
}

TEST(TilePictureComposite, ScaledPicturesAreResampled) {
    // 2 × 2 quadrants drawn over 4 × 4 frame pixels.
    const std::vector<std::uint8_t> rgba = {255, 0, 0,   255, 0,   255, 0,   255,
                                            0,   0, 255, 255, 255, 255, 255, 255};
    const auto tile = tp_picture_tile(2, 2, rgba);
    auto frame = *Pixmap::create(4, 4);
    composite_tile_picture(frame, tile, tp_frame_view(tile, 4), 1.0f);
    const auto near = [](PremulPixel got, PremulPixel want) {
        return std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 &&
               std::abs(got.b - want.b) <= 2 && std::abs(got.a - want.a) <= 2;
    };
    EXPECT_TRUE(near(frame.pixel(0, 0), {255, 0, 0, 255}));
    EXPECT_TRUE(near(frame.pixel(3, 0), {0, 255, 0, 255}));
    EXPECT_TRUE(near(frame.pixel(0, 3), {0, 0, 255, 255}));
    EXPECT_TRUE(near(frame.pixel(3, 3), {255, 255, 255, 255}));
    // Between texels: a mix of red and green.
    EXPECT_GT(frame.pixel(1, 0).g, 20);
    EXPECT_GT(frame.pixel(1, 0).r, 120);

    // Half opacity, and only within the clip square (its west half).
    auto half = *Pixmap::create(4, 4);
    auto clipped = tile;
    clipped.clip_area.east = (clipped.clip_area.west + clipped.clip_area.east) / 2;
    composite_tile_picture(half, clipped, tp_frame_view(tile, 4), 0.5f);
    EXPECT_NEAR(half.pixel(0, 0).a, 128, 2);
    EXPECT_NEAR(half.pixel(1, 3).a, 128, 2);
    EXPECT_EQ(half.pixel(2, 0).a, 0);
    EXPECT_EQ(half.pixel(3, 3).a, 0);
}

// A scale within 0.01 of 1 copies source pixels as they are; beyond it the
// picture is resampled, which mixes neighbouring stripes.
TEST(TilePictureComposite, CopiedWithinAHundredthOfScaleOne) {
    struct Case {
        double frame_pixels;  // across the tile; the picture is 100 wide
        bool mixed;
    };
    const Case cases[] = {{100.5, false}, {102, true}};
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 100; ++x) {
            const std::uint8_t v = x % 2 ? 255 : 0;
            rgba.insert(rgba.end(), {v, v, v, 255});
        }
    const auto tile = tp_picture_tile(100, 4, rgba);
    for (const Case& c : cases) {
        auto frame = *Pixmap::create(100, 2);
        composite_tile_picture(frame, tile, tp_frame_view(tile, c.frame_pixels), 1.0f);
        int between = 0;
        for (std::uint32_t x = 0; x < 100; ++x) {
            const auto r = frame.pixel(x, 1).r;
            if (r != 0 && r != 255) ++between;
        }
        EXPECT_EQ(between > 0, c.mixed) << c.frame_pixels << ": " << between << " mixed pixels";
    }
}

// A resampled picture partly in the frame draws the same pixels as where
// the whole of it is in the frame (within the rasteriser's fixed-point
// rounding of the moved pattern; neighbouring source pixels differ by far
// more).
TEST(TilePictureComposite, PartOfAScaledPictureMatchesTheWhole) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const auto r = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
            const auto g = static_cast<std::uint8_t>((x * 5 + y * 53) % 256);
            rgba.insert(rgba.end(), {r, g, 0, 255});
        }
    const auto tile = tp_picture_tile(64, 64, rgba);
    const tiles::PaintView whole_view = tp_frame_view(tile, 96);
    auto whole = *Pixmap::create(96, 96);
    composite_tile_picture(whole, tile, whole_view, 1.0f);
    tiles::PaintView part_view = whole_view;
    part_view.origin_x += 50 * whole_view.resolution;
    part_view.origin_y -= 30 * whole_view.resolution;
    auto part = *Pixmap::create(40, 40);
    composite_tile_picture(part, tile, part_view, 1.0f);
    int differing = 0;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            const PremulPixel a = part.pixel(x, y), b = whole.pixel(x + 50, y + 30);
            if (std::abs(a.r - b.r) > 3 || std::abs(a.g - b.g) > 3 || a.a != b.a) ++differing;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(part.pixel(39, 39).a, 255);
}

TEST(TilePictureComposite, OtherContentOrUnusableViewsDrawNothing) {
    const std::vector<std::uint8_t> rgba(16 * 4, 255);
    auto tile = tp_picture_tile(4, 4, rgba);
    auto frame = *Pixmap::create(4, 4);
    auto view = tp_frame_view(tile, 4);
    view.resolution = 0;
    composite_tile_picture(frame, tile, view, 1.0f);
    EXPECT_EQ(frame.pixel(1, 1).a, 0);
    auto vector = std::make_shared<tiles::CachedAnswer>();
    vector->value = tiles::VectorTileAnswer{};
    tile.tile = vector;
    composite_tile_picture(frame, tile, tp_frame_view(tile, 4), 1.0f);
    EXPECT_EQ(frame.pixel(1, 1).a, 0);
}

// ---- sprite patterns ----

TEST_F(StylePaintTest, PatternsKeepTheirPlaceToTheWorldOrigin) {
    tiles::clear_sprite_cache();
    {
        // A 5 × 1 icon: one red pixel, four blue.
        std::vector<std::uint8_t> icon = {255, 0, 0, 255};
        for (int i = 0; i < 4; ++i) icon.insert(icon.end(), {0, 0, 255, 255});
        const auto raw = tiles::cache::raw_picture(5, 1, icon);
        const std::string index =
            R"({"stripe": {"x": 0, "y": 0, "width": 5, "height": 1, "pixelRatio": 1}})";
        std::lock_guard lock(mu);
        served[kSpPrefix + "sprite.png"] = std::string(raw.begin(), raw.end());
        served[kSpPrefix + "sprite.json"] = index;
    }
    // Polygons whose top edge runs along row 2.5 of the picture.
    serve(2, 1, 1, {{"a", {{3, {sp_rect(-64, 20, 4160, 4160)}, {}}}}});
    serve(2, 2, 1, {{"a", {{3, {sp_rect(-64, 20, 4160, 4160)}, {}}}}});
    const json sprite = {{"sprite", kSpPrefix + "sprite"}};
    // The picture starts one pixel east of tile (1, 1): the world origin
    // falls on picture column 511, so red lies on the columns x ≡ 1 (mod 5)
    // of both tiles, not on those of either tile's own corner.
    tiles::PaintView v = view_of(2, 1, 1);
    v.origin_x += v.resolution;
    Pixmap pm = sp_picture(1000, 8);
    const auto style = style_of(
        json::array({{{"id", "p"},
                      {"type", "fill"},
                      {"source", "v"},
                      {"source-layer", "a"},
                      {"paint", {{"fill-pattern", "stripe"}, {"fill-outline-color", "#00ff00"}}}}}),
        sprite);
    paint(pm, style, v);
    for (std::uint32_t x : {1u, 6u, 11u, 506u, 511u, 516u, 991u}) {
        EXPECT_EQ(pm.pixel(x, 4), (PremulPixel{255, 0, 0, 255})) << x;
        EXPECT_EQ(pm.pixel(x + 1, 4), (PremulPixel{0, 0, 255, 255})) << x + 1;
    }
    // The outline is solid over the pattern.
    EXPECT_GT(pm.pixel(100, 2).g, 150);
    EXPECT_GT(pm.pixel(700, 2).g, 150);
    // At pixel ratio 2 the plain sheet's icon is drawn twice as large: a
    // period of 10 pixels, the world origin on column 1023 (offset 3), so
    // red around columns 3..4 and 13..14, blue around 8..9.
    tiles::PaintView hd = view_of(2, 1, 1, 2.0f);
    hd.origin_x += hd.resolution;
    Pixmap big = sp_picture(1000, 12);
    paint(big, style, hd);
    for (std::uint32_t x : {3u, 4u, 13u, 14u, 503u}) EXPECT_GT(big.pixel(x, 9).r, 150) << x;
    for (std::uint32_t x : {8u, 9u, 18u, 508u})
        EXPECT_EQ(big.pixel(x, 9), (PremulPixel{0, 0, 255, 255})) << x;
    // An icon the sheet lacks: neither fill nor outline.
    const auto missing = style_of(
        json::array(
            {{{"id", "p"},
              {"type", "fill"},
              {"source", "v"},
              {"source-layer", "a"},
              {"paint", {{"fill-pattern", "nothing"}, {"fill-outline-color", "#00ff00"}}}}}),
        sprite);
    Pixmap none = sp_picture(1000, 8);
    paint(none, missing, v);
    for (std::uint32_t x : {0u, 4u, 510u, 511u, 512u, 900u}) {
        EXPECT_EQ(none.pixel(x, 4).a, 0) << x;
        EXPECT_EQ(none.pixel(x, 2).a, 0) << x;
    }
    tiles::clear_sprite_cache();
}

}  // namespace orvella::render::style_paint_h5
