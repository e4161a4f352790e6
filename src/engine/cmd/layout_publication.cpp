// `layout.publication`: a finished sheet or journal figure of the active map
// in one command. It reads the parameters, turns an A4/A3/A2 sheet to suit
// the area, runs the page composition (refitting the map's height for the
// styles with a side column), fits the area into the map box at a round
// scale, places the furniture and adds the layout as the open layout.
// Whatever it could not do well is a warning in its answer, never an error.
#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/cmd/publication.hpp"
#include "engine/describe.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "map/layout/frame_geometry.hpp"
#include "map/map.hpp"

namespace orvella::engine::publication {

namespace {

using json = nlohmann::json;
using map::Color;

// Rows are found by name through find_profile. A height of 0 means the page's height follows its
// content, as in the journal figures. The last value marks a sheet, which gets scaled furniture, a
// default globe locator and graticule labels on all four edges.
constexpr std::array<Profile, 11> kProfiles = {{
    {"a4-portrait", "A4 portrait sheet", 210, 297, true},
    {"a4-landscape", "A4 landscape sheet", 297, 210, true},
    {"a3-portrait", "A3 portrait sheet", 297, 420, true},
    {"a3-landscape", "A3 landscape sheet", 420, 297, true},
    {"a2-portrait", "A2 portrait sheet", 420, 594, true},
    {"a2-landscape", "A2 landscape sheet", 594, 420, true},
    {"figure-1col", "Journal figure, 1 column (90 mm)", 90, 0, false},
    {"figure-1.5col", "Journal figure, 1.5 columns (140 mm)", 140, 0, false},
    {"figure-2col", "Journal figure, 2 columns (190 mm)", 190, 0, false},
    {"thesis-full", "Thesis figure, full page (160 × 225 mm)", 160, 225, false},
    {"thesis-half", "Thesis figure, half page (160 × 110 mm)", 160, 110, false},
}};

// The rows must stay in the order of the Style enum: read_style turns a row's position into a
// Style, and style_name and the default accent index the table by that value.
constexpr std::array<StyleRow, 6> kStyles = {{
    {"classic", Color::rgba(0x2B, 0x26, 0x20, 255)},
    {"banner", Color::rgba(0x4A, 0x34, 0x26, 255)},
    {"panel", Color::rgba(0x2E, 0x5E, 0x3A, 255)},
    {"editorial", Color::rgba(0x1F, 0x2D, 0x4D, 255)},
    {"modular", Color::rgba(0x2F, 0x6B, 0x4F, 255)},
    {"poster", Color::rgba(0x3A, 0x26, 0x18, 255)},
}};

// The sheet sizes "a4", "a3" and "a2" name: their portrait profile, turned
// when the area's shape asks for it.
constexpr std::array<std::string_view, 3> kAutoSheets = {"a4", "a3", "a2"};

// An element kind's word in the answer, in the variant's order.
constexpr std::array<std::string_view, 12> kKindWords = {
    "mapFrame", "northArrow", "scaleBar", "legend",    "colorbar", "text",
    "picture",  "table",      "chart",    "rectangle", "ellipse",  "line"};
// This catches a kind added without its word, but not two words swapped; the order has to be kept
// by hand, since the answer indexes the table by the variant's index.
static_assert(kKindWords.size() == std::variant_size_v<map::ElementKind::Value>);

// Used only when the author parameter is absent. An author given as blank text leaves the page
// without one.
constexpr std::string_view kDefaultAuthor = "Made with Orvella · {date}";
constexpr std::string_view kSmallFrame =
    "the frame is too small to keep its graticule's labels off the map's edges: they may cover "
    "them";
// The first run, four refits and one repeat after a failed refit.
constexpr int kMaxRefits = 4;

// The list is built from kProfiles, so a new row shows up in the message by itself; only the bare
// sheet sizes are written out by hand.
std::string unknown_profile(std::string_view text) {
    std::string list = "a4, a3 or a2 (turned to the area's shape)";
    for (const Profile& p : kProfiles) {
        list += ", ";
        list += p.name;
    }
    return "unknown profile '" + base::text::quoted_prefix(text) + "': " + list;
}

// The match is exact, so read_profile trims and lower-cases the user's text first. The pointer
// leads into the constant table and stays valid for the whole run; nullptr means no such row.
const Profile* find_profile(std::string_view name) {
    const auto found = std::find_if(kProfiles.begin(), kProfiles.end(),
                                    [&](const Profile& p) { return p.name == name; });
    return found == kProfiles.end() ? nullptr : &*found;
}

// The profile asked for; for a sheet size alone ("a4"), its portrait sheet
// with the size kept, so the sheet can still turn.
struct ProfileChoice {
    const Profile* profile = nullptr;
    // Points at the literal in kAutoSheets, not at the user's text, so it outlives the parameters.
    std::string_view size{};  // empty: the orientation was given
};

// Every size in kAutoSheets needs both a "-portrait" and a "-landscape" row in kProfiles: neither
// this lookup nor the one that turns the sheet in run_publication tests for nullptr.
ProfileChoice sheet_of_size(std::string_view size) {
    return ProfileChoice{find_profile(std::string(size) + "-portrait"), size};
}

// " A3 " becomes "a3" and gives the A3 portrait sheet with its size kept, so it may still turn.
// "a3-portrait" gives the same sheet with an empty size, which fixes its orientation. No profile
// at all counts as "a4".
base::Result<ProfileChoice> read_profile(const json& params) {
    const json* v = layout::given(params, "profile");
    if (!v) return sheet_of_size(kAutoSheets[0]);
    if (!v->is_string()) return base::fail(R"(profile is a profile's name, such as "a4-portrait")");
    const std::string text =
        base::text::ascii_lowercase(base::text::trim(v->get_ref<const std::string&>()));
    // The size handed on is the table's own view; a view of the local text would dangle once this
    // function returns.
    for (std::string_view size : kAutoSheets) {
        if (text == size) return sheet_of_size(size);
    }
    if (const Profile* p = find_profile(text)) return ProfileChoice{p, {}};
    return base::fail(unknown_profile(text));
}

// An absent extent is an empty optional and not an error, so that the caller can fall back to the
// map's view.
base::Result<std::optional<std::array<double, 4>>> read_extent(const json& params) {
    const json* v = layout::given(params, "extent");
    if (!v) return std::optional<std::array<double, 4>>{};
    constexpr std::string_view kBad = "extent is [west, south, east, north] in degrees";
    if (!v->is_array() || v->size() != 4) return base::fail(std::string(kBad));
    std::array<double, 4> e{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!(*v)[i].is_number()) return base::fail(std::string(kBad));
        e[i] = (*v)[i].get<double>();
    }
    const auto [west, south, east, north] = e;
    // The test is written as a negated "all is well" so that a NaN, which fails every comparison,
    // is refused too. West must be below east, so an area across the 180° meridian, such as [170,
    // -10, -170, 10], is refused.
    if (!(west < east && south < north && west >= -180.0 && east <= 180.0 && south >= -90.0 &&
          north <= 90.0))
        return base::fail(std::string(kBad));
    return std::optional{e};
}

// The area the active map shows, held to the world; the whole world for a globe.
std::array<double, 4> view_extent(const Session& s) {
    if (s.map().projection.is_globe()) return {-180.0, -90.0, 180.0, 90.0};
    const geom::Extent v = s.view_extent_lonlat();
    // A view lying wholly outside the world shrinks to nothing here: 190 to 200 degrees becomes
    // 180 to 180. run_publication then refuses it as an unknown extent.
    return {std::clamp(v.min_x, -180.0, 180.0), std::clamp(v.min_y, -90.0, 90.0),
            std::clamp(v.max_x, -180.0, 180.0), std::clamp(v.max_y, -90.0, 90.0)};
}

// A text list joined with single spaces; nothing when it is absent or empty
// after trimming.
base::Result<std::optional<std::string>> read_joined(const json& params, std::string_view key) {
    // Two levels are unwrapped: the outer result holds an error, the inner optional tells an
    // absent key from a list. ["Land", "cover"] comes out as "Land cover".
    auto list = layout::read_text_list(params, key);
    if (!list) return base::fail(std::move(list.error()));
    if (!*list) return std::optional<std::string>{};
    std::string joined;
    for (std::size_t i = 0; i < (**list).size(); ++i) {
        if (i > 0) joined += ' ';
        joined += (**list)[i];
    }
    if (base::text::trim(joined).empty()) return std::optional<std::string>{};
    return std::optional{std::move(joined)};
}

// An absent key and an empty list both come back as an empty vector. Where the difference matters,
// as for the reference lines, run_publication calls read_text_list itself.
base::Result<std::vector<std::string>> read_list(const json& params, std::string_view key) {
    auto list = layout::read_text_list(params, key);
    if (!list) return base::fail(std::move(list.error()));
    if (!*list) return std::vector<std::string>{};
    return std::move(**list);
}

// An absent locator stays an empty optional, because its default depends on whether the page is a
// sheet. The words are trimmed but compared in exact case, unlike a profile's name; other words
// and values that aren't text reach the error at the end.
base::Result<std::optional<LocatorKind>> read_locator(const json& params) {
    const json* v = layout::given(params, "locator");
    if (!v) return std::optional<LocatorKind>{};
    if (v->is_string()) {
        const std::string_view word = base::text::trim(v->get_ref<const std::string&>());
        if (word == "globe") return std::optional{LocatorKind::Globe};
        if (word == "inset") return std::optional{LocatorKind::Inset};
        if (word == "none") return std::optional{LocatorKind::None};
    }
    return base::fail(R"(locator is "globe", "inset" or "none")");
}

struct StyleChoice {
    Style style = Style::Classic;
    Color accent{};
};

// The style is settled before the accent, since the chosen style's row supplies the accent's
// default.
base::Result<StyleChoice> read_style(const json& params) {
    const json* style = layout::given(params, "style");
    const json* accent = layout::given(params, "accent");
    if (style && !style->is_string())
        return base::fail(R"(style is text: a style's name, such as "panel")");
    // read_color quietly returns its fallback for a value that isn't text, so the type has to be
    // refused here.
    if (accent && !accent->is_string()) return base::fail("accent is text: a colour as #RRGGBB");
    StyleChoice out;
    if (style) {
        const std::string_view word = base::text::trim(style->get_ref<const std::string&>());
        const auto found = std::find_if(kStyles.begin(), kStyles.end(),
                                        [&](const StyleRow& r) { return r.name == word; });
        if (found == kStyles.end())
            return base::fail(
                R"(style is "classic", "banner", "panel", "editorial", "modular" or "poster", not ")" +
                base::text::quoted_prefix(word) + "\"");
        // The row's position is the enum value; see the order rule at kStyles.
        out.style = static_cast<Style>(found - kStyles.begin());
    }
    auto colour = layout::read_color(params, "accent", kStyles[std::size_t(out.style)].accent);
    if (!colour) return base::fail(std::move(colour.error()));
    // read_color also accepts #RRGGBBAA. Only a full alpha passes, so #1F2D4DFF is fine and
    // #1F2D4D80 is not.
    if (colour->a < 255) return base::fail("accent is an opaque colour as #RRGGBB");
    out.accent = *colour;
    return out;
}

// Used for the choice of orientation. The height refit in compose has its own, narrower test,
// which leaves Modular out.
bool has_side_column(Style style) {
    return style == Style::Panel || style == Style::Editorial || style == Style::Modular;
}

// Whether the area's map comes out larger on the landscape sheet than on the
// portrait one (by more than 3 %), with room kept for the page's texts.
bool prefers_landscape(const Profile& portrait, Style style, double aspect) {
    // Estimates the map's width in millimetres on each sheet, limited by the sheet's width or by
    // its height divided by the aspect (height over width). For A4 in the classic style and an
    // aspect of 0.5, landscape gives min(249, 196) = 196 and upright min(162, 370) = 162, so the
    // sheet turns. For an aspect of 1 it is 98 against 162 and the sheet stays upright.
    const double short_side = portrait.width;
    const double long_side = portrait.height;
    const double s = short_side / 210.0;
    // A side column leaves the map about two thirds of the usable width.
    const double f = has_side_column(style) ? 0.68 : 1.0;
    // Height set aside for the texts, in millimetres at A4 size and scaled with the short side.
    // The panel style needs half as much.
    const double reserve = style == Style::Panel ? 50.0 * s : 100.0 * s;
    // Keeps the divisions below away from zero; fmax also replaces a NaN by the small number.
    const double a = std::fmax(aspect, 1e-6);
    const double landscape =
        std::fmin((long_side - 30.0 * s) * f - 18.0, (short_side - reserve - 12.0) / a);
    const double upright =
        std::fmin((short_side - 30.0 * s) * f - 18.0, (long_side - reserve - 12.0) / a);
    // Near ties stay upright: 100 against 98 does not turn the sheet, as 98 × 1.03 is 100.94.
    return landscape > 1.03 * upright;
}

struct Composed {
    PageResult page;
    PageElements elements;
    // The page height held back in the run that made this result. run_publication needs it to
    // centre the shortened composition on the full sheet.
    double reserve = 0.0;
};

// Runs the composition, and on a panel or editorial sheet refits the page
// height so the map box is not much taller than the area needs.
base::Result<Composed> compose(PageInputs in, const Profile& profile) {
    const double profile_height = profile.height;
    // One full composition with `reserve` millimetres held back. Each call starts from empty
    // elements, so nothing of an earlier run is left in the result; `in` is compose's own copy and
    // may be changed freely.
    const auto run = [&](double reserve) -> base::Result<Composed> {
        in.reserve = reserve;
        // A figure whose height follows its content has none to give.
        in.available_height = profile_height - reserve;
        Composed c;
        c.reserve = reserve;
        auto page = compose_page(in, c.elements);
        if (!page) return base::fail(std::move(page.error()));
        c.page = *page;
        return c;
    };

    // A failure of the unreduced run is the command's error; later failures fall back to the last
    // good run.
    auto first = run(0.0);
    if (!first) return first;
    Composed best = std::move(*first);
    // Figures, the other styles and areas of unknown aspect keep the first run, with a reserve of
    // 0.
    if (!profile.sheet || !(in.style == Style::Panel || in.style == Style::Editorial) || !in.aspect)
        return best;

    // The height the area needs at the box's width: 18 mm of width and 12 mm of height go to the
    // graticule's labels, 15 % is slack, and 40 mm at A4 size is the floor. A box 118 mm wide with
    // an aspect of 0.5 gives (100 × 0.5 + 12) × 1.15 = 71.3 mm.
    const double target =
        std::fmax((std::fmax(best.page.map.w - 18.0, 1.0) * *in.aspect + 12.0) * 1.15, 40.0 * in.k);
    // A box only slightly too tall isn't worth a refit: for a target of 71.3 mm it must be taller
    // than about 73.5 mm.
    if (!(best.page.map.h * 0.97 > target)) return best;
    // The new box height is only known after composing again, so the loop measures it each time
    // and stops within half a millimetre of the target or after the last refit.
    for (int i = 0; i < kMaxRefits && std::fabs(best.page.map.h - target) > 0.5; ++i) {
        // This is the total to hold back, not an addition, hence the old reserve in the sum. A 120
        // mm box with a target of 71.3 gives 48.7; if the next box is 75 mm high, the reserve
        // becomes 75 + 48.7 - 71.3 = 52.4.
        const double reserve = std::fmax(best.page.map.h + best.reserve - target, 0.0);
        auto next = run(reserve);
        if (!next) {
            // The last good reserve, composed once more.
            auto again = run(best.reserve);
            if (!again) return again;
            return std::move(*again);
        }
        best = std::move(*next);
    }
    return best;
}

// Moves boxes down the page by `dy`; x and the sizes stay, so the elements keep their places
// relative to each other.
void shift(std::vector<PageElement>& list, double dy) {
    for (PageElement& e : list) e.box.y += dy;
}

map::Grid frame_grid(double step, bool sheet) {
    map::Grid g;
    g.step = step;
    g.style = map::GridStyle::Lines;
    g.tick_length = 2.0;
    g.width = 0.6;
    g.color = kGraticule;
    g.labels = true;
    g.format = map::GridFormat::Decimal;
    g.hemisphere = true;
    g.label_orientation = map::Orientation::Horizontal;
    // The order is top, bottom, left, right: a figure carries labels at the bottom and left only,
    // a sheet on all four edges.
    g.edges = map::GridEdges{sheet, true, true, sheet};
    return g;
}

// Elements are appended, so the order of the calls is the order in the layout. run_publication
// relies on this to keep pieces before or after the map frame.
void push(map::Layout& l, PageElement e) {
    l.push_element(std::move(e.name), e.box.x, e.box.y, e.box.w, e.box.h, std::move(e.kind));
}

}  // namespace

// The span looks into a constant table, so callers may keep it.
std::span<const Profile> profiles() {
    return kProfiles;
}
std::span<const StyleRow> styles() {
    return kStyles;
}
std::string_view style_name(Style style) {
    return kStyles[std::size_t(style)].name;
}

}  // namespace orvella::engine::publication

namespace orvella::engine::layout {

using publication::LocatorKind;
using publication::Style;

// All parameters are read before the page is composed, so a wrong one ends the command early. The
// finished layout joins the project only in the last statements, after every step that can fail.
CommandResult run_publication(Session& s, const nlohmann::json& params) {
    namespace pub = publication;
    auto choice = pub::read_profile(params);
    if (!choice) return base::fail(std::move(choice.error()));
    auto given_extent = pub::read_extent(params);
    if (!given_extent) return base::fail(std::move(given_extent.error()));
    // An extent from the parameters wins over the map's view.
    const std::array<double, 4> extent = given_extent->value_or(pub::view_extent(s));
    // Only the view can fail here, as read_extent has already checked a given extent. The negated
    // form also catches NaN.
    if (!(extent[0] < extent[2] && extent[1] < extent[3]))
        return base::fail("the map's extent isn't known; give extent");

    pub::PageInputs in;
    auto title = pub::read_joined(params, "title");
    if (!title) return base::fail(std::move(title.error()));
    auto subtitle = pub::read_joined(params, "subtitle");
    if (!subtitle) return base::fail(std::move(subtitle.error()));
    auto note = pub::read_joined(params, "note");
    if (!note) return base::fail(std::move(note.error()));
    auto sources = pub::read_list(params, "sources");
    if (!sources) return base::fail(std::move(sources.error()));
    auto reference = read_text_list(params, "reference");
    if (!reference) return base::fail(std::move(reference.error()));
    auto author = pub::read_joined(params, "author");
    if (!author) return base::fail(std::move(author.error()));
    auto headings = pub::read_list(params, "headings");
    if (!headings) return base::fail(std::move(headings.error()));
    auto mark = decimal_param(params);
    if (!mark) return base::fail(std::move(mark.error()));
    auto locator = pub::read_locator(params);
    if (!locator) return base::fail(std::move(locator.error()));
    auto style = pub::read_style(params);
    if (!style) return base::fail(std::move(style.error()));

    // Three cases follow: an absent author gets the default line, a blank one gives no author, and
    // any other text is used as it is.
    const bool author_present = given(params, "author") != nullptr;
    in.title = std::move(*title);
    in.subtitle = std::move(*subtitle);
    in.note = std::move(*note);
    in.sources = std::move(*sources);
    // The default lines name values that in.tokens carries further down: projection, datum and
    // graticule step.
    in.reference = reference->has_value()
                       ? std::move(**reference)
                       : std::vector<std::string>{"Projection: {projection}",
                                                  "Datum: {datum} · Graticule: {grid}"};
    in.author =
        author_present ? std::move(*author) : std::optional<std::string>(pub::kDefaultAuthor);
    // Stays false for the default line, so the composition can tell it from the user's own author.
    in.author_given = author_present && in.author.has_value();
    in.headings = std::move(*headings);
    in.style = style->style;
    in.accent = style->accent;

    // The page: a sheet turned to the area's shape when only its size is given.
    const std::optional<double> aspect = extent_aspect(s, extent);
    const pub::Profile* profile = choice->profile;
    // An empty size means the user chose the orientation. Without a known aspect the sheet stays
    // upright.
    if (!choice->size.empty() && aspect && pub::prefers_landscape(*profile, in.style, *aspect))
        profile = pub::find_profile(std::string(choice->size) + "-landscape");
    const bool sheet = profile->sheet;
    in.sheet = sheet;
    // The scale of sizes relative to A4, from the short side so that turning a sheet doesn't
    // change it: 1 for A4, 297 / 210 = 1.414 for A3. Figures are not scaled.
    in.k = sheet ? std::fmin(profile->width, profile->height) / 210.0 : 1.0;
    in.width = profile->width;
    in.profile_height = profile->height;
    in.aspect = aspect;
    const map::Map& active = s.map();
    const auto [projection_text, datum_text] = describe_crs(s);
    // The same grid step goes into the texts, the frame's grid and the answer, so the three agree.
    in.tokens = MapTokens{projection_text, datum_text, graticule_step(extent)};
    in.samples = TextSamples{active.name, active.projection.title()};

    auto composed = pub::compose(in, *profile);
    if (!composed) return base::fail(std::move(composed.error()));
    pub::PageElements& parts = composed->elements;
    pub::PageResult page = composed->page;
    const double reserve = composed->reserve;
    // The page was composed `reserve` millimetres too short. Moving its contents down by half of
    // that splits the spare height between top and bottom: a reserve of 50 moves them by 25. With
    // no reserve this changes nothing.
    pub::shift(parts.lower, reserve / 2.0);
    pub::shift(parts.upper, reserve / 2.0);
    double page_height = page.page_height;
    // The map box and the side column must move by the same amount as the elements around them,
    // and the page gets its full height back. parts.pieces stay where compose_page put them.
    if (sheet && reserve > 0.0) {
        page.map.y += reserve / 2.0;
        if (page.column) page.column->y += reserve / 2.0;
        page_height = profile->height;
    }
    std::vector<std::string> warnings = std::move(parts.warnings);

    // The area fitted inside the room the graticule's labels leave.
    const Box& box = page.map;
    // True for a box under 36 mm wide or under 24 mm high, where the fit below falls back to half
    // the side.
    if (box.w / 2.0 > box.w - 18.0 || box.h / 2.0 > box.h - 12.0)
        warnings.emplace_back(pub::kSmallFrame);
    // The labels get 18 mm of the width and 12 mm of the height, but the area always keeps at
    // least half of each: a box 30 mm wide is fitted as 15 mm, not 12.
    const auto fit = map::layout::fit_frame(active, extent, std::fmax(box.w / 2.0, box.w - 18.0),
                                            std::fmax(box.h / 2.0, box.h - 12.0));
    if (!fit) return base::fail("the extent can't be drawn on the map's projection");
    // From here on the rounded scale is used for the frame, the furniture and the answer alike, so
    // that they show the same number.
    const double scale = pub::round_scale(fit->scale);

    const std::string name_text{params::get_str(params, "name").value_or("Publication")};
    map::Layout l;
    // Makes the name unique among the project's layouts. A blank name turns into "Layout" there;
    // "Publication" is only for an absent one.
    l.name = new_layout_name(s, name_text);
    l.width = page.page_width;
    l.height = page_height;
    l.decimal_comma = *mark == DecimalMark::Comma;
    // Has to be set before the first element is pushed.
    l.next_id = 1;

    // Elements go in from back to front: pieces below the map, lower texts, the frame, its
    // furniture, pieces above the map, upper texts. Each piece is moved out by just one of the two
    // loops over parts.pieces.
    for (pub::PagePiece& p : parts.pieces) {
        if (!p.above_map) pub::push(l, std::move(p.element));
    }
    for (pub::PageElement& e : parts.lower) pub::push(l, std::move(e));

    map::ElementKind::MapFrame frame;
    frame.map = active.name;
    frame.center = fit->center;
    frame.scale = scale;
    frame.grid = pub::frame_grid(in.tokens.grid_step, sheet);
    // The frame goes in before the furniture because the furniture is given the frame's id.
    const std::uint32_t frame_id =
        l.push_element("Map Frame", box.x, box.y, box.w, box.h, std::move(frame));

    pub::FurnitureInputs furniture;
    furniture.frame = frame_id;
    furniture.map = box;
    furniture.column = page.column;
    furniture.k = in.k;
    furniture.sheet = sheet;
    furniture.style = in.style;
    // Unless the user says otherwise, a sheet gets a globe and a figure gets no locator.
    furniture.locator = locator->value_or(sheet ? LocatorKind::Globe : LocatorKind::None);
    furniture.center = fit->center;
    furniture.scale = scale;
    // Works on the layout itself and may add to the warnings. The name it returns is the answer's
    // "locator", null when there is none.
    const std::optional<std::string> locator_map = pub::place_furniture(s, l, furniture, warnings);

    for (pub::PagePiece& p : parts.pieces) {
        if (p.above_map) pub::push(l, std::move(p.element));
    }
    for (pub::PageElement& e : parts.upper) pub::push(l, std::move(e));

    nlohmann::json elements = nlohmann::json::array();
    // Listed after the last push, so the answer covers the furniture too and keeps the layout's
    // order.
    for (const map::Element& e : l.elements) {
        elements.push_back(
            {{"element", e.id}, {"name", e.name}, {"kind", pub::kKindWords[e.kind.value.index()]}});
    }
    // The size before the push is the index the new layout will have: with three layouts present
    // it becomes number 3.
    const std::size_t index = s.project.layouts.size();
    nlohmann::json out{{"layout", index},
                       {"name", l.name},
                       {"profile", profile->name},
                       {"page", {number_or_null(l.width), number_or_null(l.height)}},
                       {"scale", number_or_null(scale)},
                       {"grid", number_or_null(in.tokens.grid_step)},
                       {"locator", locator_map ? nlohmann::json(*locator_map) : nullptr},
                       {"style", pub::style_name(in.style)},
                       {"elements", std::move(elements)},
                       {"warnings", std::move(warnings)}};
    // The layout is moved away only now, because the answer above still reads its name, size and
    // elements.
    s.project.layouts.push_back(std::move(l));
    s.open_layout = index;
    return out;
}

}  // namespace orvella::engine::layout
