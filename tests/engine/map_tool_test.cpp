// The map tool table and the reading of tool names.
#include "engine/map_tool.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvella::engine {
namespace {

TEST(MapToolTable, ListsEveryToolOnceInOrderWithTheirTitles) {
    const auto tools = map_tools();
    // An assertion that stops the test, because the rows below rely on the table's size: 12 plain
    // tools followed by 11 graphic ones.
    ASSERT_EQ(tools.size(), 23u);
    for (std::size_t i = 0; i < tools.size(); ++i) {
        // The enumerator's value is the tool's index in the table, so a tool added to one has to
        // be added at the same place in the other.
        EXPECT_EQ(static_cast<std::size_t>(tools[i].tool), i) << tools[i].text;
        // Compares addresses: the lookup has to return the table's own entry, not an equal copy.
        EXPECT_EQ(&map_tool_info(tools[i].tool), &tools[i]);
        // Plain tools carry no graphic kind; graphic tools all do.
        EXPECT_EQ(tools[i].graphic.empty(), i < 12) << tools[i].text;
    }
    struct Row {
        MapTool tool;
        const char* text;
        const char* title;
        const char* graphic;
    };
    // A sample of the table with its texts spelled out, so that a renamed text or title shows up
    // even where the enumerators still line up.
    const Row rows[] = {
        {MapTool::Explore, "explore", "Explore", ""},
        {MapTool::SelectRadius, "selectRadius", "Select by Radius", ""},
        {MapTool::Measure, "measure", "Measure Distance", ""},
        {MapTool::CreatePolygon, "createPolygon", "Create Polygon", ""},
        {MapTool::EditVertices, "editVertices", "Edit Vertices", ""},
        {MapTool::GraphicPoint, "graphicPoint", "Point", "point"},
        {MapTool::GraphicFreehand, "graphicFreehand", "Freehand", "freehand"},
        {MapTool::GraphicPicture, "graphicPicture", "Picture", "picture"},
    };
    for (const auto& r : rows) {
        const auto& info = map_tool_info(r.tool);
        EXPECT_EQ(info.text, r.text);
        EXPECT_EQ(info.title, r.title);
        EXPECT_EQ(info.graphic, r.graphic);
    }
}

TEST(MapToolParse, TrimsIgnoresAsciiCaseAndRefusesOtherWords) {
    const std::vector<std::pair<std::string, std::optional<MapTool>>> cases = {
        {"explore", MapTool::Explore},
        {"  ZOOMIN \t", MapTool::ZoomIn},
        {"graphicpicture", MapTool::GraphicPicture},
        {"GraphicEllipse", MapTool::GraphicEllipse},
        {"measureArea", MapTool::MeasureArea},
        {"\u3000createLine\u00a0", MapTool::CreateLine},  // Unicode white space trimmed
        {"pan", std::nullopt},
        {"", std::nullopt},
        {"zoom In", std::nullopt},
        {"Explore (the default)", std::nullopt},
        {"ＥＸＰＬＯＲＥ", std::nullopt},  // only ASCII letters fold
    };
    // White space is trimmed at the ends only, so "zoom In" is not ZoomIn, and the whole text has
    // to be the name: words after "Explore" make it fail.
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_map_tool(text), want) << text;
    // Every tool reads back from its own text form.
    for (const auto& info : map_tools())
        EXPECT_EQ(parse_map_tool(info.text), info.tool) << info.text;
}

}  // namespace
}  // namespace orvella::engine
