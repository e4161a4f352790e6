// Report planning: word wrapping, block heights, page breaks and layout
// pages, keep-with-next, repeated table headers and text split over pages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "render/layout/report/report.hpp"
#include "render/text/measure.hpp"

namespace orvella::render::report {
namespace {

using B = ReportBlock;

// 96 pixels (an inch) a character, 20 inches for a 'W'.
float pagt_measure(std::string_view s) {
    float px = 0;
    for (const char c : s) px += c == 'W' ? 1920.0f : 96.0f;
    return px;
}

// The width of n characters in millimetres, computed as wrapping does, so
// a line of exactly n characters meets it.
double pagt_chars_mm(int n) {
    return static_cast<double>(static_cast<float>(96 * n)) * 25.4 / 96.0;
}

std::vector<std::string> pagt_wrap(std::string_view text, int width_chars) {
    return wrap_text(text, pagt_chars_mm(width_chars), pagt_measure);
}

ReportContent pagt_content(std::vector<ReportBlock> blocks, double w = 210, double h = 297) {
    ReportContent c;
    c.title = "Report";
    c.blocks = std::move(blocks);
    c.width_mm = w;
    c.height_mm = h;
    return c;
}

// n rows "r0", "r1", ...
std::vector<ReportBlock> pagt_rows(std::size_t n) {
    std::vector<ReportBlock> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({B::Row{{"r" + std::to_string(i)}}});
    return out;
}

const std::vector<PlacedBlock>& pagt_blocks(const ReportPage& page) {
    return std::get<ReportPage::Blocks>(page.value).blocks;
}

// (block index, y) of each placed block of a page.
std::vector<std::pair<std::size_t, double>> pagt_places(const ReportPage& page) {
    std::vector<std::pair<std::size_t, double>> out;
    for (const PlacedBlock& b : pagt_blocks(page)) out.emplace_back(b.block, b.y_mm);
    return out;
}

void pagt_append(std::vector<ReportBlock>& to, std::vector<ReportBlock> more) {
    to.insert(to.end(), more.begin(), more.end());
}

TEST(ReportWrap, LinesWordsAndBrokenWords) {
    struct Case {
        const char* text;
        int width;  // characters
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", 10, {}},
        {"\n\n\n", 10, {"", "", ""}},
        {"a\r\nb\n", 10, {"a", "b"}},
        {"a\rb", 10, {"a b"}},  // a lone carriage return is white space inside the line
        {"  ab \t  cd  ", 10, {"ab cd"}},
        {"ab\xE3\x80\x80"
         "cd",
         10,
         {"ab cd"}},                         // U+3000 separates words
        {"abcdefghij", 10, {"abcdefghij"}},  // equal to the width fits
        {"abcde fghij", 10, {"abcde", "fghij"}},
        {"abcdefghijklmnopqrstuvwxy", 10, {"abcdefghij", "klmnopqrst", "uvwxy"}},
        {"ab cdefghijklmno", 10, {"ab", "cdefghijkl", "mno"}},
        {"ab W cd", 10, {"ab", "W", "cd"}},  // one character wider than the width
        {"WW", 10, {"W", "W"}},
        {"  \n x", 10, {"", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(pagt_wrap(c.text, c.width), c.lines) << c.text;
}

TEST(ReportWrap, SourceLinesAndWordsAreCapped) {
    std::string many;
    for (int i = 0; i < 2100; ++i) many += "x\n";
    EXPECT_EQ(pagt_wrap(many, 10).size(), 2000u);

    std::string words;
    for (int i = 0; i < 5100; ++i) words += "a ";
    const auto lines = pagt_wrap(words, 1 << 20);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 5000u * 2 - 1);
}

TEST(ReportWrap, AVeryLongWordIsMeasuredALineAtATime) {
    // 200,000 characters without a space: cut into lines of the width, and
    // measuring reads text in proportion to the lines cut, never the whole
    // rest of the word for every line.
    const std::string word(200000, 'x');
    std::size_t measured = 0;
    const auto lines = wrap_text(word, pagt_chars_mm(40), [&](std::string_view s) {
        measured += s.size();
        return pagt_measure(s);
    });
    ASSERT_EQ(lines.size(), 5000u);
    for (const std::string& l : lines) EXPECT_EQ(l.size(), 40u);
    EXPECT_LT(measured, 5000u * 40 * 20);
}

TEST(ReportWrap, TextPastOneMebibyteIsNotWrapped) {
    // Three mebibytes without a space: only the first is cut into lines.
    const std::string word(3 << 20, 'x');
    const auto lines = pagt_wrap(word, 4000);
    std::size_t chars = 0;
    for (const std::string& l : lines) chars += l.size();
    EXPECT_EQ(chars, std::size_t{1} << 20);
}

TEST(ReportWrap, RegularFaceLinesFitTheWidth) {
    const std::string text =
        "The parcels along the river were surveyed twice, once in spring and once after the "
        "floods, and the second survey moved several boundary stones by a few metres.";
    const auto lines = wrap_text(text, 40.0, 9.0);
    ASSERT_GE(lines.size(), 3u);
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_LE(text::width_cached(l, 9.0f, 0) * 25.4 / 96.0, 40.0) << l;
        joined += (joined.empty() ? "" : " ") + l;
    }
    EXPECT_EQ(joined, text);
    // A line never had room for the next line's first word.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
        EXPECT_GT(text::width_cached(lines[i] + " " + next_word, 9.0f, 0) * 25.4 / 96.0, 40.0);
    }
}

TEST(ReportBlockHeight, EachVariant) {
    const double cw = 180, ch = 259;
    std::vector<ChartBar> forty(40, ChartBar{"b", 1.0});
    struct Case {
        ReportBlock block;
        double height;
    };
    const Case cases[] = {
        {{B::Title{"t"}}, 11},
        {{B::Heading{"h", 0}}, 8},
        {{B::Heading{"h", 3}}, 7},
        {{B::HeaderRow{{"a"}}}, 5.5},
        {{B::Row{{"a"}}}, 5.0},
        {{B::SubHeaderRow{{"a"}}}, 4.6},
        {{B::SubRow{{"a"}}}, 4.4},
        {{B::Summary{}}, 4.8 + 1.5},
        {{B::Summary{{"a", "b", "c"}}}, 4.8 * 3 + 1.5},
        {{B::Picture{"", 0, 0}}, 70 + 3},         // 0 x 0 taken as 1 x 1
        {{B::Picture{"", 1000, 100}}, 10.8 + 3},  // held by the 108 mm box width
        {{B::Picture{"", 100, 1000}}, 70 + 3},    // held by the 70 mm box height
        {{B::Attachments{}}, 4.8 * 2},
        {{B::Attachments{{"a", "b"}}}, 4.8 * 3},
        {{B::Chart{"c", {}}}, 16},
        {{B::Chart{"c", forty}}, 11 + 5 * 25},
        {{B::Paragraph{"long text"}}, 5},
        {{B::PageBreak{}}, 0},
        {{B::LayoutPage{2}}, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NEAR(block_height(cases[i].block, cw, ch), cases[i].height, 1e-9) << i;
    // Short pages hold fewer chart rows, never none.
    EXPECT_DOUBLE_EQ(block_height({B::Chart{"c", forty}}, cw, 40), 11 + 5 * 5);
    EXPECT_DOUBLE_EQ(block_height({B::Chart{"c", forty}}, cw, 20), 16);
    // A picture box never narrower than 10 mm nor lower than 5 mm.
    EXPECT_DOUBLE_EQ(block_height({B::Picture{"", 1, 1}}, 5, 6), 5 + 3);
}

TEST(ReportPaginate, NoBlocksGiveOneEmptyPage) {
    const auto pages = paginate(pagt_content({}));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pagt_blocks(pages[0]).empty());
}

TEST(ReportPaginate, PageBreaksNeverMakeEmptyPages) {
    const auto pages = paginate(pagt_content({{B::PageBreak{}},
                                              {B::PageBreak{}},
                                              {B::Title{"t"}},
                                              {B::PageBreak{}},
                                              {B::PageBreak{}},
                                              {B::Row{{"a"}}},
                                              {B::PageBreak{}}}));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pagt_places(pages[0]), (std::vector<std::pair<std::size_t, double>>{{2, 15}}));
    EXPECT_EQ(pagt_places(pages[1]), (std::vector<std::pair<std::size_t, double>>{{5, 15}}));
}

TEST(ReportPaginate, LayoutPagesStandAlone) {
    const auto pages = paginate(pagt_content({{B::Title{"t"}},
                                              {B::LayoutPage{1}},
                                              {B::LayoutPage{0}},
                                              {B::Row{{"a"}}},
                                              {B::LayoutPage{3}}}));
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pagt_places(pages[0]), (std::vector<std::pair<std::size_t, double>>{{0, 15}}));
    EXPECT_EQ(std::get<ReportPage::WholeLayout>(pages[1].value).layout, 1u);
    EXPECT_EQ(std::get<ReportPage::WholeLayout>(pages[2].value).layout, 0u);
    // The block after a layout page starts at the top of a new page.
    EXPECT_EQ(pagt_places(pages[3]), (std::vector<std::pair<std::size_t, double>>{{3, 15}}));
    EXPECT_EQ(std::get<ReportPage::WholeLayout>(pages[4].value).layout, 3u);
}

TEST(ReportPaginate, TitleOrHeadingLastReservesFiveMillimetres) {
    // On A4 the bottom limit is 274 mm; n rows end at 15 + 5 n.
    struct Case {
        std::size_t rows;
        ReportBlock last;
        bool moves;
    };
    const Case cases[] = {
        {48, {B::Title{"t"}}, false},       // 255 + 11 + 5 = 271
        {49, {B::Title{"t"}}, true},        // 260 + 11 + 5 = 276
        {49, {B::Heading{"h"}}, false},     // 260 + 8 + 5 = 273
        {50, {B::Heading{"h"}}, true},      // 265 + 8 + 5 = 278
        {49, {B::Heading{"h", 1}}, false},  // 260 + 7 + 5 = 272
        {50, {B::Heading{"h", 1}}, true},   // 265 + 7 + 5 = 277
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        auto blocks = pagt_rows(c.rows);
        blocks.push_back(c.last);
        const auto pages = paginate(pagt_content(blocks));
        ASSERT_EQ(pages.size(), c.moves ? 2u : 1u) << i;
        const PlacedBlock& placed = pagt_blocks(pages.back()).back();
        EXPECT_EQ(placed.block, c.rows) << i;
        EXPECT_DOUBLE_EQ(placed.y_mm, c.moves ? 15.0 : 15.0 + 5.0 * c.rows) << i;
    }
}

TEST(ReportPaginate, HeadingMovesWithHeaderAndFirstRow) {
    // 49 rows end at 260: the heading (8), header (5.5) and row (5) need 278.5.
    auto blocks = pagt_rows(49);
    pagt_append(blocks, {{B::Heading{"h"}}, {B::HeaderRow{{"a"}}}, {B::Row{{"1"}}}});
    auto pages = paginate(pagt_content(blocks));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pagt_blocks(pages[0]).size(), 49u);
    EXPECT_EQ(pagt_places(pages[1]),
              (std::vector<std::pair<std::size_t, double>>{{49, 15}, {50, 23}, {51, 28.5}}));

    // With 48 rows (ending at 255) all three fit: 255 + 8 + 10.5 = 273.5.
    blocks.erase(blocks.begin());
    pages = paginate(pagt_content(blocks));
    ASSERT_EQ(pages.size(), 1u);
}

TEST(ReportPaginate, FollowingBlocksCountAtMostHalfTheContentHeight) {
    // A 100 mm page: bottom limit 77, content height 62, a square picture
    // needs 61 mm but counts 31 towards the heading's allowance.
    auto blocks = pagt_rows(4);  // ending at 35
    pagt_append(blocks, {{B::Heading{"h"}}, {B::Picture{"", 10, 10}}});
    const auto pages = paginate(pagt_content(blocks, 210, 100));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pagt_blocks(pages[0]).back().block, 4u);  // 35 + 8 + 31 = 74 <= 77
    EXPECT_EQ(pagt_places(pages[1]), (std::vector<std::pair<std::size_t, double>>{{5, 15}}));
}

TEST(ReportPaginate, OverflowRepeatsTheTableHeaders) {
    struct Case {
        std::vector<ReportBlock> head;  // followed by 60 blocks of `tail`
        ReportBlock tail;
        // Blocks (by index) at the top of page 2 before the overflowing one.
        std::vector<std::size_t> repeated;
    };
    const Case cases[] = {
        {{{B::HeaderRow{{"h"}}}}, {B::Row{{"r"}}}, {0}},
        {{{B::HeaderRow{{"h"}}}, {B::Row{{"r"}}}, {B::SubHeaderRow{{"s"}}}},
         {B::SubRow{{"x"}}},
         {0, 2}},
        // A heading ends the table: nothing repeated.
        {{{B::HeaderRow{{"h"}}}, {B::Row{{"r"}}}, {B::Heading{"g"}}}, {B::Row{{"r"}}}, {}},
        {{{B::HeaderRow{{"h"}}}, {B::Title{"t"}}}, {B::SubRow{{"x"}}}, {}},
        // A row ends the sub-table: only the main header.
        {{{B::HeaderRow{{"h"}}}, {B::SubHeaderRow{{"s"}}}, {B::SubRow{{"x"}}}, {B::Row{{"r"}}}},
         {B::SubRow{{"x"}}},
         {0}},
        // Sub-table headers themselves get the main header above them.
        {{{B::HeaderRow{{"h"}}}}, {B::SubHeaderRow{{"s"}}}, {0}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::vector<ReportBlock> blocks = c.head;
        for (int k = 0; k < 60; ++k) blocks.push_back(c.tail);
        const auto pages = paginate(pagt_content(blocks));
        ASSERT_EQ(pages.size(), 2u) << i;
        const auto& top = pagt_blocks(pages[1]);
        ASSERT_GT(top.size(), c.repeated.size()) << i;
        double y = 15;
        for (std::size_t k = 0; k < c.repeated.size(); ++k) {
            EXPECT_EQ(top[k].block, c.repeated[k]) << i;
            EXPECT_DOUBLE_EQ(top[k].y_mm, y) << i;
            EXPECT_DOUBLE_EQ(top[k].height_mm, block_height(blocks[c.repeated[k]], 180, 259));
            y += top[k].height_mm;
        }
        // Then the block that did not fit on page 1.
        const PlacedBlock& first = top[c.repeated.size()];
        EXPECT_EQ(first.block, pagt_blocks(pages[0]).size()) << i;
        EXPECT_DOUBLE_EQ(first.y_mm, y) << i;
    }
}

TEST(ReportPaginate, EmptySplitBlocksAndTheAttachmentsHeading) {
    const auto pages = paginate(
        pagt_content({{B::Summary{}}, {B::Paragraph{""}}, {B::Attachments{}}, {B::Summary{}}}));
    ASSERT_EQ(pages.size(), 1u);
    const auto& placed = pagt_blocks(pages[0]);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].block, 2u);
    EXPECT_EQ(placed[0].lines, std::vector<std::string>{"Attachments"});
    EXPECT_DOUBLE_EQ(placed[0].y_mm, 15);
    EXPECT_DOUBLE_EQ(placed[0].height_mm, 4.8);
}

TEST(ReportPaginate, AttachmentLinesAreTheHeadingThenTheNames) {
    const auto pages = paginate(pagt_content({{B::Attachments{{"a.pdf", "b.png"}}}}));
    EXPECT_EQ(pagt_blocks(pages[0])[0].lines,
              (std::vector<std::string>{"Attachments", "a.pdf", "b.png"}));
}

TEST(ReportPaginate, SplitTextContinuesOnTheNextPage) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back("line " + std::to_string(i));
    std::string paragraph;
    for (int i = 0; i < 40; ++i) paragraph += "p\n";
    const auto pages = paginate(
        pagt_content({{B::Summary{lines}}, {B::Title{"after"}}, {B::Paragraph{paragraph}}}));
    ASSERT_EQ(pages.size(), 3u);
    // floor((274 - 15) / 4.8) = 53 summary lines fit on page 1.
    const auto& p1 = pagt_blocks(pages[0]);
    ASSERT_EQ(p1.size(), 1u);
    EXPECT_EQ(p1[0].lines.size(), 53u);
    EXPECT_EQ(p1[0].lines.front(), "line 0");
    EXPECT_NEAR(p1[0].height_mm, 53 * 4.8, 1e-9);

    const auto& p2 = pagt_blocks(pages[1]);
    ASSERT_GE(p2.size(), 3u);
    EXPECT_EQ(p2[0].block, 0u);
    EXPECT_EQ(p2[0].lines.size(), 47u);
    EXPECT_EQ(p2[0].lines.front(), "line 53");
    EXPECT_DOUBLE_EQ(p2[0].y_mm, 15);
    // Each part keeps its own 1.5 mm gap below it.
    EXPECT_EQ(p2[1].block, 1u);
    EXPECT_NEAR(p2[1].y_mm, 15 + 47 * 4.8 + 1.5, 1e-9);
    // The paragraph starts under the title and runs on to page 3.
    EXPECT_EQ(p2[2].block, 2u);
    const double para_top = 15 + 47 * 4.8 + 1.5 + 11;
    EXPECT_NEAR(p2[2].y_mm, para_top, 1e-9);
    const auto first_part = static_cast<std::size_t>(std::floor((274 - para_top) / 5.0));
    EXPECT_EQ(p2[2].lines.size(), first_part);
    const auto& p3 = pagt_blocks(pages[2]);
    ASSERT_EQ(p3.size(), 1u);
    EXPECT_EQ(p3[0].lines.size(), 40 - first_part);
    EXPECT_DOUBLE_EQ(p3[0].y_mm, 15);
}

TEST(ReportPaginate, ShortPagesKeepTheLeastBottomLimit) {
    // A 40 mm page still has its bottom limit at 35 mm: four rows a page.
    const auto pages = paginate(pagt_content(pagt_rows(9), 100, 40));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pagt_blocks(pages[0]).size(), 4u);
    EXPECT_EQ(pagt_blocks(pages[2]).size(), 1u);
}

TEST(ReportPaginate, OversizedBlocksStayOnAnEmptyPage) {
    const auto pages = paginate(pagt_content({{B::Picture{"", 10, 10}}, {B::Row{{"a"}}}}, 100, 40));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pagt_places(pages[0]), (std::vector<std::pair<std::size_t, double>>{{0, 15}}));
}

TEST(ReportPaginate, PageSidesThatAreNotFiniteOrHugeStillGivePages) {
    const std::vector<ReportBlock> blocks = [] {
        std::vector<std::string> lines(30, "x");
        std::vector<ReportBlock> b{{B::Summary{lines}}, {B::Paragraph{"a few words"}}};
        pagt_append(b, pagt_rows(20));
        return b;
    }();
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // A side that is not finite plans as the least side does.
    const auto least = paginate(pagt_content(blocks, 10, 10));
    ASSERT_GT(least.size(), 1u);
    for (const auto& [w, h] : std::vector<std::pair<double, double>>{
             {nan, 10}, {10, nan}, {nan, nan}, {inf, 10}, {10, inf}, {-inf, -inf}}) {
        const auto pages = paginate(pagt_content(blocks, w, h));
        ASSERT_EQ(pages.size(), least.size()) << w << " x " << h;
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(pagt_places(pages[i]), pagt_places(least[i])) << w << " x " << h;
    }
    // A page of huge height holds everything at once; a huge width too.
    for (const auto& [w, h] :
         std::vector<std::pair<double, double>>{{210, 1e300}, {1e300, 1e300}, {1e300, 297}}) {
        const auto pages = paginate(pagt_content(blocks, w, h));
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pagt_blocks(pages.back()).back().block, blocks.size() - 1) << w << " x " << h;
        if (h == 1e300) {
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_EQ(pagt_blocks(pages[0]).size(), blocks.size());
            EXPECT_EQ(pagt_blocks(pages[0])[0].lines.size(), 30u);
        }
    }
}

TEST(ReportPaginate, PagesBeyondTheLargestDrawnSidePlanAsIt) {
    // Pages are drawn at most 5000 mm a side: a longer or wider page plans
    // as that one, so no block lies past the drawn page's bottom limit.
    const std::vector<ReportBlock> blocks = [] {
        std::vector<ReportBlock> b{{B::Paragraph{std::string(3000, 'w') + " end"}}};
        pagt_append(b, pagt_rows(1500));
        return b;
    }();
    const auto largest = paginate(pagt_content(blocks, 5000, 5000));
    ASSERT_GT(largest.size(), 1u);
    for (const auto& [w, h] : std::vector<std::pair<double, double>>{{6000, 5000}, {5000, 9000}}) {
        const auto pages = paginate(pagt_content(blocks, w, h));
        ASSERT_EQ(pages.size(), largest.size()) << w << " x " << h;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(pagt_places(pages[i]), pagt_places(largest[i])) << w << " x " << h;
            for (const PlacedBlock& b : pagt_blocks(pages[i]))
                EXPECT_LE(b.y_mm + b.height_mm, 5000.0 - 15.0 - 8.0 + 1e-9);
        }
        EXPECT_EQ(pagt_blocks(pages[0])[0].lines, pagt_blocks(largest[0])[0].lines);
    }
}

TEST(ReportPaginate, AtMostFiveThousandPages) {
    std::vector<ReportBlock> blocks(5003, ReportBlock{B::LayoutPage{0}});
    blocks.push_back({B::Row{{"dropped"}}});
    const auto pages = paginate(pagt_content(blocks));
    EXPECT_EQ(pages.size(), kMaxReportPages);
    EXPECT_TRUE(std::holds_alternative<ReportPage::WholeLayout>(pages.back().value));
}

TEST(ReportBulletLines, HeadingThenBulletedItems) {
    const std::vector<std::string> items{"a.pdf", "b c"};
    EXPECT_EQ(bullet_lines(std::string("Attachments"), items),
              (std::vector<std::string>{"Attachments", "\u2022 a.pdf", "\u2022 b c"}));
    EXPECT_EQ(bullet_lines(std::nullopt, items),
              (std::vector<std::string>{"\u2022 a.pdf", "\u2022 b c"}));
    EXPECT_TRUE(bullet_lines(std::nullopt, {}).empty());
    EXPECT_EQ(bullet_lines(std::string(""), {}), std::vector<std::string>{""});
}

}  // namespace
}  // namespace orvella::render::report
