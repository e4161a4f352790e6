// The nine tool definitions offered to the model: their order, their exact
// schemas and the ordering of every object written out.
#include "assistant/tools/definitions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/provider/request.hpp"

namespace orvella::assistant::tools_definitions_tests {
namespace {

using nlohmann::json;

TEST(tools_definitions, nine_tools_in_order) {
    const std::vector<ToolDefinition> tools = tools::definitions();
    const std::vector<std::string> expected = {"list_layers",   "search_commands", "run_command",
                                               "search_tools",  "describe_tool",   "run_tool",
                                               "read_features", "search_docs",     "read_doc"};
    ASSERT_EQ(tools.size(), expected.size());
    for (std::size_t i = 0; i < tools.size(); ++i) EXPECT_EQ(tools[i].name, expected[i]);
    // Built once: a second call gives the same content.
    const std::vector<ToolDefinition> again = tools::definitions();
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(again[i].description, tools[i].description);
        EXPECT_EQ(again[i].parameters, tools[i].parameters);
    }
}

TEST(tools_definitions, schemas_written_out_exactly) {
    const std::vector<ToolDefinition> tools = tools::definitions();
    struct Case {
        std::size_t index;
        std::string compact;
    };
    const Case cases[] = {
        {4, R"~({"properties":{"tool":{"description":"Tool id","type":"string"}},)~"
            R"~("required":["tool"],"type":"object"})~"},
        {0, R"~({"properties":{"include_fields":{"description":"List each layer's fields )~"
            R"~((default true); false keeps a large project short","type":"boolean"},)~"
            R"~("name_filter":{"description":"Only the layers and tables whose name holds this )~"
            R"~((ignoring case)","type":"string"}},"type":"object"})~"},
        {8,
         R"~({"properties":{"limit":{"description":"Maximum lines (default 2000)","type":"integer"},)~"
         R"~("offset":{"description":"First line, 1-based (default 1; use next_offset to )~"
         R"~(continue)","minimum":1,"type":"integer"},"page":{"description":"Page path, e.g. )~"
         R"~(user-guide/cartography.md","type":"string"},"section":{"description":"A section )~"
         R"~(heading (default the whole page)","type":"string"}},"required":["page"],)~"
         R"~("type":"object"})~"},
    };
    for (const auto& c : cases) EXPECT_EQ(tools[c.index].parameters.dump(), c.compact) << c.index;

    const json& features = tools[6].parameters["properties"];
    EXPECT_EQ(features["descending"].dump(), R"~({"type":"boolean"})~");
    EXPECT_EQ(features["fields"].dump(),
              R"~({"description":"Only these fields (default all)","items":{"type":"string"},)~"
              R"~("type":"array"})~");
    std::vector<std::string> keys;
    for (auto it = features.begin(); it != features.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"descending", "fields", "layer", "limit", "order_by",
                                              "selected", "where"}));
    // The minimum is an integer, written "1", not "1.0".
    const json& offset = tools[8].parameters["properties"]["offset"]["minimum"];
    EXPECT_TRUE(offset.is_number_integer());
}

TEST(tools_definitions, required_arguments_and_texts) {
    const std::vector<ToolDefinition> tools = tools::definitions();
    const std::vector<std::string> required = {"",     "query", "command", "query", "tool",
                                               "tool", "layer", "query",   "page"};
    for (std::size_t i = 0; i < tools.size(); ++i) {
        const json& p = tools[i].parameters;
        EXPECT_EQ(p["type"], "object") << tools[i].name;
        if (required[i].empty()) {
            EXPECT_FALSE(p.contains("required")) << tools[i].name;
        } else {
            EXPECT_EQ(p["required"], json::array({required[i]})) << tools[i].name;
            EXPECT_TRUE(p["properties"].contains(required[i])) << tools[i].name;
        }
    }
    EXPECT_EQ(tools[1].description,
              "Search Orvella commands (map navigation, layers, symbology, labels, selection, "
              "editing, layouts, export\u2026) by words. Returns each command's id, label, ribbon "
              "location and parameters.");
    EXPECT_EQ(tools[1].parameters["properties"]["query"]["description"],
              "Words to look for, e.g. \"basemap\", \"label field\", \"zoom layer\"");
    EXPECT_EQ(tools[2].description,
              "Run a Orvella command by id with JSON parameters (see search_commands for ids and "
              "parameters). Each run is one undo step. Commands that read or write files, use the "
              "network or replace the project ask the user first.");
    EXPECT_EQ(tools[6].description,
              "Read a vector layer's attribute rows, optionally only those matching a where "
              "clause (SQL-like: pop_max > 1000000 AND continent = 'Asia'). Returns the number "
              "matching and up to `limit` rows, each with its row number (_row, for select.rows) "
              "and location (_lon, _lat).");
    EXPECT_EQ(tools[7].parameters["properties"]["query"]["description"],
              "Words to look for, e.g. \"graduated symbols\", \"vector tiles\"");
}

}  // namespace
}  // namespace orvella::assistant::tools_definitions_tests
