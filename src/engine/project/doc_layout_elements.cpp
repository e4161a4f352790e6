// The saved form of a layout element's kind, {"Variant": {settings}}, of a
// map frame's grid and of the small enumerations the kinds use. Every kind
// carries settings, so a bare kind name is refused; settings may also come
// as an array in key order.
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "engine/project/doc_data.hpp"
#include "engine/project/doc_layout.hpp"
#include "engine/project/doc_symbology.hpp"

namespace orvella::base::record {

namespace {

using Kind = map::ElementKind;

// Each name table is paired with an EnumInfo. The empty second member goes with enumerations whose
// names carry no value, so no list of shapes is needed for them.
constexpr std::string_view kGridStyleNames[] = {"Lines", "Ticks", "LinesAndTicks"};
constexpr EnumInfo kGridStyle{kGridStyleNames, {}};
constexpr std::string_view kGridFormatNames[] = {"Decimal", "Dms"};
constexpr EnumInfo kGridFormat{kGridFormatNames, {}};
constexpr std::string_view kOrientationNames[] = {"Horizontal", "Vertical"};
constexpr EnumInfo kOrientation{kOrientationNames, {}};
constexpr std::string_view kTickSideNames[] = {"End", "Start"};
constexpr EnumInfo kTickSide{kTickSideNames, {}};
constexpr std::string_view kTextAlignNames[] = {"Left", "Center", "Right"};
constexpr EnumInfo kTextAlign{kTextAlignNames, {}};
// Older files spell the families in lower case or as the CSS name.
constexpr std::string_view kFontFamilyNames[] = {"Sans", "Serif"};
// The number in each pair is a position in kFontFamilyNames, not a value of its own: "sans-serif"
// leads to 0 and so to "Sans", "serif" to 1 and so to "Serif". Reordering the names means
// renumbering these pairs.
constexpr std::pair<std::string_view, std::size_t> kFontFamilyAliases[] = {
    {"sans", 0}, {"sans-serif", 0}, {"serif", 1}};
constexpr EnumInfo kFontFamily{kFontFamilyNames, {}, kFontFamilyAliases};
constexpr std::string_view kLineDirectionNames[] = {"Horizontal", "Vertical", "Falling", "Rising"};
constexpr EnumInfo kLineDirection{kLineDirectionNames, {}};
constexpr std::string_view kArrowHeadNames[] = {"None", "End", "Start", "Both"};
constexpr EnumInfo kArrowHead{kArrowHeadNames, {}};
constexpr std::string_view kNorthArrowStyleNames[] = {"Classic", "Compass", "Triangle", "Star"};
constexpr EnumInfo kNorthArrowStyle{kNorthArrowStyleNames, {}};
constexpr std::string_view kScaleUnitsNames[] = {"Auto", "Kilometers", "Meters", "Miles", "Feet"};
constexpr EnumInfo kScaleUnits{kScaleUnitsNames, {}};
constexpr std::string_view kScaleBarStyleNames[] = {"Alternating", "Stepped", "Line"};
constexpr EnumInfo kScaleBarStyle{kScaleBarStyleNames, {}};

// The order must match the enumerators of map::FrameShape::Kind, because the codec below casts a
// position in this table to a kind when reading and a kind back to a position when writing.
constexpr std::string_view kFrameShapeNames[] = {"Rectangle", "Circle", "Ellipse", "Polygon"};
// Runs parallel to the names. Polygon alone is a Newtype: its value is the list of points itself,
// as in {"Polygon": [[0, 0], [1, 0], [0.5, 1]]}, with no keyed object in between.
constexpr Shape kFrameShapeShapes[] = {Shape::Unit, Shape::Unit, Shape::Unit, Shape::Newtype};
constexpr EnumInfo kFrameShape{kFrameShapeNames, kFrameShapeShapes};

// In the order of the variant's alternatives.
constexpr std::string_view kKindNames[] = {"MapFrame", "NorthArrow", "ScaleBar", "Legend",
                                           "Colorbar", "Text",       "Picture",  "Table",
                                           "Chart",    "Rectangle",  "Ellipse",  "Line"};
// One entry for each kind name, all Struct, which is why even a kind with a single setting is
// stored as a keyed object.
constexpr Shape kKindShapes[] = {Shape::Struct, Shape::Struct, Shape::Struct, Shape::Struct,
                                 Shape::Struct, Shape::Struct, Shape::Struct, Shape::Struct,
                                 Shape::Struct, Shape::Struct, Shape::Struct, Shape::Struct};
constexpr EnumInfo kKind{kKindNames, kKindShapes};
// Catches an alternative added to the variant without a name, or the reverse. It compares counts
// only, so the order has to be kept by hand: two swapped names would still compile, but settings
// would be saved and looked up under the wrong kind.
static_assert(std::size(kKindNames) == std::variant_size_v<Kind::Value>);

// A polygon point: [u, v], fractions across the frame.
struct FramePoint {
    // Position 0 goes to x and position 1 to y, so [0.25, 0.5] gives x = 0.25 and y = 0.5. The
    // numbers are stored as read, with no range applied at this stage.
    static void read(In& in, geom::Coord& v) {
        read_fixed_with(in, 2, "a tuple of size 2",
                        [&](std::size_t i) { (i == 0 ? v.x : v.y) = in.f64(); });
    }
    // Writes exactly two numbers, x first, which is the length and order that read expects.
    static void write(Out& out, const geom::Coord& v) {
        out.begin_array();
        out.f64(v.x);
        out.f64(v.y);
        out.end_array();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Grid
// ---------------------------------------------------------------------------

template <>
struct Schema<map::GridEdges> {
    static constexpr std::string_view name = "GridEdges";
    // All four sides are required, so an edges record cannot be given in part. The record as a
    // whole may still be missing, since the grid lists it with a default.
    static constexpr auto fields = std::tuple{
        req("top", &map::GridEdges::top),
        req("bottom", &map::GridEdges::bottom),
        req("left", &map::GridEdges::left),
        req("right", &map::GridEdges::right),
    };
};

// Only the color has to be present. The other settings have defaults, so a grid saved with few
// keys can still be read.
template <>
struct Schema<map::Grid> {
    static constexpr std::string_view name = "Grid";
    static constexpr auto fields = std::tuple{
        def("step", &map::Grid::step),
        req("color", &map::Grid::color),
        def("labels", &map::Grid::labels),
        def("style", &map::Grid::style),
        def("tick_length", &map::Grid::tick_length),
        def("width", &map::Grid::width),
        def("format", &map::Grid::format),
        def("hemisphere", &map::Grid::hemisphere),
        def("edges", &map::Grid::edges),
        def("label_orientation", &map::Grid::label_orientation),
    };
};

// ---------------------------------------------------------------------------
// Element kinds
// ---------------------------------------------------------------------------

template <>
struct Schema<Kind::MapFrame> {
    static constexpr std::string_view name = "ElementKind::MapFrame";
    // Marks the record as the settings of one element kind. The kind schemas below set it as well,
    // while plain records such as Grid and GridEdges do not.
    static constexpr bool variant = true;
    // The map, center and scale must be present. The extent color and width, the bearing and the
    // pitch are left out while they hold their blank values, so changing one of those defaults in
    // the struct would also change what existing files without the key mean.
    static constexpr auto fields = std::tuple{
        req("map", &Kind::MapFrame::map),
        req("center", &Kind::MapFrame::center),
        req("scale", &Kind::MapFrame::scale),
        def("shape", &Kind::MapFrame::shape),
        opt("grid", &Kind::MapFrame::grid),
        opt("extent_of", &Kind::MapFrame::extent_of),
        def("extent_color", &Kind::MapFrame::extent_color, Omit::IfBlank),
        def("extent_width", &Kind::MapFrame::extent_width, Omit::IfBlank),
        def("bearing", &Kind::MapFrame::bearing, Omit::IfBlank),
        def("pitch", &Kind::MapFrame::pitch, Omit::IfBlank),
    };
};

template <>
struct Schema<Kind::NorthArrow> {
    static constexpr std::string_view name = "ElementKind::NorthArrow";
    static constexpr bool variant = true;
    // The frame is the one required key; an arrow without a style, fill or outline takes the
    // defaults for them.
    static constexpr auto fields = std::tuple{
        req("frame", &Kind::NorthArrow::frame),
        def("style", &Kind::NorthArrow::style),
        def("fill", &Kind::NorthArrow::fill),
        def("outline", &Kind::NorthArrow::outline),
    };
};

template <>
struct Schema<Kind::ScaleBar> {
    static constexpr std::string_view name = "ElementKind::ScaleBar";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("frame", &Kind::ScaleBar::frame),
        def("units", &Kind::ScaleBar::units),
        def("divisions", &Kind::ScaleBar::divisions),
        def("style", &Kind::ScaleBar::style),
    };
};

template <>
struct Schema<Kind::Legend> {
    static constexpr std::string_view name = "ElementKind::Legend";
    static constexpr bool variant = true;
    // The exclude list is not written when it is empty, so a missing key and an empty list mean
    // the same thing.
    static constexpr auto fields = std::tuple{
        req("frame", &Kind::Legend::frame),
        req("title", &Kind::Legend::title),
        def("all_classes", &Kind::Legend::all_classes),
        def("hide_other", &Kind::Legend::hide_other),
        def("exclude", &Kind::Legend::exclude, Omit::IfEmpty),
    };
};

template <>
struct Schema<Kind::Colorbar> {
    static constexpr std::string_view name = "ElementKind::Colorbar";
    static constexpr bool variant = true;
    // Here the layer is optional, unlike in Table and Chart, so code that uses a colorbar has to
    // handle one that names no layer.
    static constexpr auto fields = std::tuple{
        req("frame", &Kind::Colorbar::frame),     opt("layer", &Kind::Colorbar::layer),
        def("title", &Kind::Colorbar::title),     def("orientation", &Kind::Colorbar::orientation),
        def("ticks", &Kind::Colorbar::ticks),     def("tick_side", &Kind::Colorbar::tick_side),
        def("reverse", &Kind::Colorbar::reverse),
    };
};

template <>
struct Schema<Kind::Text> {
    static constexpr std::string_view name = "ElementKind::Text";
    static constexpr bool variant = true;
    // Text, size and color are required. From italic onward the settings are omitted at their
    // plain values, whereas bold carries no such omission rule.
    static constexpr auto fields = std::tuple{
        req("text", &Kind::Text::text),
        req("size", &Kind::Text::size),
        req("color", &Kind::Text::color),
        def("bold", &Kind::Text::bold),
        def("italic", &Kind::Text::italic, Omit::IfFalse),
        def("align", &Kind::Text::align, Omit::IfBlank),
        def("letter_spacing", &Kind::Text::letter_spacing, Omit::IfBlank),
        def("font", &Kind::Text::font, Omit::IfBlank),
    };
};

template <>
struct Schema<Kind::Picture> {
    static constexpr std::string_view name = "ElementKind::Picture";
    static constexpr bool variant = true;
    // Even with one setting the image stays under its key, giving {"Picture": {"image": ...}}, in
    // line with the Struct shape in kKindShapes.
    static constexpr auto fields = std::tuple{
        req("image", &Kind::Picture::image),
    };
};

template <>
struct Schema<Kind::Table> {
    static constexpr std::string_view name = "ElementKind::Table";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("frame", &Kind::Table::frame),
        req("layer", &Kind::Table::layer),
        def("rows", &Kind::Table::rows),
    };
};

template <>
struct Schema<Kind::Chart> {
    static constexpr std::string_view name = "ElementKind::Chart";
    static constexpr bool variant = true;
    // A chart needs its frame, layer and field to be given; only the label may be absent, and it
    // is then an empty optional rather than an empty text.
    static constexpr auto fields = std::tuple{
        req("frame", &Kind::Chart::frame),
        req("layer", &Kind::Chart::layer),
        req("field", &Kind::Chart::field),
        opt("label", &Kind::Chart::label),
    };
};

template <>
struct Schema<Kind::Rectangle> {
    static constexpr std::string_view name = "ElementKind::Rectangle";
    static constexpr bool variant = true;
    // Has the same required keys as Ellipse plus a corner radius, which is left out when blank. A
    // rectangle saved without the key therefore has the default radius.
    static constexpr auto fields = std::tuple{
        req("fill", &Kind::Rectangle::fill),
        req("outline", &Kind::Rectangle::outline),
        req("width", &Kind::Rectangle::width),
        def("radius", &Kind::Rectangle::radius, Omit::IfBlank),
    };
};

template <>
struct Schema<Kind::Ellipse> {
    static constexpr std::string_view name = "ElementKind::Ellipse";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("fill", &Kind::Ellipse::fill),
        req("outline", &Kind::Ellipse::outline),
        req("width", &Kind::Ellipse::width),
    };
};

template <>
struct Schema<Kind::Line> {
    static constexpr std::string_view name = "ElementKind::Line";
    static constexpr bool variant = true;
    // The direction and head go through the unit enumeration codecs, so they are stored by name
    // from kLineDirectionNames and kArrowHeadNames and not by number.
    static constexpr auto fields = std::tuple{
        req("color", &Kind::Line::color),
        req("width", &Kind::Line::width),
        def("dir", &Kind::Line::dir),
        def("head", &Kind::Line::head),
    };
};

namespace {

template <std::size_t I>
void read_kind_settings(In& in, Kind& v) {
    // A newly constructed alternative supplies the defaults for keys that are missing from the
    // input, and nothing from the kind previously held in v can carry over.
    std::variant_alternative_t<I, Kind::Value> settings;
    read_record(in, settings);
    // Chooses the alternative by position rather than by type, which keeps it tied to the same
    // index as kKindNames.
    v.value.template emplace<I>(std::move(settings));
}

template <std::size_t... I>
void read_kind_at(In& in, Kind& v, std::size_t index, std::index_sequence<I...>) {
    ((index == I ? read_kind_settings<I>(in, v) : void()), ...);
}

}  // namespace

// read_enum matches the name against kKind and hands its position to the callback, which reads the
// settings. The returned position is not needed here, because emplace already makes the variant's
// own index record the kind.
void Codec<Kind>::read(In& in, Kind& v) {
    read_enum(in, kKind, [&](std::size_t index) {
        read_kind_at(in, v, index, std::make_index_sequence<std::variant_size_v<Kind::Value>>{});
    });
}

void Codec<Kind>::write(Out& out, const Kind& v) {
    // The visit supplies the concrete settings type, which selects the matching Schema, while the
    // variant's index supplies the name. Text, at index 5, comes out as {"Text": {...}}.
    std::visit(
        [&](const auto& settings) {
            write_variant(out, kKindNames[v.value.index()], [&] { write_record(out, settings); });
        },
        v.value);
}

// ---------------------------------------------------------------------------
// Frame shape, grid records and enumerations
// ---------------------------------------------------------------------------

void Codec<map::FrameShape>::read(In& in, map::FrameShape& v) {
    // Points are appended below, so the old ones must go first. Without this reset, reading a
    // polygon of four points into a shape that already had three would leave seven.
    v = map::FrameShape{};
    const std::size_t index = read_enum(in, kFrameShape, [&](std::size_t) {
        // Only the polygon carries something: its points.
        read_list_with(in, [&] {
            // The point is added blank and then filled in place. The reference from back() is
            // taken anew for each point, so it stays valid even when the vector has just grown.
            v.points.emplace_back();
            FramePoint::read(in, v.points.back());
        });
    });
    // Relies on kFrameShapeNames following the enumerators: "Polygon" is at position 3 and becomes
    // the kind with value 3.
    v.kind = static_cast<map::FrameShape::Kind>(index);
}

void Codec<map::FrameShape>::write(Out& out, const map::FrameShape& v) {
    const auto index = static_cast<std::size_t>(v.kind);
    // The other shapes are written as a bare name. Points that such a shape may still hold are not
    // saved, so they are gone after a round trip.
    if (v.kind != map::FrameShape::Kind::Polygon) {
        out.string(kFrameShapeNames[index]);
        return;
    }
    // FramePoint is named explicitly so that each point takes the two-number form that the reader
    // above expects.
    write_variant(out, kFrameShapeNames[index],
                  [&] { List<geom::Coord, FramePoint>::write(out, v.points); });
}

void Codec<map::Grid>::read(In& in, map::Grid& v) {
    read_fresh(in, v);
}
void Codec<map::Grid>::write(Out& out, const map::Grid& v) {
    write_record(out, v);
}
void Codec<map::GridEdges>::read(In& in, map::GridEdges& v) {
    // Uses read_record directly, unlike the grid above. All four sides are required, so there are
    // no optional keys whose defaults would have to be restored first.
    read_record(in, v);
}
void Codec<map::GridEdges>::write(Out& out, const map::GridEdges& v) {
    write_record(out, v);
}

// Defines the two members that ORVELLA_LAYOUT_ENUM_CODEC declares in the header. They take no
// template<> prefix because they are members of a class that is already explicitly specialised.
// INFO is passed as a template argument, so it has to be a constant expression, as the constexpr
// tables above are.
#define ORVELLA_LAYOUT_ENUM_BODIES(E, INFO)      \
    void Codec<E>::read(In& in, E& v) {          \
        UnitEnum<E, INFO>::read(in, v);          \
    }                                            \
    void Codec<E>::write(Out& out, const E& v) { \
        UnitEnum<E, INFO>::write(out, v);        \
    }
// This list has to match the one in doc_layout.hpp: a type declared there but missing here
// compiles and then fails at link time wherever its codec is used.
ORVELLA_LAYOUT_ENUM_BODIES(map::GridStyle, kGridStyle)
ORVELLA_LAYOUT_ENUM_BODIES(map::GridFormat, kGridFormat)
ORVELLA_LAYOUT_ENUM_BODIES(map::Orientation, kOrientation)
ORVELLA_LAYOUT_ENUM_BODIES(map::TickSide, kTickSide)
ORVELLA_LAYOUT_ENUM_BODIES(map::TextAlign, kTextAlign)
ORVELLA_LAYOUT_ENUM_BODIES(map::FontFamily, kFontFamily)
ORVELLA_LAYOUT_ENUM_BODIES(map::LineDirection, kLineDirection)
ORVELLA_LAYOUT_ENUM_BODIES(map::ArrowHead, kArrowHead)
ORVELLA_LAYOUT_ENUM_BODIES(map::NorthArrowStyle, kNorthArrowStyle)
ORVELLA_LAYOUT_ENUM_BODIES(map::ScaleUnits, kScaleUnits)
ORVELLA_LAYOUT_ENUM_BODIES(map::ScaleBarStyle, kScaleBarStyle)
#undef ORVELLA_LAYOUT_ENUM_BODIES

}  // namespace orvella::base::record
