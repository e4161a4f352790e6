// Scale bars (their round length, segments, styles and thinned labels) and
// north arrows (their styles, and turning against the frame's bearing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"
#include "render/layout/drawer_page.hpp"
#include "render/layout/scale_bar_internal.hpp"
#include "render/pixmap.hpp"

namespace orvella::render::layout {
namespace scale_bar_test {

using map::Color;

// A page background that is neither the bar's dark nor its white.
constexpr Color kSbBack = Color::rgb(170, 200, 240);
constexpr std::uint32_t kSbFrameId = 7;

struct SbPage : test_pages::DrawerPage {
    SbPage(std::uint32_t w, std::uint32_t h, double r_ = 1.0) : DrawerPage(w, h, kSbBack, r_) {
        maps.emplace_back("World");
    }
    // A frame of `res` map units per pixel at the map's origin, where a
    // map unit is a ground metre.
    void add_frame(double res, double bearing = 0.0) {
        FrameView v;
        v.map = 0;
        v.res = res;
        v.bearing = bearing;
        v.width_px = 400;
        v.height_px = 300;
        v.element = kSbFrameId;
        frames.push_back(v);
    }
};

map::Element sb_element(map::ElementKind kind) {
    map::Element e;
    e.id = 20;
    e.kind = std::move(kind);
    return e;
}

map::ElementKind::ScaleBar sb_bar(map::ScaleUnits units, std::uint64_t divisions,
                                  map::ScaleBarStyle style = map::ScaleBarStyle::Alternating) {
    map::ElementKind::ScaleBar b;
    b.frame = kSbFrameId;
    b.units = units;
    b.divisions = divisions;
    b.style = style;
    return b;
}

PixelRect sb_rect(double x0, double y0, double w, double h) {
    return PixelRect{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x0 + w),
                     static_cast<float>(y0 + h)};
}

PremulPixel sb_at(const Pixmap& pm, double x, double y) {
    return pm.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

bool sb_is(PremulPixel p, int r, int g, int b, int tolerance = 3) {
    return p.a == 255 && std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
           std::abs(p.b - b) <= tolerance;
}

bool sb_dark(PremulPixel p) {
    return sb_is(p, 0x22, 0x22, 0x22);
}
bool sb_white(PremulPixel p) {
    return sb_is(p, 255, 255, 255);
}
bool sb_back(PremulPixel p) {
    return sb_is(p, 170, 200, 240, 1);
}

// Some pixel within `reach` of (x, y) is marked well towards #222222.
bool sb_marked_near(const Pixmap& pm, double x, double y, int reach) {
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const PremulPixel p = sb_at(pm, x + dx, y + dy);
            if (p.b < 150) return true;
        }
    }
    return false;
}
// Every pixel within `reach` of (x, y) is the page background.
bool sb_clear_near(const Pixmap& pm, double x, double y, int reach) {
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            if (!sb_back(sb_at(pm, x + dx, y + dy))) return false;
        }
    }
    return true;
}

// A box holds a pixel that is not the background.
bool sb_ink_in(const Pixmap& pm, double x0, double y0, double x1, double y1) {
    for (int y = static_cast<int>(std::floor(y0)); y <= static_cast<int>(std::ceil(y1)); ++y) {
        for (int x = static_cast<int>(std::floor(x0)); x <= static_cast<int>(std::ceil(x1)); ++x) {
            if (!sb_back(pm.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))))
                return true;
        }
    }
    return false;
}

bool sb_same(const Pixmap& a, const Pixmap& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::equal(a.words(), a.words() + std::size_t{a.width()} * a.height(), b.words());
}

TEST(LayoutScaleBar, NiceRoundsDownToOneTwoOrFive) {
    EXPECT_DOUBLE_EQ(round_down_nice(1927.6), 1000.0);
    EXPECT_DOUBLE_EQ(round_down_nice(1.9276), 1.0);
    EXPECT_DOUBLE_EQ(round_down_nice(2.0), 2.0);
    EXPECT_DOUBLE_EQ(round_down_nice(4.99), 2.0);
    EXPECT_DOUBLE_EQ(round_down_nice(5.0), 5.0);
    EXPECT_DOUBLE_EQ(round_down_nice(0.37), 0.2);
    EXPECT_DOUBLE_EQ(round_down_nice(0.0), 0.0);
    EXPECT_DOUBLE_EQ(round_down_nice(-3.0), 0.0);
    EXPECT_DOUBLE_EQ(round_down_nice(std::numeric_limits<double>::infinity()), 0.0);
}

TEST(LayoutScaleBar, SixtyMillimetresOverTenMetresPerPixelShowOneKilometre) {
    const double ew = 60 * kPxPerMm;
    EXPECT_NEAR(ew, 226.77, 0.01);
    const PixelRect rect = sb_rect(30, 40, ew, 40);
    const auto g = scale_bar_geometry(sb_bar(map::ScaleUnits::Auto, 4), rect, 1.0, 10.0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->unit, "km");
    EXPECT_DOUBLE_EQ(g->metres_per_unit, 1000.0);
    EXPECT_DOUBLE_EQ(g->length, 1.0);
    EXPECT_NEAR(g->lp, 100.0, 1e-9);
    EXPECT_NEAR(g->sp, 25.0, 1e-9);
    EXPECT_NEAR(g->xs, 32.0, 1e-6);
    EXPECT_NEAR(g->th, 6.0, 1e-9);  // min(0.28 × 40, 6)
    EXPECT_NEAR(g->yt, 40 + 0.62 * 40 - 3, 1e-5);
    EXPECT_NEAR(g->yb, g->yt + 6, 1e-9);

    const std::vector<ScaleBarLabel> labels = scale_bar_labels(*g, 1.0, false);
    ASSERT_EQ(labels.size(), 5u);
    const char* texts[] = {"0", "0.25", "0.5", "0.75", "1 km"};
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(labels[j].text, texts[j]);
        EXPECT_NEAR(labels[j].x, 32.0 + 25.0 * static_cast<double>(j), 1e-6);
        EXPECT_GT(labels[j].width, 0.0);
    }
    // The first and the last are always drawn; the drawn ones keep 3 pixels
    // apart, and a middle one never reaches within 3 pixels of the last.
    EXPECT_TRUE(labels.front().drawn);
    EXPECT_TRUE(labels.back().drawn);
    const double last_left = labels.back().x - labels.back().width / 2;
    double prev_right = -1e9;
    for (std::size_t j = 0; j < labels.size(); ++j) {
        if (!labels[j].drawn) continue;
        if (j > 0) {
            EXPECT_GE(labels[j].x - labels[j].width / 2, prev_right + 3.0 - 1e-9) << j;
        }
        if (j > 0 && j + 1 < labels.size()) {
            EXPECT_LE(labels[j].x + labels[j].width / 2 + 3.0, last_left + 1e-9) << j;
        }
        prev_right = labels[j].x + labels[j].width / 2;
    }
    // At 8 pt these labels are narrow enough for every one to show.
    EXPECT_TRUE(std::all_of(labels.begin(), labels.end(), [](const auto& l) { return l.drawn; }));
    EXPECT_NEAR(scale_bar_label_y(*g, 1.0), g->yt - 7.448, 1e-6);

    // With a decimal comma the numbers change, not the unit.
    const std::vector<ScaleBarLabel> comma = scale_bar_labels(*g, 1.0, true);
    EXPECT_EQ(comma[1].text, "0,25");
    EXPECT_EQ(comma[4].text, "1 km");
}

TEST(LayoutScaleBar, DrawnLabelsSitWhereTheListPutsThem) {
    SbPage p(320, 120);
    p.add_frame(10.0);
    const PixelRect rect = sb_rect(30, 40, 60 * kPxPerMm, 40);
    auto ctx = p.context();
    ASSERT_TRUE(draw_scale_bar(ctx, sb_element(sb_bar(map::ScaleUnits::Auto, 4)), rect));
    const auto g = scale_bar_geometry(sb_bar(map::ScaleUnits::Auto, 4), rect, 1.0, 10.0);
    ASSERT_TRUE(g);
    const double y = scale_bar_label_y(*g, 1.0);
    const double half = scale_bar_label_size(1.0) / 2;
    for (const ScaleBarLabel& l : scale_bar_labels(*g, 1.0, false)) {
        ASSERT_TRUE(l.drawn);
        EXPECT_TRUE(sb_ink_in(p.page, l.x - l.width / 2, y - half, l.x + l.width / 2, y + half))
            << l.text;
    }
    // Nothing is written right of the last label.
    const auto labels = scale_bar_labels(*g, 1.0, false);
    const double end = labels.back().x + labels.back().width / 2;
    EXPECT_FALSE(sb_ink_in(p.page, end + 2, y - half, end + 40, y + half));
}

TEST(LayoutScaleBar, FirstAndLastLabelsShowEvenWhenCrowded) {
    // 20 pixels over 10 m per pixel: a 100 m bar of 10 pixels, far too
    // short for five labels.
    const auto g =
        scale_bar_geometry(sb_bar(map::ScaleUnits::Auto, 4), sb_rect(0, 0, 20, 30), 1.0, 10.0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->unit, "m");
    EXPECT_DOUBLE_EQ(g->length, 100.0);
    const auto labels = scale_bar_labels(*g, 1.0, false);
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels[1].text, "25");
    EXPECT_EQ(labels[4].text, "100 m");
    const bool expected[] = {true, false, false, false, true};
    for (std::size_t j = 0; j < 5; ++j) EXPECT_EQ(labels[j].drawn, expected[j]) << j;
    // They overlap, and both are still drawn.
    EXPECT_GT(labels[0].x + labels[0].width / 2, labels[4].x - labels[4].width / 2);
}

TEST(LayoutScaleBar, DivisionsAreHeldBetweenOneAndTen) {
    const PixelRect rect = sb_rect(0, 0, 300, 40);
    struct Case {
        std::uint64_t divisions;
        std::size_t segments;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{4, 4}, Case{10, 10}, Case{25, 10},
                         Case{std::numeric_limits<std::uint64_t>::max(), 10}}) {
        const auto g =
            scale_bar_geometry(sb_bar(map::ScaleUnits::Meters, c.divisions), rect, 1.0, 1.0);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->segments, c.segments) << c.divisions;
        EXPECT_NEAR(g->sp * static_cast<double>(c.segments), g->lp, 1e-9);
        EXPECT_EQ(scale_bar_labels(*g, 1.0, false).size(), c.segments + 1);
    }
}

TEST(LayoutScaleBar, UnitsChooseTheirRoundLength) {
    const double ew = 226.77;  // g = mpp × 192.75
    struct Case {
        map::ScaleUnits units;
        double mpp;
        const char* unit;
        double length;
        const char* last;
    };
    const double mile = 1609.344;
    const Case cases[] = {
        // Miles below a mile: fractions of a mile.
        {map::ScaleUnits::Miles, 0.6 * mile / 192.75, "mi", 0.5, "0.5 mi"},
        {map::ScaleUnits::Miles, 0.3 * mile / 192.75, "mi", 0.2, "0.2 mi"},
        {map::ScaleUnits::Miles, 0.15 * mile / 192.75, "mi", 0.1, "0.1 mi"},
        {map::ScaleUnits::Miles, 30 * mile / 192.75, "mi", 20, "20 mi"},
        {map::ScaleUnits::Kilometers, 1.0, "km", 0.1, "0.1 km"},
        {map::ScaleUnits::Meters, 100.0, "m", 10000, "10000 m"},
        {map::ScaleUnits::Feet, 1.0, "ft", 500, "500 ft"},
        {map::ScaleUnits::Auto, 1.0, "m", 100, "100 m"},
        {map::ScaleUnits::Auto, 6.0, "km", 1, "1 km"},
    };
    for (const Case& c : cases) {
        const auto g = scale_bar_geometry(sb_bar(c.units, 2), sb_rect(0, 0, ew, 40), 1.0, c.mpp);
        ASSERT_TRUE(g) << c.last;
        EXPECT_EQ(g->unit, c.unit);
        EXPECT_NEAR(g->length, c.length, 1e-12 * c.length) << c.last;
        EXPECT_NEAR(g->lp, c.length * g->metres_per_unit / c.mpp, 1e-6) << c.last;
        EXPECT_EQ(scale_bar_labels(*g, 1.0, false).back().text, c.last);
    }
}

TEST(LayoutScaleBar, LengthsScaleWithThePageButNotTheLeftEnd) {
    // At 300 dpi (r = 3.125) the same element shows the same ground length.
    const double r = 3.125;
    const PixelRect rect = sb_rect(100, 100, 60 * kPxPerMm * r, 40 * r);
    const auto g = scale_bar_geometry(sb_bar(map::ScaleUnits::Auto, 4), rect, r, 10.0);
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->length, 1.0);
    EXPECT_NEAR(g->lp, 100.0 * r, 1e-6);
    EXPECT_NEAR(g->xs, 102.0, 1e-6);
    EXPECT_NEAR(g->th, 6.0 * r, 1e-9);
}

TEST(LayoutScaleBar, AlternatingSegmentsAreDarkAndWhite) {
    SbPage p(320, 120);
    p.add_frame(10.0);
    const PixelRect rect = sb_rect(30, 40, 60 * kPxPerMm, 40);
    auto ctx = p.context();
    ASSERT_TRUE(draw_scale_bar(ctx, sb_element(sb_bar(map::ScaleUnits::Auto, 4)), rect));
    const auto g = *scale_bar_geometry(sb_bar(map::ScaleUnits::Auto, 4), rect, 1.0, 10.0);
    const double ym = (g.yt + g.yb) / 2;
    for (std::size_t j = 0; j < 4; ++j) {
        const PremulPixel px = sb_at(p.page, g.xs + (static_cast<double>(j) + 0.5) * g.sp, ym);
        EXPECT_TRUE(j % 2 == 0 ? sb_dark(px) : sb_white(px)) << j;
    }
    // The outline (0.6 pixels wide) closes the white segment at the right
    // end, and the page beyond the bar is untouched.
    EXPECT_TRUE(sb_white(sb_at(p.page, g.xs + g.lp - 3, ym)));
    const PremulPixel edge = sb_at(p.page, g.xs + g.lp - 0.5, ym);
    EXPECT_FALSE(sb_white(edge));
    EXPECT_LT(edge.r, 240);
    EXPECT_TRUE(sb_clear_near(p.page, g.xs + g.lp + 6, ym, 2));
    EXPECT_TRUE(sb_clear_near(p.page, g.xs + g.sp * 1.5, g.yb + 4, 1));
}

TEST(LayoutScaleBar, SteppedDrawsAStairOfSegments) {
    SbPage p(640, 240, 2.0);
    p.add_frame(10.0);
    const PixelRect rect = sb_rect(60, 80, 120 * kPxPerMm, 80);
    auto ctx = p.context();
    const auto bar = sb_bar(map::ScaleUnits::Auto, 4, map::ScaleBarStyle::Stepped);
    ASSERT_TRUE(draw_scale_bar(ctx, sb_element(bar), rect));
    const auto g = *scale_bar_geometry(bar, rect, 2.0, 10.0);
    for (std::size_t j = 0; j < 4; ++j) {
        const double x = g.xs + (static_cast<double>(j) + 0.5) * g.sp;
        const bool up = j % 2 == 0;
        EXPECT_TRUE(sb_marked_near(p.page, x, up ? g.yt : g.yb, 1)) << j;
        EXPECT_TRUE(sb_clear_near(p.page, x, up ? g.yb : g.yt, 1)) << j;
    }
    // The risers at the segment ends, and nothing filled inside.
    EXPECT_TRUE(sb_marked_near(p.page, g.xs, (g.yt + g.yb) / 2, 1));
    EXPECT_TRUE(sb_marked_near(p.page, g.xs + g.sp, (g.yt + g.yb) / 2, 1));
    EXPECT_TRUE(sb_back(sb_at(p.page, g.xs + 0.5 * g.sp, (g.yt + g.yb) / 2)));
}

TEST(LayoutScaleBar, LineDrawsABaseWithTicks) {
    SbPage p(640, 240, 2.0);
    p.add_frame(10.0);
    const PixelRect rect = sb_rect(60, 80, 120 * kPxPerMm, 80);
    auto ctx = p.context();
    const auto bar = sb_bar(map::ScaleUnits::Auto, 4, map::ScaleBarStyle::Line);
    ASSERT_TRUE(draw_scale_bar(ctx, sb_element(bar), rect));
    const auto g = *scale_bar_geometry(bar, rect, 2.0, 10.0);
    for (std::size_t j = 0; j < 4; ++j) {
        const double x = g.xs + (static_cast<double>(j) + 0.5) * g.sp;
        EXPECT_TRUE(sb_marked_near(p.page, x, g.yb, 1)) << j;
        EXPECT_TRUE(sb_clear_near(p.page, x, g.yt, 1)) << j;
    }
    // End ticks reach the full thickness, the inner ones 0.6 of it.
    const double high = g.yb - 0.85 * g.th;
    const double low = g.yb - 0.4 * g.th;
    EXPECT_TRUE(sb_marked_near(p.page, g.xs, high, 1));
    EXPECT_TRUE(sb_marked_near(p.page, g.xs + g.lp, high, 1));
    for (std::size_t j = 1; j < 4; ++j) {
        const double x = g.xs + static_cast<double>(j) * g.sp;
        EXPECT_TRUE(sb_marked_near(p.page, x, low, 1)) << j;
        EXPECT_TRUE(sb_clear_near(p.page, x, high, 1)) << j;
    }
}

TEST(LayoutScaleBar, DrawsNothingWithoutAFrameMapOrGroundScale) {
    const PixelRect rect = sb_rect(30, 40, 200, 40);
    const auto element = sb_element(sb_bar(map::ScaleUnits::Auto, 4));
    const Pixmap blank = [] {
        SbPage p(320, 120);
        return std::move(p.page);
    }();
    {  // no frame of that id
        SbPage p(320, 120);
        auto ctx = p.context();
        EXPECT_TRUE(draw_scale_bar(ctx, element, rect));
        EXPECT_TRUE(sb_same(p.page, blank));
    }
    {  // the frame's map is not in the list
        SbPage p(320, 120);
        p.add_frame(10.0);
        p.frames[0].map = 3;
        auto ctx = p.context();
        EXPECT_TRUE(draw_scale_bar(ctx, element, rect));
        EXPECT_TRUE(sb_same(p.page, blank));
    }
    for (const double res : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        SbPage p(320, 120);
        p.add_frame(res);
        auto ctx = p.context();
        EXPECT_TRUE(draw_scale_bar(ctx, element, rect));
        EXPECT_TRUE(sb_same(p.page, blank)) << res;
    }
    {  // and with a frame it does draw
        SbPage p(320, 120);
        p.add_frame(10.0);
        auto ctx = p.context();
        EXPECT_TRUE(draw_scale_bar(ctx, element, rect));
        EXPECT_FALSE(sb_same(p.page, blank));
    }
}

// ---- north arrows ----

constexpr Color kSbRed = Color::rgb(220, 20, 20);
constexpr Color kSbBlue = Color::rgb(20, 40, 200);

map::ElementKind::NorthArrow sb_arrow(map::NorthArrowStyle style, Color outline = kSbBlue) {
    map::ElementKind::NorthArrow a;
    a.frame = kSbFrameId;
    a.style = style;
    a.fill = kSbRed;
    a.outline = outline;
    return a;
}

// A point (x, y) of the upright arrow turned by `degrees` (negative:
// counter-clockwise on the page) about (cx, cy).
PixelPoint sb_turn(double x, double y, double cx, double cy, double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    const double dx = x - cx, dy = y - cy;
    return {cx + dx * std::cos(t) - dy * std::sin(t), cy + dx * std::sin(t) + dy * std::cos(t)};
}

bool sb_red(PremulPixel p) {
    return sb_is(p, 220, 20, 20, 2);
}

// Some pixel within `reach` of the point is near the outline blue.
bool sb_blue_near(const Pixmap& pm, PixelPoint at, int reach) {
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const PremulPixel p = sb_at(pm, at.x + dx, at.y + dy);
            if (p.b > 150 && p.r < 90) return true;
        }
    }
    return false;
}

// The arrow element used below: 100 x 100 pixels at (50, 50), so
// lt = 14, ya = 66, centre (100, 100), y1 = 150.
const PixelRect kSbArrowRect{50, 50, 150, 150};

Pixmap sb_draw_arrow(const map::ElementKind::NorthArrow& arrow, std::optional<double> bearing) {
    SbPage p(200, 200);
    if (bearing) p.add_frame(10.0, *bearing);
    auto ctx = p.context();
    EXPECT_TRUE(draw_north_arrow(ctx, sb_element(arrow), kSbArrowRect));
    return std::move(p.page);
}

TEST(LayoutNorthArrow, ArrowPartTurnsItsPointsAboutTheCentre) {
    SbPage p(200, 200);
    const double t = -std::numbers::pi / 2;  // a quarter turn counter-clockwise
    // A triangle pointing up from (100, 100) ends up pointing left.
    draw_arrow_part(p.page, {95, 100}, {100, 40}, {105, 100}, 100, 100, std::cos(t), std::sin(t),
                    kSbRed, kSbRed, 1.0);
    EXPECT_TRUE(sb_red(sb_at(p.page, 60, 100)));
    EXPECT_TRUE(sb_back(sb_at(p.page, 100, 60)));
}

TEST(LayoutNorthArrow, TurnedFrameTurnsTheArrowTheOtherWay) {
    const Pixmap up = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Triangle), 0.0);
    const Pixmap turned = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Triangle), 30.0);
    // Upright: the tip is at (100, 66); 8 pixels below it is inside.
    EXPECT_TRUE(sb_red(sb_at(up, 100, 74)));
    // Turned by −30° about (100, 100): the same point moves left and down.
    const PixelPoint inside = sb_turn(100, 74, 100, 100, -30);
    EXPECT_NEAR(inside.x, 87.0, 1e-9);
    EXPECT_TRUE(sb_red(sb_at(turned, inside.x, inside.y)));
    EXPECT_FALSE(sb_red(sb_at(turned, 100, 74)));
    // The tip itself: inside a pixel or two towards the centre, nothing beyond.
    const PixelPoint tip = sb_turn(100, 66, 100, 100, -30);
    const PixelPoint near_tip = sb_turn(100, 69, 100, 100, -30);
    EXPECT_TRUE(sb_blue_near(turned, tip, 1));
    // Beside the tip on both sides the page shows.
    for (const double side : {92.0, 108.0}) {
        const PixelPoint beside = sb_turn(side, 70, 100, 100, -30);
        EXPECT_TRUE(sb_back(sb_at(turned, beside.x, beside.y))) << side;
    }
    EXPECT_FALSE(sb_back(sb_at(turned, near_tip.x, near_tip.y)));
    // A bearing of −30° turns it the other way.
    const Pixmap other = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Triangle), -30.0);
    const PixelPoint mirrored = sb_turn(100, 74, 100, 100, 30);
    EXPECT_TRUE(sb_red(sb_at(other, mirrored.x, mirrored.y)));
}

TEST(LayoutNorthArrow, FollowsTheBearingOfItsMapFrameOnAPage) {
    std::vector<map::Map> maps;
    maps.emplace_back("World");
    maps[0].basemap = map::Basemap::Blank;
    maps[0].graticule = false;
    map::Layout layout;
    layout.width = 100;
    layout.height = 100;
    map::ElementKind::MapFrame frame;
    frame.map = "World";
    frame.scale = 1e6;
    frame.bearing = 30;
    map::Element frame_element;
    frame_element.id = kSbFrameId;
    frame_element.w = 40;
    frame_element.h = 40;
    frame_element.kind = frame;
    layout.elements.push_back(frame_element);
    map::Element arrow = sb_element(sb_arrow(map::NorthArrowStyle::Triangle));
    arrow.x = 50;
    arrow.y = 50;
    arrow.w = 40;
    arrow.h = 40;
    layout.elements.push_back(arrow);
    const PagePixels px = page_pixel_scale(100, 100, 96);
    const PageDrawing page = draw_page(layout, maps, PageInfo{}, px.px_per_mm,
                                       PageClip{px.width, px.height, 0, 0}, std::nullopt);
    ASSERT_TRUE(page);
    // The arrow's box in pixels: centre (70, 70) mm; lt = 14, tip 16 px
    // below the box's top; a point 12 px below the tip, turned by −30°.
    const double x0 = 50 * kPxPerMm, y0 = 50 * kPxPerMm, side = 40 * kPxPerMm;
    const double cx = x0 + side / 2, cy = y0 + side / 2;
    const PixelPoint inside = sb_turn(cx, y0 + 16 + 12, cx, cy, -30);
    const PixelPoint upright{cx, y0 + 16 + 12};
    EXPECT_TRUE(sb_red(sb_at(*page, inside.x, inside.y)));
    EXPECT_FALSE(sb_red(sb_at(*page, upright.x, upright.y)));
}

TEST(LayoutNorthArrow, TheLetterMovesWithTheArrow) {
    // The "N" is centred on (100, 57) upright: lt / 2 below the top.
    const Pixmap up = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Triangle), 0.0);
    const Pixmap turned = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Triangle), 30.0);
    const PixelPoint moved = sb_turn(100, 57, 100, 100, -30);
    EXPECT_TRUE(sb_blue_near(up, {100, 57}, 3));
    EXPECT_FALSE(sb_blue_near(up, moved, 3));
    EXPECT_TRUE(sb_blue_near(turned, moved, 3));
    EXPECT_FALSE(sb_blue_near(turned, {100, 57}, 3));
}

TEST(LayoutNorthArrow, MissingFramePointsUp) {
    const Pixmap none = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Triangle), std::nullopt);
    const Pixmap up = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Triangle), 0.0);
    EXPECT_TRUE(sb_red(sb_at(none, 100, 74)));
    EXPECT_TRUE(sb_same(none, up));
    // A bearing that is not a number reads as none.
    const Pixmap nan = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Triangle),
                                     std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(sb_same(nan, up));
}

TEST(LayoutNorthArrow, EveryStyleDrawsItsHalves) {
    struct Probe {
        double x, y;
        bool red;  // else white
    };
    struct Case {
        map::NorthArrowStyle style;
        std::vector<Probe> probes;
    };
    // Classic: a = 32, notch at 66 + 0.68 × 84. Compass and Star: yc = 108,
    // R = 42, w = 8.4; the star's diagonals d = 17.82, q = 4.16.
    const Case cases[] = {
        {map::NorthArrowStyle::Classic, {{95, 120, true}, {105, 120, false}}},
        {map::NorthArrowStyle::Triangle, {{100, 120, true}, {90, 120, true}, {110, 120, true}}},
        {map::NorthArrowStyle::Compass,
         {{97.5, 94, true},
          {102.5, 94, false},
          {114, 106, true},
          {114, 110, false},
          {102.5, 122, true},
          {97.5, 122, false},
          {86, 110, true},
          {86, 106, false}}},
        {map::NorthArrowStyle::Star, {{97.5, 94, true}, {102.5, 94, false}, {114, 106, true}}},
    };
    for (const Case& c : cases) {
        const Pixmap pm = sb_draw_arrow(sb_arrow(c.style), 0.0);
        for (const Probe& probe : c.probes) {
            const PremulPixel px = sb_at(pm, probe.x, probe.y);
            EXPECT_TRUE(probe.red ? sb_red(px) : sb_white(px))
                << static_cast<int>(c.style) << " at " << probe.x << "," << probe.y;
        }
        // Beyond the arrow the page is untouched.
        EXPECT_TRUE(sb_back(sb_at(pm, 55, 140)));
    }
    // The star's diagonal arms (reaching d = 0.6 × 42 × cos 45° ≈ 17.8 pixels
    // out) show red in each quarter between the compass arms, where the
    // compass leaves the page alone.
    const Pixmap compass = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Compass), 0.0);
    const Pixmap star = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Star), 0.0);
    const auto reddish = [](const Pixmap& pm, double sx, double sy) {
        int n = 0;
        // The quarter's box from 7 to 17 pixels out along both axes.
        for (int k = 7; k <= 17; ++k)
            for (int m = 7; m <= 17; ++m) {
                const PremulPixel p = sb_at(pm, 100 + sx * k, 108 + sy * m);
                n += p.r > 150 && p.b < 120 ? 1 : 0;
            }
        return n;
    };
    for (const auto& [sx, sy] :
         {std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}, std::pair{-1, -1}}) {
        EXPECT_GT(reddish(star, sx, sy), 0) << sx << "," << sy;
        EXPECT_EQ(reddish(compass, sx, sy), 0) << sx << "," << sy;
    }
}

TEST(LayoutNorthArrow, ClassicOutlinesItsDarkHalfInTheFill) {
    // With a blue outline, the filled half's edge stays red; the white
    // half's edge is blue.
    const Pixmap pm = sb_draw_arrow(sb_arrow(map::NorthArrowStyle::Classic), 0.0);
    const double a = 32;
    // The left half's outer edge from (100, 66) to (68, 150): its middle.
    const PixelPoint left{100 - a / 2, 108};
    const PixelPoint right{100 + a / 2, 108};
    EXPECT_FALSE(sb_blue_near(pm, left, 1));
    EXPECT_TRUE(sb_blue_near(pm, right, 1));
}

}  // namespace scale_bar_test
}  // namespace orvella::render::layout
