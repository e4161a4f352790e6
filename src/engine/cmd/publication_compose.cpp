// The page composition of a publication layout: the neatline, the six
// sheet styles (their bands, panels, cards and rules), the footer with the
// author line, the note and the boxed sources and reference, and a figure's
// reference under its map. Every text is wrapped to its box before the map
// gets what the texts leave; nothing here touches the session.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/cmd/publication.hpp"
#include "render/layout/page.hpp"
#include "render/text/measure.hpp"

namespace orvella::engine::publication {

namespace {

using map::Color;
using Lines = std::vector<std::string>;

// These texts are returned as the command's error, while the ones named as warnings go to the
// warnings list and the page is still made.
constexpr const char* kMapNoRoom =
    "the texts leave the map no room: shorten the footer, the note or the subtitle";
constexpr const char* kPanelNoRoom =
    "the panel's texts leave no room for the locator and the legend: shorten the title, the "
    "sources or the reference";
constexpr const char* kReferenceNoRoom = "the reference leaves the map no room: shorten it";
constexpr const char* kColumnNoteWarning =
    "the column's note leaves the locator and the legend little room under it: shorten the note";
constexpr const char* kWrappedReferenceWarning =
    "the reference is wider than the figure: it wraps under the map";
constexpr const char* kUnknownShapeWarning =
    "the extent's shape on the map's projection isn't known: the figure is 4 wide by 3 tall";

constexpr Color kWhite = Color::rgb(0xFF, 0xFF, 0xFF);
constexpr Color kBandRule = Color::rgba(0xFF, 0xFF, 0xFF, 170);
constexpr Color kBandSubtitle = Color::rgb(0xF2, 0xEE, 0xE6);
constexpr Color kCream = Color::rgb(0xF6, 0xF1, 0xE7);
constexpr Color kPosterHeading = Color::rgb(0xE8, 0xB0, 0x4B);
constexpr Color kPosterBody = Color::rgb(0xED, 0xE6, 0xDA);
constexpr Color kPosterNote = Color::rgb(0xCF, 0xC6, 0xB8);

// A figure's reference is set at this size whatever the profile.
constexpr double kFigureReferenceSize = 7.0;
// The least map (or card) height, times k on a sheet.
constexpr double kLeastMapHeight = 40.0;
// The least room a side column leaves the locator and the legend, times k.
constexpr double kLeastColumnRoom = 30.0;

Color with_alpha(Color c, std::uint8_t alpha) {
    c.a = alpha;
    return c;
}

// Each of red, green and blue an eighth of the way to white, opaque.
Color lightened(Color c) {
    // The integer division rounds down, so 0 becomes 31, while 248 and above stay as they are. The
    // sum can't pass 255, so the narrowing cast loses nothing.
    const auto up = [](std::uint8_t v) { return static_cast<std::uint8_t>(v + (255 - v) / 8); };
    return Color::rgb(up(c.r), up(c.g), up(c.b));
}

// How the footer's boxes and texts are coloured.
struct Palette {
    double outline_width = 0.0;
    double radius = 0.0;
    Color heading{};
    Color body{};
    Color note{};  // the author line's and the note's colour
    Color fill{};
    Color outline{};
};

// The palettes are filled by position, so the values follow the order of the fields in Palette:
// outline width, radius, heading, body, note, fill, outline. Reordering the fields would swap
// colours without a compile error.
Palette plain_palette() {
    return {0.5, 0.0, kInk, kMuted, kMuted, kClear, with_alpha(kInk, 140)};
}
Palette modular_palette(double k, Color accent) {
    return {0.0, 3.0 * k, accent, kMuted, kMuted, with_alpha(accent, 26), kClear};
}
// The poster's page is filled with the accent itself, so the boxes take a lighter shade of it to
// stand out and the texts take light colours.
Palette poster_palette(double k, Color accent) {
    return {0.0, 3.0 * k, kPosterHeading, kPosterBody, kPosterNote, lightened(accent), kClear};
}

// The sources or the reference as a footer column or a panel section.
struct Section {
    // A view, not a copy: it points at the string literals in text_sections and so outlives the
    // section.
    std::string_view name;  // "Sources" or "Reference"
    Lines heading;
    Lines body;
};

struct TextLook {
    double size = 0.0;
    Color color{};
    bool bold = false;
    map::TextAlign align = map::TextAlign::Left;
    map::FontFamily font = map::FontFamily::Sans;
};

// Lays out one page; `in` and `out` are the composition's inputs and lists.
class Composer {
  public:
    // The inputs and the lists are kept by reference and must outlive the composer. The content
    // keeps 15 mm times k from each side: a page 210 wide with k 1 gives an inset of 15 and a
    // content width of 180.
    Composer(const PageInputs& in, PageElements& out)
        : in_(in), out_(out), k_(in.k), c_(15.0 * in.k), cw_(in.width - 30.0 * in.k) {}

    base::Result<PageResult> sheet();
    base::Result<PageResult> figure();

  private:
    // The text's map tokens filled, wrapped to max(w, 1) mm.
    Lines prepare(std::string_view text, double w, double size, bool bold) const {
        return layout::wrap_text(layout::fill_map_tokens(text, in_.tokens), std::max(w, 1.0), size,
                                 bold, in_.samples);
    }
    // No lines for a text not given.
    Lines prepare_given(const std::optional<std::string>& text, double w, double size,
                        bool bold) const {
        return text ? prepare(std::string_view(*text), w, size, bold) : Lines{};
    }
    // A heading: filled, in capitals, filled again and wrapped, bold.
    Lines prepare_heading(std::string_view text, double w, double size) const {
        const std::string upper =
            layout::uppercase_keeping_placeholders(layout::fill_map_tokens(text, in_.tokens));
        return prepare(upper, w, size, true);
    }

    // No lines give 0, which lets callers add heights without asking whether a text is there. Two
    // lines of 7 points take about 6.16 mm.
    static double height(const Lines& lines, double size) {
        return static_cast<double>(lines.size()) * line_height(size);
    }

    static PageElement text(std::string name, const layout::Box& box, const Lines& lines,
                            const TextLook& look);
    static PageElement box(std::string name, const layout::Box& box, double outline_width,
                           double radius, Color fill, Color outline);
    // The box only says where the line runs; its thickness is `width`. Callers give the box 1 mm
    // across the line's direction.
    static PageElement rule(std::string name, const layout::Box& box, double width, Color color,
                            map::LineDirection dir);

    std::vector<Section> text_sections(double w) const;
    double footer(const Palette& palette, bool with_note, bool with_boxes);

    base::Result<PageResult> classic();
    base::Result<PageResult> banded(bool poster);
    base::Result<PageResult> panel();
    base::Result<PageResult> editorial();
    base::Result<PageResult> modular();

    // The page height handed back is the available height, the one the footer is measured from.
    // The frame and the poster's background are drawn to the profile's height instead.
    PageResult on_sheet(const layout::Box& map, std::optional<layout::Box> column = {}) const {
        return {map, in_.width, in_.available_height, column};
    }

    const PageInputs& in_;
    PageElements& out_;
    double k_;
    double c_;   // the content's inset from the page's edges
    double cw_;  // the content's width
};

PageElement Composer::text(std::string name, const layout::Box& box, const Lines& lines,
                           const TextLook& look) {
    map::ElementKind::Text t;
    t.text = base::text::join(lines, "\n");
    // A layout text holds what every text element may hold, so the page
    // reads back from the document as it was made.
    base::text::keep_first_chars(t.text, map::kMaxLayoutTextChars);
    t.size = look.size;
    t.color = look.color;
    t.bold = look.bold;
    t.align = look.align;
    t.font = look.font;
    return {std::move(name), box, map::ElementKind{std::move(t)}};
}

PageElement Composer::box(std::string name, const layout::Box& box, double outline_width,
                          double radius, Color fill, Color outline) {
    map::ElementKind::Rectangle r;
    r.fill = fill;
    r.outline = outline;
    r.width = outline_width;
    r.radius = radius;
    return {std::move(name), box, map::ElementKind{r}};
}

PageElement Composer::rule(std::string name, const layout::Box& box, double width, Color color,
                           map::LineDirection dir) {
    map::ElementKind::Line l;
    l.color = color;
    l.width = width;
    l.dir = dir;
    return {std::move(name), box, map::ElementKind{l}};
}

// Gives Sources before Reference and drops a section whose list is empty. Headings go by position,
// not by which sections are present: with only a reference and a single heading given, that
// heading belongs to the sources and the reference keeps its default one.
std::vector<Section> Composer::text_sections(double w) const {
    struct Candidate {
        std::string_view name;
        std::string_view heading;
        // A reference into the inputs, so building the candidates copies no texts.
        const std::vector<std::string>& lines;
    };
    const std::vector<std::string>& headings = in_.headings;
    const Candidate candidates[] = {
        {"Sources", !headings.empty() ? std::string_view(headings[0]) : "Sources", in_.sources},
        {"Reference",
         headings.size() >= 2 ? std::string_view(headings[1]) : "Cartographic reference",
         in_.reference},
    };
    std::vector<Section> sections;
    for (const Candidate& cand : candidates) {
        if (cand.lines.empty()) continue;
        Section s{cand.name, prepare_heading(cand.heading, w, 7.5 * k_), {}};
        // Each source line is wrapped by itself, so an entry starts on a new line even when the
        // one before it ends short.
        for (const std::string& line : cand.lines) {
            Lines wrapped = prepare(line, w, 7.0 * k_, false);
            std::move(wrapped.begin(), wrapped.end(), std::back_inserter(s.body));
        }
        sections.push_back(std::move(s));
    }
    return sections;
}

// Fills the page from the bottom upwards and returns the y of the topmost thing placed, which is
// where the caller's room ends. From below come the author line, the note and the boxes. A part
// that is absent takes no space and no gap, so an empty footer returns the bottom of the content.
double Composer::footer(const Palette& palette, bool with_note, bool with_boxes) {
    const double k = k_;
    const double author_size = 6.5 * k;
    const double body_size = 7.0 * k;
    const double heading_size = 7.5 * k;
    // `b` is the top edge of what has been placed so far. On a page 297 high with k 1 it starts at
    // 282.
    double b = in_.available_height - 15.0 * k;

    const Lines author = prepare_given(in_.author, cw_, author_size, false);
    if (!author.empty()) {
        b -= height(author, author_size);
        out_.upper.push_back(text("Author", {c_, b, cw_, height(author, author_size)}, author,
                                  {author_size, palette.note, false, map::TextAlign::Right}));
    }
    if (with_note) {
        const Lines note = prepare_given(in_.note, cw_, body_size, false);
        if (!note.empty()) {
            // The height comes off before the text is placed, since a box is given by its top
            // edge. The 1.5 k is the gap under the note and is taken even when no author line is
            // below it.
            b -= 1.5 * k + height(note, body_size);
            out_.upper.push_back(text("Note", {c_, b, cw_, height(note, body_size)}, note,
                                      {body_size, palette.note}));
        }
    }
    if (!with_boxes) return b;

    // The number of boxes side by side, kept at 1 or more because it divides the width below. It
    // counts the same non-empty lists that text_sections keeps, so it agrees with the sections
    // laid out.
    const double q =
        std::max((in_.sources.empty() ? 0.0 : 1.0) + (in_.reference.empty() ? 0.0 : 1.0), 1.0);
    // The boxes share the width with gaps of 4 k between them: 180 mm and two boxes give 88 each,
    // and 83 for the text inside.
    const double cwq = (cw_ - (q - 1.0) * 4.0 * k) / q;
    const double tw = cwq - 5.0 * k;
    const std::vector<Section> sections = text_sections(tw);
    std::size_t u = 0;
    std::size_t v = 0;
    // The longest heading and the longest body set the size for both boxes, so that they come out
    // equally high.
    for (const Section& s : sections) {
        u = std::max(u, s.heading.size());
        v = std::max(v, s.body.size());
    }
    // Without body lines there are no boxes, and the gap and the height must not be taken off.
    if (v == 0) return b;

    const double heading_block = static_cast<double>(u) * line_height(heading_size);
    // The 5 k is the padding, 2.5 k above and below the texts. With k 1, one heading line and two
    // body lines give about 3.3 + 6.2 + 5 = 14.5 mm.
    const double e = static_cast<double>(v) * line_height(body_size) + 5.0 * k + heading_block;
    b -= 2.0 * k + e;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        const std::string name(s.name);
        const double xi = c_ + static_cast<double>(i) * (cwq + 4.0 * k);
        // The box enters the list before its heading and body, so it is laid under them.
        out_.upper.push_back(box(name + " Box", {xi, b, cwq, e}, palette.outline_width,
                                 palette.radius, palette.fill, palette.outline));
        if (!s.heading.empty()) {
            out_.upper.push_back(text(
                name + " Heading", {xi + 2.5 * k, b + 2.5 * k, tw, height(s.heading, heading_size)},
                s.heading, {heading_size, palette.heading, true}));
        }
        if (!s.body.empty()) {
            // The body starts below the shared heading block, not below its own heading, so the
            // bodies line up even when one heading wraps to more lines than the other.
            out_.upper.push_back(text(
                name, {xi + 2.5 * k, b + 2.5 * k + heading_block, tw, height(s.body, body_size)},
                s.body, {body_size, palette.body}));
        }
    }
    return b;
}

// Draws the neatline where the style has one and hands over to the style's own method. Modular and
// poster pages go without it.
base::Result<PageResult> Composer::sheet() {
    const double k = k_;
    if (in_.style != Style::Modular && in_.style != Style::Poster) {
        // The frame sits 10 k from the page's edges, 5 k outside the content, and is marked to be
        // laid after the map's furniture.
        out_.pieces.push_back(
            {box("Frame", {10.0 * k, 10.0 * k, in_.width - 20.0 * k, in_.profile_height - 20.0 * k},
                 0.8, 0.0, kClear, kInk),
             true});
    }
    switch (in_.style) {
        case Style::Classic:
            return classic();
        case Style::Banner:
            return banded(false);
        case Style::Panel:
            return panel();
        case Style::Editorial:
            return editorial();
        case Style::Modular:
            return modular();
        case Style::Poster:
            return banded(true);
    }
    // Reached only when the style holds a number outside the enumeration; such a page is set as
    // classic.
    return classic();
}

// Stacks the centred title and subtitle from the top, lets the footer grow from the bottom, and
// gives the map what remains between them.
base::Result<PageResult> Composer::classic() {
    const double k = k_;
    const double title_size = 18.0 * k;
    const double subtitle_size = 10.5 * k;
    double y = c_;
    const Lines title = prepare_given(in_.title, cw_, title_size, true);
    if (!title.empty()) {
        // The box is 1.5 k higher than its lines, which leaves the space to the subtitle inside
        // the title's own box.
        const double h = 1.5 * k + height(title, title_size);
        out_.upper.push_back(text("Title", {c_, y, cw_, h}, title,
                                  {title_size, kInk, true, map::TextAlign::Center}));
        y += h;
    }
    const Lines subtitle = prepare_given(in_.subtitle, cw_, subtitle_size, false);
    if (!subtitle.empty()) {
        const double h = height(subtitle, subtitle_size) + k;
        out_.upper.push_back(text("Subtitle", {c_, y, cw_, h}, subtitle,
                                  {subtitle_size, kMuted, false, map::TextAlign::Center}));
        y += h;
    }
    const double f = footer(plain_palette(), true, true);
    const double top = y + 3.0 * k;
    // With no texts at all on a page 297 high and k 1, the top is 18 and the footer's edge 282, so
    // the map gets 260 mm.
    const double mh = f - 4.0 * k - top;
    if (mh < kLeastMapHeight * k) return base::fail(kMapNoRoom);
    return on_sheet({c_, top, cw_, mh});
}

// Serves the banner and the poster: title and subtitle stand side by side, centred on one line
// across the page. The poster differs by its background, its footer colours and the card under its
// map.
base::Result<PageResult> Composer::banded(bool poster) {
    const double k = k_;
    if (poster) {
        // Laid before everything, since it covers the whole page.
        out_.pieces.push_back({box("Background", {0.0, 0.0, in_.width, in_.profile_height}, 0.0,
                                   0.0, in_.accent, kClear),
                               false});
    }
    // Without a title and a subtitle there is no band, and the map starts from the content's top
    // edge.
    double band_bottom = c_;
    if (in_.title || in_.subtitle) {
        const double title_size = 18.0 * k * 1.2;
        const double subtitle_size = 10.5 * k;
        // A title that shares the band with a subtitle wraps at 42 % of the width; alone it may
        // use all of it.
        const double title_wrap = in_.subtitle ? 0.42 * cw_ : cw_;
        const Lines title = prepare_given(in_.title, title_wrap, title_size, true);
        double widest = 0.0;
        for (const std::string& line : title) {
            // The wrapped lines are measured so that the subtitle can start right after the title
            // instead of at the wrapping width. Placeholders are measured by their sample text.
            const double px = render::text::width_cached(layout::sample_text(line, in_.samples),
                                                         static_cast<float>(title_size), 1);
            widest = std::max(widest, px * render::layout::kMmPerPx);
        }
        // Rounded up to a whole millimetre so that the box isn't narrower than the line it was
        // measured from.
        const double tw = in_.title ? std::ceil(std::min(widest, title_wrap)) : 0.0;
        const double g = title.empty() ? 0.0 : 6.0 * k;
        const double sx = c_ + tw + g;
        // The subtitle gets the rest of the line. With an inset of 15, a content width of 180 and
        // a title 60 wide, it starts at 81 and is 114 wide. The lower bound keeps the width usable
        // for wrapping.
        const double sw = std::max(c_ + cw_ - sx, 20.0 * k);
        const Lines subtitle = prepare_given(in_.subtitle, sw, subtitle_size, false);

        const double th = height(title, title_size);
        const double sh = height(subtitle, subtitle_size);
        // The higher of the two texts sets the band, with 5 k above and below it. For 10 mm of
        // text and k 1 the band runs from 10 to 30 and both texts are centred on 20.
        const double bh = std::max(th, sh);
        const double band = 10.0 * k + bh;
        const double ym = 10.0 * k + band / 2.0;
        // The poster's background already has the accent colour, so no separate band is drawn.
        if (!poster) {
            out_.upper.push_back(box("Banner", {10.0 * k, 10.0 * k, in_.width - 20.0 * k, band},
                                     0.0, 0.0, in_.accent, kClear));
        }
        if (!title.empty()) {
            out_.upper.push_back(
                text("Title", {c_, ym - th / 2.0, tw, th}, title, {title_size, kWhite, true}));
            if (!subtitle.empty()) {
                // The rule stands in the middle of the gap, half its 1 mm box to each side, and is
                // drawn only when there are texts on both sides to part.
                out_.upper.push_back(rule("Banner Rule",
                                          {c_ + tw + g / 2.0 - 0.5, ym - bh / 2.0, 1.0, bh}, 0.75,
                                          kBandRule, map::LineDirection::Vertical));
            }
        }
        if (!subtitle.empty()) {
            out_.upper.push_back(text("Subtitle", {sx, ym - sh / 2.0, sw, sh}, subtitle,
                                      {subtitle_size, kBandSubtitle}));
        }
        band_bottom = 10.0 * k + band;
    }
    const double f = footer(poster ? poster_palette(k, in_.accent) : plain_palette(), true, true);
    const double top = band_bottom + 4.0 * k;
    const double mh = f - 4.0 * k - top;
    // On a poster this checks the card's height; the map inside it is 5 k lower.
    if (mh < kLeastMapHeight * k) return base::fail(kMapNoRoom);
    if (!poster) return on_sheet({c_, top, cw_, mh});
    out_.lower.push_back(box("Map Card", {c_, top, cw_, mh}, 0.0, 3.0 * k, kCream, kClear));
    return on_sheet({c_ + 2.5 * k, top + 2.5 * k, cw_ - 5.0 * k, mh - 5.0 * k});
}

// The map stands on the left and a tinted panel on the right. The panel holds the title at its
// top, the sources and the reference at its bottom, and between them the column for the locator
// and the legend.
base::Result<PageResult> Composer::panel() {
    const double k = k_;
    // A reserve marks a second try after a refit. The sources and the reference then move from the
    // panel to the footer's boxes, which leaves more of the panel to the column; they must be in
    // one place only.
    const bool refitted = in_.reserve > 0.0;
    const double f = footer(plain_palette(), true, refitted);

    // The panel takes 30 % of the width, but at least 48 k and at most 45 %. With k 1, a width of
    // 180 gives 54, 150 gives 48 and 100 gives 45.
    const double pw = std::min(0.45 * cw_, std::max(0.3 * cw_, 48.0 * k));
    const double px = c_ + cw_ - pw;
    out_.lower.push_back(box("Panel Box", {px, c_, pw, f - 4.0 * k - c_}, 0.0, 0.0,
                             with_alpha(in_.accent, 24), kClear));

    const double ix = px + 3.0 * k;
    const double iw = pw - 6.0 * k;
    const double inner_top = c_ + 3.0 * k;
    double y = inner_top;
    const double title_size = 18.0 * k;
    const double subtitle_size = 10.5 * k;
    const Lines title = prepare_given(in_.title, iw, title_size, true);
    if (!title.empty()) {
        const double h = height(title, title_size);
        out_.upper.push_back(text("Title", {ix, y, iw, h}, title, {title_size, kInk, true}));
        y += h + k;
    }
    const Lines subtitle = prepare_given(in_.subtitle, iw, subtitle_size, false);
    if (!subtitle.empty()) {
        const double h = height(subtitle, subtitle_size);
        out_.upper.push_back(text("Subtitle", {ix, y, iw, h}, subtitle, {subtitle_size, kMuted}));
        y += h;
    }
    // True only when a title or a subtitle has been placed; a rule with nothing above it is left
    // out.
    if (y > inner_top) {
        out_.upper.push_back(rule("Panel Rule", {ix, y + 1.5 * k, iw, 1.0}, 1.0, in_.accent,
                                  map::LineDirection::Horizontal));
        y += 4.0 * k;
    }

    // The panel ends 4 k above the footer and keeps 3 k of padding inside, hence 7 k.
    double sb = f - 7.0 * k;
    if (!refitted) {
        const double heading_size = 7.5 * k;
        const double body_size = 7.0 * k;
        const std::vector<Section> sections = text_sections(iw);
        // The stack grows upwards, so the sections are taken in reverse: the reference lands at
        // the bottom and the sources above it, which reads in the usual order.
        for (auto s = sections.rbegin(); s != sections.rend(); ++s) {
            const std::string name(s->name);
            const double hh = height(s->heading, heading_size);
            const double bb = height(s->body, body_size);
            sb -= hh + bb;
            if (!s->heading.empty()) {
                out_.upper.push_back(text(name + " Heading", {ix, sb, iw, hh}, s->heading,
                                          {heading_size, in_.accent, true}));
            }
            if (!s->body.empty()) {
                out_.upper.push_back(
                    text(name, {ix, sb + hh, iw, bb}, s->body, {body_size, kMuted}));
            }
            // The gap goes above each section, the topmost too, so the column doesn't touch the
            // texts under it.
            sb -= 3.0 * k;
        }
    }
    const double rh = sb - y;
    // The panel's own room is checked before the map's, so a page short of both reports the
    // panel's texts.
    if (rh < kLeastColumnRoom * k) return base::fail(kPanelNoRoom);
    const double mh = f - 4.0 * k - c_;
    if (mh < kLeastMapHeight * k) return base::fail(kMapNoRoom);
    // With a width of 180, a panel of 54 and k 1, the map is 121 wide and 5 mm stay free between
    // the two.
    return on_sheet({c_, c_, cw_ - pw - 5.0 * k, mh}, layout::Box{ix, y, iw, rh});
}

// A serif title and subtitle stand over the map on the left, and a column with its own heading and
// the note runs down the right from the top of the page. The two sides are stacked independently
// and share only the footer's edge.
base::Result<PageResult> Composer::editorial() {
    const double k = k_;
    // The missing font is reported only when there is a title or a subtitle to set in it.
    if ((in_.title || in_.subtitle) && layout::serif_missing(map::FontFamily::Serif)) {
        out_.warnings.push_back(std::string("the editorial title and subtitle: ") +
                                layout::kSerifWarning);
    }
    // The column takes 30 % of the width, at least 45 k and at most 40 %. A width of 180 with k 1
    // gives a column of 54 and, after the gap of 6, 120 for the map and the title.
    const double u = std::min(0.4 * cw_, std::max(0.3 * cw_, 45.0 * k));
    const double t = cw_ - u - 6.0 * k;
    const auto serif = [&](const std::optional<std::string>& s, double size, bool bold) {
        return s ? wrap_serif(*s, in_.tokens, in_.samples, std::max(t, 1.0), size, bold) : Lines{};
    };

    double y = c_;
    const double title_size = 30.0 * k;
    const double subtitle_size = 13.0 * k;
    const Lines title = serif(in_.title, title_size, true);
    if (!title.empty()) {
        const double h = height(title, title_size);
        out_.upper.push_back(
            text("Title", {c_, c_, t, h}, title,
                 {title_size, in_.accent, true, map::TextAlign::Left, map::FontFamily::Serif}));
        y = c_ + h + k;
    }
    const Lines subtitle = serif(in_.subtitle, subtitle_size, false);
    if (!subtitle.empty()) {
        const double h = height(subtitle, subtitle_size);
        out_.upper.push_back(
            text("Subtitle", {c_, y, t, h}, subtitle,
                 {subtitle_size, kMuted, false, map::TextAlign::Left, map::FontFamily::Serif}));
        y += h;
    }
    // The note goes in the column, not the footer.
    const double f = footer(plain_palette(), false, true);

    const double cx = c_ + cw_ - u;
    out_.upper.push_back(
        rule("Column Rule", {cx, c_, u, 1.0}, 1.5, in_.accent, map::LineDirection::Horizontal));
    double cy = c_ + 3.0 * k;
    // The third heading belongs to the column; the first two are the footer boxes'. A blank one is
    // passed over, so it leaves no gap.
    if (in_.headings.size() >= 3 && !base::text::trim(in_.headings[2]).empty()) {
        const double size = 1.2 * 7.5 * k;
        const Lines heading = prepare_heading(in_.headings[2], u, size);
        if (!heading.empty()) {
            const double h = height(heading, size);
            out_.upper.push_back(
                text("Column Heading", {cx, cy, u, h}, heading, {size, in_.accent, true}));
            cy += h + 2.0 * k;
        }
    }
    const double note_size = 1.15 * 7.0 * k;
    const Lines note = prepare_given(in_.note, u, note_size, false);
    if (!note.empty()) {
        const double h = height(note, note_size);
        out_.upper.push_back(text("Note", {cx, cy, u, h}, note, {note_size, kMuted}));
        cy += h + 4.0 * k;
    }
    const double rh = f - 4.0 * k - cy;
    // A short column only warns here, whereas the panel style fails; the map doesn't depend on
    // this room.
    if (rh < kLeastColumnRoom * k) out_.warnings.emplace_back(kColumnNoteWarning);

    const double top = y + 4.0 * k;
    const double mh = f - 4.0 * k - top;
    if (mh < kLeastMapHeight * k) return base::fail(kMapNoRoom);
    // A long note can push the column's start below its end, so the height is held at 0 rather
    // than passed on as negative.
    return on_sheet({c_, top, t, mh}, layout::Box{cx, cy, u, std::max(rh, 0.0)});
}

// The title block stands at the top left over three quarters of the width, with a short accent bar
// under it. Below it the map lies on a card, and the column for the locator and the legend stands
// to its right at the same height.
base::Result<PageResult> Composer::modular() {
    const double k = k_;
    const double title_size = 18.0 * k * 1.3;
    const double subtitle_size = 10.5 * k;
    const double width = 0.75 * cw_;
    double y = c_;
    const Lines title = prepare_given(in_.title, width, title_size, true);
    if (!title.empty()) {
        const double h = height(title, title_size);
        out_.upper.push_back(text("Title", {c_, c_, width, h}, title, {title_size, kInk, true}));
        y = c_ + h;
    }
    const Lines subtitle = prepare_given(in_.subtitle, width, subtitle_size, false);
    if (!subtitle.empty()) {
        const double h = height(subtitle, subtitle_size);
        out_.upper.push_back(
            text("Subtitle", {c_, y, width, h}, subtitle, {subtitle_size, kMuted}));
        y += h;
    }
    if (y > c_) {
        // The bar is a filled rectangle, not a line, so its thickness of 1.2 k is the box's own
        // height.
        out_.upper.push_back(
            box("Title Rule", {c_, y + 1.5 * k, 14.0 * k, 1.2 * k}, 0.0, 0.0, in_.accent, kClear));
        y += 5.0 * k;
    }
    const double f = footer(modular_palette(k, in_.accent), true, true);
    const double ch = f - 4.0 * k - y;
    // The least height is asked of the card; the map inside is 5 k lower.
    if (ch < kLeastMapHeight * k) return base::fail(kMapNoRoom);
    const double cwq = std::min(0.45 * cw_, std::max(0.3 * cw_, 48.0 * k));
    const double card_w = cw_ - cwq - 5.0 * k;
    out_.lower.push_back(
        box("Map Card", {c_, y, card_w, ch}, 0.4, 3.0 * k, kWhite, with_alpha(kInk, 60)));
    const double in = 2.5 * k;
    // The map and the column are inset alike by 2.5 k on each side, so their top and bottom edges
    // line up. This `in` is that inset, not the inputs.
    return on_sheet({c_ + in, y + in, card_w - 2.0 * in, ch - 2.0 * in},
                    layout::Box{c_ + cw_ - cwq + in, y + in, cwq - 2.0 * in, ch - 2.0 * in});
}

// A figure carries only the map and one reference line under it. The other texts aren't drawn;
// each one given yields a warning, and so does a style other than classic.
base::Result<PageResult> Composer::figure() {
    const double w = in_.width;
    if (in_.style != Style::Classic) {
        out_.warnings.push_back("style \"" + std::string(style_name(in_.style)) +
                                "\" arranges a sheet's texts, which a figure leaves to its "
                                "caption: left out");
    }
    // The order here is the order of the warnings. The author is judged by its own flag, because
    // an author text may be present without the caller having given one.
    const std::pair<std::string_view, bool> left_out[] = {
        {"title", in_.title.has_value()},  {"subtitle", in_.subtitle.has_value()},
        {"sources", !in_.sources.empty()}, {"note", in_.note.has_value()},
        {"author", in_.author_given},      {"headings", !in_.headings.empty()},
    };
    for (const auto& [key, present] : left_out) {
        if (present) {
            out_.warnings.push_back(std::string(key) +
                                    " goes in the figure's caption, not on it: left out");
        }
    }

    std::vector<std::string> filled;
    filled.reserve(in_.reference.size());
    for (const std::string& line : in_.reference)
        filled.push_back(layout::fill_map_tokens(line, in_.tokens));
    // The reference lines become one running text. The 2 mm taken off the width match the margins
    // of 1 mm on each side of the text's box below.
    const Lines reference =
        prepare(base::text::join(filled, " · "), w - 2.0, kFigureReferenceSize, false);
    if (reference.size() > 1) out_.warnings.emplace_back(kWrappedReferenceWarning);
    // The strip under the map, with 1 mm of space above the text. It is 1 mm even without a
    // reference and about 4.1 mm with one line.
    const double rb = height(reference, kFigureReferenceSize) + 1.0;

    double mh = 0.0;
    // With a fixed page height the map takes what the strip leaves. Otherwise the map's height
    // comes first and the page's follows from it.
    if (in_.profile_height > 0.0) {
        mh = in_.available_height - rb;
    } else {
        double a = 0.75;
        if (in_.aspect) {
            a = *in_.aspect;
        } else {
            out_.warnings.emplace_back(kUnknownShapeWarning);
        }
        // The height follows the area's shape but stays between 0.45 and 1.3 times the width, in
        // whole millimetres. At a width of 100, an aspect of 2 gives 130, an aspect of 0.2 gives
        // 45 and an unknown one 75.
        mh = std::round(std::min(1.3 * w, std::max(0.45 * w, a * w)));
    }
    if (mh < kLeastMapHeight) return base::fail(kReferenceNoRoom);
    // Without a set height the page is rounded up to hold the map and the strip: 75 and 4.1 mm
    // give 80.
    const double page_height =
        in_.available_height > 0.0 ? in_.available_height : std::ceil(rb + mh);
    if (!reference.empty()) {
        out_.upper.push_back(text("Reference", {1.0, mh + 1.0, w - 2.0, rb - 1.0}, reference,
                                  {kFigureReferenceSize, kInk}));
    }
    return PageResult{{0.0, 0.0, w, mh}, w, page_height, std::nullopt};
}

}  // namespace

// Elements are appended while the page is being worked out, so after an error `out` may already
// hold pieces and texts of the failed page, and a second run into the same lists would add to
// them.
base::Result<PageResult> compose_page(const PageInputs& in, PageElements& out) {
    Composer composer(in, out);
    return in.sheet ? composer.sheet() : composer.figure();
}

}  // namespace orvella::engine::publication
