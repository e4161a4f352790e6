#pragma once
// Layouts, reports and presentations as PDF: each page one compressed RGB
// image scaled to fill it, no vector graphics and no text objects. The
// writer keeps the document in memory and returns its bytes; the calling
// export writes them. Nothing here fails.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "render/pixmap.hpp"

namespace orvella::render::pdf {

// One page: its pixels as one zlib stream of RGB samples (3 bytes a pixel,
// rows from the top, no padding or filter bytes), its size in millimetres
// (finite, positive, at most 5000) and in pixels. Inflating `data` gives
// width_px x height_px x 3 bytes.
struct PdfPageImage {
    std::vector<std::uint8_t> data;
    double width_mm = 210.0;
    double height_mm = 297.0;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
};

// The picture compressed row by row at level 6; a 1 x 1 white image when the
// compressor fails. Page sides out of range become 210 (or 5000 above it).
PdfPageImage page_image(const Pixmap& pixmap, double width_mm, double height_mm);

namespace detail {
// `page_image` with a compressor that refuses the given row, the way a
// failing compressor would: the 1 x 1 white page.
PdfPageImage page_image_refusing_row(const Pixmap& pixmap, double width_mm, double height_mm,
                                     std::uint32_t row);
}  // namespace detail

}  // namespace orvella::render::pdf

namespace orvella::render {

// The whole PDF file: the pages in order, the title (control characters
// dropped, at most 200 characters) in the document information.
std::vector<std::uint8_t> write_pdf(std::span<const pdf::PdfPageImage> pages,
                                    std::string_view title);

}  // namespace orvella::render
