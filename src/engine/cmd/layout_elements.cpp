// Adding an element to a layout: the surrounds tied to a map frame, texts,
// pictures, tables, charts and shapes, each with a default box placed by the
// page's size and default options that the parameters override one by one;
// and equipping an existing map frame with a grid or an extent indicator.
// Everything is read and checked before the layout changes.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "data/numeric_columns.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/picture_params.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "map/layout/frame_geometry.hpp"
#include "map/map.hpp"

namespace orvella::engine::layout {

namespace {

using map::Color;
using nlohmann::json;
using Kind = map::ElementKind;
namespace text = base::text;

// Defaults that each builder uses when the parameters name no colour: this one for arrows, lines
// and outlines, the next for text. The third has alpha 0, so a shape given no "fill" shows what
// lies beneath it.
constexpr Color kInk = Color::rgba(34, 34, 34, 255);
constexpr Color kTextInk = Color::rgba(31, 41, 55, 255);
constexpr Color kClear = Color::rgba(0, 0, 0, 0);

// Holds when "rows" is absent or is not a whole number; a whole number given is clamped to the
// allowed range instead.
constexpr std::uint64_t kDefaultTableRows = 12;

// The words of "kind", compared exactly.
enum class Word : std::uint8_t {
    NorthArrow,
    ScaleBar,
    Legend,
    Colorbar,
    Text,
    DynamicText,
    Picture,
    Table,
    Chart,
    Rectangle,
    Ellipse,
    Circle,
    Line,
    Arrow,
    // This word and the next create no element. They change a map frame that already stands in the
    // layout, so run_add_element sends them off before build() is reached.
    Grid,
    ExtentIndicator,
};

// Each Word has one row here. A new kind needs its row as well as its enumerator, or no parameter
// can ever ask for it.
constexpr std::pair<std::string_view, Word> kKindWords[] = {
    {"northArrow", Word::NorthArrow},
    {"scaleBar", Word::ScaleBar},
    {"legend", Word::Legend},
    {"colorbar", Word::Colorbar},
    {"text", Word::Text},
    {"dynamicText", Word::DynamicText},
    {"picture", Word::Picture},
    {"table", Word::Table},
    {"chart", Word::Chart},
    {"rectangle", Word::Rectangle},
    {"ellipse", Word::Ellipse},
    {"circle", Word::Circle},
    {"line", Word::Line},
    {"arrow", Word::Arrow},
    {"grid", Word::Grid},
    {"extentIndicator", Word::ExtentIndicator},
};

// The match is case-sensitive and takes no surrounding blanks, so "northarrow" gives nothing. The
// caller turns that into the refusal.
std::optional<Word> kind_word(std::string_view kind) {
    for (const auto& [word, value] : kKindWords) {
        if (word == kind) return value;
    }
    return std::nullopt;
}

// What the builders read from and what they give.
struct AddContext {
    // The parameters and layout are held by reference and the maps as a view, so a context must
    // not outlive them. Builders only read through it; the layout itself is changed later, by
    // run_add_element.
    const json& params;
    const map::Layout& layout;
    std::span<const map::Map> maps;
    double page_w() const { return layout.width; }
    double page_h() const { return layout.height; }
};

// An element that is not yet in the layout. It has no id until push_element takes it in, so
// dropping it on a later refusal leaves nothing to undo.
struct NewElement {
    std::string name;
    Box box;
    Kind kind;
};
using Built = base::Result<NewElement>;

// The last step of nearly every builder: `fallback` goes to read_box with the page size, and a
// refused box refuses the element. The name and kind are moved only after the box has passed.
Built with_box(const AddContext& c, std::string name, const Box& fallback, Kind kind) {
    auto box = read_box(c.params, c.page_w(), c.page_h(), fallback);
    if (!box) return base::fail(std::move(box.error()));
    return NewElement{std::move(name), *box, std::move(kind)};
}

// `k` with the options the parameters give for its kind.
base::Result<Kind> with_options(Kind k, const json& params) {
    // Two layers come back: a failure is passed on, while an empty value means nothing replaces
    // `k`, and the builder's defaults stand.
    auto read = read_kind_options(k, params);
    if (!read) return base::fail(std::move(read.error()));
    return *read ? std::move(**read) : std::move(k);
}

// Absent and empty titles both give an empty string here, so callers that have a default title
// test for the parameter first.
std::string title_param(const json& params) {
    const auto title = params::get_str(params, "title");
    return title ? std::string(text::first_chars(*title, kNameLimit)) : std::string();
}

// The defaults are filled in before with_options, which may replace them from the parameters. On a
// page 210 mm wide the box starts at x = 180 and ends at 196, near the top right corner.
Built north_arrow(const AddContext& c, std::uint32_t frame) {
    Kind::NorthArrow k;
    k.frame = frame;
    k.style = map::NorthArrowStyle::Classic;
    k.fill = kInk;
    k.outline = kInk;
    auto kind = with_options(k, c.params);
    if (!kind) return base::fail(std::move(kind.error()));
    const double w = c.page_w();
    return with_box(c, "North Arrow", {w - 30.0, 15.0, 16.0, 24.0}, std::move(*kind));
}

// Same order as the north arrow: defaults, then options, then box. On a page 297 mm high it lies
// from y = 272 to 284, 15 mm in from the left edge.
Built scale_bar(const AddContext& c, std::uint32_t frame) {
    Kind::ScaleBar k;
    k.frame = frame;
    k.units = map::ScaleUnits::Auto;
    k.divisions = 4;
    k.style = map::ScaleBarStyle::Alternating;
    auto kind = with_options(k, c.params);
    if (!kind) return base::fail(std::move(kind.error()));
    return with_box(c, "Scale Bar", {15.0, c.page_h() - 25.0, 70.0, 12.0}, std::move(*kind));
}

Built legend(const AddContext& c, std::uint32_t frame) {
    Kind::Legend k;
    k.frame = frame;
    // Testing for the parameter keeps a title of "" as an empty title; only a missing one becomes
    // "Legend".
    k.title = params::get_str(c.params, "title") ? title_param(c.params) : "Legend";
    k.all_classes = params::get_bool(c.params, "allClasses").value_or(false);
    k.hide_other = params::get_bool(c.params, "hideOther").value_or(false);
    // The layers left out are checked against the frame's map, hence the maps, elements and frame
    // id. An empty value inside a good result leaves the new legend's exclusions at their default.
    auto exclude = read_legend_exclude(c.maps, c.layout.elements, frame, c.params);
    if (!exclude) return base::fail(std::move(exclude.error()));
    if (*exclude) k.exclude = std::move(**exclude);
    return with_box(c, "Legend", {c.page_w() - 70.0, 45.0, 60.0, 80.0}, std::move(k));
}

Built colorbar(const AddContext& c, std::uint32_t frame) {
    const auto layer_text = params::get_str(c.params, "layer");
    // A failure refuses the colour bar. A good result may still hold no raster name, which is why
    // `*raster` is tested before it serves as the title.
    auto raster = colorbar_raster(c.maps, c.layout.elements, frame, layer_text);
    if (!raster) return base::fail(std::move(raster.error()));

    Kind::Colorbar k;
    k.frame = frame;
    // A title given wins, even an empty one; then the raster's name; with neither, the title stays
    // as the kind sets it.
    if (params::get_str(c.params, "title")) {
        k.title = title_param(c.params);
    } else if (*raster) {
        k.title = **raster;
    }
    auto orientation = read_orientation(c.params, "orientation");
    if (!orientation) return base::fail(std::move(orientation.error()));
    // Only Vertical is kept as such; whatever else was read becomes Horizontal, so the stored
    // value is one of the two.
    k.orientation = *orientation == map::Orientation::Vertical ? map::Orientation::Vertical
                                                               : map::Orientation::Horizontal;
    // Only a layer asked for by name is kept; otherwise the colour bar shows
    // whichever raster is on top when the page is drawn.
    if (layer_text && !text::trim(*layer_text).empty()) k.layer = *raster;
    k.ticks = ticks_param(c.params).value_or(5);
    auto side = read_tick_side(c.params);
    if (!side) return base::fail(std::move(side.error()));
    k.tick_side = side->value_or(map::TickSide::End);
    k.reverse = params::get_bool(c.params, "reverse").value_or(false);

    const double w = c.page_w();
    const double h = c.page_h();
    // The fallback depends on the orientation, so it is chosen after that is read: a tall box at
    // the right for vertical, a wide one at the lower left for horizontal.
    const Box fallback = k.orientation == map::Orientation::Vertical
                             ? Box{w - 40.0, 80.0, 25.0, 80.0}
                             : Box{15.0, h - 45.0, 80.0, 16.0};
    return with_box(c, "Colorbar", fallback, std::move(k));
}

// Both text words make the same Kind::Text. `dynamic` changes only the default text and the
// element's name, so plain text given with {scale} in it is stored just like dynamic text.
Built text_element(const AddContext& c, bool dynamic) {
    Kind::Text k;
    const auto given_text = params::get_str(c.params, "text");
    k.text = given_text ? std::string(text::first_chars(*given_text, map::kMaxLayoutTextChars))
             : dynamic  ? "{map} · {scale} · {date}"
                        : "Text";
    k.size = params::get_f64(c.params, "size").value_or(12.0);
    // An empty TextStyle supplies the starting values, and the three fields are then copied over
    // one by one. Font, colour and boldness are read apart from it.
    auto style = read_text_style(c.params, TextStyle{});
    if (!style) return base::fail(std::move(style.error()));
    k.italic = style->italic;
    k.align = style->align;
    k.letter_spacing = style->letter_spacing;
    auto font = read_font(c.params, map::FontFamily::Sans);
    if (!font) return base::fail(std::move(font.error()));
    k.font = *font;
    auto color = read_color(c.params, "color", kTextInk);
    if (!color) return base::fail(std::move(color.error()));
    k.color = *color;
    k.bold = params::get_bool(c.params, "bold").value_or(false);
    // The clamp has to come before the height is worked out. Size 12 gives 6, raised to 8 mm; size
    // 40 gives 20 mm; size 1000 is first cut to 400 and gives 200 mm.
    k.size = std::clamp(k.size, 2.0, 400.0);
    // The size is in points, the box in millimetres: half the size is a
    // line's height with room to spare.
    const double height = std::max(k.size / 2.0, 8.0);
    return with_box(c, dynamic ? "Dynamic Text" : "Text", {15.0, 12.0, 120.0, height},
                    std::move(k));
}

// `image`: the checked Base64 text, moved in (it may be megabytes).
Built picture_element(const AddContext& c, std::string image) {
    // The picture's text was read and checked by run_add_element, so the box is all that can still
    // be refused here.
    Kind::Picture k;
    k.image = std::move(image);
    return with_box(c, "Picture", {c.page_w() - 60.0, c.page_h() - 50.0, 45.0, 35.0}, std::move(k));
}

// The table's and chart's box: the lower part of the page, the table at the
// left, the chart at the right.
Box lower_box(const AddContext& c, bool chart) {
    // Both boxes start at 0.6 of the page height. On a 420 by 297 mm page the table runs from x =
    // 15 to 225 and the chart from 231 to 399, both from y = 178.2 to 282.15.
    const double w = c.page_w();
    const double h = c.page_h();
    return chart ? Box{0.55 * w, 0.6 * h, 0.4 * w, 0.35 * h}
                 : Box{15.0, 0.6 * h, 0.5 * w, 0.35 * h};
}

Built table(const AddContext& c, std::uint32_t frame) {
    // Resolving the layer first means a frame without a usable layer is refused before anything is
    // built. The table keeps the layer's name, not the pointer.
    auto layer = frame_feature_layer(c.maps, c.layout.elements, frame, c.params);
    if (!layer) return base::fail(std::move(layer.error()));
    Kind::Table k;
    k.frame = frame;
    k.layer = (*layer)->name;
    k.rows = kDefaultTableRows;
    if (const json* rows = given(c.params, "rows")) {
        // 0 becomes 1 and too large a number becomes kMaxTableRows. A value that is not a whole
        // number is passed over, leaving the default of 12.
        if (const auto n = params::whole_number(*rows))
            k.rows = std::clamp<std::uint64_t>(*n, 1, map::kMaxTableRows);
    }
    return with_box(c, "Table Frame", lower_box(c, false), std::move(k));
}

Built chart(const AddContext& c, std::uint32_t frame) {
    auto found = frame_feature_layer(c.maps, c.layout.elements, frame, c.params);
    if (!found) return base::fail(std::move(found.error()));
    // This refers to the layer inside the project's maps, not to a copy, and the field list below
    // belongs to it.
    const map::Layer& layer = **found;
    const auto& fields = layer.dataset.fields;

    Kind::Chart k;
    k.frame = frame;
    k.layer = layer.name;
    if (const auto field = params::get_str(c.params, "field")) {
        // A field asked for must exist, or the chart is refused. The name stored is the one the
        // dataset holds at that index, not the parameter's text.
        const auto index = layer.dataset.field_index(*field);
        if (!index) return base::fail("no field '" + text::quoted_prefix(*field) + "'");
        k.field = fields[*index].name;
    } else {
        const auto numeric = data::explore::numeric_fields(layer.dataset);
        // This must precede front(), which has no meaning on an empty list. Otherwise the first
        // numeric field in the list is charted.
        if (numeric.empty()) return base::fail("the layer has no numeric field");
        k.field = fields[numeric.front()].name;
    }
    // An unknown label field is dropped without a word.
    if (const auto label = params::get_str(c.params, "label")) {
        if (const auto index = layer.dataset.field_index(*label)) k.label = fields[*index].name;
    }
    return with_box(c, "Chart Frame", lower_box(c, true), std::move(k));
}

struct ShapeLook {
    Color fill;
    Color outline;
    double width;
};

// Shared by rectangles and ellipses. Here "color" is the outline's colour and "fill" the inside. A
// width of 0 is accepted, and one above 50 is brought down to 50.
base::Result<ShapeLook> shape_look(const json& params) {
    auto fill = read_color(params, "fill", kClear);
    if (!fill) return base::fail(std::move(fill.error()));
    auto outline = read_color(params, "color", kInk);
    if (!outline) return base::fail(std::move(outline.error()));
    auto width = read_width(params, 1.0);
    if (!width) return base::fail(std::move(width.error()));
    return ShapeLook{*fill, *outline, std::clamp(*width, 0.0, 50.0)};
}

Built rectangle(const AddContext& c) {
    auto look = shape_look(c.params);
    if (!look) return base::fail(std::move(look.error()));
    auto radius = read_radius(c.params, 0.0);
    if (!radius) return base::fail(std::move(radius.error()));
    Kind::Rectangle k{look->fill, look->outline, look->width, *radius};

    const double w = c.page_w();
    const double h = c.page_h();
    // Any one of the four is enough to leave the neatline default, and it changes the name along
    // with the box.
    const bool placed = given(c.params, "x") || given(c.params, "y") || given(c.params, "w") ||
                        given(c.params, "h");
    // Without a place the rectangle frames the page, 5 mm inside each edge.
    if (!placed) return with_box(c, "Neatline", {5.0, 5.0, w - 10.0, h - 10.0}, std::move(k));
    // This fallback is centred and a fifth of the page each way: on 210 by 297 mm it is 42 by 59.4
    // mm, at x = 84 and y = 118.8.
    return with_box(c, "Rectangle", {0.4 * w, 0.4 * h, 0.2 * w, 0.2 * h}, std::move(k));
}

// A circle is stored as an ellipse. Only the default box and the name tell the two words apart;
// the kind keeps no mark of which was asked for.
Built ellipse(const AddContext& c, bool circle) {
    auto look = shape_look(c.params);
    if (!look) return base::fail(std::move(look.error()));
    Kind::Ellipse k{look->fill, look->outline, look->width};

    const double w = c.page_w();
    const double h = c.page_h();
    // A quarter of the page's shorter side, but at least 5 mm. On 210 by 297 mm that is 52.5, so a
    // circle is 52.5 mm each way and an ellipse 78.75 by 52.5, both centred.
    const double side = std::max(0.25 * std::min(w, h), 5.0);
    const double bw = circle ? side : 1.5 * side;
    const double bh = side;
    return with_box(c, circle ? "Circle" : "Ellipse", {(w - bw) / 2.0, (h - bh) / 2.0, bw, bh},
                    std::move(k));
}

Built line(const AddContext& c, bool arrow) {
    const json& params = c.params;
    // The word "arrow" only sets defaults, a head at the end and a width of 1.5. A head given as
    // none therefore yields an element named "Line" that still has the wider default.
    auto head = read_arrowhead(params, arrow ? map::ArrowHead::End : map::ArrowHead::None);
    if (!head) return base::fail(std::move(head.error()));
    auto color = read_color(params, "color", kInk);
    if (!color) return base::fail(std::move(color.error()));
    auto width = read_width(params, arrow ? 1.5 : 1.0);
    if (!width) return base::fail(std::move(width.error()));
    // The name follows the head, whichever word asked for the line.
    std::string name = *head == map::ArrowHead::None ? "Line" : "Arrow";
    auto angle = read_optional_number(params, "angle", "a number of degrees");
    if (!angle) return base::fail(std::move(angle.error()));

    const double w = c.page_w();
    const double h = c.page_h();
    // Two fifths of the page's shorter side, at least 10 mm: 84 mm on a 210 by 297 mm page. It
    // serves as the default length for both ways of placing a line.
    const double length = std::max(0.4 * std::min(w, h), 10.0);
    // Unlike a shape's outline, a line cannot have width 0; the smallest is 0.1. The direction is
    // a placeholder that both paths below overwrite.
    Kind::Line k{*color, std::clamp(*width, 0.1, 50.0), map::LineDirection::Horizontal, *head};

    // A line is placed either by angle and length or by direction and box. This branch takes the
    // first way and returns without calling with_box.
    if (*angle) {
        if (given(params, "dir")) return base::fail("give a line a dir or an angle, not both");
        auto asked = read_optional_number(params, "length", "a number of mm");
        if (!asked) return base::fail(std::move(asked.error()));
        const double len = asked->value_or(length);
        // Written as a negation so that a value that is not a number is refused too, along with
        // zero and negatives.
        if (!(len > 0.0)) return base::fail("length is more than 0 mm");
        // The line is laid out about the middle of the page. The direction and head are taken back
        // from the result further down, since they must agree with the box it gives.
        map::LineBox placed = map::layout::line_from_polar(w / 2.0, h / 2.0, len, **angle, *head);
        const auto x = params::get_f64(params, "x");
        const auto y = params::get_f64(params, "y");
        // "x" and "y" shift the finished box and leave its size, direction and head alone. Either
        // may be given without the other.
        if (x) placed.x = *x;
        if (y) placed.y = *y;
        const auto outside = [](double v) {
            return v < -map::kMaxElementPlace || v > map::kMaxElementPlace;
        };
        // The check runs after "x" and "y" are applied, so it covers given and computed positions
        // alike. It is needed here because this branch skips with_box.
        if (outside(placed.x) || outside(placed.y))
            return base::fail("element positions are up to 5000 mm");
        k.dir = placed.dir;
        k.head = placed.head;
        // The course sets the box: "w" and "h" have no say.
        return NewElement{std::move(name), Box{placed.x, placed.y, placed.w, placed.h},
                          std::move(k)};
    }

    auto dir = read_line_direction(params);
    if (!dir) return base::fail(std::move(dir.error()));
    k.dir = *dir;
    double bw = length;
    double bh = 6.0;
    // Upright and level lines get a box 6 mm across. With a length of 84 a sloping line gets 84 by
    // 50.4 mm; falling and rising share that box, as k.dir tells them apart.
    switch (*dir) {
        case map::LineDirection::Horizontal:
            break;
        case map::LineDirection::Vertical:
            bw = 6.0;
            bh = length;
            break;
        case map::LineDirection::Falling:
        case map::LineDirection::Rising:
            bh = 0.6 * length;
            break;
    }
    return with_box(c, std::move(name), {(w - bw) / 2.0, (h - bh) / 2.0, bw, bh}, std::move(k));
}

// Two steps: kinds that stand alone are built first, so they need no map frame; the others get the
// frame found by pick_frame. Pictures, grids and extent indicators must be handled by the caller
// beforehand.
Built build(const AddContext& c, Word word) {
    switch (word) {
        case Word::Text:
        case Word::DynamicText:
            return text_element(c, word == Word::DynamicText);
        case Word::Rectangle:
            return rectangle(c);
        case Word::Ellipse:
        case Word::Circle:
            return ellipse(c, word == Word::Circle);
        case Word::Line:
        case Word::Arrow:
            return line(c, word == Word::Arrow);
        default:
            break;
    }
    // The rest belong to a map frame.
    auto frame = pick_frame(c.layout.elements, c.params);
    if (!frame) return base::fail(std::move(frame.error()));
    switch (word) {
        case Word::NorthArrow:
            return north_arrow(c, *frame);
        case Word::ScaleBar:
            return scale_bar(c, *frame);
        case Word::Legend:
            return legend(c, *frame);
        case Word::Colorbar:
            return colorbar(c, *frame);
        case Word::Table:
            return table(c, *frame);
        // Chart arrives here, and so would any word without a case of its own. A new frame-bound
        // kind must be given a case, or it is built as a chart.
        default:
            return chart(c, *frame);
    }
}

// Works in two halves: everything is read and checked through the const layout, then the layout is
// fetched again for change. `index` must come from the same parameters, so that both halves mean
// the same layout.
CommandResult add_grid(Session& s, const json& params, std::size_t index) {
    const map::Layout& layout = s.project.layouts[index];
    auto frame = pick_frame(layout.elements, params);
    if (!frame) return base::fail(std::move(frame.error()));
    // A locked frame is refused before its options are read, and this holds for removing the grid
    // as well.
    if (auto unlocked = check_unlocked(layout.elements, *frame); !unlocked)
        return base::fail(std::move(unlocked.error()));
    const Kind::MapFrame* current = map::layout::find_frame(layout.elements, *frame);
    if (!current) return base::fail("no such frame");

    // Left empty, this removes the frame's grid when it is assigned below; that is how "off"
    // works.
    std::optional<map::Grid> grid;
    // "off" wins over any option given with it.
    if (!params::get_bool(params, "off").value_or(false)) {
        // The starting point is the frame's present grid, or the default one if it has none, so a
        // second call adjusts the grid it finds.
        auto read = read_grid_options(params, current->grid.value_or(default_grid()));
        if (!read) return base::fail(std::move(read.error()));
        grid = std::move(*read);
    }

    auto target = s.layout_param_mut(params);
    if (!target) return base::fail(std::move(target.error()));
    // The frame is looked up anew because `current` is a const pointer from the checking half. Its
    // presence and kind were established there.
    map::Element* element = map::layout::find_element((*target)->elements, *frame);
    element->kind.get_if<Kind::MapFrame>()->grid = std::move(grid);
    return json{{"element", *frame}};
}

// Two frames take part: the one found by pick_frame is changed and returned, while "of" names the
// frame whose extent it will outline. The outlined frame itself is not touched, so only the first
// is checked for a lock.
CommandResult add_extent_indicator(Session& s, const json& params, std::size_t index) {
    const map::Layout& layout = s.project.layouts[index];
    auto frame = pick_frame(layout.elements, params);
    if (!frame) return base::fail(std::move(frame.error()));

    const json* of_value = present(params, "of");
    const auto of = of_value ? params::whole_number(*of_value) : std::nullopt;
    // The bound comes before the narrowing cast. Without it 4294967297 would wrap round to 1 and
    // outline an unrelated frame.
    if (!of || *of > 0xFFFF'FFFFull) return base::fail("of (the frame to outline) is required");
    const auto outlined = static_cast<std::uint32_t>(*of);
    // A frame cannot outline itself, and an id belonging to some other sort of element is refused
    // with the same message.
    if (outlined == *frame || !map::layout::find_frame(layout.elements, outlined))
        return base::fail("of must be another map frame");
    if (auto unlocked = check_unlocked(layout.elements, *frame); !unlocked)
        return base::fail(std::move(unlocked.error()));
    const map::Element* shows = map::layout::find_element(layout.elements, *frame);
    if (!shows) return base::fail("no such frame");
    auto style = read_extent_style(params, &shows->kind);
    if (!style) return base::fail(std::move(style.error()));

    auto target = s.layout_param_mut(params);
    if (!target) return base::fail(std::move(target.error()));
    auto* f = map::layout::find_element((*target)->elements, *frame)->kind.get_if<Kind::MapFrame>();
    // All three fields are set together after the last possible refusal, so a failed call never
    // leaves a new target with the old colour or width.
    f->extent_of = outlined;
    f->extent_color = style->color;
    f->extent_width = style->width;
    return json{{"element", *frame}};
}

}  // namespace

// Goes from the frame to its map and then to a layer. The pointer returned leads into `maps`, so
// it is good only while the maps and their layer lists stay put.
base::Result<const map::Layer*> frame_feature_layer(std::span<const map::Map> maps,
                                                    std::span<const map::Element> elements,
                                                    std::uint32_t frame, const json& params) {
    const Kind::MapFrame* f = map::layout::find_frame(elements, frame);
    if (!f) return base::fail("no such frame");
    const map::Map* m = Project::find_map(maps, f->map);
    if (!m) return base::fail(no_map(f->map));
    const map::Layer* found = nullptr;
    if (const auto name = params::get_str(params, "layer")) {
        found = m->find_layer_by_name(*name);
    } else {
        // With no name given, the first layer in the map's order that is neither a raster nor
        // graphics is taken.
        const auto it = std::find_if(m->layers.begin(), m->layers.end(), [](const map::Layer& l) {
            return !l.is_raster() && !l.graphics;
        });
        if (it != m->layers.end()) found = &*it;
    }
    // One message covers both a name that was not found and a map with no layer to fall back on.
    if (!found) return base::fail("no such layer in the frame's map");
    return found;
}

CommandResult run_add_element(Session& s, const json& params) {
    const auto kind = params::get_str(params, "kind");
    if (!params.is_object() || !kind) return base::fail("kind is required");
    // This may be empty, and the unknown word is reported only later. An empty value differs from
    // each kind below, so an unknown kind given with "font" is refused for the font first.
    const auto word = kind_word(*kind);
    // Options that belong to one kind are refused on the others, before the
    // layout is even looked for.
    if (word != Word::Legend && given(params, "exclude"))
        return base::fail("only legends leave layers out");
    if (word != Word::Text && word != Word::DynamicText && given(params, "font"))
        return base::fail("only text elements take a font");
    if (word != Word::Rectangle && given(params, "radius"))
        return base::fail("only a rectangle rounds its corners");

    // Only the layout's index is taken here. Access for change is asked for after the last check,
    // so a refused command leaves the layout as it was.
    const auto index = s.layout_param(params);
    if (!index) return base::fail(std::move(index.error()));

    const AddContext c{params, s.project.layouts[*index], s.project.maps};
    std::string picture;
    if (word == Word::Picture) {
        // Read here rather than in build(), so that the text can be moved along into
        // picture_element without a copy.
        auto read = picture::from_params(params);
        if (!read) return base::fail(std::move(read.error()));
        picture = std::move(*read);
    }
    if (!word) return base::fail("unknown element kind '" + text::quoted_prefix(*kind) + "'");

    // These two leave before the room check below, which concerns only commands that lengthen the
    // element list.
    if (*word == Word::Grid) return add_grid(s, params, *index);
    if (*word == Word::ExtentIndicator) return add_extent_indicator(s, params, *index);

    auto built = *word == Word::Picture ? picture_element(c, std::move(picture)) : build(c, *word);
    if (!built) return base::fail(std::move(built.error()));
    if (auto room = room_for_element(c.layout); !room) return base::fail(std::move(room.error()));
    const Kind::Text* text_kind = built->kind.get_if<Kind::Text>();
    // Settled now, as a plain bool, because `text_kind` points into built->kind, which is moved
    // into the layout below.
    const bool serif_warning = text_kind && serif_missing(text_kind->font);

    auto target = s.layout_param_mut(params);
    if (!target) return base::fail(std::move(target.error()));
    // Moving the name and kind out of `built` does not disturb this reference, as the box is a
    // separate member.
    const Box& box = built->box;
    const std::uint32_t id = (*target)->push_element(std::move(built->name), box.x, box.y, box.w,
                                                     box.h, std::move(built->kind));
    json result{{"element", id}};
    // The warning goes with a successful result: the text element has been added with the font
    // asked for.
    if (serif_warning) result["warning"] = kSerifWarning;
    return result;
}

}  // namespace orvella::engine::layout
