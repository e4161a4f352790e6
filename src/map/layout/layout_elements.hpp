#pragma once
// The kinds of element a print layout holds, with their own settings, and
// the small enumerations they use. Page lengths are millimetres, stroke
// widths points. Each enumeration's first variant is its default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "geom/geometry.hpp"
#include "map/graphics.hpp"
#include "map/style/color.hpp"

namespace orvella::map {

enum class GridStyle : std::uint8_t { Lines = 0, Ticks = 1, LinesAndTicks = 2 };
enum class GridFormat : std::uint8_t { Decimal = 0, Dms = 1 };
enum class Orientation : std::uint8_t { Horizontal = 0, Vertical = 1 };
// End: labels below a horizontal bar or right of a vertical one; Start:
// above or to the left.
enum class TickSide : std::uint8_t { End = 0, Start = 1 };
// The typeface family of layout texts.
enum class FontFamily : std::uint8_t { Sans = 0, Serif = 1 };
// The course of a line through its box, start point first: Horizontal left
// middle to right middle, Vertical top middle to bottom middle, Falling
// top-left to bottom-right, Rising bottom-left to top-right.
enum class LineDirection : std::uint8_t { Horizontal = 0, Vertical = 1, Falling = 2, Rising = 3 };
enum class ArrowHead : std::uint8_t { None = 0, End = 1, Start = 2, Both = 3 };
enum class NorthArrowStyle : std::uint8_t { Classic = 0, Compass = 1, Triangle = 2, Star = 3 };
enum class ScaleUnits : std::uint8_t { Auto = 0, Kilometers = 1, Meters = 2, Miles = 3, Feet = 4 };
enum class ScaleBarStyle : std::uint8_t { Alternating = 0, Stepped = 1, Line = 2 };
// `TextAlign` is shared with graphics layers (map/graphics.hpp).

// The option words of the layout commands. Each trims the text (Unicode
// white space) and ignores ASCII letter case; an unknown word gives none.
std::optional<GridStyle> parse_grid_style(std::string_view text);
std::optional<GridFormat> parse_grid_format(std::string_view text);
std::optional<FontFamily> parse_font_family(std::string_view text);
std::optional<LineDirection> parse_line_direction(std::string_view text);
std::optional<ArrowHead> parse_arrow_head(std::string_view text);
std::optional<NorthArrowStyle> parse_north_arrow_style(std::string_view text);
std::optional<ScaleUnits> parse_scale_units(std::string_view text);
std::optional<ScaleBarStyle> parse_scale_bar_style(std::string_view text);
std::optional<TickSide> parse_tick_side(std::string_view text);

// The outline of a map frame. Only a polygon carries points: fractions
// (0 to 1) across the frame's width (x) and height (y), in outline order.
struct FrameShape {
    enum class Kind : std::uint8_t { Rectangle = 0, Circle = 1, Ellipse = 2, Polygon = 3 };
    Kind kind = Kind::Rectangle;
    std::vector<geom::Coord> points{};  // Polygon only; empty otherwise

    static FrameShape polygon(std::vector<geom::Coord> points) {
        return FrameShape{Kind::Polygon, std::move(points)};
    }
    // The outline in frame-relative units: the rectangle's four corners, 96
    // points round a circle or ellipse (from (1, 0.5)), a polygon's points.
    std::vector<geom::Coord> outline() const;
    bool operator==(const FrameShape&) const = default;
};

// Which edges of a map frame carry grid labels.
struct GridEdges {
    bool top = false;
    bool bottom = true;
    bool left = true;
    bool right = false;
    bool operator==(const GridEdges&) const = default;
};

// The graticule drawn over a map frame.
struct Grid {
    double step = 0.0;  // degrees between lines; 0 lets the drawing choose
    Color color{};
    bool labels = true;
    GridStyle style = GridStyle::Lines;
    double tick_length = 2.0;  // mm
    // Line width in pixels of a 96 dpi page (not points), scaled with the
    // page's resolution like every other layout length.
    double width = 0.6;
    GridFormat format = GridFormat::Decimal;
    bool hemisphere = true;  // N, S, E, W letters rather than a sign
    GridEdges edges{};
    Orientation label_orientation = Orientation::Horizontal;
    bool operator==(const Grid&) const = default;

    // The label of a grid line at `value` degrees (a longitude or a
    // latitude) for lines `step` degrees apart: decimal degrees with the
    // decimals the step needs, or degrees, minutes and seconds; then a
    // hemisphere letter or a minus sign, none at 0 and at the antimeridian.
    std::string label_text(double value, bool longitude, double step) const;
};

// The settings of each kind of element, in their own namespace so that the
// plain names stay out of the model's; reached as `ElementKind::MapFrame`...
namespace element_kind {

// A frame that draws a project map.
struct MapFrame {
    std::string map{};
    geom::Coord center{};  // longitude, latitude in degrees
    double scale = 0.0;    // the N of 1:N
    FrameShape shape{};
    std::optional<Grid> grid{};
    std::optional<std::uint32_t> extent_of{};  // the frame whose extent this one outlines
    Color extent_color = Color::rgba(208, 28, 28, 255);
    double extent_width = 2.0;  // points
    double bearing = 0.0;       // degrees clockwise from north
    double pitch = 0.0;         // degrees of tilt
    bool operator==(const MapFrame&) const = default;
};

struct NorthArrow {
    std::uint32_t frame = 0;
    NorthArrowStyle style = NorthArrowStyle::Classic;
    Color fill = Color::rgba(34, 34, 34, 255);
    Color outline = Color::rgba(34, 34, 34, 255);
    bool operator==(const NorthArrow&) const = default;
};

struct ScaleBar {
    std::uint32_t frame = 0;
    ScaleUnits units = ScaleUnits::Auto;
    std::uint64_t divisions = 4;
    ScaleBarStyle style = ScaleBarStyle::Alternating;
    bool operator==(const ScaleBar&) const = default;
};

struct Legend {
    std::uint32_t frame = 0;
    std::string title{};
    bool all_classes = false;            // every class, not only those the frame draws
    bool hide_other = false;             // leave out the catch-all class
    std::vector<std::string> exclude{};  // names of layers left out
    bool operator==(const Legend&) const = default;
};

struct Colorbar {
    std::uint32_t frame = 0;
    std::optional<std::string> layer{};  // none: the top visible raster layer
    std::string title{};
    Orientation orientation = Orientation::Horizontal;
    std::uint64_t ticks = 5;  // labelled values, both ends included
    TickSide tick_side = TickSide::End;
    bool reverse = false;  // high values first
    bool operator==(const Colorbar&) const = default;
};

struct Text {
    std::string text{};  // may hold the layout's placeholders
    double size = 0.0;
    Color color{};
    bool bold = false;
    bool italic = false;
    TextAlign align = TextAlign::Left;
    double letter_spacing = 0.0;  // points
    FontFamily font = FontFamily::Sans;
    bool operator==(const Text&) const = default;
};

struct Picture {
    std::string image{};  // the picture's bytes in base64
    bool operator==(const Picture&) const = default;
};

struct Table {
    std::uint32_t frame = 0;
    std::string layer{};
    std::uint64_t rows = 12;
    bool operator==(const Table&) const = default;
};

struct Chart {
    std::uint32_t frame = 0;
    std::string layer{};
    std::string field{};                 // the numeric field charted
    std::optional<std::string> label{};  // the field labelling the chart
    bool operator==(const Chart&) const = default;
};

struct Rectangle {
    Color fill{};
    Color outline{};
    double width = 0.0;   // outline width in points; 0 draws none
    double radius = 0.0;  // corner rounding in mm
    bool operator==(const Rectangle&) const = default;
};

struct Ellipse {
    Color fill{};
    Color outline{};
    double width = 0.0;
    bool operator==(const Ellipse&) const = default;
};

struct Line {
    Color color{};
    double width = 0.0;
    LineDirection dir = LineDirection::Horizontal;
    ArrowHead head = ArrowHead::None;
    bool operator==(const Line&) const = default;
};

}  // namespace element_kind

// What an element is, with its own settings. Elements with a `frame` field
// (north arrow, scale bar, legend, colour bar, table, chart) are attached to
// the map frame of that id.
struct ElementKind {
    using MapFrame = element_kind::MapFrame;
    using NorthArrow = element_kind::NorthArrow;
    using ScaleBar = element_kind::ScaleBar;
    using Legend = element_kind::Legend;
    using Colorbar = element_kind::Colorbar;
    using Text = element_kind::Text;
    using Picture = element_kind::Picture;
    using Table = element_kind::Table;
    using Chart = element_kind::Chart;
    using Rectangle = element_kind::Rectangle;
    using Ellipse = element_kind::Ellipse;
    using Line = element_kind::Line;

    using Value = std::variant<MapFrame, NorthArrow, ScaleBar, Legend, Colorbar, Text, Picture,
                               Table, Chart, Rectangle, Ellipse, Line>;
    Value value{};

    ElementKind() = default;
    template <class K>
    requires std::is_constructible_v<Value, K&&> &&
        (!std::is_same_v<std::remove_cvref_t<K>, ElementKind>)ElementKind(K&& k)
        : value(std::forward<K>(k)) {}

    template <class K>
    const K* get_if() const {
        return std::get_if<K>(&value);
    }
    template <class K>
    K* get_if() {
        return std::get_if<K>(&value);
    }
    // The map frame an attached element belongs to; none for the others.
    std::optional<std::uint32_t> attached_frame() const;

    bool operator==(const ElementKind&) const = default;
};

}  // namespace orvella::map
