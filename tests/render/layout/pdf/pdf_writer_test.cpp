// The streaming PDF writer: the same bytes as the in-memory document, each
// page handed on as it is added, a refusing sink and a short page count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/layout/pdf/pdf.hpp"
#include "render/layout/pdf/pdf_reference.hpp"
#include "render/layout/ticks.hpp"

namespace orvella::render {
namespace {

using pdf::PdfPageImage;

std::vector<PdfPageImage> pdfw_pages(std::size_t n) {
    std::vector<PdfPageImage> pages;
    for (std::size_t i = 0; i < n; ++i) {
        Pixmap px = *Pixmap::create(3 + static_cast<std::uint32_t>(i), 2);
        px.fill(map::Color::rgb(static_cast<std::uint8_t>(40 * i), 90, 200));
        pages.push_back(pdf::page_image(px, 100.0 + static_cast<double>(i), 80));
    }
    return pages;
}

struct PdfwCollect {
    std::string bytes;
    std::size_t calls = 0;
    pdf::PdfSink sink() {
        return [this](std::span<const std::uint8_t> b) {
            bytes.append(b.begin(), b.end());
            ++calls;
            return true;
        };
    }
};

TEST(PdfPageRefs, ThreeObjectsAPageFromObjectFour) {
    EXPECT_EQ(layout::pdf_page_refs(0, 3), (std::vector<std::string>{"4 0 R", "7 0 R", "10 0 R"}));
    EXPECT_EQ(layout::pdf_page_refs(5, 6), std::vector<std::string>{"19 0 R"});
    EXPECT_TRUE(layout::pdf_page_refs(2, 2).empty());
    EXPECT_TRUE(layout::pdf_page_refs(3, 1).empty());
}

TEST(PdfWriter, StreamsTheReferenceDocument) {
    // The title in UTF-16 with a byte-order mark, as a hex string.
    const std::string title_token = "<FEFF005300740072006500E4006D0020002800780029>";
    for (const std::size_t n : {0u, 1u, 4u}) {
        const std::vector<PdfPageImage> pages = pdfw_pages(n);
        PdfwCollect out;
        pdf::PdfWriter writer(n, "Stre\xC3\xA4m (x)", out.sink());
        for (const PdfPageImage& p : pages) EXPECT_TRUE(writer.add_page(p));
        EXPECT_TRUE(writer.finish());
        EXPECT_TRUE(writer.ok());
        EXPECT_EQ(out.bytes, pdfref_document(pages, title_token)) << n;
        // The whole document is the same bytes.
        const std::vector<std::uint8_t> whole = write_pdf(pages, "Stre\xC3\xA4m (x)");
        EXPECT_EQ(out.bytes, std::string(whole.begin(), whole.end())) << n;
    }
}

TEST(PdfWriter, LongPageTreesListEveryPageOnce) {
    // More pages than one batch of references: the same tree as written whole.
    const std::size_t n = 2500;
    PdfwCollect out;
    pdf::PdfWriter writer(n, "", out.sink());
    std::string kids = "/Kids [";
    const std::vector<std::string> refs = layout::pdf_page_refs(0, n);
    for (std::size_t i = 0; i < n; ++i) kids += (i ? " " : "") + refs[i];
    kids += "] /Count 2500 >>\nendobj\n3 0 obj\n";
    EXPECT_NE(out.bytes.find("2 0 obj\n<< /Type /Pages " + kids), std::string::npos);
    EXPECT_EQ(refs.back(), "7501 0 R");
}

TEST(PdfWriter, EachPageIsHandedOnWhenAdded) {
    const std::vector<PdfPageImage> pages = pdfw_pages(3);
    PdfwCollect out;
    pdf::PdfWriter writer(3, "T", out.sink());
    // The head already lists every page.
    EXPECT_NE(out.bytes.find("/Kids [4 0 R 7 0 R 10 0 R] /Count 3"), std::string::npos);
    EXPECT_EQ(out.bytes.find("/Subtype /Image"), std::string::npos);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        ASSERT_TRUE(writer.add_page(pages[i]));
        const std::string data(pages[i].data.begin(), pages[i].data.end());
        // The page's image is out, whole, before the next page comes.
        ASSERT_GE(out.bytes.size(), data.size() + 18);
        EXPECT_EQ(out.bytes.substr(out.bytes.size() - data.size() - 18),
                  data + "\nendstream\nendobj\n")
            << i;
        EXPECT_NE(out.bytes.find(std::to_string(6 + 3 * i) + " 0 obj\n"), std::string::npos);
    }
    EXPECT_TRUE(writer.finish());
    EXPECT_EQ(out.bytes.substr(out.bytes.size() - 6), "%%EOF\n");
}

TEST(PdfWriter, ARefusingSinkEndsTheWriting) {
    const std::vector<PdfPageImage> pages = pdfw_pages(3);
    std::size_t calls = 0;
    std::size_t taken = 0;
    // Takes the head and the first page's objects, then refuses.
    pdf::PdfWriter writer(3, "T", [&](std::span<const std::uint8_t> b) {
        ++calls;
        if (taken > 0 && std::string(b.begin(), b.end()).starts_with("7 0 obj")) return false;
        taken += b.size();
        return true;
    });
    EXPECT_TRUE(writer.add_page(pages[0]));
    EXPECT_FALSE(writer.add_page(pages[1]));
    EXPECT_FALSE(writer.ok());
    const std::size_t calls_at_refusal = calls;
    EXPECT_FALSE(writer.add_page(pages[2]));
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(calls, calls_at_refusal);
}

TEST(PdfWriter, PageCountMustBeMet) {
    const std::vector<PdfPageImage> pages = pdfw_pages(3);
    PdfwCollect out;
    pdf::PdfWriter writer(2, "T", out.sink());
    EXPECT_TRUE(writer.add_page(pages[0]));
    const std::size_t size_after_one = out.bytes.size();
    // Finishing short of the announced pages writes no trailer.
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(out.bytes.size(), size_after_one);
    EXPECT_TRUE(writer.add_page(pages[1]));
    EXPECT_FALSE(writer.add_page(pages[2]));  // one more than announced
    EXPECT_TRUE(writer.finish());
    EXPECT_FALSE(writer.finish());  // only once
    const std::vector<std::uint8_t> two = write_pdf(std::span(pages).first(2), "T");
    EXPECT_EQ(out.bytes, std::string(two.begin(), two.end()));
}

}  // namespace
}  // namespace orvella::render
