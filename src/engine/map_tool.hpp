#pragma once
// The map tool: what a click on the map does. It lives in the session only
// (never saved with the project) and goes back to Explore whenever a project
// is installed.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvella::engine {

enum class MapTool : std::uint8_t {
    Explore,
    Select,
    SelectPolygon,
    SelectLasso,
    SelectRadius,
    ZoomIn,
    Measure,
    MeasureArea,
    CreatePoint,
    CreateLine,
    CreatePolygon,
    EditVertices,
    GraphicPoint,
    GraphicText,
    GraphicLine,
    GraphicCurve,
    GraphicFreehand,
    GraphicPolygon,
    GraphicLasso,
    GraphicRectangle,
    GraphicCircle,
    GraphicEllipse,
    GraphicPicture,
};

struct MapToolInfo {
    MapTool tool;
    std::string_view text;     // "explore", "graphicPicture", ...
    std::string_view title;    // "Explore", "Picture", ...
    std::string_view graphic;  // the graphic kind ("point", ...); empty for a plain tool
};

// Every tool, plain tools first, in their fixed order.
std::span<const MapToolInfo> map_tools();
const MapToolInfo& map_tool_info(MapTool tool);
// The tool a text names: trimmed, ASCII case ignored, the graphic tools
// compared first; nothing when it names none.
std::optional<MapTool> parse_map_tool(std::string_view text);

}  // namespace orvella::engine
