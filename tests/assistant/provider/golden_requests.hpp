// The fixed conversation and tools of the golden Chat Completions bodies in
// tests/fixtures/assistant/requests/ (see the README there), shared by the
// request tests and the exchanges with the fake model server.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/provider/request.hpp"

namespace orvella::assistant::golden {

inline constexpr std::string_view kSystem = "You are a GIS assistant.";

// The exact bytes of one golden body: one line with no final newline.
inline std::string body(std::string_view name) {
    const std::string path =
        std::string(ORVELLA_TEST_DATA) + "/assistant/requests/" + std::string(name) + ".json";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<ConversationItem> conversation() {
    using Json = nlohmann::json;
    using Item = ConversationItem;
    return {
        {Item::User{"Find the rivers."}},
        {Item::Assistant{"Looking at the layers.",
                         {{"call_1", "list_layers", Json::object()},
                          {"call_2", "read_features", Json{{"limit", 5}, {"layer", "rivers"}}}},
                         std::nullopt,
                         nullptr}},
        {Item::ToolResults{{{"call_1", "list_layers", R"([{"id":1,"name":"rivers"}])", false},
                            {"call_2", "read_features", "no layer named 'x'", true}}}},
        {Item::Assistant{"Not sent.",
                         {{"call_9", "run", Json::object()}},
                         WireKind::Chat,
                         Json{{"role", "assistant"},
                              {"content", "Two layers."},
                              {"reasoning_content", "The user wants rivers."}}}},
        {Item::User{"Thanks, café time."}},
    };
}

inline std::vector<ToolDefinition> tools() {
    using Json = nlohmann::json;
    return {
        {"list_layers", "List the layers of the active map.",
         Json{{"type", "object"}, {"properties", Json::object()}}},
        {"read_features", "Read features of a layer.",
         Json{{"type", "object"},
              {"required", {"layer"}},
              {"properties", {{"limit", {{"type", "integer"}}}, {"layer", {{"type", "string"}}}}}}},
    };
}

}  // namespace orvella::assistant::golden
