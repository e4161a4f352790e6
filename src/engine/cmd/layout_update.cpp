// Editing one element of a print layout: its box, name, visibility and lock,
// and the options of its kind. Every parameter is read and checked against
// the layout first, into a plan of changes; only when all of them pass is
// the plan applied, so a refused edit leaves the layout as it was.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.hpp"
#include "data/numeric_columns.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "map/layout/frame_geometry.hpp"
#include "map/map.hpp"

namespace orvella::engine::layout {

namespace {

using nlohmann::json;
namespace text = base::text;
using Kind = map::ElementKind;

// Whether the parameters ask for anything beyond naming the element and
// its layout and setting the lock.
bool asks_for_change(const json& params) {
    // Values are not looked at, only keys, so the walk can stop at the first other one.
    // {"element": 3, "locked": true} gives false and run_update skips its lock check, while
    // {"element": 3, "x": 10} gives true.
    for (const auto& [key, value] : params.items()) {
        if (key != "element" && key != "layout" && key != "locked") return true;
    }
    return false;
}

// What the first phase decided, for the second to apply.
struct Plan {
    // These three are filled by run_update itself, before the element is looked up, and only
    // apply_frame uses them. On an element of another kind they are checked and then have no
    // effect.
    std::optional<geom::Coord> center{};
    std::optional<double> bearing{};
    std::optional<double> pitch{};

    // Table and chart: the layer and the charted field.
    std::optional<std::string> data_layer{};
    // Set only for a chart, and only together with data_layer, so layer and field change as a
    // pair.
    std::optional<std::string> chart_field{};

    // Colour bar: its layer (none inside: the top visible raster), its
    // orientation and tick side.
    std::optional<std::optional<std::string>> colorbar_layer{};
    // Also compared with the bar's present orientation in run_update, to decide whether its sides
    // are swapped.
    std::optional<map::Orientation> orientation{};
    std::optional<map::TickSide> tick_side{};

    // Map frame: the indicator's style or its removal, the grid to keep,
    // replace or remove, the map's name.
    std::optional<ExtentStyle> extent_style{};
    bool remove_extent = false;
    // Tells "grid not mentioned" from "grid removed": with this true and `grid` empty the frame
    // loses its grid, with this false the frame's grid is left alone.
    bool grid_given = false;
    std::optional<map::Grid> grid{};
    std::optional<std::string> map_name{};

    // A whole replacement for the element's kind, as given by read_kind_options. It goes in before
    // the single values of the plan, which are then written over it.
    std::optional<Kind> kind{};

    // A line turned or sized about its centre.
    std::optional<map::LineBox> line{};

    // Parsed for every element, but apply_kind copies it only into a text.
    std::optional<map::Color> color{};
    std::optional<TextStyle> text_style{};
    std::optional<map::FontFamily> font{};
    std::optional<std::vector<std::string>> exclude{};
};

// The layer (and for a chart the field) a table or chart is moved to.
base::Result<void> read_data_layer(const Session& s, const map::Layout& layout,
                                   const map::Element& element, const json& params, Plan& plan) {
    // At most one of the two pointers is set. Other kinds leave here, so a colour bar's "layer" is
    // left for read_colorbar.
    const auto* table = element.kind.get_if<Kind::Table>();
    const auto* chart = element.kind.get_if<Kind::Chart>();
    if (!table && !chart) return {};
    const auto layer_text = params::get_str(params, "layer");
    const auto field_text = params::get_str(params, "field");
    // Leaving before the frame and map are looked up lets a table whose frame is gone still be
    // moved, renamed or hidden.
    if (!layer_text && !field_text) return {};

    const std::uint32_t frame = table ? table->frame : chart->frame;
    const auto* f = map::layout::find_frame(layout.elements, frame);
    if (!f) return base::fail("the element's map frame is gone");
    const map::Map* m = Project::find_map(s.project.maps, f->map);
    if (!m) return base::fail(no_map(f->map));

    // With only "field" given, the layer the chart already uses is looked up, so the new field is
    // still checked against real data.
    const std::string_view wanted =
        layer_text ? *layer_text : std::string_view(table ? table->layer : chart->layer);
    const map::Layer* layer = m->find_layer_by_name(wanted);
    // A raster gets the same answer as a name that matches nothing.
    if (!layer || layer->is_raster()) {
        return base::fail("no feature layer '" + text::quoted_prefix(wanted) + "' in " +
                          text::quoted_prefix(m->name));
    }
    plan.data_layer = layer->name;
    if (!chart) return {};

    const data::Dataset& ds = layer->dataset;
    // Empty both for a name the dataset lacks and for a field that is not numeric. Callers must
    // test the optional, not the number in it, since index 0 is a valid field.
    const auto numeric_at = [&](std::string_view name) -> std::optional<std::size_t> {
        const auto at = ds.field_index(name);
        if (at && data::explore::is_numeric_field(ds.fields[*at])) return at;
        return std::nullopt;
    };
    // The field is chosen in three steps: a field asked for must be numeric or the edit is
    // refused; otherwise the chart's present field stays if the wanted layer has a numeric one of
    // that name; otherwise the first numeric field is taken. A chart of "pop" moved to a layer
    // with a text "name" and a numeric "area" ends up charting "area".
    if (field_text) {
        const auto at = numeric_at(*field_text);
        if (!at) {
            return base::fail("no numeric field '" + text::quoted_prefix(*field_text) + "' in " +
                              text::quoted_prefix(layer->name));
        }
        plan.chart_field = ds.fields[*at].name;
    } else if (numeric_at(chart->field)) {
        plan.chart_field = chart->field;
    } else {
        const auto numeric = data::explore::numeric_fields(ds);
        // This keeps front() below from being called on an empty list.
        if (numeric.empty()) {
            return base::fail(text::quoted_prefix(layer->name) + " has no numeric field to chart");
        }
        plan.chart_field = ds.fields[numeric.front()].name;
    }
    return {};
}

base::Result<void> read_colorbar(const Session& s, const map::Layout& layout,
                                 const map::Element& element, const json& params, Plan& plan) {
    const auto* bar = element.kind.get_if<Kind::Colorbar>();
    if (!bar) return {};
    if (const auto layer = params::get_str(params, "layer")) {
        // A blank layer sets the outer optional and leaves the inner one empty, which apply_kind
        // reads as a change to "no named layer". Assigning std::nullopt instead would clear the
        // outer one and mean "not asked".
        if (text::trim(*layer).empty()) {
            plan.colorbar_layer = std::optional<std::string>{};
        } else {
            auto found = colorbar_raster(s.project.maps, layout.elements, bar->frame, *layer);
            if (!found) return base::fail(std::move(found.error()));
            plan.colorbar_layer = std::move(*found);
        }
    }
    auto orientation = read_orientation(params, "orientation");
    if (!orientation) return base::fail(std::move(orientation.error()));
    plan.orientation = *orientation;
    auto side = read_tick_side(params);
    if (!side) return base::fail(std::move(side.error()));
    plan.tick_side = *side;
    return {};
}

base::Result<void> read_frame_options(const map::Element& element, const json& params, Plan& plan) {
    const auto* frame = element.kind.get_if<Kind::MapFrame>();
    if (const json* v = given(params, "extentIndicator")) {
        if (!frame) return base::fail("only map frames have an extent indicator");
        // Only false removes. A bare true falls through to the error at the end, unlike "grid",
        // where true is accepted.
        if (v->is_boolean() && !v->get<bool>()) {
            plan.remove_extent = true;
        } else if (v->is_object()) {
            // Restyling needs an indicator that is there. Removal has no such test, so false on a
            // frame without one passes and changes nothing.
            if (!frame->extent_of) {
                return base::fail(
                    "this frame has no extent indicator: add one with layout.addElement (kind "
                    "extentIndicator)");
            }
            auto style = read_extent_style(*v, &element.kind);
            if (!style) return base::fail(std::move(style.error()));
            plan.extent_style = *style;
        } else {
            return base::fail("extentIndicator is an object of color and width, or false");
        }
    }
    if (const json* v = given(params, "grid")) {
        if (!frame) return base::fail("only map frames have a grid");
        // Set before the value is looked at, so that false, which leaves plan.grid empty, is
        // applied as a removal.
        plan.grid_given = true;
        if (v->is_boolean()) {
            // true keeps the frame's grid or gives it the default one.
            if (v->get<bool>()) plan.grid = frame->grid.value_or(default_grid());
        } else if (v->is_object()) {
            // The frame's present grid, or the default one when it has none, is handed over as the
            // base for the options.
            auto grid = read_grid_options(*v, frame->grid.value_or(default_grid()));
            if (!grid) return base::fail(std::move(grid.error()));
            plan.grid = std::move(*grid);
        } else {
            return base::fail("grid is an object of grid options, or false to remove it");
        }
    }
    return {};
}

// A line turned to "angle" or sized to "length" about its centre.
base::Result<void> read_line_turn(const map::Element& element, const json& params, Plan& plan) {
    // Both numbers are read before the kind is looked at, so a malformed angle is reported on any
    // element.
    auto angle = read_optional_number(params, "angle", "a number of degrees");
    if (!angle) return base::fail(std::move(angle.error()));
    auto length = read_optional_number(params, "length", "a number of mm");
    if (!length) return base::fail(std::move(length.error()));
    // This must come before the kind test, or every edit of an element that is not a line would be
    // refused.
    if (!*angle && !*length) return {};

    const auto* line = element.kind.get_if<Kind::Line>();
    if (!line) return base::fail("only lines and arrows take an angle or a length");
    // The line built from angle and length brings its own dir, which would overwrite the one asked
    // for.
    if (given(params, "dir"))
        return base::fail("give a line a dir or an angle and length, not both");
    // Whichever of the two values is missing is measured from this present box, so giving only an
    // angle keeps the length and giving only a length keeps the angle.
    const map::LineBox current{element.x, element.y, element.w, element.h, line->dir, line->head};
    const double new_length = length->value_or(map::layout::line_length(current));
    // Written as a negation so that NaN, for which every comparison is false, is refused along
    // with zero and negative lengths.
    if (!(new_length > 0.0)) return base::fail("length is more than 0 mm");
    const double new_angle = angle->value_or(map::layout::line_angle(current));
    // An arrow head chosen in the same edit is already in plan.kind and wins over the element's
    // present one. This is why read_plan calls read_kind_options first.
    const auto* changed = plan.kind ? plan.kind->get_if<Kind::Line>() : nullptr;
    const map::ArrowHead head = changed ? changed->head : line->head;
    // The centre is the fixed point: a box at x 10, y 20 with w 40 and h 10 is rebuilt around (30,
    // 25).
    plan.line = map::layout::line_from_polar(
        element.x + element.w / 2.0, element.y + element.h / 2.0, new_length, new_angle, head);
    return {};
}

// Everything else the parameters ask of `element`, checked, into `plan`;
// nothing changes.
base::Result<void> read_plan(const Session& s, const map::Layout& layout,
                             const map::Element& element, const json& params, Plan& plan) {
    // The readers run one after another and the first failure ends the plan, so when several
    // parameters are wrong the order here decides which message is returned.
    if (auto r = read_data_layer(s, layout, element, params, plan); !r)
        return base::fail(std::move(r.error()));
    if (auto r = read_colorbar(s, layout, element, params, plan); !r)
        return base::fail(std::move(r.error()));
    if (auto r = read_frame_options(element, params, plan); !r)
        return base::fail(std::move(r.error()));

    auto kind = read_kind_options(element.kind, params);
    if (!kind) return base::fail(std::move(kind.error()));
    plan.kind = std::move(*kind);

    // Has to follow the filling of plan.kind, from which it takes the arrow head.
    if (auto r = read_line_turn(element, params, plan); !r) return base::fail(std::move(r.error()));

    // "map" and "color" are checked whatever the element is.
    if (const auto name = params::get_str(params, "map")) {
        // Only a map frame later takes the name, yet an unknown map refuses the edit on any
        // element.
        const map::Map* m = Project::find_map(s.project.maps, *name);
        if (!m) return base::fail(no_map(*name));
        plan.map_name = m->name;
    }
    if (const auto color = params::get_str(params, "color")) {
        const auto c = map::Color::parse_hex(*color);
        if (!c) return base::fail("color must be #RRGGBB or #RRGGBBAA");
        plan.color = *c;
    }

    if (const auto* t = element.kind.get_if<Kind::Text>()) {
        // The text's present italic, alignment and letter spacing are passed in as the starting
        // style.
        auto style = read_text_style(params, TextStyle{t->italic, t->align, t->letter_spacing});
        if (!style) return base::fail(std::move(style.error()));
        plan.text_style = *style;
        auto font = read_font(params, t->font);
        if (!font) return base::fail(std::move(font.error()));
        plan.font = *font;
    } else if (given(params, "font")) {
        return base::fail("only text elements take a font");
    }

    if (given(params, "radius") && !element.kind.get_if<Kind::Rectangle>()) {
        return base::fail("only a rectangle rounds its corners");
    }

    if (const auto* legend = element.kind.get_if<Kind::Legend>()) {
        auto exclude = read_legend_exclude(s.project.maps, layout.elements, legend->frame, params);
        if (!exclude) return base::fail(std::move(exclude.error()));
        plan.exclude = std::move(*exclude);
    } else if (given(params, "exclude")) {
        return base::fail("only legends leave layers out");
    }
    return {};
}

// The title of a legend or colour bar, the words of a text: taken as given,
// cut to `limit` characters.
void take_text(const json& params, std::string_view key, std::size_t limit, std::string& out) {
    // When get_str yields nothing, `out` keeps its value, so a parameter left out never clears a
    // title or a text.
    if (const auto v = params::get_str(params, key))
        out = std::string(text::first_chars(*v, limit));
}

void take_bool(const json& params, std::string_view key, bool& out) {
    if (const auto v = params::get_bool(params, key)) out = *v;
}

// Moves the map name and the grid out of the plan, so a plan can be applied only once.
void apply_frame(const json& params, Plan& plan, Kind::MapFrame& f) {
    if (plan.extent_style) {
        f.extent_color = plan.extent_style->color;
        f.extent_width = plan.extent_style->width;
    }
    // The indicator's style stays for when one is added again.
    if (plan.remove_extent) f.extent_of.reset();
    if (plan.map_name) f.map = std::move(*plan.map_name);
    // Both angles go through view_angles together even if one was given, the other coming from the
    // frame. With only bearing 30 asked for on a frame pitched 20, the pair is (30, 20).
    if (plan.bearing || plan.pitch) {
        std::tie(f.bearing, f.pitch) = map::layout::view_angles(plan.bearing.value_or(f.bearing),
                                                                plan.pitch.value_or(f.pitch));
    }
    // The optional is moved as a whole, so an empty one removes the grid.
    if (plan.grid_given) f.grid = std::move(plan.grid);
    if (const auto scale = params::get_f64(params, "scale")) {
        // A scale outside the range is brought to the nearest limit, not refused.
        f.scale = std::clamp(*scale, map::kMinFrameScale, map::kMaxFrameScale);
    }
    if (plan.center) f.center = *plan.center;
}

// Works on the kind as it stands after plan.kind has replaced it. Line and rectangle have no
// branch here, as their options arrive through that replacement.
void apply_kind(const json& params, Plan& plan, Kind& kind) {
    if (auto* f = kind.get_if<Kind::MapFrame>()) {
        apply_frame(params, plan, *f);
    } else if (auto* legend = kind.get_if<Kind::Legend>()) {
        if (plan.exclude) legend->exclude = std::move(*plan.exclude);
        take_text(params, "title", kNameLimit, legend->title);
        take_bool(params, "allClasses", legend->all_classes);
        take_bool(params, "hideOther", legend->hide_other);
    } else if (auto* bar = kind.get_if<Kind::Colorbar>()) {
        take_text(params, "title", kNameLimit, bar->title);
        // The inner optional is moved as it is, so an empty one clears the bar's named layer.
        if (plan.colorbar_layer) bar->layer = std::move(*plan.colorbar_layer);
        if (plan.orientation) bar->orientation = *plan.orientation;
        if (plan.tick_side) bar->tick_side = *plan.tick_side;
        if (const auto ticks = ticks_param(params)) bar->ticks = *ticks;
        take_bool(params, "reverse", bar->reverse);
    } else if (auto* t = kind.get_if<Kind::Text>()) {
        if (plan.text_style) {
            t->italic = plan.text_style->italic;
            t->align = plan.text_style->align;
            t->letter_spacing = plan.text_style->letter_spacing;
        }
        if (plan.font) t->font = *plan.font;
        take_text(params, "text", map::kMaxLayoutTextChars, t->text);
        if (const auto size = params::get_f64(params, "size")) {
            // A size of 1 becomes 2 and a size of 500 becomes 400.
            t->size = std::clamp(*size, 2.0, 400.0);
        }
        if (plan.color) t->color = *plan.color;
        take_bool(params, "bold", t->bold);
    } else if (auto* table = kind.get_if<Kind::Table>()) {
        if (const json* v = present(params, "rows")) {
            if (const auto rows = params::whole_index(*v)) {
                // Zero rows becomes 1. A value that whole_index does not take leaves the row count
                // as it was.
                table->rows = std::clamp<std::uint64_t>(*rows, 1, map::kMaxTableRows);
            }
        }
        if (plan.data_layer) table->layer = std::move(*plan.data_layer);
    } else if (auto* chart = kind.get_if<Kind::Chart>()) {
        if (plan.data_layer) chart->layer = std::move(*plan.data_layer);
        if (plan.chart_field) chart->field = std::move(*plan.chart_field);
    }
}

}  // namespace

// The layout is first read through a const reference, and the mutable one is asked for only after
// the last check of the parameters. Steps that can refuse an edit belong before that point. The
// result is a null json, or a warning about the font.
CommandResult run_update(Session& s, const json& params) {
    const auto id = element_param(params);
    if (!id) return base::fail(std::move(id.error()));

    Plan plan;
    if (const json* v = present(params, "center")) {
        // The length is tested first because indexing a const json array past its end is
        // undefined. Entries after the second are ignored.
        if (!v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) {
            return base::fail("center is [lon, lat]");
        }
        const double lon = (*v)[0].get<double>();
        const double lat = (*v)[1].get<double>();
        // std::clamp hands NaN through unchanged, so it has to be stopped here.
        if (!std::isfinite(lon) || !std::isfinite(lat)) return base::fail("center is [lon, lat]");
        // Longitudes may run a full turn beyond ±180, so 190 stays 190 and a view across the
        // antimeridian is kept, while 600 becomes 540. A latitude of 88 becomes 85.
        plan.center = geom::Coord{std::clamp(lon, -540.0, 540.0), std::clamp(lat, -85.0, 85.0)};
    }
    if (given(params, "bearing")) {
        // A bearing that is present but not a number leaves the optional empty, which the next
        // line turns into an error instead of ignoring it.
        plan.bearing = params::get_f64(params, "bearing");
        if (!plan.bearing) return base::fail("bearing must be a number of degrees");
    }
    if (given(params, "pitch")) {
        plan.pitch = params::get_f64(params, "pitch");
        if (!plan.pitch) return base::fail("pitch must be a number of degrees");
    }

    const auto index = s.layout_param(params);
    if (!index) return base::fail(std::move(index.error()));
    const map::Layout& layout = s.project.layouts[*index];

    // A locked element takes no change unless the same edit unlocks it.
    if (asks_for_change(params) && params::get_bool(params, "locked") != false) {
        // A missing "locked" compares unequal to false, so only an explicit false skips this
        // check. {"x": 5} on a locked element is refused, {"x": 5, "locked": false} goes through,
        // and {"locked": true} alone never gets here.
        if (auto r = check_unlocked(layout.elements, *id); !r)
            return base::fail(std::move(r.error()));
    }
    const map::Element* element = map::layout::find_element(layout.elements, *id);
    if (!element) return base::fail(no_element(*id));

    if (auto r = read_plan(s, layout, *element, params, plan); !r)
        return base::fail(std::move(r.error()));

    // Everything is checked: the changes follow.
    auto taken = s.layout_param_mut(params);
    if (!taken) return base::fail(std::move(taken.error()));
    // The element is looked up again in the mutable layout; the const pointer from the checking
    // phase is not written through.
    map::Element* e = map::layout::find_element((*taken)->elements, *id);
    if (!e) return base::fail(no_element(*id));

    // Kept as optionals because later steps ask whether each was given: the swap of a bar's sides
    // looks at w and h, a turned line at x and y.
    const auto x = params::get_f64(params, "x");
    const auto y = params::get_f64(params, "y");
    const auto w = params::get_f64(params, "w");
    const auto h = params::get_f64(params, "h");
    const auto place = [](double v) {
        return std::clamp(v, -map::kMaxElementPlace, map::kMaxElementPlace);
    };
    const auto side = [](double v) {
        return std::clamp(v, map::kMinElementSide, map::kMaxElementSide);
    };
    if (x) e->x = place(*x);
    if (y) e->y = place(*y);
    if (w) e->w = side(*w);
    if (h) e->h = side(*h);
    if (const auto name = params::get_str(params, "name")) {
        const std::string_view trimmed = text::trim(*name);
        // A blank name is ignored and the element keeps the one it has.
        if (!trimmed.empty()) e->name = std::string(text::first_chars(trimmed, kNameLimit));
    }
    take_bool(params, "visible", e->visible);
    take_bool(params, "locked", e->locked);

    // A bar turned on its side keeps its size unless a new one is given.
    if (const auto* bar = e->kind.get_if<Kind::Colorbar>();
        bar && plan.orientation && *plan.orientation != bar->orientation && !w && !h) {
        // A bar of 10 by 80 becomes 80 by 10. This has to come before the kind is replaced and
        // apply_kind runs, because the test needs the old orientation; giving either w or h is
        // enough to prevent the swap.
        std::swap(e->w, e->h);
    }

    // Goes in before the values below, which would otherwise be lost when the whole kind is
    // overwritten.
    if (plan.kind) e->kind = std::move(*plan.kind);

    if (plan.line) {
        const map::LineBox& box = *plan.line;
        // An x or y given in the same edit wins over the place worked out from the centre. Width
        // and height come from the box, since length and angle determine them.
        e->x = x ? place(*x) : box.x;
        e->y = y ? place(*y) : box.y;
        e->w = box.w;
        e->h = box.h;
        if (auto* line = e->kind.get_if<Kind::Line>()) {
            line->dir = box.dir;
            line->head = box.head;
        }
    } else {
        apply_kind(params, plan, e->kind);
    }

    // Read after the changes, so the font tested is the new one. The warning comes only when the
    // edit itself names a font, and the change has been made by then.
    const auto* t = e->kind.get_if<Kind::Text>();
    if (t && params::get_str(params, "font") && serif_missing(t->font)) {
        return json{{"warning", kSerifWarning}};
    }
    return json();
}

}  // namespace orvella::engine::layout
