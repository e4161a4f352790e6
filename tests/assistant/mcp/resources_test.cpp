// The documentation pages as MCP resources and the skills as MCP prompts.
#include "assistant/mcp/resources.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assistant/docs/pages.hpp"
#include "assistant/mcp/entries.hpp"
#include "assistant/provider/request.hpp"

namespace orvella::assistant::mcp_resources_tests {
namespace {

using nlohmann::json;

// Checks how documentation pages are listed and read as resources, and how skills are listed and
// given as prompts. The page tests take their expected values from the page table itself, while
// the prompt tests pass in a small list of skills, so those results depend on no installed skill.
// Reading a page or getting a prompt yields either a JSON result or an McpError, and both sides
// are compared whole, code and message included.
json uri_params(std::string_view uri) {
    return json{{"uri", uri}};
}

TEST(mcp_resources, lists_every_documentation_page_in_order) {
    const json list = mcp::resource_list();
    // One member means the list holds nothing beside resources, such as a cursor for a next part.
    ASSERT_EQ(list.size(), 1u);
    const json& entries = list.at("resources");
    const auto pages = docs::pages();
    // The count is written out, so adding or removing a page means changing it here. Both sizes
    // must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(entries.size(), 29u);
    ASSERT_EQ(pages.size(), 29u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(entries[i], mcp::doc_resource_entry(pages[i])) << pages[i].path;
        EXPECT_EQ(entries[i].at("uri"), "orvella://docs/" + std::string(pages[i].path));
    }
    EXPECT_EQ(entries[0].at("uri"), "orvella://docs/index.md");
    EXPECT_EQ(entries[0].at("name"), "index.md");
    EXPECT_EQ(entries[0].at("mimeType"), "text/markdown");
}

TEST(mcp_resources, reads_each_listed_page_whole) {
    for (const docs::DocPage& page : docs::pages()) {
        const std::string uri = "orvella://docs/" + std::string(page.path);
        const auto read = mcp::read_resource(uri_params(uri));
        ASSERT_TRUE(read) << uri;
        // The whole result is compared, so a further member in the content, or a second content,
        // fails the test.
        const json expected = {
            {"contents",
             json::array({{{"mimeType", "text/markdown"}, {"text", page.text}, {"uri", uri}}})}};
        EXPECT_EQ(*read, expected) << uri;
    }
}

TEST(mcp_resources, reads_a_page_named_another_way_and_echoes_the_address) {
    // The table below holds references to these strings, so they have to be locals that outlive
    // it.
    const std::string index(docs::find_page("index.md")->text);
    const std::string maps(docs::find_page("user-guide/maps.md")->text);
    struct Case {
        std::string uri;
        const std::string& text;
    };
    // Four addresses lead to two pages: the .md ending may be left out, and an empty path after
    // the last slash means the index page.
    const Case cases[] = {
        {"orvella://docs/index", index},
        {"orvella://docs/", index},
        {"orvella://docs/user-guide/maps", maps},
        {"orvella://docs/user-guide/maps.md", maps},
    };
    for (const Case& c : cases) {
        // The extra member shows that unknown params are passed over rather than refused.
        const auto read = mcp::read_resource(json{{"uri", c.uri}, {"other", 1}});
        ASSERT_TRUE(read) << c.uri;
        const json& content = read->at("contents").at(0);
        EXPECT_EQ(content.at("uri"), c.uri);
        EXPECT_EQ(content.at("text"), c.text) << c.uri;
        EXPECT_EQ(content.at("mimeType"), "text/markdown");
    }
}

TEST(mcp_resources, an_address_of_another_form_names_no_resource) {
    const std::string cases[] = {
        "ORVELLA://docs/index.md",
        "orvella://Docs/index.md",
        "file://docs/index.md",
        "index.md",
        "orvella://docs",
        "orvella://docs/no-such-page.md",
        "",
        " orvella://docs/index.md",
    };
    for (const std::string& uri : cases) {
        const auto read = mcp::read_resource(uri_params(uri));
        ASSERT_FALSE(read) << uri;
        EXPECT_EQ(read.error(), (mcp::McpError{-32002, "no resource '" + uri + "'"}));
    }
    // The prefix has 15 characters, so the address has 15 + 300 = 315. The message keeps the first
    // 200, which are the prefix and 185 letters, and then states the full length.
    const std::string long_uri = "orvella://docs/" + std::string(300, 'z');
    const auto read = mcp::read_resource(uri_params(long_uri));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "no resource '" + long_uri.substr(0, 200) + "… (cut: 315 characters in all)'");
}

TEST(mcp_resources, reading_needs_a_text_uri) {
    // A missing uri, a uri that is not a string, a key in another case and params that are not an
    // object all end in the same error. The bare string and the array hold a valid address, but it
    // is not looked for there.
    const json cases[] = {
        json(nullptr),
        json::object(),
        json{{"uri", 5}},
        json{{"uri", nullptr}},
        json{{"URI", "orvella://docs/index.md"}},
        json::array({"orvella://docs/index.md"}),
        json("orvella://docs/index.md"),
    };
    for (const json& params : cases) {
        const auto read = mcp::read_resource(params);
        ASSERT_FALSE(read) << params;
        EXPECT_EQ(read.error(), (mcp::McpError{-32602, "uri is required"})) << params;
    }
}

// The first and last skills share a name on purpose: the listing shows both, while a request by
// name must reach the first. The middle one has a different source, which must not show in the
// replies.
std::vector<skills::Skill> some_skills() {
    return {
        {{}, "map-styling", "Styles a map by a field.", "Pick a ramp.\n\nThen label it."},
        {{skills::SourceKind::User, "", "/skills/x"},
         "export",
         "Writes the map out.",
         "Use export."},
        // A later skill of the same name is never served.
        {{}, "map-styling", "The second one.", "Not this."},
    };
}

TEST(mcp_resources, lists_the_skills_as_prompts_in_order) {
    // The compact text is compared, so the members stand in the alphabetical order in which
    // nlohmann::json keeps them. The listing does not drop the repeated name.
    EXPECT_EQ(provider::compact(mcp::prompt_list(some_skills())),
              R"({"prompts":[{"description":"Styles a map by a field.","name":"map-styling"},)"
              R"({"description":"Writes the map out.","name":"export"},)"
              R"({"description":"The second one.","name":"map-styling"}]})");
    // With no skills the member is still there as an empty array, so a client can loop over it
    // without a check.
    EXPECT_EQ(provider::compact(mcp::prompt_list({})), R"({"prompts":[]})");
}

TEST(mcp_resources, gives_the_prompt_of_the_first_skill_of_that_name) {
    const auto skills = some_skills();
    // The arguments are accepted but change nothing: the skill's body is returned as it stands, as
    // one user message.
    const auto styling =
        mcp::get_prompt(skills, json{{"name", "map-styling"}, {"arguments", {{"x", 1}}}});
    ASSERT_TRUE(styling);
    EXPECT_EQ(provider::compact(*styling),
              R"({"description":"Styles a map by a field.","messages":[{"content":)"
              R"({"text":"Pick a ramp.\n\nThen label it.","type":"text"},"role":"user"}]})");
    const auto exported = mcp::get_prompt(skills, json{{"name", "export"}});
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->at("messages").at(0).at("content").at("text"), "Use export.");
}

TEST(mcp_resources, a_prompt_needs_a_skill_of_exactly_that_name) {
    const auto skills = some_skills();
    // Each row carries its own skills, so that some rows can run against an empty list.
    struct Case {
        std::vector<skills::Skill> skills;
        json params;
        mcp::McpError error;
    };
    const std::string long_name(250, 'n');
    // Names are compared exactly, so another case or a trailing space finds nothing. An empty name
    // is a string and gets as far as the lookup, whereas a missing or non-string name is refused
    // as required, even when there are no skills to search.
    const Case cases[] = {
        {skills, json{{"name", "Map-Styling"}}, {-32602, "no prompt 'Map-Styling'"}},
        {skills, json{{"name", "map-styling "}}, {-32602, "no prompt 'map-styling '"}},
        {skills, json{{"name", ""}}, {-32602, "no prompt ''"}},
        {{}, json{{"name", "map-styling"}}, {-32602, "no prompt 'map-styling'"}},
        {{},
         json{{"name", long_name}},
         {-32602, "no prompt '" + long_name.substr(0, 200) + "… (cut: 250 characters in all)'"}},
        {skills, json(nullptr), {-32602, "name is required"}},
        {skills, json{{"name", 3}}, {-32602, "name is required"}},
        {skills, json::array({"map-styling"}), {-32602, "name is required"}},
        {{}, json::object(), {-32602, "name is required"}},
    };
    for (const Case& c : cases) {
        const auto prompt = mcp::get_prompt(c.skills, c.params);
        ASSERT_FALSE(prompt) << c.params;
        EXPECT_EQ(prompt.error(), c.error) << c.params;
    }
}

}  // namespace
}  // namespace orvella::assistant::mcp_resources_tests
