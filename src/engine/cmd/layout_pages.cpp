// Layouts and their pages: new, open, close, remove, rename, duplicate and
// page size, with the readers of a page size and a decimal mark that other
// layout commands share, and the map frame a new layout starts with.
#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "engine/cmd/layout.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::layout {

namespace {

// The page sizes known by name, upright (width, height in mm).
struct PageRow {
    // A request may use either the id or the label, and case is ignored for both.
    std::string_view id;
    std::string_view label;
    double width;
    double height;
};
// Each row keeps its width below its height. page_size uses a row as it stands when no orientation
// is asked for, so a row entered sideways would turn that page.
constexpr std::array<PageRow, 9> kPages = {{
    {"letter", "Letter", 215.9, 279.4},
    {"legal", "Legal", 215.9, 355.6},
    {"tabloid", "Tabloid", 279.4, 431.8},
    {"a5", "A5", 148.0, 210.0},
    {"a4", "A4", 210.0, 297.0},
    {"a3", "A3", 297.0, 420.0},
    {"a2", "A2", 420.0, 594.0},
    {"a1", "A1", 594.0, 841.0},
    {"a0", "A0", 841.0, 1189.0},
}};
// No page name is longer; a longer text is refused without being compared.
constexpr std::size_t kPageNameBytes = 15;
// The starting size in page_size when the caller passes no fallback.
constexpr std::pair<double, double> kLetter{215.9, 279.4};

// Both limits are allowed values, in millimetres.
constexpr double kMinSide = 20.0;
constexpr double kMaxSide = 5000.0;

// The scale is the number that ground length is divided by, so these stand for 1:100 and
// 1:10,000,000,000.
constexpr double kMinFrameScale = 100.0;
constexpr double kMaxFrameScale = 10'000'000'000.0;

constexpr std::string_view kDefaultName = "Layout";
// The leading space counts towards the length. The text is plain ASCII, so its size in bytes is
// also its number of characters, which the subtraction below relies on.
constexpr std::string_view kCopySuffix = " copy";
// The source's name is cut so that the default copy name fits the limit.
constexpr std::size_t kCopyBaseChars = kNameLimit - kCopySuffix.size();

// The result points into the constant table, so it stays valid and nobody has to free it. Null
// means that the name is unknown.
const PageRow* find_page(std::string_view text) {
    if (text.size() > kPageNameBytes) return nullptr;
    for (const auto& row : kPages) {
        if (base::text::eq_ignore_ascii_case(text, row.id) ||
            base::text::eq_ignore_ascii_case(text, row.label)) {
            return &row;
        }
    }
    return nullptr;
}

// The text of a string value with white space trimmed; nothing for anything
// else or for a text that is blank.
std::optional<std::string> trimmed_text(const nlohmann::json& params, std::string_view key) {
    const auto text = params::get_str(params, key);
    if (!text) return std::nullopt;
    const std::string_view t = base::text::trim(*text);
    if (t.empty()) return std::nullopt;
    // `t` is only a view of the text, so the result is made a string of its own.
    return std::string(t);
}

map::ElementKind::Text template_text(std::string text, double size, map::Color color, bool bold) {
    map::ElementKind::Text t;
    t.text = std::move(text);
    t.size = size;
    t.color = color;
    t.bold = bold;
    t.italic = false;
    t.align = map::TextAlign::Left;
    t.letter_spacing = 0.0;
    t.font = map::FontFamily::Sans;
    return t;
}

// The "map" template on a fresh layout: frame, title, legend, north arrow,
// scale bar and a credits line, the surrounds tied to the frame.
void add_map_template(const Session& s, map::Layout& layout) {
    const double w = layout.width;
    const double h = layout.height;
    // On a landscape letter page, 279.4 by 215.9, the frame is 0.72 * 259.4 = 186.768 wide and
    // 177.9 high. The side column starts at 202.768, 6 mm right of the frame, and is 66.632 wide,
    // which leaves a 10 mm margin on the right.
    const double fw = 0.72 * (w - 20.0);
    const double fh = h - 38.0;
    const double lx = fw + 16.0;
    const double lw = w - lx - 10.0;
    const std::string& map_name = s.map().name;

    // The frame is pushed first because the legend, the north arrow and the scale bar below store
    // the id returned here.
    const std::uint32_t frame = layout.push_element(
        "Map Frame", 10.0, 26.0, fw, fh, frame_from_view(s, map_name, fw, map::FrameShape{}));
    layout.push_element(
        "Title", 10.0, 10.0, w - 20.0, 14.0,
        template_text(map_name, 22.0, map::Color::rgba(0x1F, 0x29, 0x37, 255), true));

    map::ElementKind::Legend legend;
    legend.frame = frame;
    legend.title = "Legend";
    legend.all_classes = false;
    legend.hide_other = false;
    // The side column is stacked by shares of the frame height. With fh at 177.9 the legend ends
    // at 132.74, the arrow runs from 136.298 to 160.298 and the scale bar starts at 164.298.
    layout.push_element("Legend", lx, 26.0, lw, 0.6 * fh, std::move(legend));

    map::ElementKind::NorthArrow arrow;
    arrow.frame = frame;
    arrow.style = map::NorthArrowStyle::Classic;
    arrow.fill = map::Color::rgba(0x22, 0x22, 0x22, 255);
    arrow.outline = map::Color::rgba(0x22, 0x22, 0x22, 255);
    // Half the column width less half the arrow's own 16 mm centres it in the column.
    layout.push_element("North Arrow", lx + 0.5 * lw - 8.0, 0.62 * fh + 26.0, 16.0, 24.0, arrow);

    map::ElementKind::ScaleBar bar;
    bar.frame = frame;
    bar.units = map::ScaleUnits::Auto;
    bar.divisions = 4;
    bar.style = map::ScaleBarStyle::Alternating;
    layout.push_element("Scale Bar", lx, 0.62 * fh + 54.0, lw, 12.0, bar);

    // The braces are stored as written; nothing in this function fills them in. The position is
    // counted from the bottom of the page, unlike the rest of the column.
    layout.push_element(
        "Credits", lx, h - 20.0, lw, 10.0,
        template_text("{scale} · {date}", 8.0, map::Color::rgba(0x55, 0x5B, 0x66, 255), false));
}

}  // namespace

// The steps build on each other: the named page replaces the fallback, "width" and "height"
// replace single sides, and the orientation then sorts whatever resulted. Page a4 with width 300
// and portrait goes from 300 by 297 to 297 by 300. Without an orientation the sides stay as given.
base::Result<std::pair<double, double>> page_size(
    const nlohmann::json& request, std::optional<std::pair<double, double>> fallback) {
    auto [width, height] = fallback.value_or(kLetter);
    if (const auto page = params::get_str(request, "page")) {
        const PageRow* row = find_page(*page);
        if (!row) return base::fail("unknown page size '" + base::text::quoted_prefix(*page) + "'");
        width = row->width;
        height = row->height;
    }
    if (const auto v = params::get_f64(request, "width")) width = *v;
    if (const auto v = params::get_f64(request, "height")) height = *v;
    if (const auto orientation = params::get_str(request, "orientation")) {
        const double small = std::min(width, height);
        const double large = std::max(width, height);
        if (*orientation == "portrait") {
            width = small;
            height = large;
        } else if (*orientation == "landscape") {
            width = large;
            height = small;
        } else {
            return base::fail("unknown orientation '" + base::text::quoted_prefix(*orientation) +
                              "'");
        }
    }
    // The range is checked last, on the final sides, so a named page is held to it as well. Both
    // comparisons are false for NaN, which is therefore refused.
    const auto inside = [](double side) { return side >= kMinSide && side <= kMaxSide; };
    if (!inside(width) || !inside(height)) return base::fail("pages are 20 to 5000 mm on a side");
    return std::pair{width, height};
}

// Unchanged, for an absent or null key, lets a caller tell "not asked" from a chosen point or
// comma. White space around the mark is ignored, and any other value is an error, not a default.
base::Result<DecimalMark> decimal_param(const nlohmann::json& params) {
    if (!params.is_object()) return DecimalMark::Unchanged;
    const auto it = params.find("decimal");
    if (it == params.end() || it->is_null()) return DecimalMark::Unchanged;
    if (it->is_string()) {
        const std::string_view mark = base::text::trim(it->get_ref<const std::string&>());
        if (mark == ".") return DecimalMark::Point;
        if (mark == ",") return DecimalMark::Comma;
    }
    return base::fail(R"(decimal is "." or ",")");
}

// Lets a layout be picked by "name" where "layout" is not sent. The result then holds only the
// "layout" key, so it serves for the lookup and the other parameters must still be read from the
// original. A "layout" of null counts as sent and keeps "name" from being used.
nlohmann::json name_as_layout(const nlohmann::json& params) {
    if (params.is_object() && !params.contains("layout")) {
        const auto name = params.find("name");
        if (name != params.end() && name->is_string()) return nlohmann::json{{"layout", *name}};
    }
    return params;
}

map::ElementKind::MapFrame frame_from_view(const Session& s, std::string map_name, double width_mm,
                                           map::FrameShape shape) {
    const map::Map& m = s.map();
    const map::Camera& cam = m.camera;
    const double ground_m =
        s.export_size[0] * cam.res * m.ground_scale_at(cam.center[0], cam.center[1]);
    // Ground metres are divided by the frame width in metres: 20,000 m across a 200 mm frame is
    // 20,000 / 0.2, or 1:100,000.
    double scale = ground_m / (width_mm / 1000.0);
    // A frame of no width (0 / 0 included) shows the whole ground at once.
    if (std::isnan(scale)) scale = kMaxFrameScale;

    map::ElementKind::MapFrame frame;
    frame.map = std::move(map_name);
    frame.center = m.center_lon_lat();
    frame.scale = std::clamp(scale, kMinFrameScale, kMaxFrameScale);
    frame.shape = std::move(shape);
    frame.grid = std::nullopt;
    frame.extent_of = std::nullopt;
    frame.extent_color = map::Color::rgba(208, 28, 28, 255);
    frame.extent_width = 2.0;
    frame.bearing = cam.bearing;
    frame.pitch = cam.pitch;
    return frame;
}

CommandResult run_new(Session& s, const nlohmann::json& params) {
    // A new layout is landscape unless asked otherwise, also when only its
    // width and height are given.
    nlohmann::json request = nlohmann::json::object();
    const auto page = params::get_str(params, "page");
    // The defaults are written into a request of its own because page_size would otherwise leave a
    // letter page upright.
    request["page"] = page ? std::string(*page) : std::string("letter");
    const auto orientation = params::get_str(params, "orientation");
    // Since an orientation is always present, page_size sorts the sides: width 100 and height 200
    // with nothing else give a page 200 wide and 100 high.
    request["orientation"] = orientation ? std::string(*orientation) : std::string("landscape");
    if (params.is_object()) {
        for (const char* key : {"width", "height"}) {
            if (const auto it = params.find(key); it != params.end()) request[key] = *it;
        }
    }
    auto size = page_size(request, std::nullopt);
    if (!size) return base::fail(std::move(size.error()));

    // The layout is built aside and joins the project only after the last check, so an unknown
    // template leaves both the project and the open layout as they were.
    map::Layout layout;
    layout.name = new_layout_name(s, params::get_str(params, "name").value_or(kDefaultName));
    layout.width = size->first;
    layout.height = size->second;
    layout.next_id = 1;

    const std::string_view kind = params::get_str(params, "template").value_or("map");
    if (kind == "map") {
        add_map_template(s, layout);
    } else if (kind != "blank") {
        return base::fail("unknown template '" + base::text::quoted_prefix(kind) + "'");
    }

    // The name is copied out first because the next line moves the layout away.
    std::string name = layout.name;
    s.project.layouts.push_back(std::move(layout));
    const std::size_t index = s.project.layouts.size() - 1;
    s.open_layout = index;
    return nlohmann::json{{"layout", index}, {"name", std::move(name)}};
}

CommandResult run_activate(Session& s, const nlohmann::json& params) {
    auto index = s.layout_param(name_as_layout(params));
    if (!index) return base::fail(std::move(index.error()));
    s.open_layout = *index;
    return nlohmann::json{{"layout", *index}};
}

CommandResult run_close(Session& s, const nlohmann::json&) {
    // Closing with nothing open also succeeds, and the layout itself stays in the project.
    s.open_layout.reset();
    return nlohmann::json(nullptr);
}

CommandResult run_remove(Session& s, const nlohmann::json& params) {
    auto index = s.layout_param(name_as_layout(params));
    if (!index) return base::fail(std::move(index.error()));
    auto& layouts = s.project.layouts;
    layouts.erase(layouts.begin() + static_cast<std::ptrdiff_t>(*index));
    if (s.open_layout) {
        // The open layout keeps pointing at the same layout, or at none when
        // it was the one removed.
        if (*s.open_layout == *index) {
            s.open_layout.reset();
        } else if (*s.open_layout > *index) {
            // Layouts after the removed one move down a place: with 3 open and 1 removed, the same
            // layout is now at 2. An open layout before the removed one keeps its index.
            --*s.open_layout;
        }
    }
    return nlohmann::json(nullptr);
}

CommandResult run_rename(Session& s, const nlohmann::json& params) {
    // The new name is checked before the layout is looked up.
    const auto new_name = trimmed_text(params, "newName");
    if (!new_name) return base::fail("newName is required");
    // "name" may pick the layout to rename, while the new name comes only from "newName".
    auto index = s.layout_param(name_as_layout(params));
    if (!index) return base::fail(std::move(index.error()));
    auto& layouts = s.project.layouts;
    // The layout's own index goes along with the list, where run_duplicate passes none because its
    // copy is not in the list yet. The name returned is the one stored, which can differ from the
    // one asked for.
    std::string name =
        unique_name(*new_name, kNameLimit, std::span<const map::Layout>(layouts), *index, false);
    layouts[*index].name = name;
    return nlohmann::json{{"name", std::move(name)}};
}

CommandResult run_duplicate(Session& s, const nlohmann::json& params) {
    auto index = s.layout_param(name_as_layout(params));
    if (!index) return base::fail(std::move(index.error()));
    auto& layouts = s.project.layouts;
    // This has to be a copy and not a reference, since the insert below can move the vector's
    // storage.
    map::Layout copy = layouts[*index];
    std::string base;
    if (auto asked = trimmed_text(params, "newName")) {
        base = std::move(*asked);
    } else {
        // The base is cut by characters, not bytes, and only on this path; a name from "newName"
        // goes to unique_name whole.
        base = std::string(base::text::first_chars(copy.name, kCopyBaseChars));
        base += kCopySuffix;
    }
    copy.name =
        unique_name(base, kNameLimit, std::span<const map::Layout>(layouts), std::nullopt, false);
    std::string name = copy.name;
    const std::size_t at = *index + 1;
    layouts.insert(layouts.begin() + static_cast<std::ptrdiff_t>(at), std::move(copy));
    // The copy sits right after its source and becomes the open layout, so the former open index
    // is replaced and needs no shift.
    s.open_layout = at;
    return nlohmann::json{{"name", std::move(name)}, {"layout", at}};
}

CommandResult run_page(Session& s, const nlohmann::json& params) {
    // The parameters go in as they are, without name_as_layout, so "name" is not turned into a
    // layout choice here.
    auto layout = s.layout_param_mut(params);
    if (!layout) return base::fail(std::move(layout.error()));
    map::Layout& l = **layout;
    // The current size is the fallback, so sending only a width changes that side alone, and
    // sending only an orientation turns the page.
    auto size = page_size(params, std::pair{l.width, l.height});
    if (!size) return base::fail(std::move(size.error()));
    // Both readers finish before the layout is written, so a bad decimal mark does not leave a
    // page that is already resized.
    auto mark = decimal_param(params);
    if (!mark) return base::fail(std::move(mark.error()));
    // Elements, guides and the series keep their places in millimetres.
    l.width = size->first;
    l.height = size->second;
    // Without this test, a request that changes only the size would reset a comma to a point.
    if (*mark != DecimalMark::Unchanged) l.decimal_comma = *mark == DecimalMark::Comma;
    return nlohmann::json{
        {"width", l.width}, {"height", l.height}, {"decimal", l.decimal_comma ? "," : "."}};
}

}  // namespace orvella::engine::layout
