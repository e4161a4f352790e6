// Report page drawing: resolutions and page sizes, the footer, fitted
// texts, the attachments heading, charts, pictures, table rows and layout
// pages. Pixels are probed at the positions the design computes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/page.hpp"
#include "render/layout/report/report.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::report {
namespace {

using B = ReportBlock;

constexpr double kS96 = 96.0 / 25.4;  // pixels per mm at 96 dpi
const PremulPixel kWhitePx{255, 255, 255, 255};
const PremulPixel kBluePx{0x3B, 0x82, 0xC4, 255};

ReportContent drwt_content(std::vector<ReportBlock> blocks, double w = 210, double h = 297) {
    ReportContent c;
    c.title = "R";
    c.blocks = std::move(blocks);
    c.width_mm = w;
    c.height_mm = h;
    return c;
}

// One page holding the blocks at the given tops.
std::vector<ReportPage> drwt_one_page(std::vector<std::pair<std::size_t, double>> at,
                                      const ReportContent& content) {
    ReportPage::Blocks page;
    for (auto [block, y] : at)
        page.blocks.push_back(
            PlacedBlock{{}, block, y, block_height(content.blocks[block], 180, 259)});
    return {ReportPage{page}};
}

DrawnPage drwt_draw(const ReportContent& content, const std::vector<ReportPage>& pages,
                    std::size_t index = 0, double dpi = 96) {
    auto drawn = draw_page(content, pages, index, dpi, {}, {});
    EXPECT_TRUE(drawn.has_value());
    if (!drawn) return DrawnPage{*Pixmap::create(1, 1), 0, 0};
    return std::move(*drawn);
}

PremulPixel drwt_at(const Pixmap& pm, double x_mm, double y_mm, double s = kS96) {
    return pm.pixel(static_cast<std::uint32_t>(x_mm * s), static_cast<std::uint32_t>(y_mm * s));
}

// The columns and rows of the non-white pixels in a box of pixels.
struct Ink {
    int left = std::numeric_limits<int>::max(), right = -1;
    int top = std::numeric_limits<int>::max(), bottom = -1;
    std::size_t count = 0;
    // The darkest pixel (least red + green + blue).
    PremulPixel darkest{255, 255, 255, 255};
    bool any() const { return count > 0; }
};
// With `darker_than`, only pixels whose red + green + blue is below it
// count (text over a band).
Ink drwt_ink(const Pixmap& pm, int x0, int y0, int x1, int y1, int darker_than = 765) {
    Ink ink;
    for (int y = std::max(y0, 0); y < std::min<int>(y1, pm.height()); ++y)
        for (int x = std::max(x0, 0); x < std::min<int>(x1, pm.width()); ++x) {
            const PremulPixel p = pm.pixel(x, y);
            if (p == kWhitePx || p.r + p.g + p.b >= darker_than) continue;
            ++ink.count;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
            if (p.r + p.g + p.b < ink.darkest.r + ink.darkest.g + ink.darkest.b) ink.darkest = p;
        }
    return ink;
}
// The ink of a band of rows around a text's centre line (mm), over the page.
Ink drwt_line_ink(const Pixmap& pm, double centre_mm, double half_mm = 2.0, double s = kS96) {
    return drwt_ink(pm, 0, static_cast<int>((centre_mm - half_mm) * s), pm.width(),
                    static_cast<int>(std::ceil((centre_mm + half_mm) * s)));
}

// The top of the first placed block of the first page.
double drwt_first_y(const std::vector<ReportPage>& pages) {
    return std::get<ReportPage::Blocks>(pages[0].value).blocks.at(0).y_mm;
}

// Small text rarely covers a whole pixel, so its colour is told by its tone:
// how much each channel falls from white, relative to blue's fall. A colour
// over white at any coverage keeps these ratios.
void drwt_expect_tone(const PremulPixel& p, map::Color c, const char* what) {
    const auto fall = [](int v, int of) { return static_cast<double>(255 - v) / (255 - of); };
    ASSERT_LT(p.b, 235) << what << ": too faint to tell";
    const double k = fall(p.b, c.b);
    EXPECT_NEAR(fall(p.r, c.r) / k, 1.0, 0.08) << what;
    EXPECT_NEAR(fall(p.g, c.g) / k, 1.0, 0.08) << what;
}
constexpr double kDrwtNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kDrwtInf = std::numeric_limits<double>::infinity();
const map::Color kDarkGreyC = map::Color::rgb(0x22, 0x22, 0x22);
const map::Color kMutedGreyC = map::Color::rgb(0x6B, 0x72, 0x80);
const map::Color kBlueC = map::Color::rgb(0x3B, 0x82, 0xC4);

TEST(ReportDraw, ResolutionIsHeldAndDefaulted) {
    EXPECT_EQ(report_dpi(std::numeric_limits<double>::quiet_NaN()), 96);
    EXPECT_EQ(report_dpi(std::numeric_limits<double>::infinity()), 96);
    EXPECT_EQ(report_dpi(1000), 600);
    EXPECT_EQ(report_dpi(10), 24);
    EXPECT_EQ(report_dpi(150), 150);

    struct Case {
        double w, h, dpi;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {210, 297, 96, 794, 1123},
        {210, 297, 600, 4961, 7016},
        {210, 297, 1000, 4961, 7016},
        {210, 297, 10, 198, 281},
        {841, 1189, 300, 6515, 9210},
        {5, 5, 96, 38, 38},  // drawn as 10 x 10 mm
        // Sides that are not finite lengths are drawn as 10 mm too.
        {kDrwtNan, 297, 96, 38, 1123},
        {210, kDrwtInf, 96, 794, 38},
        {-kDrwtInf, kDrwtNan, 96, 38, 38},
    };
    for (const Case& c : cases) {
        const ReportPixels px = report_page_pixels(c.w, c.h, c.dpi);
        EXPECT_EQ(px.width, c.width) << c.w << " x " << c.h << " at " << c.dpi;
        EXPECT_EQ(px.height, c.height) << c.w << " x " << c.h << " at " << c.dpi;
        EXPECT_TRUE(std::isfinite(px.width_mm) && std::isfinite(px.height_mm)) << c.w;
    }
    ReportContent nan_sides = drwt_content({});
    nan_sides.width_mm = kDrwtNan;
    nan_sides.height_mm = kDrwtInf;
    const DrawnPage least = drwt_draw(nan_sides, paginate(nan_sides), 0, 96);
    EXPECT_EQ(least.pixmap.width(), 38u);
    EXPECT_EQ(least.pixmap.height(), 38u);
    EXPECT_EQ(least.width_mm, 10);
    EXPECT_EQ(least.height_mm, 10);
    EXPECT_NEAR(report_page_pixels(841, 1189, 300).px_per_mm, 7.746164222121034, 1e-12);
    EXPECT_NEAR(report_page_pixels(210, 297, 96).px_per_mm, 3.7795275590551185, 1e-12);

    // The drawing uses the same pixels.
    const ReportContent content = drwt_content({});
    const auto pages = paginate(content);
    const DrawnPage nan_page =
        drwt_draw(content, pages, 0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan_page.pixmap.width(), 794u);
    EXPECT_EQ(nan_page.pixmap.height(), 1123u);
    EXPECT_EQ(nan_page.width_mm, 210);
    EXPECT_EQ(nan_page.height_mm, 297);
    const DrawnPage low = drwt_draw(content, pages, 0, 10);
    EXPECT_EQ(low.pixmap.width(), 198u);
    EXPECT_EQ(low.pixmap.height(), 281u);

    const ReportContent tiny = drwt_content({}, 5, 5);
    const DrawnPage small = drwt_draw(tiny, paginate(tiny));
    EXPECT_EQ(small.width_mm, 10);
    EXPECT_EQ(small.height_mm, 10);
    EXPECT_EQ(small.pixmap.width(), 38u);
}

TEST(ReportDraw, MissingPagesAndLayoutsGiveNothing) {
    const ReportContent content = drwt_content({{B::LayoutPage{4}}});
    const auto pages = paginate(content);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FALSE(draw_page(content, pages, 0, 96, {}, {}).has_value());
    EXPECT_FALSE(draw_page(content, pages, 1, 96, {}, {}).has_value());
    const PageResult why = draw_page_or_failure(content, pages, 0, 96, {}, {});
    ASSERT_FALSE(why.has_value());
    EXPECT_EQ(why.error().kind, layout::PageFailure::Kind::TooLarge);

    // A page too wide for a picture.
    const ReportContent wide = drwt_content({}, 5000, 10);
    EXPECT_FALSE(draw_page(wide, paginate(wide), 0, 600, {}, {}).has_value());
}

TEST(ReportDraw, EmptyPageIsWhiteWithItsFooter) {
    const ReportContent content = drwt_content({});
    const DrawnPage page = drwt_draw(content, paginate(content));
    // Nothing above the footer band.
    EXPECT_FALSE(drwt_ink(page.pixmap, 0, 0, 794, static_cast<int>(280 * kS96)).any());
    const Ink footer = drwt_line_ink(page.pixmap, 297 - 13);
    ASSERT_TRUE(footer.any());
    EXPECT_NEAR(footer.left, 15 * kS96, 2);    // the title "R"
    EXPECT_NEAR(footer.right, 195 * kS96, 3);  // the page label ends at the margin
}

TEST(ReportDraw, PageLabelEndsAtTheRightMargin) {
    std::vector<ReportBlock> blocks;
    for (int i = 0; i < 12; ++i) {
        blocks.push_back({B::Row{{"row"}}});
        blocks.push_back({B::PageBreak{}});
    }
    const ReportContent content = drwt_content(blocks);
    const auto pages = paginate(content);
    ASSERT_EQ(pages.size(), 12u);
    const DrawnPage page = drwt_draw(content, pages, 2);
    // Only the label, right of the middle of the page.
    const Ink label = drwt_ink(page.pixmap, 400, static_cast<int>((297 - 16) * kS96), 794,
                               static_cast<int>((297 - 10) * kS96));
    ASSERT_TRUE(label.any());
    const double t = text::width_cached("Page 3 of 12", 7.5f, 0) * 25.4 / 96.0;
    EXPECT_NEAR(label.right, 195 * kS96, 3);
    EXPECT_NEAR(label.left, (195 - t) * kS96, 3);
    // A longer label ("Page 10 of 12") starts further left and ends there too.
    const Ink tenth =
        drwt_ink(drwt_draw(content, pages, 9).pixmap, 400, static_cast<int>((297 - 16) * kS96), 794,
                 static_cast<int>((297 - 10) * kS96));
    EXPECT_LT(tenth.left, label.left);
    EXPECT_NEAR(tenth.right, label.right, 1.5);
    drwt_expect_tone(label.darkest, kMutedGreyC, "footer");
}

TEST(ReportDraw, TextsFitTheirWidthWithAnEllipsis) {
    EXPECT_EQ(text::fit_ellipsis("Parcels", 100, 10, false), "Parcels");
    const std::string long_title(300, 'M');
    const std::string fitted = text::fit_ellipsis(long_title, 40, 10, true);
    ASSERT_GE(fitted.size(), 4u);
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "\u2026");
    const std::size_t kept = fitted.size() - 3;
    EXPECT_LE(text::width_cached(fitted, 10, 1) * 25.4 / 96, 40);
    EXPECT_GT(text::width_cached(std::string(kept + 1, 'M') + "\u2026", 10, 1) * 25.4 / 96, 40);
    // Wider than 200 characters at any width: only the first 200 are kept.
    const std::string all = text::fit_ellipsis(std::string(250, 'i'), 1e6, 10, false);
    EXPECT_EQ(all, std::string(250, 'i'));  // it fits whole
    EXPECT_EQ(text::fit_ellipsis(std::string(250, 'i'), 0.1, 10, false), "\u2026");
    // Multi-byte characters are never split.
    const std::string greek =
        text::fit_ellipsis("\u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7", 3, 10, false);
    EXPECT_EQ(greek.size() % 2, 1u);  // 2 bytes a letter, 3 for the ellipsis

    // A title wider than the content width ends at the right margin.
    const ReportContent content = drwt_content({{B::Title{std::string(200, 'W')}}});
    const DrawnPage page = drwt_draw(content, paginate(content));
    const Ink title = drwt_line_ink(page.pixmap, 15 + 5.5, 3);
    ASSERT_TRUE(title.any());
    EXPECT_NEAR(title.left, 15 * kS96, 3);
    EXPECT_LE(title.right, 195 * kS96 + 1);
    EXPECT_GT(title.right, 185 * kS96);
    EXPECT_EQ(title.darkest, (PremulPixel{0x22, 0x22, 0x22, 255}));
    // The title's rule: blue, 0.6 mm high, 1.5 mm above the block's end.
    EXPECT_EQ(drwt_at(page.pixmap, 100, 15 + 11 - 1.5 + 0.3), kBluePx);
    EXPECT_EQ(drwt_at(page.pixmap, 100, 15 + 11 - 0.5), kWhitePx);
    EXPECT_EQ(drwt_at(page.pixmap, 14, 15 + 11 - 1.5 + 0.3), kWhitePx);
}

TEST(ReportDraw, AttachmentNamedAttachmentsLooksLikeTheHeading) {
    const ReportContent content = drwt_content({{B::Attachments{{"Attachments", "Attachments."}}}});
    const auto pages = paginate(content);
    const DrawnPage page = drwt_draw(content, pages);
    const double y = drwt_first_y(pages);
    const Ink heading = drwt_line_ink(page.pixmap, y + 2.4);
    const Ink same = drwt_line_ink(page.pixmap, y + 4.8 + 2.4);
    const Ink other = drwt_line_ink(page.pixmap, y + 9.6 + 2.4);
    ASSERT_TRUE(heading.any() && same.any() && other.any());
    for (const Ink* bold : {&heading, &same}) {
        EXPECT_NEAR(bold->left, 23 * kS96, 2);
        drwt_expect_tone(bold->darkest, kMutedGreyC, "heading");
        // As wide as the bold face draws it.
        EXPECT_NEAR(bold->right - bold->left + 1, text::width_cached("Attachments", 8.5f, 1), 3);
    }
    drwt_expect_tone(other.darkest, kDarkGreyC, "name");
    EXPECT_NEAR(other.right - other.left + 1, text::width_cached("Attachments.", 8.5f, 0), 3);
}

TEST(ReportDraw, ChartDrawsAtMostTwentyFiveBarsAgainstTheLargestValue) {
    std::vector<ChartBar> bars(40, ChartBar{"b", 10});
    bars[30].value = 100;  // not drawn, still the largest
    bars[1].value = std::numeric_limits<double>::quiet_NaN();
    const ReportContent content = drwt_content({{B::Chart{"Areas", bars}}});
    const auto pages = paginate(content);
    const DrawnPage page = drwt_draw(content, pages);
    const double y = drwt_first_y(pages);
    const double bar_x = 15 + 0.3 * 180;
    const double full = 0.7 * 180 - 22;  // the longest bar
    for (int k = 0; k < 28; ++k) {
        const double mid = y + 8 + 5 * k + 2.5;
        if (k >= 25) {
            EXPECT_FALSE(drwt_line_ink(page.pixmap, mid, 2.0).any()) << k;
            continue;
        }
        const double length = k == 1 ? 0.3 : 0.1 * full;
        if (k == 1) {
            drwt_expect_tone(drwt_at(page.pixmap, bar_x + 0.15, mid), kBlueC, "thin bar");
        } else {
            EXPECT_EQ(drwt_at(page.pixmap, bar_x + 0.4, mid), kBluePx) << k;
            EXPECT_EQ(drwt_at(page.pixmap, bar_x + length - 0.4, mid), kBluePx) << k;
        }
        EXPECT_EQ(drwt_at(page.pixmap, bar_x + length + 0.6, mid), kWhitePx) << k;
        // The value sits 1.5 mm after the bar.
        const Ink value =
            drwt_ink(page.pixmap, static_cast<int>((bar_x + length + 0.5) * kS96),
                     static_cast<int>((mid - 2) * kS96), 794, static_cast<int>((mid + 2) * kS96));
        ASSERT_TRUE(value.any()) << k;
        EXPECT_NEAR(value.left, (bar_x + length + 1.5) * kS96, 2) << k;
    }
    // The chart's title.
    EXPECT_TRUE(drwt_line_ink(page.pixmap, y + 4, 2).any());

    // No positive value: every bar 0.3 mm.
    const ReportContent flat = drwt_content({{B::Chart{"", {{"a", 0}, {"b", -5}}}}});
    const auto flat_pages = paginate(flat);
    const DrawnPage flat_page = drwt_draw(flat, flat_pages);
    for (int k = 0; k < 2; ++k) {
        const double mid = drwt_first_y(flat_pages) + 8 + 5 * k + 2.5;
        drwt_expect_tone(drwt_at(flat_page.pixmap, bar_x + 0.15, mid), kBlueC, "0.3 mm bar");
        EXPECT_EQ(drwt_at(flat_page.pixmap, bar_x + 0.6, mid), kWhitePx) << k;
    }
}

std::string drwt_png_base64(std::uint32_t w, std::uint32_t h, map::Color c) {
    Pixmap p = *Pixmap::create(w, h);
    p.fill(c);
    return base::base64_encode(p.encode_png());
}

TEST(ReportDraw, PicturesScaleIntoTheirBox) {
    const std::string red = drwt_png_base64(2, 2, map::Color::rgb(200, 0, 0));
    // Recorded as 0 x 0: sized as 1 x 1, so the box's 70 mm height holds it.
    const ReportContent content = drwt_content(
        {{B::Picture{red, 0, 0}}, {B::Picture{"not a picture", 4, 4}}, {B::Row{{"after"}}}});
    const auto pages = paginate(content);
    const auto& placed = std::get<ReportPage::Blocks>(pages[0].value).blocks;
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_DOUBLE_EQ(placed[1].y_mm, 15 + 73);
    const DrawnPage page = drwt_draw(content, pages);
    const PremulPixel red_px{200, 0, 0, 255};
    EXPECT_EQ(drwt_at(page.pixmap, 23 + 1, 16 + 1), red_px);
    EXPECT_EQ(drwt_at(page.pixmap, 23 + 69, 16 + 69), red_px);
    EXPECT_EQ(drwt_at(page.pixmap, 23 + 35, 16 + 35), red_px);
    EXPECT_EQ(drwt_at(page.pixmap, 23 + 71, 16 + 35), kWhitePx);
    EXPECT_EQ(drwt_at(page.pixmap, 22, 16 + 35), kWhitePx);
    EXPECT_EQ(drwt_at(page.pixmap, 23 + 35, 16 + 71), kWhitePx);
    // The undecodable picture leaves its space empty.
    EXPECT_FALSE(drwt_ink(page.pixmap, 0, static_cast<int>(placed[1].y_mm * kS96), 794,
                          static_cast<int>(placed[2].y_mm * kS96))
                     .any());
}

TEST(ReportDraw, TableRowsBandsAndSeparators) {
    const ReportContent content = drwt_content({{B::HeaderRow{{"Name", "Area"}}},
                                                {B::Row{{"North", "12"}}},
                                                {B::Row{{"South", "7"}}},
                                                {B::SubHeaderRow{{"Owner"}}},
                                                {B::SubRow{{"Ann"}}}});
    const auto pages = paginate(content);
    const DrawnPage page = drwt_draw(content, pages);
    const PremulPixel band{0xE4, 0xE8, 0xEE, 255};
    // Header band over the whole content width, left of the first text.
    EXPECT_EQ(drwt_at(page.pixmap, 15.3, 15 + 2.75), band);
    EXPECT_EQ(drwt_at(page.pixmap, 194.7, 15 + 2.75), band);
    EXPECT_EQ(drwt_at(page.pixmap, 14.5, 15 + 2.75), kWhitePx);
    // Cells start 1 mm into their column: the second at 15 + 90 + 1.
    const Ink header = drwt_ink(page.pixmap, static_cast<int>(100 * kS96),
                                static_cast<int>(16 * kS96), 794, static_cast<int>(20 * kS96), 600);
    EXPECT_NEAR(header.left, 106 * kS96, 2);
    drwt_expect_tone(header.darkest, kDarkGreyC, "header cell");
    // The row's separator: one pixel high ending at the row's lower edge,
    // here spread over the two pixel rows it crosses.
    const double row_end = 15 + 5.5 + 5.0;
    const auto end_px = static_cast<std::uint32_t>(row_end * kS96);
    const int fall =
        (255 - page.pixmap.pixel(377, end_px - 1).r) + (255 - page.pixmap.pixel(377, end_px).r);
    EXPECT_NEAR(fall, 255 - 0xE4, 2);
    EXPECT_EQ(drwt_at(page.pixmap, 100, row_end - 0.6), kWhitePx);
    EXPECT_EQ(drwt_at(page.pixmap, 100, row_end + 0.3), kWhitePx);
    // The sub-table header band, at alpha 0.6 over white, indented to 23 mm.
    const double sub_top = row_end + 5.0;
    const PremulPixel light = drwt_at(page.pixmap, 23.3, sub_top + 2.3);
    EXPECT_NEAR(light.r, 255 - 0.6 * (255 - 0xE4), 1.5);
    EXPECT_NEAR(light.b, 255 - 0.6 * (255 - 0xEE), 1.5);
    EXPECT_EQ(drwt_at(page.pixmap, 22.5, sub_top + 2.3), kWhitePx);
    EXPECT_EQ(drwt_at(page.pixmap, 194.7, sub_top + 2.3), light);
}

TEST(ReportDraw, SummaryBarsAndHeadings) {
    std::vector<std::string> lines(60, "count");
    const ReportContent content =
        drwt_content({{B::Heading{"Top", 0}}, {B::Heading{"Deeper", 2}}, {B::Summary{lines}}});
    const auto pages = paginate(content);
    ASSERT_EQ(pages.size(), 2u);
    const DrawnPage first = drwt_draw(content, pages, 0);
    const Ink top = drwt_line_ink(first.pixmap, 15 + 4, 2.5);
    EXPECT_NEAR(top.left, 15 * kS96, 2);
    EXPECT_EQ(top.darkest, kBluePx);
    const Ink deeper = drwt_line_ink(first.pixmap, 23 + 3.5, 2.5);
    EXPECT_NEAR(deeper.left, 23 * kS96, 2);  // 15 + 4 x 2
    drwt_expect_tone(deeper.darkest, kDarkGreyC, "deeper heading");

    // Each page's part of the summary has its own accent bar, as long as
    // its lines.
    for (std::size_t p = 0; p < 2; ++p) {
        const DrawnPage page = drwt_draw(content, pages, p);
        const PlacedBlock& part = std::get<ReportPage::Blocks>(pages[p].value).blocks.back();
        ASSERT_EQ(part.block, 2u);
        const double end = part.y_mm + 4.8 * part.lines.size();
        EXPECT_EQ(drwt_at(page.pixmap, 15.3, part.y_mm + 0.3), kBluePx) << p;
        EXPECT_EQ(drwt_at(page.pixmap, 15.3, end - 0.3), kBluePx) << p;
        EXPECT_EQ(drwt_at(page.pixmap, 15.3, end + 0.3), kWhitePx) << p;
        const Ink text = drwt_line_ink(page.pixmap, part.y_mm + 2.4, 1.5);
        EXPECT_NEAR(text.left, 15 * kS96, 1);  // the bar; the text starts at 17
    }
}

TEST(ReportDraw, BlocksOutOfRangeAreSkipped) {
    const ReportContent content = drwt_content({{B::Row{{"x"}}}});
    ReportPage::Blocks page;
    page.blocks.push_back(PlacedBlock{{}, 7, 40, 5});
    const std::vector<ReportPage> pages{ReportPage{page}};
    const DrawnPage drawn = drwt_draw(content, pages);
    EXPECT_FALSE(drwt_ink(drawn.pixmap, 0, 0, 794, static_cast<int>(280 * kS96)).any());
}

TEST(ReportDraw, LayoutPagesAreDrawnWhole) {
    map::Layout layout;
    layout.name = "cover";
    layout.width = 100;
    layout.height = 80;
    map::Element box;
    box.id = 1;
    box.x = 10;
    box.y = 10;
    box.w = 20;
    box.h = 20;
    map::ElementKind::Rectangle rect;
    rect.fill = map::Color::rgb(0, 200, 0);
    rect.outline = rect.fill;
    rect.width = 0;
    box.kind = rect;
    layout.elements.push_back(box);
    const std::vector<map::Layout> layouts{map::Layout{}, layout};

    const ReportContent content = drwt_content({{B::Row{{"x"}}}, {B::LayoutPage{1}}});
    const auto pages = paginate(content);
    ASSERT_EQ(pages.size(), 2u);
    const auto drawn = draw_page(content, pages, 1, 192, layouts, {});
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(drawn->width_mm, 100);
    EXPECT_EQ(drawn->height_mm, 80);
    const layout::PagePixels px = layout::page_pixel_scale(100, 80, 192);
    EXPECT_EQ(drawn->pixmap.width(), px.width);
    EXPECT_EQ(drawn->pixmap.height(), px.height);
    EXPECT_EQ(drwt_at(drawn->pixmap, 20, 20, px.px_per_mm), (PremulPixel{0, 200, 0, 255}));
    // No footer on a layout page.
    EXPECT_FALSE(drwt_ink(drawn->pixmap, 0, static_cast<int>(60 * px.px_per_mm),
                          drawn->pixmap.width(), drawn->pixmap.height())
                     .any());
}

}  // namespace
}  // namespace orvella::render::report
