/*
 * Checks how a report definition is brought within its limits and reduced to a template. sanitize
 * works in place: it repairs the page size, cuts texts by character count and shortens lists to
 * their first entries. as_template returns a separate report with only the page sections, leaving
 * the source as it was. The names accepted for statistics are checked last.
 */
#include "map/report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing.hpp"

namespace orvella::map {
namespace {

// n copies of a character given as UTF-8.
std::string report_repeat(std::string_view ch, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += ch;
    return s;
}

TEST(ReportSanitize, PageSize) {
    struct Case {
        double width, height, want_width, want_height;
    };
    // Each side is handled by itself. NaN and either infinity fall back to 215.9 wide or 279.4
    // high, while finite values are clamped to 100 through 2000, so -3 becomes 100 and not the
    // default.
    const Case cases[] = {
        {orvella::tests::kNaN, orvella::tests::kInf, 215.9, 279.4},
        {-orvella::tests::kInf, orvella::tests::kNaN, 215.9, 279.4},
        {50, 5000, 100, 2000},
        {100, 2000, 100, 2000},
        {2000, 100, 2000, 100},
        {-3, 150.5, 100, 150.5},
    };
    for (const Case& c : cases) {
        Report r;
        r.width = c.width;
        r.height = c.height;
        r.sanitize();
        EXPECT_EQ(r.width, c.want_width) << c.width;
        EXPECT_EQ(r.height, c.want_height) << c.height;
    }
}

TEST(ReportSanitize, TextsAreCutByCharacters) {
    Report r;
    r.name = report_repeat("n", 201);
    r.title = report_repeat("\u00e9", 500);  // 500 two-byte characters stay
    r.layer = report_repeat("\u4e16", 200);  // 200 three-byte characters stay
    r.where = report_repeat("w", 2001);
    r.fields = {report_repeat("f", 201), "ok"};
    // Each of these characters takes four bytes, so the 200 that remain are 800 bytes. Cutting by
    // bytes would keep far fewer or split one.
    r.stats = {{report_repeat("\U0001F600", 201), StatKind::Sum}};
    r.sort = report_repeat("s", 300);
    r.picture_field = std::string();
    r.chart = ReportChart{report_repeat("c", 201), report_repeat("v", 201)};
    // The subreport breaks two limits at once, with 65 fields of 201 characters each: the list
    // must shrink to 64 and each name left must still be cut to 200.
    r.sections = {
        Section{Section::Page{report_repeat("t", 501), report_repeat("x", 100001), true}},
        Section{Section::Layout{report_repeat("l", 201), true}},
        Section{Section::Related{report_repeat("r", 201)}},
        Section{Section::Subreport{report_repeat("q", 201),
                                   std::vector<std::string>(65, report_repeat("g", 201))}}};
    r.sanitize();
    EXPECT_EQ(r.name, report_repeat("n", 200));
    EXPECT_EQ(r.title, report_repeat("\u00e9", 500));
    EXPECT_EQ(r.layer, report_repeat("\u4e16", 200));
    // The text is plain ASCII, so size() in bytes equals the number of characters.
    EXPECT_EQ(r.where.size(), 2000u);
    EXPECT_EQ(r.fields, (std::vector<std::string>{report_repeat("f", 200), "ok"}));
    EXPECT_EQ(r.stats[0].field, report_repeat("\U0001F600", 200));
    EXPECT_EQ(r.stats[0].kind, StatKind::Sum);
    EXPECT_EQ(r.sort, report_repeat("s", 200));
    // An optional field that is set but empty stays set; it is not turned into an unset one like
    // attachments_field below.
    EXPECT_EQ(r.picture_field, std::string());
    EXPECT_FALSE(r.attachments_field);
    EXPECT_EQ(r.chart->category.size(), 200u);
    EXPECT_EQ(r.chart->value->size(), 200u);
    // std::get throws if the section holds another kind, so these reads also prove that sanitize
    // keeps each section's kind and place.
    const auto& page = std::get<Section::Page>(r.sections[0].value);
    EXPECT_EQ(page.title.size(), 500u);
    EXPECT_EQ(page.text.size(), 100000u);
    EXPECT_TRUE(page.end);
    EXPECT_EQ(std::get<Section::Layout>(r.sections[1].value).layout.size(), 200u);
    EXPECT_EQ(std::get<Section::Related>(r.sections[2].value).report.size(), 200u);
    const auto& sub = std::get<Section::Subreport>(r.sections[3].value);
    EXPECT_EQ(sub.relationship.size(), 200u);
    ASSERT_EQ(sub.fields.size(), 64u);
    EXPECT_EQ(sub.fields[63].size(), 200u);
}

TEST(ReportSanitize, ListsKeepTheirFirstEntries) {
    Report r;
    // 70 entries go 6 over the limit of 64, so the last one kept is number 63, counting from 0.
    for (int i = 0; i < 70; ++i) {
        r.fields.push_back("f" + std::to_string(i));
        r.stats.push_back({"s" + std::to_string(i), StatKind::Max});
        r.sections.push_back(Section{Section::Related{"r" + std::to_string(i)}});
    }
    r.groups = {"a", "b", "c", "d", "e"};
    r.sanitize();
    // Groups have a much lower limit than the other lists: four of the five remain.
    EXPECT_EQ(r.groups, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_EQ(r.fields.size(), 64u);
    EXPECT_EQ(r.fields.back(), "f63");
    ASSERT_EQ(r.stats.size(), 64u);
    EXPECT_EQ(r.stats.back().field, "s63");
    ASSERT_EQ(r.sections.size(), 64u);
    EXPECT_EQ(std::get<Section::Related>(r.sections.back().value).report, "r63");
}

TEST(ReportSanitize, InvalidBytesCountAsOneCharacterEach) {
    Report r;
    r.name = std::string(199, 'a') + "\xff\xfe";
    r.sanitize();
    // 199 letters and two bad bytes count as 201 characters, so only the last byte goes. The bad
    // byte that stays is neither removed nor replaced.
    EXPECT_EQ(r.name, std::string(199, 'a') + "\xff");
}

TEST(ReportTemplate, KeepsOnlyPageSections) {
    Report r;
    r.name = "Roads";
    r.groups = {"kind"};
    r.sections = {
        Section{Section::Page{"one", "first", false}}, Section{Section::Layout{"Map", true}},
        Section{Section::Page{"two", "second", true}}, Section{Section::Subreport{"rel", {"a"}}}};
    // Pages and other kinds alternate in the source, so the result shows that the pages keep their
    // order once the sections between them are gone.
    const Report t = r.as_template();
    ASSERT_EQ(t.sections.size(), 2u);
    EXPECT_EQ(std::get<Section::Page>(t.sections[0].value).title, "one");
    EXPECT_EQ(std::get<Section::Page>(t.sections[1].value).title, "two");
    EXPECT_EQ(t.name, "Roads");
    EXPECT_EQ(t.groups, r.groups);
    // The source report still has all its sections, so a template can be taken from a report in
    // use.
    EXPECT_EQ(r.sections.size(), 4u);
}

TEST(StatKindParse, Names) {
    // Case is ignored and the long forms are accepted beside the short ones, but blanks are not
    // trimmed: " sum" and "sum " give nothing, as does an unknown name.
    const std::pair<std::string_view, std::optional<StatKind>> cases[] = {
        {"count", StatKind::Count},  {"SUM", StatKind::Sum},     {"Mean", StatKind::Mean},
        {"AVERAGE", StatKind::Mean}, {"min", StatKind::Min},     {"Minimum", StatKind::Min},
        {"max", StatKind::Max},      {"MAXIMUM", StatKind::Max}, {" sum", std::nullopt},
        {"sum ", std::nullopt},      {"", std::nullopt},         {"median", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(stat_kind_parse(text), want) << text;
}

}  // namespace
}  // namespace orvella::map
