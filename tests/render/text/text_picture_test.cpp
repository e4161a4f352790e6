// One picture with the three kinds of drawn text side by side: a haloed
// block rotated by 30 degrees, a label along a curved line (one run per
// character) and the scale bar. The picture is written out so it can be
// looked at (ORVELLA_TEST_PICTURES names a folder to copy it to), and its
// pixels are checked where their colours are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "render/text/draw.hpp"
#include "render/text/line_labels.hpp"
#include "render/text/scale_bar.hpp"
#include "temp_dir.hpp"

namespace orvella::render {
namespace text_picture_test {

using map::Color;

constexpr float kScale = 2;  // a double-density picture
constexpr Color kBackground = Color::rgb(235, 240, 245);
constexpr Color kHalo = Color::rgb(255, 220, 0);
constexpr Color kInk = Color::rgb(20, 30, 120);
constexpr Color kRiverInk = Color::rgb(0, 90, 160);

struct Box {
    double left, top, right, bottom;  // device pixels
    bool holds(double x, double y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
};

bool is_background(PremulPixel p) {
    return p == PremulPixel{kBackground.r, kBackground.g, kBackground.b, 255};
}
bool near_colour(PremulPixel p, Color c, int tolerance) {
    return p.a == 255 && std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
           std::abs(p.b - c.b) <= tolerance;
}

void save(const Pixmap& pm, const std::filesystem::path& dir) {
    const std::vector<std::uint8_t> png = pm.encode_png();
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "text_picture.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST(TextPicture, RotatedHaloCurvedLabelAndScaleBar) {
    Pixmap pm = *Pixmap::create(960, 640);
    pm.fill(kBackground);

    // 1. A haloed block turned by 30 degrees about its centre.
    TextItem turned;
    turned.text = "Rotated thirty";
    turned.x = 130, turned.y = 80, turned.size = 16;
    turned.color = kInk;
    turned.halo = true;
    turned.halo_color = kHalo;
    turned.rotation = static_cast<float>(std::numbers::pi / 6);
    text::draw(pm, turned, kScale);
    // Its offscreen canvas, turned, bounds everything it can paint.
    const float w = TextItem::max_line_width(turned);
    const float cw = std::ceil((w + turned.size + 8) * kScale);
    const float ch = std::ceil((1.33f * 1.25f * turned.size + turned.size + 8) * kScale);
    const double c = std::cos(*turned.rotation), s = std::sin(*turned.rotation);
    const double half_w = (cw * c + ch * s) / 2 + 2, half_h = (cw * s + ch * c) / 2 + 2;
    const Box turned_box{turned.x * kScale - half_w, turned.y * kScale - half_h,
                         turned.x * kScale + half_w, turned.y * kScale + half_h};

    // 2. A label along a wavy line: one run per character.
    std::vector<ScreenPoint> river;
    for (int i = 0; i <= 40; ++i) {
        const float x = 40 + i * 10.0f;
        river.push_back({x, 200 + 30 * std::sin(x / 60)});
    }
    TextItem along;
    along.size = 14;
    along.color = kRiverInk;
    along.halo = true;
    along.halo_color = Color::rgb(255, 255, 255);
    const std::string words = "Along a winding river";
    std::vector<std::string> clusters;
    std::vector<float> advances;
    for (char ch_ : words) {
        clusters.emplace_back(1, ch_);
        advances.push_back(TextItem::line_width(along, clusters.back(), 1));
    }
    const std::optional<CurvedLabel> placed =
        line_labels::curved_label(river, advances, along.size * 1.33f);
    ASSERT_TRUE(placed.has_value());
    ASSERT_EQ(placed->placements.size(), clusters.size());
    along.x = placed->anchor.x, along.y = placed->anchor.y;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const GlyphPlacement& g = placed->placements[i];
        along.runs.push_back(TextRun{clusters[i], g.dx, g.dy, g.angle});
    }
    text::draw(pm, along, kScale);
    const double reach = along.size * 1.33 * 1.5;  // half a run's canvas and more
    const Box river_box{(40 - reach) * kScale, (170 - reach) * kScale, (440 + reach) * kScale,
                        (230 + reach) * kScale};

    // 3. The scale bar: 25 m a logical pixel gives 2 km over 80 logical pixels.
    draw_scale_bar(pm, kScale, 25);
    const Box panel{20, 560, 204, 620};

    tests::TempDir tmp;
    save(pm, tmp.dir);
    EXPECT_TRUE(std::filesystem::file_size(tmp.dir / "text_picture.png") > 1000);
    if (const char* out = std::getenv("ORVELLA_TEST_PICTURES"); out && *out) save(pm, out);

    // Scale bar: segments of 40 device pixels from x = 32, rows 596..605.
    EXPECT_EQ(pm.pixel(50, 600), (PremulPixel{40, 40, 40, 255}));
    EXPECT_EQ(pm.pixel(90, 600), (PremulPixel{250, 250, 250, 255}));
    EXPECT_EQ(pm.pixel(130, 605), (PremulPixel{40, 40, 40, 255}));
    EXPECT_EQ(pm.pixel(170, 596), (PremulPixel{250, 250, 250, 255}));
    // The panel: white at alpha 210 over the background.
    for (auto [x, y] : {std::pair{25, 565}, {200, 615}, {100, 610}, {195, 600}}) {
        const PremulPixel p = pm.pixel(x, y);
        EXPECT_NEAR(p.r, 210 + kBackground.r * 45 / 255.0, 1) << x << "," << y;
        EXPECT_NEAR(p.b, 210 + kBackground.b * 45 / 255.0, 1) << x << "," << y;
        EXPECT_EQ(p.a, 255);
    }
    EXPECT_TRUE(is_background(pm.pixel(19, 590)));
    EXPECT_TRUE(is_background(pm.pixel(204, 590)));
    EXPECT_TRUE(is_background(pm.pixel(100, 559)));
    EXPECT_TRUE(is_background(pm.pixel(100, 620)));

    // The turned block: text colour inside a yellow halo; every text pixel
    // has halo close by.
    int halo = 0, ink = 0, river_ink = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            const PremulPixel p = pm.pixel(x, y);
            if (turned_box.holds(x, y)) {
                if (near_colour(p, kHalo, 6)) ++halo;
                if (near_colour(p, kInk, 12)) {
                    ++ink;
                    bool ringed = false;
                    for (int dy = -6; dy <= 6 && !ringed; ++dy) {
                        for (int dx = -6; dx <= 6 && !ringed; ++dx) {
                            ringed = near_colour(pm.pixel(x + dx, y + dy), kHalo, 6);
                        }
                    }
                    EXPECT_TRUE(ringed) << x << "," << y;
                }
            }
            if (river_box.holds(x, y) && near_colour(p, kRiverInk, 12)) ++river_ink;
            // Nothing outside the three boxes.
            if (!turned_box.holds(x, y) && !river_box.holds(x, y) && !panel.holds(x, y)) {
                ASSERT_TRUE(is_background(p)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(halo, 100);
    EXPECT_GT(ink, 30);
    EXPECT_GT(river_ink, 30);
    // The halo follows the turn, clockwise on screen: the right end of the
    // block sits lower than the left end.
    double left_y = 0, right_y = 0;
    int left_n = 0, right_n = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y) {
        for (std::uint32_t x = 0; x < pm.width(); ++x) {
            if (!turned_box.holds(x, y) || !near_colour(pm.pixel(x, y), kHalo, 6)) continue;
            if (x < turned.x * kScale - 60) left_y += y, ++left_n;
            if (x > turned.x * kScale + 60) right_y += y, ++right_n;
        }
    }
    ASSERT_GT(left_n, 0);
    ASSERT_GT(right_n, 0);
    EXPECT_GT(right_y / right_n - left_y / left_n, 40);
}

}  // namespace text_picture_test
}  // namespace orvella::render
