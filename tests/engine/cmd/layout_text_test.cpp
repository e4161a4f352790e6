// The texts of publication pages: lists of texts, capitals around
// placeholders, graticule steps and their texts, the coordinate-system
// names, placeholder samples, and wrapping measured with the real fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cmd/layout.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "map/projection/projection.hpp"
#include "render/layout/page.hpp"
#include "render/text/layout.hpp"
#include "render/text/measure.hpp"

namespace orvella::engine {
namespace layout_text_test {

using nlohmann::json;
using Lines = std::vector<std::string>;
using layout::MapTokens;
using layout::TextSamples;

// Stands for a missing coordinate in the graticule cases. Every ordered comparison with it is
// false, so the order in which the step's code compares the sides shows in the result.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- lists of texts ----

TEST(LayoutText, ReadTextList) {
    // A case expects either an error or a value. With no error, texts tells two outcomes apart:
    // nullopt for a key that is missing or null, and an empty list for a list given without
    // entries.
    struct Case {
        json params;
        std::optional<Lines> texts;
        std::string error;  // empty: no error
    };
    const std::string long_text(2500, 'x');
    // Each é takes two bytes in UTF-8, so this text has 2001 characters but 2003 bytes. The case
    // below expects 1999 letters and one whole é, which shows that the limit of 2000 counts
    // characters and that a cut never splits one.
    const std::string long_accented = std::string(1999, 'a') + "éé";
    // One entry past the limit, paired with the list of 50 below. Too many texts are an error,
    // while a text that is too long is cut without one.
    const json many = std::vector<std::string>(51, "s");
    const json fifty = std::vector<std::string>(50, "s");
    // The two messages differ by where the fault lies: a value of the wrong kind or a list that is
    // too long names the limit of 50, while a list with an entry that is not a text does not.
    // Parameters that are not an object, such as an array, read as if the key were absent.
    const std::vector<Case> cases = {
        {{{"sources", "Natural Earth"}}, Lines{"Natural Earth"}, ""},
        {{{"sources", {"a", "b", "a"}}}, Lines{"a", "b", "a"}, ""},
        {{{"sources", json::array()}}, Lines{}, ""},
        {{{"sources", fifty}}, Lines(50, "s"), ""},
        {{{"sources", nullptr}}, std::nullopt, ""},
        {json::object(), std::nullopt, ""},
        {json::array(), std::nullopt, ""},
        {{{"sources", long_text}}, Lines{std::string(2000, 'x')}, ""},
        {{{"sources", json::array({long_accented})}}, Lines{std::string(1999, 'a') + "é"}, ""},
        {{{"sources", many}}, std::nullopt, "sources is a text or a list of up to 50 texts"},
        {{{"sources", {"a", 3}}}, std::nullopt, "sources is a text or a list of texts"},
        {{{"sources", {"a", nullptr}}}, std::nullopt, "sources is a text or a list of texts"},
        {{{"sources", 3}}, std::nullopt, "sources is a text or a list of up to 50 texts"},
        {{{"sources", true}}, std::nullopt, "sources is a text or a list of up to 50 texts"},
        {{{"sources", json::object({{"a", "b"}})}},
         std::nullopt,
         "sources is a text or a list of up to 50 texts"},
    };
    for (const auto& c : cases) {
        const auto r = layout::read_text_list(c.params, "sources");
        if (!c.error.empty()) {
            // The fatal form leaves the test here, so error() is not read from a result that holds
            // a value.
            ASSERT_FALSE(r) << c.params.dump();
            EXPECT_EQ(r.error(), c.error) << c.params.dump();
            continue;
        }
        ASSERT_TRUE(r) << c.params.dump() << ": " << r.error();
        // Compares the optional itself, so an empty list in place of nullopt would fail.
        EXPECT_EQ(*r, c.texts) << c.params.dump();
    }
    // The key names the message.
    const auto r = layout::read_text_list(json{{"reference", 1}}, "reference");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "reference is a text or a list of up to 50 texts");
}

// ---- capitals ----

TEST(LayoutText, UppercaseKeepsPlaceholders) {
    struct Case {
        std::string text;
        std::string upper;
    };
    // A placeholder is known by its form, not by a list of names: braces around one or more ASCII
    // letters or digits, so {Grid} and {x1} stay. A hyphen, an accent, an empty pair or a missing
    // brace makes it plain text. In "{a{b}c}" only the inner {b} has the form. Capitals may be
    // longer than the source, as ß becomes SS, so positions in the text and in the result do not
    // match.
    const std::vector<Case> cases = {
        {"Sales {date} and {Grid} map", "SALES {date} AND {Grid} MAP"},
        {"{date}{time}", "{date}{time}"},
        {"in {my-token}", "IN {MY-TOKEN}"},
        {"empty {} pair", "EMPTY {} PAIR"},
        {"open {date", "OPEN {DATE"},
        {"{a{b}c}", "{A{b}C}"},
        {"{x1}y", "{x1}Y"},
        {"{dé}", "{DÉ}"},
        {"Straße", "STRASSE"},
        {"ß{page}ß", "SS{page}SS"},
        {"ﬁeld", "FIELD"},
        {"東京 3", "東京 3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout::uppercase_keeping_placeholders(c.text), c.upper) << c.text;
    }
}

// ---- graticule steps and their texts ----

TEST(LayoutText, GraticuleStep) {
    // The extent is west, south, east, north in degrees, so the sides are [2] - [0] and [3] - [1].
    struct Case {
        std::array<double, 4> extent;
        double step;
    };
    // The longer side decides, and the cases fit the smallest step that parts it into five or
    // fewer: 75 / 15 is 5 and gives 15, while 0.051 / 0.01 is 5.1 and moves on to 0.02. For 1 by
    // 2.4 it is the height that counts, 2.4 / 0.5 = 4.8. Reversed extents have negative sides and
    // get the finest step here. A NaN height leaves the width of 3 in charge, but a NaN width
    // gives 30 although the height is 20.
    const std::vector<Case> cases = {
        {{0, 0, 0.04, 0.03}, 0.01}, {{0, 0, 0.051, 0.03}, 0.02}, {{0, 0, 3, 2}, 1},
        {{-10, 40, 30, 60}, 10},    {{0, 0, 100, 10}, 30},       {{0, 0, 75, 10}, 15},
        {{0, 0, 1, 2.4}, 0.5},      {{10, 0, 0, 5}, 0.01},       {{0, 5, 5, 0}, 0.01},
        {{0, 0, 3, kNaN}, 1},       {{kNaN, 0, 3, 20}, 30},
    };
    for (const auto& c : cases) {
        // Compared exactly, so the step has to be the same double as the literal; a value that
        // picked up a rounding error on the way would fail.
        EXPECT_EQ(layout::graticule_step(c.extent), c.step)
            << c.extent[0] << " " << c.extent[1] << " " << c.extent[2] << " " << c.extent[3];
    }
}

// From one degree up the text is in decimal degrees, below that in minutes and seconds with zero
// parts left out. For 0.025 that is 1.5 minutes, so 1′30″; for 0.02 it is 72 seconds, so 1′12″. A
// value like 1/240 has no exact binary form, so the seconds must be rounded to come out as a plain
// 15″.
TEST(LayoutText, GridInterval) {
    struct Case {
        double step;
        std::string text;
    };
    const std::vector<Case> cases = {
        {2, "2°"},          {2.5, "2.5°"}, {1, "1°"},       {30, "30°"},
        {0.5, "30′"},       {0.25, "15′"}, {0.1, "6′"},     {0.025, "1′30″"},
        {1.0 / 240, "15″"}, {0.01, "36″"}, {0.02, "1′12″"}, {0.05, "3′"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout::format_grid_interval(c.step), c.text) << c.step;
    }
}

TEST(LayoutText, FillMapTokens) {
    // The members are the projection, the datum and the graticule step in degrees. The step goes
    // in as a number and comes out in the form GridInterval checks, 10.0 as 10°.
    const MapTokens tokens{"UTM zone 33N", "WGS 84", 10.0};
    struct Case {
        std::string text;
        MapTokens tokens;
        std::string filled;
    };
    // Every occurrence of a token is filled, and names match by exact case. {date} is not a map
    // token and has to survive, since it is filled elsewhere or measured by its sample.
    const std::vector<Case> cases = {
        {"{projection} · {grid}", tokens, "UTM zone 33N · 10°"},
        {"Datum: {datum} · Graticule: {grid}", {"", "NAD83", 0.5}, "Datum: NAD83 · Graticule: 30′"},
        {"{projection}{projection}", tokens, "UTM zone 33NUTM zone 33N"},
        // The datum is filled after the projection, in what it put in; the
        // grid's text is not searched again.
        {"{projection}", {"{datum}", "ETRS89", 1}, "ETRS89"},
        {"{datum}", {"P", "{projection}", 1}, "{projection}"},
        {"{Projection} {date}", tokens, "{Projection} {date}"},
        {"", tokens, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout::fill_map_tokens(c.text, c.tokens), c.filled) << c.text;
    }
}

// ---- coordinate systems ----

TEST(LayoutText, DescribeCrsOfTheActiveMap) {
    struct Case {
        map::MapProjection projection;
        std::string projection_text;
        std::string datum;
    };
    using MP = map::MapProjection;
    // EPSG:31976 and EPSG:31977 are neighbours, yet one is zone 22N and the other 17S: the
    // northern run ends and the southern one starts there, so the zone cannot come from a single
    // offset. An unknown text keeps its own name and falls back to WGS 84.
    const std::vector<Case> cases = {
        {MP::custom("EPSG:32633"), "UTM zone 33N", "WGS 84"},
        {MP::custom("EPSG:32733"), "UTM zone 33S", "WGS 84"},
        {MP::custom("epsg:32633"), "UTM zone 33N", "WGS 84"},  // titled EPSG:32633
        {MP::custom("EPSG:31976"), "UTM zone 22N", "SIRGAS 2000"},
        {MP::custom("EPSG:31977"), "UTM zone 17S", "SIRGAS 2000"},
        {MP::custom("EPSG:26910"), "UTM zone 10N", "NAD83"},
        // A sphere of radius 6371000 m.
        {MP::custom("ESRI:53001"), "ESRI:53001", "a sphere"},
        {MP::custom("europeEqualArea"), "Europe Equal Area (ETRS89 LAEA)", "GRS 1980 ellipsoid"},
        {MP::custom("usaAlbers"), "USA Contiguous Albers Equal Area", "NAD83"},
        {MP::custom("robinson"), "Robinson", "WGS 84"},
        // A projection text that cannot be described is its own title.
        {MP::custom("ETRS89 / LAEA Europe"), "LAEA Europe", "ETRS89"},
        {MP::custom("no such thing"), "no such thing", "WGS 84"},
        {MP::web_mercator(), "Web Mercator", "WGS 84"},
        {MP::globe(), "Globe", "WGS 84"},
    };
    for (const auto& c : cases) {
        auto s = std::make_unique<Session>(sample::world_atlas(map::Worldview::Default));
        // Only the projection of the active map changes, and describe_crs must find it through the
        // session. Each case builds its own session, so no projection carries over to the next.
        s->map_mut().first.projection = c.projection;
        const auto [projection, datum] = layout::describe_crs(*s);
        EXPECT_EQ(projection, c.projection_text) << c.projection.id();
        EXPECT_EQ(datum, c.datum) << c.projection.id();
    }
}

// Sources are tried in order: a title with " / " in it, then a title that is an EPSG code from the
// table, then the title as it is with the datum taken from the id. The id matters only in that
// last step.
TEST(LayoutText, DescribeProjectionByTitle) {
    struct Case {
        std::string title;
        std::string id;
        std::string projection;
        std::string datum;
    };
    // Only the first " / " splits, with the outer blanks trimmed, and a slash without spaces does
    // not count. In the table the zone is the code less a base: 32633 - 32600 is 33N, 32760 -
    // 32700 is 60S, 31985 - 31960 is 25S. The codes 32601, 32660, 25828 and 25838 sit at or near
    // the ends of their runs, and 32661 and 26924 lie one past theirs. A plus sign and leading
    // zeros are read as part of the number; a minus, a blank or trailing text is not.
    const std::vector<Case> cases = {
        // The title's own split wins over any code.
        {"WGS 84 / UTM zone 33N", "EPSG:25833", "UTM zone 33N", "WGS 84"},
        {"  ETRS89 / LAEA Europe / x ", "", "LAEA Europe / x", "ETRS89"},
        {"A/B", "", "A/B", "WGS 84"},
        {"EPSG:+32633", "", "UTM zone 33N", "WGS 84"},
        {"EPSG:032633", "", "UTM zone 33N", "WGS 84"},
        {"EPSG:32601", "", "UTM zone 1N", "WGS 84"},
        {"EPSG:32660", "", "UTM zone 60N", "WGS 84"},
        {"EPSG:32760", "", "UTM zone 60S", "WGS 84"},
        {"EPSG:26901", "", "UTM zone 1N", "NAD83"},
        {"EPSG:26923", "", "UTM zone 23N", "NAD83"},
        {"EPSG:25828", "", "UTM zone 28N", "ETRS89"},
        {"EPSG:25838", "", "UTM zone 38N", "ETRS89"},
        {"EPSG:31965", "", "UTM zone 11N", "SIRGAS 2000"},
        {"EPSG:31985", "", "UTM zone 25S", "SIRGAS 2000"},
        {"EPSG:6210", "", "UTM zone 23N", "SIRGAS 2000"},
        {"EPSG:6211", "", "UTM zone 24N", "SIRGAS 2000"},
        {"EPSG:5396", "", "UTM zone 26S", "SIRGAS 2000"},
        // Outside the table, or not the exact form: the title as it is.
        {"EPSG:32661", "EPSG:32661", "EPSG:32661", "WGS 84"},
        {"EPSG:26924", "", "EPSG:26924", "WGS 84"},
        {"EPSG:6212", "", "EPSG:6212", "WGS 84"},
        {"epsg:32633", "", "epsg:32633", "WGS 84"},
        {"EPSG:-32633", "", "EPSG:-32633", "WGS 84"},
        {"EPSG: 32633", "", "EPSG: 32633", "WGS 84"},
        {"EPSG:32633x", "", "EPSG:32633x", "WGS 84"},
        {"EPSG:4294999233", "", "EPSG:4294999233", "WGS 84"},
        {"EPSG:", "", "EPSG:", "WGS 84"},
        // The datum from the projection's PROJ parameters.
        {"Some title", "usaAlbers", "Some title", "NAD83"},
        {"Some title", "ESRI:53001", "Some title", "a sphere"},
    };
    for (const auto& c : cases) {
        const auto [projection, datum] = layout::describe_projection(c.title, c.id);
        EXPECT_EQ(projection, c.projection) << c.title;
        EXPECT_EQ(datum, c.datum) << c.title;
    }
}

// The keys rank as +datum, then +ellps, then +R, wherever they stand in the text, and the first of
// two equal keys wins. Known names are spelled out, such as GRS80; others pass through, such as
// NAD27 or "intl ellipsoid". +R_A is a different key from +R, so it does not make a sphere, and
// with none of the three the answer is WGS 84.
TEST(LayoutText, DatumOfProjText) {
    struct Case {
        std::string proj;
        std::string datum;
    };
    const std::vector<Case> cases = {
        {"+proj=aea +ellps=GRS80 +datum=NAD83 +units=m", "NAD83"},
        {"+proj=aea +datum=NAD83 +ellps=GRS80", "NAD83"},
        {"+proj=tmerc +datum=WGS84", "WGS 84"},
        {"+proj=tmerc +datum=NAD27 +datum=WGS84", "NAD27"},
        {"+proj=tmerc +datum=", ""},
        {"+proj=laea +ellps=GRS80", "GRS 1980 ellipsoid"},
        {"+proj=laea +ellps=WGS84", "WGS 84"},
        {"+proj=tmerc +ellps=intl", "intl ellipsoid"},
        {"+proj=tmerc +ellps=", " ellipsoid"},
        {"+proj=tmerc +R=1 +ellps=bessel", "bessel ellipsoid"},
        {"+proj=eqc +R=6371000 +units=m", "a sphere"},
        {"+proj=mill +R_A +lon_0=0", "WGS 84"},
        {"+proj=merc", "WGS 84"},
        {"", "WGS 84"},
        // Tokens part at any Unicode white space; a key must start a token.
        {"+proj=x\t+datum=NAD27", "NAD27"},
        {"+proj=x\u00a0+datum=NAD27", "NAD27"},
        {"+proj=x+datum=NAD27", "WGS 84"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout::datum_of_proj(c.proj), c.datum) << c.proj;
    }
}

// ---- samples ----

TEST(LayoutText, SampleText) {
    // The map's name and its coordinate system's name are the two samples that vary; the others
    // are fixed patterns of zeros.
    const TextSamples samples{"World", "Web Mercator"};
    struct Case {
        std::string text;
        std::string sample;
    };
    // Wrapping measures these texts in place of values that are not known yet. A name without a
    // sample, or one in other case, stays as written.
    const std::vector<Case> cases = {
        {"Sales {date}", "Sales 0000-00-00"},
        {"{time} {scale}", "00:00 1:10,000,000"},
        {"{page} of {pages}, {layers} layers", "00 of 00, 00 layers"},
        {"at {center}", "at 00.000°S, 000.000°W"},
        {"{map} on {crs}", "World on Web Mercator"},
        {"{pageName} {layout} {projection}", "{pageName} {layout} {projection}"},
        {"{DATE} {date", "{DATE} {date"},
        {"no braces", "no braces"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout::sample_text(c.text, samples), c.sample) << c.text;
    }
}

// ---- wrapping ----

constexpr double kSize = 12.0;

// Gives the width in millimetres, the unit of the wrap widths. The tests below set boxes to
// exactly this value or to the next smaller double, so the arithmetic here must match that of
// wrap_text to the last bit.
double lt_width(const std::string& text, bool bold = false) {
    return render::text::width_cached(text, static_cast<float>(kSize), bold ? 1 : 0) *
           render::layout::kMmPerPx;
}

// Wraps `word` alone to `width` the plain way: the longest prefix that fits,
// character by character, one character at least.
Lines lt_cut(const std::string& word, double width) {
    // Works by bytes, so it is right only for ASCII words such as those used below.
    Lines out;
    std::string rest = word;
    while (rest.size() > 1 && lt_width(rest) > width) {
        // Starting at one byte guarantees progress even when no character fits: "WW" in a box of
        // 0.01 gives "W" and "W". The inner loop stops short of the whole rest, because the outer
        // one has just found that too wide.
        std::size_t take = 1;
        while (take < rest.size() && lt_width(rest.substr(0, take + 1)) <= width) ++take;
        out.push_back(rest.substr(0, take));
        rest.erase(0, take);
    }
    // The rest is never empty for a word that is not, so the last piece always has text.
    out.push_back(rest);
    return out;
}

TEST(LayoutText, WrapLinesAndWhiteSpace) {
    const TextSamples samples{};
    struct Case {
        std::string text;
        Lines lines;
    };
    // A newline ends a line rather than starting one, so a text with a closing newline gains no
    // empty line, "\n" is one empty line and "" is none. A carriage return before the newline goes
    // with it; alone it counts as white space. Runs of white space, the em space included, become
    // one blank and vanish at the ends.
    const std::vector<Case> cases = {
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\n", {"a", "b"}},
        {"", {}},
        {"\n", {""}},
        {"   \t ", {""}},
        {"a   b", {"a b"}},
        {"  a\tb  ", {"a b"}},
        {"a\u2003b", {"a b"}},
        {"a\rb", {"a b"}},
    };
    for (const auto& c : cases) {
        // The box is far wider than any of these texts, so only newlines can part them.
        EXPECT_EQ(layout::wrap_text(c.text, 1000.0, kSize, false, samples), c.lines) << c.text;
    }
}

TEST(LayoutText, WrapBreaksAtMeasuredWidths) {
    const TextSamples samples{};
    const double both = lt_width("ab cd");
    // These conditions keep the cases meaningful with the real fonts: "ab" must still fit once the
    // box is a hair too narrow for "ab cd", and "cd ef" must be too wide for a box that holds
    // either "ab" or "cd".
    ASSERT_GT(both, lt_width("ab"));
    ASSERT_GT(lt_width("cd ef"), std::max(lt_width("ab"), lt_width("cd")));
    struct Case {
        std::string text;
        double width;
        Lines lines;
    };
    // nextafter gives the largest double below the width, so the first two cases pin the
    // comparison as "not wider than" with no tolerance. Lines are filled greedily: with room for
    // "ab cd", only "ef" moves down.
    const std::vector<Case> cases = {
        // A candidate exactly as wide as the box fits.
        {"ab cd", both, {"ab cd"}},
        {"ab cd", std::nextafter(both, 0.0), {"ab", "cd"}},
        {"ab cd ef", lt_width("ab cd ef"), {"ab cd ef"}},
        {"ab cd ef", lt_width("ab cd"), {"ab cd", "ef"}},
        {"ab\ncd ef", std::max(lt_width("ab"), lt_width("cd")), {"ab", "cd", "ef"}},
        // A one-character word is never cut, however narrow the box.
        {"W", 0.01, {"W"}},
        {"W W", 0.01, {"W", "W"}},
        {"WW", 0.01, {"W", "W"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout::wrap_text(c.text, c.width, kSize, false, samples), c.lines)
            << c.text << " in " << c.width;
    }
}

TEST(LayoutText, WrapCutsLongWords) {
    const TextSamples samples{};
    const std::string word = "Wanderungsgeschichtsforschung";
    // Boxes are given as the width of a short text, so they follow the font. "ii" is a narrow box
    // and shows pieces of very few letters.
    for (const std::string box : {"Wand", "Wanderu", "W", "ii"}) {
        const double width = lt_width(box);
        const Lines pieces = lt_cut(word, width);
        // More than one piece proves that the word is really cut, and the pieces.end() - 1 below
        // relies on it.
        ASSERT_GT(pieces.size(), 1u) << box;
        EXPECT_EQ(layout::wrap_text(word, width, kSize, false, samples), pieces) << box;

        // With a line already started, the long word first puts it out; its
        // last piece starts the next line and takes what fits after it.
        Lines expected{"i"};
        expected.insert(expected.end(), pieces.begin(), pieces.end() - 1);
        // Whether the closing "i" joins the last piece depends on the font's widths, so the test
        // measures it instead of fixing one outcome.
        const std::string tail = pieces.back() + " i";
        if (lt_width(tail) <= width) {
            expected.push_back(tail);
        } else {
            expected.push_back(pieces.back());
            expected.push_back("i");
        }
        EXPECT_EQ(layout::wrap_text("i " + word + " i", width, kSize, false, samples), expected)
            << box;
    }
}

TEST(LayoutText, WrapMeasuresPlaceholdersBySamples) {
    const TextSamples samples{"A much longer map name", "Web Mercator"};
    const double drawn = lt_width("Sales 0000-00-00");
    // Were the placeholder measured as written, the text would fit both boxes below. The break in
    // the narrower one therefore proves that the sample is measured, while the lines returned
    // still hold {date}.
    ASSERT_LT(lt_width("Sales {date}"), drawn);
    EXPECT_EQ(layout::wrap_text("Sales {date}", drawn, kSize, false, samples),
              (Lines{"Sales {date}"}));
    EXPECT_EQ(layout::wrap_text("Sales {date}", std::nextafter(drawn, 0.0), kSize, false, samples),
              (Lines{"Sales", "{date}"}));

    const double map_line = lt_width("Map: A much longer map name");
    // The same argument for a sample that comes from the caller: the map's name is longer than
    // {map}, so a box just short of the name must break the line.
    ASSERT_LT(lt_width("Map: {map}"), map_line);
    EXPECT_EQ(layout::wrap_text("Map: {map}", std::nextafter(map_line, 0.0), kSize, false, samples),
              (Lines{"Map:", "{map}"}));

    // Placeholders without a sample are measured as written.
    const double page_name = lt_width("Page {pageName}");
    EXPECT_EQ(layout::wrap_text("Page {pageName}", page_name, kSize, false, samples),
              (Lines{"Page {pageName}"}));
}

TEST(LayoutText, WrapMeasuresBoldAsBold) {
    const TextSamples samples{};
    const double regular = lt_width("Heading text");
    const double bold = lt_width("Heading text", true);
    // Bold has to be wider for the test to tell the two apart. The box of the regular width then
    // holds the text in regular type but not in bold.
    ASSERT_GT(bold, regular);
    EXPECT_EQ(layout::wrap_text("Heading text", regular, kSize, false, samples),
              (Lines{"Heading text"}));
    EXPECT_EQ(layout::wrap_text("Heading text", regular, kSize, true, samples),
              (Lines{"Heading", "text"}));
    EXPECT_EQ(layout::wrap_text("Heading text", bold, kSize, true, samples),
              (Lines{"Heading text"}));
}

TEST(LayoutText, WrapTakesTheFirstLinesAndWords) {
    const TextSamples samples{};
    std::string many_lines;
    // 2001 lines, one more than are kept.
    for (int i = 0; i < 2001; ++i) many_lines += "x\n";
    EXPECT_EQ(layout::wrap_text(many_lines, 1000.0, kSize, false, samples).size(), 2000u);

    std::string many_words;
    // The word at index 5000 is the 5001st, so "last" is the first one past the limit.
    for (int i = 0; i < 5001; ++i) many_words += i == 5000 ? "last " : "a ";
    // The width rules out any break, leaving the word limit as the only thing that can shorten the
    // result.
    const Lines lines = layout::wrap_text(many_words, 1e9, kSize, false, samples);
    ASSERT_EQ(lines.size(), 1u);
    // 5000 letters and the 4999 blanks between them make 9999 characters.
    EXPECT_EQ(lines[0].size(), 5000u * 2 - 1);
    EXPECT_EQ(lines[0].find("last"), std::string::npos);
}

// ---- serif wrapping ----

double lt_ink(const std::string& text, double size, bool bold) {
    // Serif lines are measured by the ink they leave, from its left to its right edge, not by the
    // advance width that lt_width uses. The size is scaled before the cast to float, and as with
    // lt_width the result must equal the wrapping's own value exactly.
    render::TextStyle style;
    style.bold = bold;
    style.serif = true;
    const auto [left, right] =
        render::text::ink_bounds(text, static_cast<float>(size * 1.33), style, 0.0F);
    // Bounds whose right edge lies left of the left one count as zero width.
    return std::max(right - left, 0.0F) * render::layout::kMmPerPx;
}

TEST(LayoutText, SerifWrapFillsTokensAndMeasuresInk) {
    const MapTokens tokens{"Lambert Conformal", "NAD83", 2.0};
    const TextSamples samples{};
    const double line = lt_ink("Projection: Lambert Conformal", 10.0, false);
    // Makes sure the first two words fit once the box is just too narrow for all three, so the
    // break falls before "Conformal". That break lies inside the filled value, which shows that
    // tokens are filled before the line is wrapped.
    ASSERT_GT(line, lt_ink("Projection: Lambert", 10.0, false));
    EXPECT_EQ(
        publication::wrap_serif("Projection: {projection}", tokens, samples, line, 10.0, false),
        (Lines{"Projection: Lambert Conformal"}));
    EXPECT_EQ(publication::wrap_serif("Projection: {projection}", tokens, samples,
                                      std::nextafter(line, 0.0), 10.0, false),
              (Lines{"Projection: Lambert", "Conformal"}));
    // The filled line is measured with its {date} sample.
    const double ink = lt_ink("Grid 2° {date}", 10.0, true);
    const double sampled = lt_ink("Grid 2° 0000-00-00", 10.0, true);
    // The sample must be wider than the written {date}; otherwise the box just below it would not
    // show which of the two was measured.
    ASSERT_GT(sampled, ink);
    EXPECT_EQ(publication::wrap_serif("Grid {grid} {date}", tokens, samples, sampled, 10.0, true),
              (Lines{"Grid 2° {date}"}));
    // Only the number of lines is checked here: the narrower box must force exactly one break.
    EXPECT_EQ(publication::wrap_serif("Grid {grid} {date}", tokens, samples,
                                      std::nextafter(sampled, 0.0), 10.0, true)
                  .size(),
              2u);
}

// A box below one millimetre, zero and negative widths included, is wrapped as if it were one
// millimetre wide. Two dots make a text with a possible break and very little ink, so it can fit
// that width.
TEST(LayoutText, SerifWrapHoldsTheBoxToOneMillimetre) {
    const MapTokens tokens{};
    const TextSamples samples{};
    const double dots = lt_ink(". .", 2.0, false);
    // With no ink the text would fit a box of zero width anyway, and the floor would go untested.
    ASSERT_GT(dots, 0.0);
    ASSERT_LE(dots, 1.0);
    EXPECT_EQ(publication::wrap_serif(". .", tokens, samples, 0.0, 2.0, false), (Lines{". ."}));
    EXPECT_EQ(publication::wrap_serif(". .", tokens, samples, -5.0, 2.0, false), (Lines{". ."}));
    // Larger, the same text no longer fits the millimetre.
    ASSERT_GT(lt_ink(". .", 20.0, false), 1.0);
    // Shows that the floor is a width of one millimetre and not a switch that turns wrapping off:
    // the dots part as soon as their ink is wider.
    EXPECT_EQ(publication::wrap_serif(". .", tokens, samples, 0.0, 20.0, false), (Lines{".", "."}));
}

}  // namespace layout_text_test
}  // namespace orvella::engine
