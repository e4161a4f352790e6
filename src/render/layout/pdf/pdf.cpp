// PDF documents of one picture per page, written byte for byte here: the
// header, the catalog, the page tree, the document information, three objects
// a page (page, content stream, image) and the cross-reference table. The
// page tree lists every page before any page is written, so the objects are
// numbered by page: page i is object 4 + 3 i, its content 5 + 3 i and its
// image 6 + 3 i.
#include "render/layout/pdf/pdf.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "render/layout/ticks.hpp"
#include "render/picture/straight.hpp"

namespace orvella::render::pdf {

namespace {

constexpr double kMaxPageMm = 5000.0;
constexpr double kFallbackPageMm = 210.0;
constexpr int kLevel = 6;
// The least room given to zlib at a time at the end of the output.
constexpr std::size_t kMinOutRoom = 4096;

// A zlib stream at level 6 fed row by row; `ok` turns false for good on the
// first refusal.
class Compressor {
  public:
    Compressor() { ok_ = deflateInit(&z_, kLevel) == Z_OK; }
    ~Compressor() {
        if (ok_ || started_) deflateEnd(&z_);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    bool ok() const { return ok_; }

    // Feeds bytes without flushing; false when zlib failed or left input
    // behind.
    bool feed(const std::uint8_t* bytes, std::size_t n) { return run(bytes, n, Z_NO_FLUSH); }

    // Ends the stream: true when it ended cleanly.
    bool finish() { return run(nullptr, 0, Z_FINISH); }

    std::vector<std::uint8_t>& data() { return data_; }

  private:
    bool run(const std::uint8_t* bytes, std::size_t n, int flush) {
        if (!ok_) return false;
        started_ = true;
        z_.next_in = const_cast<Bytef*>(bytes);
        z_.avail_in = static_cast<uInt>(n);
        // zlib writes straight after the bytes already out; the room given
        // is about the input's size, so little is cleared each time.
        const std::size_t room = std::min<std::size_t>(std::max(n + 64, kMinOutRoom), 1u << 30);
        for (;;) {
            const std::size_t used = data_.size();
            if (data_.capacity() - used < room) data_.reserve(std::max(used * 2, used + room));
            data_.resize(used + room);
            z_.next_out = data_.data() + used;
            z_.avail_out = static_cast<uInt>(room);
            const int rc = deflate(&z_, flush);
            data_.resize(data_.size() - z_.avail_out);
            if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) return ok_ = false;
            if (flush == Z_FINISH && rc == Z_STREAM_END) return true;
            // A full buffer means zlib has more to give; otherwise it has
            // taken everything it will take for now.
            if (z_.avail_out != 0) break;
        }
        // Input left over, or a finish that did not reach the stream's end.
        if (z_.avail_in != 0 || flush == Z_FINISH) return ok_ = false;
        return true;
    }

    z_stream z_{};
    bool ok_ = false;
    bool started_ = false;
    std::vector<std::uint8_t> data_;
};

PdfPageImage white_page() {
    PdfPageImage page;
    Compressor z;
    const std::uint8_t white[3] = {0xFF, 0xFF, 0xFF};
    if (z.feed(white, 3) && z.finish()) page.data = std::move(z.data());
    page.width_px = 1;
    page.height_px = 1;
    return page;
}

double page_side_mm(double mm) {
    if (std::isfinite(mm) && mm > 0) return std::min(mm, kMaxPageMm);
    return kFallbackPageMm;
}

// One row of pixels as straight RGB into `out` (3 bytes a pixel).
void rgb_row(std::uint8_t* out, const std::uint32_t* words, std::size_t n) {
    const auto& table = picture::straight_table();
    for (std::size_t i = 0; i < n; ++i, out += 3) {
        const std::uint32_t w = words[i];
        const std::uint32_t a = w >> 24;
        const auto r = static_cast<std::uint8_t>(w >> 16);
        const auto g = static_cast<std::uint8_t>(w >> 8);
        const auto b = static_cast<std::uint8_t>(w);
        if (a == 255) {
            out[0] = r;
            out[1] = g;
            out[2] = b;
        } else {
            const auto& t = table[a];
            out[0] = t[r];
            out[1] = t[g];
            out[2] = t[b];
        }
    }
}

PdfPageImage encode_page(const Pixmap& pixmap, double width_mm, double height_mm,
                         std::optional<std::uint32_t> refused_row) {
    const std::uint32_t w = pixmap.width();
    const std::uint32_t h = pixmap.height();
    PdfPageImage page;
    {
        Compressor z;
        bool whole = z.ok();
        // The one row buffer, refilled for every row.
        std::vector<std::uint8_t> row(std::size_t{w} * 3);
        const std::uint32_t* words = pixmap.words();
        for (std::uint32_t y = 0; whole && y < h; ++y) {
            rgb_row(row.data(), words + std::size_t{y} * w, w);
            if (refused_row && *refused_row == y) {
                whole = false;
                break;
            }
            whole = z.feed(row.data(), row.size());
        }
        if (whole && z.finish()) {
            page.data = std::move(z.data());
            page.width_px = w;
            page.height_px = h;
        } else {
            page = white_page();
        }
    }
    page.width_mm = page_side_mm(width_mm);
    page.height_mm = page_side_mm(height_mm);
    return page;
}

// Millimetres as PDF points with two decimals, rounded from the exact value.
std::string points_text(double mm) {
    std::array<char, 64> buf{};
    const int n = std::snprintf(buf.data(), buf.size(), "%.2f", mm * 72.0 / 25.4);
    return std::string(buf.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The title as a PDF string: control characters dropped, at most 200
// characters, literal when all ASCII, else UTF-16BE hexadecimal.
std::string title_token(std::string_view title) {
    constexpr std::size_t kMaxTitleChars = 200;
    std::u32string kept;
    bool ascii = true;
    while (!title.empty() && kept.size() < kMaxTitleChars) {
        const base::text::Decoded d = base::text::decode_one(title);
        title.remove_prefix(d.len);
        if (base::text::is_control(d.cp)) continue;
        kept.push_back(d.cp);
        if (d.cp > 0x7F) ascii = false;
    }
    std::string out;
    if (ascii) {
        out.push_back('(');
        for (const char32_t c : kept) {
            if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
            out.push_back(static_cast<char>(c));
        }
        out.push_back(')');
        return out;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto unit = [&](std::uint32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
    };
    out += "<FEFF";
    for (const char32_t c : kept) {
        if (c > 0xFFFF) {
            const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(static_cast<std::uint32_t>(c));
        }
    }
    out.push_back('>');
    return out;
}

}  // namespace

PdfPageImage page_image(const Pixmap& pixmap, double width_mm, double height_mm) {
    return encode_page(pixmap, width_mm, height_mm, std::nullopt);
}

namespace detail {
PdfPageImage page_image_refusing_row(const Pixmap& pixmap, double width_mm, double height_mm,
                                     std::uint32_t row) {
    return encode_page(pixmap, width_mm, height_mm, row);
}
}  // namespace detail

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The objects before the first page: catalog, page tree and information.
constexpr std::size_t kHeadObjects = 3;
// Offsets reserved up front (more are added as pages come).
constexpr std::size_t kReservedPages = 1 << 16;
constexpr std::size_t kRefsPerBatch = 1024;

}  // namespace

PdfWriter::PdfWriter(std::size_t page_count, std::string_view title, PdfSink sink)
    : sink_(std::move(sink)), page_count_(page_count) {
    offsets_.reserve(kHeadObjects + 3 * std::min<std::size_t>(page_count, kReservedPages));
    emit(std::string_view("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));

    open_object();
    emit(std::string_view("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"));

    // The page references go out a batch at a time, so a long document's
    // tree is never held whole.
    open_object();
    std::string tree = "<< /Type /Pages /Kids [";
    for (std::size_t first = 0; first < page_count; first += kRefsPerBatch) {
        const std::size_t last = first + std::min(kRefsPerBatch, page_count - first);
        const std::vector<std::string> refs = layout::pdf_page_refs(first, last);
        for (std::size_t i = 0; i < refs.size(); ++i) {
            if (first + i > 0) tree.push_back(' ');
            tree += refs[i];
        }
        emit(tree);
        tree.clear();
    }
    tree += "] /Count " + std::to_string(page_count) + " >>\nendobj\n";
    emit(tree);

    open_object();
    emit("<< /Title " + title_token(title) + " /Producer (Orvella) >>\nendobj\n");
}

bool PdfWriter::emit(std::span<const std::uint8_t> bytes) {
    if (!ok_) return false;
    if (!bytes.empty() && !sink_(bytes)) return ok_ = false;
    position_ += bytes.size();
    return true;
}

bool PdfWriter::emit(std::string_view text) {
    return emit(bytes_of(text));
}

bool PdfWriter::open_object() {
    offsets_.push_back(position_);
    return emit(std::to_string(offsets_.size()) + " 0 obj\n");
}

bool PdfWriter::add_page(const PdfPageImage& p) {
    if (!ok_ || finished_ || pages_done_ >= page_count_) return false;
    const std::size_t i = pages_done_++;
    const std::string w = points_text(page_side_mm(p.width_mm));
    const std::string h = points_text(page_side_mm(p.height_mm));
    const std::string im = "/Im" + std::to_string(i);

    open_object();
    emit("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
         "] /Resources << /XObject << " + im + " " + std::to_string(6 + 3 * i) +
         " 0 R >> >> /Contents " + std::to_string(5 + 3 * i) + " 0 R >>\nendobj\n");

    open_object();
    const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm " + im + " Do Q";
    emit("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
         "\nendstream\nendobj\n");

    open_object();
    emit("<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.width_px) + " /Height " +
         std::to_string(p.height_px) +
         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
         std::to_string(p.data.size()) + " >>\nstream\n");
    emit(std::span<const std::uint8_t>(p.data));
    return emit(std::string_view("\nendstream\nendobj\n"));
}

bool PdfWriter::finish() {
    if (!ok_ || finished_ || pages_done_ != page_count_) return false;
    finished_ = true;
    const std::size_t xref_at = position_;
    std::string table = "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n";
    table += "0000000000 65535 f \n";
    for (const std::size_t at : offsets_) {
        std::array<char, 32> entry{};
        const int n = std::snprintf(entry.data(), entry.size(), "%010zu 00000 n \n", at);
        table.append(entry.data(), static_cast<std::size_t>(n));
    }
    table += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) +
             " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";
    return emit(table);
}

}  // namespace orvella::render::pdf

namespace orvella::render::layout {

std::vector<std::string> pdf_page_refs(std::uint64_t first, std::uint64_t last) {
    std::vector<std::string> refs;
    if (last > first)
        refs.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(last - first, 1u << 20)));
    for (std::uint64_t i = first; i < last; ++i) refs.push_back(std::to_string(3 * i + 4) + " 0 R");
    return refs;
}

}  // namespace orvella::render::layout

namespace orvella::render {

std::vector<std::uint8_t> write_pdf(std::span<const pdf::PdfPageImage> pages,
                                    std::string_view title) {
    std::size_t total = 1024;
    for (const pdf::PdfPageImage& p : pages) total += p.data.size() + 512;
    std::vector<std::uint8_t> out;
    out.reserve(total);
    pdf::PdfWriter writer(pages.size(), title, [&out](std::span<const std::uint8_t> b) {
        out.insert(out.end(), b.begin(), b.end());
        return true;
    });
    for (const pdf::PdfPageImage& p : pages) writer.add_page(p);
    writer.finish();
    return out;
}

}  // namespace orvella::render
