#pragma once
// The PDF document the writer must give for a list of page images, built
// here by hand from the file format's rules rather than by the writer, so
// tests of the writer compare against something it did not make.
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "render/layout/pdf/pdf.hpp"

namespace orvella::render {

inline std::string pdfref_points(double mm) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", mm * 72.0 / 25.4);
    return buf;
}

// The document the PDF writer must give for these pages (their compressed data
// taken as it is) and this title, already written as a PDF string.
inline std::string pdfref_document(std::span<const pdf::PdfPageImage> pages,
                                   const std::string& title) {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::size_t n = pages.size();
    std::string kids;
    for (std::size_t i = 0; i < n; ++i) kids += (i ? " " : "") + std::to_string(4 + 3 * i) + " 0 R";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    object("<< /Title " + title + " /Producer (Orvella) >>");
    for (std::size_t i = 0; i < n; ++i) {
        const auto& p = pages[i];
        const std::string w = pdfref_points(p.width_mm), h = pdfref_points(p.height_mm);
        const std::string im = "/Im" + std::to_string(i);
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
               "] /Resources << /XObject << " + im + " " + std::to_string(6 + 3 * i) +
               " 0 R >> >> /Contents " + std::to_string(5 + 3 * i) + " 0 R >>");
        const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm " + im + " Do Q";
        object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
               "\nendstream");
        object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(p.width_px) +
               " /Height " + std::to_string(p.height_px) +
               " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
               std::to_string(p.data.size()) + " >>\nstream\n" +
               std::string(p.data.begin(), p.data.end()) + "\nendstream");
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R /Info 3 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace orvella::render
