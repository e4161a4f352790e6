/*
 * Draws colour bars on white pages and checks them by reading pixels back. cb_dem and cb_map give
 * a map whose second layer is a raster with an even ramp, and CbPage puts that map behind a frame
 * view, so that a bar made by cb_bar reaches it through the frame's id. The expected places are
 * worked out again here from the rectangle, the label widths and the scale r, so a change to the
 * drawer's measures has to be made here too. The last test goes through draw_page and also covers
 * the step from millimetres to pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/raster.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/open.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "map/style/raster_source.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/drawer_page.hpp"
#include "render/layout/layout_test_elements.hpp"
#include "render/layout/ticks.hpp"
#include "render/pixmap.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::layout {
namespace colorbar_test {

using map::Color;

constexpr Color kCbWhite = Color::rgb(255, 255, 255);
constexpr std::uint32_t kCbFrame = 10;

// A DEM whose heights climb evenly from `low` to `high`, written as a GeoTIFF
// and read back the way a project's raster is.
std::shared_ptr<const data::RasterGrid> cb_dem(double low, double high) {
    data::GridParts p;
    p.name = "dem";
    p.width = 16;
    p.height = 16;
    std::vector<float> heights;
    // Dividing by 255 and not 256 makes the last cell exactly `high`: for 0 to 100, i = 0 gives 0,
    // i = 51 gives 20 and i = 255 gives 100. The MinMax stretch then ends on the round numbers the
    // tests expect as labels.
    for (int i = 0; i < 256; ++i)
        heights.push_back(static_cast<float>(low + (high - low) * i / 255.0));
    p.bands.push_back(std::move(heights));
    p.georef = {7.0, 47.0, 0.01, -0.01};
    auto grid = data::RasterGrid::make(std::move(p));
    EXPECT_TRUE(grid) << grid.error();
    // EXPECT_TRUE records a failure but lets the function run on, and the ASSERT macros need a
    // void function, so each step returns by hand before an empty result could be dereferenced.
    if (!grid) return nullptr;
    auto bytes = data::export_geotiff(*grid, 0);
    EXPECT_TRUE(bytes) << bytes.error();
    if (!bytes) return nullptr;
    auto read = data::raster::open("dem.tif", *bytes);
    EXPECT_TRUE(read) << read.error();
    return read ? std::make_shared<const data::RasterGrid>(std::move(*read)) : nullptr;
}

// The raster has to be the second layer, since the tests and CbPage::colors read it at layers[1].
// The names matter as well: tests look up the map as "atlas" and the layers as "roads" and
// "ELEVATION", in other letter cases than here.
map::Map cb_map(double low, double high) {
    map::Map m("Atlas");
    map::Layer roads;
    roads.id = 1;
    roads.name = "Roads";
    m.layers.push_back(std::move(roads));
    map::Layer dem;
    dem.id = 2;
    dem.name = "Elevation";
    auto raster = map::RasterLayer::from_contents(cb_dem(low, high), "dem.tif", nullptr);
    raster.style.renderer = map::RasterRenderer::Stretch{0, map::Preset::Viridis, false};
    raster.style.stretch = map::Stretch::MinMax{};
    dem.raster = std::move(raster);
    m.layers.push_back(std::move(dem));
    return m;
}

// A white page with one map and the frame the colour bar is attached to.
struct CbPage : test_pages::DrawerPage {
    CbPage(std::uint32_t w, std::uint32_t h, double scale, double low = 0, double high = 100)
        : DrawerPage(w, h, kCbWhite, scale) {
        maps.push_back(cb_map(low, high));
        // The view ties the two ends together: `map` is an index into maps, and `element` is the
        // frame id that cb_bar writes into a bar. No frame element is added to the layout, so the
        // drawer has only this view to go by.
        FrameView view;
        view.map = 0;
        view.element = kCbFrame;
        frames.push_back(view);
    }
    // The context is built on each call, so changes a test has made to maps or layout before
    // drawing take effect. The element gets no position of its own; `rect`, in page pixels, says
    // where the bar goes.
    bool draw(const map::ElementKind::Colorbar& bar, const PixelRect& rect) {
        DrawContext ctx = context();
        map::Element e;
        e.id = 20;
        e.kind = bar;
        return draw_colorbar_element(ctx, e, rect);
    }
    // Reads the ramp from the layer's own colour key, so the tests hold no colour values. Without
    // a key the list is empty, and the callers' check for 256 colours then stops the test.
    std::vector<Color> colors() const {
        const auto key = maps[0].layers[1].raster->color_key();
        EXPECT_TRUE(key);
        return key ? colorbar_colors(*key) : std::vector<Color>{};
    }
};

map::ElementKind::Colorbar cb_bar(map::Orientation orientation, std::uint64_t ticks) {
    map::ElementKind::Colorbar bar;
    bar.frame = kCbFrame;
    bar.orientation = orientation;
    bar.ticks = ticks;
    return bar;
}

// Picks the pixel that contains the point: (10.9, 4.2) reads pixel (10, 4). Neither coordinate may
// be negative, because a negative double has no defined conversion to uint32_t.
PremulPixel cb_at(const Pixmap& pm, double x, double y) {
    return pm.pixel(static_cast<std::uint32_t>(std::floor(x)),
                    static_cast<std::uint32_t>(std::floor(y)));
}

// Sets a premultiplied pixel against a plain colour and leaves alpha out, which is meaningful
// because the pages start out filled with opaque white. A tolerance of 0 asks for the exact
// colour, as the placeholder checks do.
bool cb_near(const PremulPixel& p, Color c, int tolerance = 3) {
    return std::abs(int{p.r} - c.r) <= tolerance && std::abs(int{p.g} - c.g) <= tolerance &&
           std::abs(int{p.b} - c.b) <= tolerance;
}

bool cb_dark(const PremulPixel& p) {
    // A black line that covers half of a white pixel leaves about 128 and counts as dark; one that
    // covers a third leaves about 170 and does not. A dark ramp colour passes too, so ticks are
    // looked for past the bar's edge.
    return p.r < 140 && p.g < 140 && p.b < 140;
}

// A line at (x, y): some pixel of the 3 x 3 around it is dark (a thin line
// may cover its own pixel only in part).
bool cb_line_at(const Pixmap& pm, double x, double y) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (cb_dark(cb_at(pm, x + dx, y + dy))) return true;
        }
    }
    return false;
}

bool cb_white(const PremulPixel& p) {
    return p.r == 255 && p.g == 255 && p.b == 255;
}

// Any ink in the box [x0, x1) x [y0, y1).
bool cb_inked(const Pixmap& pm, double x0, double y0, double x1, double y1) {
    // The start is cut down to a whole pixel and the end is compared as a double, so pixels the
    // box only touches are read as well: 10.6 to 12.2 covers rows 10, 11 and 12. A box wholly off
    // the page holds no ink, so an EXPECT_FALSE on it would prove nothing.
    for (auto y = static_cast<std::uint32_t>(std::max(0.0, y0)); y < y1 && y < pm.height(); ++y) {
        for (auto x = static_cast<std::uint32_t>(std::max(0.0, x0)); x < x1 && x < pm.width();
             ++x) {
            if (!cb_white(pm.pixel(x, y))) return true;
        }
    }
    return false;
}

double cb_label_width(const std::string& text, double r) {
    return text_width_at_size(text, static_cast<float>(8 * r), 0);
}

// Where a horizontal bar with End ticks lies in its rectangle.
struct CbAcross {
    double left, top, thickness, length;
};
CbAcross cb_across(const PixelRect& rect, double r, const std::string& first,
                   const std::string& last) {
    // The end labels are centred on the bar's ends, so the bar is drawn in by half the wider one
    // on both sides. The cap of a quarter of the width leaves the bar at least half the rectangle,
    // however long the labels are.
    const double ew = rect.x1 - rect.x0;
    const double p =
        std::min(std::max(cb_label_width(first, r), cb_label_width(last, r)) / 2, 0.25 * ew);
    // Ticks and labels take their height first and the bar gets the rest: a 200 px high rectangle
    // at r = 3.125 leaves 200 - 39.9 - 12.5 = 147.6 px.
    const double avail = rect.y1 - rect.y0;
    return CbAcross{rect.x0 + p, rect.y0, avail - 12.768 * r - 4.0 * r, ew - 2 * p};
}

TEST(ColorbarElement, HorizontalBarShowsTheRampWithATickPerLabel) {
    const double r = 3.125;  // 300 dpi
    CbPage p(1200, 400, r);
    const PixelRect rect{60, 50, 1060, 250};
    ASSERT_TRUE(p.draw(cb_bar(map::Orientation::Horizontal, 5), rect));
    const std::vector<Color> colors = p.colors();
    ASSERT_EQ(colors.size(), 256u);

    const CbAcross bar = cb_across(rect, r, "0", "100");
    ASSERT_GT(bar.thickness, 3 * r);
    const double middle = bar.top + bar.thickness / 2;
    // The 0.5 aims at the middle of colour cell i. The bar is at least 500 px long here, so a cell
    // is about 2 px or wider and the probe stays off its neighbours.
    for (const std::size_t i : {3u, 64u, 128u, 200u, 252u}) {
        const double x = bar.left + (static_cast<double>(i) + 0.5) / 256.0 * bar.length;
        EXPECT_TRUE(cb_near(cb_at(p.page, x, middle), colors[i])) << i;
    }
    // Ticks below the bar at 0, 25, 50, 75 and 100 per cent, nothing between.
    const double tick_row = bar.top + bar.thickness + 1.25 * r;
    for (const double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const double x = bar.left + t * bar.length;
        EXPECT_TRUE(cb_line_at(p.page, x, tick_row)) << t;
    }
    for (const double t : {0.125, 0.375, 0.625, 0.875})
        EXPECT_TRUE(cb_white(cb_at(p.page, bar.left + t * bar.length, tick_row))) << t;
    // The labels sit below the ticks, centred on them.
    const double label_mid = bar.top + bar.thickness + 4.0 * r + 5.32 * r;
    // The width of "50" also serves for "75" in the gap check below, as both have two digits; the
    // 3 px on either side take up the small difference.
    const double w50 = cb_label_width("50", r);
    const double x50 = bar.left + 0.5 * bar.length;
    EXPECT_TRUE(
        cb_inked(p.page, x50 - w50 / 2, label_mid - 4 * r, x50 + w50 / 2, label_mid + 4 * r));
    EXPECT_FALSE(cb_inked(p.page, x50 + w50 / 2 + 3, label_mid - 4 * r,
                          bar.left + 0.75 * bar.length - w50 / 2 - 3, label_mid + 4 * r));
    // Nothing beyond the element's rectangle.
    EXPECT_FALSE(cb_inked(p.page, 0, 0, 1200, rect.y0 - 1));
    // One row on each side of the rectangle is left out of these two checks, so a softened edge
    // there does not count as ink outside.
    EXPECT_FALSE(cb_inked(p.page, 0, rect.y1 + 1, 1200, 400));
}

TEST(ColorbarElement, VerticalBarPutsTheFirstColourAndTheMinimumAtTheBottom) {
    const double r = 2.0;
    for (const bool reverse : {false, true}) {
        CbPage p(500, 1700, r);
        const PixelRect rect{40, 40, 340, 1640};
        auto bar = cb_bar(map::Orientation::Vertical, 3);
        bar.reverse = reverse;
        ASSERT_TRUE(p.draw(bar, rect));
        const std::vector<Color> colors = p.colors();
        ASSERT_EQ(colors.size(), 256u);

        const double ew = rect.x1 - rect.x0;
        const double lw = cb_label_width("100", r);
        // The bar takes what the widest label and a 4 r gap leave, but at most 45 per cent of the
        // width: 135 of 300 px. The inner max keeps the upper bound from falling below 2 r, which
        // std::clamp requires.
        const double bw =
            std::min(ew, std::clamp(ew - lw - 4 * r, 2 * r, std::max(0.45 * ew, 2 * r)));
        const double hl = 5.32 * r;
        const double top = rect.y0 + hl;
        const double length = (rect.y1 - rect.y0) - 2 * hl;
        // Half a label is kept free above and below, so the length is 1600 - 21.28 = 1578.72 px
        // and a cell is about 6.2 px high. Half a cell in from either end is therefore well inside
        // the first or last colour.
        const double cell = length / 256;
        const double x = rect.x0 + bw / 2;
        // y grows downwards, so top + length is the bar's lower end, where the first colour
        // belongs. `reverse` swaps the two ends.
        const Color bottom = reverse ? colors.back() : colors.front();
        const Color upper = reverse ? colors.front() : colors.back();
        EXPECT_TRUE(cb_near(cb_at(p.page, x, top + length - cell / 2), bottom)) << reverse;
        EXPECT_TRUE(cb_near(cb_at(p.page, x, top + cell / 2), upper)) << reverse;

        // "0" is narrower than "100": past its width the bottom label has no
        // ink when it is the minimum; the top one has.
        const double text_x = rect.x0 + bw + 4 * r;
        const double narrow = text_x + cb_label_width("0", r) + 2;
        const double wide = text_x + cb_label_width("100", r) - 2;
        const bool ink_bottom =
            cb_inked(p.page, narrow, top + length - hl, wide, top + length + hl);
        const bool ink_top = cb_inked(p.page, narrow, top - hl, wide, top + hl);
        // Reversing moves the labels along with the colours: "100" then stands at the bottom and
        // fills the strip that "0" leaves empty.
        EXPECT_EQ(ink_bottom, reverse);
        EXPECT_EQ(ink_top, !reverse);
        // The middle label and its tick.
        EXPECT_TRUE(cb_line_at(p.page, rect.x0 + bw + 1.25 * r, top + length / 2));
        EXPECT_TRUE(cb_inked(p.page, text_x, top + length / 2 - hl,
                             text_x + cb_label_width("50", r), top + length / 2 + hl));
    }
}

TEST(ColorbarElement, StartSideMovesAVerticalBarRightAndItsLabelsLeft) {
    const double r = 1.0;
    CbPage p(400, 400, r);
    const PixelRect rect{20, 20, 220, 380};
    auto bar = cb_bar(map::Orientation::Vertical, 2);
    bar.tick_side = map::TickSide::Start;
    ASSERT_TRUE(p.draw(bar, rect));
    const double ew = rect.x1 - rect.x0;
    const double bw = std::min(
        ew, std::clamp(ew - cb_label_width("100", r) - 4 * r, 2 * r, std::max(0.45 * ew, 2 * r)));
    const double left = rect.x1 - bw;
    const double mid = (rect.y0 + rect.y1) / 2;
    EXPECT_FALSE(cb_white(cb_at(p.page, left + bw / 2, mid)));
    // Two ticks stand only at the ends of the bar, so 3 px left of its middle there is neither
    // tick nor label. Ink here would mean that the bar is too wide or not pushed to the right
    // edge.
    EXPECT_TRUE(cb_white(cb_at(p.page, left - 3, mid)));
    // "100" at the top, right-aligned before its tick.
    const double top = rect.y0 + 5.32 * r;
    const double right = left - 4 * r;
    EXPECT_TRUE(cb_inked(p.page, right - cb_label_width("100", r), top - 5, right, top + 5));
    // The strip runs over the whole height, so it also shows that "0" at the bottom does not start
    // further left than "100" does.
    EXPECT_FALSE(
        cb_inked(p.page, rect.x0 - 5, rect.y0, right - cb_label_width("100", r) - 2, rect.y1));
}

TEST(ColorbarElement, CompactLabelsAndTheTitleShiftTheBar) {
    const double r = 2.0;
    CbPage p(1000, 300, r, 0, 5'000'000);
    const PixelRect rect{40, 40, 940, 260};
    auto bar = cb_bar(map::Orientation::Horizontal, 5);
    bar.title = "Depth";
    ASSERT_TRUE(p.draw(bar, rect));
    const auto key = p.maps[0].layers[1].raster->color_key();
    ASSERT_TRUE(key);
    const auto labels = colorbar_labels(*key, 5, false);
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels.back().second, "5.0M");

    // The bar starts below the title block; its padding is half the widest
    // of the compact end labels.
    PixelRect below = rect;
    // The title block takes 16.758 × 2 = 33.5 px, which puts the top of the bar at y 73.5.
    // Everything else is laid out as if the rectangle began there.
    below.y0 = static_cast<float>(rect.y0 + 16.758 * r);
    const CbAcross across = cb_across(below, r, labels.front().second, labels.back().second);
    const double tick_row = below.y0 + across.thickness + 1.25 * r;
    for (const auto& [t, text] : labels)
        EXPECT_TRUE(cb_line_at(p.page, across.left + t * across.length, tick_row)) << text;
    // x 900 is far to the right of the short title and still over the bar, so the two probes show
    // the bar's upper edge alone: blank 3 px above it, coloured 4 px below it.
    EXPECT_TRUE(cb_white(cb_at(p.page, rect.x1 - 40, below.y0 - 3)));
    EXPECT_FALSE(cb_white(cb_at(p.page, rect.x1 - 40, below.y0 + 4)));
    // The title is drawn at the left, in the title block.
    EXPECT_TRUE(cb_inked(p.page, rect.x0, rect.y0, rect.x0 + 60, below.y0 - 2));
}

TEST(ColorbarElement, DecimalCommaChangesOnlyTheLabels) {
    const double r = 2.0;
    const PixelRect rect{30, 30, 630, 200};
    CbPage dot(700, 250, r, 0, 1);
    CbPage comma(700, 250, r, 0, 1);
    comma.layout.decimal_comma = true;
    ASSERT_TRUE(dot.draw(cb_bar(map::Orientation::Horizontal, 5), rect));
    ASSERT_TRUE(comma.draw(cb_bar(map::Orientation::Horizontal, 5), rect));
    // The comma is as wide as the point, so the bar keeps its place.
    ASSERT_EQ(cb_label_width("0.00", r), cb_label_width("0,00", r));
    const CbAcross bar = cb_across(rect, r, "0.00", "1.00");
    bool bar_same = true;
    bool labels_differ = false;
    for (std::uint32_t y = 0; y < 250; ++y) {
        for (std::uint32_t x = 0; x < 700; ++x) {
            const bool same = dot.page.pixel(x, y) == comma.page.pixel(x, y);
            // Rows down to 3 r below the bar hold the bar and its ticks and must match in every
            // pixel. Rows more than 4 r below hold the labels, where one differing pixel is
            // enough; the band between is not judged.
            if (y < bar.top + bar.thickness + 3 * r) bar_same = bar_same && same;
            if (y > bar.top + bar.thickness + 4 * r) labels_differ = labels_differ || !same;
        }
    }
    EXPECT_TRUE(bar_same);
    EXPECT_TRUE(labels_differ);
}

TEST(ColorbarElement, CrowdedLabelsAreDroppedWithTheirTicks) {
    const double r = 2.0;
    CbPage p(300, 200, r);
    const PixelRect rect{20, 20, 220, 180};
    // 21 ticks on 0 to 100 are 5 apart. The bar is at most 200 px long, so their centres are at
    // most 10 px apart. The ASSERT_LT below confirms that "0" and "5" really collide in the
    // current font before the pixels are read.
    ASSERT_TRUE(p.draw(cb_bar(map::Orientation::Horizontal, 21), rect));
    const CbAcross bar = cb_across(rect, r, "0", "100");
    const double tick_row = bar.top + bar.thickness + 1.25 * r;
    // "5" would start before "0" ends: it and its tick are left out.
    ASSERT_LT(0.05 * bar.length, (cb_label_width("0", r) + cb_label_width("5", r)) / 2 + 1.5 * r);
    EXPECT_TRUE(cb_line_at(p.page, bar.left, tick_row));
    EXPECT_TRUE(cb_white(cb_at(p.page, bar.left + 0.05 * bar.length, tick_row)));
}

TEST(ColorbarElement, MissingLayerFrameOrKeyDrawsThePlaceholder) {
    const Color fill = Color::rgb(0xF0, 0xF1, 0xF3);
    const PixelRect rect{20, 20, 220, 120};
    struct Case {
        const char* what;
        std::optional<std::string> layer;
        std::uint32_t frame;
        bool rgb;
    };
    // Lookup ignores letter case, so "roads" does find its layer, which then has no raster. The
    // last case keeps the raster but gives it an Rgb renderer, which has no ramp and so no key. In
    // all four the drawer still returns true.
    const std::vector<Case> cases = {
        {"no such layer", std::string("Bathymetry"), kCbFrame, false},
        {"not a raster", std::string("roads"), kCbFrame, false},
        {"no such frame", std::nullopt, 99, false},
        {"no colour key", std::nullopt, kCbFrame, true},
    };
    for (const Case& c : cases) {
        CbPage p(240, 140, 1.0);
        if (c.rgb) p.maps[0].layers[1].raster->style.renderer = map::RasterRenderer::Rgb{0, 0, 0};
        auto bar = cb_bar(map::Orientation::Horizontal, 5);
        bar.layer = c.layer;
        bar.frame = c.frame;
        ASSERT_TRUE(p.draw(bar, rect)) << c.what;
        EXPECT_TRUE(cb_near(cb_at(p.page, 40, 40), fill, 0)) << c.what;
        EXPECT_TRUE(cb_white(cb_at(p.page, 10, 10))) << c.what;
    }
    // The layer named with another letter case is found and drawn.
    CbPage named(240, 140, 1.0);
    auto bar = cb_bar(map::Orientation::Horizontal, 5);
    bar.layer = std::string("ELEVATION");
    ASSERT_TRUE(named.draw(bar, rect));
    EXPECT_FALSE(cb_near(cb_at(named.page, 40, 40), fill, 0));
}

TEST(ColorbarElement, DrawnByThePageBesideAHiddenFrame) {
    // The frame itself is hidden; the colour bar still shows its map's layer.
    std::vector<map::Map> maps;
    maps.push_back(cb_map(0, 100));
    map::Layout layout;
    layout.width = 120;
    layout.height = 80;
    map::ElementKind::MapFrame of;
    of.map = "atlas";
    of.scale = 1e6;
    // The frame stays in the layout with its id when it is hidden, which lets the first bar find
    // the map through it. Its map is given as "atlas" while the map is called "Atlas".
    layout.elements.push_back(tests::layout_elements::placed_element(kCbFrame, 0, 0, 120, 80, of));
    layout.elements.back().visible = false;
    const auto place = [](std::uint32_t id, double y, std::uint32_t frame_id) {
        auto bar = cb_bar(map::Orientation::Horizontal, 5);
        bar.frame = frame_id;
        return tests::layout_elements::placed_element(id, 10, y, 100, 20, bar);
    };
    layout.elements.push_back(place(1, 10, kCbFrame));
    layout.elements.push_back(place(2, 45, 77));  // its frame is gone

    for (const double dpi : {96.0, 300.0}) {
        const PagePixels px = page_pixel_scale(layout.width, layout.height, dpi);
        const auto drawn = draw_page(layout, maps, PageInfo{}, px.px_per_mm,
                                     PageClip{px.width, px.height, 0, 0}, std::nullopt);
        ASSERT_TRUE(drawn);
        // r is the page's scale against 96 dpi, so the two rounds use r = 1 and about 3.125. The
        // rectangle repeats the first bar's 10 to 110 mm by 10 to 30 mm in pixels.
        const double r = px.px_per_mm / kPxPerMm;
        const PixelRect rect{
            static_cast<float>(10 * px.px_per_mm), static_cast<float>(10 * px.px_per_mm),
            static_cast<float>(110 * px.px_per_mm), static_cast<float>(30 * px.px_per_mm)};
        const CbAcross bar = cb_across(rect, r, "0", "100");
        const auto key = maps[0].layers[1].raster->color_key();
        ASSERT_TRUE(key);
        const std::vector<Color> colors = colorbar_colors(*key);
        const double middle = bar.top + bar.thickness / 2;
        EXPECT_TRUE(
            cb_near(cb_at(*drawn, bar.left + 128.5 / 256 * bar.length, middle), colors[128]))
            << dpi;
        EXPECT_TRUE(cb_line_at(*drawn, bar.left + bar.length, bar.top + bar.thickness + 1.25 * r))
            << dpi;
        // The second bar is the placeholder.
        EXPECT_TRUE(cb_near(cb_at(*drawn, 15 * px.px_per_mm, 50 * px.px_per_mm),
                            Color::rgb(0xF0, 0xF1, 0xF3), 0))
            << dpi;
    }
}

}  // namespace colorbar_test
}  // namespace orvella::render::layout
