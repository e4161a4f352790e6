#pragma once
// Layouts, reports and presentations as PDF: each page one compressed RGB
// image scaled to fill it, no vector graphics and no text objects.
// `PdfWriter` streams a document to a sink a page at a time (the page tree
// comes first, so it is told the number of pages up front); `write_pdf`
// gives the same bytes for pages already in memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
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

// Where a streamed document's bytes go, in order; false when they could not
// be taken, which ends the writing.
using PdfSink = std::function<bool(std::span<const std::uint8_t>)>;

// A document written as it goes: the header, catalog, page tree and
// document information when made, each page's three objects (page, content
// stream, image) as it is added, the cross-reference table and trailer at
// the end. Only the objects' offsets are kept, never a page's bytes.
class PdfWriter {
  public:
    // Writes the document's head for `page_count` pages; the title as in
    // `write_pdf`.
    PdfWriter(std::size_t page_count, std::string_view title, PdfSink sink);

    // The next page; false once the sink refused, or when every announced
    // page is already in.
    bool add_page(const PdfPageImage& page);
    // The cross-reference table and trailer; false when the sink refused or
    // fewer pages came than announced (nothing is then written).
    bool finish();
    // The sink has taken every byte so far.
    bool ok() const { return ok_; }

  private:
    bool emit(std::span<const std::uint8_t> bytes);
    bool emit(std::string_view text);
    // Starts object number offsets_.size() + 1 at the current position.
    bool open_object();

    PdfSink sink_;
    std::size_t page_count_ = 0;
    std::size_t pages_done_ = 0;
    std::size_t position_ = 0;
    std::vector<std::size_t> offsets_;
    bool ok_ = true;
    bool finished_ = false;
};

}  // namespace orvella::render::pdf

namespace orvella::render {

// The whole PDF file: the pages in order, the title (control characters
// dropped, at most 200 characters) in the document information. The same
// bytes as a `pdf::PdfWriter` given these pages.
std::vector<std::uint8_t> write_pdf(std::span<const pdf::PdfPageImage> pages,
                                    std::string_view title);

}  // namespace orvella::render
