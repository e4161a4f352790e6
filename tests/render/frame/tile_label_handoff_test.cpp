// Tile labels through the frame's reprojection: a line's label and its icon
// keep turning together in a turned frame.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "render/draw/frame_ops.hpp"
#include "render/frame/frame_internal.hpp"
#include "render/text/measure.hpp"
#include "render/tiles/tile_labels.hpp"

namespace orvella::render {
namespace map_image_test {
// A view centred at (0, 0) (map_image_test.cpp).
RenderView view_of(double w, double h, double res, double bearing, double pitch);
}  // namespace map_image_test

namespace tile_label_handoff_test {

tiles::SharedIcon red_bar(std::uint32_t w, std::uint32_t h) {
    auto picture = std::make_shared<tiles::IconPicture>();
    picture->width = w;
    picture->height = h;
    for (std::uint32_t i = 0; i < w * h; ++i)
        picture->pixels.insert(picture->pixels.end(), {255, 0, 0, 255});
    return picture;
}

// The direction of the inked pixels' main axis, clockwise from x on the
// y-down picture, in (−π/2, π/2].
double ink_axis(const Pixmap& pm) {
    double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x)
            if (pm.pixel(x, y).a > 64) {
                n += 1, sx += x, sy += y, sxx += double(x) * x, syy += double(y) * y,
                    sxy += double(x) * y;
            }
    if (n == 0) return std::nan("");
    const double vx = sxx / n - (sx / n) * (sx / n), vy = syy / n - (sy / n) * (sy / n);
    const double cxy = sxy / n - (sx / n) * (sy / n);
    return 0.5 * std::atan2(2 * cxy, vx - vy);
}

// In a turned frame a line's label and its icon turn together: both carry
// the same clockwise angle, and the icon is drawn along the text.
TEST(TileLabelHandoff, IconAndTextTurnTogetherInATurnedFrame) {
    for (const double bearing : {30.0, -30.0}) {
        tiles::SymbolCandidate s;
        s.text = "MMMMMMMMMMMM";
        s.position = {150, 150};
        s.text_size = 24;
        s.text_angle = 0.6f;
        s.icon = tiles::SymbolIcon{red_bar(60, 4), 0.6f, {120, 8}, {}, true};
        auto got = frame_label_candidates(std::span(&s, 1));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].item.icon_upright);
        std::vector<LabelCandidate> candidates{LabelCandidate{got[0].item, 1, {}}};
        std::vector<TextItem> obstacles;
        frame_detail::reproject_labels(candidates, obstacles,
                                       map_image_test::view_of(300, 300, 1, 0, 0),
                                       map_image_test::view_of(300, 300, 1, bearing, 0));
        const TextItem& item = candidates[0].item;
        ASSERT_TRUE(item.rotation.has_value());
        EXPECT_NEAR(*item.rotation, item.icon_angle, 1e-4) << bearing;
        EXPECT_GT(std::fabs(*item.rotation - 0.6f), 0.4) << "the frame did not turn the label";

        auto text_pm = Pixmap::create(300, 300);
        text::draw(*text_pm, item, 1.0f);
        auto icon_pm = Pixmap::create(300, 300);
        draw_item_picture(*icon_pm, item, 1.0f);
        const double text_axis = ink_axis(*text_pm), icon_axis = ink_axis(*icon_pm);
        EXPECT_NEAR(icon_axis, item.icon_angle, 0.05) << bearing;
        EXPECT_NEAR(text_axis, icon_axis, 0.15) << bearing;
    }
}

}  // namespace tile_label_handoff_test
}  // namespace orvella::render
