// The MCP server's listing entries and tool results.
#include "assistant/mcp/entries.hpp"

#include <gtest/gtest.h>

#include <string>

#include "assistant/docs/sections.hpp"
#include "assistant/provider/request.hpp"

namespace orvella::assistant::mcp_entries_tests {
namespace {

using nlohmann::json;

TEST(mcp_entries, lists_a_documentation_page) {
    const std::string site(docs::site());
    struct Case {
        docs::DocPage page;
        json expected;
    };
    // The description joins the page's title and its site address, so both follow the rules of the
    // docs code. Without a heading the path serves as title too. Spaces and "ü" go into the uri
    // and the address as they are, with no percent encoding.
    const Case cases[] = {
        {{"user-guide/data.md", "Preamble\n\n# Layers\nText\n"},
         {{"description", "Orvella documentation: Layers (" + site + "user-guide/data/)"},
          {"mimeType", "text/markdown"},
          {"name", "user-guide/data.md"},
          {"title", "Layers"},
          {"uri", "orvella://docs/user-guide/data.md"}}},
        {{"a b/ü.md", "no heading"},
         {{"description", "Orvella documentation: a b/ü.md (" + site + "a b/ü/)"},
          {"mimeType", "text/markdown"},
          {"name", "a b/ü.md"},
          {"title", "a b/ü.md"},
          {"uri", "orvella://docs/a b/ü.md"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mcp::doc_resource_entry(c.page), c.expected) << c.page.path;
}

TEST(mcp_entries, lists_a_skill_as_a_prompt) {
    // Comparing the serialized text also pins the order of the keys and that no other field is
    // present.
    EXPECT_EQ(provider::compact(mcp::prompt_entry("map-styling", "Styles a map")),
              R"({"description":"Styles a map","name":"map-styling"})");
    // Empty strings still give both keys; neither is left out.
    EXPECT_EQ(provider::compact(mcp::prompt_entry("", "")), R"({"description":"","name":""})");
}

TEST(mcp_entries, answers_with_the_whole_text) {
    struct Case {
        std::string text;
        bool is_error;
        const char* expected;
    };
    // These are raw strings, so the backslashes belong to the JSON: the line feed and the quotes
    // in the text must come out escaped.
    const Case cases[] = {
        {"", false, R"({"content":[{"text":"","type":"text"}],"isError":false})"},
        {"line 1\nsays \"hi\"", true,
         R"({"content":[{"text":"line 1\nsays \"hi\"","type":"text"}],"isError":true})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(provider::compact(mcp::text_result(c.text, c.is_error)), c.expected);
    }
    // Long enough to show a size limit if the result cut its text; it must come back whole.
    const std::string long_text(100000, 'x');
    EXPECT_EQ(mcp::text_result(long_text, false).at("content").at(0).at("text"), long_text);
}

}  // namespace
}  // namespace orvella::assistant::mcp_entries_tests
