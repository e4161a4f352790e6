#pragma once
// Private to render/layout/report: the page frame and the block sizes that
// planning and drawing share, so a block gets on the page the room it draws
// in.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvella::render::report {

inline constexpr double kMarginMm = 15.0;
// The page sides a report is planned and drawn with lie in this range; a
// side that is not a finite length counts as the least.
inline constexpr double kMinPageSideMm = 10.0;
inline constexpr double kMaxPageSideMm = 5000.0;
// A page side (mm) as it is planned and drawn.
double page_side_mm(double mm);
inline constexpr double kFooterBandMm = 8.0;
// The bottom limit never comes nearer the top than this, however short the
// page.
inline constexpr double kLeastBottomMm = 35.0;
// The footer line's centre above the page's lower edge.
inline constexpr double kFooterAboveMm = 13.0;

inline constexpr std::size_t kMaxChartBars = 25;
inline constexpr double kChartTitleMm = 8.0;
inline constexpr double kChartRowMm = 5.0;
inline constexpr double kChartBelowMm = 3.0;

inline constexpr std::string_view kAttachmentsHeading = "Attachments";

// The content area of a page of w x h mm: content width, bottom limit (the
// lowest y a block may reach) and content height.
struct PageFrame {
    double cw = 180.0;
    double bottom = 274.0;
    double ch = 259.0;
    static PageFrame of(double width_mm, double height_mm);
};

// The size in millimetres a picture of width_px x height_px (each taken as
// at least 1) is drawn at on a page of content width cw and height ch.
struct PictureBox {
    double width_mm = 0.0;
    double height_mm = 0.0;
    static PictureBox of(std::uint32_t width_px, std::uint32_t height_px, double cw, double ch);
};

// The rows a chart of `bars` bars is drawn with: one when it has none, at
// most kMaxChartBars, and no more than the content height ch holds (at
// least one).
std::size_t chart_rows(std::size_t bars, double ch);

}  // namespace orvella::render::report
