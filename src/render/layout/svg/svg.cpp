/*
 * Builds the SVG text of one page by appending to a single string in element order, so later
 * elements paint over earlier ones. write_svg writes the header and a white page, then wraps each
 * visible element in a group and hands it to the writer for its kind. Kinds without a shape writer
 * go through write_embedded, whose failure ends the export and drops the string. Boxes are already
 * in millimetres, the user unit, while font sizes in points and line widths in 96-dpi pixels are
 * divided by kPxPerMm first. Texts share one frame context, worked out before the loop.
 */
#include "render/layout/svg/svg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/codec.hpp"
#include "base/xml_text.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "render/layout/ticks.hpp"
#include "render/layout/tokens.hpp"

namespace orvella::render {

namespace {

using layout::kPxPerMm;

// Points to millimetres: the layout's point is 1.33 of its 96-dpi pixels.
constexpr double kPointPx = 1.33;

// Writes 0 for NaN and infinity, whose usual texts are no SVG numbers. Otherwise 12.5 goes from
// "12.500" to "12.5", and -0.0004 goes from "-0.000" through "-0." and "-0" to "0".
void append_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.push_back('0');
        return;
    }
    // The largest double has 309 integer digits; three decimals, a sign and a
    // point fit with room to spare.
    char buf[400];
    // std::to_chars ignores the locale, so the separator is a point even where the user's system
    // writes a comma.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
    if (res.ec != std::errc{}) {
        out.push_back('0');
        return;
    }
    // The point stops the trimming loop below, so the view never runs empty and "100.000" keeps
    // the zeros of its integer part.
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    // Always three decimals: drop trailing zeros, then a bare point.
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
    if (text == "-0") text = "0";
    out.append(text);
}

std::string number_text(double value) {
    std::string out;
    append_number(out, value);
    return out;
}

// Element text and labels: a tab stays, line breaks go (each line is its own
// element), and the apostrophe is escaped as well.
void append_escaped(std::string& out, std::string_view text) {
    base::xml::append_xml_escaped(
        out, text,
        {.tab_as_reference = false, .breaks_as_references = false, .apostrophe_as_entity = true});
}

// ` name="value"` with the value written as it is.
void attr(std::string& out, std::string_view name, std::string_view value) {
    // Nothing is escaped here, so the value must hold no quote, ampersand or angle bracket.
    // Callers pass constants, number texts and colour codes; free text goes through append_escaped
    // instead.
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    out.append(value);
    out.push_back('"');
}

void num_attr(std::string& out, std::string_view name, double value) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    append_number(out, value);
    out.push_back('"');
}

// Alpha goes into an attribute of its own, since the six hex digits hold only red, green and blue.
// For "fill" with 255, 128, 0 and alpha 128 this gives fill="#ff8000" fill-opacity="0.502". An
// opaque colour leaves the opacity out, as SVG takes 1 by default.
void color_attrs(std::string& out, std::string_view name, const map::Color& color) {
    static constexpr char kHex[] = "0123456789abcdef";
    char rgb[7] = {'#'};
    const std::uint8_t parts[3] = {color.r, color.g, color.b};
    for (int i = 0; i < 3; ++i) {
        rgb[1 + 2 * i] = kHex[parts[i] >> 4];
        rgb[2 + 2 * i] = kHex[parts[i] & 15];
    }
    // The seven characters have no terminating zero, so the view needs its length.
    attr(out, name, std::string_view(rgb, 7));
    if (color.a < 255) {
        std::string opacity(name);
        opacity += "-opacity";
        num_attr(out, opacity, color.a / 255.0);
    }
}

// A stroke of `width_px` 96-dpi pixels, or none for a width that is not
// positive.
void outline_attrs(std::string& out, const map::Color& color, double width_px) {
    // NaN fails this test too and gives no stroke.
    if (width_px > 0) {
        color_attrs(out, "stroke", color);
        num_attr(out, "stroke-width", width_px / kPxPerMm);
    } else {
        attr(out, "stroke", "none");
    }
}

// The token context of the layout's texts: the first map frame in element
// order, whether it is shown or not, with its map when the list has one of
// that name.
layout::FrameContext first_frame_context(const map::Layout& page_layout, std::span<map::Map> maps) {
    layout::FrameContext context;
    for (const map::Element& element : page_layout.elements) {
        if (!element.kind.get_if<map::ElementKind::MapFrame>()) continue;
        if (maps.empty()) break;
        if (const auto view = layout::frame_view(element, maps)) {
            // The context points into `maps`, so the span's maps must outlive it.
            context.map = &maps[view->map];
            context.center_x = view->center_x;
            context.center_y = view->center_y;
            context.resolution = view->res;
        }
        // The search ends at the first map frame even when its view was not found. The context
        // then keeps its defaults, and a later frame is not tried.
        break;
    }
    return context;
}

// SVG text does not break lines by itself, so the lines are worked out here and each one is placed
// at its own baseline. Sizes are turned from points into millimetres before anything is placed.
void write_text(std::string& out, const map::Element& element, const map::ElementKind::Text& text,
                const map::Layout& page_layout, const layout::PageInfo& page,
                const layout::FrameContext& frame) {
    // Tokens are filled before the split into lines, so a line break inside a filled-in name
    // starts a new line too.
    const std::string filled = layout::fill_text(text.text, page_layout, page, frame);
    // std::clamp hands NaN back unchanged, so NaN is turned into the smallest size separately.
    const double size_pt = std::isnan(text.size) ? 2.0 : std::clamp(text.size, 2.0, 400.0);
    const double s = size_pt * kPointPx / kPxPerMm;
    const double spacing = text.letter_spacing * kPointPx / kPxPerMm;

    // The anchor tells the viewer which part of the line sits at x, so no text width has to be
    // measured. A box at x = 10 with width 40 gives 10 for left, 30 for the middle and 50 for
    // right.
    std::string_view anchor = "middle";
    double x = element.x + element.w / 2;
    if (text.align == map::TextAlign::Left) {
        anchor = "start";
        x = element.x;
    } else if (text.align == map::TextAlign::Right) {
        anchor = "end";
        x = element.x + element.w;
    }

    const std::vector<std::pair<double, std::string>> lines =
        layout::svg_text_lines(filled, element.y, element.h, s);

    out += "<text";
    num_attr(out, "x", x);
    // Without lines the element is still written, at the baseline a first line would have: y = 20
    // and s = 5 give 23.
    num_attr(out, "y", lines.empty() ? element.y + 0.6 * s : lines.front().first);
    attr(out, "font-family", text.font == map::FontFamily::Serif ? "serif" : "sans-serif");
    num_attr(out, "font-size", s);
    attr(out, "font-weight", text.bold ? "bold" : "normal");
    attr(out, "font-style", text.italic ? "italic" : "normal");
    attr(out, "text-anchor", anchor);
    num_attr(out, "letter-spacing", spacing);
    color_attrs(out, "fill", text.color);
    // Keeps leading and repeated spaces, which SVG would otherwise collapse.
    attr(out, "xml:space", "preserve");
    out.push_back('>');
    if (lines.size() == 1) {
        append_escaped(out, lines.front().second);
    } else {
        // Each tspan repeats x, since a line without it would go on where the line before ended.
        // With no lines the loop writes nothing and the text element stays empty.
        for (const auto& [baseline, line] : lines) {
            out += "<tspan";
            num_attr(out, "x", x);
            num_attr(out, "y", baseline);
            out.push_back('>');
            append_escaped(out, line);
            out += "</tspan>";
        }
    }
    out += "</text>\n";
}

void write_rectangle(std::string& out, const map::Element& element,
                     const map::ElementKind::Rectangle& rect) {
    // A box whose smaller side is not positive has no room for a rounding.
    const double half_side = std::min(element.w, element.h) / 2;
    // The radius is held to half the smaller side: a 40 by 10 box with radius 8 gets 5. Only rx is
    // written, because SVG uses it for ry as well when ry is absent.
    double rx = 0.0;
    if (half_side > 0 && rect.radius > 0) rx = std::min(rect.radius, half_side);
    out += "<rect";
    num_attr(out, "x", element.x);
    num_attr(out, "y", element.y);
    num_attr(out, "width", element.w);
    num_attr(out, "height", element.h);
    num_attr(out, "rx", rx);
    color_attrs(out, "fill", rect.fill);
    outline_attrs(out, rect.outline, rect.width);
    out += "/>\n";
}

// SVG wants a centre and radii, so the box is halved: 40 by 20 at (10, 10) becomes centre (30, 20)
// with radii 20 and 10.
void write_ellipse(std::string& out, const map::Element& element,
                   const map::ElementKind::Ellipse& ellipse) {
    out += "<ellipse";
    num_attr(out, "cx", element.x + element.w / 2);
    num_attr(out, "cy", element.y + element.h / 2);
    num_attr(out, "rx", element.w / 2);
    num_attr(out, "ry", element.h / 2);
    color_attrs(out, "fill", ellipse.fill);
    outline_attrs(out, ellipse.outline, ellipse.width);
    out += "/>\n";
}

// Either a place on the page in millimetres or, as u and v in write_line, a direction of length 1.
struct Point {
    double x = 0.0;
    double y = 0.0;
};

// The command letter also separates this point from the one before, as in "M10 20L30 20".
void append_point(std::string& out, char command, const Point& p) {
    out.push_back(command);
    append_number(out, p.x);
    out.push_back(' ');
    append_number(out, p.y);
}

// Draws the shaft as an open stroked path, then each arrow head as a filled triangle over its end.
// The shaft is shortened where a head sits, so its square end does not show beside the tip.
void write_line(std::string& out, const map::Element& element, const map::ElementKind::Line& line,
                double half_pixel_mm) {
    const double x = element.x;
    const double y = element.y;
    const double w = element.w;
    const double h = element.h;
    Point start;
    Point end;
    // The order of the two ends matters, as the start and end heads refer to it. Page y grows
    // downwards, so a rising line starts at the bottom left.
    switch (line.dir) {
        case map::LineDirection::Horizontal:
            start = {x, y + h / 2};
            end = {x + w, y + h / 2};
            break;
        case map::LineDirection::Vertical:
            start = {x + w / 2, y};
            end = {x + w / 2, y + h};
            break;
        case map::LineDirection::Falling:
            start = {x, y};
            end = {x + w, y + h};
            break;
        case map::LineDirection::Rising:
            start = {x, y + h};
            end = {x + w, y};
            break;
    }
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    const double length = std::hypot(dx, dy);
    // A line without length keeps this direction, which avoids dividing zero by zero.
    Point u{1.0, 0.0};
    if (length > 0) u = {dx / length, dy / length};
    const bool head_start = line.head == map::ArrowHead::Start || line.head == map::ArrowHead::Both;
    const bool head_end = line.head == map::ArrowHead::End || line.head == map::ArrowHead::Both;
    const int heads = int{head_start} + int{head_end};

    double arrow = 0.0;
    if (length > 0 && heads > 0) {
        // A head grows with the line width, but all heads together take at most 0.4 of the line.
        // On a 10 mm line with two heads each is at most 2 mm long.
        arrow = std::min((2.5 * line.width + 6) / kPxPerMm, 0.4 * length / heads);
        if (!std::isfinite(arrow)) arrow = 0.0;
    }
    double t = line.width / kPxPerMm;
    // The negated test also catches NaN. A line of width 0 is therefore still drawn, half an
    // export pixel wide: 0.05 mm at 10 pixels per millimetre.
    if (!(t >= half_pixel_mm)) t = half_pixel_mm;

    Point from = start;
    Point to = end;
    // The shaft ends inside the head and overlaps it by a fifth of its length, so no gap opens at
    // the base. With a 2 mm arrow it stops 1.6 mm before the tip.
    if (head_start) from = {start.x + 0.8 * arrow * u.x, start.y + 0.8 * arrow * u.y};
    if (head_end) to = {end.x - 0.8 * arrow * u.x, end.y - 0.8 * arrow * u.y};

    out += "<path d=\"";
    append_point(out, 'M', from);
    append_point(out, 'L', to);
    out += "\" fill=\"none\"";
    // outline_attrs takes pixels and divides by kPxPerMm, so the millimetre width is multiplied
    // back first.
    outline_attrs(out, line.color, t * kPxPerMm);
    out += "/>\n";

    // Steps back from the tip by the arrow length along v, then to both sides by k at right angles
    // to v. With an arrow of 2 and t = 0.5, k is 0.9 and the base 1.8 wide. Taking at least t
    // keeps the base no narrower than twice the shaft.
    const auto head = [&](const Point& tip, const Point& v) {
        const Point base{tip.x - arrow * v.x, tip.y - arrow * v.y};
        const double k = std::max(0.45 * arrow, t);
        out += "<path d=\"";
        append_point(out, 'M', tip);
        append_point(out, 'L', {base.x - k * v.y, base.y + k * v.x});
        append_point(out, 'L', {base.x + k * v.y, base.y - k * v.x});
        out += "Z\"";
        color_attrs(out, "fill", line.color);
        out += "/>\n";
    };
    // The start head points out of the line, against u.
    if (head_start) head(start, {-u.x, -u.y});
    if (head_end) head(end, u);
}

// The element drawn alone and embedded as a PNG, or why it can't be drawn
// or encoded.
base::Outcome<void, layout::PageFailure> write_embedded(std::string& out,
                                                        const map::Layout& page_layout,
                                                        std::span<map::Map> maps,
                                                        const layout::PageInfo& page,
                                                        const map::Element& element, double dpi) {
    // An empty picture is a success that writes nothing, so the element's group stays empty.
    // Nothing is appended before the PNG exists, and an empty PNG counts as a failed encoding.
    layout::ElementPicture picture =
        layout::element_image(page_layout, maps, page, element.id, dpi);
    if (std::holds_alternative<layout::ElementEmpty>(picture)) return {};
    if (auto* missing = std::get_if<layout::ElementMissing>(&picture))
        return std::move(missing->failure);
    const auto* image = std::get_if<layout::ElementImage>(&picture);
    if (!image) return layout::PageFailure{};
    // Copied now because `image` points into `picture`, which is replaced before these numbers are
    // written.
    const double x = image->x;
    const double y = image->y;
    const double w = image->w;
    const double h = image->h;
    std::vector<std::uint8_t> png = image->pixmap.encode_png();
    if (png.empty()) return layout::PageFailure{};
    // The pixmap is let go once its PNG is made, and the PNG once its text
    // is written straight onto the document (no copy of the text between).
    picture = layout::ElementEmpty{};
    out += "<image";
    num_attr(out, "x", x);
    num_attr(out, "y", y);
    num_attr(out, "width", w);
    num_attr(out, "height", h);
    // Stretches the picture to exactly this box, even where its whole pixels don't match the box's
    // proportions.
    attr(out, "preserveAspectRatio", "none");
    out += " xlink:href=\"data:image/png;base64,";
    base::base64_append(out, png);
    png = {};
    out += "\"/>\n";
    return {};
}

}  // namespace

base::Outcome<std::string, layout::PageFailure> write_svg(const map::Layout& layout,
                                                          std::span<map::Map> maps, double dpi,
                                                          const layout::PageInfo& page) {
    // The same texts serve the size in "mm" and the viewBox, which is what makes one user unit a
    // millimetre: a 297 by 210 page gives width="297mm" and viewBox="0 0 297 210".
    const std::string w = number_text(layout.width);
    const std::string h = number_text(layout.height);
    const double px_per_mm = layout::page_pixel_scale(layout.width, layout.height, dpi).px_per_mm;
    const double half_pixel = 0.5 / px_per_mm;
    const layout::FrameContext frame = first_frame_context(layout, maps);

    std::string out;
    out += "<?xml";
    attr(out, "version", "1.0");
    attr(out, "encoding", "UTF-8");
    out += "?>\n<svg";
    attr(out, "xmlns", "http://www.w3.org/2000/svg");
    // The xlink and inkscape prefixes used further down must be declared here, or an XML reader
    // would refuse them.
    attr(out, "xmlns:xlink", "http://www.w3.org/1999/xlink");
    attr(out, "xmlns:inkscape", "http://www.inkscape.org/namespaces/inkscape");
    attr(out, "width", w + "mm");
    attr(out, "height", h + "mm");
    attr(out, "viewBox", "0 0 " + w + " " + h);
    // SVG has no background of its own, so the paper is drawn as the first and lowest shape.
    out += ">\n<rect";
    attr(out, "width", w);
    attr(out, "height", h);
    attr(out, "fill", "#ffffff");
    out += "/>\n";

    for (const map::Element& element : layout.elements) {
        if (!element.visible) continue;
        out += "<g";
        // An XML id can't begin with a digit, hence the prefix before the number.
        attr(out, "id", "element-" + std::to_string(element.id));
        // The name is free text, so it is escaped here rather than passed to attr.
        out += " inkscape:label=\"";
        append_escaped(out, element.name);
        out += "\"";
        attr(out, "inkscape:groupmode", "layer");
        out += ">\n";
        const auto& kind = element.kind;
        if (const auto* text = kind.get_if<map::ElementKind::Text>()) {
            write_text(out, element, *text, layout, page, frame);
        } else if (const auto* rect = kind.get_if<map::ElementKind::Rectangle>()) {
            write_rectangle(out, element, *rect);
        } else if (const auto* ellipse = kind.get_if<map::ElementKind::Ellipse>()) {
            write_ellipse(out, element, *ellipse);
        } else if (const auto* line = kind.get_if<map::ElementKind::Line>()) {
            write_line(out, element, *line, half_pixel);
        } else if (auto embedded = write_embedded(out, layout, maps, page, element, dpi);
                   !embedded) {
            // The unfinished text, with its group still open, is dropped here.
            return embedded.error();
        }
        out += "</g>\n";
    }
    out += "</svg>\n";
    return out;
}

}  // namespace orvella::render
