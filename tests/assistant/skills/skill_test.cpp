// The SKILL.md parser: front matter, name and description rules, the body.
#include "assistant/skills/skill.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvella::assistant::skill_tests {
namespace {

using skills::parse;
using skills::Skill;

// The parser's messages in full. Callers put a path or a plugin label in front of them, as the
// folder and catalogue tests show, so a change of wording here affects those tests too.
constexpr std::string_view kNoOpening = "a skill starts with front matter between --- lines";
constexpr std::string_view kNoClosing = "the front matter has no closing --- line";
constexpr std::string_view kNoName = "the front matter has no name";
constexpr std::string_view kNoDescription = "the front matter has no description";
// The UTF-8 byte-order mark. It is accepted in front of the opening line, even twice, but not
// after the hyphens.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One message covers a wrong character as well as a name that is too long, so a name of 65 valid
// letters gets this text too.
std::string bad_name(std::string_view name) {
    return "'" + std::string(name) + "': a skill's name is lower case letters, digits and hyphens";
}

// The three fields that differ between the cases. The source is the same for all of them and is
// checked in the loop.
struct Parsed {
    std::string name;
    std::string description;
    std::string body;
};

struct GoodCase {
    const char* what;
    std::string document;
    Parsed expected;
};

TEST(skills_parse, documents_that_parse) {
    // The longest name allowed. The failing cases use 65 characters, so the two tests fix the
    // limit on both sides.
    const std::string name64(64, 'a');
    // Quotes are stripped as a run from each end, without pairing them. In the case with mixed
    // quotes three go from the front and three from the back, leaving it's "so with an unpaired
    // quote inside. Both block forms, > and |, join their lines with single spaces, and a block
    // ends at the next key that is not indented.
    const std::vector<GoodCase> cases = {
        {"plain",
         "---\nname: add-data\ndescription: Add data.\n---\nDo it.\n",
         {"add-data", "Add data.", "Do it."}},
        {"two byte-order marks",
         std::string(kBom) + std::string(kBom) + "---\nname: a\ndescription: d\n---\nb",
         {"a", "d", "b"}},
        {"white space after the opening hyphens",
         "---  \t\nname: a\ndescription: d\n---\nb",
         {"a", "d", "b"}},
        {"closing line with trailing spaces",
         "---\nname: a\ndescription: d\n---   \nb",
         {"a", "d", "b"}},
        {"closing line at the end of the text",
         "---\nname: a\ndescription: d\n---",
         {"a", "d", ""}},
        {"double-quoted name", "---\nname: \"quoted\"\ndescription: d\n---\n", {"quoted", "d", ""}},
        {"single-quoted name", "---\nname: 'quoted'\ndescription: d\n---\n", {"quoted", "d", ""}},
        {"every quote at the ends goes, inner ones stay",
         "---\nname: a\ndescription: '\"'it's \"so\"'\"\n---\n",
         {"a", "it's \"so", ""}},
        {"64-character name",
         "---\nname: " + name64 + "\ndescription: d\n---\n",
         {name64, "d", ""}},
        {"folded block description",
         "---\nname: a\ndescription: >\n  first line\n  second line\n---\n",
         {"a", "first line second line", ""}},
        {"literal block with chomping sign, blank and tabbed lines",
         "---\nname: a\ndescription: |-\n\tone\ttwo\n\n   three   four\nother: x\n---\n",
         {"a", "one two three four", ""}},
        {"tabs and runs of spaces collapse",
         "---\nname: a\ndescription:  x \t y   z \n---\n",
         {"a", "x y z", ""}},
        {"other white space (no-break space, ideographic space) collapses",
         "---\nname: a\ndescription: x\u00A0\u00A0y\u3000z\n---\n",
         {"a", "x y z", ""}},
        {"the first of two keys wins, later ones are ignored",
         "---\nname: first\nname: second\ndescription: d\ndescription: e\n---\n",
         {"first", "d", ""}},
        {"white space around the key",
         "---\n name: x\nname :  a  \ndescription: d\n---\n",
         {"a", "d", ""}},
        {"value holding a colon",
         "---\nname: a\ndescription: use it: now\n---\n",
         {"a", "use it: now", ""}},
        {"unknown keys and lines without a colon are skipped",
         "---\nlicense: MIT\njust words\nname: a\ndescription: d\n---\n",
         {"a", "d", ""}},
        {"carriage returns and line feeds",
         "---\r\nname: a\r\ndescription: >\r\n  one\r\n  two\r\n---\r\n\r\nline 1\r\nline 2\r\n",
         {"a", "one two", "line 1\r\nline 2"}},
        {"the body is trimmed at both ends, inner line ends kept",
         "---\nname: a\ndescription: d\n---\n\n\n  # Title\n\nText.  \n\n",
         {"a", "d", "# Title\n\nText."}},
        {"a second --- line belongs to the body",
         "---\nname: a\ndescription: d\n---\nx\n---\ny",
         {"a", "d", "x\n---\ny"}},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto skill = parse(c.document);
        // Stops at the first document that fails, because the lines below read the skill through
        // the result.
        ASSERT_TRUE(skill.has_value()) << skill.error();
        EXPECT_EQ(skill->name, c.expected.name);
        EXPECT_EQ(skill->description, c.expected.description);
        EXPECT_EQ(skill->body, c.expected.body);
        // The parser sees only the text, so it leaves the source at its default. The reader that
        // knows where the text came from fills it in, as read_folder does with the folder.
        EXPECT_EQ(skill->source, skills::SkillSource{});
        // The default kind is BuiltIn, so built-in skills need no further step after parsing.
        EXPECT_EQ(skill->source.kind, skills::SourceKind::BuiltIn);
    }
}

TEST(skills_parse, crlf_form_parses_like_the_line_feed_form) {
    // The body has a single line on purpose. Line ends inside a body are kept as they are, so a
    // longer body would differ between the two forms.
    const std::string lf = "---\nname: a\ndescription: >\n  one\n  two\n---\nbody\n";
    std::string crlf;
    // Puts a carriage return before each line feed and copies the other characters unchanged.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto a = parse(lf);
    const auto b = parse(crlf);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->description, b->description);
    EXPECT_EQ(a->body, b->body);
}

// A document and the complete message expected for it, so that both the check that fails and its
// wording are fixed.
struct BadCase {
    const char* what;
    std::string document;
    std::string message;
};

TEST(skills_parse, documents_that_fail) {
    // Several documents break more than one rule and show the order of the checks: opening line,
    // closing line, name, description. For example, a text with name "A" and no description
    // reports the name. Only keys at the start of a line count, so a name indented under another
    // key is reported as missing.
    const std::vector<BadCase> cases = {
        {"empty text", "", std::string(kNoOpening)},
        {"blank line first", "\n---\nname: a\ndescription: d\n---\n", std::string(kNoOpening)},
        {"space before the hyphens", " ---\nname: a\ndescription: d\n---\n",
         std::string(kNoOpening)},
        {"word after the hyphens", "--- yaml\nname: a\ndescription: d\n---\n",
         std::string(kNoOpening)},
        {"four hyphens", "----\nname: a\ndescription: d\n---\n", std::string(kNoOpening)},
        {"byte-order mark in the middle", "---\xEF\xBB\xBF\nname: a\ndescription: d\n---\n",
         std::string(kNoOpening)},
        {"opening line only", "---", std::string(kNoClosing)},
        {"no closing line", "---\nname: a\ndescription: d\nbody", std::string(kNoClosing)},
        {"closing line with leading spaces", "---\nname: a\ndescription: d\n  ---\nbody",
         std::string(kNoClosing)},
        {"missing closing checked before the name", "---\ndescription: d\n",
         std::string(kNoClosing)},
        {"no name", "---\ndescription: d\n---\n", std::string(kNoName)},
        {"empty name", "---\nname:\ndescription: d\n---\n", std::string(kNoName)},
        {"name of quotes only", "---\nname: \"\"\ndescription: d\n---\n", std::string(kNoName)},
        {"name indented under another key", "---\nmeta:\n  name: a\ndescription: d\n---\n",
         std::string(kNoName)},
        {"name key differs in case", "---\nName: a\ndescription: d\n---\n", std::string(kNoName)},
        {"upper-case letter", "---\nname: Add-data\ndescription: d\n---\n", bad_name("Add-data")},
        {"space", "---\nname: add data\ndescription: d\n---\n", bad_name("add data")},
        {"underscore", "---\nname: add_data\ndescription: d\n---\n", bad_name("add_data")},
        {"non-ASCII letter", "---\nname: caf\u00E9\ndescription: d\n---\n", bad_name("caf\u00E9")},
        {"65 characters", "---\nname: " + std::string(65, 'a') + "\ndescription: d\n---\n",
         bad_name(std::string(65, 'a'))},
        {"name checked before the description", "---\nname: A\n---\n", bad_name("A")},
        {"no description", "---\nname: a\n---\n", std::string(kNoDescription)},
        {"empty description", "---\nname: a\ndescription:   \n---\n", std::string(kNoDescription)},
        {"description indented under another key", "---\nname: a\nmeta:\n\tdescription: d\n---\n",
         std::string(kNoDescription)},
        {"block description without lines", "---\nname: a\ndescription: >\nother: x\n---\n",
         std::string(kNoDescription)},
        {"description of quoted white space", "---\nname: a\ndescription: \"  \"\n---\n",
         std::string(kNoDescription)},
        {"a long name is cut in the message",
         "---\nname: " + std::string(5000, 'A') + "\ndescription: d\n---\n",
         bad_name(std::string(200, 'A') + "\u2026 (cut: 5000 characters in all)")},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto skill = parse(c.document);
        // If a document parses against expectation, the failure shows the name that was read from
        // it.
        ASSERT_FALSE(skill.has_value()) << skill->name;
        EXPECT_EQ(skill.error(), c.message);
    }
}

TEST(skills_parse, description_keeps_its_first_1024_characters) {
    // Two-byte characters show that characters, not bytes, are counted.
    std::string long_text;
    // 2,000 characters of two bytes each, 4,000 bytes in all. A limit counted in bytes would keep
    // only 512 of them.
    for (int i = 0; i < 2000; ++i) long_text += "\u00E9";
    const auto skill = parse("---\nname: a\ndescription: " + long_text + "\n---\n");
    ASSERT_TRUE(skill.has_value());
    // 1,024 characters of two bytes are 2,048 bytes. The description is cut without a mark, unlike
    // a long name in an error message, which gets an ellipsis and its full length.
    EXPECT_EQ(skill->description, long_text.substr(0, 2 * 1024));

    // Exactly at the limit, so nothing may be lost.
    const std::string exact(1024, 'x');
    const auto kept = parse("---\nname: a\ndescription: " + exact + "\n---\n");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->description, exact);
}

TEST(skills_parse, parse_all_keeps_the_texts_that_parse_in_order) {
    const std::vector<std::string_view> texts = {
        "---\nname: one\ndescription: d\n---\n",
        "no front matter",
        "---\nname: two\ndescription: d\n---\n",
        "---\nname: Bad\ndescription: d\n---\n",
    };
    // Texts that fail are skipped without a message, so a caller that needs the reason has to call
    // parse itself. The skills kept stay in the order of their texts.
    const std::vector<Skill> skills = skills::parse_all(texts);
    ASSERT_EQ(skills.size(), 2u);
    EXPECT_EQ(skills[0].name, "one");
    EXPECT_EQ(skills[1].name, "two");
    // The local vector is also called `skills`, but a name before :: is looked up without regard
    // to variables, so this still means the namespace.
    EXPECT_TRUE(skills::parse_all({}).empty());
}

// These words appear in test output through PrintTo in the catalogue tests, and each kind needs
// its own so that rows can be told apart.
TEST(skills_parse, source_words) {
    EXPECT_EQ(skills::source_word(skills::SourceKind::BuiltIn), "built-in");
    EXPECT_EQ(skills::source_word(skills::SourceKind::Plugin), "plugin");
    EXPECT_EQ(skills::source_word(skills::SourceKind::User), "user");
    EXPECT_EQ(skills::source_word(skills::SourceKind::Shared), "shared");
}

}  // namespace
}  // namespace orvella::assistant::skill_tests
