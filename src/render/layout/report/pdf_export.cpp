// A report as a PDF document, a page at a time: each page is drawn, its
// pixels deflated and let go, and its compressed image handed to the
// streaming writer before the next page is drawn, so a report of thousands of
// pages holds one page's pixels and one compressed page.
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/pdf/pdf.hpp"
#include "render/layout/report/report.hpp"

namespace orvella::render::report {

base::Outcome<void, ReportPdfFailure> write_pdf(const ReportContent& content,
                                                std::span<const ReportPage> pages, double dpi,
                                                std::span<const map::Layout> layouts,
                                                std::span<map::Map> maps,
                                                const pdf::PdfSink& sink) {
    const ReportPdfFailure write_failed{ReportPdfFailure::Kind::WriteFailed, 0, {}};
    pdf::PdfWriter writer(pages.size(), content.title, sink);
    if (!writer.ok()) return write_failed;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pdf::PdfPageImage image;
        {
            PageResult drawn = draw_page_or_failure(content, pages, i, dpi, layouts, maps);
            if (!drawn)
                return ReportPdfFailure{ReportPdfFailure::Kind::PageNotDrawn, i, drawn.error()};
            // The pixels go at the end of this scope, before the page is written.
            image = pdf::page_image(drawn->pixmap, drawn->width_mm, drawn->height_mm);
        }
        if (!writer.add_page(image))
            return ReportPdfFailure{ReportPdfFailure::Kind::WriteFailed, i, {}};
    }
    if (!writer.finish()) return write_failed;
    return {};
}

}  // namespace orvella::render::report
