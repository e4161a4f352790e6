// Reports as PDF documents: a grouped report of 1,000 rows planned with
// repeated headers and kept headings, drawn a page at a time and checked by
// qpdf, pdfinfo and pdftoppm; the empty report; failing pages and sinks.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "data/raster/picture.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "memory_cap.hpp"
#include "render/layout/report/report.hpp"
#include "temp_dir.hpp"

namespace orvella::render::report {
namespace {

using B = ReportBlock;

// Title; per group a heading, the table header and its rows, a sub-table
// under some rows, a summary, attachments, a chart and a paragraph.
ReportContent pdfx_grouped(std::size_t rows) {
    ReportContent c;
    c.title = "Parcels by district";
    c.blocks.push_back({B::Title{"Parcels by district"}});
    const std::size_t per_group = 100;
    // The group count is rows / 100 rounded up: 1,000 rows give ten groups, 250 give three, and 0
    // rows leave only the title block.
    for (std::size_t g = 0; g * per_group < rows; ++g) {
        c.blocks.push_back({B::Heading{"District " + std::to_string(g + 1), 0}});
        c.blocks.push_back({B::HeaderRow{{"Parcel", "Owner", "Area (m\u00b2)", "Use"}}});
        std::vector<ChartBar> bars;
        // The upper bound is cut at the total, so a short last group ends with the data: with 250
        // rows the third group holds rows 200 to 249.
        for (std::size_t r = g * per_group; r < std::min(rows, (g + 1) * per_group); ++r) {
            // `%` binds before `+`, so areas run from 100 to 999: row 130 gives 910 % 900 + 100 =
            // 110. Rows divisible by 3 are "wood", the others "farm".
            c.blocks.push_back(
                {B::Row{{"P-" + std::to_string(r), "Owner " + std::to_string(r % 17),
                         std::to_string(100 + r * 7 % 900), r % 3 ? "farm" : "wood"}}});
            // The sub-table follows its own row directly, and the next main row resumes the table
            // with no new HeaderRow block. In the first group row 4 is block 7, its sub-table
            // blocks 8 to 11, and row 5 block 12.
            if (r % 9 == 4) {
                c.blocks.push_back({B::SubHeaderRow{{"Survey", "Date"}}});
                for (int k = 0; k < 3; ++k)
                    c.blocks.push_back(
                        {B::SubRow{{"S" + std::to_string(k), "2024-0" + std::to_string(k + 1)}}});
            }
            // A group's chart takes its first 30 rows at most; the vector is declared inside the
            // loop, so bars do not carry over into the next group.
            if (bars.size() < 30) bars.push_back({"P-" + std::to_string(r), double(r % 50)});
        }
        c.blocks.push_back({B::Summary{{"Parcels: 100", "Total area: 51,230 m\u00b2"}}});
        c.blocks.push_back({B::Attachments{{"plan.pdf", "Attachments", "photo.jpg"}}});
        c.blocks.push_back({B::Chart{"Area by parcel", bars}});
        c.blocks.push_back(
            {B::Paragraph{"The district was surveyed in two campaigns.\nBoundaries follow the "
                          "cadastral map of 1931 unless noted otherwise in the survey table."}});
    }
    return c;
}

const std::vector<PlacedBlock>& pdfx_blocks(const ReportPage& p) {
    // std::get throws if the page holds another alternative, which fails the calling test. The
    // reference points into the page, so the page list must outlive it.
    return std::get<ReportPage::Blocks>(p.value).blocks;
}

TEST(ReportPdf, GroupedReportPlansWithHeadersAndKeptHeadings) {
    const ReportContent content = pdfx_grouped(1000);
    const std::vector<ReportPage> pages = paginate(content);
    ASSERT_GT(pages.size(), 20u);
    std::size_t rows_placed = 0;
    std::size_t repeated = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& placed = pdfx_blocks(pages[p]);
        // Fatal, because placed[0] is read further down and an empty page would have no such
        // element.
        ASSERT_FALSE(placed.empty()) << p;
        for (std::size_t k = 0; k < placed.size(); ++k) {
            // A placed block carries an index into content.blocks rather than the block itself, so
            // its kind is looked up in the same content that was paginated.
            const auto& v = content.blocks[placed[k].block].value;
            // Everything within the bottom limit (none is taller than a page).
            EXPECT_LE(placed[k].y_mm + placed[k].height_mm, 274 + 1e-9) << p;
            if (std::holds_alternative<B::Row>(v)) ++rows_placed;
            // A heading or table header never ends a page.
            if (k + 1 == placed.size() && p + 1 < pages.size()) {
                // The last page is exempt, since nothing follows there that a heading could be
                // kept with.
                EXPECT_FALSE(std::holds_alternative<B::Heading>(v)) << p;
                EXPECT_FALSE(std::holds_alternative<B::HeaderRow>(v)) << p;
                EXPECT_FALSE(std::holds_alternative<B::SubHeaderRow>(v)) << p;
            }
        }
        // A page that starts inside a table starts with its header row, and
        // inside a sub-table with both headers.
        const auto& first = content.blocks[placed[0].block].value;
        if (std::holds_alternative<B::HeaderRow>(first) && placed.size() > 1) {
            const std::size_t next = placed[1].block;
            // In the content a header row is directly followed by its first row, as with blocks 2
            // and 3 of the first group. A gap in the indices, such as 2 then 40, therefore marks a
            // header placed again on a later page.
            if (next != placed[0].block + 1) {
                ++repeated;
                EXPECT_LT(placed[0].block, next);
                const auto& after = content.blocks[next].value;
                // Either a sub-header or a sub-row may come after the repeated header, when the
                // page break falls at or inside a sub-table.
                const bool sub =
                    std::holds_alternative<B::SubRow>(after) ||
                    std::holds_alternative<B::SubHeaderRow>(content.blocks[next].value);
                EXPECT_TRUE(std::holds_alternative<B::Row>(after) || sub) << p;
            }
        }
        EXPECT_FALSE(std::holds_alternative<B::Row>(first)) << p;
        EXPECT_FALSE(std::holds_alternative<B::SubRow>(first)) << p;
    }
    EXPECT_EQ(rows_placed, 1000u);  // repeated headers are not rows
    EXPECT_GT(repeated, 5u);
}

// Runs a checker of /usr/bin; its output when it succeeded.
std::optional<std::string> pdfx_run(const std::string& program,
                                    const std::vector<std::string>& args) {
    const auto run = tests::run_program("/usr/bin/" + program, args);
    if (!run.exited) {
        // A non-fatal failure is recorded because ASSERT macros only work in functions returning
        // void; the empty optional lets the caller decide whether to stop.
        ADD_FAILURE() << program << ": " << run.output;
        return std::nullopt;
    }
    return run.output;
}

// The report written to a file at 96 dpi.
void pdfx_write(const ReportContent& content, const std::vector<ReportPage>& pages,
                const std::string& path) {
    // Binary mode keeps newline bytes untranslated; a PDF locates its objects by byte offset, so
    // added bytes would break it.
    std::ofstream file(path, std::ios::binary);
    const auto written =
        write_pdf(content, pages, 96, {}, {}, [&](std::span<const std::uint8_t> b) {
            file.write(reinterpret_cast<const char*>(b.data()),
                       static_cast<std::streamsize>(b.size()));
            // The stream's state is the sink's answer: a file that could not be opened or written
            // refuses the chunk. The stream is closed when this function returns, so the readers
            // started afterwards find the whole file.
            return static_cast<bool>(file);
        });
    ASSERT_TRUE(written.has_value());
}

void pdfx_check_document(const std::string& path, std::size_t pages) {
    const auto check = pdfx_run("qpdf", {"--check", path});
    ASSERT_TRUE(check.has_value());
    EXPECT_NE(check->find("No syntax or stream encoding errors"), std::string::npos) << *check;
    const auto info = pdfx_run("pdfinfo", {path});
    ASSERT_TRUE(info.has_value());
    // The newline in the pattern pins the whole number; without it an expected 2 would also match
    // a count of 20.
    EXPECT_TRUE(std::regex_search(*info, std::regex("Pages: +" + std::to_string(pages) + "\n")))
        << *info;
    // A4 in points: 210 / 25.4 × 72 = 595.28 and 297 / 25.4 × 72 = 841.89.
    EXPECT_TRUE(std::regex_search(*info, std::regex("Page size: +595.28 x 841.89 pts"))) << *info;
}

// The sides of page `page` (from 1) rendered by pdftoppm at 96 dpi.
std::pair<std::uint32_t, std::uint32_t> pdfx_rendered(const tests::TempDir& dir,
                                                      const std::string& path, std::size_t page) {
    const std::string n = std::to_string(page);
    const std::string stem = dir.at("p" + n);
    // Equal -f and -l select one page, and -singlefile keeps a page number out of the output name,
    // so the image is found at stem + ".png". A failure returns zero sides, which cannot equal the
    // expected size.
    if (!pdfx_run("pdftoppm", {"-r", "96", "-f", n, "-l", n, "-singlefile", "-png", path, stem}))
        return {0, 0};
    const std::string png = tests::TempDir::read(stem + ".png");
    const auto picture = data::picture::decode_rgba8(
        {reinterpret_cast<const std::uint8_t*>(png.data()), png.size()}, 4000, 4000, 1 << 26);
    if (!picture) return {0, 0};
    return {picture->width, picture->height};
}

TEST(ReportPdf, GroupedReportPassesTheRealReaders) {
    tests::TempDir dir;
    const ReportContent content = pdfx_grouped(1000);
    const std::vector<ReportPage> pages = paginate(content);
    const std::string path = dir.at("report.pdf");
    pdfx_write(content, pages, path);
    pdfx_check_document(path, pages.size());
    // A4 at 96 dpi is 793.7 by 1122.5 pixels, which becomes 794 by 1123. The explicit std::size_t
    // values give the braced list one element type, matching pages.size().
    for (const std::size_t page : {std::size_t{1}, std::size_t{2}, pages.size()})
        EXPECT_EQ(pdfx_rendered(dir, path, page),
                  (std::pair<std::uint32_t, std::uint32_t>{794, 1123}))
            << page;
}

TEST(ReportPdf, EmptyContentGivesOneEmptyPage) {
    tests::TempDir dir;
    // Only the document title is set, and it is not a block, so there is nothing to place; the
    // plan must still hold one page for the file to have.
    ReportContent content;
    content.title = "Nothing";
    const std::vector<ReportPage> pages = paginate(content);
    ASSERT_EQ(pages.size(), 1u);
    const std::string path = dir.at("empty.pdf");
    pdfx_write(content, pages, path);
    pdfx_check_document(path, 1);
    EXPECT_EQ(pdfx_rendered(dir, path, 1), (std::pair<std::uint32_t, std::uint32_t>{794, 1123}));
}

TEST(ReportPdf, APageThatCannotBeDrawnNamesItself) {
    ReportContent content;
    // The row takes the first page and the layout page the second, so the failure is expected at
    // page index 1, counted from 0, unlike the page numbers given to pdftoppm.
    content.blocks = {{B::Row{{"a"}}}, {B::LayoutPage{3}}};
    const std::vector<ReportPage> pages = paginate(content);
    std::size_t bytes = 0;
    const auto written =
        write_pdf(content, pages, 96, {}, {}, [&](std::span<const std::uint8_t> b) {
            // This sink accepts every chunk, so the failure can only come from drawing the page,
            // not from writing.
            bytes += b.size();
            return true;
        });
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, ReportPdfFailure::Kind::PageNotDrawn);
    EXPECT_EQ(written.error().page, 1u);
    EXPECT_EQ(written.error().reason.kind, layout::PageFailure::Kind::TooLarge);
    EXPECT_GT(bytes, 0u);  // the first page went out; the caller drops the file
}

TEST(ReportPdf, ARefusingSinkFailsTheWrite) {
    const ReportContent content = pdfx_grouped(100);
    const std::vector<ReportPage> pages = paginate(content);
    ASSERT_GT(pages.size(), 2u);
    std::size_t calls = 0;
    // The first 19 chunks are accepted and the 20th is refused. The report must be long enough to
    // produce 20 chunks, or the refusal would never happen.
    const auto written = write_pdf(content, pages, 96, {}, {},
                                   [&](std::span<const std::uint8_t>) { return ++calls < 20; });
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, ReportPdfFailure::Kind::WriteFailed);
    EXPECT_EQ(calls, 20u);  // nothing offered after the refusal
}

}  // namespace
}  // namespace orvella::render::report
