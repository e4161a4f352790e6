// Labels between the layer pass and placement: tile labels rank below layer
// labels, reprojected labels stay upright and read left to right, a draped
// frame hands over what its camera sees.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "map/map.hpp"
#include "render/frame/frame.hpp"
#include "render/frame/frame_internal.hpp"

namespace orvella::render {
namespace map_image_test {
// A view centred at (0, 0) (map_image_test.cpp).
RenderView view_of(double w, double h, double res, double bearing, double pitch);
}  // namespace map_image_test

namespace label_handoff_test {

using frame_detail::append_tile_labels;
using frame_detail::fold_upright;
using frame_detail::hand_over_labels;
using frame_detail::reproject_labels;
using frame_detail::TileLabel;

constexpr double kPi = std::numbers::pi;

// Sets only the text, the anchor and the size. Runs, rotation and icon keep their defaults, so a
// test that is about one of them sets it on the returned item.
TextItem label_at(float x, float y, const char* text = "Alpha") {
    TextItem t;
    t.text = text;
    t.x = x;
    t.y = y;
    t.size = 12;
    return t;
}

// The map point (0, 0) falls on the middle pixel, (50, 50) in a view of 100. A turn of the view
// therefore leaves a label there in place and moves the others around it.
RenderView square_view(double size, double res, double bearing = 0, double pitch = 0) {
    return map_image_test::view_of(size, size, res, bearing, pitch);
}

TEST(LabelHandoff, FoldsAnglesUpright) {
    struct Case {
        double in, out;
    };
    const double deg = kPi / 180;
    // The folded range is open at -90° and closed at +90°: -90° becomes +90°, while +90° stays.
    // Angles beyond one turn fold as well: 270° - 180° = 90°, and 3π ends at 0.
    for (const Case& c : {Case{100 * deg, -80 * deg}, Case{0, 0}, Case{80 * deg, 80 * deg},
                          Case{kPi, 0}, Case{-kPi / 2, kPi / 2}, Case{kPi / 2, kPi / 2},
                          Case{3 * kPi, 0}, Case{-100 * deg, 80 * deg}, Case{270 * deg, kPi / 2}})
        EXPECT_NEAR(fold_upright(c.in), c.out, 1e-5) << c.in;
}

TEST(LabelHandoff, TileLabelsRankBelowLayerLabels) {
    std::vector<LabelCandidate> candidates;
    // Both labels share one anchor, so only one of them can be placed. The layer label has the low
    // priority -1000 against the tile's 5, and must still win.
    candidates.push_back(LabelCandidate{label_at(50, 50, "Layer"), -1000, LabelPayload{12, 7, 0}});
    const TileLabel tiles[] = {{label_at(50, 50, "Tile"), 5}};
    append_tile_labels(candidates, tiles);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[1].payload, (LabelPayload{0, -1, 0}));
    // The offset of -1e13 pushes a tile label below ordinary layer priorities, here -9999999999995
    // against -1000. The tile's own 5 is kept in the sum, so tile labels still rank among
    // themselves.
    EXPECT_DOUBLE_EQ(candidates[1].priority, 5 - 1e13);
    const PlacedLabels placed = place_labels(candidates, {}, 100, 100, false);
    ASSERT_EQ(placed.placed.size(), 1u);
    EXPECT_EQ(placed.placed[0].text, "Layer");
    // Payloads run parallel to the placed items: index 0 in both belongs to the same label.
    EXPECT_EQ(placed.payloads[0], (LabelPayload{12, 7, 0}));
}

TEST(LabelHandoff, ReprojectedLineLabelReadsLeftToRight) {
    // A label along a road drawn left to right, in a frame turned by 180°.
    std::vector<LabelCandidate> candidates;
    TextItem along = label_at(50, 50);
    // Run offsets are relative to the anchor. Half a turn makes 0, 10, 20 into 0, -10, -20, which
    // would read from right to left if the order of the runs stayed.
    along.runs = {TextRun{"A", 0, 0, 0}, TextRun{"B", 10, 0, 0}, TextRun{"C", 20, 0, 0}};
    candidates.push_back(LabelCandidate{along, 1, {}});
    std::vector<TextItem> obstacles{label_at(60, 40)};
    // Candidates and obstacles are changed in place, from the first view to the second.
    reproject_labels(candidates, obstacles, square_view(100, 1), square_view(100, 1, 180));

    const TextItem& moved = candidates[0].item;
    EXPECT_NEAR(moved.x, 50, 1e-3);
    EXPECT_NEAR(moved.y, 50, 1e-3);
    ASSERT_EQ(moved.runs.size(), 3u);
    // Reversed: the glyph now leftmost comes first.
    EXPECT_EQ(moved.runs[0].text, "C");
    // C stood 20 to the right of the anchor and now stands 20 to the left. The anchor is the
    // centre of the view, so it does not move itself.
    EXPECT_NEAR(moved.runs[0].dx, -20, 1e-3);
    EXPECT_NEAR(moved.runs[2].dx, 0, 1e-3);
    EXPECT_LT(moved.runs[0].dx, moved.runs[1].dx);
    // Obstacles move too: (60, 40) turns about the centre to (40, 60).
    EXPECT_NEAR(obstacles[0].x, 40, 1e-3);
    EXPECT_NEAR(obstacles[0].y, 60, 1e-3);
}

TEST(LabelHandoff, ReprojectedRotatedTextIsFoldedUpright) {
    std::vector<LabelCandidate> candidates;
    TextItem t = label_at(30, 30);
    t.rotation = static_cast<float>(100 * kPi / 180);
    candidates.push_back(LabelCandidate{t, 1, {}});
    std::vector<TextItem> obstacles;
    // Both views are the same, so any change to the angle comes from the folding: 100° - 180° =
    // -80°.
    reproject_labels(candidates, obstacles, square_view(100, 1), square_view(100, 1));
    // The rotation is optional and is dereferenced next, so the test has to stop here when it is
    // empty.
    ASSERT_TRUE(candidates[0].item.rotation);
    EXPECT_NEAR(*candidates[0].item.rotation, -80 * kPi / 180, 1e-4);
}

// An arrow along a line drawn right to left points left in every view; an
// icon that asked to stay upright is folded like a text.
TEST(LabelHandoff, RotatedIconsFoldOnlyWhenAskedTo) {
    for (const bool upright : {false, true}) {
        TextItem t = label_at(30, 30, "");
        t.icon_kind = TextItem::IconKind::Rotated;
        t.icon_x = 40, t.icon_y = 30, t.icon_width = 8, t.icon_height = 8;
        t.icon_angle = static_cast<float>(kPi);
        t.icon_upright = upright;
        // The cosine is compared because π and -π are the same direction. An icon left alone keeps
        // -1; a folded one goes from π to 0, which gives 1.
        const double want = upright ? 1.0 : -1.0;  // cos of the carried angle

        std::vector<LabelCandidate> candidates{LabelCandidate{t, 1, {}}};
        std::vector<TextItem> obstacles;
        reproject_labels(candidates, obstacles, square_view(100, 1), square_view(100, 1));
        EXPECT_NEAR(std::cos(candidates[0].item.icon_angle), want, 1e-4) << upright;

        // The handover has to treat icon angles as the reprojection does. It gets a fresh copy of
        // the item, as the call above changed its own list.
        std::vector<LabelCandidate> handed{LabelCandidate{t, 1, {}}};
        std::vector<LabelCandidate> out;
        hand_over_labels(handed, obstacles, square_view(100, 1), square_view(100, 1), out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(std::cos(out[0].item.icon_angle), want, 1e-4) << upright;
    }
}

TEST(LabelHandoff, DrapeHandsOverWhatTheCameraSees) {
    // The frame: 100 m a pixel; the camera: steeply pitched, 1 m a pixel.
    const RenderView frame = square_view(100, 100);
    // The far north label lies 50 pixels up at 100 m a pixel, so 5000 m from the centre. The
    // camera does not see that point, and the label is dropped despite having the highest priority
    // of the candidates.
    const RenderView camera = square_view(100, 1, 0, 85);
    std::vector<LabelCandidate> candidates{
        LabelCandidate{label_at(50, 50, "centre"), 3, LabelPayload{1, 2, 0}},
        LabelCandidate{label_at(50, 0, "far north"), 9, LabelPayload{2, 2, 0}},
    };
    std::vector<TextItem> obstacles{label_at(50, 51, "fixed")};
    std::vector<LabelCandidate> out;
    hand_over_labels(candidates, obstacles, frame, camera, out);
    // Both input lists are emptied, so the draped frame has nothing left to place itself.
    EXPECT_TRUE(candidates.empty());
    EXPECT_TRUE(obstacles.empty());
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].item.text, "fixed");
    // Obstacles come first and turn into candidates with the largest double as priority, so no
    // label can outrank them.
    EXPECT_EQ(out[0].priority, std::numeric_limits<double>::max());
    EXPECT_EQ(out[1].item.text, "centre");
    EXPECT_EQ(out[1].payload, (LabelPayload{1, 2, 0}));
    // Frame and camera share the centre (0, 0), so this label keeps its pixel although scale and
    // pitch differ.
    EXPECT_NEAR(out[1].item.x, 50, 1e-3);
    EXPECT_NEAR(out[1].item.y, 50, 1e-3);
}

TEST(LabelHandoff, DrapeFrameKeepsNoLabelsOfItsOwn) {
    map::Map m;
    m.label_display.show_unplaced = true;
    std::vector<LabelCandidate> handed;
    // The mode holds only a pointer to the list, so the list has to outlive the call to
    // render_frame.
    FrameMode mode{FrameMode::Drape{square_view(100, 1, 0, 60), &handed}};
    auto frame = render_frame(m, square_view(100, 100), false, mode);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->placed.empty());
    EXPECT_TRUE(frame->unplaced.empty());
    EXPECT_FALSE(frame->views_changed);
}

}  // namespace label_handoff_test
}  // namespace orvella::render
