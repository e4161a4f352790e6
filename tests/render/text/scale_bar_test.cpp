#include "render/text/scale_bar.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvella::render {
namespace scale_bar_test {

TEST(ScaleBarLength, RoundLengthAndLabel) {
    struct Case {
        double metres_per_pixel;
        double length;
        const char* label;
    };
    const Case cases[] = {
        {1, 100, "100 m"},       {10, 1000, "1.0 km"},    {1000, 100000, "100 km"},
        {0.03, 2, "2 m"},        {0.003, 0.2, "0 m"},     {0.5, 50, "50 m"},
        {4, 200, "200 m"},       {5, 500, "500 m"},       {100, 10000, "10.0 km"},
        {400, 20000, "20.0 km"}, {800, 50000, "50.0 km"}, {1e5, 1e7, "10000 km"},
    };
    for (const Case& c : cases) {
        const double d = scale_bar_length(c.metres_per_pixel);
        EXPECT_NEAR(d, c.length, c.length * 1e-12) << c.metres_per_pixel;
        EXPECT_EQ(scale_bar_label(d), c.label) << c.metres_per_pixel;
    }
    // Nothing to show.
    for (double m : {0.0, -1.0, std::nan(""), double(INFINITY), 1e307})
        EXPECT_EQ(scale_bar_length(m), 0) << m;
}

// Where the aimed-at length is exactly 2 (or 5) times a power of ten, that
// length is shown; a hair below it, the step beneath.
TEST(ScaleBarLength, ExactStepsAreShownThemselves) {
    const std::pair<double, double> cases[] = {{2, 1},  {20, 10},  {200, 100}, {2000, 1000},
                                               {5, 2},  {50, 20},  {500, 200}, {1, 0.5},
                                               {10, 5}, {0.2, 0.1}};
    // No double times 120 lands on some of these exactly; the others are
    // checked, and most do.
    std::size_t checked = 0;
    for (const auto& [step, beneath] : cases) {
        SCOPED_TRACE(step);
        double m = step / 120.0;
        while (120.0 * m < step) m = std::nextafter(m, INFINITY);
        while (120.0 * m > step) m = std::nextafter(m, 0.0);
        if (120.0 * m != step) continue;
        ++checked;
        EXPECT_EQ(scale_bar_length(m), step);
        const double below = std::nextafter(m, 0.0);
        ASSERT_LT(120.0 * below, step);
        EXPECT_NEAR(scale_bar_length(below), beneath, beneath * 1e-12);
    }
    EXPECT_GE(checked, 5u);
}

TEST(ScaleBarLabel, UnitBoundaries) {
    EXPECT_EQ(scale_bar_label(999.4), "999 m");
    EXPECT_EQ(scale_bar_label(999.5), "1.0 km");  // rounds to 1000 m
    EXPECT_EQ(scale_bar_label(99949), "99.9 km");
    EXPECT_EQ(scale_bar_label(99950), "100 km");  // rounds to 1000 hundreds
    EXPECT_EQ(scale_bar_label(0.5), "0 m");       // ties to even, as the other decimals
}

Pixmap picture(std::uint32_t w, std::uint32_t h) {
    return *Pixmap::create(w, h);
}

TEST(ScaleBarDraw, GeometryAndColoursAtRatio1) {
    Pixmap pm = picture(200, 100);
    draw_scale_bar(pm, 1, 1);  // 100 m over 100 logical pixels
    // Bar top u = 100 − 22 = 78, rows 78..82; segments of 25 from x = 16.
    const PremulPixel dark{40, 40, 40, 255}, light{250, 250, 250, 255};
    EXPECT_EQ(pm.pixel(20, 80), dark);
    EXPECT_EQ(pm.pixel(45, 80), light);
    EXPECT_EQ(pm.pixel(70, 80), dark);
    EXPECT_EQ(pm.pixel(95, 80), light);
    EXPECT_EQ(pm.pixel(115, 82), light);
    // Panel: x 10..122, y 60..90, white at alpha 210 over nothing.
    const PremulPixel panel{210, 210, 210, 210};
    EXPECT_EQ(pm.pixel(12, 80), panel);
    EXPECT_EQ(pm.pixel(120, 80), panel);
    EXPECT_EQ(pm.pixel(30, 86), panel);
    EXPECT_EQ(pm.pixel(13, 61), panel);
    EXPECT_EQ(pm.pixel(9, 80), PremulPixel{});
    EXPECT_EQ(pm.pixel(122, 80), PremulPixel{});
    EXPECT_EQ(pm.pixel(30, 59), PremulPixel{});
    EXPECT_EQ(pm.pixel(30, 90), PremulPixel{});
    // The label: dark grey ink above the bar, centred over it (x = 66).
    int left = 1000, right = -1, ink = 0;
    for (std::uint32_t y = 60; y < 78; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            const PremulPixel p = pm.pixel(x, y);
            if (p.a > 0 && p.r + 30 < p.a) {  // darker than the panel
                ++ink;
                left = std::min<int>(left, x), right = std::max<int>(right, x);
            }
        }
    }
    EXPECT_GT(ink, 10);
    EXPECT_NEAR((left + right + 1) / 2.0, 66, 2.0);
    // Nothing anywhere else.
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 0; x < 200; ++x) {
            if (x >= 10 && x < 122 && y >= 60 && y < 90) continue;
            ASSERT_EQ(pm.pixel(x, y), PremulPixel{}) << x << "," << y;
        }
    }
}

TEST(ScaleBarDraw, DoubleDensityPicture) {
    Pixmap pm = picture(400, 720);
    draw_scale_bar(pm, 2, 1);
    // Bar top 720 − 44 = 676; panel rows 640..699.
    EXPECT_EQ(pm.pixel(40, 676), (PremulPixel{40, 40, 40, 255}));
    EXPECT_EQ(pm.pixel(40, 680), (PremulPixel{40, 40, 40, 255}));
    EXPECT_EQ(pm.pixel(40, 675), (PremulPixel{210, 210, 210, 210}));
    EXPECT_EQ(pm.pixel(40, 685), (PremulPixel{40, 40, 40, 255}));
    EXPECT_EQ(pm.pixel(40, 686), (PremulPixel{210, 210, 210, 210}));
    EXPECT_EQ(pm.pixel(25, 640), (PremulPixel{210, 210, 210, 210}));
    EXPECT_EQ(pm.pixel(25, 699), (PremulPixel{210, 210, 210, 210}));
    EXPECT_EQ(pm.pixel(25, 639), PremulPixel{});
    EXPECT_EQ(pm.pixel(25, 700), PremulPixel{});
    // Bar 200 device pixels from x = 32; the last quarter is light.
    EXPECT_EQ(pm.pixel(231, 678), (PremulPixel{250, 250, 250, 255}));
    EXPECT_EQ(pm.pixel(233, 678), (PremulPixel{210, 210, 210, 210}));
}

TEST(ScaleBarDraw, NothingWithoutAUsableLength) {
    for (double m : {0.0, -3.0, std::nan(""), double(INFINITY), -double(INFINITY)}) {
        Pixmap pm = picture(100, 60);
        draw_scale_bar(pm, 1, m);
        for (std::uint32_t i = 0; i < 100 * 60; ++i) ASSERT_EQ(pm.words()[i], 0u) << m;
    }
}

}  // namespace scale_bar_test
}  // namespace orvella::render
