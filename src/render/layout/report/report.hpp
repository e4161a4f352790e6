#pragma once
// Attribute reports as pages of one fixed design: the content a report
// command builds (blocks of titles, headings, table rows, summaries,
// pictures, attachment lists, bar charts, free text, page breaks and whole
// layout pages), its planning into pages, and the drawing of one page.
//
// Lengths are millimetres from the page's top-left corner, x to the right
// and y downwards; font sizes are points. Pages have 15 mm margins and an
// 8 mm footer band above the bottom margin.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "render/layout/page.hpp"
#include "render/layout/pdf/pdf.hpp"
#include "render/pixmap.hpp"

namespace orvella::map {
struct Map;
struct Layout;
}  // namespace orvella::map

namespace orvella::render::report {

struct ChartBar {
    std::string label;
    double value = 0.0;
};

// One block of a report, in reading order.
struct ReportBlock {
    struct Title {
        std::string text;
    };
    struct Heading {
        std::string text;
        std::uint8_t level = 0;  // 0 the top level
    };
    struct HeaderRow {
        std::vector<std::string> cells;
    };
    struct Row {
        std::vector<std::string> cells;
    };
    struct SubHeaderRow {
        std::vector<std::string> cells;
    };
    struct SubRow {
        std::vector<std::string> cells;
    };
    struct Summary {
        std::vector<std::string> lines;
    };
    struct Picture {
        std::string base64;
        std::uint32_t width = 0;  // pixels
        std::uint32_t height = 0;
    };
    struct Attachments {
        std::vector<std::string> names;
    };
    struct Chart {
        std::string title;
        std::vector<ChartBar> bars;
    };
    struct Paragraph {
        std::string text;
    };
    struct PageBreak {};
    struct LayoutPage {
        std::size_t layout = 0;  // index into the project's layouts
    };
    using Value = std::variant<Title, Heading, HeaderRow, Row, SubHeaderRow, SubRow, Summary,
                               Picture, Attachments, Chart, Paragraph, PageBreak, LayoutPage>;
    Value value;
};

struct ReportContent {
    std::string title;  // at the foot of every page
    std::vector<ReportBlock> blocks;
    double width_mm = 210.0;
    double height_mm = 297.0;
};

// A block placed on a page: for Summary, Attachments and Paragraph the lines
// that fall there (empty for the others).
struct PlacedBlock {
    std::vector<std::string> lines;
    std::size_t block = 0;  // position in the content's blocks
    double y_mm = 0.0;
    double height_mm = 0.0;
};

struct ReportPage {
    struct Blocks {
        std::vector<PlacedBlock> blocks;
    };
    struct WholeLayout {
        std::size_t layout = 0;
    };
    std::variant<Blocks, WholeLayout> value;
};

// Most pages a report plans.
inline constexpr std::size_t kMaxReportPages = 5000;

// A text's width in pixels at 96 dpi.
using WidthMeasure = std::function<float(std::string_view)>;
// Word wrapping to `max_width_mm` with `measure`; an overlong word is cut by
// binary search over its length.
std::vector<std::string> wrap_text(std::string_view text, double max_width_mm,
                                   const WidthMeasure& measure);
// The same measured in the regular face at `size_pt`.
std::vector<std::string> wrap_text(std::string_view text, double max_width_mm, double size_pt);
// The height a block needs on a page of content width cw and height ch.
double block_height(const ReportBlock& block, double cw, double ch);
// The pages of a content: never empty, at most kMaxReportPages.
std::vector<ReportPage> paginate(const ReportContent& content);

// A drawn page and its size in millimetres.
struct DrawnPage {
    Pixmap pixmap;
    double width_mm = 0.0;
    double height_mm = 0.0;
};
// Page `index` of `pages` at `dpi`; nothing when the index is out of range,
// a layout page's layout is missing or fails to draw, or the page is too wide.
std::optional<DrawnPage> draw_page(const ReportContent& content, std::span<const ReportPage> pages,
                                   std::size_t index, double dpi,
                                   std::span<const map::Layout> layouts, std::span<map::Map> maps);
// The same with the reason when there is no page: the layout drawing's own
// failure for a layout page, TooLarge for every other case.
using PageResult = base::Outcome<DrawnPage, layout::PageFailure>;
PageResult draw_page_or_failure(const ReportContent& content, std::span<const ReportPage> pages,
                                std::size_t index, double dpi, std::span<const map::Layout> layouts,
                                std::span<map::Map> maps);

// The resolution pages are drawn at: held within 24..600, 96 when not finite.
double report_dpi(double dpi);
// A report page of the content's size at `dpi`: its sides held within
// 10..5000 mm, its pixels per millimetre (lowered so the page keeps to 60
// million pixels) and its sides in whole pixels.
struct ReportPixels {
    double px_per_mm = 0.0;
    double width_mm = 0.0;
    double height_mm = 0.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
ReportPixels report_page_pixels(double width_mm, double height_mm, double dpi);

// Why a report could not be written as PDF: a page that could not be drawn
// (its index and the reason), or the sink refusing bytes.
struct ReportPdfFailure {
    enum class Kind : std::uint8_t { PageNotDrawn = 0, WriteFailed = 1 };
    Kind kind = Kind::PageNotDrawn;
    std::size_t page = 0;
    layout::PageFailure reason{};
};
// Every planned page drawn at `dpi`, deflated and handed to the sink one at
// a time, so no more than one page's pixels and one compressed page are held
// at once. The content's title becomes the document's title. On a failure
// the sink has had part of a document: the caller discards it.
base::Outcome<void, ReportPdfFailure> write_pdf(const ReportContent& content,
                                                std::span<const ReportPage> pages, double dpi,
                                                std::span<const map::Layout> layouts,
                                                std::span<map::Map> maps, const pdf::PdfSink& sink);

// The heading line, when given, then "• {item}" per item.
std::vector<std::string> bullet_lines(const std::optional<std::string>& first,
                                      std::span<const std::string> items);

}  // namespace orvella::render::report
