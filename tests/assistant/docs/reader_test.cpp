// Finding, reading and searching documentation pages: small pages of the
// tests' own for the rules, and the embedded table for what does not depend
// on the pages' wording.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/docs/pages.hpp"
#include "assistant/provider/request.hpp"
#include "base/text.hpp"

namespace orvella::assistant::docs_reader_tests {
namespace {

using docs::DocPage;
using nlohmann::json;

// The array has the size docs::kPageCount, so one path too many does not compile, and one too few
// leaves an empty entry that fails the table test. The order counts: the test of unknown pages
// builds its expected message from it.
constexpr std::array<std::string_view, docs::kPageCount> kPaths = {
    "index.md",
    "installation.md",
    "getting-started.md",
    "user-guide/index.md",
    "user-guide/data.md",
    "user-guide/web-data.md",
    "user-guide/data-formats.md",
    "user-guide/maps.md",
    "user-guide/cartography.md",
    "user-guide/editing.md",
    "user-guide/analysis.md",
    "user-guide/layouts.md",
    "user-guide/sharing.md",
    "user-guide/workspace.md",
    "user-guide/assistant.md",
    "comparison/index.md",
    "comparison/kestrix.md",
    "comparison/qgis.md",
    "cli.md",
    "python.md",
    "mcp.md",
    "plugins.md",
    "i18n.md",
    "architecture.md",
    "contributing.md",
    "acknowledgements.md",
    "citation.md",
    "sponsor.md",
    "privacy.md",
};

// Compared as a whole with the returned error, so a change of wording has to be made in both
// places. The same goes for the message below.
const std::string kBudgetMessage =
    "The documentation line exceeds the tool output budget; increase the context/output budget "
    "or read a narrower section.";
const std::string kNoWordMessage =
    "query needs at least one word of two or more letters, e.g. \"label field\"";
// 16,777,216 bytes, far more than the tests' own pages need, so reads given this budget are cut by
// offset and limit alone.
constexpr std::size_t kBig = 1 << 24;

// Returns a std::string so that the cases can join it to other text with "+".
std::string site() {
    return std::string(docs::site());
}

// A sorted set makes the comparison independent of the order in which the object lists its keys,
// while an extra or missing key still fails it.
std::set<std::string> keys_of(const json& object) {
    std::set<std::string> out;
    for (const auto& item : object.items()) out.insert(item.key());
    return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// ---- the embedded table ----

TEST(docs_reader, the_table_holds_the_29_pages_in_order) {
    const auto table = docs::pages();
    // Must hold before the loop, which indexes the embedded table by the positions of kPaths.
    ASSERT_EQ(table.size(), kPaths.size());
    for (std::size_t i = 0; i < kPaths.size(); ++i) EXPECT_EQ(table[i].path, kPaths[i]) << i;
}

TEST(docs_reader, finds_embedded_pages_by_loose_names) {
    struct Case {
        std::string name;
        // No value means that the name must find no page.
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {"Plugins", "plugins.md"},
        {"plugins.md", "plugins.md"},
        {"docs/plugins", "plugins.md"},
        {"/plugins/", "plugins.md"},
        {"installation", "installation.md"},
        {"installation.md", "installation.md"},
        {"/docs/installation/", "installation.md"},
        {site() + "installation", "installation.md"},
        {site() + site() + "installation/", "installation.md"},
        {"orvella://docs/installation.md", "installation.md"},
        {"orvella://docs/orvella://docs/cli", "cli.md"},
        {"  \tcli.md\n", "cli.md"},
        {"comparison", "comparison/index.md"},
        {"user-guide", "user-guide/index.md"},
        {"User-Guide/", "user-guide/index.md"},
        {"USER-GUIDE/DATA", "user-guide/data.md"},
        {"comparison/QGIS", "comparison/qgis.md"},
        {"", "index.md"},
        {"  /  ", "index.md"},
        {site(), "index.md"},
        {"docs/", std::nullopt},
        {"nope", std::nullopt},
        {"plugins.md.md", std::nullopt},
        {"user-guide/", "user-guide/index.md"},
    };
    for (const Case& c : cases) {
        const std::optional<DocPage> page = docs::find_page(c.name);
        if (!c.expected) {
            EXPECT_FALSE(page.has_value()) << c.name;
            // A case without an expected page ends here, since the checks below read the page
            // through the optional.
            continue;
        }
        ASSERT_TRUE(page.has_value()) << c.name;
        EXPECT_EQ(page->path, *c.expected) << c.name;
    }
}

TEST(docs_reader, an_unknown_page_lists_every_path) {
    const auto result = docs::read("nope", std::nullopt, 1, 2000, kBig);
    ASSERT_FALSE(result.has_value());
    std::string paths;
    // Puts the comma before each path but the first, so "index.md" follows the opening bracket
    // directly and nothing trails the last path.
    for (std::string_view path : kPaths) paths += (paths.empty() ? "" : ", ") + std::string(path);
    EXPECT_EQ(result.error(), "no page 'nope' (one of " + paths + ")");
    // The name is quoted as given, white space and all.
    const auto spaced = docs::read(" gone ", std::nullopt, 1, 2000, kBig);
    ASSERT_FALSE(spaced.has_value());
    EXPECT_TRUE(spaced.error().starts_with("no page ' gone ' (one of index.md, installation.md, "))
        << spaced.error();
    // A long name is quoted by its first characters only, and so is a section.
    const auto huge = docs::read(std::string(100000, 'x'), std::nullopt, 1, 2000, kBig);
    ASSERT_FALSE(huge.has_value());
    EXPECT_TRUE(
        huge.error().starts_with("no page '" + std::string(200, 'x') +
                                 "\u2026 (cut: 100000 characters in all)' (one of index.md"))
        << huge.error().substr(0, 300);
    const auto section = docs::read("cli.md", std::string(100000, 's'), 1, 2000, kBig);
    ASSERT_FALSE(section.has_value());
    // The message also lists the page's sections and so grows with the page: the bound allows 300
    // bytes for the shortened name and the wording, and a quarter of the page's length for the
    // headings.
    EXPECT_LT(section.error().size(), 300 + docs::find_page("cli.md")->text.size() / 4);
    EXPECT_NE(
        section.error().find(std::string(200, 's') + "\u2026 (cut: 100000 characters in all)'"),
        std::string::npos);
}

TEST(docs_reader, offset_zero_fails_before_the_page_is_looked_up) {
    // With "nope" both arguments are wrong, and the offset is the one reported; with "index.md" it
    // is the only fault.
    for (std::string_view page : {"index.md", "nope"}) {
        const auto result = docs::read(page, std::nullopt, 0, 10, kBig);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "offset must be a positive integer (1-based line)");
    }
}

TEST(docs_reader, a_query_without_a_word_fails) {
    // Length is counted in characters: "é" takes two bytes in UTF-8 but is one letter, so it is no
    // word. Several single letters, as in "a b c", do not add up to one either.
    for (std::string_view query : {"a", "", "  ", "a b c", "-- ! ?", "é"}) {
        const auto result = docs::search(query, 8);
        ASSERT_FALSE(result.has_value()) << query;
        EXPECT_EQ(result.error(), kNoWordMessage) << query;
    }
}

// ---- anchors ----

TEST(docs_reader, makes_anchors) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    // Punctuation is dropped, and the white space on both sides of it leaves a single hyphen, so
    // "C++ & Rust" gives "c-rust". A hyphen in the text is kept, yet "a - b" gives two hyphens and
    // not three. Hyphens at either end go, underscores and digits stay, and letters outside ASCII
    // are lowered and not removed. Text of punctuation alone gives an empty anchor.
    const Case cases[] = {
        {"Tool output limits", "tool-output-limits"},
        {"SQL Server and Azure SQL", "sql-server-and-azure-sql"},
        {"Skills!", "skills"},
        {"  Skills  ", "skills"},
        {"C++ & Rust", "c-rust"},
        {"a - b", "a--b"},
        {"---x---", "x"},
        {"snake_case 42", "snake_case-42"},
        {"a\t\n b", "a-b"},
        {"Ünïcode ÄRGER", "ünïcode-ärger"},
        {"日本 語", "日本-語"},
        {"Ⅻ ²", "ⅻ-²"},
        {"(parenthesised)", "parenthesised"},
        {"!?", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(docs::slug(c.text), c.expected) << c.text;
}

// ---- reading ----

// "# Long page" and then "line 2" to "line 159": 159 lines.
std::string long_page_text() {
    std::string text = "# Long page\n";
    for (int i = 2; i <= 159; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// Lines `first` to `last` (1-based) of a text cut as a read cuts it.
std::string lines_of(std::string_view text, std::size_t first, std::size_t last) {
    // Trimming first mirrors the read, which counts its lines in the trimmed text; without it the
    // last line would keep a line break that the answer lacks.
    text = base::text::trim(text);
    std::string out;
    std::size_t line = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        // A line includes its line break, except for a last line that has none, so the chosen
        // lines join up to exactly the stretch of text they came from.
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        // When `last` is below `first`, no line meets both conditions and the result is empty; the
        // cases for reads past the end use 1 and 0 for this.
        if (line >= first && line <= last) out += text.substr(at, end - at);
        ++line;
        at = end;
    }
    return out;
}

TEST(docs_reader, reads_a_page_by_lines) {
    const std::string text = long_page_text();
    // One heading and 2100 rows make 2101 lines, enough to exceed the 2000 lines that a single
    // read returns at most.
    const std::string big_text = "# Big\n" + repeat("row\n", 2100);
    const std::array<DocPage, 2> table = {DocPage{"guide/long.md", text},
                                          DocPage{"big.md", big_text}};
    struct Case {
        const char* name;
        std::string_view page;
        std::uint64_t offset;
        std::uint64_t limit;
        std::size_t first;  // expected lines, 1-based; last < first: none
        std::size_t last;
        // No value means that the read reached the end of the page, and the answer must then lack
        // both "truncated" and "next_offset".
        std::optional<std::uint64_t> next_offset;
    };
    const Case cases[] = {
        {"the first fifty", "guide/long", 1, 50, 1, 50, 51},
        {"the tail with the default limit", "guide/long", 151, 2000, 151, 159, std::nullopt},
        {"beyond the end", "guide/long", 500, 2000, 1, 0, std::nullopt},
        {"just past the last line", "guide/long", 160, 2000, 1, 0, std::nullopt},
        {"the last line", "guide/long", 159, 1, 159, 159, std::nullopt},
        {"limit 0 reads one line", "guide/long", 10, 0, 10, 10, 11},
        {"exactly to the end", "guide/long", 100, 60, 100, 159, std::nullopt},
        {"at most 2000 lines", "big", 1, 5000, 1, 2000, 2001},
        {"2000 lines from the middle", "big", 50, 2000, 50, 2049, 2050},
    };
    for (const Case& c : cases) {
        const auto result = docs::read_in(table, c.page, std::nullopt, c.offset, c.limit, kBig);
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        const DocPage& page = c.page == "big" ? table[1] : table[0];
        // The whole object is compared, so a key that should not be there fails the case just as a
        // wrong value does.
        json expected = {
            {"page", std::string(page.path)},
            {"title", c.page == "big" ? "Big" : "Long page"},
            {"url", docs::page_url(page)},
            {"markdown", lines_of(page.text, c.first, c.last)},
        };
        if (c.next_offset) {
            expected["truncated"] = true;
            expected["next_offset"] = *c.next_offset;
        }
        EXPECT_EQ(*result, expected) << c.name;
    }
    // The text is trimmed before it is cut: no empty last line.
    const auto tail = docs::read_in(table, "guide/long.md", std::nullopt, 159, 10, kBig);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ((*tail)["markdown"], "line 159");
}

// Each part of this page tests a rule. "# My skill" stands in a code block and would end Skills
// early if it were read as a top-level heading. "#### Deeper" lies two levels below Skills and
// still belongs to it, and "# Appendix" is a second top-level heading that closes everything
// before it.
constexpr std::string_view kAssistantPage =
    "# AI Assistant\n"
    "\n"
    "Ask in plain words.\n"
    "\n"
    "## Choosing a model\n"
    "\n"
    "Pick one.\n"
    "\n"
    "## Skills\n"
    "\n"
    "Skills teach the assistant.\n"
    "\n"
    "### Folder and ZIP naming\n"
    "\n"
    "```markdown\n"
    "---\n"
    "name: my-skill\n"
    "---\n"
    "# My skill\n"
    "```\n"
    "\n"
    "#### Deeper\n"
    "\n"
    "Deep text.\n"
    "\n"
    "## Subagents\n"
    "\n"
    "Helpers.\n"
    "\n"
    "# Appendix\n"
    "\n"
    "Last words.\n";

// Both marks are looked up from the start of the text, so each must occur there, with its first
// occurrence the wanted one and `to` behind `from`. An empty `to` means the end of the text. The
// result is trimmed because a section is read without the blank line before the next heading.
std::string_view between(std::string_view text, std::string_view from, std::string_view to) {
    const std::size_t start = text.find(from);
    const std::size_t end = to.empty() ? text.size() : text.find(to);
    return base::text::trim(text.substr(start, end - start));
}

TEST(docs_reader, reads_a_section_with_its_subsections) {
    const std::array<DocPage, 1> table = {DocPage{"user-guide/assistant.md", kAssistantPage}};
    const std::string url = docs::page_url(table[0]);
    struct Case {
        std::string_view section;
        std::string_view from;
        std::string_view to;
        std::string anchor;
    };
    // A section runs to the next heading of its own level or a higher one. Deeper, at level four,
    // ends at the level-two Subagents; Subagents ends at the level-one Appendix; and AI Assistant
    // takes in all that comes before Appendix. The anchor comes from the heading found and not
    // from the spelling asked for, so "SKILLS" still gives "#skills".
    const Case cases[] = {
        {"Skills", "## Skills", "## Subagents", "#skills"},
        {"skills", "## Skills", "## Subagents", "#skills"},
        {"SKILLS", "## Skills", "## Subagents", "#skills"},
        {"Skills!", "## Skills", "## Subagents", "#skills"},
        {"  Skills \n", "## Skills", "## Subagents", "#skills"},
        {"folder-and-zip-naming", "### Folder", "## Subagents", "#folder-and-zip-naming"},
        {"Deeper", "#### Deeper", "## Subagents", "#deeper"},
        {"Subagents", "## Subagents", "# Appendix", "#subagents"},
        {"AI Assistant", "# AI Assistant", "# Appendix", "#ai-assistant"},
        {"appendix", "# Appendix", "", "#appendix"},
    };
    for (const Case& c : cases) {
        const auto result = docs::read_in(table, "user-guide/assistant", c.section, 1, 2000, kBig);
        ASSERT_TRUE(result.has_value()) << c.section << ": " << result.error();
        const json expected = {
            {"page", "user-guide/assistant.md"},
            {"title", "AI Assistant"},
            {"url", url + c.anchor},
            {"markdown", std::string(between(kAssistantPage, c.from, c.to))},
        };
        EXPECT_EQ(*result, expected) << c.section;
    }
    // Lines count within the section.
    const auto second = docs::read_in(table, "user-guide/assistant", "Skills", 3, 1, kBig);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)["markdown"], "Skills teach the assistant.\n");
    EXPECT_EQ(second->value("next_offset", 0), 4);
}

TEST(docs_reader, a_blank_section_reads_the_whole_page) {
    const std::array<DocPage, 1> table = {DocPage{"user-guide/assistant.md", kAssistantPage}};
    // A missing section, an empty one and one of white space alone are treated alike. The address
    // then has no anchor, unlike a read of the section AI Assistant.
    for (const std::optional<std::string_view> section :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>(" \t ")}) {
        const auto result = docs::read_in(table, "user-guide/assistant.md", section, 1, 2000, kBig);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ((*result)["markdown"], std::string(base::text::trim(kAssistantPage)));
        EXPECT_EQ((*result)["url"], docs::page_url(table[0]));
    }
}

TEST(docs_reader, a_heading_inside_a_fence_is_no_section) {
    const std::array<DocPage, 1> table = {DocPage{"user-guide/assistant.md", kAssistantPage}};
    for (std::string_view section : {"My skill", "  My skill ", "Nothing"}) {
        const auto result = docs::read_in(table, "user-guide/assistant.md", section, 1, 10, kBig);
        ASSERT_FALSE(result.has_value()) << section;
        // The section name is quoted without its outer white space, whereas an unknown page's name
        // is quoted as given. The list names the headings of every level in page order, and "My
        // skill" is not among them.
        EXPECT_EQ(result.error(),
                  "user-guide/assistant.md has no section '" +
                      std::string(base::text::trim(section)) +
                      "' (its sections: AI Assistant; Choosing a model; Skills; Folder and ZIP "
                      "naming; Deeper; Subagents; Appendix)");
    }
}

// A page of lines of growing length, so that each added line grows the answer.
std::string growing_page() {
    std::string text = "# Budget\n";
    for (int i = 2; i <= 159; ++i)
        text += "line " + std::to_string(i) + " " + repeat("x", i % 17) + "\n";
    return text;
}

TEST(docs_reader, fits_the_most_lines_into_the_budget) {
    const std::string text = growing_page();
    const std::array<DocPage, 1> table = {DocPage{"budget.md", text}};
    // The answer's size for k lines from line 1, read with room to spare.
    const auto size_for = [&](std::uint64_t k) {
        const auto r = docs::read_in(table, "budget", std::nullopt, 1, k, kBig);
        EXPECT_TRUE(r.has_value());
        return provider::compact(*r).size();
    };
    // (Not the last few lines: without them the answer gains "truncated"
    // and "next_offset" and may outgrow the whole page's.)
    for (std::uint64_t k : {1, 2, 9, 10, 11, 37, 100, 140}) {
        // These are the two ends of the range in which k lines are the right answer: the exact
        // size for k lines, and one byte less than k + 1 lines need. Too strict a comparison fails
        // at the first, too generous a one at the second.
        for (std::size_t budget : {size_for(k), size_for(k + 1) - 1}) {
            const auto result = docs::read_in(table, "budget", std::nullopt, 1, 2000, budget);
            ASSERT_TRUE(result.has_value()) << k << ": " << result.error();
            EXPECT_LE(provider::compact(*result).size(), budget);
            EXPECT_EQ((*result)["markdown"], lines_of(text, 1, k)) << k;
            EXPECT_TRUE(result->value("truncated", false)) << k;
            EXPECT_EQ(result->value("next_offset", std::uint64_t{0}), k + 1) << k;
        }
    }
    // The whole page when it fits.
    const auto whole = docs::read_in(table, "budget", std::nullopt, 1, 2000, size_for(159));
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(whole->contains("truncated"));
    EXPECT_EQ((*whole)["markdown"], lines_of(text, 1, 159));
    // Not even one line: the answer without lines may fit, yet is no answer.
    for (std::size_t budget : {std::size_t{0}, std::size_t{10}, size_for(1) - 1}) {
        // The last of these budgets is a single byte short of the answer with one line.
        const auto result = docs::read_in(table, "budget", std::nullopt, 1, 2000, budget);
        ASSERT_FALSE(result.has_value()) << budget;
        EXPECT_EQ(result.error(), kBudgetMessage);
    }
}

TEST(docs_reader, an_offset_past_the_end_needs_only_room_for_the_header) {
    const std::string text = growing_page();
    const std::array<DocPage, 1> table = {DocPage{"budget.md", text}};
    const auto roomy = docs::read_in(table, "budget", std::nullopt, 500, 2000, kBig);
    ASSERT_TRUE(roomy.has_value());
    EXPECT_EQ((*roomy)["markdown"], "");
    // The answer without lines is measured and then used as the budget: that size must pass and
    // one byte less must fail. Empty text is accepted here because there is no line to give, while
    // the test above refuses it when lines exist but do not fit.
    const std::size_t size = provider::compact(*roomy).size();
    const auto exact = docs::read_in(table, "budget", std::nullopt, 500, 2000, size);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(*exact, *roomy);
    const auto tight = docs::read_in(table, "budget", std::nullopt, 500, 2000, size - 1);
    ASSERT_FALSE(tight.has_value());
    EXPECT_EQ(tight.error(), kBudgetMessage);
}

// ---- searching ----

struct Found {
    std::string page;
    std::string section;
};

// Keeps the hits in the order of the answer, since the tests check the ranking by position.
std::vector<Found> found(const json& answer) {
    std::vector<Found> out;
    for (const json& hit : answer["results"]) {
        out.push_back({hit["page"].get<std::string>(), hit["section"].get<std::string>()});
    }
    return out;
}

std::vector<std::string> sections_found(const json& answer) {
    std::vector<std::string> out;
    for (const json& hit : answer["results"]) out.push_back(hit["section"].get<std::string>());
    return out;
}

std::string scoring_page() {
    const auto section = [](std::string_view title, std::string_view body) {
        return "## " + std::string(title) + "\n" + std::string(body) + "\n";
    };
    // The number beside each section is its score for "label field": 6 for a word in the title, 1
    // for each time it is in the body up to 5, and 20 more when all words are found. Beta has
    // "label" nine times and "field" once, so 5 + 1 + 20 = 26, the same as Gamma with six.
    // Labeling holds "label" as part of its title and gets 6 + 3 + 20 = 29.
    return "# Scores\n" + section("Alpha", repeat("field ", 2)) +         // 2
           section("Beta", repeat("label ", 9) + "field") +               // 26
           section("Eta", "label") +                                      // 1
           section("Delta", repeat("label ", 5) + repeat("field ", 3)) +  // 28
           section("Labeling", repeat("field ", 3)) +                     // 29
           section("Gamma", repeat("label ", 6) + "field") +              // 26
           section("Theta", repeat("field ", 3)) +                        // 3
           section("Zeta", repeat("LABEL ", 5) + repeat("Field ", 2)) +   // 27
           section("Epsilon", "nothing to see");
}

TEST(docs_reader, scores_titles_and_bodies) {
    const std::string text = scoring_page();
    const std::array<DocPage, 1> table = {DocPage{"user-guide/cartography.md", text}};
    // The queries differ in letter case, punctuation and spacing, and the last adds a single
    // letter that is dropped, so all four must rank the sections alike.
    for (std::string_view query :
         {"label field", "Label FIELD", "  label, field! ", "label field a"}) {
        const auto answer = docs::search_in(table, query, 30);
        ASSERT_TRUE(answer.has_value()) << query << ": " << answer.error();
        // Epsilon and the page's own heading contain neither word, score nothing and are not
        // counted. Beta and Gamma tie at 26 and stay in page order.
        EXPECT_EQ((*answer)["matches"], 8) << query;
        EXPECT_EQ(sections_found(*answer),
                  (std::vector<std::string>{"Labeling", "Delta", "Zeta", "Beta", "Gamma", "Theta",
                                            "Alpha", "Eta"}))
            << query;
    }
}

TEST(docs_reader, counts_words_as_the_query_gives_them) {
    struct Case {
        const char* name;
        std::string text;
        std::string_view query;
        std::vector<std::string> expected;
    };
    // In the two cases with numbered words, "zebra" is the sole word the page has: as the
    // thirteenth it is ignored and nothing is found, as the twelfth it still counts. The case of
    // "ÉTÉ" shows that lowering letters does not remove accents, since "ete" is no match.
    const Case cases[] = {
        // Non-overlapping: "aaaaa" holds "aa" twice, "aa aa aa" three times.
        {"non-overlapping", "# P\n## X\naaaaa\n## Y\naa aa aa\n", "aa", {"Y", "X"}},
        // A repeated word counts twice: 3 + 3 beats 5.
        {"a repeated word",
         "# P\n## Q\nlabel label label label label\n## R\nfield field field\n",
         "field field label",
         {"R", "Q"}},
        // One-letter pieces are no words: "a" finds nothing.
        {"one letter is no word", "# P\n## S\na a a a\n## T\nmap\n", "a map", {"T"}},
        // The thirteenth word is left out.
        {"twelve words at most",
         "# P\n## U\nzebra\n",
         "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 zebra",
         {}},
        {"twelve words", "# P\n## U\nzebra\n", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 zebra", {"U"}},
        // 6 + 5 + 6 + 5 without the bonus stays below 1 + 1 + 1 + 20.
        {"the bonus for every word",
         "# P\n## Label field\n" + repeat("label field ", 5) + "\n## Q\nlabel field map\n",
         "label field map",
         {"Q", "Label field"}},
        {"full Unicode lower case", "# P\n## V\nÉté été\n## W\nete\n", "ÉTÉ", {"V"}},
        {"words cut at other characters", "# P\n## X\nzarr\n", "(zarr)", {"X"}},
        {"title words", "# P\n## Zarr stores\nnothing\n", "zarr", {"Zarr stores"}},
        {"nothing found", "# P\n## X\nnothing\n", "zebra", {}},
    };
    for (const Case& c : cases) {
        // Each page's top heading is a bare "P", which matches none of the queries and so adds no
        // hit of its own.
        const std::array<DocPage, 1> table = {DocPage{"p.md", c.text}};
        const auto answer = docs::search_in(table, c.query, 30);
        ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
        EXPECT_EQ(sections_found(*answer), c.expected) << c.name;
        EXPECT_EQ((*answer)["matches"], c.expected.size()) << c.name;
    }
}

TEST(docs_reader, equal_scores_keep_page_and_section_order_within_the_limit) {
    std::vector<std::string> texts;
    // Makes 7 pages of 5 sections, each with "map" once in its body and not in its title, so that
    // all 35 score 1 + 20 = 21 and their order alone decides.
    for (int p = 0; p < 7; ++p) {
        std::string text = "# Page " + std::to_string(p) + "\n";
        for (int s = 0; s < 5; ++s)
            text += "## S" + std::to_string(p) + std::to_string(s) + "\nmap\n";
        texts.push_back(text);
    }
    std::vector<std::string> paths;
    for (int p = 0; p < 7; ++p) paths.push_back("p" + std::to_string(p) + ".md");
    std::vector<DocPage> table;
    for (int p = 0; p < 7; ++p) table.push_back({paths[p], texts[p]});
    // Pages 5 and 6 score higher: their "map" also in a title.
    texts[5] += "## Map\nmap\n";
    // Assigned again because the table was filled before the section was added. Page 5 now has a
    // sixth section, Map, which scores 6 + 1 + 20 = 27 and comes first.
    table[5].text = texts[5];

    struct Case {
        std::uint64_t limit;
        std::size_t shown;
    };
    // The number of hits shown is kept between 1 and 30, so a limit of 0 shows one and 100 shows
    // thirty.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{8, 8}, Case{30, 30}, Case{100, 30}}) {
        const auto answer = docs::search_in(table, "map", c.limit);
        ASSERT_TRUE(answer.has_value());
        // All 7 * 5 + 1 sections are counted, however few the limit lets through.
        EXPECT_EQ((*answer)["matches"], 36) << c.limit;
        const std::vector<Found> hits = found(*answer);
        ASSERT_EQ(hits.size(), c.shown) << c.limit;
        EXPECT_EQ(hits[0].page, "p5.md");
        EXPECT_EQ(hits[0].section, "Map");
        for (std::size_t i = 1; i < hits.size(); ++i) {
            // The first hit is Map, so the equal ones start at position 1. Hit 8 has n = 7, which
            // is page 7 / 5 = 1 and section 7 % 5 = 2, named "S12".
            const std::size_t n = i - 1;
            EXPECT_EQ(hits[i].page, paths[n / 5]) << i;
            EXPECT_EQ(hits[i].section, "S" + std::to_string(n / 5) + std::to_string(n % 5)) << i;
        }
    }
}

TEST(docs_reader, addresses_hits_and_names_their_keys) {
    const std::string text =
        "Before any heading: map.\n"
        "# Maps\n"
        "map here\n"
        "## Map Styles!\n"
        "map there\n";
    const std::array<DocPage, 1> table = {DocPage{"user-guide/maps.md", text}};
    const auto answer = docs::search_in(table, "map", 8);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(keys_of(*answer), (std::set<std::string>{"matches", "results"}));
    // The address without an anchor is expected for the text before the first heading and also for
    // the page's own title section; Map Styles! gets one. All three hits carry the title Maps,
    // even the text that stands above that heading.
    const std::string url = docs::page_url(table[0]);
    // Map Styles (6 + 1 + 20) and Maps (6 + 1 + 20) before the preamble (1 + 20).
    const json expected = json::array({
        {{"page", "user-guide/maps.md"},
         {"title", "Maps"},
         {"section", "Maps"},
         {"url", url},
         {"snippet", "map here"}},
        {{"page", "user-guide/maps.md"},
         {"title", "Maps"},
         {"section", "Map Styles!"},
         {"url", url + "#map-styles"},
         {"snippet", "map there"}},
        {{"page", "user-guide/maps.md"},
         {"title", "Maps"},
         {"section", ""},
         {"url", url},
         {"snippet", "Before any heading: map."}},
    });
    EXPECT_EQ((*answer)["results"], expected);
}

TEST(docs_reader, cuts_snippets_around_the_first_word) {
    const std::string filler = repeat("abcd ", 100);  // 500 characters
    const std::string after = repeat("efgh ", 100);
    // "target" starts at character 500. The snippet begins 80 characters before it, at 420, and is
    // 300 long, with an ellipsis at each end because text is left out on both sides.
    const std::string far = filler + "target " + after;
    struct Case {
        const char* name;
        std::string body;
        std::string_view query;
        std::string expected;
    };
    // An ellipsis stands for text left out and is not part of the 300. A match at character 80
    // leaves nothing out in front; at 81 the snippet starts at 1 and loses one "x". In the case of
    // several words "abcd" comes first, so the cut starts at 0, and the space that would be its
    // 300th character is trimmed. Without a focus the snippet starts at the beginning of the body.
    const Case cases[] = {
        {"a match 500 characters in", far, "target", "…" + far.substr(420, 300) + "…"},
        {"the earliest of several words", far, "target abcd", repeat("abcd ", 59) + "abcd…"},
        {"a match at character 80", repeat("x", 79) + " target", "target",
         repeat("x", 79) + " target"},
        {"a match at character 81", repeat("x", 80) + " target", "target",
         "…" + repeat("x", 79) + " target"},
        {"300 characters exactly", "target" + repeat("y", 294), "target",
         "target" + repeat("y", 294)},
        {"301 characters", "target" + repeat("y", 295), "target",
         "target" + repeat("y", 294) + "…"},
        {"characters, not bytes", repeat("é", 100) + "target", "target",
         "…" + repeat("é", 80) + "target"},
        {"a character lowered to several stays one", repeat("İ", 100) + "target", "target",
         "…" + repeat("İ", 80) + "target"},
        // The search lowers "İ" fully ("xi" is in "xi̇"); the snippet keeps
        // it as it is, so there is no focus.
        {"a character lowered to several is not its lower case", repeat("x ", 100) + "Xİ", "xi",
         repeat("x ", 100) + "Xİ"},
        {"own letter case", "Some TARGET Text", "target", "Some TARGET Text"},
        {"white space collapsed", "\n  a \n\n  b\ttarget  \n", "target", "a b target"},
        {"pictures left out", "![map](a.png)\n  ![x](y.png)\ntext target\n", "target",
         "text target"},
        {"a word only in the title", "x   y\nz", "heading", "x y z"},
    };
    for (const Case& c : cases) {
        // The line break after the heading keeps it out of the body, so the positions in the cases
        // count from the body's first character.
        const std::string text = "# Heading\n" + c.body;
        const std::array<DocPage, 1> table = {DocPage{"s.md", text}};
        const auto answer = docs::search_in(table, c.query, 8);
        ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
        // Each page has one section, so exactly one hit is expected, and the check must hold
        // before the first result is read.
        ASSERT_EQ((*answer)["results"].size(), 1U) << c.name;
        EXPECT_EQ((*answer)["results"][0]["snippet"], c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvella::assistant::docs_reader_tests
