// Symbol candidates of styled tiles turned into frame label candidates: the
// text cleaned and wrapped, sizes in points, the anchor moved, the carried
// values, and labels and icons drawn along the slope of their line.
#include "render/tiles/tile_labels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "render/draw/frame_ops.hpp"
#include "render/text/measure.hpp"

namespace orvella::render {
namespace tile_labels_test_h7 {

// The position (100, 50) is the base that the expected coordinates further down add to: an icon
// offset of (3, -4) lands at (103, 46). A max_width left at 0 means no wrapping.
tiles::SymbolCandidate tl_text(std::string text, float max_width = 0) {
    tiles::SymbolCandidate s;
    s.text = std::move(text);
    s.max_width = max_width;
    s.position = {100, 50};
    return s;
}

// Each call allocates a picture of its own, so two calls with equal arguments give equal pixels
// under different pointers, which the once-per-call test depends on.
tiles::SharedIcon tl_icon_picture(std::uint32_t w, std::uint32_t h,
                                  std::array<std::uint8_t, 4> rgba) {
    auto picture = std::make_shared<tiles::IconPicture>();
    picture->width = w;
    picture->height = h;
    for (std::uint32_t i = 0; i < w * h; ++i)
        picture->pixels.insert(picture->pixels.end(), rgba.begin(), rgba.end());
    return picture;
}

// The covariance of x and y over the inked pixels: positive when the ink
// runs down to the right on the y-down picture.
double tl_ink_slope(const Pixmap& pm, std::size_t& inked) {
    // One pass of sums gives the covariance as mean(xy) - mean(x) × mean(y). Ink at (0, 0) and (1,
    // 1) gives 1/2 - 1/4 = 0.25; ink at (1, 0) and (0, 1) gives 0 - 1/4 = -0.25.
    double n = 0, sx = 0, sy = 0, sxy = 0;
    for (std::uint32_t y = 0; y < pm.height(); ++y)
        for (std::uint32_t x = 0; x < pm.width(); ++x)
            if (pm.pixel(x, y).a > 64) {
                n += 1, sx += x, sy += y, sxy += double(x) * y;
            }
    inked = static_cast<std::size_t>(n);
    // With no ink the result is 0 instead of a division by zero. A caller has to check inked
    // first, because 0 would pass for a line that runs up to the right.
    return n > 0 ? sxy / n - (sx / n) * (sy / n) : 0;
}

TEST(TileLabels, TextIsCleanedAndWrapped) {
    struct Case {
        const char* what;
        std::string text;
        float max_width;
        bool kept;
        std::string want;
    };
    // No font has a glyph for a plane-16 private-use character.
    const std::string no_glyph = "\xF4\x8F\xBF\xBD";
    const std::vector<Case> cases = {
        {"two lines, no wrapping", "  Main\r\nStreet  ", 0, true, "Main Street"},
        {"empty lines dropped", "\n North \n\n\t\nEnd", 0, true, "North End"},
        {"only white space", " \t\r\n  ", 0, false, ""},
        {"only characters without glyphs", no_glyph + no_glyph, 0, false, ""},
        {"a line without glyphs dropped", "Harbour\n" + no_glyph, 0, true, "Harbour"},
        {"a line within the width", "Quay", 10, true, "Quay"},
    };
    for (const Case& c : cases) {
        // The span only points at s, so the candidate needs a name and must outlive the call.
        const tiles::SymbolCandidate s = tl_text(c.text, c.max_width);
        const auto got = frame_label_candidates(std::span(&s, 1));
        ASSERT_EQ(got.size(), c.kept ? 1u : 0u) << c.what;
        if (c.kept) {
            EXPECT_EQ(got[0].item.text, c.want) << c.what;
        }
    }

    // Wrapped lines each fit the candidate's width (size × maximum width in
    // ems) and keep every word; a width of 0 keeps one line.
    const std::string words = "Grand Union Canal Towpath Walk";
    tiles::SymbolCandidate wide = tl_text(words, 5);
    wide.text_size = 16;
    const auto wrapped = frame_label_candidates(std::span(&wide, 1));
    ASSERT_EQ(wrapped.size(), 1u);
    const std::vector<std::string_view> lines = text::block_lines(wrapped[0].item.text);
    // The limit is 16 × 5 = 80. The number of lines is bounded only from below, because where they
    // break depends on the glyph widths of the font.
    EXPECT_GE(lines.size(), 2u);
    std::string rejoined;
    for (std::string_view line : lines) {
        EXPECT_LE(text::width_cached(line, wrapped[0].item.size, 0), 16.0f * 5) << line;
        // A break is expected to stand in place of one space, so joining the lines with single
        // spaces must give the sentence back; a lost, repeated or split word would show.
        rejoined += (rejoined.empty() ? "" : " ") + std::string(line);
    }
    EXPECT_EQ(rejoined, words);
}

TEST(TileLabels, AnIconKeepsACandidateWithoutText) {
    tiles::SymbolCandidate s = tl_text("   ");
    // The nullopt angle is what makes the icon Upright. The 2 × 1 picture keeps its own pixel
    // size, and the item carries the drawn size of 12 × 6 apart from it.
    s.icon = tiles::SymbolIcon{
        tl_icon_picture(2, 1, {200, 100, 50, 255}), std::nullopt, {12, 6}, {3, -4}};
    const auto got = frame_label_candidates(std::span(&s, 1));
    ASSERT_EQ(got.size(), 1u);
    const TextItem& item = got[0].item;
    EXPECT_EQ(item.text, "");
    EXPECT_EQ(item.icon_kind, TextItem::IconKind::Upright);
    ASSERT_TRUE(item.icon_image);
    EXPECT_EQ(item.icon_image->width(), 2u);
    EXPECT_EQ(item.icon_image->pixel(1, 0), (PremulPixel{200, 100, 50, 255}));
    EXPECT_FLOAT_EQ(item.icon_x, 103);
    EXPECT_FLOAT_EQ(item.icon_y, 46);
    EXPECT_FLOAT_EQ(item.icon_width, 12);
    EXPECT_FLOAT_EQ(item.icon_height, 6);
}

TEST(TileLabels, SizesInPointsAndAnchorMoved) {
    tiles::SymbolCandidate s = tl_text("Mill Lane");
    s.text_size = 13.3f;
    s.letter_spacing = 0.1f;
    s.anchor = {0.5f, 0.5f};  // "top-left": the block hangs right and down of the point
    s.text_offset = {1, 2};
    const auto got = frame_label_candidates(std::span(&s, 1));
    ASSERT_EQ(got.size(), 1u);
    const TextItem& item = got[0].item;
    // 13.3 × 0.75 is 9.975, which the tolerance of 1e-5 would reject: the size is rounded after
    // its conversion to points. The spacing of 1.0 is then 0.1 × 10, not 0.1 × 9.975.
    EXPECT_NEAR(item.size, 10.0f, 1e-5);
    EXPECT_NEAR(item.letter_spacing, 1.0f, 1e-5);
    // The offset counts in ems of the unrounded text size: one em right is 13.3, two ems down are
    // 26.6. The block's width is not added to x but expressed through item.anchor.
    EXPECT_FLOAT_EQ(item.x, 100 + 13.3f);
    const float height = text::block_height("Mill Lane", item.size);
    EXPECT_GT(height, 0);
    EXPECT_FLOAT_EQ(item.y, 50 + height * 0.5f + 13.3f * 2);
    // The block's centre lies half its width right of x.
    EXPECT_FLOAT_EQ(item.anchor, -0.5f);
    EXPECT_FALSE(item.rotation.has_value());
    EXPECT_TRUE(item.runs.empty());
}

TEST(TileLabels, JustificationBands) {
    // Both limits belong to the middle band: ±0.25 is Center, ±0.26 is not. 0.25 has an exact
    // float value, so the boundary cases do not hinge on rounding.
    const std::pair<float, LineAlignment> cases[] = {
        {-0.5f, LineAlignment::Left},    {-0.26f, LineAlignment::Left},
        {-0.25f, LineAlignment::Center}, {0.0f, LineAlignment::Center},
        {0.25f, LineAlignment::Center},  {0.26f, LineAlignment::Right},
        {0.5f, LineAlignment::Right},
    };
    for (const auto& [justify, want] : cases) {
        tiles::SymbolCandidate s = tl_text("Dock");
        s.justify = justify;
        const auto got = frame_label_candidates(std::span(&s, 1));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].item.alignment, want) << justify;
    }
}

TEST(TileLabels, CarriedValuesAndOrder) {
    tiles::SymbolCandidate a = tl_text("Alpha");
    a.text_color = {10, 20, 30, 200};
    a.halo = tiles::StyleColor{250, 240, 230, 128};
    // The paddings differ so that a mix-up shows: 7 must arrive as halo_width, 9 as icon_margin.
    // The flags set here and on b are the two halves of the same six, so a flag copied into the
    // wrong field fails.
    a.text_padding = 7;
    a.icon_padding = 9;
    a.text_optional = true;
    a.icon_allow_overlap = true;
    a.text_ignore_placement = true;
    a.bold = true;
    a.italic = true;
    a.key = 1234.5;
    // Sits between the two kept candidates. Its text cleans to nothing and it has no icon, so it
    // must vanish without disturbing the order of its neighbours.
    tiles::SymbolCandidate dropped = tl_text(" ");
    tiles::SymbolCandidate b = tl_text("Beta");
    b.icon_optional = true;
    b.text_allow_overlap = true;
    b.icon_ignore_placement = true;
    b.key = -3;
    const std::vector<tiles::SymbolCandidate> all = {a, dropped, b};
    const auto got = frame_label_candidates(all);
    ASSERT_EQ(got.size(), 2u);
    const TextItem& x = got[0].item;
    EXPECT_EQ(x.text, "Alpha");
    EXPECT_EQ(got[0].priority, 1234.5);
    EXPECT_EQ(x.color, map::Color::rgba(10, 20, 30, 200));
    EXPECT_TRUE(x.halo);
    EXPECT_EQ(x.halo_color, map::Color::rgba(250, 240, 230, 128));
    EXPECT_EQ(x.halo_width, 7);
    EXPECT_EQ(x.icon_margin, 9);
    EXPECT_TRUE(x.bold && x.italic);
    EXPECT_TRUE(x.text_optional && x.icon_allow_overlap && x.text_ignore_placement);
    EXPECT_FALSE(x.icon_optional || x.text_allow_overlap || x.icon_ignore_placement);
    EXPECT_EQ(x.icon_kind, TextItem::IconKind::None);
    const TextItem& y = got[1].item;
    EXPECT_EQ(y.text, "Beta");
    EXPECT_EQ(got[1].priority, -3);
    EXPECT_FALSE(y.halo || y.bold || y.italic);
    EXPECT_TRUE(y.icon_optional && y.text_allow_overlap && y.icon_ignore_placement);
    EXPECT_FALSE(y.text_optional || y.icon_allow_overlap || y.text_ignore_placement);
}

TEST(TileLabels, IconPicturesConvertedOncePerCall) {
    const tiles::SharedIcon shared = tl_icon_picture(3, 3, {0, 0, 255, 255});
    std::vector<tiles::SymbolCandidate> all(3, tl_text("Pier"));
    all[0].icon = tiles::SymbolIcon{shared, std::nullopt, {3, 3}, {}};
    all[1].icon = tiles::SymbolIcon{shared, 0.5f, {3, 3}, {}};
    // Equal pixels in another object get their own converted image: sharing goes by the picture's
    // identity, not its content. The angle of the second candidate does not prevent sharing.
    all[2].icon =
        tiles::SymbolIcon{tl_icon_picture(3, 3, {0, 0, 255, 255}), std::nullopt, {3, 3}, {}};
    const auto got = frame_label_candidates(all);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].item.icon_image, got[1].item.icon_image);
    EXPECT_NE(got[0].item.icon_image, got[2].item.icon_image);
    EXPECT_EQ(got[1].item.icon_kind, TextItem::IconKind::Rotated);
}

// A label on a line running down to the right is drawn running down to the
// right; so is an icon turned with the line.
TEST(TileLabels, DrawnAlongTheSlopeOfTheLine) {
    for (const float slope : {0.6f, -0.6f}) {
        // Twelve wide letters make a block much longer than high, so the sign of the covariance
        // follows the line and not the letter shapes.
        tiles::SymbolCandidate s = tl_text("MMMMMMMMMMMM");
        s.position = {150, 150};
        s.text_size = 24;
        s.text_angle = slope;  // the line's direction on the y-down picture
        const auto got = frame_label_candidates(std::span(&s, 1));
        ASSERT_EQ(got.size(), 1u);
        // Clockwise on the picture, like the line's own angle.
        ASSERT_TRUE(got[0].item.rotation.has_value());
        EXPECT_FLOAT_EQ(*got[0].item.rotation, slope);
        auto pm = Pixmap::create(300, 300);
        ASSERT_TRUE(pm);
        text::draw(*pm, got[0].item, 1.0f);
        std::size_t inked = 0;
        const double cov = tl_ink_slope(*pm, inked);
        // Without ink the covariance is 0, and for the slope of -0.6 both sides of the comparison
        // below would be false and agree.
        ASSERT_GT(inked, 200u) << "no text drawn";
        EXPECT_EQ(cov > 0, slope > 0) << slope << " " << cov;

        tiles::SymbolCandidate i = tl_text("");
        i.position = {150, 150};
        // Drawn at 120 × 8 the bar leaves about 960 pixels of ink, well over the 200 asked for,
        // and is long enough to show its direction.
        i.icon = tiles::SymbolIcon{tl_icon_picture(60, 4, {255, 0, 0, 255}), slope, {120, 8}, {}};
        const auto icon = frame_label_candidates(std::span(&i, 1));
        ASSERT_EQ(icon.size(), 1u);
        auto ipm = Pixmap::create(300, 300);
        draw_item_picture(*ipm, icon[0].item, 1.0f);
        const double icov = tl_ink_slope(*ipm, inked);
        ASSERT_GT(inked, 200u) << "no icon drawn";
        EXPECT_EQ(icov > 0, slope > 0) << slope << " " << icov;
    }
}

}  // namespace tile_labels_test_h7
}  // namespace orvella::render
