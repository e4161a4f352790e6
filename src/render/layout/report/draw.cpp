// Report pages in their one fixed design: white paper, each placed block in
// its style, a footer with the report's title and the page number; a page
// that is a whole layout is drawn by the layout page drawing.
#include "render/text/draw.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "map/style/labels.hpp"
#include "render/layout/page.hpp"
#include "render/layout/report/frame.hpp"
#include "render/layout/report/report.hpp"
#include "render/picture/picture.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::report {

namespace {

constexpr map::Color kDarkGrey = map::Color::rgb(0x22, 0x22, 0x22);
constexpr map::Color kBlue = map::Color::rgb(0x3B, 0x82, 0xC4);
constexpr map::Color kMutedGrey = map::Color::rgb(0x6B, 0x72, 0x80);
constexpr map::Color kBandGrey = map::Color::rgb(0xE4, 0xE8, 0xEE);
// The band grey at alpha 0.6, for the sub-table header band.
constexpr map::Color kBandGreyLight = map::Color::rgba(0xE4, 0xE8, 0xEE, 153);
constexpr map::Color kWhite = map::Color::rgb(0xFF, 0xFF, 0xFF);

// Finite resolutions are clamped to this range, while NaN and infinity give the default of 96
// instead of either end.
constexpr double kMinDpi = 24.0;
constexpr double kMaxDpi = 600.0;
constexpr double kDefaultDpi = 96.0;
constexpr double kPagePixelBudget = 60'000'000.0;

enum class Face : std::uint8_t { Regular = 0, Bold = 1 };

// A page being drawn: its pixels, pixels per millimetre s and pixels per
// point, and its frame.
struct Sheet {
    // Held by reference, so the const drawing methods still change the page, and the pixmap must
    // outlive the sheet.
    Pixmap& pixmap;
    double s;
    float px_per_pt;
    PageFrame frame;
    double height_mm;
    bool antialias;

    float px(double mm) const { return static_cast<float>(mm) * static_cast<float>(s); }

    // A text with its left edge at x and its vertical centre at y (mm).
    void text(std::string_view t, double size_pt, Face face, map::Color color, double x,
              double y) const {
        // Sizes arrive in points and become pixels here: at 96 dpi px_per_pt is 96 / 72, so 9 pt
        // text is drawn 12 px high.
        const float size = static_cast<float>(size_pt) * px_per_pt;
        const float left = px(x);
        const float centre = px(y);
        if (!std::isfinite(size) || !(size > 0.0f) || !std::isfinite(left) ||
            !std::isfinite(centre))
            return;
        text::draw_layout_text(pixmap, t, left, centre, size, color, face == Face::Bold,
                               /*centred=*/false, /*halo=*/false);
    }

    // A text shortened to `width` mm first.
    void fitted(std::string_view t, double width, double size_pt, Face face, map::Color color,
                double x, double y) const {
        // The cut is made in millimetres and points, before the page's scale enters, so a text is
        // shortened alike at every resolution.
        text(text::fit_ellipsis(t, width, static_cast<float>(size_pt), face == Face::Bold), size_pt,
             face, color, x, y);
    }

    // A solid rectangle between pixel edges.
    void fill_px(float x0, float y0, float x1, float y1, map::Color color) const {
        // Two finite edges can still lie so far apart that their difference overflows to infinity,
        // so the sides are tested again after the subtraction.
        constexpr float kMax = std::numeric_limits<float>::max();
        if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
            return;
        if (!(x0 <= x1) || !(y0 <= y1)) return;
        const float w = x1 - x0;
        const float h = y1 - y0;
        if (!(w < kMax) || !(h < kMax)) return;
        pixmap.fill_rect(x0, y0, w, h, color, antialias);
    }
    void fill(double x0, double y0, double x1, double y1, map::Color color) const {
        // Each edge is converted by itself instead of adding a converted width, so rectangles that
        // share an edge in millimetres share it in pixels too.
        fill_px(px(x0), px(y0), px(x1), px(y1), color);
    }
};

// What sets the four kinds of table row apart. Text is centred by row_mm, while the band and the
// separator follow the height the planner placed. No band colour means no band.
struct TableStyle {
    double x0;
    double width;
    double size_pt;
    Face face;
    double row_mm;
    std::optional<map::Color> band;
    bool separator;
};

// Columns share the width equally, with 1 mm kept free on both sides of a cell's text. With width
// 180 and four cells a column is 45 mm, its text at most 43 mm, and the third cell's text starts
// at x0 + 91.
void draw_cells(const Sheet& sheet, const std::vector<std::string>& cells, const TableStyle& style,
                double y, double h) {
    // Drawn before the cells so that the text lies on top of the band.
    if (style.band) sheet.fill(style.x0, y, style.x0 + style.width, y + h, *style.band);
    // A row without cells counts as one column, which avoids a division by zero; its band or
    // separator is still drawn.
    const double c = style.width / static_cast<double>(std::max<std::size_t>(cells.size(), 1));
    for (std::size_t k = 0; k < cells.size(); ++k) {
        sheet.fitted(cells[k], c - 2.0, style.size_pt, style.face, kDarkGrey,
                     style.x0 + static_cast<double>(k) * c + 1.0, y + style.row_mm / 2.0);
    }
    if (style.separator) {
        const double s = sheet.s;
        // The line is placed in pixels so that it stays visible at low resolutions: 0.2 mm thick,
        // but at least one pixel. At 96 dpi s is about 3.78, so 0.76 px becomes 1 px and the line
        // ends on the row's lower edge.
        const auto top = static_cast<float>((y + h) * s - std::min(s, 2.0) / 2.0);
        const auto height = static_cast<float>(std::max(0.2 * s, 1.0));
        sheet.fill_px(sheet.px(kMarginMm), top, sheet.px(kMarginMm + sheet.frame.cw), top + height,
                      kBandGrey);
    }
}

// Rows use the same title and row heights as block_height, so the chart stays within its planned
// room. Change those constants only in the shared header.
void draw_chart(const Sheet& sheet, const ReportBlock::Chart& chart, double y) {
    const double cw = sheet.frame.cw;
    sheet.fitted(chart.title, cw, 10.0, Face::Bold, kDarkGrey, kMarginMm, y + 4.0);
    // The longest bar is measured against every bar's value, drawn or not.
    double top = 0.0;
    for (const ChartBar& bar : chart.bars) {
        if (!std::isnan(bar.value)) top = std::max(top, bar.value);
    }
    // chart_rows gives 1 for a chart without bars, to reserve room for one row; the second bound
    // keeps the loop from reading a bar that isn't there.
    const std::size_t drawn =
        std::min(chart_rows(chart.bars.size(), sheet.frame.ch), chart.bars.size());
    const double bar_x = kMarginMm + 0.3 * cw;
    for (std::size_t k = 0; k < drawn; ++k) {
        const ChartBar& bar = chart.bars[k];
        const double yk = y + kChartTitleMm + kChartRowMm * static_cast<double>(k);
        sheet.fitted(bar.label, 0.3 * cw - 2.0, 8.0, Face::Regular, kDarkGrey, kMarginMm, yk + 2.5);
        // NaN and negative values get the shortest bar, but the number beside it is formatted from
        // the value as given.
        const double value = std::isnan(bar.value) ? 0.0 : std::max(bar.value, 0.0);
        // The longest bar leaves room for its number. With cw 180 bars start at 69 mm and the
        // longest is 0.7 * 180 - 22 = 104 mm, half its value giving 52 mm. If no value is above
        // zero, the fixed 0.3 mm avoids dividing by zero.
        const double length = top <= 0.0 ? 0.3 : std::max(value / top * (0.7 * cw - 22.0), 0.3);
        sheet.fill(bar_x, yk + 0.8, bar_x + length, yk + 0.8 + 3.4, kBlue);
        sheet.text(map::format_compact_number(bar.value), 7.5, Face::Regular, kMutedGrey,
                   bar_x + length + 1.5, yk + 2.5);
    }
}

void draw_picture(const Sheet& sheet, const ReportBlock::Picture& picture, double y) {
    const auto decoded = picture::decode_pixmap(picture.base64);
    // A picture that can't be decoded leaves its planned room blank. The size test also guards the
    // divisions below.
    if (!decoded || decoded->width() == 0 || decoded->height() == 0) return;
    // The box comes from the block's stated size, as in block_height, and not from the decoded
    // one, so it matches the planned room. For 1600 x 800 with cw 180 and ch 259 the limits are
    // 108 x 70 mm, the scale is 0.0675 and the box 108 x 54 mm.
    const PictureBox box =
        PictureBox::of(picture.width, picture.height, sheet.frame.cw, sheet.frame.ch);
    Affine place;
    // Each axis is scaled by itself, so the decoded pixels fill the box exactly even where their
    // size differs from the stated one.
    place.xx = box.width_mm * sheet.s / static_cast<double>(decoded->width());
    place.yy = box.height_mm * sheet.s / static_cast<double>(decoded->height());
    place.x0 = sheet.px(23.0);
    place.y0 = sheet.px(y + 1.0);
    // Padded edges keep the picture's border colour up to the box's edge.
    sheet.pixmap.draw_pixmap(*decoded, place, 1.0, true, Pixmap::Edge::Pad);
}

// The row heights and line pitches written here must agree with block_height and the planner's
// pitches, or blocks would overlap. Summaries, attachments and paragraphs are drawn from
// placed.lines, the share that falls on this page, since one block may be placed on several pages.
void draw_block(const Sheet& sheet, const ReportBlock& block, const PlacedBlock& placed) {
    const double cw = sheet.frame.cw;
    const double y = placed.y_mm;
    const double h = placed.height_mm;
    const auto& v = block.value;
    if (const auto* t = std::get_if<ReportBlock::Title>(&v)) {
        sheet.fitted(t->text, cw, 18.0, Face::Bold, kDarkGrey, kMarginMm, y + 5.5);
        // With the title's planned height of 11 mm the rule runs from y + 9.5 to y + 10.1.
        sheet.fill(kMarginMm, y + h - 1.5, kMarginMm + cw, y + h - 1.5 + 0.6, kBlue);
    } else if (const auto* hd = std::get_if<ReportBlock::Heading>(&v)) {
        const bool top = hd->level == 0;
        const double row = top ? 8.0 : 7.0;
        sheet.fitted(hd->text, cw, top ? 12.5 : 10.5, Face::Bold, top ? kBlue : kDarkGrey,
                     kMarginMm + 4.0 * hd->level, y + row / 2.0);
    } else if (const auto* hr = std::get_if<ReportBlock::HeaderRow>(&v)) {
        draw_cells(sheet, hr->cells, {kMarginMm, cw, 8.5, Face::Bold, 5.5, kBandGrey, false}, y, h);
    } else if (const auto* r = std::get_if<ReportBlock::Row>(&v)) {
        draw_cells(sheet, r->cells, {kMarginMm, cw, 9.0, Face::Regular, 5.0, std::nullopt, true}, y,
                   h);
    } else if (const auto* sh = std::get_if<ReportBlock::SubHeaderRow>(&v)) {
        // Sub-tables are indented by 8 mm and narrowed by as much, so their right edge meets the
        // main table's.
        draw_cells(sheet, sh->cells, {23.0, cw - 8.0, 7.5, Face::Bold, 4.6, kBandGreyLight, false},
                   y, h);
    } else if (const auto* sr = std::get_if<ReportBlock::SubRow>(&v)) {
        draw_cells(sheet, sr->cells, {23.0, cw - 8.0, 7.5, Face::Regular, 4.4, std::nullopt, false},
                   y, h);
    } else if (std::holds_alternative<ReportBlock::Summary>(v)) {
        for (std::size_t k = 0; k < placed.lines.size(); ++k) {
            sheet.fitted(placed.lines[k], cw, 8.5, Face::Regular, kDarkGrey, 17.0,
                         y + 4.8 * static_cast<double>(k) + 2.4);
        }
        // The bar spans just the lines on this page: three lines give 14.4 mm.
        const double bar = 4.8 * static_cast<double>(std::max<std::size_t>(placed.lines.size(), 1));
        sheet.fill(kMarginMm, y, kMarginMm + 0.6, y + bar, kBlue);
    } else if (const auto* p = std::get_if<ReportBlock::Picture>(&v)) {
        draw_picture(sheet, *p, y);
    } else if (std::holds_alternative<ReportBlock::Attachments>(v)) {
        for (std::size_t k = 0; k < placed.lines.size(); ++k) {
            // The planner inserts the heading as the first line of the list, so it is recognised
            // by its text; a continuation page starts with names.
            const bool heading = placed.lines[k] == kAttachmentsHeading;
            sheet.fitted(placed.lines[k], cw - 8.0, 8.5, heading ? Face::Bold : Face::Regular,
                         heading ? kMutedGrey : kDarkGrey, 23.0,
                         y + 4.8 * static_cast<double>(k) + 2.4);
        }
    } else if (const auto* c = std::get_if<ReportBlock::Chart>(&v)) {
        draw_chart(sheet, *c, y);
    } else if (std::holds_alternative<ReportBlock::Paragraph>(v)) {
        for (std::size_t k = 0; k < placed.lines.size(); ++k) {
            // Not shortened, because wrap_text already broke the lines to the content width at 9
            // pt. The size here must stay equal to the one used for wrapping.
            sheet.text(placed.lines[k], 9.0, Face::Regular, kDarkGrey, kMarginMm,
                       y + 5.0 * static_cast<double>(k) + 2.5);
        }
    }
    // Page breaks and layout pages are never placed.
}

void draw_footer(const Sheet& sheet, std::string_view title, std::size_t index, std::size_t count) {
    const double cw = sheet.frame.cw;
    const double y = sheet.height_mm - kFooterAboveMm;
    sheet.fitted(title, 0.6 * cw, 7.5, Face::Regular, kMutedGrey, kMarginMm, y);
    const std::string label = "Page " + std::to_string(index + 1) + " of " + std::to_string(count);
    // The measured width is turned into millimetres as in wrap_text, then subtracted from the
    // right content edge to align the label there.
    const double t = text::width_cached(label, 7.5f, 0);
    sheet.text(label, 7.5, Face::Regular, kMutedGrey, kMarginMm + cw - t * layout::kMmPerPx, y);
}

// A side is at least one pixel. Too large a value saturates, because converting a double outside
// the integer's range is undefined.
std::uint32_t page_side_px(double mm, double s) {
    const double v = std::max(std::round(mm * s), 1.0);
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    return v >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(v);
}

}  // namespace

double report_dpi(double dpi) {
    return std::isfinite(dpi) ? std::clamp(dpi, kMinDpi, kMaxDpi) : kDefaultDpi;
}

ReportPixels report_page_pixels(double width_mm, double height_mm, double dpi) {
    const double w = page_side_mm(width_mm);
    const double h = page_side_mm(height_mm);
    double s = report_dpi(dpi) / 25.4;
    const double pixels = s * w * s * h;
    // The pixel count grows with the square of the scale, hence the root. An A2 page (420 x 594
    // mm) at 600 dpi would need about 139 million pixels, so its scale drops to about 0.66 of that
    // asked for.
    if (pixels > kPagePixelBudget) s *= std::sqrt(kPagePixelBudget / pixels);
    return ReportPixels{s, w, h, page_side_px(w, s), page_side_px(h, s)};
}

PageResult draw_page_or_failure(const ReportContent& content, std::span<const ReportPage> pages,
                                std::size_t index, double dpi, std::span<const map::Layout> layouts,
                                std::span<map::Map> maps) {
    const layout::PageFailure too_large{};
    // The default failure also answers an index past the last page, and below a layout index out
    // of range.
    if (index >= pages.size()) return too_large;
    const double d = report_dpi(dpi);
    const ReportPage& page = pages[index];

    if (const auto* whole = std::get_if<ReportPage::WholeLayout>(&page.value)) {
        if (whole->layout >= layouts.size()) return too_large;
        const map::Layout& l = layouts[whole->layout];
        // A layout page takes its size from the layout itself, not from the report's page size.
        const layout::PagePixels px = layout::page_pixel_scale(l.width, l.height, d);
        const layout::PageInfo info{std::string{}, index + 1, pages.size()};
        layout::PageDrawing drawn = layout::draw_page(
            l, maps, info, px.px_per_mm, layout::PageClip{px.width, px.height, 0, 0}, std::nullopt);
        if (!drawn) return drawn.error();
        return DrawnPage{std::move(*drawn), l.width, l.height};
    }

    const ReportPixels px = report_page_pixels(content.width_mm, content.height_mm, d);
    auto pixmap = Pixmap::create(px.width, px.height);
    if (!pixmap) return too_large;
    pixmap->fill(kWhite);
    // The frame is built from the clamped sides, the same ones the planner used, so placed
    // positions fit this page.
    const Sheet sheet{*pixmap,
                      px.px_per_mm,
                      static_cast<float>(px.px_per_mm * 25.4 / 72.0),
                      PageFrame::of(px.width_mm, px.height_mm),
                      px.height_mm,
                      render_antialias()};
    for (const PlacedBlock& placed : std::get<ReportPage::Blocks>(page.value).blocks) {
        // The pages are passed in separately from the content, so a block index is checked before
        // use.
        if (placed.block >= content.blocks.size()) continue;
        draw_block(sheet, content.blocks[placed.block], placed);
    }
    draw_footer(sheet, content.title, index, pages.size());
    // The sheet refers to the pixmap moved from here, so all drawing has to be finished before
    // this.
    return DrawnPage{std::move(*pixmap), px.width_mm, px.height_mm};
}

std::optional<DrawnPage> draw_page(const ReportContent& content, std::span<const ReportPage> pages,
                                   std::size_t index, double dpi,
                                   std::span<const map::Layout> layouts, std::span<map::Map> maps) {
    // For callers that don't need the reason: every failure becomes an empty result.
    PageResult drawn = draw_page_or_failure(content, pages, index, dpi, layouts, maps);
    if (!drawn) return std::nullopt;
    return std::move(*drawn);
}

}  // namespace orvella::render::report
