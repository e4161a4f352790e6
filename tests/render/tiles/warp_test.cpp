// The Web Mercator canvas of a reprojected view: its set-up from samples of
// the view, the warp grid, and the warp into the frame pixmap.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "render/tiles/web_tiles.hpp"

namespace orvella::render {
namespace warp_test_h5 {

constexpr double kWpE = 20037508.342789244;
constexpr double kWpR = 6378137.0;

double wp_merc_x(double lon) {
    return lon * std::numbers::pi / 180.0 * kWpR;
}
double wp_merc_y(double lat) {
    return kWpR * std::log(std::tan(std::numbers::pi / 4 + lat * std::numbers::pi / 360));
}
std::array<double, 2> wp_lonlat(double mx, double my) {
    const double deg = 180.0 / std::numbers::pi;
    return {mx / kWpR * deg, (2.0 * std::atan(std::exp(my / kWpR)) - std::numbers::pi / 2.0) * deg};
}

const PointShown kWpNoPole = [](double, double) { return false; };

TEST(WarpCanvas, ANarrowViewGetsItsSamplesBoxWidenedByOneStep) {
    // 100 × 100 pixels, 0.1 degree per pixel, from (10 E, 5 N).
    const LonLatAt at = [](double x, double y) {
        return std::optional<std::array<double, 2>>{{10 + 0.1 * x, 5 - 0.1 * y}};
    };
    const auto c = mercator_canvas(100, 100, 1.0, at, kWpNoPole);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->center_lon, 15.0);
    const double step_x = wp_merc_x(0.1 * 100 / 24.0);
    EXPECT_NEAR(c->west, wp_merc_x(10) - step_x, 1e-6);
    EXPECT_NEAR(c->east, wp_merc_x(20) + step_x, 1e-6);
    // The largest row step in y is the northernmost one.
    const double step_y = wp_merc_y(5) - wp_merc_y(5 - 10.0 / 24);
    EXPECT_NEAR(c->north, wp_merc_y(5) + step_y, 1e-6);
    EXPECT_NEAR(c->south, wp_merc_y(-5) - (wp_merc_y(-5 + 10.0 / 24) - wp_merc_y(-5)), 1e-6);
    // The centre resolution: 4 pixels are 0.4 degrees along the equator's parallel at 0 N.
    const double r0 = std::hypot(wp_merc_x(15.4) - wp_merc_x(15), 0) / 4;
    EXPECT_NEAR(c->res, r0, 1e-6);
    EXPECT_EQ(c->width, static_cast<std::uint32_t>(std::ceil((c->east - c->west) / c->res)));
    EXPECT_EQ(c->height, static_cast<std::uint32_t>(std::ceil((c->north - c->south) / c->res)));
    EXPECT_FLOAT_EQ(c->pixel_ratio, 1.0f);
    EXPECT_DOUBLE_EQ(c->tile_view().west, c->west);
    EXPECT_DOUBLE_EQ(c->tile_view().north, c->north);
}

TEST(WarpCanvas, SamplesSpanningMoreThanHalfAWorldGetAWholeWorld) {
    const LonLatAt at = [](double x, double y) {
        return std::optional<std::array<double, 2>>{{-170 + 3.4 * x, 60 - 1.2 * y}};
    };
    const auto c = mercator_canvas(100, 100, 1.0, at, kWpNoPole);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->center_lon, 0.0);
    EXPECT_DOUBLE_EQ(c->west, -kWpE);
    EXPECT_DOUBLE_EQ(c->east, kWpE);
    EXPECT_LT(c->north, kWpE);
    EXPECT_GT(c->north, wp_merc_y(60));
    // The resolution is the centre's: 4 pixels are 13.6 degrees.
    EXPECT_NEAR(c->res, wp_merc_x(3.4 * 4) / 4, 1e-3);
    EXPECT_EQ(c->width, static_cast<std::uint32_t>(std::ceil(2 * kWpE / c->res)));
}

TEST(WarpCanvas, PolesInViewOpenTheBoxToTheWorldsEdges) {
    // A view around 20 E whose samples stay narrow.
    const LonLatAt at = [](double x, double y) {
        return std::optional<std::array<double, 2>>{{15 + 0.1 * x, 80 - 0.1 * y}};
    };
    struct Case {
        const char* what;
        PointShown shown;
        bool north_edge, south_edge, whole_world;
    };
    const Case cases[] = {
        {"north pole at the centre meridian",
         [](double lon, double lat) { return lat == 90 && lon == 20; }, true, false, false},
        {"north pole at both meridians", [](double, double lat) { return lat == 90; }, true, false,
         true},
        {"south pole at both meridians", [](double, double lat) { return lat == -90; }, false, true,
         true},
        {"north pole only at the opposite meridian",
         [](double lon, double lat) { return lat == 90 && lon == 200; }, false, false, false},
    };
    for (const Case& k : cases) {
        const auto c = mercator_canvas(100, 100, 1.0, at, k.shown);
        ASSERT_TRUE(c) << k.what;
        EXPECT_EQ(c->north == kWpE, k.north_edge) << k.what;
        EXPECT_EQ(c->south == -kWpE, k.south_edge) << k.what;
        const double xc = wp_merc_x(20);
        EXPECT_EQ(c->west == xc - kWpE && c->east == xc + kWpE, k.whole_world) << k.what;
    }
}

TEST(WarpCanvas, AnUnmappedCentreKeepsTheViewsPixelRatio) {
    // Nothing maps in the middle column band (the centre and 4 pixels right).
    const LonLatAt at = [](double x, double y) -> std::optional<std::array<double, 2>> {
        if (x > 40 && x < 60) return std::nullopt;
        return std::array<double, 2>{-10 + 0.2 * x, 10 - 0.2 * y};
    };
    const auto c = mercator_canvas(100, 100, 1.5, at, kWpNoPole);
    ASSERT_TRUE(c);
    EXPECT_DOUBLE_EQ(c->center_lon, 0.0);
    EXPECT_FLOAT_EQ(c->pixel_ratio, 1.5f);
    EXPECT_DOUBLE_EQ(c->res, std::max((c->east - c->west) / 2048, (c->north - c->south) / 2048));
    EXPECT_EQ(std::max(c->width, c->height), 2048u);
}

TEST(WarpCanvas, NoUsableSampleDrawsNothing) {
    const LonLatAt none = [](double, double) { return std::optional<std::array<double, 2>>{}; };
    EXPECT_FALSE(mercator_canvas(100, 100, 1.0, none, kWpNoPole));
}

TEST(WarpCanvas, ThePixelRatioIsClamped) {
    // A very coarse view: 1 degree per pixel makes r0 far above the box term.
    const LonLatAt at = [](double x, double y) {
        return std::optional<std::array<double, 2>>{{0.001 * x, 0.001 * y}};
    };
    const auto c = mercator_canvas(100, 100, 20.0, at, kWpNoPole);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(c->pixel_ratio, 8.0f);
}

TEST(WarpGridCells, SixteenPixelsMakeTwoCellsEachWay) {
    const WarpGrid g = warp_grid(16, 16);
    EXPECT_EQ(g.columns, 2u);
    EXPECT_EQ(g.rows, 2u);
    EXPECT_EQ(g.node_x, (std::vector<double>{0.5, 8.5, 16.5}));
    EXPECT_EQ(g.node_y, (std::vector<double>{0.5, 8.5, 16.5}));
    const WarpGrid odd = warp_grid(17, 9);
    EXPECT_EQ(odd.columns, 3u);
    EXPECT_EQ(odd.rows, 2u);
}

TEST(WarpBlend, IntegerSourceOver) {
    struct Case {
        std::uint32_t s, d, sa;
        std::uint8_t want;
    };
    const Case cases[] = {
        {0, 255, 0, 255},      // a clear source keeps the destination
        {255, 0, 255, 255},    // an opaque source replaces it
        {255, 200, 255, 255},  // the destination is dropped under an opaque source
        {128, 200, 128, 227},  // 128 + floor(200 × 127 × 32897 / 2^23) = 128 + 99
        {64, 255, 128, 191},   // 64 + 127
        {255, 255, 128, 255},  // capped at 255
        {0, 1, 1, 0},          // floor(1 × 254 × 32897 / 2^23) = 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(over_channel(c.s, c.d, c.sa), c.want) << c.s << " " << c.d << " " << c.sa;
}

// A canvas of 4 × 4 pixels of 8 km over the frame's 32 × 32 pixels of 1 km:
// frame pixel (x, y) shows Web Mercator (1000 x, -1000 y).
struct WpSetup {
    MercatorCanvas place{0, -32000, 32000, 0, 8000, 4, 4, 1.0f, 0};
    LonLatAt at = [](double x, double y) -> std::optional<std::array<double, 2>> {
        return wp_lonlat(1000 * x, -1000 * y);
    };
};

// The frame, blue all over, after the canvas is warped into it.
Pixmap wp_warped(const Pixmap& canvas, const WpSetup& s) {
    Pixmap frame = *Pixmap::create(32, 32);
    frame.fill(map::Color::rgb(0, 0, 255));
    warp_canvas(frame, canvas, s.place, s.at);
    return frame;
}

TEST(WarpFrame, ClearCanvasPixelsLeaveTheFrameAlone) {
    const WpSetup s;
    Pixmap canvas = *Pixmap::create(4, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 2; ++x) canvas.set_pixel(x, y, PremulPixel{255, 0, 0, 255});
    canvas.set_pixel(1, 3, PremulPixel{64, 0, 0, 128});
    const Pixmap frame = wp_warped(canvas, s);
    EXPECT_EQ(frame.pixel(3, 3), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(frame.pixel(15, 20), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(frame.pixel(16, 20), (PremulPixel{0, 0, 255, 255}));
    EXPECT_EQ(frame.pixel(31, 0), (PremulPixel{0, 0, 255, 255}));
    // Half-covering red over blue: (64, 0, 0 + 127, 128 + 127).
    EXPECT_EQ(frame.pixel(12, 28), (PremulPixel{64, 0, 127, 255}));
}

TEST(WarpFrame, UnmappedPixelsAreSkipped) {
    WpSetup s;
    s.at = [](double x, double y) -> std::optional<std::array<double, 2>> {
        if (x >= 24) return std::nullopt;
        return wp_lonlat(1000 * x, -1000 * y);
    };
    Pixmap canvas = *Pixmap::create(4, 4);
    canvas.fill(map::Color::rgb(255, 0, 0));
    const Pixmap frame = wp_warped(canvas, s);
    EXPECT_EQ(frame.pixel(23, 10), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(frame.pixel(24, 10), (PremulPixel{0, 0, 255, 255}));
    EXPECT_EQ(frame.pixel(31, 31), (PremulPixel{0, 0, 255, 255}));
}

TEST(WarpFrame, RowsSouthOfTheWorldAreNeverSampled) {
    // A canvas whose top edge is 2 pixels north of the world's southern
    // edge: only its first 2 rows are sampled. Frame pixels beyond the edge
    // land on it (latitudes are clamped) and take the last sampled row, never
    // the green rows below it.
    WpSetup s;
    s.place.north = -kWpE + 2 * 8000;
    s.at = [north = s.place.north](double x, double y) -> std::optional<std::array<double, 2>> {
        return wp_lonlat(1000 * x, north - 1000 * y);
    };
    Pixmap canvas = *Pixmap::create(4, 4);
    canvas.fill(map::Color::rgb(0, 255, 0));
    for (std::uint32_t x = 0; x < 4; ++x) canvas.set_pixel(x, 1, PremulPixel{255, 0, 0, 255});
    const Pixmap frame = wp_warped(canvas, s);
    EXPECT_EQ(frame.pixel(5, 2), (PremulPixel{0, 255, 0, 255}));
    EXPECT_EQ(frame.pixel(5, 12), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(frame.pixel(5, 20), (PremulPixel{255, 0, 0, 255}));
    EXPECT_EQ(frame.pixel(5, 30), (PremulPixel{255, 0, 0, 255}));
}

}  // namespace warp_test_h5
}  // namespace orvella::render
