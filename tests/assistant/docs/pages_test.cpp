// The embedded documentation as the model reads it: the 29 pages with their
// titles, the sections other parts of the program name, and searches and
// reads through the assistant's own tools.
#include "assistant/docs/pages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "assistant/provider/types.hpp"
#include "assistant/tools/run.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::docs_pages_tests {
namespace {

using docs::DocHeading;
using docs::DocPage;
using nlohmann::json;

// The list is a hand-kept copy of each page's path and title, compared position by position, so
// adding, renaming or moving a page means changing it here as well.
TEST(docs_pages, every_page_is_real_documentation_with_its_title) {
    const std::pair<std::string_view, std::string_view> titles[] = {
        {"index.md", "Orvella"},
        {"installation.md", "Installation"},
        {"getting-started.md", "Getting Started"},
        {"user-guide/index.md", "User Guide"},
        {"user-guide/data.md", "Data"},
        {"user-guide/web-data.md", "Web Data"},
        {"user-guide/data-formats.md", "Supported Data Formats"},
        {"user-guide/maps.md", "Maps and Basemaps"},
        {"user-guide/cartography.md", "Cartography"},
        {"user-guide/editing.md", "Editing"},
        {"user-guide/analysis.md", "Analysis"},
        {"user-guide/layouts.md", "Layouts and Reports"},
        {"user-guide/sharing.md", "Sharing"},
        {"user-guide/workspace.md", "Workspace"},
        {"user-guide/assistant.md", "AI Assistant"},
        {"comparison/index.md", "Orvella vs. other GIS platforms"},
        {"comparison/kestrix.md", "Orvella and Kestrix"},
        {"comparison/qgis.md", "Orvella and QGIS"},
        {"cli.md", "Command Line"},
        {"python.md", "Python"},
        {"mcp.md", "MCP Server"},
        {"plugins.md", "Plugins"},
        {"i18n.md", "Languages"},
        {"architecture.md", "Architecture"},
        {"contributing.md", "Contributing"},
        {"acknowledgements.md", "Acknowledgements"},
        {"citation.md", "How to Cite"},
        {"sponsor.md", "Become a Sponsor"},
        {"privacy.md", "Privacy"},
    };
    // A different count ends the test here, because the loop below uses one index for both lists.
    ASSERT_EQ(docs::pages().size(), std::size(titles));
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        const DocPage& page = docs::pages()[i];
        EXPECT_EQ(page.path, titles[i].first);
        EXPECT_EQ(docs::page_title(page), titles[i].second) << page.path;
        EXPECT_TRUE(base::text::is_valid_utf8(page.text)) << page.path;
        // Each page is a page of the guide, with sections of its own.
        EXPECT_GE(docs::headings(page.text).size(), 3u) << page.path;
        // Together with the heading count this catches a stub that has the right path and title
        // but no real text: a page of 1500 bytes fails, one of 1501 passes.
        EXPECT_GT(page.text.size(), 1500u) << page.path;
        EXPECT_EQ(page.text.find("Placeholder"), std::string_view::npos) << page.path;
    }
}

// GoogleTest builds a new fixture for each test, so no test sees a session that another one has
// used.
struct ToolFixture : ::testing::Test {
    engine::Session session{engine::Project::create("Docs")};

    // Wraps the arguments in a ToolCall, runs it and parses the answer's text as JSON. A refusal
    // comes back as a failed result with the tool's error text unchanged, which lets the tests
    // compare messages word for word.
    base::Result<json> call(std::string_view tool, json arguments) {
        auto text = run_assistant_tool(session, ToolCall{"1", std::string(tool), arguments}, 10000);
        if (!text) return base::fail(text.error());
        return base::json::parse(*text);
    }
};

TEST_F(ToolFixture, a_search_for_buffer_finds_the_geoprocessing_tools_first) {
    auto found = call("search_docs", {{"query", "buffer"}});
    ASSERT_TRUE(found) << found.error();
    ASSERT_FALSE(found->at("results").empty());
    const json& first = found->at("results")[0];
    EXPECT_EQ(first["page"], "user-guide/analysis.md");
    EXPECT_EQ(first["section"], "Geoprocessing tools");
    // The address is the page's path without ".md", then a slash and the section's anchor, where
    // "Geoprocessing tools" has become "geoprocessing-tools".
    EXPECT_EQ(first["url"], std::string(docs::site()) + "user-guide/analysis/#geoprocessing-tools");
    // Snippets keep the page's own letter case, so the text is lowered before the comparison;
    // otherwise a sentence starting with "Buffer" could fail the test.
    EXPECT_NE(base::text::to_lower(first["snippet"].get<std::string>()).find("buffer"),
              std::string::npos);
}

TEST_F(ToolFixture, the_skills_section_reads_with_its_subsections) {
    // The four spellings all reduce to the anchor "skills", which is why letter case and the
    // exclamation mark make no difference to the section found.
    for (const char* name : {"Skills", "skills", "SKILLS", "Skills!"}) {
        auto read = call("read_doc", {{"page", "user-guide/assistant.md"}, {"section", name}});
        ASSERT_TRUE(read) << read.error();
        const std::string md = read->at("markdown");
        EXPECT_TRUE(md.starts_with("## Skills")) << name;
        EXPECT_NE(md.find("\n### "), std::string::npos) << name;
        EXPECT_NE(md.find("```markdown"), std::string::npos) << name;
        // The pattern has a space after the second "#", so the "### " subsections inside the
        // section do not match it; another heading of the section's own level would.
        EXPECT_EQ(md.find("\n## ", 1), std::string::npos) << "stops at the next section";
        EXPECT_EQ(read->at("url"), std::string(docs::site()) + "user-guide/assistant/#skills");
        EXPECT_EQ(read->at("title"), "AI Assistant");
    }
    // The example SKILL.md's own heading lies in a code block: no section.
    const DocPage page = *docs::find_page("user-guide/assistant.md");
    const std::string_view text = page.text;
    // The heading is taken from the page itself, so the example can be reworded without touching
    // this test. The first "# " line after the opening fence is the one used.
    const std::size_t fence = text.find("```markdown");
    ASSERT_NE(fence, std::string_view::npos);
    const std::size_t inner = text.find("\n# ", fence);
    ASSERT_NE(inner, std::string_view::npos);
    // The title starts three characters after the line break that "\n# " begins with, and the
    // search for its end starts one further on so as not to find that same break. With the break
    // at 100 and the next at 112, the title is the 9 characters from 103 to 111.
    const std::string inner_title(
        base::text::trim(text.substr(inner + 3, text.find('\n', inner + 1) - inner - 3)));
    auto refused =
        call("read_doc", {{"page", "user-guide/assistant.md"}, {"section", inner_title}});
    ASSERT_FALSE(refused);
    // The check stops after the first section name, since the rest of the list changes whenever
    // the page gains or loses a heading.
    EXPECT_TRUE(refused.error().starts_with("user-guide/assistant.md has no section '" +
                                            inner_title + "' (its sections: AI Assistant; "))
        << refused.error();
}

TEST_F(ToolFixture, reading_refuses_unknown_pages_and_bad_offsets) {
    auto nope = call("read_doc", {{"page", "nope"}});
    ASSERT_FALSE(nope);
    std::string all;
    // Builds the expected list from the table in its own order, so the message must name the pages
    // in that order too.
    for (const DocPage& p : docs::pages()) all += (all.empty() ? "" : ", ") + std::string(p.path);
    EXPECT_EQ(nope.error(), "no page 'nope' (one of " + all + ")");
    // Zero, a negative number, a fraction, a number written as text and an explicit null all get
    // the same message; null is not taken as a missing offset.
    for (const json& offset : {json(0), json(-1), json(1.5), json("3"), json(nullptr)}) {
        auto bad = call("read_doc", {{"page", "cli.md"}, {"offset", offset}});
        ASSERT_FALSE(bad) << offset;
        EXPECT_EQ(bad.error(), "offset must be a positive integer (1-based line)");
    }
    // The whole guide in pieces: continuing at next_offset ends at the last line.
    std::uint64_t offset = 1;
    std::string joined;
    // The guard ends the loop after 100 reads, so an answer that kept returning the same
    // next_offset would fail the comparison below and not hang the test.
    for (int guard = 0; guard < 100; ++guard) {
        auto part =
            call("read_doc", {{"page", "user-guide/data.md"}, {"offset", offset}, {"limit", 40}});
        ASSERT_TRUE(part) << part.error();
        joined += part->at("markdown").get<std::string>();
        if (!part->contains("next_offset")) break;
        offset = part->at("next_offset");
    }
    // The pieces keep their line breaks and are joined with nothing between them, so a line
    // skipped or read twice at a seam shows up here.
    EXPECT_EQ(joined, std::string(base::text::trim(docs::find_page("user-guide/data.md")->text)));
}

TEST(docs_pages, the_addresses_and_anchors_of_every_heading_are_distinct_within_a_page) {
    for (const DocPage& page : docs::pages()) {
        std::set<std::string> slugs;
        for (const DocHeading& h : docs::headings(page.text)) {
            const std::string s = docs::slug(h.title);
            EXPECT_FALSE(s.empty()) << page.path << ": " << h.title;
            // An address can lead to just one section per anchor. "Skills" and "Skills!" on one
            // page would both give "skills", and the second insert would then report a duplicate.
            EXPECT_TRUE(slugs.insert(s).second) << page.path << ": two headings read as " << s;
        }
    }
}

}  // namespace
}  // namespace orvella::assistant::docs_pages_tests
