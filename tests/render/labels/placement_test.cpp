/*
 * Checks how map labels become collision boxes and how a list of candidates is then thinned to
 * those that fit a frame. The first group of tests calls collision_boxes on single items and
 * compares the result with boxes worked out from the measured text. The second group hands
 * candidates to place_labels together with obstacles, the frame's width and height and a flag that
 * turns the collision test off. It then reads back the kept items, their payloads and the red
 * copies of texts that lost. The feature number in each payload tells which candidate survived and
 * in what order.
 */
#include "render/labels/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "render/text/measure.hpp"

namespace orvella::render {
namespace placement_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The fixed size and halo give two items with the same text and position identical boxes, so they
// must collide. Tests that need another halo, anchor or rotation set it afterwards.
TextItem text_at(std::string text, float x, float y) {
    TextItem item;
    item.text = std::move(text);
    item.x = x;
    item.y = y;
    item.size = 10;
    item.halo_width = 2;
    return item;
}

// x and y are the icon's centre. Without a margin the box reaches half the size to each side, so
// icon_at(10, 10, 10, 10) covers 5..15 both ways and overlaps can be stated in whole numbers.
TextItem icon_at(float x, float y, float w, float h) {
    TextItem item;
    item.icon_kind = TextItem::IconKind::Upright;
    item.icon_x = x;
    item.icon_y = y;
    item.icon_width = w;
    item.icon_height = h;
    item.icon_margin = 0;
    return item;
}

LabelCandidate candidate(TextItem item, double priority, std::int64_t feature) {
    return LabelCandidate{std::move(item), priority, LabelPayload{feature, 1, 0}};
}

// Keeps the order of the result, so comparing this list checks both which candidates were kept and
// the order in which they were placed.
std::vector<std::int64_t> placed_features(const PlacedLabels& r) {
    std::vector<std::int64_t> out;
    for (const LabelPayload& p : r.payloads) out.push_back(p.feature);
    return out;
}

// ---- boxes ----

TEST(LabelCollisionBoxes, StraightTextIsOneBoxPaddedByTheHalo) {
    TextItem item = text_at("Harbour", 100, 50);
    item.anchor = 0.5f;
    item.halo_width = 3;
    // Measured here rather than written as numbers, so the expected boxes follow the font metrics
    // in use.
    const float w = TextItem::max_line_width(item);
    const float h = text::block_height(item.text, item.size);
    ASSERT_GT(w, 10);
    const ItemBoxes boxes = collision_boxes(item);
    ASSERT_EQ(boxes.text.size(), 1u);
    EXPECT_FALSE(boxes.icon);
    // The anchor of 0.5 shifts the centre left by half a width, so the text ends at x = 100. With
    // w = 40 the centre is 80 and the box, with its halo of 3, runs from 57 to 103.
    const float cx = 100 - 0.5f * w;
    EXPECT_FLOAT_EQ(boxes.text[0].min_x, cx - (w / 2 + 3));
    EXPECT_FLOAT_EQ(boxes.text[0].max_x, cx + (w / 2 + 3));
    EXPECT_FLOAT_EQ(boxes.text[0].min_y, 50 - (h / 2 + 3));
    EXPECT_FLOAT_EQ(boxes.text[0].max_y, 50 + (h / 2 + 3));
}

TEST(LabelCollisionBoxes, HaloWidthIsClampedAndEmptyTextHasNoBox) {
    TextItem item = text_at("A", 0, 0);
    item.halo_width = 500;
    const float w = TextItem::max_line_width(item);
    const ItemBoxes boxes = collision_boxes(item);
    ASSERT_EQ(boxes.text.size(), 1u);
    // A halo of 500 counts as 100 on each side, hence 200 in all.
    EXPECT_FLOAT_EQ(boxes.text[0].max_x - boxes.text[0].min_x, w + 200);
    // A negative halo counts as zero and must not shrink the box below the text.
    item.halo_width = -4;
    EXPECT_FLOAT_EQ(collision_boxes(item).text[0].max_x - collision_boxes(item).text[0].min_x, w);
    // text_at sets a halo of 2, yet an empty text gets no box made of halo alone.
    EXPECT_TRUE(collision_boxes(text_at("", 0, 0)).text.empty());
}

TEST(LabelCollisionBoxes, RotatedTextIsAStripOfSquares) {
    TextItem item = text_at("A long rotated label", 200, 200);
    item.rotation = 0.5f;
    item.halo_width = 0;
    const float w = TextItem::max_line_width(item);
    const float h = text::block_height(item.text, item.size);
    // Rounding up makes the squares cover the whole width: w = 95 and h = 12 give 7.9, so 8
    // squares at a step of 11.875. The step is then no longer than h, which leaves no gap along
    // the text.
    const auto n = static_cast<std::size_t>(std::ceil(w / h));
    const ItemBoxes boxes = collision_boxes(item);
    ASSERT_EQ(boxes.text.size(), n);
    const float step = w / static_cast<float>(n);
    const float half = std::fmax(step, h) / 2;
    for (std::size_t k = 0; k < n; ++k) {
        // Signed distance of the square's centre from the middle of the text. In the same example
        // the first is 5.9375 - 47.5 = -41.5625 and the last +41.5625; cosine and sine then turn
        // it about (200, 200).
        const float t = (static_cast<float>(k) + 0.5f) * step - w / 2;
        EXPECT_NEAR((boxes.text[k].min_x + boxes.text[k].max_x) / 2, 200 + std::cos(0.5f) * t,
                    1e-3);
        EXPECT_NEAR((boxes.text[k].min_y + boxes.text[k].max_y) / 2, 200 + std::sin(0.5f) * t,
                    1e-3);
        EXPECT_NEAR(boxes.text[k].max_x - boxes.text[k].min_x, 2 * half, 1e-3);
    }
    // A turn of at most 0.001 radian counts as straight.
    item.rotation = 0.001f;
    EXPECT_EQ(collision_boxes(item).text.size(), 1u);
}

TEST(LabelCollisionBoxes, GlyphsAlongALineGiveOneSquareEachUpTo500) {
    TextItem item = text_at("ab", 10, 20);
    item.halo_width = 1;
    const float h = text::block_height(item.text, item.size);
    // Offsets count from the item's position, so the second glyph sits at 15, 22, and its box
    // reaches h / 2 plus the halo of 1 from there.
    item.runs = {TextRun{"a", -5, 0, 0}, TextRun{"b", 5, 2, 0.1f}};
    ItemBoxes boxes = collision_boxes(item);
    ASSERT_EQ(boxes.text.size(), 2u);
    EXPECT_FLOAT_EQ(boxes.text[1].min_x, 15 - (h / 2 + 1));
    EXPECT_FLOAT_EQ(boxes.text[1].max_y, 22 + (h / 2 + 1));
    // The glyphs all lie on one point and still count one by one, so the limit is on glyphs, not
    // on distinct boxes.
    item.runs.assign(600, TextRun{"x", 0, 0, 0});
    EXPECT_EQ(collision_boxes(item).text.size(), 500u);
}

TEST(LabelCollisionBoxes, RotatedIconSwapsItsSidesAtAQuarterTurn) {
    TextItem item = icon_at(50, 60, 20, 10);
    // The margin is added on each side: 20 / 2 + 2 = 12 across and 10 / 2 + 2 = 7 down.
    item.icon_margin = 2;
    ItemBoxes boxes = collision_boxes(item);
    ASSERT_TRUE(boxes.icon);
    EXPECT_FLOAT_EQ(boxes.icon->min_x, 50 - 12);
    EXPECT_FLOAT_EQ(boxes.icon->min_y, 60 - 7);
    item.icon_kind = TextItem::IconKind::Rotated;
    item.icon_angle = static_cast<float>(M_PI / 2);
    boxes = collision_boxes(item);
    // The half sides trade places, 7 across and 12 down. The tolerance is needed because the
    // cosine of a float quarter turn is not quite zero.
    EXPECT_NEAR(boxes.icon->min_x, 50 - 7, 1e-4);
    EXPECT_NEAR(boxes.icon->min_y, 60 - 12, 1e-4);
    // The angle is only read for rotated icons.
    item.icon_kind = TextItem::IconKind::Upright;
    EXPECT_FLOAT_EQ(collision_boxes(item).icon->min_x, 50 - 12);
}

// ---- placement ----

TEST(PlaceLabels, HigherPriorityWinsAndEqualPrioritiesKeepTheirOrder) {
    struct Case {
        double first, second;
        std::int64_t winner;
    };
    // The third number is the feature that must win. NaN compares false with every number, so it
    // needs a rank of its own: here it loses even to -1.
    for (const Case& c : {Case{1, 2, 2}, Case{2, 1, 1}, Case{5, 5, 1}, Case{std::nan(""), -1, 2}}) {
        std::vector<LabelCandidate> cands;
        cands.push_back(candidate(text_at("Same place", 100, 100), c.first, 1));
        cands.push_back(candidate(text_at("Same place", 100, 100), c.second, 2));
        const PlacedLabels r = place_labels(std::move(cands), {}, 400, 300, false);
        EXPECT_EQ(placed_features(r), std::vector<std::int64_t>{c.winner})
            << c.first << " vs " << c.second;
        ASSERT_EQ(r.placed.size(), 1u);
        ASSERT_EQ(r.unplaced.size(), 1u);
        EXPECT_EQ(r.unplaced[0].color, map::Color::rgba(208, 28, 28, 255));
        EXPECT_TRUE(r.unplaced[0].halo);
        EXPECT_EQ(r.unplaced[0].halo_color, map::Color::rgba(255, 255, 255, 225));
        EXPECT_EQ(r.unplaced[0].text, "Same place");
    }
}

// Priorities fall in list order, so the icons are tried as listed. The first two meet only at x =
// 15 and both stay; the third covers 19..25 of the second and is dropped.
TEST(PlaceLabels, BoxesSharingAnEdgeDoNotCollide) {
    std::vector<LabelCandidate> cands;
    cands.push_back(candidate(icon_at(10, 10, 10, 10), 2, 1));  // 5..15
    cands.push_back(candidate(icon_at(20, 10, 10, 10), 1, 2));  // 15..25
    cands.push_back(candidate(icon_at(24, 10, 10, 10), 0, 3));  // 19..29 overlaps the second
    const PlacedLabels r = place_labels(std::move(cands), {}, 100, 100, false);
    EXPECT_EQ(placed_features(r), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(r.unplaced.empty());  // an icon alone leaves no red copy
}

// The icons form a chain: the second overlaps the first over 55..60 and the third over 70..75,
// while the first and third are 10 apart. What becomes of the third therefore shows whether the
// second left its box behind.
TEST(PlaceLabels, OverlapAndIgnorePlacementSwitches) {
    struct Case {
        const char* name;
        bool allow_overlap, ignore_placement;
        std::vector<std::int64_t> placed;
    };
    const std::vector<Case> cases = {
        {"plain", false, false, {1, 3}},            // the second collides, the third fits
        {"overlap", true, false, {1, 2}},           // the second registers and blocks the third
        {"overlap+ignore", true, true, {1, 2, 3}},  // the second registers nothing
    };
    for (const Case& c : cases) {
        std::vector<LabelCandidate> cands;
        cands.push_back(candidate(icon_at(50, 50, 20, 20), 3, 1));  // 40..60
        TextItem second = icon_at(65, 50, 20, 20);                  // 55..75
        second.icon_allow_overlap = c.allow_overlap;
        second.icon_ignore_placement = c.ignore_placement;
        cands.push_back(candidate(second, 2, 2));
        cands.push_back(candidate(icon_at(80, 50, 20, 20), 1, 3));  // 70..90
        const PlacedLabels r = place_labels(std::move(cands), {}, 200, 200, false);
        EXPECT_EQ(placed_features(r), c.placed) << c.name;
    }
}

TEST(PlaceLabels, OptionalTextGivesWayToTheIcon) {
    std::vector<LabelCandidate> cands;
    cands.push_back(candidate(text_at("Blocker", 100, 100), 2, 1));
    TextItem both = text_at("Blocker", 100, 100);  // text on the blocker
    both.icon_kind = TextItem::IconKind::Upright;
    both.icon_x = 100, both.icon_y = 160, both.icon_width = 10, both.icon_height = 10;
    both.text_optional = true;
    cands.push_back(candidate(both, 1, 2));
    // The list is not moved here, because the steps below change its second entry and run again.
    PlacedLabels r = place_labels(cands, {}, 400, 300, false);
    ASSERT_EQ(placed_features(r), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(r.placed[1].text, "");
    EXPECT_EQ(r.placed[1].icon_kind, TextItem::IconKind::Upright);

    // Without the optional switch both parts must fit: a red copy, no icon.
    cands[1].item.text_optional = false;
    r = place_labels(cands, {}, 400, 300, false);
    ASSERT_EQ(placed_features(r), std::vector<std::int64_t>{1});
    ASSERT_EQ(r.unplaced.size(), 1u);
    EXPECT_EQ(r.unplaced[0].icon_kind, TextItem::IconKind::None);

    // With the icon optional instead, the icon colliding leaves the text.
    cands[1].item.icon_optional = true;
    // The reverse of the first case: the text moves to free ground at y = 250 and the icon goes
    // from y = 160 onto the blocker.
    cands[1].item.text = "Elsewhere";
    cands[1].item.y = 250;
    cands[1].item.icon_y = 100;
    r = place_labels(cands, {}, 400, 300, false);
    ASSERT_EQ(placed_features(r), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(r.placed[1].text, "Elsewhere");
    EXPECT_EQ(r.placed[1].icon_kind, TextItem::IconKind::None);
}

TEST(PlaceLabels, DroppedTextOfALineLabelLosesItsGlyphsToo) {
    std::vector<LabelCandidate> cands;
    cands.push_back(candidate(text_at("Blocker", 100, 100), 2, 1));
    TextItem along = text_at("ab", 100, 100);
    along.runs = {TextRun{"a", -3, 0, 0}, TextRun{"b", 3, 0, 0}};
    along.icon_kind = TextItem::IconKind::Upright;
    along.icon_x = 100, along.icon_y = 200, along.icon_width = 8, along.icon_height = 8;
    along.text_optional = true;
    cands.push_back(candidate(along, 1, 2));
    const PlacedLabels r = place_labels(std::move(cands), {}, 400, 300, false);
    ASSERT_EQ(r.placed.size(), 2u);
    // The label's text is held both as a string and as glyph runs. Clearing only the string would
    // leave glyphs on an item that should keep just its icon.
    EXPECT_TRUE(r.placed[1].text.empty());
    EXPECT_TRUE(r.placed[1].runs.empty());
}

TEST(PlaceLabels, CandidatesOffTheFrameLeaveNoTrace) {
    std::vector<LabelCandidate> cands;
    cands.push_back(candidate(text_at("Far away", -500, 100), 1, 1));
    cands.push_back(candidate(text_at("Below", 100, 900), 1, 2));
    TextItem nan_item = text_at("Lost", kNaN, 100);
    cands.push_back(candidate(nan_item, 1, 3));
    // Covers 399..409, so one unit lies inside the frame of width 400. The centre is outside,
    // which shows that the box decides and not the position.
    cands.push_back(candidate(icon_at(404, 100, 10, 10), 1, 4));  // its box reaches the edge
    const PlacedLabels r = place_labels(std::move(cands), {}, 400, 300, false);
    EXPECT_EQ(placed_features(r), std::vector<std::int64_t>{4});
    // Being out of view is not a collision, so the three texts leave no red copy either.
    EXPECT_TRUE(r.unplaced.empty());
}

TEST(PlaceLabels, UnusableBoxesAreNeverPlaced) {
    std::vector<LabelCandidate> cands;
    TextItem item = text_at("Halo of NaN", 100, 100);
    item.halo_width = kNaN;
    cands.push_back(candidate(item, 1, 1));
    TextItem along = text_at("ab", 100, 100);
    along.runs = {TextRun{"a", 0, 0, 0}, TextRun{"b", kNaN, 0, 0}};  // one glyph in view
    cands.push_back(candidate(along, 1, 2));
    for (bool off : {false, true}) {
        const PlacedLabels r = place_labels(cands, {}, 400, 300, off);
        // Only the collision test may be switched off; the NaN halo box is
        // out of view and the NaN glyph collides.
        if (off) {
            EXPECT_EQ(placed_features(r), std::vector<std::int64_t>{2});
        } else {
            EXPECT_TRUE(r.placed.empty());
            // The copy belongs to the glyph label; the one with the NaN halo leaves nothing.
            EXPECT_EQ(r.unplaced.size(), 1u);
        }
    }
}

TEST(PlaceLabels, CollisionOffPlacesEverythingInView) {
    std::vector<LabelCandidate> cands;
    // Priority and feature are both i, so the result must run from 4 down to 0: the order by
    // priority holds even when nothing can collide.
    for (int i = 0; i < 5; ++i) cands.push_back(candidate(text_at("Stacked", 100, 100), i, i));
    // Has the highest priority and is still left out, since the flag does not lift the test for
    // being in view.
    cands.push_back(candidate(text_at("Outside", 1000, 1000), 9, 9));
    const PlacedLabels r = place_labels(std::move(cands), {}, 400, 300, true);
    EXPECT_EQ(placed_features(r), (std::vector<std::int64_t>{4, 3, 2, 1, 0}));
    EXPECT_TRUE(r.unplaced.empty());
}

TEST(PlaceLabels, ObstaclesCoveringTheFrameLeaveOnlyOverlappingCandidates) {
    // Centred on the frame's middle, it covers -800..1200 by -850..1150 and so blocks the whole
    // 400 by 300 frame.
    std::vector<TextItem> obstacles = {icon_at(200, 150, 2000, 2000)};
    obstacles[0].icon_ignore_placement = true;  // obstacles ignore their own switches
    std::vector<LabelCandidate> cands;
    cands.push_back(candidate(text_at("Blocked", 100, 100), 3, 1));
    TextItem free = text_at("Free", 300, 200);
    free.text_allow_overlap = true;
    cands.push_back(candidate(free, 2, 2));
    cands.push_back(candidate(icon_at(50, 50, 5, 5), 1, 3));
    const PlacedLabels r = place_labels(std::move(cands), obstacles, 400, 300, false);
    EXPECT_EQ(placed_features(r), std::vector<std::int64_t>{2});
    // Two candidates are blocked, but only the text one leaves a copy; the small icon has no text
    // to show.
    EXPECT_EQ(r.unplaced.size(), 1u);
}

TEST(PlaceLabels, RedCopiesStopAt2000) {
    const std::vector<TextItem> obstacles = {icon_at(200, 150, 2000, 2000)};
    std::vector<LabelCandidate> cands;
    // One more than the limit, and each of them collides with the obstacle, so exactly one loser
    // goes without a copy.
    for (int i = 0; i < 2001; ++i) cands.push_back(candidate(text_at("Nope", 100, 100), 1, i));
    const PlacedLabels r = place_labels(std::move(cands), obstacles, 400, 300, false);
    EXPECT_TRUE(r.placed.empty());
    ASSERT_EQ(r.unplaced.size(), 2000u);
}

TEST(PlaceLabels, OnlyThe20000BestCandidatesAreWalked) {
    std::vector<LabelCandidate> cands;
    cands.reserve(20001);
    // Feature 0 comes first in the list with the lowest priority, -1, so it drops out only if the
    // list is sorted before it is cut. Collision is off below, which leaves the limit as the only
    // reason to lose a candidate.
    for (int i = 0; i < 20001; ++i)
        cands.push_back(candidate(icon_at(10, 10, 4, 4), i == 0 ? -1 : i, i));
    const PlacedLabels r = place_labels(std::move(cands), {}, 400, 300, true);
    ASSERT_EQ(r.placed.size(), 20000u);
    ASSERT_EQ(r.payloads.size(), 20000u);
    EXPECT_EQ(r.payloads.front().feature, 20000);
    EXPECT_EQ(r.payloads.back().feature, 1);  // the lowest, feature 0, was dropped
}

}  // namespace placement_test
}  // namespace orvella::render
