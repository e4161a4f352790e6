/*
 * Keeps one fixed table of the map tools and answers from it in both directions: from a tool to
 * its texts, and from a text to its tool. The table's order carries meaning, because a tool's
 * value is its index and the graphic tools form the tail.
 */
#include "engine/map_tool.hpp"

#include <array>

#include "base/text.hpp"

namespace orvella::engine {

namespace {

// A new tool needs its row at the same position as its enumerator, and the array size has to grow
// with it.
constexpr std::array<MapToolInfo, 23> kMapTools = {{
    {MapTool::Explore, "explore", "Explore", ""},
    {MapTool::Select, "select", "Select", ""},
    {MapTool::SelectPolygon, "selectPolygon", "Select by Polygon", ""},
    {MapTool::SelectLasso, "selectLasso", "Select by Lasso", ""},
    {MapTool::SelectRadius, "selectRadius", "Select by Radius", ""},
    {MapTool::ZoomIn, "zoomIn", "Zoom In", ""},
    {MapTool::Measure, "measure", "Measure Distance", ""},
    {MapTool::MeasureArea, "measureArea", "Measure Area", ""},
    {MapTool::CreatePoint, "createPoint", "Create Point", ""},
    {MapTool::CreateLine, "createLine", "Create Line", ""},
    {MapTool::CreatePolygon, "createPolygon", "Create Polygon", ""},
    {MapTool::EditVertices, "editVertices", "Edit Vertices", ""},
    {MapTool::GraphicPoint, "graphicPoint", "Point", "point"},
    {MapTool::GraphicText, "graphicText", "Text", "text"},
    {MapTool::GraphicLine, "graphicLine", "Line", "line"},
    {MapTool::GraphicCurve, "graphicCurve", "Curve", "curve"},
    {MapTool::GraphicFreehand, "graphicFreehand", "Freehand", "freehand"},
    {MapTool::GraphicPolygon, "graphicPolygon", "Polygon", "polygon"},
    {MapTool::GraphicLasso, "graphicLasso", "Lasso", "lasso"},
    {MapTool::GraphicRectangle, "graphicRectangle", "Rectangle", "rectangle"},
    {MapTool::GraphicCircle, "graphicCircle", "Circle", "circle"},
    {MapTool::GraphicEllipse, "graphicEllipse", "Ellipse", "ellipse"},
    {MapTool::GraphicPicture, "graphicPicture", "Picture", "picture"},
}};

// The table is indexed by the enumeration's value.
constexpr bool table_in_enum_order() {
    for (std::size_t i = 0; i < kMapTools.size(); ++i) {
        if (static_cast<std::size_t>(kMapTools[i].tool) != i) return false;
    }
    return true;
}
// A row out of place stops the build here instead of giving a tool another tool's texts.
static_assert(table_in_enum_order());

// Splits the table in two: rows from here to the end are graphic tools, so a plain tool must be
// added before `GraphicPoint`.
constexpr std::size_t kFirstGraphic = static_cast<std::size_t>(MapTool::GraphicPoint);

}  // namespace

std::span<const MapToolInfo> map_tools() {
    return kMapTools;
}

const MapToolInfo& map_tool_info(MapTool tool) {
    const auto i = static_cast<std::size_t>(tool);
    // A value outside the enumeration is answered with the Explore row. The reference leads into
    // the static table and stays valid for the whole run.
    return i < kMapTools.size() ? kMapTools[i] : kMapTools[0];
}

std::optional<MapTool> parse_map_tool(std::string_view text) {
    const std::string_view t = base::text::trim(text);
    // Graphic tools first, then the plain ones.
    for (std::size_t i = kFirstGraphic; i < kMapTools.size(); ++i) {
        // Only `text` is compared, so "graphicPoint" finds the point tool while its title "Point"
        // finds nothing.
        if (base::text::eq_ignore_ascii_case(t, kMapTools[i].text)) return kMapTools[i].tool;
    }
    for (std::size_t i = 0; i < kFirstGraphic; ++i) {
        if (base::text::eq_ignore_ascii_case(t, kMapTools[i].text)) return kMapTools[i].tool;
    }
    return std::nullopt;
}

}  // namespace orvella::engine
