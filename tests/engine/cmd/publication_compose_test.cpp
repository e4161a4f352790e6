// The page composition of publication layouts: the neatline, the footer's
// author line, note and boxed columns, the six sheet styles, a figure's
// reference under its map, and every refusal and warning. The composition
// is a pure function of its inputs, so each test builds them by hand; text
// widths depend on the fonts, so the boxes are derived from the line counts
// the elements carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cmd/layout.hpp"
#include "engine/cmd/publication.hpp"
#include "render/layout/page.hpp"
#include "render/text/fonts.hpp"
#include "render/text/measure.hpp"

namespace orvella::engine {
namespace publication_compose_test {

using map::Color;
using publication::line_height;
using publication::PageElement;
using publication::PageElements;
using publication::PageInputs;
using publication::PageResult;
using publication::Style;

// Three distinct channel values, so a tint that mixed channels up would show. They come back by
// hand in the expected colours: with alpha 24 in the panel, with alpha 26 in the modular footer,
// and lightened on the poster.
constexpr Color kPcAccent = Color::rgb(0x3A, 0x26, 0x18);
// Boxes are sums of many fractions, so they are compared within this slack. Sizes, colours and
// line widths go through EXPECT_EQ instead and must match exactly.
constexpr double kPcTol = 1e-9;
// Compared word for word, so a change to the message in the composition has to be made here as
// well. Five styles give it for a short map, and Panel gives it too when its own room is enough
// but the map's is not.
const std::string kPcNoRoom =
    "the texts leave the map no room: shorten the footer, the note or the subtitle";
// Panel's own refusal takes precedence: just under a height of 70 its map is short as well (it
// needs 74), yet this is the message expected.
const std::string kPcPanelNoRoom =
    "the panel's texts leave no room for the locator and the legend: shorten the title, the "
    "sources or the reference";

// An A4 portrait sheet (or, with `k`, the same page grown by k) with no
// texts at all.
PageInputs pc_sheet(Style style, double k = 1.0) {
    PageInputs in;
    in.sheet = true;
    in.k = k;
    in.width = 210.0 * k;
    // Both heights start out equal. Tests that shorten the page lower available_height alone,
    // which is the height the composition has to fit into.
    in.profile_height = 297.0 * k;
    in.available_height = 297.0 * k;
    in.style = style;
    in.accent = kPcAccent;
    // These fill {projection}, {datum} and {grid}; the 10.0 is expected to appear as "10°" in the
    // reference.
    in.tokens = {"Web Mercator", "WGS 84", 10.0};
    // pc_banner_title_width measures with the same two strings. Changing them here alone would
    // make its widths differ from the composed ones.
    in.samples = {"World", "Web Mercator"};
    return in;
}

// The sheet with the command's default author line and reference.
PageInputs pc_default_sheet(Style style) {
    PageInputs in = pc_sheet(style);
    // author_given stays untouched here: this is the default line, which a figure drops without a
    // warning.
    in.author = "Made with Orvella · {date}";
    in.reference = {"Projection: {projection}", "Datum: {datum} · Graticule: {grid}"};
    return in;
}

// A bare figure: no margins are expected around its map, and a height of 0 asks for a free height
// worked out from the aspect. It starts from the classic sheet so that the tokens and samples are
// the same.
PageInputs pc_figure(double width, double height) {
    PageInputs in = pc_sheet(Style::Classic);
    in.sheet = false;
    in.width = width;
    in.profile_height = height;
    in.available_height = height;
    return in;
}

// The composition answers in two parts: the result carries the map box, the page size and the
// optional column, or the refusal, while the elements and warnings go to the out parameter. Tests
// need both, so they are kept together.
struct PcRun {
    base::Result<PageResult> result;
    PageElements out;
};

// The failure put in first is only a placeholder that compose_page's answer replaces. Each call
// starts with empty PageElements, so running the same inputs twice, as the refusal tests do, can't
// pile up elements or warnings.
PcRun pc_run(const PageInputs& in) {
    PcRun run{base::fail(""), {}};
    run.result = publication::compose_page(in, run.out);
    return run;
}

// Keeps the list's order, so comparing with an expected vector checks the order of the elements as
// well as their presence.
std::vector<std::string> pc_names(const std::vector<PageElement>& list) {
    std::vector<std::string> names;
    for (const PageElement& e : list) names.push_back(e.name);
    return names;
}

// Gives the first match, or null when the element was left out, which several tests check for. The
// pointer leads into the list passed in, so the PcRun must outlive it.
const PageElement* pc_find(const std::vector<PageElement>& list, std::string_view name) {
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const PageElement& e) { return e.name == name; });
    return it == list.end() ? nullptr : &*it;
}

// A fatal ASSERT can't be used in a function that returns a value, so a wrong kind is recorded
// with EXPECT and an empty text is returned. The test then goes on and reports its other
// mismatches.
const map::ElementKind::Text& pc_text(const PageElement& e) {
    const auto* t = e.kind.get_if<map::ElementKind::Text>();
    EXPECT_NE(t, nullptr) << e.name;
    static const map::ElementKind::Text none{};
    return t ? *t : none;
}

const map::ElementKind::Rectangle& pc_rect(const PageElement& e) {
    const auto* r = e.kind.get_if<map::ElementKind::Rectangle>();
    EXPECT_NE(r, nullptr) << e.name;
    // Static, because the function returns a reference and a local fallback would be gone by the
    // time the caller reads it.
    static const map::ElementKind::Rectangle none{};
    return r ? *r : none;
}

// The number of lines a text element holds.
double pc_lines(const PageElement& e) {
    // Line feeds plus one: "One\nTwo\nThree" gives 3 and a text without a line feed gives 1.
    // Wrapped lines are counted too, since wrapping is stored as line feeds in the element, which
    // keeps the expected heights independent of the fonts.
    const std::string& t = pc_text(e).text;
    return static_cast<double>(std::count(t.begin(), t.end(), '\n') + 1);
}

// Takes the top left corner and the size in page millimetres. The four checks don't stop the test,
// so one run shows every side that is off, labelled with the box's name.
void pc_expect_box(const layout::Box& got, double x, double y, double w, double h,
                   const std::string& what) {
    EXPECT_NEAR(got.x, x, kPcTol) << what << " x";
    EXPECT_NEAR(got.y, y, kPcTol) << what << " y";
    EXPECT_NEAR(got.w, w, kPcTol) << what << " width";
    EXPECT_NEAR(got.h, h, kPcTol) << what << " height";
}

// ---- the classic sheet and the footer ----

TEST(PublicationCompose, ClassicBareSheetHasTheAuthorAndOneReferenceColumn) {
    const PcRun run = pc_run(pc_default_sheet(Style::Classic));
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    const PageResult& r = *run.result;

    // Fatal, since the next line indexes the list.
    ASSERT_EQ(run.out.pieces.size(), 1u);
    const auto& frame = run.out.pieces[0];
    EXPECT_EQ(frame.element.name, "Frame");
    EXPECT_TRUE(frame.above_map);
    // The neatline lies 10 mm inside the page: 210 − 20 = 190 wide and 297 − 20 = 277 high. The
    // texts keep another 5 mm inside it, so the content runs from 15 to 195 across and from 15 to
    // 282 down.
    pc_expect_box(frame.element.box, 10, 10, 190, 277, "frame");
    const auto& neat = pc_rect(frame.element);
    EXPECT_EQ(neat.width, 0.8);
    EXPECT_EQ(neat.radius, 0.0);
    EXPECT_EQ(neat.fill, publication::kClear);
    EXPECT_EQ(neat.outline, publication::kInk);

    EXPECT_TRUE(run.out.lower.empty());
    EXPECT_TRUE(run.out.warnings.empty());
    ASSERT_EQ(
        pc_names(run.out.upper),
        (std::vector<std::string>{"Author", "Reference Box", "Reference Heading", "Reference"}));
    const PageElement& author = run.out.upper[0];
    // {date} is still a token after composition, unlike the reference's tokens, which are filled
    // in by then.
    EXPECT_EQ(pc_text(author).text, "Made with Orvella · {date}");
    EXPECT_EQ(pc_text(author).align, map::TextAlign::Right);
    EXPECT_EQ(pc_text(author).size, 6.5);
    EXPECT_EQ(pc_text(author).color, publication::kMuted);
    // The footer is stacked upwards from the content's foot at 297 − 15 = 282, and the author line
    // is its lowest part.
    const double author_y = 297.0 - 15.0 - line_height(6.5);
    pc_expect_box(author.box, 15, author_y, 180, line_height(6.5), "author");

    const PageElement& heading = run.out.upper[2];
    const PageElement& body = run.out.upper[3];
    EXPECT_EQ(pc_text(heading).text, "CARTOGRAPHIC REFERENCE");
    EXPECT_TRUE(pc_text(heading).bold);
    EXPECT_EQ(pc_text(body).text, "Projection: Web Mercator\nDatum: WGS 84 · Graticule: 10°");
    // Two body lines, one heading line, and 2.5 mm of padding above and below, which makes the 5.
    const double e = 2.0 * line_height(7.0) + 5.0 + line_height(7.5);
    const double box_y = author_y - 2.0 - e;
    // One column spans the content width.
    pc_expect_box(run.out.upper[1].box, 15, box_y, 180, e, "reference box");
    const auto& box = pc_rect(run.out.upper[1]);
    EXPECT_EQ(box.width, 0.5);
    EXPECT_EQ(box.fill, publication::kClear);
    EXPECT_EQ(box.outline, Color::rgba(0x2B, 0x26, 0x20, 140));
    pc_expect_box(heading.box, 17.5, box_y + 2.5, 175, line_height(7.5), "heading");
    pc_expect_box(body.box, 17.5, box_y + 2.5 + line_height(7.5), 175, 2.0 * line_height(7.0),
                  "body");

    // Without a title the map still starts 3 mm under the content's top, at 18, and it ends 4 mm
    // above the top of the footer.
    pc_expect_box(r.map, 15, 18, 180, box_y - 4.0 - 18.0, "map");
    EXPECT_EQ(r.page_width, 210.0);
    EXPECT_EQ(r.page_height, 297.0);
    // Only a style with a side column sets this; of the six, panel, editorial and modular do so in
    // these tests.
    EXPECT_FALSE(r.column.has_value());
}

// With neither author nor reference the note is all there is in the footer, so the heading can be
// measured from the top and the note from the foot, with the map taking what is left between them.
TEST(PublicationCompose, ClassicTitleSubtitleAndNoteStackAsMeasured) {
    PageInputs in = pc_sheet(Style::Classic);
    in.title = "Rivers";
    in.subtitle = "Of the north";
    in.note = "Drawn for the atlas";
    const PcRun run = pc_run(in);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    ASSERT_EQ(pc_names(run.out.upper), (std::vector<std::string>{"Title", "Subtitle", "Note"}));
    const PageElement& title = run.out.upper[0];
    EXPECT_EQ(pc_text(title).align, map::TextAlign::Center);
    EXPECT_TRUE(pc_text(title).bold);
    // The title's box includes 1.5 mm besides its line, and the subtitle's below includes 1 mm.
    // The boxes touch, so these extras are the only spacing between the two texts.
    const double th = 1.5 + line_height(18.0);
    pc_expect_box(title.box, 15, 15, 180, th, "title");
    const double sh = line_height(10.5) + 1.0;
    pc_expect_box(run.out.upper[1].box, 15, 15 + th, 180, sh, "subtitle");
    const double note_y = 282.0 - 1.5 - line_height(7.0);
    pc_expect_box(run.out.upper[2].box, 15, note_y, 180, line_height(7.0), "note");
    // The same 3 mm that separates the map from the content's top on a sheet without a title.
    const double top = 15 + th + sh + 3.0;
    pc_expect_box(run.result->map, 15, top, 180, note_y - 4.0 - top, "map");
}

// The two sections differ on purpose, one body line against three, so boxes sized by their own
// text would come out unequal.
TEST(PublicationCompose, FooterColumnsShareWidthHeightAndBodyLine) {
    PageInputs in = pc_sheet(Style::Classic);
    in.sources = {"Rivers: a survey"};
    in.reference = {"One", "Two", "Three"};
    // Headings go by position: the sources first, then the reference. A third one belongs to the
    // editorial column.
    in.headings = {"{projection} data", "Grid"};
    const PcRun run = pc_run(in);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    ASSERT_EQ(pc_names(run.out.upper),
              (std::vector<std::string>{"Sources Box", "Sources Heading", "Sources",
                                        "Reference Box", "Reference Heading", "Reference"}));
    const auto& up = run.out.upper;
    // Filled before capitals, so the projection's name is in capitals too.
    EXPECT_EQ(pc_text(up[1]).text, "WEB MERCATOR DATA");
    EXPECT_EQ(pc_text(up[4]).text, "GRID");
    EXPECT_EQ(pc_text(up[5]).text, "One\nTwo\nThree");

    // Two columns with 4 mm between them: (180 − 4) / 2 = 88 each.
    const double cwq = (180.0 - 4.0) / 2.0;
    // A heading may wrap in the narrow column, so the taller of the two sets where both bodies
    // start. Otherwise the body lines of the columns would not line up.
    const double u = std::max(pc_lines(up[1]), pc_lines(up[4]));
    const double e = 3.0 * line_height(7.0) + 5.0 + u * line_height(7.5);
    // The 2 mm under the boxes are kept even though there is no author line below them here.
    const double b = 282.0 - 2.0 - e;
    pc_expect_box(up[0].box, 15, b, cwq, e, "sources box");
    pc_expect_box(up[3].box, 15 + cwq + 4.0, b, cwq, e, "reference box");
    const double body_y = b + 2.5 + u * line_height(7.5);
    pc_expect_box(up[2].box, 17.5, body_y, cwq - 5.0, line_height(7.0), "sources");
    pc_expect_box(up[5].box, 15 + cwq + 4.0 + 2.5, body_y, cwq - 5.0, 3.0 * line_height(7.0),
                  "reference");
    EXPECT_NEAR(run.result->map.h, b - 4.0 - 18.0, kPcTol);
}

// A section whose lines are all empty counts as having no body. It gets no box by itself, but once
// the other section has a body both columns are drawn, and the empty one shows just its heading.
TEST(PublicationCompose, SectionsWithoutBodyLines) {
    struct Case {
        std::string name;
        std::vector<std::string> sources, reference;
        std::vector<std::string> upper;
    };
    const std::vector<Case> cases = {
        {"no body anywhere: no boxes", {}, {"", ""}, {}},
        {"sources only: two columns, the reference without a body",
         {"Survey"},
         {""},
         {"Sources Box", "Sources Heading", "Sources", "Reference Box", "Reference Heading"}},
    };
    for (const Case& c : cases) {
        PageInputs in = pc_sheet(Style::Classic);
        in.sources = c.sources;
        in.reference = c.reference;
        const PcRun run = pc_run(in);
        ASSERT_TRUE(run.result.has_value()) << c.name << ": " << run.result.error();
        EXPECT_EQ(pc_names(run.out.upper), c.upper) << c.name;
        if (c.upper.empty()) {
            // Without boxes there is no gap either: the map reaches the footer's foot.
            EXPECT_NEAR(run.result->map.h, 282.0 - 4.0 - 18.0, kPcTol) << c.name;
        } else {
            // Indices 0 and 3 are the two boxes in the expected list. The one without a body still
            // takes the full height of its neighbour, and 88 is (180 − 4) / 2.
            EXPECT_NEAR(run.out.upper[0].box.h, run.out.upper[3].box.h, kPcTol) << c.name;
            EXPECT_NEAR(run.out.upper[3].box.w, 88.0, kPcTol) << c.name;
        }
    }
}

// ---- banner and poster ----

// The title's width as the band sets it: its widest line at T, never more
// than the wrap width, rounded up to whole millimetres.
double pc_banner_title_width(const PageElement& title, double size, double wrap) {
    double widest = 0.0;
    std::string_view rest = pc_text(title).text;
    for (;;) {
        const std::size_t lf = rest.find('\n');
        // The width has to be measured on the sample text, as the title may hold tokens, and the
        // size must be the one the title is drawn at.
        const double px = render::text::width_cached(
            layout::sample_text(rest.substr(0, lf), {"World", "Web Mercator"}),
            static_cast<float>(size), 1);
        // 96 pixels are 25.4 mm, so a line of 192 pixels counts as 50.8 mm.
        widest = std::max(widest, px * 25.4 / 96.0);
        // Tested after measuring, so the last line is counted as well, and a title without a line
        // feed goes through the loop once.
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    // The limit is applied before rounding, so a title held to 0.42 × 180 = 75.6 can come out as
    // 76, slightly more than the limit itself.
    return std::ceil(std::min(widest, wrap));
}

TEST(PublicationCompose, BannerBandWithOneOrBothTexts) {
    // The band's title is 1.2 times the 18 of the classic sheet, which is 21.6. The line heights
    // and the measured width must both use it.
    const double big = 18.0 * 1.2;
    struct Case {
        std::string name;
        std::optional<std::string> title, subtitle;
        std::vector<std::string> upper;
    };
    const std::vector<Case> cases = {
        {"title only", "Rivers and lakes of the north", std::nullopt, {"Banner", "Title"}},
        {"subtitle only", std::nullopt, "Of the north", {"Banner", "Subtitle"}},
        {"both", "Rivers", "Of the north", {"Banner", "Title", "Banner Rule", "Subtitle"}},
    };
    for (const Case& c : cases) {
        PageInputs in = pc_sheet(Style::Banner);
        in.title = c.title;
        in.subtitle = c.subtitle;
        const PcRun run = pc_run(in);
        ASSERT_TRUE(run.result.has_value()) << c.name << ": " << run.result.error();
        ASSERT_EQ(pc_names(run.out.upper), c.upper) << c.name;
        ASSERT_EQ(run.out.pieces.size(), 1u) << c.name;
        EXPECT_EQ(run.out.pieces[0].element.name, "Frame") << c.name;

        const PageElement* title = pc_find(run.out.upper, "Title");
        const PageElement* subtitle = pc_find(run.out.upper, "Subtitle");
        // A missing text counts as zero height, so the band is sized by whichever text is there.
        const double th = title ? pc_lines(*title) * line_height(big) : 0.0;
        const double sh = subtitle ? pc_lines(*subtitle) * line_height(10.5) : 0.0;
        const double bh = std::max(th, sh);
        const double band = 10.0 + bh;
        // The band begins at the neatline, 10 mm down, and has 5 mm above and below the taller
        // text. Both texts are centred on this line, so the taller one starts at 15, the content's
        // top.
        const double ym = 10.0 + band / 2.0;
        pc_expect_box(run.out.upper[0].box, 10, 10, 190, band, c.name + " band");
        EXPECT_EQ(pc_rect(run.out.upper[0]).fill, kPcAccent) << c.name;

        double tw = 0.0;
        if (title) {
            // Only with a subtitle beside it is the title held to 0.42 of the width.
            const double wrap = c.subtitle ? 0.42 * 180.0 : 180.0;
            tw = pc_banner_title_width(*title, big, wrap);
            if (!c.subtitle) {
                // Wider than 0.42 of the width, yet on one line: it had the whole width.
                EXPECT_GT(tw, 0.42 * 180.0) << c.name;
                EXPECT_EQ(pc_lines(*title), 1.0) << c.name;
            }
            pc_expect_box(title->box, 15, ym - th / 2.0, tw, th, c.name + " title");
            EXPECT_EQ(pc_text(*title).color, Color::rgb(255, 255, 255)) << c.name;
        }
        if (subtitle) {
            // The rule's centre is 3 mm past the title and the subtitle another 3 mm past that,
            // which makes the 6. Alone, the subtitle starts at the content's left edge and has the
            // whole width up to 195.
            const double sx = title ? 15.0 + tw + 6.0 : 15.0;
            pc_expect_box(subtitle->box, sx, ym - sh / 2.0, 195.0 - sx, sh, c.name + " subtitle");
        }
        if (const PageElement* rule = pc_find(run.out.upper, "Banner Rule")) {
            // The rule's box is 1 mm wide and placed half of that to the left of its centre. It is
            // as high as the taller text, not as the band.
            pc_expect_box(rule->box, 15 + tw + 3.0 - 0.5, ym - bh / 2.0, 1, bh, c.name + " rule");
            const auto* line = rule->kind.get_if<map::ElementKind::Line>();
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->dir, map::LineDirection::Vertical);
            EXPECT_EQ(line->width, 0.75);
            EXPECT_EQ(line->color, Color::rgba(255, 255, 255, 170));
        }
        const double top = 10.0 + band + 4.0;
        pc_expect_box(run.result->map, 15, top, 180, 282.0 - 4.0 - top, c.name + " map");
    }
}

// One text of each kind is enough to check the colours that change on the dark page: title, box,
// heading, body and author line each have their own.
TEST(PublicationCompose, PosterPageCardAndLightenedFooter) {
    PageInputs in = pc_sheet(Style::Poster);
    in.title = "Rivers";
    in.author = "Me";
    in.sources = {"Survey"};
    const PcRun run = pc_run(in);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();

    // No neatline: the accent page is the only piece, under everything.
    ASSERT_EQ(run.out.pieces.size(), 1u);
    EXPECT_EQ(run.out.pieces[0].element.name, "Background");
    EXPECT_FALSE(run.out.pieces[0].above_map);
    pc_expect_box(run.out.pieces[0].element.box, 0, 0, 210, 297, "background");
    EXPECT_EQ(pc_rect(run.out.pieces[0].element).fill, kPcAccent);
    EXPECT_EQ(pc_find(run.out.upper, "Banner"), nullptr);

    const PageElement* title = pc_find(run.out.upper, "Title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(pc_text(*title).color, Color::rgb(255, 255, 255));

    // Each channel an eighth of the way to white, rounded down: 0x3A gains
    // 197 / 8 = 24 (not 25), 0x26 gains 27, 0x18 gains 28.
    const PageElement* box = pc_find(run.out.upper, "Sources Box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(pc_rect(*box).fill, Color::rgb(0x3A + 24, 0x26 + 27, 0x18 + 28));
    EXPECT_EQ(pc_rect(*box).radius, 3.0);
    EXPECT_EQ(pc_rect(*box).width, 0.0);
    EXPECT_EQ(pc_text(*pc_find(run.out.upper, "Sources Heading")).color,
              Color::rgb(0xE8, 0xB0, 0x4B));
    EXPECT_EQ(pc_text(*pc_find(run.out.upper, "Sources")).color, Color::rgb(0xED, 0xE6, 0xDA));
    EXPECT_EQ(pc_text(*pc_find(run.out.upper, "Author")).color, Color::rgb(0xCF, 0xC6, 0xB8));

    ASSERT_EQ(pc_names(run.out.lower), (std::vector<std::string>{"Map Card"}));
    const PageElement& card = run.out.lower[0];
    EXPECT_EQ(pc_rect(card).fill, Color::rgb(0xF6, 0xF1, 0xE7));
    EXPECT_EQ(pc_rect(card).radius, 3.0);
    // The title's band takes up the same height as on the banner, though no Banner rectangle is
    // drawn, since the whole page already has that colour.
    const double band = 10.0 + pc_lines(*title) * line_height(18.0 * 1.2);
    const double top = 10.0 + band + 4.0;
    EXPECT_NEAR(card.box.y, top, kPcTol);
    EXPECT_NEAR(card.box.y + card.box.h, box->box.y - 4.0, kPcTol);
    // The map is inset 2.5 mm on all four sides of its card, hence 5 less in width and height.
    const layout::Box& m = run.result->map;
    pc_expect_box(m, card.box.x + 2.5, card.box.y + 2.5, card.box.w - 5.0, card.box.h - 5.0, "map");
}

// ---- panel ----

TEST(PublicationCompose, PanelPutsTheSectionsAtItsFootOnTheFirstRun) {
    // With reserve left alone the two sections sit inside the panel, and there are no footer boxes
    // under the map.
    PageInputs in = pc_sheet(Style::Panel);
    in.title = "Rivers";
    in.subtitle = "North";
    in.sources = {"Survey"};
    in.reference = {"Grid"};
    const PcRun run = pc_run(in);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();

    const double pw = 54.0;  // 0.3 × 180, above 48 and under 0.45 × 180
    const double px = 195.0 - pw;
    ASSERT_EQ(pc_names(run.out.lower), (std::vector<std::string>{"Panel Box"}));
    // The panel runs from the content's top to 4 mm above its foot, 15 to 278, the same span as
    // the map beside it.
    pc_expect_box(run.out.lower[0].box, px, 15, pw, 297.0 - 15.0 - 4.0 - 15.0, "panel");
    EXPECT_EQ(pc_rect(run.out.lower[0]).fill, Color::rgba(0x3A, 0x26, 0x18, 24));

    // The reference comes before the sources because the sections are placed from the foot up,
    // while title, subtitle and rule go from the top down.
    ASSERT_EQ(pc_names(run.out.upper),
              (std::vector<std::string>{"Title", "Subtitle", "Panel Rule", "Reference Heading",
                                        "Reference", "Sources Heading", "Sources"}));
    const auto& up = run.out.upper;
    // The panel's contents keep 3 mm from its edges: x is 141 + 3 = 144 and the width 54 − 6 = 48.
    const double ix = px + 3.0;
    const double iw = pw - 6.0;
    const double th = pc_lines(up[0]) * line_height(18.0);
    const double sh = pc_lines(up[1]) * line_height(10.5);
    pc_expect_box(up[0].box, ix, 18, iw, th, "title");
    pc_expect_box(up[1].box, ix, 18 + th + 1.0, iw, sh, "subtitle");
    const double rule_y = 18 + th + 1.0 + sh;
    pc_expect_box(up[2].box, ix, rule_y + 1.5, iw, 1, "rule");

    // From the foot up: the reference lowest, then 3 mm, then the sources.
    double sb = 282.0 - 7.0;
    // The start at 282 − 7 is the panel's foot, 4 mm above the content's, less the 3 mm of
    // padding. Heights come from the line counts, as a heading may wrap in 48 mm.
    const double rh_h = pc_lines(up[3]) * line_height(7.5);
    sb -= rh_h + line_height(7.0);
    pc_expect_box(up[3].box, ix, sb, iw, rh_h, "reference heading");
    pc_expect_box(up[4].box, ix, sb + rh_h, iw, line_height(7.0), "reference");
    sb -= 3.0;
    const double sh_h = pc_lines(up[5]) * line_height(7.5);
    sb -= sh_h + line_height(7.0);
    pc_expect_box(up[5].box, ix, sb, iw, sh_h, "sources heading");
    pc_expect_box(up[6].box, ix, sb + sh_h, iw, line_height(7.0), "sources");
    EXPECT_EQ(pc_text(up[5]).color, kPcAccent);
    // Another 3 mm over the topmost section, so the column ends clear of the sources heading.
    sb -= 3.0;

    const PageResult& r = *run.result;
    pc_expect_box(r.map, 15, 15, 180.0 - pw - 5.0, 282.0 - 4.0 - 15.0, "map");
    ASSERT_TRUE(r.column.has_value());
    const double y = rule_y + 4.0;
    // The column is the space left over in the panel: from 4 mm under the texts at the top down to
    // the gap over the sections.
    pc_expect_box(*r.column, ix, y, iw, sb - y, "column");
}

TEST(PublicationCompose, PanelAfterARefitBoxesTheSectionsUnderTheMap) {
    PageInputs in = pc_sheet(Style::Panel);
    in.title = "Rivers";
    in.sources = {"Survey"};
    in.reference = {"Grid"};
    // The reserve and the cut in available_height are the same 30 mm and have to be changed
    // together. In this state the sections leave the panel and become boxes across the sheet.
    in.reserve = 30.0;
    in.available_height = 297.0 - 30.0;
    const PcRun run = pc_run(in);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    // The boxes come first in the list and the title after them: here the footer's top is what
    // limits the height of the panel.
    ASSERT_EQ(
        pc_names(run.out.upper),
        (std::vector<std::string>{"Sources Box", "Sources Heading", "Sources", "Reference Box",
                                  "Reference Heading", "Reference", "Title", "Panel Rule"}));
    const auto& up = run.out.upper;
    const double f = up[0].box.y;
    const double u = std::max(pc_lines(up[1]), pc_lines(up[4]));
    EXPECT_NEAR(f, 267.0 - 15.0 - 2.0 - (line_height(7.0) + 5.0 + u * line_height(7.5)), kPcTol);

    const PageResult& r = *run.result;
    pc_expect_box(run.out.lower[0].box, 141, 15, 54, f - 4.0 - 15.0, "panel");
    pc_expect_box(r.map, 15, 15, 121, f - 4.0 - 15.0, "map");
    // The 1 mm that would part title and subtitle is kept without a subtitle, so the column starts
    // 5 mm under the title.
    const double y = 18.0 + pc_lines(up[6]) * line_height(18.0) + 1.0 + 4.0;
    ASSERT_TRUE(r.column.has_value());
    // The 7 is 4 mm between footer and panel plus 3 mm of padding. No section stands in the panel
    // now, so the column reaches down to that.
    pc_expect_box(*r.column, 144, y, 48, f - 7.0 - y, "column");
    // The page takes the reduced height, 297 − 30, not the profile's.
    EXPECT_EQ(r.page_height, 267.0);
}

// ---- editorial ----

TEST(PublicationCompose, EditorialColumnHeadingNoteAndWarnings) {
    // The cases turn on what the column holds above its free space: a heading of nothing but
    // spaces is treated as none, and a note that fills the column gives a warning while the page
    // is still composed.
    struct Case {
        std::string name;
        std::string heading;
        std::string note;
        bool column_heading;
        bool crowded;
    };
    // Ends up as 71 lines. Explicit line feeds make it long whatever the fonts are.
    std::string long_note = "Long";
    for (int i = 0; i < 70; ++i) long_note += "\nline";
    const std::vector<Case> cases = {
        {"a heading of spaces", "   ", "Short", false, false},
        {"a heading", "About", "Short", true, false},
        {"a note too long", "", long_note, false, true},
    };
    for (const Case& c : cases) {
        PageInputs in = pc_sheet(Style::Editorial);
        in.title = "Rivers";
        in.note = c.note;
        in.headings = {"S", "R", c.heading};
        const PcRun run = pc_run(in);
        ASSERT_TRUE(run.result.has_value()) << c.name << ": " << run.result.error();

        std::vector<std::string> warnings;
        // Whether a serif is installed depends on the machine, so the expected list is built at
        // run time. The font warning comes before the one about the note, and the title asks for
        // the serif either way.
        if (render::fonts::serif_set() == nullptr) {
            warnings.push_back(
                "the editorial title and subtitle: no serif font is installed here, so the "
                "text is drawn in the sans-serif");
        }
        if (c.crowded) {
            warnings.push_back(
                "the column's note leaves the locator and the legend little room under it: "
                "shorten the note");
        }
        EXPECT_EQ(run.out.warnings, warnings) << c.name;

        // u = 0.3 × 180 = 54 (above 45, under 0.4 × 180); t = 180 − 54 − 6.
        const double u = 54.0;
        const double cx = 195.0 - u;
        const PageElement* title = pc_find(run.out.upper, "Title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(pc_text(*title).font, map::FontFamily::Serif);
        EXPECT_EQ(pc_text(*title).color, kPcAccent);
        // The title has only 180 − 54 − 6 = 120 mm beside the column and may wrap at this size, so
        // its lines are counted, not assumed.
        const double th = pc_lines(*title) * line_height(30.0);
        pc_expect_box(title->box, 15, 15, 120, th, c.name + " title");
        EXPECT_EQ(pc_find(run.out.upper, "Sources"), nullptr) << c.name;

        const PageElement* rule = pc_find(run.out.upper, "Column Rule");
        ASSERT_NE(rule, nullptr);
        pc_expect_box(rule->box, cx, 15, u, 1, c.name + " rule");
        // A running position down the column, starting 3 mm under its top rule. Heading and note
        // each move it on by their height and gap, and what remains below is the free column.
        double cy = 18.0;
        const PageElement* heading = pc_find(run.out.upper, "Column Heading");
        EXPECT_EQ(heading != nullptr, c.column_heading) << c.name;
        if (heading) {
            EXPECT_EQ(pc_text(*heading).text, "ABOUT");
            const double hh = pc_lines(*heading) * line_height(1.2 * 7.5);
            pc_expect_box(heading->box, cx, cy, u, hh, c.name + " heading");
            cy += hh + 2.0;
        }
        const PageElement* note = pc_find(run.out.upper, "Note");
        ASSERT_NE(note, nullptr);
        const double nh = pc_lines(*note) * line_height(1.15 * 7.0);
        // Column texts are larger than the footer's: the note is set at 1.15 × 7 = 8.05 and the
        // heading at 1.2 × 7.5 = 9. Using the footer's sizes would put everything below too high.
        pc_expect_box(note->box, cx, cy, u, nh, c.name + " note");
        cy += nh + 4.0;

        // The note is in the column, not the footer: the footer's top is 282.
        const PageResult& r = *run.result;
        const double top = 15.0 + th + 1.0 + 4.0;
        pc_expect_box(r.map, 15, top, 120, 282.0 - 4.0 - top, c.name + " map");
        ASSERT_TRUE(r.column.has_value());
        // A long note can push the position past the foot, where the difference turns negative;
        // the column's height then stops at 0.
        pc_expect_box(*r.column, cx, cy, u, std::max(282.0 - 4.0 - cy, 0.0), c.name + " column");
    }
}

// ---- modular ----

TEST(PublicationCompose, ModularCardsAndColumn) {
    PageInputs in = pc_sheet(Style::Modular);
    in.title = "Rivers";
    in.reference = {"Grid"};
    const PcRun run = pc_run(in);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    // This style has neither neatline nor page background, so nothing at all goes into the pieces.
    EXPECT_TRUE(run.out.pieces.empty());
    ASSERT_EQ(pc_names(run.out.upper),
              (std::vector<std::string>{"Title", "Title Rule", "Reference Box", "Reference Heading",
                                        "Reference"}));
    const auto& up = run.out.upper;
    const double th = pc_lines(up[0]) * line_height(18.0 * 1.3);
    // The title is held to 135 mm, three quarters of the content's 180.
    pc_expect_box(up[0].box, 15, 15, 135, th, "title");
    pc_expect_box(up[1].box, 15, 15 + th + 1.5, 14, 1.2, "title rule");
    EXPECT_EQ(pc_rect(up[1]).fill, kPcAccent);
    EXPECT_EQ(pc_rect(up[2]).fill, Color::rgba(0x3A, 0x26, 0x18, 26));
    EXPECT_EQ(pc_rect(up[2]).outline, publication::kClear);
    EXPECT_EQ(pc_rect(up[2]).radius, 3.0);
    EXPECT_EQ(pc_text(up[3]).color, kPcAccent);

    // The title pushes the card down by its height and 5 mm, which leaves room for the short rule
    // 1.5 mm under it. Without a title the card starts at 15.
    const double y = 15 + th + 5.0;
    const double f = up[2].box.y;
    const double ch = f - 4.0 - y;
    const double cwq = 54.0;
    ASSERT_EQ(pc_names(run.out.lower), (std::vector<std::string>{"Map Card"}));
    const PageElement& card = run.out.lower[0];
    pc_expect_box(card.box, 15, y, 180.0 - cwq - 5.0, ch, "card");
    EXPECT_EQ(pc_rect(card).width, 0.4);
    EXPECT_EQ(pc_rect(card).outline, Color::rgba(0x2B, 0x26, 0x20, 60));
    const PageResult& r = *run.result;
    pc_expect_box(r.map, 17.5, y + 2.5, 180.0 - cwq - 10.0, ch - 5.0, "map");
    ASSERT_TRUE(r.column.has_value());
    // The column is inset by 2.5 mm like the map, as if it had a card of its own, but only the
    // map's card is in the lower list.
    pc_expect_box(*r.column, 195.0 - cwq + 2.5, y + 2.5, cwq - 5.0, ch - 5.0, "column");
}

// ---- refusals ----

// With no texts each style's map is the available height less fixed
// amounts, all times k: the page height at which the map (or card, or the
// panel's room) is exactly at its least.
TEST(PublicationCompose, EachStyleRefusesAMapTooShort) {
    struct Case {
        Style style;
        double least_height;  // times k
        std::string error;
    };
    const std::vector<Case> cases = {
        // footer top A − 15, map top 18, 4 above the footer, 40 high.
        {Style::Classic, 77.0, kPcNoRoom},
        // the band's bottom is the content's top 15, the map 4 under it.
        {Style::Banner, 78.0, kPcNoRoom},
        {Style::Poster, 78.0, kPcNoRoom},
        {Style::Editorial, 78.0, kPcNoRoom},
        // the card starts at the content's top.
        {Style::Modular, 74.0, kPcNoRoom},
        // the panel's room A − 15 − 7 − 18 is 30 at 70, the map's 40 at 74.
        {Style::Panel, 70.0, kPcPanelNoRoom},
    };
    // Running at twice the size shows that the margins, gaps and least heights all grow with k:
    // the classic sheet needs 77 at 1 and 154 at 2.
    for (const double k : {1.0, 2.0}) {
        for (const Case& c : cases) {
            const std::string name =
                std::string(publication::style_name(c.style)) + " k=" + std::to_string(k);
            PageInputs in = pc_sheet(c.style, k);
            // Panel has two limits, so the height that fits is the higher one, 74, while its table
            // entry is the lower one, where the message changes.
            in.available_height = (c.style == Style::Panel ? 74.0 : c.least_height) * k;
            const PcRun fits = pc_run(in);
            ASSERT_TRUE(fits.result.has_value()) << name << ": " << fits.result.error();

            // A hundredth of a millimetre under the limit must already fail, while exactly the
            // limit passed above. Together they pin the bound and show that it is inclusive.
            in.available_height = c.least_height * k - 0.01;
            const PcRun fails = pc_run(in);
            ASSERT_FALSE(fails.result.has_value()) << name;
            EXPECT_EQ(fails.result.error(), c.error) << name;
        }
        // The panel's room is enough just under 74, but not the map.
        PageInputs in = pc_sheet(Style::Panel, k);
        in.available_height = 74.0 * k - 0.01;
        const PcRun run = pc_run(in);
        ASSERT_FALSE(run.result.has_value());
        EXPECT_EQ(run.result.error(), kPcNoRoom);
    }
}

// ---- figures ----

TEST(PublicationCompose, FigureLeavesTheSheetTextsToTheCaption) {
    PageInputs in = pc_figure(160, 110);
    in.style = Style::Banner;
    in.title = "Rivers";
    // The entries are joined with " · " on one line, but a line feed inside an entry stays. That
    // makes two lines, which is what brings the wrap warning, short as the text is.
    in.reference = {"One\nTwo", "Three"};
    const PcRun run = pc_run(in);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(run.out.warnings,
              (std::vector<std::string>{
                  "style \"banner\" arranges a sheet's texts, which a figure leaves to its "
                  "caption: left out",
                  "title goes in the figure's caption, not on it: left out",
                  "the reference is wider than the figure: it wraps under the map"}));
    EXPECT_TRUE(run.out.pieces.empty());
    EXPECT_TRUE(run.out.lower.empty());
    ASSERT_EQ(pc_names(run.out.upper), (std::vector<std::string>{"Reference"}));
    const PageElement& ref = run.out.upper[0];
    EXPECT_EQ(pc_text(ref).text, "One\nTwo · Three");
    const double mh = 110.0 - 2.0 * line_height(7.0) - 1.0;
    // The reference starts 1 mm under the map and keeps 1 mm from each side: 160 − 2 = 158.
    pc_expect_box(ref.box, 1, mh + 1.0, 158, 2.0 * line_height(7.0), "reference");
    pc_expect_box(run.result->map, 0, 0, 160, mh, "map");
    EXPECT_EQ(run.result->page_height, 110.0);
    EXPECT_FALSE(run.result->column.has_value());
}

// The page composes all the same; texts that belong in the caption only leave warnings, and the
// reference is the one text still drawn.
TEST(PublicationCompose, FigureWarnsOfEachLeftOutTextInOrder) {
    PageInputs in = pc_figure(160, 225);
    in.title = "T";
    in.subtitle = "S";
    in.sources = {"x"};
    in.note = "N";
    in.author = "Made with Orvella · {date}";
    in.headings = {"H"};
    in.reference = {"Projection: {projection}", "Datum: {datum}"};
    {
        const PcRun run = pc_run(in);
        ASSERT_TRUE(run.result.has_value()) << run.result.error();
        // The default author line leaves no warning.
        std::vector<std::string> want;
        // The order of the keys is part of the check, since the whole list is compared.
        for (const char* key : {"title", "subtitle", "sources", "note", "headings"})
            want.push_back(std::string(key) + " goes in the figure's caption, not on it: left out");
        EXPECT_EQ(run.out.warnings, want);
        EXPECT_EQ(pc_text(run.out.upper.at(0)).text, "Projection: Web Mercator · Datum: WGS 84");
    }
    // The author's text is the same as before, so it is this flag and not the wording that decides
    // on the warning.
    in.author_given = true;
    const PcRun run = pc_run(in);
    // The five warnings from above plus the author's, which comes between note and headings.
    ASSERT_EQ(run.out.warnings.size(), 6u);
    EXPECT_EQ(run.out.warnings[4], "author goes in the figure's caption, not on it: left out");
    EXPECT_EQ(run.out.warnings[5], "headings goes in the figure's caption, not on it: left out");
}

// The aspect is height over width, held between 0.45 and 1.3: 0.1 is raised to 0.45, 5.0 is cut to
// 1.3 × 90 = 117, and 0.5 gives 45 as it is. Without an aspect 0.75 is used, with a warning.
TEST(PublicationCompose, FreeHeightFigureFollowsTheAreaWithinBounds) {
    struct Case {
        std::optional<double> aspect;
        double map;  // 0.45 × 90 = 40.5 and 0.75 × 90 = 67.5 round away from zero
        bool unknown;
    };
    const std::vector<Case> cases = {
        {0.1, 41.0, false},
        {5.0, 117.0, false},
        {0.5, 45.0, false},
        {std::nullopt, 68.0, true},
    };
    for (const Case& c : cases) {
        PageInputs in = pc_figure(90, 0);
        in.reference = {"WGS 84"};
        in.aspect = c.aspect;
        const PcRun run = pc_run(in);
        ASSERT_TRUE(run.result.has_value()) << run.result.error();
        std::vector<std::string> warnings;
        if (c.unknown) {
            warnings.emplace_back(
                "the extent's shape on the map's projection isn't known: the figure is 4 wide by "
                "3 tall");
        }
        EXPECT_EQ(run.out.warnings, warnings) << c.map;
        pc_expect_box(run.result->map, 0, 0, 90, c.map, "map");
        const double rb = line_height(7.0) + 1.0;
        // The page is rounded up to whole millimetres after the reference is added to the rounded
        // map height, so the map keeps its size and any remainder falls below the reference.
        EXPECT_EQ(run.result->page_height, std::ceil(rb + c.map)) << c.map;
        pc_expect_box(run.out.upper.at(0).box, 1, c.map + 1.0, 88, rb - 1.0, "reference");
    }
}

TEST(PublicationCompose, FigureRefusesAReferenceThatLeavesNoRoom) {
    // The least map height of 40, one line of reference and the 1 mm gap between them.
    const double least = 40.0 + line_height(7.0) + 1.0;
    PageInputs in = pc_figure(160, 110);
    in.reference = {"Grid"};
    // Only the available height is lowered; the profile's 110 stays, so the limit is shown to go
    // by the former.
    in.available_height = least;
    ASSERT_TRUE(pc_run(in).result.has_value());
    in.available_height = least - 0.01;
    const PcRun run = pc_run(in);
    ASSERT_FALSE(run.result.has_value());
    // A figure has its own message, as the reference is the only text there that could be
    // shortened.
    EXPECT_EQ(run.result.error(), "the reference leaves the map no room: shorten it");
}

}  // namespace publication_compose_test
}  // namespace orvella::engine
