// Painting the layers of a map style: layer choice, backgrounds, fills with
// holes and their opacity, lines cut at tile edges and their dashes, circles
// drawn by the tile holding them, raster tiles, feature boxes and the cap on
// symbol candidates. Tiles are real protobuf bytes served through the cache.
#include "render/tiles/style/style_paint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "style_paint_fixture.hpp"

namespace orvella::render::style_paint_h5 {

using nlohmann::json;

// Checks how a map style is turned into pixels, from small pure steps up to whole layers. The
// first tests call the zoom, colour and clipping functions directly with tables of inputs. The
// fixture tests serve tile content by zoom, column and row, build a style from JSON, paint it
// through a view placed at a tile's corner and read single pixels back with this helper. Tile
// coordinates run to 4096 over 512 picture pixels at pixel ratio 1, so 8 units make one pixel. The
// box tests share one feature box cache, so they clear it before counting its entries.
PremulPixel sp_at(const Pixmap& pm, std::uint32_t x, std::uint32_t y) {
    return pm.pixel(x, y);
}

// The zoom is the base-2 logarithm of 78271.517 over resolution times ratio, held to 0..24. At
// resolution 78271.517 and ratio 2 the quotient is 1/2, whose logarithm of -1 is raised to 0;
// 1e-12 would give far more than 24 and is cut there. A resolution of zero gives 0 rather than an
// infinite zoom.
TEST(StylePaintZoom, FollowsResolutionAndPixelRatio) {
    struct Case {
        double resolution;
        float ratio;
        float zoom;
    };
    const Case cases[] = {
        {78271.517, 1.0f, 0.0f},     {78271.517 / 2, 1.0f, 1.0f}, {78271.517, 2.0f, 0.0f},
        {78271.517 / 2, 2.0f, 0.0f}, {0.0, 1.0f, 0.0f},           {78271.517 / 1024, 1.0f, 10.0f},
        {1e-12, 1.0f, 24.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(style_zoom(c.resolution, c.ratio), c.zoom, 1e-4)
            << c.resolution << " " << c.ratio;
    }
}

// Opacity is held to 0..1 before it scales the alpha, and the product is rounded: 255 × 0.5 =
// 127.5 becomes 128. An opacity of 7 therefore leaves the alpha at 255, and -1 gives 0. NaN counts
// as 0, which matters because a plain comparison with the bounds would let it through. The colour
// channels stay unmultiplied here.
TEST(StylePaintColor, AlphaTimesOpacityClamped) {
    struct Case {
        tiles::StyleColor colour;
        float opacity;
        map::Color want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{255, 0, 0, 255}, 0.5f, {255, 0, 0, 128}},   {{255, 0, 0, 255}, 7.0f, {255, 0, 0, 255}},
        {{10, 20, 30, 128}, 1.0f, {10, 20, 30, 128}}, {{10, 20, 30, 255}, -1.0f, {10, 20, 30, 0}},
        {{10, 20, 30, 255}, nan, {10, 20, 30, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(paint_color(c.colour, c.opacity), c.want) << c.opacity;
}

// A line is cut into one piece per visit to the rectangle, and each piece carries its distance
// from the start of the uncut line. In the second case the line leaves at (10, 0) and returns at
// (10, 30) after 20 + 30 + 10 = 60 pixels, so the second piece starts at 60.
TEST(StylePaintClip, PolylinePiecesAndTheirDistances) {
    struct Case {
        const char* what;
        std::vector<PaintPoint> line;
        PixelRect rect;
        std::vector<std::vector<PaintPoint>> pieces;
        // Distance along the uncut line at which the piece of the same index begins; it must have
        // as many entries as there are pieces.
        std::vector<float> starts;
    };
    const Case cases[] = {
        {"inside", {{1, 1}, {5, 1}, {5, 5}}, {0, 0, 10, 10}, {{{1, 1}, {5, 1}, {5, 5}}}, {0}},
        {"leaves and comes back",
         {{0, 0}, {20, 0}, {20, 30}, {0, 30}},
         {-1, -1, 10, 40},
         {{{0, 0}, {10, 0}}, {{10, 30}, {0, 30}}},
         {0, 60}},
        {"enters late", {{-10, 5}, {10, 5}}, {0, 0, 10, 10}, {{{0, 5}, {10, 5}}}, {10}},
        {"touches a corner only",
         {{-5, 5}, {5, -5}},
         {0, 0, 10, 10},
         {{{0, 0}, {0, 0}}},
         {7.0710678f}},
        {"one point", {{1, 1}}, {0, 0, 10, 10}, {}, {}},
        {"wholly outside", {{20, 20}, {30, 30}}, {0, 0, 10, 10}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plain = clip_polyline(c.line, c.rect);
        // A fatal check, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(plain.size(), c.pieces.size());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            ASSERT_EQ(plain[i].points.size(), c.pieces[i].size());
            for (std::size_t k = 0; k < c.pieces[i].size(); ++k) {
                EXPECT_NEAR(plain[i].points[k].x, c.pieces[i][k].x, 1e-4);
                EXPECT_NEAR(plain[i].points[k].y, c.pieces[i][k].y, 1e-4);
            }
            EXPECT_NEAR(plain[i].start, c.starts[i], 1e-3);
        }
    }
}

TEST(StylePaintClip, RingsAreCutToTheRectangle) {
    // A square reaching across the right edge is cut at it.
    const std::vector<PaintPoint> ring{{2, 2}, {14, 2}, {14, 8}, {2, 8}};
    const auto cut = clip_ring(ring, {0, 0, 10, 10});
    float max_x = 0, min_x = 100;
    for (const auto& p : cut) max_x = std::max(max_x, p.x), min_x = std::min(min_x, p.x);
    EXPECT_FLOAT_EQ(max_x, 10);
    EXPECT_FLOAT_EQ(min_x, 2);
    // The two right corners move from x = 14 to x = 10 and no other point is added. The first
    // point is not repeated at the end, so the ring is closed only by implication.
    EXPECT_EQ(cut.size(), 4u);
    // Wholly outside: nothing left.
    EXPECT_TRUE(
        clip_ring(std::vector<PaintPoint>{{20, 20}, {30, 20}, {30, 30}}, {0, 0, 10, 10}).empty());
}

// Without a colour the background is opaque black, and its opacity is clamped as for the other
// layers. The background needs no source or tile, so nothing is served here.
TEST_F(StylePaintTest, BackgroundColourAndOpacity) {
    struct Case {
        json paint;
        PremulPixel want;
    };
    const Case cases[] = {
        {json::object(), {0, 0, 0, 255}},
        {{{"background-opacity", 2}}, {0, 0, 0, 255}},
        {{{"background-opacity", -1}}, {0, 255, 0, 255}},  // transparent paint: unchanged
        {{{"background-color", "#0000ff"}}, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paint.dump());
        const auto style =
            style_of(json::array({{{"id", "bg"}, {"type", "background"}, {"paint", c.paint}}}));
        Pixmap pm = sp_picture(8, 8);
        // Filling with green first tells a layer that painted nothing from one that painted
        // transparent black over the picture.
        pm.fill(map::Color{0, 255, 0, 255});
        paint(pm, style, view_of(2, 1, 1));
        EXPECT_EQ(sp_at(pm, 3, 3), c.want);
        EXPECT_EQ(sp_at(pm, 7, 7), c.want);
    }
}

TEST_F(StylePaintTest, ModesChooseLayers) {
    // The point sits in the middle of the tile, and its "name" property is what the symbol layer's
    // text-field resolves to, giving the label a text to place.
    serve(2, 1, 1, {{"pts", {{1, {{{2048, 2048}}}, {{"name", std::string("Here")}}}}}});
    const auto style = style_of(json::array(
        {{{"id", "bg"}, {"type", "background"}, {"paint", {{"background-color", "#ff0000"}}}},
         {{"id", "s"},
          {"type", "symbol"},
          {"source", "v"},
          {"source-layer", "pts"},
          {"layout", {{"text-field", "{name}"}}}}}));
    const auto v = view_of(2, 1, 1);
    {
        Pixmap pm = sp_picture();
        const auto got = paint(pm, style, v, PaintMode::SymbolsOnly);
        // The background is first in the style and covers the whole picture, so an alpha of 0
        // shows that the mode skipped the layer itself, not just a part of it.
        EXPECT_EQ(sp_at(pm, 10, 10).a, 0) << "symbols only paints no background";
        EXPECT_FALSE(got.candidates.empty());
    }
    {
        Pixmap pm = sp_picture();
        const auto got = paint(pm, style, v, PaintMode::AllButSymbols);
        EXPECT_EQ(sp_at(pm, 10, 10), (PremulPixel{255, 0, 0, 255}));
        EXPECT_TRUE(got.candidates.empty());
    }
    {
        // Without a picture only symbol layers do anything.
        tiles::SymbolCollector collector;
        paint_style_layers(nullptr, 512, 512, area_of(sp_picture(), v), style, v, PaintMode::All,
                           collector);
        EXPECT_FALSE(collector.candidates.empty());
    }
}

// A layer is drawn when minzoom <= zoom < maxzoom. With 5 and 10, zoom 5 draws and zoom 10 does
// not, so two layers meeting at 10 would never both be drawn there.
TEST_F(StylePaintTest, LayerZoomRangeIsHalfOpen) {
    const auto style = style_of(
        json::array({{{"id", "bg"}, {"type", "background"}, {"minzoom", 5}, {"maxzoom", 10}}}));
    for (const auto& [zoom, drawn] :
         std::vector<std::pair<double, bool>>{{4.9, false}, {5, true}, {9.99, true}, {10, false}}) {
        Pixmap pm = sp_picture(4, 4);
        // The resolution is worked back from the wanted zoom: at pixel ratio 1 the world is 512 ×
        // 2^zoom pixels wide, which makes the style zoom equal to the table's value, fractions
        // included.
        const tiles::PaintView v{0, 0, kSpWorld / 512 / std::exp2(zoom), 1};
        tiles::SymbolCollector collector;
        paint_style_layers(&pm, 4, 4, area_of(pm, v), style, v, PaintMode::All, collector);
        EXPECT_EQ(sp_at(pm, 1, 1).a, drawn ? 255 : 0) << zoom;
    }
}

TEST_F(StylePaintTest, PolygonHolesStayOpen) {
    // Both rings wound the same way: even-odd still opens the hole.
    serve(
        2, 1, 1,
        {{"shapes", {{3, {sp_rect(512, 512, 3584, 3584), sp_rect(1536, 1536, 2560, 2560)}, {}}}}});
    const auto style = style_of(json::array({{{"id", "f"},
                                              {"type", "fill"},
                                              {"source", "v"},
                                              {"source-layer", "shapes"},
                                              {"paint", {{"fill-color", "#ff0000"}}}}}));
    Pixmap pm = sp_picture();
    paint(pm, style, view_of(2, 1, 1));
    // The outer ring covers pixels 64..448 and the hole 192..320. So 100 lies in the fill, 256 in
    // the hole, and 20 and 460 lie beyond the outer ring on either side.
    EXPECT_EQ(sp_at(pm, 100, 100), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(sp_at(pm, 256, 256).a, 0);
    EXPECT_EQ(sp_at(pm, 20, 20).a, 0);
    EXPECT_EQ(sp_at(pm, 460, 460).a, 0);
}

// The square covers pixels 64..448, so the fills that draw reach the probe at 256. Half opacity
// shows premultiplied output: red 255 at alpha 128 is stored as 128. An extrusion takes its own
// colour key, ignoring fill-color, and its height moves nothing. The feature has no "kind"
// property, so the equality filter rejects it.
TEST_F(StylePaintTest, FillColourOpacityAndFlatExtrusions) {
    serve(2, 1, 1, {{"shapes", {{3, {sp_rect(512, 512, 3584, 3584)}, {}}}}});
    struct Case {
        json layer;
        PremulPixel want;
    };
    const Case cases[] = {
        {{{"type", "fill"}, {"paint", {{"fill-color", "#ff0000"}, {"fill-opacity", 0.5}}}},
         {128, 0, 0, 128}},
        {{{"type", "fill"}, {"paint", {{"fill-color", "#ff0000"}, {"fill-opacity", 7}}}},
         {255, 0, 0, 255}},
        {{{"type", "fill-extrusion"},
          {"paint",
           {{"fill-color", "#ff0000"},
            {"fill-extrusion-color", "#0000ff"},
            {"fill-extrusion-height", 90}}}},
         {0, 0, 255, 255}},
        {{{"type", "fill"},
          {"filter", json::array({"==", "kind", "other"})},
          {"paint", {{"fill-color", "#ff0000"}}}},
         {0, 0, 0, 0}},
        {{{"type", "fill"}, {"paint", {{"fill-pattern", "dots"}}}}, {0, 0, 0, 0}},  // no sprite
        {{{"type", "line"}, {"paint", {{"line-pattern", "dots"}, {"line-width", 40}}}},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer.dump());
        json layer = c.layer;
        // The keys common to the cases are added to a copy, which keeps the table entries down to
        // what differs.
        layer["id"] = "x", layer["source"] = "v", layer["source-layer"] = "shapes";
        Pixmap pm = sp_picture();
        paint(pm, style_of(json::array({layer})), view_of(2, 1, 1));
        const PremulPixel got = sp_at(pm, 256, 256);
        EXPECT_NEAR(got.r, c.want.r, 1);
        EXPECT_NEAR(got.g, c.want.g, 1);
        EXPECT_NEAR(got.b, c.want.b, 1);
        EXPECT_NEAR(got.a, c.want.a, 1);
    }
}

TEST_F(StylePaintTest, FeaturesAreDrawnOnlyByTheTileHoldingThem) {
    // The left tile's polygon and line reach 128 pixels into its buffer; the
    // right tile carries nothing, so nothing lands right of the edge.
    serve(2, 1, 1,
          {{"shapes",
            {{3, {sp_rect(1024, 512, 5120, 1536)}, {}}, {2, {{{1024, 3072}, {5120, 3072}}}, {}}}}});
    const auto style =
        style_of(json::array({{{"id", "f"},
                               {"type", "fill"},
                               {"source", "v"},
                               {"source-layer", "shapes"},
                               {"paint", {{"fill-color", "#ff0000"}}}},
                              {{"id", "l"},
                               {"type", "line"},
                               {"source", "v"},
                               {"source-layer", "shapes"},
                               {"paint", {{"line-color", "#0000ff"}, {"line-width", 6}}}}}));
    Pixmap pm = sp_picture(1024, 512);
    paint(pm, style, view_of(2, 1, 1));
    // The polygon spans rows 64..192 and columns 128..640 in the left tile's own coordinates, the
    // line runs along row 384. Column 511 is the last of the left tile and must be fully opaque,
    // while 512 must be empty: the cut leaves no soft edge that would show as a seam between
    // tiles.
    EXPECT_EQ(sp_at(pm, 505, 128), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(sp_at(pm, 511, 128), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(sp_at(pm, 512, 128).a, 0);
    EXPECT_EQ(sp_at(pm, 520, 128).a, 0);
    EXPECT_EQ(sp_at(pm, 505, 384), (PremulPixel{0, 0, 255, 255}));
    EXPECT_EQ(sp_at(pm, 511, 384), (PremulPixel{0, 0, 255, 255}));
    EXPECT_EQ(sp_at(pm, 512, 384).a, 0);
}

// Dash lengths are multiples of the line width, measured from the line's start at pixel 10. Width
// 3 with [2, 1] gives 6 on and 3 off: on from 10 to 16, off to 19, on again to 25. A single entry
// [2] is used for both dash and gap, 6 on and 6 off. A list that is all zeros or holds a negative
// value leaves the line solid, and a width of zero or less draws nothing.
TEST_F(StylePaintTest, WidthsAndDashLengths) {
    // A horizontal line from pixel 10 to 410 along row 256; butt caps.
    serve(2, 1, 1, {{"lines", {{2, {{{80, 2052}, {3280, 2052}}}, {}}}}});
    struct Case {
        json paint;
        std::vector<int> on, off;  // pixel columns on row 256
    };
    const Case cases[] = {
        {{{"line-width", 3}, {"line-dasharray", {2, 1}}},
         {13, 19 + 3, 10 + 9 * 20 + 2},
         {17, 26, 10 + 9 * 20 + 7}},
        {{{"line-width", 3}, {"line-dasharray", {2}}}, {12, 24, 35}, {18, 29, 31}},
        // Dashes of 0.5 (raised from 0) every 2.5 pixels: 10, 12.5, 15, 17.5...
        {{{"line-width", 1}, {"line-dasharray", {0, 2}}}, {}, {11, 14, 16}},
        {{{"line-width", 3}, {"line-dasharray", {0, 0}}}, {12, 17, 26, 300}, {}},
        {{{"line-width", 3}, {"line-dasharray", {-1, 2}}}, {12, 17, 26, 300}, {}},
        {{{"line-width", 0}}, {}, {12, 17, 300}},
        {{{"line-width", -3}}, {}, {12, 17, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paint.dump());
        json p = c.paint;
        p["line-color"] = "#000000";
        const auto style = style_of(json::array({{{"id", "l"},
                                                  {"type", "line"},
                                                  {"source", "v"},
                                                  {"source-layer", "lines"},
                                                  {"paint", p}}}));
        Pixmap pm = sp_picture();
        paint(pm, style, view_of(2, 1, 1));
        // The limits of 200 and 60 leave room for partly covered pixels where a dash ends inside a
        // column.
        for (int x : c.on) EXPECT_GT(sp_at(pm, x, 256).a, 200) << "on at " << x;
        for (int x : c.off) EXPECT_LT(sp_at(pm, x, 256).a, 60) << "off at " << x;
    }
}

// A missing line-width means 1, unlike an explicit 0, which draws nothing. The line is centred on
// 256.5, so one pixel of width fills exactly row 256. The colour is left out as well and falls
// back to opaque black.
TEST_F(StylePaintTest, AbsentWidthIsOneStylePixel) {
    serve(2, 1, 1, {{"lines", {{2, {{{80, 2052}, {3280, 2052}}}, {}}}}});
    const auto style = style_of(
        json::array({{{"id", "l"}, {"type", "line"}, {"source", "v"}, {"source-layer", "lines"}}}));
    Pixmap pm = sp_picture();
    paint(pm, style, view_of(2, 1, 1));
    EXPECT_EQ(sp_at(pm, 100, 256).a, 255);
    EXPECT_EQ(sp_at(pm, 100, 255).a, 0);
    EXPECT_EQ(sp_at(pm, 100, 257).a, 0);
    // At pixel ratio 2 the same line is two pixels wide.
    Pixmap hd = sp_picture(1024, 1024);
    // With twice the pixels across the tile the centre line falls at 513, and a width of 2 covers
    // 512..514, that is rows 512 and 513.
    paint(hd, style, view_of(2, 1, 1, 2.0f));
    EXPECT_EQ(hd.pixel(200, 512).a, 255);
    EXPECT_EQ(hd.pixel(200, 513).a, 255);
    EXPECT_EQ(hd.pixel(200, 511).a, 0);
    EXPECT_EQ(hd.pixel(200, 514).a, 0);
}

// Both tiles hold the same line, starting at pixel 451, yet each measures its dashes from where
// the line enters it. If the right tile counted from 451 instead, pixel 512 would be at 61, which
// is 7 into the 9-pixel period: 512 and 513 would be off and 518 and 519 on, the opposite of what
// is checked below.
TEST_F(StylePaintTest, DashesStartAfreshWhereALineEntersATile) {
    // Left tile: from pixel 451 to beyond its right edge; right tile: from
    // beyond its left edge onwards. With [2, 1] at width 3 (6 on, 3 off) the
    // right tile starts on at 512, off at 518..520, on again at 521.
    serve(2, 1, 1, {{"lines", {{2, {{{3608, 2052}, {4096 + 800, 2052}}}, {}}}}});
    serve(2, 2, 1, {{"lines", {{2, {{{-488, 2052}, {2000, 2052}}}, {}}}}});
    const auto style =
        style_of(json::array({{{"id", "l"},
                               {"type", "line"},
                               {"source", "v"},
                               {"source-layer", "lines"},
                               {"paint", {{"line-width", 3}, {"line-dasharray", {2, 1}}}}}}));
    Pixmap pm = sp_picture(1024, 512);
    paint(pm, style, view_of(2, 1, 1));
    EXPECT_GT(sp_at(pm, 513, 256).a, 200);
    EXPECT_LT(sp_at(pm, 518, 256).a, 60);
    EXPECT_LT(sp_at(pm, 519, 256).a, 60);
    EXPECT_GT(sp_at(pm, 522, 256).a, 200);
    // The left tile's pattern from its own start: 451..456 on, 457..459 off.
    EXPECT_GT(sp_at(pm, 453, 256).a, 200);
    EXPECT_LT(sp_at(pm, 458, 256).a, 60);
}

// A tile owns centres from 0 up to but not including 4096 on both axes. The centre at x = 4096 is
// therefore left to the right tile, where the same point has x = 0. Without this rule translucent
// circles on shared edges would be blended twice.
TEST_F(StylePaintTest, CirclesAreDrawnByTheTileHoldingTheCentre) {
    // The same point at the shared edge in both tiles, half opaque: drawn once
    // it keeps alpha 128 (twice would give 192). A point on the left tile's
    // left edge is drawn; one on its bottom edge is left to the neighbour.
    serve(2, 1, 1, {{"pts", {{1, {{{4096, 2048}, {0, 1024}, {1024, 4096}}}, {}}}}});
    serve(2, 2, 1, {{"pts", {{1, {{{0, 2048}}}, {}}}}});
    const auto style =
        style_of(json::array({{{"id", "c"},
                               {"type", "circle"},
                               {"source", "v"},
                               {"source-layer", "pts"},
                               {"paint", {{"circle-opacity", 0.5}, {"circle-radius", 6}}}}}));
    // The extra rows below 512 bring the tile underneath into view. It holds no point, so the
    // circle centred on row 512 is absent altogether, also at row 510, which its radius of 6 would
    // reach.
    Pixmap pm = sp_picture(1024, 600);
    paint(pm, style, view_of(2, 1, 1));
    EXPECT_NEAR(sp_at(pm, 512, 256).a, 128, 1);
    EXPECT_NEAR(sp_at(pm, 2, 128).a, 128, 1);
    EXPECT_EQ(sp_at(pm, 128, 510).a, 0);
}

// The ring needs both a stroke colour and a stroke width, and a radius of 0 suppresses it along
// with the disc. It is centred on the circle's edge: radius 10 with width 4 puts it from 8 to 12,
// so column offsets 9 and 10 are red while 5 is still fill and 13 is empty. A radius of 300 is cut
// to a limit, since offset 250 is painted and 262 is not.
TEST_F(StylePaintTest, CircleRadiusAndRing) {
    serve(2, 1, 1, {{"pts", {{1, {{{2048, 2048}}}, {}}}}});
    struct Case {
        json paint;
        std::vector<std::pair<int, PremulPixel>> probes;  // pixel column on row 256
    };
    const PremulPixel black{0, 0, 0, 255}, red{255, 0, 0, 255}, none{};
    const Case cases[] = {
        {{{"circle-radius", 300}}, {{256 + 250, black}, {256 + 262, none}}},
        {{{"circle-radius", 0}, {"circle-stroke-color", "#ff0000"}, {"circle-stroke-width", 5}},
         {{256, none}, {257, none}}},
        {{{"circle-radius", 10}, {"circle-stroke-width", 4}}, {{256 + 8, black}, {256 + 11, none}}},
        {{{"circle-radius", 10}, {"circle-stroke-color", "#ff0000"}},
         {{256 + 8, black}, {256 + 11, none}}},
        {{{"circle-radius", 10}, {"circle-stroke-color", "#ff0000"}, {"circle-stroke-width", 4}},
         {{256 + 5, black}, {256 + 9, red}, {256 + 10, red}, {256 + 13, none}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paint.dump());
        const auto style = style_of(json::array({{{"id", "c"},
                                                  {"type", "circle"},
                                                  {"source", "v"},
                                                  {"source-layer", "pts"},
                                                  {"paint", c.paint}}}));
        // The picture is two tiles wide so that a circle may spread past column 512; otherwise the
        // probe at 518 would lie outside it.
        Pixmap pm = sp_picture(1024, 512);
        paint(pm, style, view_of(2, 1, 1));
        for (const auto& [x, want] : c.probes) EXPECT_EQ(sp_at(pm, x, 256), want) << x;
    }
}

TEST_F(StylePaintTest, RasterLayersCompositeTheirPictures) {
    std::vector<std::uint8_t> rgba(512 * 512 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = 200, rgba[i + 1] = 100, rgba[i + 2] = 0, rgba[i + 3] = 255;
    // The picture has as many pixels as the tile has on screen, so its first and last pixels can
    // be compared exactly at the two corners.
    serve_picture(2, 1, 1, 512, 512, rgba);
    const auto style = style_of(json::array({{{"id", "r"}, {"type", "raster"}, {"source", "r"}}}));
    Pixmap pm = sp_picture();
    paint(pm, style, view_of(2, 1, 1));
    EXPECT_EQ(sp_at(pm, 0, 0), (PremulPixel{200, 100, 0, 255}));
    EXPECT_EQ(sp_at(pm, 511, 511), (PremulPixel{200, 100, 0, 255}));
}

TEST_F(StylePaintTest, LayersOfOneSourceShareTilesAndBoxes) {
    serve(2, 1, 1, {{"shapes", {{3, {sp_rect(512, 512, 3584, 3584)}, {}}}}});
    const json f1 = {{"id", "a"}, {"type", "fill"}, {"source", "v"}, {"source-layer", "shapes"}};
    const json f2 = {{"id", "b"}, {"type", "fill"}, {"source", "v"}, {"source-layer", "shapes"}};
    const json f3 = {
        {"id", "c"}, {"type", "fill"}, {"source", "v"}, {"source-layer", "nothing-here"}};
    Pixmap pm = sp_picture();
    paint(pm, style_of(json::array({f1, f2, f3})), view_of(2, 1, 1));
    // Layers "a" and "b" read the same source layer of the same tile and share one entry. Layer
    // "c" names a source layer the tile lacks, and painting it adds no entry.
    EXPECT_EQ(feature_box_cache_size(), 1u);
    // The request counts are shared with the code that serves tiles, so they are read under the
    // lock.
    std::lock_guard lock(mu);
    // Each tile asked once however many layers use it.
    EXPECT_EQ(asked[sp_address(2, 1, 1)], 1);
}

// The cache holds one list of boxes for each pair of tile content and layer name, with one box per
// feature in feature order. Asking again returns the same list, not an equal copy. A layer the
// tile lacks gives an empty list that is cached too, which is why the count ends at 2.
TEST(StylePaintBoxes, BoxesPerFeatureAndNeverOfFreedContent) {
    clear_feature_box_cache();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto make = [](std::vector<tiles::TilePoint> points) {
        tiles::VectorTileLayer layer;
        layer.name = "l";
        tiles::VectorTileFeature f;
        f.geometry_type = tiles::TileGeometryType::LineString;
        f.points = std::move(points);
        f.part_ends = {static_cast<std::uint32_t>(f.points.size())};
        layer.features.push_back(f);
        layer.features.push_back(tiles::VectorTileFeature{});  // no points
        return std::make_shared<const tiles::VectorTile>(tiles::VectorTile{layer});
    };
    // Each coordinate is judged by itself: the NaN x of the second point is passed over, but its y
    // of 9 still becomes the maximum.
    auto first = make({{1, 5}, {nan, 9}, {4, -2}});
    const auto boxes = feature_boxes(first, "l");
    ASSERT_EQ(boxes->size(), 2u);
    EXPECT_EQ((*boxes)[0].min_x, 1);
    EXPECT_EQ((*boxes)[0].max_x, 4);
    EXPECT_EQ((*boxes)[0].min_y, -2);
    EXPECT_EQ((*boxes)[0].max_y, 9);
    // A feature without points keeps its place in the list with an inverted box, minimum above
    // maximum, so that indices still match the features and an overlap test against it fails.
    EXPECT_EQ((*boxes)[1].min_x, 3.4028235e38f);
    EXPECT_EQ((*boxes)[1].max_x, -3.4028235e38f);
    EXPECT_EQ(feature_boxes(first, "l"), boxes) << "cached";
    EXPECT_TRUE(feature_boxes(first, "missing")->empty());
    EXPECT_EQ(feature_box_cache_size(), 2u);
    first.reset();
    clear_feature_box_cache();
}

// Contents built in one fixed slot: each new one takes the address of the
// one freed before it, the case the cache must tell apart.
namespace sp_box_slot {
// Raw storage with the tile's size and alignment, so a tile can be built here by placement new. It
// can hold one living tile at a time: the previous pointer must be released before the next tile
// is made.
alignas(tiles::VectorTile) unsigned char slot[sizeof(tiles::VectorTile)];

// A tile of one layer "l" with one point at (x, 1).
tiles::VectorTile one_point(float x) {
    tiles::VectorTileLayer layer;
    layer.name = "l";
    tiles::VectorTileFeature f;
    f.geometry_type = tiles::TileGeometryType::Point;
    f.points = {{x, 1}};
    f.part_ends = {1};
    layer.features.push_back(std::move(f));
    return tiles::VectorTile{std::move(layer)};
}

// The deleter runs the destructor only, as the storage is static and must not be freed. The shared
// pointer's control block is allocated apart from the tile, so a weak reference left behind does
// not stop the address from being used again.
std::shared_ptr<const tiles::VectorTile> in_slot(float x) {
    auto* at = new (slot) tiles::VectorTile(one_point(x));
    return {at, [](const tiles::VectorTile* p) { std::destroy_at(p); }};
}

// Here tile and control block share one allocation, which stays in place while even a weak
// reference exists.
std::shared_ptr<const tiles::VectorTile> held(float x) {
    return std::make_shared<const tiles::VectorTile>(one_point(x));
}
}  // namespace sp_box_slot

// An address alone does not identify a tile. Each turn of the loop frees its tile before the next
// is built in the same place, with x of 10, then 20, then 30. A cache that trusted the address
// would return 10 as min_x on the second turn.
TEST(StylePaintBoxes, OtherContentAtAFreedAddressGetsItsOwnBoxes) {
    clear_feature_box_cache();
    for (int i = 0; i < 3; ++i) {
        const auto tile = sp_box_slot::in_slot(10.0f * static_cast<float>(i + 1));
        // Confirms that the address really repeats; without that the test would pass without
        // reaching the case it is for.
        ASSERT_EQ(static_cast<const void*>(tile.get()),
                  static_cast<const void*>(sp_box_slot::slot));
        const auto got = feature_boxes(tile, "l");
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].min_x, 10.0f * static_cast<float>(i + 1)) << "content " << i;
    }
    // The stale entry is replaced under the same key instead of a second one being added beside
    // it.
    EXPECT_EQ(feature_box_cache_size(), 1u) << "one address, one entry";
    clear_feature_box_cache();
}

TEST(StylePaintBoxes, ExpiredEntriesArePurgedAboveTheLimit) {
    clear_feature_box_cache();
    std::vector<std::shared_ptr<const tiles::VectorTile>> live;
    for (int i = 0; i < 3; ++i) live.push_back(sp_box_slot::held(static_cast<float>(i)));
    for (const auto& tile : live) feature_boxes(tile, "l");
    {
        // Held together so that each has its own address, then all freed.
        std::vector<std::shared_ptr<const tiles::VectorTile>> gone;
        for (int i = 0; i < 1030; ++i) gone.push_back(sp_box_slot::held(static_cast<float>(i)));
        for (const auto& tile : gone) feature_boxes(tile, "l");
        // All 3 + 1030 entries remain, because their tiles are still held; entries are dropped for
        // tiles that have gone, not for being old.
        EXPECT_EQ(feature_box_cache_size(), 1033u);
    }
    const auto extra = sp_box_slot::held(5);
    feature_boxes(extra, "l");
    // Adding one entry above the limit sweeps out the 1030 whose tiles were freed when the block
    // ended. The three held tiles and the new one remain, 4 in all.
    EXPECT_EQ(feature_box_cache_size(), live.size() + 1);
    clear_feature_box_cache();
}

// The style has no layers, so the painter adds no candidates and only the cap acts on what the
// collector already holds.
TEST_F(StylePaintTest, SymbolCandidatesAreCappedAtTheGreatestKeys) {
    const auto style = style_of(json::array());
    for (std::size_t n : {8000u, 8001u}) {
        tiles::SymbolCollector collector;
        for (std::size_t i = 0; i < n; ++i) {
            tiles::SymbolCandidate c;
            // 7919 has no common factor with 8000 or 8001, so the keys are the numbers 0 to n - 1,
            // each once, in scattered order. With 8001 candidates exactly one must go, the one
            // with key 0, which leaves 1 as the least.
            c.key = static_cast<double>((i * 7919) % n);
            collector.candidates.push_back(c);
        }
        const auto before = collector.candidates;
        const tiles::PaintView v = view_of(2, 1, 1);
        paint_style_layers(nullptr, 16, 16, area_of(sp_picture(16, 16), v), style, v,
                           PaintMode::All, collector);
        ASSERT_EQ(collector.candidates.size(), 8000u);
        double least = 1e30;
        for (const auto& c : collector.candidates) least = std::min(least, c.key);
        EXPECT_EQ(least, n == 8000 ? 0.0 : 1.0);
        // At exactly the cap nothing is dropped, and the candidates must also keep the order in
        // which they were collected.
        if (n == 8000) {
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_EQ(collector.candidates[i].key, before[i].key);
        }
    }
}

}  // namespace orvella::render::style_paint_h5
