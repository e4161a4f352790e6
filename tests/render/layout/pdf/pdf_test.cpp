/*
 * Checks the way from a pixmap to a PDF document in two stages. pdf::page_image turns
 * premultiplied pixels into compressed RGB rows with a page size in millimetres, and write_pdf
 * wraps a list of such images and a title into numbered objects, a cross-reference table and a
 * trailer. The first tests inflate the image data and compare it with the pixels; the next compare
 * the document byte by byte or follow its offsets. The last hands a document to qpdf, pdfinfo and
 * pdftoppm and compares the rendered pages with the source colours.
 */
#include "render/layout/pdf/pdf.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "data/inflate.hpp"
#include "data/raster/picture.hpp"
#include "memory_cap.hpp"
#include "temp_dir.hpp"

namespace orvella::render {
namespace {

using pdf::PdfPageImage;

// Copies byte for byte, zero bytes included, so a position in the string is also an offset in the
// document. The offset checks rely on this.
std::string pdft_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

Pixmap pdft_filled(std::uint32_t w, std::uint32_t h, map::Color c) {
    Pixmap p = *Pixmap::create(w, h);
    p.fill(c);
    return p;
}

// A function that returns a value cannot use ASSERT, so a failed inflate is recorded with EXPECT
// and an empty vector is returned. Callers compare the size before they index into it.
std::vector<std::uint8_t> pdft_inflate(const PdfPageImage& page) {
    auto out = data::inflate_zlib(page.data);
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::vector<std::uint8_t>{};
}

// The document with every image stream's bytes replaced by "IMG", so that
// structure can be compared as text.
std::string pdft_structure(const std::vector<std::uint8_t>& doc) {
    std::string s = pdft_text(doc);
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t img = s.find("/Subtype /Image", at);
        if (img == std::string::npos) break;
        // The search starts at the image dictionary, so the first "stream" line found is the
        // image's own, and 7 is the length of that line with its newline. The content stream of a
        // page comes before its image dictionary and is kept as text.
        const std::size_t start = s.find("stream\n", img) + 7;
        const std::size_t end = s.find("\nendstream", start);
        out += s.substr(at, start - at) + "IMG";
        // The next round starts at the newline before "endstream", so that the closing words are
        // copied and only the data is replaced.
        at = end;
    }
    return out + s.substr(at);
}

// Reads the leading digits and stops at the first other character, so "0000000015 00000 n" gives
// 15. Text that does not start with a digit gives 0.
std::size_t pdft_number(std::string_view s) {
    std::size_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// Runs a checker program of /usr/bin; its standard output when it succeeded.
std::optional<std::string> pdft_run(const std::string& program,
                                    const std::vector<std::string>& args) {
    const auto run = tests::run_program("/usr/bin/" + program, args);
    if (!run.exited) return std::nullopt;
    return run.output;
}

// A side that is zero, negative, infinite or NaN becomes 210 mm, for the height as well as for the
// width. A finite side above 5000 mm is cut to 5000. Positive infinity gives 210 and not 5000, so
// the test for a finite number must come before the upper limit.
TEST(PdfPageImage, PageSidesOutOfRangeAreReplaced) {
    const Pixmap px = pdft_filled(2, 2, map::Color::rgba(0, 0, 0, 255));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double given, kept;
    };
    for (const Case c : {Case{210, 210}, Case{5000, 5000}, Case{6000, 5000}, Case{0, 210},
                         Case{-5, 210}, Case{inf, 210}, Case{-inf, 210}, Case{nan, 210},
                         Case{0.001, 0.001}, Case{4999.5, 4999.5}}) {
        const PdfPageImage page = pdf::page_image(px, c.given, c.given);
        EXPECT_EQ(page.width_mm, c.kept) << c.given;
        EXPECT_EQ(page.height_mm, c.kept) << c.given;
    }
    // Each side alone.
    const PdfPageImage page = pdf::page_image(px, nan, 100);
    // Only the bad side is replaced: a NaN width becomes 210 while the valid height of 100 stays.
    EXPECT_EQ(page.width_mm, 210);
    EXPECT_EQ(page.height_mm, 100);
}

TEST(PdfPageImage, PremultipliedPixelsBecomeStraightRgb) {
    struct Case {
        PremulPixel in;
        std::array<std::uint8_t, 3> out;
    };
    // Each channel is divided by alpha / 255, raised by 0.5, truncated and held within 0 to 255.
    // The last three cases pin the rounding and the limits: 50 at alpha 100 is 127.5 and gives
    // 128, and 200 at alpha 100 would be 510 and gives 255. With alpha 0, a channel of 0 gives 0
    // and any other gives 255.
    const Case cases[] = {
        {{10, 200, 30, 255}, {10, 200, 30}},   // opaque: unchanged
        {{0, 0, 0, 0}, {0, 0, 0}},             // transparent: black
        {{64, 32, 0, 128}, {128, 64, 0}},      // 64 / (128/255) + 0.5 = 128.0
        {{1, 0, 1, 3}, {85, 0, 85}},           // 1 / (3/255) + 0.5 = 85.5
        {{100, 50, 10, 100}, {255, 128, 26}},  // 127.5 + 0.5 truncates to 128
        {{200, 0, 0, 100}, {255, 0, 0}},       // beyond 255 clamps
        {{5, 0, 0, 0}, {255, 0, 0}},           // c / 0: infinite, clamped
    };
    Pixmap px = *Pixmap::create(std::size(cases), 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        px.set_pixel(static_cast<std::uint32_t>(i), 0, cases[i].in);
    // set_pixel may keep channels within alpha; the words are what is read.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const PremulPixel p = cases[i].in;
        // Alpha sits in the top byte, then red, green and blue, so {64, 32, 0, 128} is stored as
        // 0x80402000. A change to the word layout of Pixmap must be followed here.
        px.words()[i] =
            std::uint32_t{p.a} << 24 | std::uint32_t{p.r} << 16 | std::uint32_t{p.g} << 8 | p.b;
    }
    const PdfPageImage page = pdf::page_image(px, 10, 10);
    ASSERT_EQ(page.width_px, std::size(cases));
    ASSERT_EQ(page.height_px, 1u);
    const auto rgb = pdft_inflate(page);
    // This must stop the test, since the loop below indexes three bytes for each case.
    ASSERT_EQ(rgb.size(), std::size(cases) * 3);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(rgb[i * 3 + k], cases[i].out[k]) << "pixel " << i << " channel " << k;
    }
}

TEST(PdfPageImage, InflatesToWidthTimesHeightTimesThreeRowsFromTheTop) {
    // A row of 301 pixels is 903 bytes, which is not a multiple of four. Padding at the end of
    // rows would change the total of 6321 bytes and shift each row after the first.
    Pixmap px = *Pixmap::create(301, 7);
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 301; ++x)
            px.set_pixel(x, y,
                         {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y * 30),
                          static_cast<std::uint8_t>((x + y) % 256), 255});
    const PdfPageImage page = pdf::page_image(px, 210, 297);
    EXPECT_EQ(page.width_px, 301u);
    EXPECT_EQ(page.height_px, 7u);
    // zlib wrapper: deflate, 32 KiB window, level 6 ("default" level bits).
    ASSERT_GE(page.data.size(), 2u);
    EXPECT_EQ(page.data[0], 0x78);
    EXPECT_EQ(page.data[1], 0x9C);
    const auto rgb = pdft_inflate(page);
    ASSERT_EQ(rgb.size(), 301u * 7 * 3);
    // Pixel (200, 3) starts at byte (3 x 301 + 200) x 3 = 3309. Its channels are x = 200, y x 30 =
    // 90 and x + y = 203, so swapped channels, swapped axes or rows stored from the bottom would
    // show here.
    EXPECT_EQ(rgb[(3 * 301 + 200) * 3 + 0], 200);
    EXPECT_EQ(rgb[(3 * 301 + 200) * 3 + 1], 90);
    EXPECT_EQ(rgb[(3 * 301 + 200) * 3 + 2], 203);
}

TEST(PdfPageImage, ARefusedRowGivesOneWhitePixelAtTheRequestedSize) {
    const Pixmap px = pdft_filled(50, 40, map::Color::rgba(255, 0, 0, 255));
    // Tries the first and the last row of the 40, so the fallback must work both before any data
    // was made and after nearly all of it.
    for (const std::uint32_t row : {0u, 39u}) {
        const PdfPageImage page = pdf::detail::page_image_refusing_row(px, 100, 7000, row);
        EXPECT_EQ(page.width_px, 1u);
        EXPECT_EQ(page.height_px, 1u);
        EXPECT_EQ(page.width_mm, 100);
        // The page sides survive the fallback but still pass through the size rule, which cuts
        // 7000 to 5000. The page keeps its place and size in the document even though its picture
        // is lost.
        EXPECT_EQ(page.height_mm, 5000);
        EXPECT_EQ(pdft_inflate(page), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF}));
    }
    // Beyond the last row nothing is refused.
    const PdfPageImage page = pdf::detail::page_image_refusing_row(px, 100, 100, 40);
    EXPECT_EQ(page.width_px, 50u);
    EXPECT_EQ(pdft_inflate(page).size(), 50u * 40 * 3);
}

TEST(PdfWrite, TheOnePageA4MapDocumentHasItsFixedOffsets) {
    const Pixmap px = pdft_filled(8, 11, map::Color::rgba(0, 128, 255, 255));
    const PdfPageImage page = pdf::page_image(px, 210, 297);
    const std::vector<PdfPageImage> pages{page};
    const std::vector<std::uint8_t> doc = write_pdf(pages, "Map");
    const std::string s = pdft_text(doc);

    ASSERT_GE(s.size(), 15u);
    EXPECT_EQ(s.substr(0, 15), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
    // Offsets of objects 1 to 6. The header takes 15 bytes; object 1 adds 8 for its "1 0 obj"
    // line, 33 for its dictionary and 8 for the "endobj" part, which puts object 2 at 15 + 49 =
    // 64. A changed byte in any of the first five objects moves those after it.
    const std::size_t offsets[] = {15, 64, 121, 175, 311, 397};
    for (std::size_t i = 0; i < std::size(offsets); ++i)
        EXPECT_EQ(s.substr(offsets[i], std::to_string(i + 1).size() + 6),
                  std::to_string(i + 1) + " 0 obj")
            << i + 1;
    // The compressed size is taken from the page image instead of being written out, so the test
    // does not depend on how small the compressor makes the data.
    const std::string img_head =
        "<< /Type /XObject /Subtype /Image /Width 8 /Height 11 "
        "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode "
        "/Length " +
        std::to_string(page.data.size()) + " >>\nstream\n";
    // Sides are written in points with two decimals: 210 x 72 / 25.4 = 595.28 and 297 x 72 / 25.4
    // = 841.89. The same numbers appear in the cm operator, which stretches the unit square of the
    // image over the whole page.
    const std::string head =
        "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [4 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Title (Map) /Producer (Orvella) >>\nendobj\n"
        "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << "
        "/XObject << /Im0 6 0 R >> >> /Contents 5 0 R >>\nendobj\n"
        "5 0 obj\n<< /Length 36 >>\nstream\nq 595.28 0 0 841.89 0 0 cm /Im0 Do Q\nendstream\n"
        "endobj\n"
        "6 0 obj\n" +
        img_head;
    ASSERT_EQ(s.substr(0, head.size()), head);
    EXPECT_EQ(s.substr(head.size(), page.data.size()), pdft_text(page.data));
    // Object 6 starts at 397. Its "6 0 obj" line takes 8 bytes, then come the dictionary and the
    // data, and 18 bytes close the stream (10) and the object (8). The table starts right after
    // that.
    const std::size_t xref = 397 + 8 + img_head.size() + page.data.size() + 18;
    const std::string tail =
        "\nendstream\nendobj\nxref\n0 7\n0000000000 65535 f \n"
        "0000000015 00000 n \n0000000064 00000 n \n0000000121 00000 n \n"
        "0000000175 00000 n \n0000000311 00000 n \n0000000397 00000 n \n"
        "trailer\n<< /Size 7 /Root 1 0 R /Info 3 0 R >>\nstartxref\n" +
        std::to_string(xref) + "\n%%EOF\n";
    // Compares everything up to the end of the string, so extra bytes after the end marker would
    // fail too.
    EXPECT_EQ(s.substr(head.size() + page.data.size()), tail);
    EXPECT_EQ(s.substr(xref, 4), "xref");
}

// Without pages the three fixed objects remain, with an empty Kids list and a count of 0. With
// pages, page i counted from 0 takes objects 4 + 3i, 5 + 3i and 6 + 3i for the page, its content
// and its image, so the third page is object 10 and its image object 12.
TEST(PdfWrite, NoPagesAndThreePagesHaveTheirObjects) {
    const std::string none = pdft_text(write_pdf({}, ""));
    EXPECT_EQ(none,
              "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
              "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
              "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
              "3 0 obj\n<< /Title () /Producer (Orvella) >>\nendobj\n"
              "xref\n0 4\n0000000000 65535 f \n0000000015 00000 n \n0000000064 00000 n \n"
              "0000000116 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Info 3 0 R >>\n"
              "startxref\n167\n%%EOF\n");

    std::vector<PdfPageImage> pages;
    pages.push_back(pdf::page_image(pdft_filled(3, 2, map::Color::rgba(255, 0, 0, 255)), 210, 297));
    // Extreme sides still give plain decimal numbers: 5000 mm is 14173.23 points and 1 mm is 2.83.
    // On the next page 0.001 mm is written as 0.00, and 6000 mm is first cut to 5000.
    pages.push_back(pdf::page_image(pdft_filled(4, 5, map::Color::rgba(0, 255, 0, 255)), 5000, 1));
    pages.push_back(
        pdf::page_image(pdft_filled(1, 9, map::Color::rgba(0, 0, 255, 255)), 0.001, 6000));
    const std::string three = pdft_structure(write_pdf(pages, "Three"));
    EXPECT_NE(
        three.find("2 0 obj\n<< /Type /Pages /Kids [4 0 R 7 0 R 10 0 R] /Count 3 >>\nendobj\n"),
        std::string::npos);
    const std::string expected_pages[] = {
        "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << "
        "/XObject << /Im0 6 0 R >> >> /Contents 5 0 R >>\nendobj\n"
        "5 0 obj\n<< /Length 36 >>\nstream\nq 595.28 0 0 841.89 0 0 cm /Im0 Do Q\nendstream\n"
        "endobj\n6 0 obj\n<< /Type /XObject /Subtype /Image /Width 3 /Height 2",
        "7 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14173.23 2.83] /Resources << "
        "/XObject << /Im1 9 0 R >> >> /Contents 8 0 R >>\nendobj\n"
        "8 0 obj\n<< /Length 36 >>\nstream\nq 14173.23 0 0 2.83 0 0 cm /Im1 Do Q\nendstream\n"
        "endobj\n9 0 obj\n<< /Type /XObject /Subtype /Image /Width 4 /Height 5",
        "10 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0.00 14173.23] /Resources << "
        "/XObject << /Im2 12 0 R >> >> /Contents 11 0 R >>\nendobj\n"
        "11 0 obj\n<< /Length 36 >>\nstream\nq 0.00 0 0 14173.23 0 0 cm /Im2 Do Q\nendstream\n"
        "endobj\n12 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 9",
    };
    for (const std::string& p : expected_pages) EXPECT_NE(three.find(p), std::string::npos) << p;
    // Twelve objects, three fixed and three for each page, plus the free entry 0 make 13 table
    // entries. Size in the trailer must give the same number.
    EXPECT_NE(three.find("xref\n0 13\n"), std::string::npos);
    EXPECT_NE(three.find("<< /Size 13 /Root 1 0 R /Info 3 0 R >>"), std::string::npos);
}

// The fields of a page image can be changed after page_image has checked them, so write_pdf must
// apply the size rule again. NaN is written as 210 mm = 595.28 points and 1e9 as 5000 mm =
// 14173.23 points, both in the MediaBox and in the content stream.
TEST(PdfWrite, SidesOfPagesMadeByHandFollowThePageRule) {
    PdfPageImage page = pdf::page_image(pdft_filled(2, 2, map::Color::rgba(9, 9, 9, 255)), 1, 1);
    page.width_mm = std::numeric_limits<double>::quiet_NaN();
    page.height_mm = 1e9;
    const std::vector<PdfPageImage> pages{page};
    const std::string doc = pdft_text(write_pdf(pages, "x"));
    EXPECT_NE(doc.find("/MediaBox [0 0 595.28 14173.23]"), std::string::npos);
    EXPECT_NE(doc.find("q 595.28 0 0 14173.23 0 0 cm /Im0 Do Q"), std::string::npos);
}

TEST(PdfWrite, TitlesAreEscapedOrWrittenAsUtf16) {
    const std::string a300(300, 'a');
    struct Case {
        std::string title, token;
    };
    // Control characters are dropped first, then the title is cut to 200 characters, so 150
    // newlines before the letters use up none of the limit. What is left decides the form: pure
    // ASCII becomes a literal string with parentheses and backslashes escaped, anything else
    // big-endian UTF-16 in hex after the mark FEFF. Thus "x", U+0085, "y" is written as plain
    // (xy). U+1F5FA lies beyond 16 bits and needs the surrogate pair D83D DDFA.
    const Case cases[] = {
        {"Map", "(Map)"},
        {"", "()"},
        {"a(b)c\\d", "(a\\(b\\)c\\\\d)"},
        {"tab\there\nline\x7f", "(tabhereline)"},
        {"Kart\xC3\xAB (2)", "<FEFF004B00610072007400EB0020002800320029>"},
        {"\xF0\x9F\x97\xBA", "<FEFFD83DDDFA>"},  // U+1F5FA
        {"x\xC2\x85y", "(xy)"},                  // U+0085, a C1 control
        {"\xFF", "<FEFFFFFD>"},                  // invalid UTF-8 reads as U+FFFD
        {a300, "(" + std::string(200, 'a') + ")"},
        {std::string(150, '\n') + a300, "(" + std::string(200, 'a') + ")"},
    };
    for (const Case& c : cases) {
        const std::string doc = pdft_text(write_pdf({}, c.title));
        // The search text runs on to the producer and the end of the object, so a title with
        // anything extra after the expected token does not match.
        EXPECT_NE(doc.find("3 0 obj\n<< /Title " + c.token + " /Producer (Orvella) >>\nendobj\n"),
                  std::string::npos)
            << c.token;
    }
    // 200 characters, not bytes: ë is two bytes.
    std::string long_hex;
    // 300 characters are 600 bytes here, so a limit counted in bytes would leave only 100 of them.
    for (int i = 0; i < 300; ++i) long_hex += "\xC3\xAB";
    std::string token = "<FEFF";
    for (int i = 0; i < 200; ++i) token += "00EB";
    // The closing bracket belongs to the search text, so a title longer than 200 characters would
    // fail as well.
    EXPECT_NE(pdft_text(write_pdf({}, long_hex)).find("/Title " + token + "> "), std::string::npos);
}

// Finds the objects as a PDF reader does: from the end of the file to the number after
// "startxref", from there to the table, and from each entry to its object. The images differ in
// width, so the offsets come from data of varying length.
TEST(PdfWrite, CrossReferenceEntriesPointAtTheirObjects) {
    std::vector<PdfPageImage> pages;
    for (std::uint32_t i = 0; i < 4; ++i)
        pages.push_back(pdf::page_image(
            pdft_filled(10 + i, 3, map::Color::rgba(i * 60, 10, 200, 255)), 100.0 + i, 50));
    const std::string s = pdft_text(write_pdf(pages, "Kart\xC3\xAB"));
    const std::size_t tail = s.rfind("startxref\n");
    ASSERT_NE(tail, std::string::npos);
    // Skips the 10 bytes of "startxref" and its newline; the number behind them is the offset of
    // the table.
    const std::size_t xref = pdft_number(std::string_view(s).substr(tail + 10));
    ASSERT_EQ(s.substr(xref, 5), "xref\n");
    // Four pages give 3 + 12 = 15 objects, so the table announces 16 entries starting from number
    // 0.
    const std::size_t objects = 3 + 3 * pages.size();
    const std::string sub = "0 " + std::to_string(objects + 1) + "\n";
    ASSERT_EQ(s.substr(xref + 5, sub.size()), sub);
    const std::size_t first = xref + 5 + sub.size();
    EXPECT_EQ(s.substr(first, 20), "0000000000 65535 f \n");
    for (std::size_t i = 1; i <= objects; ++i) {
        // Entries must be exactly 20 bytes long, since readers compute their place instead of
        // searching for them: ten digits, a space, five digits, a space, the letter, a space and a
        // newline. Without the space before the newline an entry would be one byte short and each
        // later one would be misread.
        const std::string entry = s.substr(first + 20 * i, 20);
        EXPECT_TRUE(std::regex_match(entry, std::regex("[0-9]{10} 00000 n \n"))) << entry;
        const std::size_t at = pdft_number(entry);
        EXPECT_EQ(s.substr(at, std::to_string(i).size() + 7), std::to_string(i) + " 0 obj\n");
        // The object before ends right before it.
        if (i > 1) EXPECT_EQ(s.substr(at - 7, 7), "endobj\n");
    }
    // The trailer must follow the last entry at once, which also shows that the table holds no
    // more entries than it announced.
    EXPECT_EQ(s.substr(first + 20 * (objects + 1), 8), "trailer\n");
}

// Needs qpdf, pdfinfo and pdftoppm in /usr/bin. A checker that gives no result fails the test
// instead of skipping it.
TEST(PdfWrite, RealReadersAcceptTheDocumentAndGiveThePixelsBack) {
    tests::TempDir dir;
    // 36 x 24 pixels on a page of 36 x 24 points: one pixel a point at 72 dpi.
    Pixmap px = *Pixmap::create(36, 24);
    // Three quarters of the picture are painted and the bottom left one is left transparent. All
    // four differ, so a page rendered upside down or mirrored would fail the probes.
    px.fill_rect(0, 0, 18, 12, map::Color::rgba(220, 30, 40, 255), false);
    px.fill_rect(18, 12, 18, 12, map::Color::rgba(20, 60, 230, 255), false);
    px.fill_rect(18, 0, 18, 12, map::Color::rgba(0, 160, 0, 128), false);
    Pixmap second = pdft_filled(36, 24, map::Color::rgba(250, 200, 0, 255));
    // Millimetres in one point: 36 points are 12.7 mm, which the writer turns back into exactly
    // 36.00.
    const double mm = 25.4 / 72;
    std::vector<PdfPageImage> pages;
    pages.push_back(pdf::page_image(px, 36 * mm, 24 * mm));
    pages.push_back(pdf::page_image(second, 36 * mm, 24 * mm));
    const std::vector<std::uint8_t> doc = write_pdf(pages, "Kart\xC3\xAB (2)");
    const auto path = dir.put("doc.pdf", pdft_text(doc));

    const auto check = pdft_run("qpdf", {"--check", path.string()});
    ASSERT_TRUE(check.has_value());
    EXPECT_NE(check->find("No syntax or stream encoding errors"), std::string::npos) << *check;

    const auto info = pdft_run("pdfinfo", {"-enc", "UTF-8", path.string()});
    ASSERT_TRUE(info.has_value());
    // The lines are matched as regular expressions because pdfinfo pads its labels with spaces to
    // line up the values. For the same reason the parentheses of the title are escaped.
    for (const char* line : {"Page size: +36 x 24 pts\n", "Pages: +2\n",
                             "Title: +Kart\xC3\xAB \\(2\\)\n", "Producer: +Orvella\n"})
        EXPECT_TRUE(std::regex_search(*info, std::regex(line))) << line << "\n" << *info;

    // At 72 dots per inch one point becomes one pixel, so the PNG files have the size of the
    // source pictures and the probe positions apply unchanged.
    ASSERT_TRUE(pdft_run("pdftoppm", {"-r", "72", "-png", path.string(), dir.at("page")}));
    struct Probe {
        int page;
        std::uint32_t x, y;
        std::array<std::uint8_t, 3> rgb;
    };
    // The half-transparent green is written as its straight colour, the
    // transparent corner as black.
    const Probe probes[] = {{1, 5, 5, {220, 30, 40}},
                            {1, 30, 18, {20, 60, 230}},
                            {1, 30, 5, {0, 160, 0}},
                            {1, 5, 18, {0, 0, 0}},
                            {2, 10, 10, {250, 200, 0}}};
    // The probes lie well inside the quarters, away from the borders at x = 18 and y = 12, where a
    // renderer may blend neighbours. A difference of 2 is allowed because the half-transparent
    // green loses precision on its way: 160 is stored as about 80 and comes back as 159 or 160.
    for (const Probe& p : probes) {
        const std::string png =
            tests::TempDir::read(dir.at("page-" + std::to_string(p.page) + ".png"));
        const auto picture = data::picture::decode_rgba8(
            {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}, 1000, 1000, 1 << 24);
        ASSERT_TRUE(picture.has_value());
        ASSERT_EQ(picture->width, 36u);
        ASSERT_EQ(picture->height, 24u);
        // The decoded picture has four bytes a pixel, row after row, so (30, 5) starts at (5 x 36
        // + 30) x 4 = 840. Only the three colour bytes are compared.
        const std::size_t at = (std::size_t{p.y} * picture->width + p.x) * 4;
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(picture->pixels[at + k], p.rgb[k], 2)
                << "page " << p.page << " at " << p.x << "," << p.y;
    }
}

}  // namespace
}  // namespace orvella::render
