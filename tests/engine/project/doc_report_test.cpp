// The saved form of reports: defaults, null rules, statistics, the chart,
// tagged sections (tag anywhere, array form), exact faults and the golden
// compact and indented texts.
#include "engine/project/doc_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_report_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;

// All sixteen keys at their defaults, in the order in which they are written and the array form is
// filled. The names are those of the text, so selected_only is saved as selectedOnly. A changed
// default, key name or key order shows up here.
constexpr std::string_view kDefaultReport =
    R"({"name":"Report","title":"","layer":"","where":"","selectedOnly":false,"width":215.9,"height":279.4,)"
    R"("fields":[],"groups":[],"sort":null,"descending":false,"stats":[],"pictureField":null,)"
    R"("attachmentsField":null,"chart":null,"sections":[]})";

// Has each of the five statistics and each of the four section kinds once. The null of
// attachmentsField and of the chart's value shows that none is written out at both levels. The \n
// in the page text is the two-character JSON escape, since a raw string leaves it alone.
constexpr std::string_view kGoldenReport =
    R"({"name":"Sales","title":"Q1 orders","layer":"orders","where":"amount > 10","selectedOnly":true,)"
    R"("width":297.0,"height":210.0,"fields":["id","amount"],"groups":["region"],"sort":"amount",)"
    R"("descending":true,"stats":[{"field":"amount","kind":"sum"},{"field":"id","kind":"count"},)"
    R"({"field":"amount","kind":"mean"},{"field":"amount","kind":"min"},{"field":"amount","kind":"max"}],)"
    R"("pictureField":"photo","attachmentsField":null,"chart":{"category":"region","value":null},)"
    R"("sections":[{"kind":"page","title":"Intro","text":"Hello\nworld","end":false},)"
    R"({"kind":"layout","layout":"Overview","end":true},{"kind":"related","report":"Other"},)"
    R"({"kind":"subreport","relationship":"orders_items","fields":["sku","qty"]}]})";

// Takes its values in the order of the array form: title, text, end.
map::Section page_section(std::string title, std::string text, bool end) {
    return map::Section{map::Section::Page{std::move(title), std::move(text), end}};
}

TEST(DocReport, EmptyFormsReadAsTheDefaultReport) {
    const map::Report r = read_ok<map::Report>("{}");
    EXPECT_EQ(r.name, "Report");
    EXPECT_EQ(r.title, "");
    EXPECT_EQ(r.layer, "");
    EXPECT_EQ(r.where, "");
    EXPECT_FALSE(r.selected_only);
    EXPECT_EQ(r.width, 215.9);
    EXPECT_EQ(r.height, 279.4);
    EXPECT_TRUE(r.fields.empty() && r.groups.empty() && r.stats.empty() && r.sections.empty());
    // The first four are optionals, so this tests for absent; an empty string would count as set.
    EXPECT_FALSE(r.sort || r.picture_field || r.attachments_field || r.chart);
    EXPECT_FALSE(r.descending);
    // An array may stop early, even before its first value, and the rest keep their defaults.
    // Statistics and charts are stricter: the Faults test refuses them without their required
    // keys.
    EXPECT_EQ(read_ok<map::Report>("[]"), r);
    // A key the report does not have, such as a hand-written orientation, is
    // skipped with its value.
    EXPECT_EQ(read_ok<map::Report>(R"({"orientation":"landscape","pageSize":{"w":[1,2]}})"), r);
    // Every key is written, nones as null.
    EXPECT_EQ(to_text(r), kDefaultReport);

    map::Report named = r;
    named.name = "Only a name";
    EXPECT_EQ(read_ok<map::Report>(R"(["Only a name"])"), named);
}

TEST(DocReport, ArrayFormFillsKeysInOrder) {
    // Sixteen values for the sixteen keys, with the nested records in array form too: a statistic
    // is field then kind, the chart is category then value, and a section starts with its tag. No
    // names go with the values, so moving a field in the record changes what such an array means.
    const map::Report r = read_ok<map::Report>(
        R"(["n","t","l","w",true,100,200,["a"],["g"],"s",true,[["a","sum"]],"p","att",["c","v"],)"
        R"([["related","R"]]])");
    // Each value set below differs from its default, so one that the reader drops cannot pass
    // unseen.
    map::Report want;
    want.name = "n";
    want.title = "t";
    want.layer = "l";
    want.where = "w";
    want.selected_only = true;
    want.width = 100;
    want.height = 200;
    want.fields = {"a"};
    want.groups = {"g"};
    want.sort = "s";
    want.descending = true;
    want.stats = {{"a", map::StatKind::Sum}};
    want.picture_field = "p";
    want.attachments_field = "att";
    want.chart = map::ReportChart{"c", "v"};
    want.sections = {map::Section{map::Section::Related{"R"}}};
    EXPECT_EQ(r, want);
}

TEST(DocReport, NullMeansNoneOnlyWhereAllowed) {
    const map::Report r = read_ok<map::Report>(
        R"({"sort":null,"pictureField":null,"attachmentsField":null,"chart":null})");
    // Null for these four is the same as leaving the key out. Text and list keys refuse it, as the
    // Faults test shows for title, name and fields.
    EXPECT_EQ(r, read_ok<map::Report>("{}"));
    // A float written for a page side that was not finite reads back as NaN
    // (so a saved project always opens again); the report's clean-up then
    // restores the page.
    map::Report nan_width = read_ok<map::Report>(R"({"width":null})");
    // NaN does not equal itself, so an equality test would not do. Reading leaves the width as it
    // is; it takes the call to sanitize to bring back the default.
    EXPECT_TRUE(std::isnan(nan_width.width));
    nan_width.sanitize();
    EXPECT_EQ(nan_width.width, 215.9);
    // A whole number reads as a float, and sizes are not limited by reading.
    EXPECT_EQ(read_ok<map::Report>(R"({"width":5})").width, 5.0);

    // Leaving out the chart's value gives a chart without a value, not a report without a chart.
    const map::Report chart = read_ok<map::Report>(R"({"chart":{"category":"type"}})");
    EXPECT_EQ(chart.chart, (map::ReportChart{"type", std::nullopt}));
    // In array form one element is enough, but an empty array is refused because the category is
    // required.
    EXPECT_EQ(read_ok<map::Report>(R"({"chart":["type"]})").chart, chart.chart);
}

TEST(DocReport, StatisticsReadInEveryForm) {
    // Three forms in one list: an array; an object with its keys the other way round and the kind
    // as an object holding null; and an object whose unknown key x is skipped. The order of the
    // list is kept.
    const map::Report r = read_ok<map::Report>(
        R"({"stats":[["amount","sum"],{"kind":{"max":null},"field":"b"},{"field":"c","kind":"mean","x":1}]})");
    EXPECT_EQ(r.stats, (std::vector<map::Stat>{{"amount", map::StatKind::Sum},
                                               {"b", map::StatKind::Max},
                                               {"c", map::StatKind::Mean}}));
}

TEST(DocReport, SectionTagMayStandAnywhere) {
    const auto first =
        read_ok<map::Section>(R"({"kind":"page","title":"T","text":"x","end":true})");
    const auto last = read_ok<map::Section>(R"({"title":"T","text":"x","end":true,"kind":"page"})");
    // The variant is not known until `kind` is met, so the title before it has to be held until
    // then. The unknown key after it must be skipped together with its nested value.
    const auto middle = read_ok<map::Section>(
        R"({"title":"T","kind":"page","extra":[{"k":1}],"text":"x","end":true})");
    EXPECT_EQ(first, page_section("T", "x", true));
    EXPECT_EQ(last, first);
    EXPECT_EQ(middle, first);

    // Without `end` a page comes before the records.
    EXPECT_EQ(read_ok<map::Section>(R"({"text":"x","title":"T","kind":"page"})"),
              page_section("T", "x", false));
    // Keys with a default may be left out: `fields` becomes an empty list here and `end` becomes
    // false for the layout below. A page's title and text have no default.
    EXPECT_EQ(read_ok<map::Section>(R"({"kind":"subreport","relationship":"r"})"),
              (map::Section{map::Section::Subreport{"r", {}}}));
    EXPECT_EQ(read_ok<map::Section>(R"({"layout":"L","kind":"layout"})"),
              (map::Section{map::Section::Layout{"L", false}}));
    // The array form: tag first, then the values in key order.
    EXPECT_EQ(read_ok<map::Section>(R"(["related","Other"])"),
              (map::Section{map::Section::Related{"Other"}}));
    EXPECT_EQ(read_ok<map::Section>(R"(["page","T","x"])"), page_section("T", "x", false));
    EXPECT_EQ(read_ok<map::Section>(R"(["subreport","r",["a","b"]])"),
              (map::Section{map::Section::Subreport{"r", {"a", "b"}}}));
}

// Names are case-sensitive, so Count and Page are refused. One value too many is reported in two
// ways: the seventeenth in a report array is trailing characters at its own column, while a
// section array gives its length without the tag, so a page with four values says 4 against 3.
TEST(DocReport, Faults) {
    // The columns show who places a section fault. The list's opening bracket is column 13. A
    // 24-character object without `kind` is faulted at its own closing brace, 13 + 24 = 37. A
    // 27-character page without `text` is faulted just past the object, at the list's closing
    // bracket, 13 + 27 + 1 = 41. Broken syntax such as tru keeps the column where reading stopped,
    // 61.
    expect_faults<map::Report>({
        {R"({"stats":[{"field":"a"}]})", "missing field `kind` at line 1 column 23"},
        {R"({"stats":[{"kind":"sum"}]})", "missing field `field` at line 1 column 24"},
        {R"({"stats":[{}]})", "missing field `field` at line 1 column 12"},
        {R"({"stats":[{"field":"a","kind":"median"}]})",
         "unknown variant `median`, expected one of `count`, `sum`, `mean`, `min`, `max` at line 1 "
         "column 38"},
        {R"({"stats":[{"field":"a","kind":"Count"}]})",
         "unknown variant `Count`, expected one of `count`, `sum`, `mean`, `min`, `max` at line 1 "
         "column 37"},
        {R"({"stats":[{"field":"a","kind":{"max":true}}]})",
         "invalid type: boolean `true`, expected unit at line 1 column 41"},
        {R"({"stats":[["a"]]})",
         "invalid length 1, expected struct Stat with 2 elements at line 1 column 15"},
        {R"({"chart":{"value":"x"}})", "missing field `category` at line 1 column 22"},
        {R"({"chart":[]})",
         "invalid length 0, expected struct ReportChart with 2 elements at line 1 column 11"},
        {R"({"title":null})", "invalid type: null, expected a string at line 1 column 13"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"fields":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"width":"wide"})", "invalid type: string \"wide\", expected f64 at line 1 column 15"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {"5", "invalid type: integer `5`, expected struct Report at line 1 column 1"},
        {R"(["n","t","l","w",true,1,2,[],[],null,true,[],null,null,null,[],0])",
         "trailing characters at line 1 column 64"},
        // Sections: faults of the tagged object itself name their place in it;
        // faults of the variant's keys are placed by the enclosing list.
        {R"({"sections":[{"title":"a","text":"b"}]})", "missing field `kind` at line 1 column 37"},
        {R"({"sections":[{"kind":"page","title":"a"}]})",
         "missing field `text` at line 1 column 41"},
        {R"({"sections":[{"kind":"page"}, {"kind":"related","report":"x"}]})",
         "missing field `title` at line 1 column 30"},
        {R"({"sections":[{"kind":"Page"}]})",
         "unknown variant `Page`, expected one of `page`, `layout`, `related`, `subreport` at line "
         "1 column 27"},
        {R"({"sections":[{"layout":"x","kind":"LAYOUT"}]})",
         "unknown variant `LAYOUT`, expected one of `page`, `layout`, `related`, `subreport` at "
         "line 1 column 42"},
        {R"({"sections":["related"]})",
         "invalid type: string \"related\", expected internally tagged enum Section at line 1 "
         "column 22"},
        {R"({"sections":[null]})",
         "invalid type: null, expected internally tagged enum Section at line 1 column 17"},
        {R"({"sections":[{"kind":5}]})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 22"},
        {R"({"sections":[{"kind":"page","kind":"page"}]})",
         "duplicate field `kind` at line 1 column 34"},
        {R"({"sections":[{"kind":"related","report":"a","report":"b"}]})",
         "duplicate field `report` at line 1 column 58"},
        {R"({"sections":[{"kind":"page","title":"a","text":"b","end":"yes"}]})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 64"},
        {R"({"sections":[{"kind":"subreport","relationship":"r","fields":[1]}]})",
         "invalid type: integer `1`, expected a string at line 1 column 66"},
        {R"({"sections":[{"kind":"related","report":null}]})",
         "invalid type: null, expected a string at line 1 column 46"},
        {R"({"sections":[[]]})", "missing field `kind` at line 1 column 15"},
        {R"({"sections":[["related","Other","extra"]]})",
         "invalid length 2, expected 1 element in sequence at line 1 column 41"},
        {R"({"sections":[["layout"]]})",
         "invalid length 0, expected struct variant Section::Layout with 2 elements at line 1 "
         "column 24"},
        {R"({"sections":[["page","t","x",false,1]]})",
         "invalid length 4, expected 3 elements in sequence at line 1 column 38"},
        {R"({"sections":[{"kind":"page","title":"a","text":"b","end":tru}]})",
         "expected ident at line 1 column 61"},
    });
}

TEST(DocReport, GoldenCompactAndIndented) {
    expect_golden<map::Report>(kGoldenReport);
    const map::Report r = read_ok<map::Report>(kGoldenReport);
    // Stops the test if the count is wrong, since the next line indexes the list.
    ASSERT_EQ(r.sections.size(), 4u);
    // The escape in the saved text has become a real line break in the string.
    EXPECT_EQ(r.sections[0], page_section("Intro", "Hello\nworld", false));
    EXPECT_EQ(r.stats.size(), 5u);
    EXPECT_EQ(r.stats[4].kind, map::StatKind::Max);

    // A report file is the same record, indented.
    const std::string indented = to_text(r, Style::Indented);
    // Space between tokens means nothing to the reader, so both styles give the same report.
    EXPECT_EQ(read_ok<map::Report>(indented), r);
    const map::Report small = read_ok<map::Report>(
        R"({"name":"R","stats":[{"field":"a","kind":"sum"}],"sections":[{"kind":"related","report":"X"}]})");
    // Fixes the indented layout: two spaces a level, a space after each colon, an empty list kept
    // on one line, and no line break after the last brace. Keys missing from the input are written
    // with their defaults, as in the compact form.
    EXPECT_EQ(to_text(small, Style::Indented),
              "{\n"
              "  \"name\": \"R\",\n"
              "  \"title\": \"\",\n"
              "  \"layer\": \"\",\n"
              "  \"where\": \"\",\n"
              "  \"selectedOnly\": false,\n"
              "  \"width\": 215.9,\n"
              "  \"height\": 279.4,\n"
              "  \"fields\": [],\n"
              "  \"groups\": [],\n"
              "  \"sort\": null,\n"
              "  \"descending\": false,\n"
              "  \"stats\": [\n"
              "    {\n"
              "      \"field\": \"a\",\n"
              "      \"kind\": \"sum\"\n"
              "    }\n"
              "  ],\n"
              "  \"pictureField\": null,\n"
              "  \"attachmentsField\": null,\n"
              "  \"chart\": null,\n"
              "  \"sections\": [\n"
              "    {\n"
              "      \"kind\": \"related\",\n"
              "      \"report\": \"X\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(DocReport, EveryVariantRoundTrips) {
    map::Report r;
    r.name = "All";
    r.width = 100.25;
    // Set but empty, which must come back as set; written as null it would be lost.
    r.sort = "";
    r.picture_field = "pic";
    r.attachments_field = "docs";
    r.chart = map::ReportChart{"c", "v"};
    r.stats = {{"x", map::StatKind::Count}, {"y", map::StatKind::Min}};
    // The page's title and text are empty but required, so the writer must still put them out or
    // the page would not read back.
    r.sections = {page_section("", "", true), map::Section{map::Section::Layout{"L", false}},
                  map::Section{map::Section::Related{"R"}},
                  map::Section{map::Section::Subreport{"rel", {"f"}}}};
    expect_round_trip(r);
    // Covers the four optionals as none, since the report above has them all set.
    expect_round_trip(map::Report{});
    // The template keeps only page sections, and writes like any report.
    expect_round_trip(r.as_template());
}

}  // namespace doc_report_test
}  // namespace orvella::base::record
