// Page sizes in pixels, frame scale denominators, the occupancy mask with
// its restored settings, and single elements drawn alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/frame/vector_test_support.hpp"
#include "render/layout/page.hpp"

namespace orvella::render::layout {
namespace {

// Checks page measurements against worked numbers instead of stored images: pixel sizes come from
// page_pixel_scale, scale denominators from frame_scale, and coverage masks from small maps
// holding one square or one unreadable layer. The occupancy tests look at their map again after
// the call, since its settings must read the same whether or not a mask was made. The element
// tests share a layout whose single frame names an absent map, so a plain grey box is painted and
// the expected pixels don't depend on map data. Each test builds its own maps and layouts, so the
// order of the tests doesn't matter.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using vector_test_support::box_of;
using vector_test_support::layer_of;
using vector_test_support::symbol_of;

// A map without basemap or graticule holding one filled square (map units).
map::Map psetup_square_map(map::Color fill, double x0, double y0, double x1, double y1) {
    map::Map m("m");
    // With these two off, the square is the only thing in the map that can mark a mask cell.
    m.basemap = map::Basemap::Blank;
    m.graticule = false;
    map::Layer l = layer_of(1, geom::GeometryType::Polygon, {}, {{box_of(x0, y0, x1, y1), {}}});
    l.renderer = map::Renderer(map::Renderer::Single{symbol_of(fill, fill, 0)});
    m.layers.push_back(std::move(l));
    return m;
}

TEST(LayoutPageScale, SizesAndLimits) {
    struct Case {
        double w, h, dpi, scale;
        std::uint32_t wpx, hpx;
    };
    // The least scale a page is given, a quarter of the 96 dpi one: about 0.945 pixels per mm, so
    // 210 mm becomes 198 pixels. Both 0 and -300 dpi end up here.
    const double quarter = 0.25 * kPxPerMm;
    // Pixel sides are rounded down: 210 x 3.7795 = 793.7 gives 793. At 1200 dpi A4 is held at
    // eight times the 96 dpi scale (8 x 3.7795 = 30.236) instead of 47.24. The 841 x 1189 mm page
    // is held by its area instead: 7.746 squared times 999,949 square mm is 60 million pixels. A
    // dpi that is NaN or infinite, of either sign, counts as 96.
    for (const Case& c : {
             Case{210, 297, 96, 3.7795275590551185, 793, 1122},
             Case{210, 297, 300, 11.811023622047244, 2480, 3507},
             Case{210, 297, 1200, 30.236220472440948, 6349, 8980},
             Case{841, 1189, 300, 7.746164222121034, 6514, 9210},
             Case{5000, 100, 300, 2.4, 12000, 1095},
             Case{210, 297, kNaN, 3.7795275590551185, 793, 1122},
             Case{210, 297, kInf, 3.7795275590551185, 793, 1122},
             Case{210, 297, -kInf, 3.7795275590551185, 793, 1122},
             Case{210, 297, 0, quarter, 198, 280},
             Case{210, 297, -300, quarter, 198, 280},
         }) {
        const PagePixels p = page_pixel_scale(c.w, c.h, c.dpi);
        EXPECT_NEAR(p.px_per_mm, c.scale, 1e-12) << c.w << "x" << c.h << " @" << c.dpi;
        EXPECT_EQ(p.width, c.wpx) << c.w << "x" << c.h << " @" << c.dpi;
        EXPECT_EQ(p.height, c.hpx) << c.w << "x" << c.h << " @" << c.dpi;
    }
}

TEST(LayoutPageScale, DegeneratePagesStayDrawable) {
    // No side: a pixel each way, the scale unchanged by the empty side.
    const PagePixels zero = page_pixel_scale(0, 297, 96);
    // The sides are held at one pixel separately, so an empty width leaves the height at its usual
    // 297 x 3.7795 = 1122.
    EXPECT_EQ(zero.width, 1u);
    EXPECT_EQ(zero.height, 1122u);
    EXPECT_DOUBLE_EQ(zero.px_per_mm, kPxPerMm);
    const PagePixels nan = page_pixel_scale(kNaN, kNaN, 96);
    EXPECT_EQ(nan.width, 1u);
    EXPECT_EQ(nan.height, 1u);
    // Both sides are NaN here, yet the scale must stay a number because callers multiply by it to
    // place things on the page.
    EXPECT_TRUE(std::isfinite(nan.px_per_mm));
    // A negative side never turns the scale negative.
    EXPECT_GT(page_pixel_scale(-210, 297, 96).px_per_mm, 0.0);
}

TEST(LayoutFrameScale, DenominatorOfTheCentre) {
    const map::Map m("m");
    // The denominator is the map resolution divided by a pixel of 0.28 mm: 10 / 0.00028 = 35,714.3
    // at the equator.
    EXPECT_NEAR(frame_scale(m, 0, 0, 10), 35714.2857142857, 1e-6);
    // At 60 degrees north Web Mercator draws the ground at half its size.
    const double y60 = std::log(std::tan(M_PI / 4 + (60 * M_PI / 180) / 2)) * 6378137.0;
    // y60 is the Web Mercator northing of 60 degrees, about 8.4 million metres. The factor 0.5 is
    // the cosine of that latitude.
    EXPECT_NEAR(frame_scale(m, 0, y60, 10), 35714.2857142857 * 0.5, 1e-4);
    // A resolution that is not finite is the default one; one far too small
    // is held at the least.
    EXPECT_NEAR(frame_scale(m, 0, 0, kNaN), 30000 / 0.00028, 1e-3);
    // The least resolution is 0.15, which gives a denominator of about 535.7. The default of 30000
    // used for NaN gives about 107 million.
    EXPECT_NEAR(frame_scale(m, 0, 0, 1e-9), 0.15 / 0.00028, 1e-6);
    // A centre outside the world is held within it, so the scale stays finite.
    EXPECT_TRUE(std::isfinite(frame_scale(m, 0, 1e300, 10)));
}

TEST(LayoutFrameOccupancy, NoAreaNoMask) {
    map::Map m = psetup_square_map(map::Color::rgb(255, 0, 0), -10, -10, 10, 10);
    // NaN compares false with every number, so a check written only as "w <= 0" would let the last
    // pair through.
    for (auto [w, h] : {std::pair{0.0, 10.0}, {10.0, 0.0}, {-5.0, 10.0}, {kNaN, 10.0}}) {
        EXPECT_FALSE(frame_occupancy(m, 0, 0, 1, w, h, 96)) << w << "x" << h;
    }
}

TEST(LayoutFrameOccupancy, MaskSizeHeldAndDataFound) {
    // A red square filling the left half of a frame 100 x 50 mm at one map
    // unit per layout pixel.
    const double wpx = 100 * kPxPerMm;
    const double hpx = 50 * kPxPerMm;
    // At one map unit per pixel the frame reaches 189 units left and right of the centre and 94.5
    // up and down. The square runs past the frame on three sides, so only its edge at x = 0
    // crosses the mask.
    map::Map m = psetup_square_map(map::Color::rgb(255, 0, 0), -wpx, -hpx, 0, hpx);
    struct Case {
        std::uint32_t asked, longer;
    };
    // The longer side of the mask is held between 8 and 512 cells: 3 becomes 8 and 4000 becomes
    // 512, while 96 stays as asked. The other side follows the frame's 2:1 shape.
    for (const Case& c : {Case{3, 8}, Case{96, 96}, Case{4000, 512}}) {
        const auto occ = frame_occupancy(m, 0, 0, 1, 100, 50, c.asked);
        ASSERT_TRUE(occ) << c.asked;
        EXPECT_EQ(occ->width, c.longer) << c.asked;
        EXPECT_EQ(occ->height, c.longer / 2) << c.asked;
        // The cells are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(occ->covered.size(), std::size_t{occ->width} * occ->height);
        const std::uint32_t row = occ->height / 2;
        // Cells are stored row by row. In the 8 x 4 mask the middle row is 2, so this reads cell
        // 17 and the next check cell 22. Both stay one column in from the frame's edge and well
        // clear of the square's edge in the middle.
        EXPECT_EQ(occ->covered[row * occ->width + 1], 1) << c.asked;
        EXPECT_EQ(occ->covered[row * occ->width + occ->width - 2], 0) << c.asked;
    }
}

TEST(LayoutFrameOccupancy, WhitePaperIsFreeAndSettingsComeBack) {
    map::Map m = psetup_square_map(map::Color::rgb(255, 255, 255), -1e6, -1e6, 1e6, 1e6);
    m.basemap = map::Basemap::Atlas;
    m.graticule = true;
    map::TileLayer tiles;
    tiles.name = "local";
    tiles.url = "http://127.0.0.1:9/{z}/{x}/{y}.png";
    m.tiles.push_back(tiles);
    m.stored_label_placements = std::vector<std::array<std::int64_t, 3>>{{1, 2, 3}};
    // A copy taken before the call, because m itself is what frame_occupancy works on.
    const map::Map before = m;

    const auto occ = frame_occupancy(m, 0, 0, 1, 40, 30, 64);
    ASSERT_TRUE(occ);
    EXPECT_EQ(occ->width, 64u);
    // The white square fills the whole frame, so coverage goes by the colour drawn and not by
    // whether a feature lies there.
    for (std::uint8_t f : occ->covered) ASSERT_EQ(f, 0);
    EXPECT_EQ(m.basemap, before.basemap);
    EXPECT_EQ(m.graticule, before.graticule);
    ASSERT_EQ(m.tiles.size(), 1u);
    EXPECT_EQ(m.tiles[0].url, before.tiles[0].url);
    EXPECT_EQ(m.stored_label_placements, before.stored_label_placements);
}

TEST(LayoutFrameOccupancy, SettingsComeBackWhenDrawingFails) {
    // A shapefile that can't be opened makes the drawing fail.
    map::Map m("m");
    m.basemap = map::Basemap::Ocean;
    m.graticule = true;
    map::SourceLayer source;
    source.path = "/nonexistent/psetup/none.shp";
    m.layers.push_back(map::Layer::from_source(std::move(source), 1));
    m.stored_label_placements = std::vector<std::array<std::int64_t, 3>>{{4, 5, 6}};
    map::TileLayer tiles;
    tiles.url = "http://127.0.0.1:9/{z}/{x}/{y}.png";
    m.tiles.push_back(tiles);

    // No mask comes back, and the settings must still be restored on this path, or a failed
    // drawing would leave the caller's map changed.
    EXPECT_FALSE(frame_occupancy(m, 0, 0, 1, 40, 30, 64));
    EXPECT_EQ(m.basemap, map::Basemap::Ocean);
    EXPECT_TRUE(m.graticule);
    ASSERT_EQ(m.tiles.size(), 1u);
    EXPECT_EQ(m.tiles[0].url, "http://127.0.0.1:9/{z}/{x}/{y}.png");
    ASSERT_TRUE(m.stored_label_placements);
    EXPECT_EQ(m.stored_label_placements->at(0)[2], 6);
}

// The position and size are in mm on an A4 page. The element's id is 7, which the tests ask for by
// number.
map::Layout psetup_layout_with_missing_frame(double x, double y, double w, double h) {
    map::Layout layout;
    layout.width = 210;
    layout.height = 297;
    map::Element e;
    e.id = 7;
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    map::ElementKind::MapFrame frame;
    // The tests pass an empty list of maps, so this name is never found and the frame is drawn as
    // its grey box.
    frame.map = "no such map";
    e.kind = frame;
    layout.elements.push_back(e);
    return layout;
}

TEST(LayoutElementImage, MissingEmptyAndSnapped) {
    std::vector<map::Map> maps;
    const PageInfo info;
    const map::Layout layout = psetup_layout_with_missing_frame(10.1, 5, 20, 10);
    const ElementPicture unknown = element_image(layout, maps, info, 99, 96);
    ASSERT_TRUE(std::holds_alternative<ElementMissing>(unknown));
    EXPECT_EQ(std::get<ElementMissing>(unknown).failure.kind, PageFailure::Kind::TooLarge);

    const map::Layout outside = psetup_layout_with_missing_frame(300, 5, 20, 10);
    // The element exists but starts at 300 mm on a page 210 mm wide. That is reported as empty,
    // apart from the unknown id above, which is missing.
    EXPECT_TRUE(std::holds_alternative<ElementEmpty>(element_image(outside, maps, info, 7, 96)));

    const ElementPicture got = element_image(layout, maps, info, 7, 96);
    ASSERT_TRUE(std::holds_alternative<ElementImage>(got));
    const ElementImage& img = std::get<ElementImage>(got);
    // Columns 38 (floor(10.1 x 3.7795)) to 114 (ceil(30.1 x 3.7795)).
    EXPECT_NEAR(img.x, 38 / kPxPerMm, 1e-12);
    // The position returned is that of the snapped pixel column, not the element's own 10.1 mm.
    // Placed there, the image lines up with the page's pixel grid.
    EXPECT_NEAR(img.x, 10.054, 1e-3);
    EXPECT_NEAR(img.w, 76 / kPxPerMm, 1e-12);
    EXPECT_NEAR(img.y, 18 / kPxPerMm, 1e-12);
    EXPECT_EQ(img.pixmap.width(), 76u);
    // Rows 18 (floor of 18.9) to 57 (ceil of 56.7) make 39, one more than the 37.8 pixels of the
    // element's own height suggest when rounded up.
    EXPECT_EQ(img.pixmap.height(), 39u);
    // The grey box, not a page: the element's own pixels only.
    EXPECT_EQ(img.pixmap.pixel(5, 5), (PremulPixel{0xF0, 0xF1, 0xF3, 255}));
}

TEST(LayoutElementImage, HeldToThePage) {
    std::vector<map::Map> maps;
    // Half off the left edge at 300 dpi: columns 0 to ceil(15 x 11.81) = 178.
    const map::Layout layout = psetup_layout_with_missing_frame(-5, 5, 20, 10);
    const ElementPicture got = element_image(layout, maps, PageInfo{}, 7, 300);
    ASSERT_TRUE(std::holds_alternative<ElementImage>(got));
    const ElementImage& img = std::get<ElementImage>(got);
    // The image starts at the page edge and not at the element's -5 mm, and its width of about
    // 15.07 mm covers only the part on the page.
    EXPECT_EQ(img.x, 0.0);
    EXPECT_EQ(img.pixmap.width(), 178u);
    EXPECT_NEAR(img.w, 178 / (300 / 25.4), 1e-9);
    EXPECT_EQ(img.pixmap.pixel(5, 20), (PremulPixel{0xF0, 0xF1, 0xF3, 255}));
}

TEST(LayoutElementImage, HiddenElementLeavesItTransparent) {
    std::vector<map::Map> maps;
    map::Layout layout = psetup_layout_with_missing_frame(10, 10, 20, 10);
    layout.elements[0].visible = false;
    const ElementPicture got = element_image(layout, maps, PageInfo{}, 7, 96);
    // A hidden element still gives an image of its full size, neither missing nor empty, so a
    // caller has to look at the pixels to find that nothing was painted.
    ASSERT_TRUE(std::holds_alternative<ElementImage>(got));
    const Pixmap& pm = std::get<ElementImage>(got).pixmap;
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) ASSERT_EQ(pm.pixel(x, y).a, 0);
    }
}

}  // namespace
}  // namespace orvella::render::layout
