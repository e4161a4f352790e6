// The saved form of presentations: defaults, tagged page kinds (tag anywhere,
// array form), exact faults and the golden compact and indented texts.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/project/doc_report.hpp"
#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_presentation_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;

// Holds all four page kinds, and video both with a null poster and with a string. The text has to
// be exactly what the writer gives: fields in their fixed order, defaults written out, and whole
// numbers with a fraction, as in 254.0. The fractions used, such as 142.875 and 40.25, are exact
// in binary, so comparing with == is sound.
constexpr std::string_view kGoldenPresentation =
    R"({"name":"Tour","width":254.0,"height":142.875,"pages":[)"
    R"({"title":"Start","kind":{"type":"map","map":"World","center":{"x":-3.5,"y":40.25},"widthM":1500000.0},)"
    R"("notes":"Say hello","seconds":5.0},)"
    R"({"title":"","kind":{"type":"blank","text":"Thanks","background":[0,0,0,255]},"notes":"","seconds":2.5},)"
    R"({"title":"Pic","kind":{"type":"image","image":"iVBORw0KGgo=","caption":"A picture"},"notes":"",)"
    R"("seconds":10.0},)"
    R"({"title":"Clip","kind":{"type":"video","source":"https://example.com/v.mp4","poster":null,"caption":""},)"
    R"("notes":"","seconds":30.0},)"
    R"({"title":"Clip 2","kind":{"type":"video","source":"v.mp4","poster":"/9j/","caption":"c"},)"
    R"("notes":"n","seconds":0.5}]})";

// Wraps one alternative, taken by value and moved, into a PageKind, so the tests can compare whole
// kinds with == instead of unpacking the variant.
map::PageKind kind_of(auto variant) {
    return map::PageKind{std::move(variant)};
}

TEST(DocPresentation, EmptyFormsReadAsANewPresentation) {
    // The name defaults to "Presentation" rather than to an empty string as in a notebook, so an
    // empty object and an empty array both give a titled, sized presentation without pages.
    const auto p = read_ok<map::Presentation>("{}");
    EXPECT_EQ(p.name, "Presentation");
    EXPECT_EQ(p.width, 254.0);
    EXPECT_EQ(p.height, 142.875);
    EXPECT_TRUE(p.pages.empty());
    EXPECT_EQ(read_ok<map::Presentation>("[]"), p);
    EXPECT_EQ(to_text(p), R"({"name":"Presentation","width":254.0,"height":142.875,"pages":[]})");
    // The integer 100 is accepted for a floating-point field, and height and pages, left off the
    // end, take their defaults.
    EXPECT_EQ(read_ok<map::Presentation>(R"(["P",100])").width, 100.0);

    // A page holding only its kind takes every other default.
    const auto page =
        read_ok<map::Page>(R"({"kind":{"type":"blank","background":[255,255,255,255]}})");
    EXPECT_EQ(page.title, "");
    EXPECT_EQ(page.notes, "");
    EXPECT_EQ(page.seconds, 5.0);
    EXPECT_EQ(page.kind, kind_of(map::PageKind::Blank{"", map::Color::rgba(255, 255, 255, 255)}));
    // The positional order is title, kind, notes, seconds. The title has to be given, even if
    // empty, to reach the required kind in second place.
    EXPECT_EQ(read_ok<map::Page>(R"(["", {"type":"blank","background":[255,255,255,255]}])"), page);
}

TEST(DocPresentation, PageKindTagMayStandAnywhere) {
    const map::PageKind want = kind_of(map::PageKind::Map{"World", {10, 50}, 2000});
    // Fields met before the tag have to be held until the type is known, as in the second and
    // third texts. The third also has an unknown key, zoom, which is read over. In the array form
    // the tag has to come first, followed by the variant's fields in order.
    for (const char* text : {
             R"({"type":"map","map":"World","center":{"x":10,"y":50},"widthM":2000})",
             R"({"map":"World","center":{"x":10,"y":50},"widthM":2000,"type":"map"})",
             R"({"map":"World","zoom":3,"type":"map","center":[10,50],"widthM":2000.0})",
             R"(["map","World",{"x":10,"y":50},2000])",
             R"(["map","World",[10,50],2000])",
         }) {
        EXPECT_EQ(read_ok<map::PageKind>(text), want) << text;
    }
    // The centre is written back in its object form, the tag first.
    EXPECT_EQ(to_text(want),
              R"({"type":"map","map":"World","center":{"x":10.0,"y":50.0},"widthM":2000.0})");

    // After the tag come text and then background, the order in which the writer puts them too.
    EXPECT_EQ(read_ok<map::PageKind>(R"(["blank","title",[0,0,0,255]])"),
              kind_of(map::PageKind::Blank{"title", map::Color::rgba(0, 0, 0, 255)}));
    // Here the colour comes before the tag, and the absent text becomes an empty string.
    EXPECT_EQ(read_ok<map::PageKind>(R"({"background":[1,2,3,4],"type":"blank"})"),
              kind_of(map::PageKind::Blank{"", map::Color::rgba(1, 2, 3, 4)}));
    EXPECT_EQ(read_ok<map::PageKind>(R"({"type":"image","image":"AAAA"})"),
              kind_of(map::PageKind::Image{"AAAA", ""}));

    // A missing poster and a null poster both read as nullopt. The writer then puts poster as
    // null, unlike a notebook cell's output, whose key is dropped.
    const map::PageKind video = kind_of(map::PageKind::Video{"v.mp4", std::nullopt, ""});
    EXPECT_EQ(read_ok<map::PageKind>(R"({"type":"video","source":"v.mp4"})"), video);
    EXPECT_EQ(read_ok<map::PageKind>(R"({"poster":null,"type":"video","source":"v.mp4"})"), video);
    EXPECT_EQ(to_text(video), R"({"type":"video","source":"v.mp4","poster":null,"caption":""})");
}

TEST(DocPresentation, NonFiniteNumbersReopen) {
    // The writer gives null for a number that is not finite; it reads back as
    // NaN and the presentation's clean-up brings it into range.
    map::Presentation p;
    // Infinity and NaN are both written as null, so the difference is lost: this width comes back
    // as NaN, not as infinity.
    p.width = std::numeric_limits<double>::infinity();
    map::Page page;
    page.seconds = std::numeric_limits<double>::quiet_NaN();
    page.kind = kind_of(map::PageKind::Map{"M", {0, 0}, std::numeric_limits<double>::quiet_NaN()});
    p.pages.push_back(page);
    const std::string text = to_text(p);
    EXPECT_EQ(
        text,
        R"({"name":"Presentation","width":null,"height":142.875,"pages":[{"title":"",)"
        R"("kind":{"type":"map","map":"M","center":{"x":0.0,"y":0.0},"widthM":null},"notes":"",)"
        R"("seconds":null}]})");
    auto back = read_ok<map::Presentation>(text);
    // NaN compares unequal to itself, so isnan is used and the reopened presentation cannot be
    // compared whole with the first one.
    EXPECT_TRUE(std::isnan(back.width));
    EXPECT_TRUE(std::isnan(std::get<map::PageKind::Map>(back.pages[0].kind.value).width_m));
    // Must come after the NaN checks, since it changes the presentation in place. NaN has no
    // nearest limit, so a fixed value replaces it: 254 for the width and 5 for the seconds, their
    // defaults, and 4e7 for the map width.
    back.sanitize();
    EXPECT_EQ(back.width, 254.0);
    EXPECT_EQ(back.pages[0].seconds, 5.0);
    EXPECT_EQ(std::get<map::PageKind::Map>(back.pages[0].kind.value).width_m, 4e7);

    // Reading limits nothing: the clean-up does.
    auto big = read_ok<map::Presentation>(
        R"({"width":10,"height":9000,"pages":[[ "", ["blank","",[0,0,0,0]], "", 0.1]]})");
    // Checked before the clean-up to show that reading kept the values as given.
    EXPECT_EQ(big.width, 10.0);
    EXPECT_EQ(big.height, 9000.0);
    big.sanitize();
    // Finite values move to the nearest limit instead of back to the default: 10 rises to 50, 9000
    // drops to 2000, and 0.1 seconds rises to 0.5.
    EXPECT_EQ(big.width, 50.0);
    EXPECT_EQ(big.height, 2000.0);
    EXPECT_EQ(big.pages[0].seconds, 0.5);
}

TEST(DocPresentation, Faults) {
    // Kept as a std::string so that the rows below can join it to literals with +.
    const std::string names = "expected one of `map`, `blank`, `image`, `video`";
    // Position tells when a fault was found. A missing, unknown or repeated tag is reported on the
    // spot: the second type ends at column 40. Faults in a variant's own fields appear after the
    // whole kind has been read, at the brace closing the page: with source given twice, the kind
    // ends at column 60 and the fault is at 61. In an array that ends too early, the length is the
    // index of the first required element not found, so an empty page array gives 1, the place of
    // kind. Lengths inside a kind leave out the tag.
    expect_faults<map::Presentation>({
        {R"({"pages":[{"title":"x"}]})", "missing field `kind` at line 1 column 23"},
        {R"({"pages":[[]]})",
         "invalid length 1, expected struct Page with 4 elements at line 1 column 12"},
        {R"({"pages":[["t"]]})",
         "invalid length 1, expected struct Page with 4 elements at line 1 column 15"},
        {R"({"pages":[{"kind":{"map":"M"}}]})", "missing field `type` at line 1 column 29"},
        {R"({"pages":[{"kind":[]}]})", "missing field `type` at line 1 column 20"},
        {R"({"pages":[{"kind":{"type":"Map"}}]})",
         "unknown variant `Map`, " + names + " at line 1 column 31"},
        {R"({"pages":[{"kind":{"type":"MAP"}}]})",
         "unknown variant `MAP`, " + names + " at line 1 column 31"},
        {R"({"pages":[{"kind":"blank"}]})",
         "invalid type: string \"blank\", expected internally tagged enum PageKind at line 1 "
         "column 25"},
        {R"({"pages":[{"kind":null}]})",
         "invalid type: null, expected internally tagged enum PageKind at line 1 column 22"},
        {R"({"pages":[{"kind":{"type":"blank","type":"blank"}}]})",
         "duplicate field `type` at line 1 column 40"},
        {R"({"pages":[{"kind":{"type":"map","map":"Map","center":[10,50]}}]})",
         "missing field `widthM` at line 1 column 62"},
        {R"({"pages":[{"kind":{"type":"map","map":"Map","center":{"x":10},"widthM":1}}]})",
         "missing field `y` at line 1 column 74"},
        {R"({"pages":[{"kind":{"type":"map","map":"Map","center":[10,50,0],"widthM":1}}]})",
         "invalid length 3, expected 2 elements in sequence at line 1 column 75"},
        {R"({"pages":[{"kind":{"type":"map","map":"Map","center":[10],"widthM":1}}]})",
         "invalid length 1, expected struct Coord with 2 elements at line 1 column 70"},
        {R"({"pages":[{"kind":["map","M",[0,0],1,5]}]})",
         "invalid length 4, expected 3 elements in sequence at line 1 column 40"},
        {R"({"pages":[{"kind":["map","M"]}]})",
         "invalid length 1, expected struct variant PageKind::Map with 3 elements at line 1 column "
         "30"},
        {R"({"pages":[{"kind":{"type":"blank","text":"x"}}]})",
         "missing field `background` at line 1 column 46"},
        {R"({"pages":[{"kind":{"type":"blank","text":null,"background":[0,0,0,255]}}]})",
         "invalid type: null, expected a string at line 1 column 72"},
        {R"({"pages":[{"kind":{"type":"blank","background":"#FFFFFF"}}]})",
         "invalid type: string \"#FFFFFF\", expected an array of length 4 at line 1 column 58"},
        {R"({"pages":[{"kind":{"type":"blank","background":[255,255,255]}}]})",
         "invalid length 3, expected an array of length 4 at line 1 column 62"},
        {R"({"pages":[{"kind":{"type":"blank","background":[1,2,3,4,5]}}]})",
         "invalid length 5, expected 4 elements in sequence at line 1 column 60"},
        {R"({"pages":[{"kind":{"type":"blank","background":[0,0,300,0]}}]})",
         "invalid value: integer `300`, expected u8 at line 1 column 60"},
        {R"({"pages":[{"kind":{"type":"image","caption":"c"}}]})",
         "missing field `image` at line 1 column 49"},
        {R"({"pages":[{"kind":{"type":"video","poster":5,"source":"v"}}]})",
         "invalid type: integer `5`, expected a string at line 1 column 59"},
        {R"({"pages":[{"kind":{"type":"video","source":"a","source":"b"}}]})",
         "duplicate field `source` at line 1 column 61"},
        {R"({"pages":[{"kind":{"type":"map","map":"M","center":[0,0],"widthM":1}},{"kind":{"type":"x"}}]})",
         "unknown variant `x`, " + names + " at line 1 column 89"},
        {R"({"pages":[{"seconds":"5","kind":["image","a"]}]})",
         "invalid type: string \"5\", expected f64 at line 1 column 24"},
    });
}

// What a page kind puts aside stays small, and the faults are those of
// reading it whole: a long tail of values is counted, repeats of a key and
// keys no variant has are read over.
TEST(DocPresentation, LongOrRepeatedPageKindsKeepTheirFaults) {
    std::string tail;
    // Together with the name, the centre and the width this makes 3 + 10000 = 10003 values after
    // the tag, the length named in the fault. The surplus has to be counted to its end, not
    // refused at the fourth value.
    for (int i = 0; i < 10000; ++i) tail += ",0";
    const std::string long_array = R"({"pages":[{"kind":["map","M",[0,0],1)" + tail + "]}]}";
    auto r = from_text<map::Presentation>(long_array);
    // Stops the test here if the read succeeds, because error() is used next.
    ASSERT_FALSE(r);
    // The text ends in the page's brace, the array's bracket and the outer brace, so size() - 2 is
    // the 1-based column of the page's closing brace, where faults in a kind's fields are
    // reported.
    EXPECT_EQ(r.error(), "invalid length 10003, expected 3 elements in sequence at line 1 column " +
                             std::to_string(long_array.size() - 2));
    std::string repeats = R"({"pages":[{"kind":{"type":"blank","background":[0,0,0,255])";
    // note belongs to no variant and may repeat freely; text is a field of blank, so its second
    // appearance is the fault. It is still reported at the page's end, after all 1000 rounds have
    // been read.
    for (int i = 0; i < 1000; ++i) repeats += R"(,"note":[1],"text":"a")";
    repeats += "}}]}";
    r = from_text<map::Presentation>(repeats);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "duplicate field `text` at line 1 column " + std::to_string(repeats.size() - 2));
    // Values read over still count against the nesting limit.
    const std::string deep =
        R"({"pages":[{"kind":{"type":"blank","background":[0,0,0,255],"note":)" +
        std::string(130, '[') + std::string(130, ']') + "}}]}";
    // The brackets are balanced and note is an unknown key, so depth is the one thing wrong with
    // this text. The 130 arrays sit inside four outer levels: presentation, page list, page and
    // kind.
    r = from_text<map::Presentation>(deep);
    ASSERT_FALSE(r);
    // Looks for the phrase alone, so the test does not depend on the column at which the limit is
    // met.
    EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
}

TEST(DocPresentation, ReadsFromAParsedValue) {
    // A parsed object gives its keys in sorted order, so image arrives before type whatever the
    // text said. Reading kinds from a value therefore relies on the tag being accepted after other
    // fields.
    const auto page = from_value<map::Page>(
        nlohmann::json::parse(R"({"kind":{"type":"image","image":"QUJD"},"title":"t"})"));
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->kind, kind_of(map::PageKind::Image{"QUJD", ""}));
    const auto bad = from_value<map::Page>(nlohmann::json::parse(R"({"kind":{"type":"image"}})"));
    ASSERT_FALSE(bad);
    // The message is the one the text reader gives, without a line and column, as a parsed value
    // no longer has them.
    EXPECT_EQ(bad.error(), "missing field `image`");
}

TEST(DocPresentation, GoldenCompactAndIndented) {
    expect_golden<map::Presentation>(kGoldenPresentation);
    const auto p = read_ok<map::Presentation>(kGoldenPresentation);
    // An ASSERT, because pages[0] and pages[4] are indexed below and would be out of range in a
    // shorter list.
    ASSERT_EQ(p.pages.size(), 5u);
    EXPECT_EQ(p.pages[0].kind, kind_of(map::PageKind::Map{"World", {-3.5, 40.25}, 1500000}));
    EXPECT_EQ(p.pages[4].kind, kind_of(map::PageKind::Video{"v.mp4", std::string("/9j/"), "c"}));

    // A presentation file is the same record, indented.
    const std::string indented = to_text(p, Style::Indented);
    EXPECT_EQ(read_ok<map::Presentation>(indented), p);
    // One page with most fields left at their defaults keeps the expected text short, yet covers
    // nesting from the presentation through the page list and the page to its kind.
    map::Presentation small;
    small.name = "S";
    map::Page page;
    page.kind = kind_of(map::PageKind::Image{"AA==", "cap"});
    small.pages.push_back(page);
    // Two spaces per level, one space after each colon and no newline after the last brace. The
    // comparison is exact, so a change in any of these shows up here.
    EXPECT_EQ(to_text(small, Style::Indented),
              "{\n"
              "  \"name\": \"S\",\n"
              "  \"width\": 254.0,\n"
              "  \"height\": 142.875,\n"
              "  \"pages\": [\n"
              "    {\n"
              "      \"title\": \"\",\n"
              "      \"kind\": {\n"
              "        \"type\": \"image\",\n"
              "        \"image\": \"AA==\",\n"
              "        \"caption\": \"cap\"\n"
              "      },\n"
              "      \"notes\": \"\",\n"
              "      \"seconds\": 5.0\n"
              "    }\n"
              "  ]\n"
              "}");
    // Covers a presentation built in code as well as one that came from text, so fields left at
    // their defaults are also sent through writing and reading.
    expect_round_trip(small);
    expect_round_trip(p);
}

}  // namespace doc_presentation_test
}  // namespace orvella::base::record
