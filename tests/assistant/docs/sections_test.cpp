// Documentation pages cut into headings and sections, their titles and addresses.
#include "assistant/docs/sections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvella::assistant::docs_sections_tests {
namespace {

using docs::DocHeading;
using docs::DocSection;

// Each case compares the full list, so a line wrongly taken for a heading fails just as a missed
// one does. A heading is its title, its level (the number of marks) and the byte offset where its
// line starts.
TEST(docs_sections, finds_headings_outside_code) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<DocHeading> expected;
    };
    const Case cases[] = {
        {"levels and offsets",
         "# One\ntext\n## Two ##\n###### Six\n",
         {{"One", 1, 0}, {"Two ##", 2, 11}, {"Six", 6, 21}}},
        {"tab after the run and white space trimmed", "#\tTab  \r\n", {{"Tab", 1, 0}}},
        {"up to three leading spaces", "   # Three\n    # Four\n \t# Tab\n", {{"Three", 1, 0}}},
        {"not headings", "####### Seven\n#\n##\n#NoSpace\ntext # no\n", {}},
        {"no final line feed", "x\n# Last", {{"Last", 1, 2}}},
        {"inside a backtick fence", "```md\n# Not\n```\n# Yes\n", {{"Yes", 1, 16}}},
        {"a shorter run does not close", "````\n```\n# Not\n````\n# Yes\n", {{"Yes", 1, 20}}},
        {"the other mark does not close", "~~~\n```\n# Not\n~~~  \n# Yes\n", {{"Yes", 1, 20}}},
        {"text after the run does not close", "```\n``` x\n# Not\n", {}},
        {"an indented fence is no fence", "    ```\n# Yes\n", {{"Yes", 1, 8}}},
        {"an indented closing line stays inside", "```\n    ```\n# Not\n", {}},
        {"empty title", "#  \n", {{"", 1, 0}}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(docs::headings(c.text), c.expected) << c.name;
}

TEST(docs_sections, cuts_the_text_into_sections) {
    struct Case {
        const char* name;
        std::string_view text;
        std::vector<DocSection> expected;
    };
    // The heading line itself is not part of the body. A section is dropped only when title and
    // body are both blank: "# B" with nothing after it stays, while "#  " followed by blank lines
    // goes.
    const Case cases[] = {
        {"preamble then headings",
         "intro\n# A\nbody a\n## B\nbody b\n",
         {{"", "intro\n"}, {"A", "body a\n"}, {"B", "body b\n"}}},
        {"blank preamble left out", " \n\n# A\n# B", {{"A", ""}, {"B", ""}}},
        {"no heading: the whole text", "just text", {{"", "just text"}}},
        {"blank text", "  \n", {}},
        {"empty heading with a blank body left out",
         "# A\nx\n#  \n \n# C\n",
         {{"A", "x\n"}, {"C", ""}}},
        {"empty heading with a body kept", "#  \nbody\n", {{"", "body\n"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(docs::sections(c.text), c.expected) << c.name;
}

TEST(docs_sections, titles_a_page) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // The first heading with a non-empty title wins, whatever its level; without one the path
    // stands in.
    const Case cases[] = {
        {"preamble\n\n# Layers\ntext\n", "Layers"},
        {"#  \n\n## Second\n", "Second"},
        {"```\n# Code\n```\n", "guide/page.md"},
        {"", "guide/page.md"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(docs::page_title({"guide/page.md", c.text}), c.expected) << c.text;
    }
}

TEST(docs_sections, addresses_a_page_on_the_site) {
    const std::string site(docs::site());
    // Must stop the test here on failure, since back() on an empty string is undefined.
    ASSERT_FALSE(site.empty());
    EXPECT_EQ(site.back(), '/');
    struct Case {
        std::string_view path;
        std::string expected;
    };
    // The site already ends in a slash, so the path is appended as it is. The ending is stripped
    // repeatedly: "page.md.md" gives "page/".
    const Case cases[] = {
        {"index.md", site},
        {"installation.md", site + "installation/"},
        {"user-guide/index.md", site + "user-guide/"},
        {"user-guide/data.md", site + "user-guide/data/"},
        {"page.md.md", site + "page/"},
        {"reindex.md", site + "re/"},
    };
    for (const Case& c : cases) EXPECT_EQ(docs::page_url({c.path, ""}), c.expected) << c.path;
}

}  // namespace
}  // namespace orvella::assistant::docs_sections_tests
