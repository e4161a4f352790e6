// The page loop: white pages and transparent single elements, stacking
// order, hidden and hair-thin elements, frame views and the placeholder box.
#include "render/layout/page.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/layout_test_elements.hpp"

namespace orvella::render::layout {
namespace {

// The page background the drawn pages are compared with. PremulPixel holds colour already
// multiplied by alpha, so opaque white is 255 in all four channels, while a pixel nothing touched
// on a transparent picture has alpha 0.
const PremulPixel kPageWhite{255, 255, 255, 255};
const PremulPixel kPlaceholderGrey{0xF0, 0xF1, 0xF3, 255};

// A filled box placed in millimetres. The outline takes the fill colour and has width 0, so a
// probe inside the box can expect exactly one colour wherever it lands.
map::Element pagetest_box(std::uint32_t id, double x, double y, double w, double h,
                          map::Color fill) {
    map::ElementKind::Rectangle box;
    box.fill = fill;
    box.outline = fill;
    box.width = 0;
    return tests::layout_elements::placed_element(id, x, y, w, h, box);
}

// A map frame that refers to its map by name only. The name need not exist in the list of maps
// given to the drawing, which is how the placeholder test gets its missing map. The scale is fixed
// at 1:1,000,000, and the resolution expected in the frame view test depends on it.
map::Element pagetest_frame(std::uint32_t id, double x, double y, double w, double h,
                            std::string map_name) {
    map::ElementKind::MapFrame frame;
    frame.map = std::move(map_name);
    frame.scale = 1e6;
    return tests::layout_elements::placed_element(id, x, y, w, h, frame);
}

map::Layout pagetest_page(std::vector<map::Element> elements) {
    map::Layout layout;
    layout.name = "page";
    layout.width = 100;
    layout.height = 80;
    layout.elements = std::move(elements);
    return layout;
}

// The picture of a 100 x 80 mm page at 96 dpi.
PageDrawing pagetest_draw(const map::Layout& layout, std::span<map::Map> maps,
                          std::optional<std::uint32_t> only = std::nullopt) {
    // The clip is the whole page from its top-left corner, so pixel positions in the result are
    // page positions, and pagetest_at can turn millimetres into pixels without an offset.
    const PagePixels px = page_pixel_scale(layout.width, layout.height, 96);
    return draw_page(layout, maps, PageInfo{}, px.px_per_mm, PageClip{px.width, px.height, 0, 0},
                     only);
}

// The pixel at a page point in millimetres.
PremulPixel pagetest_at(const Pixmap& pm, double x_mm, double y_mm) {
    // The cast truncates, so the probe is the pixel that contains the point: 20 mm x 3.7795 =
    // 75.59 gives column 75.
    return pm.pixel(static_cast<std::uint32_t>(x_mm * kPxPerMm),
                    static_cast<std::uint32_t>(y_mm * kPxPerMm));
}

TEST(LayoutPage, EmptyPageWhiteSingleElementTransparent) {
    std::vector<map::Map> maps;
    const map::Layout layout = pagetest_page({});
    const auto page = pagetest_draw(layout, maps);
    ASSERT_TRUE(page);
    // Page sides are cut down to whole pixels, not rounded: 100 mm is 377.95 pixels and gives 377,
    // 80 mm is 302.36 and gives 302.
    EXPECT_EQ(page->width(), 377u);
    EXPECT_EQ(page->height(), 302u);
    for (std::uint32_t y = 0; y < page->height(); y += 7) {
        for (std::uint32_t x = 0; x < page->width(); x += 7)
            ASSERT_EQ(page->pixel(x, y), kPageWhite);
    }
    // The layout has no element with id 1. Asking for a single element still gives a picture of
    // the full clip, but without the white page beneath, so each sampled pixel must have alpha 0.
    const auto one = pagetest_draw(layout, maps, 1);
    ASSERT_TRUE(one);
    for (std::uint32_t y = 0; y < one->height(); y += 7) {
        for (std::uint32_t x = 0; x < one->width(); x += 7) ASSERT_EQ(one->pixel(x, y).a, 0);
    }
}

// Stacking follows the order of the vector, not the ids. The boxes span 10 to 50 mm and 30 to 70
// mm, so (40, 40) lies in both and takes the colour of the later one. Swapping the two entries
// while keeping their ids must turn that point red.
TEST(LayoutPage, LaterElementsCoverEarlierOnes) {
    std::vector<map::Map> maps;
    const map::Color red = map::Color::rgb(255, 0, 0);
    const map::Color blue = map::Color::rgb(0, 0, 255);
    const auto page = pagetest_draw(pagetest_page({pagetest_box(1, 10, 10, 40, 40, red),
                                                   pagetest_box(2, 30, 30, 40, 40, blue)}),
                                    maps);
    ASSERT_TRUE(page);
    EXPECT_EQ(pagetest_at(*page, 20, 20), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(pagetest_at(*page, 40, 40), (PremulPixel{0, 0, 255, 255}));
    EXPECT_EQ(pagetest_at(*page, 60, 60), (PremulPixel{0, 0, 255, 255}));
    EXPECT_EQ(pagetest_at(*page, 90, 5), kPageWhite);

    const auto swapped = pagetest_draw(pagetest_page({pagetest_box(2, 30, 30, 40, 40, blue),
                                                      pagetest_box(1, 10, 10, 40, 40, red)}),
                                       maps);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(pagetest_at(*swapped, 40, 40), (PremulPixel{255, 0, 0, 255}));
}

TEST(LayoutPage, HiddenElementsNeverDrawn) {
    std::vector<map::Map> maps;
    map::Element hidden = pagetest_box(4, 10, 10, 40, 40, map::Color::rgb(0, 0, 0));
    // Asking for the element by its id does not override the flag: drawn alone, a hidden element
    // leaves its place transparent.
    hidden.visible = false;
    const map::Layout layout = pagetest_page({hidden});
    const auto page = pagetest_draw(layout, maps);
    ASSERT_TRUE(page);
    EXPECT_EQ(pagetest_at(*page, 20, 20), kPageWhite);
    const auto alone = pagetest_draw(layout, maps, 4);
    ASSERT_TRUE(alone);
    EXPECT_EQ(pagetest_at(*alone, 20, 20).a, 0);
}

TEST(LayoutPage, OneElementAloneAndOthersLeftOut) {
    std::vector<map::Map> maps;
    const auto alone =
        pagetest_draw(pagetest_page({pagetest_box(1, 10, 10, 20, 20, map::Color::rgb(255, 0, 0)),
                                     pagetest_box(2, 50, 10, 20, 20, map::Color::rgb(0, 0, 255))}),
                      maps, 2);
    ASSERT_TRUE(alone);
    // Box 1 covers this point, so alpha 0 shows that it was left out and that no white page was
    // painted either.
    EXPECT_EQ(pagetest_at(*alone, 20, 20).a, 0);
    EXPECT_EQ(pagetest_at(*alone, 60, 20), (PremulPixel{0, 0, 255, 255}));
}

// The box is 0.01 x 3.78 = 0.04 pixels wide. Shading by covered area would leave column 20 almost
// white, so the test asks for full black there and for untouched white in the columns on both
// sides.
TEST(LayoutPage, HairThinElementDrawnOnePixelWide) {
    std::vector<map::Map> maps;
    // 0.01 mm wide at column 20.
    const double x = 20 / kPxPerMm;
    const auto page = pagetest_draw(
        pagetest_page({pagetest_box(1, x, 10, 0.01, 40, map::Color::rgb(0, 0, 0))}), maps);
    ASSERT_TRUE(page);
    // 30 mm is halfway down the box, which runs from 10 to 50 mm, so the row stays clear of its
    // top and bottom ends.
    const auto row = static_cast<std::uint32_t>(30 * kPxPerMm);
    EXPECT_EQ(page->pixel(20, row), (PremulPixel{0, 0, 0, 255}));
    EXPECT_EQ(page->pixel(21, row), kPageWhite);
    EXPECT_EQ(page->pixel(19, row), kPageWhite);
}

TEST(LayoutPage, ClipWindowMovesThePage) {
    std::vector<map::Map> maps;
    const map::Layout layout =
        pagetest_page({pagetest_box(1, 10, 10, 20, 20, map::Color::rgb(255, 0, 0))});
    // The window starting at page pixel (100, 100): the box (37.8 to 113.4)
    // covers its top-left corner only.
    const auto part =
        draw_page(layout, maps, PageInfo{}, kPxPerMm, PageClip{50, 50, 100, 100}, std::nullopt);
    ASSERT_TRUE(part);
    // Pixel (0, 0) of the part is page pixel (100, 100), inside the box, and (49, 49) is page
    // pixel (149, 149), beyond its edge at 113.4.
    EXPECT_EQ(part->pixel(0, 0), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(part->pixel(49, 49), kPageWhite);
}

TEST(LayoutPage, TooWideOrEmptyClipGivesNothing) {
    std::vector<map::Map> maps;
    const map::Layout layout = pagetest_page({});
    // One row of 2^29 pixels is refused although it is only one pixel high, and a clip with a zero
    // side is refused as well. In both cases the caller gets an empty result and must test it
    // before use.
    EXPECT_FALSE(draw_page(layout, maps, PageInfo{}, kPxPerMm, PageClip{536'870'912, 1, 0, 0},
                           std::nullopt));
    EXPECT_FALSE(
        draw_page(layout, maps, PageInfo{}, kPxPerMm, PageClip{0, 10, 0, 0}, std::nullopt));
}

// A NaN position or a width of 1e300 drops that element alone; the page is still made and the
// later green box is still drawn. The point (20, 20) lies within the second box as given, so white
// there shows it was skipped rather than cut to the page.
TEST(LayoutPage, ElementsThatCannotBePlacedAreSkipped) {
    std::vector<map::Map> maps;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto page =
        pagetest_draw(pagetest_page({pagetest_box(1, nan, 10, 20, 20, map::Color::rgb(0, 0, 0)),
                                     pagetest_box(2, 10, 10, 1e300, 20, map::Color::rgb(0, 0, 0)),
                                     pagetest_box(3, 50, 50, 10, 10, map::Color::rgb(0, 255, 0))}),
                      maps);
    ASSERT_TRUE(page);
    EXPECT_EQ(pagetest_at(*page, 20, 20), kPageWhite);
    EXPECT_EQ(pagetest_at(*page, 55, 55), (PremulPixel{0, 255, 0, 255}));
}

TEST(LayoutPage, MissingMapPlaceholder) {
    std::vector<map::Map> maps;
    maps.emplace_back("World");
    const auto page =
        pagetest_draw(pagetest_page({pagetest_frame(1, 10, 10, 60, 40, "Atlas")}), maps);
    ASSERT_TRUE(page);
    // Grey inside, away from the centred text and the edge line.
    EXPECT_EQ(pagetest_at(*page, 15, 15), kPlaceholderGrey);
    EXPECT_EQ(pagetest_at(*page, 65, 45), kPlaceholderGrey);
    EXPECT_EQ(pagetest_at(*page, 5, 5), kPageWhite);
    // The edge line is darker than the fill; the text, at the centre row,
    // darker still somewhere.
    const PremulPixel edge = page->pixel(static_cast<std::uint32_t>(10 * kPxPerMm + 0.5),
                                         static_cast<std::uint32_t>(30 * kPxPerMm));
    // The edge was read at column 38: the box starts at 10 mm = 37.8 pixels, and half a pixel
    // more, 38.3, truncates to 38.
    EXPECT_LT(edge.r, 0xF0);
    const auto row = static_cast<std::uint32_t>(30 * kPxPerMm);
    std::uint8_t darkest = 255;
    // A single probe could fall between two letters, so the darkest red value is taken over
    // columns 75 to 226 of the middle row. The scan starts and ends 10 mm inside the frame, which
    // keeps the dark edge line out of the result.
    for (auto x = static_cast<std::uint32_t>(20 * kPxPerMm); x < 60 * kPxPerMm; ++x) {
        darkest = std::min(darkest, page->pixel(x, row).r);
    }
    EXPECT_LT(darkest, 0xA0);
}

TEST(LayoutPage, PlaceholderDrawnDirectly) {
    auto pm = Pixmap::create(40, 30);
    ASSERT_TRUE(pm);
    draw_placeholder(*pm, PixelRect{5, 5, 35, 25}, "", 1.0);
    EXPECT_EQ(pm->pixel(10, 10), kPlaceholderGrey);
    EXPECT_EQ(pm->pixel(2, 2).a, 0);
    const PremulPixel edge = pm->pixel(5, 15);
    // Alpha is checked first because an untouched transparent pixel has red 0 and would pass the
    // darker-than-fill check below without any edge line.
    EXPECT_GT(edge.a, 0);
    EXPECT_LT(edge.r, 0xF0);
    // A text too small to draw leaves the box alone.
    auto tiny = Pixmap::create(40, 30);
    draw_placeholder(*tiny, PixelRect{5, 5, 35, 25}, "Chart", 0.0);
    EXPECT_EQ(tiny->pixel(20, 15), kPlaceholderGrey);
}

// No name matches "World" exactly, and both "world" and "WORLD" match without regard to case. The
// view holds the index of the first match, 1, so the order of the maps decides between such names.
TEST(LayoutFrameView, MatchesMapsIgnoringCaseFirstWins) {
    std::vector<map::Map> maps;
    maps.emplace_back("Other");
    maps.emplace_back("world");
    maps.emplace_back("WORLD");
    const map::Element frame = pagetest_frame(9, 0, 0, 50, 20, "World");
    const auto view = frame_view(frame, maps);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->map, 1u);
    EXPECT_EQ(view->element, 9u);
    // Frame sides stay fractional, here 50 mm = 188.98 pixels, unlike the page sides, which are
    // whole pixels.
    EXPECT_DOUBLE_EQ(view->width_px, 50 * kPxPerMm);
    EXPECT_DOUBLE_EQ(view->height_px, 20 * kPxPerMm);
    // 1:1,000,000 at the equator: 1e6 x 0.28 mm = 280 m a 0.28 mm pixel,
    // 264.58 m a layout pixel.
    EXPECT_NEAR(view->res, 1e6 * 0.0002645833333333333, 1e-6);

    // Two ways to get no view: a frame whose map name is not in the list, and an element that is
    // not a map frame.
    EXPECT_FALSE(frame_view(pagetest_frame(9, 0, 0, 50, 20, "nowhere"), maps));
    EXPECT_FALSE(frame_view(pagetest_box(9, 0, 0, 5, 5, map::Color::rgb(0, 0, 0)), maps));
}

TEST(LayoutDrawContext, FramesFoundById) {
    auto pm = Pixmap::create(4, 4);
    ASSERT_TRUE(pm);
    const map::Layout layout = pagetest_page({});
    const PageInfo info;
    std::vector<FrameView> frames(2);
    frames[0].element = 3;
    frames[1].element = 8;
    DrawContext context{*pm, layout, {}, info, PageScale::of(kPxPerMm), frames};
    // The lookup returns the address of the entry in the vector passed in, not of a copy. The
    // vector must therefore outlive the context and must not reallocate while such a pointer is in
    // use. An unknown id gives a null pointer.
    EXPECT_EQ(context.frame(8), &frames[1]);
    EXPECT_EQ(context.frame(3), &frames[0]);
    EXPECT_EQ(context.frame(4), nullptr);
}

// The drawer table is indexed by the position of a kind in the variant, so the two orders must
// agree. Each case takes its index from a real value, which catches a table that was not reordered
// along with the variant.
TEST(LayoutDrawers, EveryKindHasItsDrawer) {
    const auto& d = element_drawers();
    using V = map::ElementKind::Value;
    const std::pair<V, ElementDrawer> cases[] = {
        {map::ElementKind::MapFrame{}, &draw_map_frame},
        {map::ElementKind::NorthArrow{}, &draw_north_arrow},
        {map::ElementKind::ScaleBar{}, &draw_scale_bar},
        {map::ElementKind::Legend{}, &draw_legend_element},
        {map::ElementKind::Colorbar{}, &draw_colorbar_element},
        {map::ElementKind::Text{}, &draw_text_element},
        {map::ElementKind::Picture{}, &draw_picture_element},
        {map::ElementKind::Table{}, &draw_table_element},
        {map::ElementKind::Chart{}, &draw_chart_element},
        {map::ElementKind::Rectangle{}, &draw_rectangle_element},
        {map::ElementKind::Ellipse{}, &draw_ellipse_element},
        {map::ElementKind::Line{}, &draw_line_element},
    };
    // Stops the build when the number of cases and kElementKinds differ. Each kind must be listed
    // once, since a repeated one would keep the count right and leave another unchecked.
    static_assert(std::size(cases) == kElementKinds);
    for (const auto& [v, drawer] : cases) EXPECT_EQ(d[v.index()], drawer) << v.index();
}

}  // namespace
}  // namespace orvella::render::layout
