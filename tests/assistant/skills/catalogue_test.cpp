// The catalogue merged from the four sources, the on/off flags, the skills
// list of the system prompt and the load_skill tool.
#include "assistant/skills/catalogue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assistant/skills/builtin.hpp"
#include "plugins/registered.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::assistant::skill_catalogue_tests {
namespace {

namespace fs = std::filesystem;
using skills::PluginSkills;
using skills::Skill;
using skills::SkillPaths;
using skills::SourceKind;
using tests::ScopedEnv;
using tests::TempDir;

// Builds a minimal SKILL.md text. Nothing checks the name here, so document("Broken") gives a text
// that the parser refuses. The line end after the body is trimmed when the text is parsed, which
// is why a test below expects exactly "Body of maps.".
std::string document(std::string_view name, std::string_view description = "About it.") {
    return "---\nname: " + std::string(name) + "\ndescription: " + std::string(description) +
           "\n---\nBody of " + std::string(name) + ".\n";
}

// Writes one skill folder below root. The folder name `dir` is independent of the skill name
// inside the text, which lets a test choose the reading order through the folder names. The
// temporary stream closes at the end of its statement, so the file is complete before the
// catalogue is read.
void put_skill(const fs::path& root, const std::string& dir, std::string_view content) {
    fs::create_directories(root / dir);
    std::ofstream(root / dir / "SKILL.md", std::ios::binary) << content;
}

// Makes a skill in memory without the parser, so a test can use values that parsing would have
// changed, such as a description with tabs and line ends in it.
Skill skill_of(std::string name, SourceKind kind = SourceKind::BuiltIn,
               std::string description = "d", std::string body = "") {
    Skill s;
    s.name = std::move(name);
    s.source.kind = kind;
    s.description = std::move(description);
    s.body = std::move(body);
    return s;
}

// Tests take built-in names from this list by index instead of spelling them out, so most of them
// hold whatever the built-in skills are called.
std::vector<Skill> builtin_skills() {
    return skills::parse_all(skills::builtin());
}

// One catalogue entry as name, source kind and flag.
struct Row {
    std::string name;
    SourceKind kind;
    bool on;
    // Lets EXPECT_EQ compare whole vectors of rows, so one check covers names, kinds, flags and
    // their order.
    bool operator==(const Row&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row. A
// failed comparison then shows, for example, mine/user/on instead of raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name << "/" << skills::source_word(r.kind) << "/" << (r.on ? "on" : "off");
}

// Keeps the order of the catalogue, which is part of what the tests check. Description, body and
// folder are dropped, so a test that cares about them must look at the entries themselves.
std::vector<Row> rows_of(const skills::SkillCatalogue& catalogue) {
    std::vector<Row> rows;
    for (const auto& e : catalogue.entries)
        rows.push_back({e.skill.name, e.skill.source.kind, e.on});
    return rows;
}

// A user folder, a shared folder and a state file in one temporary folder.
struct Store {
    TempDir tmp;
    // Initialised from tmp.dir, so `tmp` has to stay declared above it: members are initialised in
    // order of declaration. The two folders and the state file do not exist until a test writes
    // them.
    SkillPaths paths{tmp.dir / "user", tmp.dir / "shared", tmp.dir / "skills.json"};
    // The file name must match the third path above, otherwise the catalogue would find no state
    // file and the defaults would apply.
    void state(std::string_view json) const { tmp.put("skills.json", json); }
};

TEST(skills_catalogue, the_built_in_skills_alone) {
    const std::vector<Skill> builtin = builtin_skills();
    // parse_all drops texts that do not parse, so an equal count shows that each built-in text is
    // a valid skill. Without this check a broken one would just be absent from both sides of the
    // comparison below.
    ASSERT_EQ(builtin.size(), skills::kBuiltinCount);
    // With empty paths there is no user folder, shared folder or state file, and the second
    // argument passes no plugins, so only the built-in source is left.
    const skills::SkillCatalogue catalogue = skills::all_with(SkillPaths{}, {});
    ASSERT_EQ(catalogue.entries.size(), builtin.size());
    for (std::size_t i = 0; i < builtin.size(); ++i) {
        EXPECT_EQ(catalogue.entries[i].skill, builtin[i]);
        EXPECT_TRUE(catalogue.entries[i].on);
    }
    EXPECT_TRUE(catalogue.messages.empty());
}

TEST(skills_catalogue, later_sources_replace_earlier_skills_of_a_name) {
    const std::vector<Skill> builtin = builtin_skills();
    // The names at 0, 1 and 3 are used below, so four built-in skills are needed. They cover three
    // outcomes: replaced by a plugin, replaced by a shared skill, and kept although a switched-off
    // shared skill has the same name.
    ASSERT_GE(builtin.size(), 4u);
    const std::string b0 = builtin[0].name, b1 = builtin[1].name, b3 = builtin[3].name;
    Store store;
    const fs::path user = *store.paths.user_dir, shared = *store.paths.shared_dir;
    // This name occurs in three sources: built-in, user and the plugin "acme". The plugin's skill
    // is the one expected to survive.
    put_skill(user, "one", document(b0, "User's own."));
    put_skill(user, "two", document("mine"));
    // A text without front matter gives a message and no entry.
    put_skill(user, "zz-broken", "no front matter");
    put_skill(shared, "a", document(b1, "Shared, switched on."));
    put_skill(shared, "b", document("shared-on"));
    put_skill(shared, "c", document("shared-off"));
    put_skill(shared, "d", document("mine"));  // off, and named like a user skill
    put_skill(shared, "e", document(b3));      // off, and named like a built-in skill
    put_skill(shared, "f", document("Broken"));
    // The raw string pieces join to {"enabled": ["<b1>", "shared-on"]}. Shared skills are off
    // unless listed there, so folders "c", "d" and "e" stay off.
    store.state(R"({"enabled": [")" + b1 + R"(", "shared-on"]})");
    // Each plugin has an id, its on/off flag and pairs of declared skill name and SKILL.md text.
    // The declared name must equal the name in the text, so "odd" holding "even" is refused with a
    // message.
    const std::vector<PluginSkills> plugins = {
        {"acme", true, {{b0, document(b0, "The plugin's.")}, {"plugged", document("plugged")}}},
        {"spare", true, {{"odd", document("even")}}},
    };

    // The expected merge order is built-in, switched-on shared, user, plugin, and last the shared
    // skills that are off. A replacing skill takes a place among its own source's skills, not the
    // place of the one it replaces.
    const skills::SkillCatalogue catalogue = skills::all_with(store.paths, plugins);
    std::vector<Row> expected;
    // Starts at 2 because the first two built-in skills are replaced, one by the plugin and one by
    // the shared folder. The skill at 3 stays on, since a shared skill that is off replaces
    // nothing.
    for (std::size_t i = 2; i < builtin.size(); ++i)
        expected.push_back({builtin[i].name, SourceKind::BuiltIn, true});
    expected.push_back({b1, SourceKind::Shared, true});
    expected.push_back({"shared-on", SourceKind::Shared, true});
    expected.push_back({"mine", SourceKind::User, true});
    expected.push_back({b0, SourceKind::Plugin, true});
    expected.push_back({"plugged", SourceKind::Plugin, true});
    // Shared skills that are off are listed at the end so that they can still be seen. The one
    // named "mine" is missing here because a user skill has that name, while the one named like a
    // built-in skill is listed beside it.
    expected.push_back({"shared-off", SourceKind::Shared, false});
    expected.push_back({b3, SourceKind::Shared, false});
    EXPECT_EQ(rows_of(catalogue), expected);

    // The shared skill keeps its folder; the plugin skill carries its label.
    const auto& entries = catalogue.entries;
    // With n built-in skills, n - 2 of them remain at 0 to n - 3. The shared replacement is
    // therefore at n - 2, "shared-on" at n - 1, "mine" at n and the plugin's replacement at n + 1.
    // For n = 4 these are 2, 3, 4 and 5.
    EXPECT_EQ(entries[builtin.size() - 2].skill.source.folder, shared / "a");
    EXPECT_EQ(entries[builtin.size() - 2].skill.description, "Shared, switched on.");
    // The label joins the plugin's id and the declared skill name with a colon, which tells apart
    // skills of one name from two plugins.
    EXPECT_EQ(entries[builtin.size() + 1].skill.source.label, "acme:" + b0);
    EXPECT_EQ(entries[builtin.size() + 1].skill.description, "The plugin's.");

    // Shared messages, then the user folder's, then the plugins'.
    EXPECT_EQ(catalogue.messages,
              (std::vector<std::string>{
                  (shared / "f" / "SKILL.md").string() +
                      ": 'Broken': a skill's name is lower case letters, digits and hyphens",
                  (user / "zz-broken" / "SKILL.md").string() +
                      ": a skill starts with front matter between --- lines",
                  "spare:odd: its SKILL.md is named 'even'",
              }));
}

TEST(skills_catalogue, a_user_skill_replaces_a_built_in_and_comes_after_the_rest) {
    const std::vector<Skill> builtin = builtin_skills();
    ASSERT_FALSE(builtin.empty());
    Store store;
    put_skill(*store.paths.user_dir, "x", document(builtin[0].name, "Mine."));
    put_skill(*store.paths.user_dir, "y", document("later"));
    // Folder "z" is read after "y" because folders are read in name order, which makes this the
    // later of the two.
    put_skill(*store.paths.user_dir, "z", document("later", "The second of the name."));
    const skills::SkillCatalogue catalogue = skills::all_with(store.paths, {});
    // One built-in skill is replaced, leaving n - 1, and the user folder adds two names: n - 1 + 2
    // = n + 1. The two skills named "later" count once.
    ASSERT_EQ(catalogue.entries.size(), builtin.size() + 1);
    // The remaining built-in skills move up by one place and keep their order, so built-in i is
    // found at i - 1.
    for (std::size_t i = 1; i < builtin.size(); ++i)
        EXPECT_EQ(catalogue.entries[i - 1].skill, builtin[i]);
    EXPECT_EQ(catalogue.entries[builtin.size() - 1].skill.name, builtin[0].name);
    EXPECT_EQ(catalogue.entries[builtin.size() - 1].skill.source.kind, SourceKind::User);
    // Within one source the later of two skills of one name wins.
    EXPECT_EQ(catalogue.entries.back().skill.description, "The second of the name.");
}

TEST(skills_catalogue, state_file_switches_skills) {
    const std::vector<Skill> builtin = builtin_skills();
    ASSERT_GE(builtin.size(), 2u);
    const std::string b0 = builtin[0].name, b1 = builtin[1].name;
    Store store;
    put_skill(*store.paths.user_dir, "u", document("mine"));
    put_skill(*store.paths.shared_dir, "s", document(b0));
    // Fresh system (no state file): the shared skill is listed, off, after the rest.
    {
        const auto rows = rows_of(skills::all_with(store.paths, {}));
        // All n built-in skills, the user skill and the switched-off shared one. The shared skill
        // does not replace the built-in of its name while it is off, so that name is listed twice.
        ASSERT_EQ(rows.size(), builtin.size() + 2);
        EXPECT_EQ(rows.front(), (Row{b0, SourceKind::BuiltIn, true}));
        EXPECT_EQ(rows.back(), (Row{b0, SourceKind::Shared, false}));
    }
    // Names in `disabled` switch off built-in and user skills, not a shared one.
    store.state(R"({"disabled": [")" + b1 + R"(", "mine", ")" + b0 + R"(", 7]})");
    {
        const auto rows = rows_of(skills::all_with(store.paths, {}));
        // A built-in skill that is switched off keeps its place at the front. Only shared skills
        // move to the end when they are off. The number 7 in the list is ignored.
        EXPECT_EQ(rows[0], (Row{b0, SourceKind::BuiltIn, false}));
        EXPECT_EQ(rows[1], (Row{b1, SourceKind::BuiltIn, false}));
        EXPECT_EQ(rows[builtin.size()], (Row{"mine", SourceKind::User, false}));
        // This one is off because `enabled` does not name it. Its name in `disabled` plays no
        // part, as the next step shows.
        EXPECT_EQ(rows.back(), (Row{b0, SourceKind::Shared, false}));
    }
    // Switched on, the shared skill replaces the built-in of its name.
    store.state(R"({"disabled": [")" + b0 + R"("], "enabled": [")" + b0 + R"("]})");
    {
        const auto rows = rows_of(skills::all_with(store.paths, {}));
        // The name is now in both lists, and for a shared skill `enabled` decides. It takes the
        // built-in's place in the count, so n - 1 built-in skills, the shared one and "mine" make
        // n + 1.
        ASSERT_EQ(rows.size(), builtin.size() + 1);
        // The second built-in skill is now first, since the one before it was replaced. It would
        // be on again too, because the new state no longer names it.
        EXPECT_EQ(rows[0].name, b1);
        EXPECT_EQ(rows[builtin.size() - 1], (Row{b0, SourceKind::Shared, true}));
        EXPECT_EQ(rows.back(), (Row{"mine", SourceKind::User, true}));
    }
}

TEST(skills_catalogue, is_enabled_by_source) {
    // The lists hold a number, a nested array and a null among the names. Such values must be
    // skipped without an error and without hiding the valid names around them.
    const auto state = nlohmann::json::parse(
        R"({"disabled": ["add-data", 3, ["x"]], "enabled": ["shared-one", null]})");
    struct Case {
        Skill skill;
        nlohmann::json state;
        bool on;
    };
    // Two rules are covered. A shared skill is on only if `enabled` names it; a skill of another
    // source is on unless `disabled` names it. So "shared-one" as a user skill is on because
    // `disabled` lacks it, and "x" is on because the nested array is not searched.
    const std::vector<Case> cases = {
        {skill_of("add-data", SourceKind::BuiltIn), state, false},
        {skill_of("add-data", SourceKind::User), state, false},
        {skill_of("add-data", SourceKind::Plugin), state, false},
        {skill_of("add-data", SourceKind::Shared), state, false},
        {skill_of("shared-one", SourceKind::Shared), state, true},
        {skill_of("shared-one", SourceKind::User), state, true},
        {skill_of("other", SourceKind::BuiltIn), state, true},
        {skill_of("3", SourceKind::BuiltIn), state, true},  // not a string
        {skill_of("x", SourceKind::BuiltIn), state, true},
        {skill_of("other", SourceKind::Shared), nlohmann::json::object(), false},
        {skill_of("other", SourceKind::User), nlohmann::json::object(), true},
        // Keys that are not arrays, and a value that is not an object.
        {skill_of("a", SourceKind::Shared), nlohmann::json::parse(R"({"enabled": "a"})"), false},
        {skill_of("a", SourceKind::User), nlohmann::json::parse(R"({"disabled": {"a": 1}})"), true},
        {skill_of("a", SourceKind::User), nlohmann::json::array({"a"}), true},
    };
    for (const Case& c : cases) {
        // Several cases share a name and differ only by source, so the trace needs both to
        // identify the one that failed.
        SCOPED_TRACE(c.skill.name + " " + std::string(skills::source_word(c.skill.source.kind)));
        EXPECT_EQ(skills::is_enabled(c.state, c.skill), c.on);
    }
}

TEST(skills_catalogue, enabled_reads_this_users_folders) {
    TempDir tmp;
    // Both variables point into the temporary folder, so the result does not depend on the skills
    // of the account that runs the test. Unlike the tests above, enabled() takes no paths and
    // finds them through the environment.
    ScopedEnv config("ORVELLA_CONFIG_DIR", (tmp.dir / "config").string());
    ScopedEnv home("HOME", (tmp.dir / "home").string());
    const std::vector<Skill> builtin = builtin_skills();
    ASSERT_FALSE(builtin.empty());
    put_skill(tmp.dir / "config" / "skills", "m", document("mine"));
    put_skill(tmp.dir / "home" / ".agents" / "skills", "s", document("shared-off"));
    put_skill(tmp.dir / "home" / ".agents" / "skills", "t", document("shared-on"));
    tmp.put("config/skills.json",
            R"({"disabled": [")" + builtin[0].name + R"("], "enabled": ["shared-on"]})");

    std::vector<std::string> names;
    // Only skills that are on come back, as plain skills without a flag. "shared-off" must
    // therefore be missing here, although the full catalogue would list it.
    for (const Skill& s : skills::enabled()) names.push_back(s.name);
    std::vector<std::string> expected;
    // Starts at 1 because the state file switches the first built-in skill off.
    for (std::size_t i = 1; i < builtin.size(); ++i) expected.push_back(builtin[i].name);
    // The shared skill comes before the user's own, as in the merge order of the catalogue.
    expected.push_back("shared-on");
    expected.push_back("mine");
    EXPECT_EQ(names, expected);
}

TEST(skills_load_skill, a_fresh_user_reads_the_built_in_add_data_skill) {
    TempDir tmp;
    ScopedEnv config("ORVELLA_CONFIG_DIR", (tmp.dir / "config").string());
    ScopedEnv home("HOME", (tmp.dir / "home").string());
    // Neither folder has been created, so this is the state before a user has saved anything.
    // Missing folders and a missing state file must still leave the built-in skills on.
    const std::vector<Skill> on = skills::enabled();
    const auto body = skills::load_skill(on, "add-data");
    ASSERT_TRUE(body.has_value()) << body.error();
    // The body starts right at its heading: the front matter and the blank space around the body
    // are already gone.
    EXPECT_TRUE(body->starts_with("# Adding data\n")) << *body;
    EXPECT_NE(body->find("layer.addData"), std::string::npos);
    // The reply carries the same text as load_skill, with the name next to it.
    const nlohmann::json reply = skills::load_skill_reply(on, {{"name", "add-data"}});
    EXPECT_EQ(reply.at("markdown"), *body);
    EXPECT_EQ(reply.at("name"), "add-data");
}

// The first plugin has one valid skill and three that fail in different ways: no front matter, a
// declared name that differs from the text's, and no name at all. The plugin that is off holds a
// broken text as well, to show that its texts give neither skills nor messages.
TEST(skills_plugin_skills, enabled_plugins_in_order_with_messages) {
    const std::vector<PluginSkills> plugins = {
        {"first",
         true,
         {{"maps", document("maps")},
          {"broken", "no front matter"},
          {"declared", document("parsed")},
          {"nameless", "---\ndescription: d\n---\n"}}},
        {"off", false, {{"hidden", "no front matter"}, {"unseen", document("unseen")}}},
        {"second", true, {{"maps", document("maps", "Second's maps.")}}},
    };
    // Starts with an entry so that the check at the end shows messages being appended after those
    // already there, not replacing them.
    std::vector<std::string> messages = {"earlier"};
    const std::vector<Skill> got = skills::read_plugin_skills(plugins, messages);
    // Both plugins have a skill named "maps" and both come back. Reading does not merge
    // duplicates; that is done when the catalogue is put together.
    ASSERT_EQ(got.size(), 2u);
    // The empty third field is the folder: a plugin's skill has none, because its text comes from
    // the plugin and not from a skill folder.
    EXPECT_EQ(got[0].source, (skills::SkillSource{SourceKind::Plugin, "first:maps", {}}));
    EXPECT_EQ(got[0].body, "Body of maps.");
    EXPECT_EQ(got[1].source.label, "second:maps");
    EXPECT_EQ(got[1].description, "Second's maps.");
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "earlier",
                            "first:broken: a skill starts with front matter between --- lines",
                            "first:declared: its SKILL.md is named 'parsed'",
                            "first:nameless: the front matter has no name",
                        }));
}

// A loaded plugin that carries skills fills the plugin source; one without
// skills adds nothing, and a turned-off one is listed but off.
TEST(skills_plugin_skills, loaded_plugins_fill_the_plugin_source) {
    namespace pl = orvella::plugins;
    pl::plugins_testing::Registered registered;
    pl::Plugin with = pl::plugins_testing::tool_plugin("catskills", "Cat skills", "t", "T");
    with.skills = {{"maps", "---\nname: maps\ndescription: Cat maps.\n---\nBody."}};
    registered.add(std::move(with));
    registered.add(pl::plugins_testing::tool_plugin("catplain", "Cat plain", "t", "T"));
    // The flag is copied into the list returned by the next call, so it has to be set first.
    ASSERT_TRUE(pl::set_enabled("catskills", true));
    std::vector<skills::PluginSkills> loaded = skills::loaded_plugin_skills();
    // Keeps only the plugins of this test, whose ids start with "cat", so that others in the
    // process do not change the count. "catplain" would pass this filter too, so a count of one
    // shows that a plugin without skills is not listed.
    std::erase_if(loaded, [](const skills::PluginSkills& p) { return !p.id.starts_with("cat"); });
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, "catskills");
    EXPECT_TRUE(loaded[0].enabled);
    std::vector<std::string> messages;
    const std::vector<Skill> got = skills::read_plugin_skills(loaded, messages);
    ASSERT_EQ(got.size(), 1u) << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(got[0].source.label, "catskills:maps");
    EXPECT_EQ(got[0].description, "Cat maps.");
    ASSERT_TRUE(pl::set_enabled("catskills", false));
    // The earlier list is a snapshot and does not follow the change, so it is fetched again. The
    // plugin stays in it with its flag off, and read_plugin_skills is what skips it.
    loaded = skills::loaded_plugin_skills();
    std::erase_if(loaded, [](const skills::PluginSkills& p) { return !p.id.starts_with("cat"); });
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_FALSE(loaded[0].enabled);
}

// Must match the heading of the product code byte for byte. The tests below also use its length to
// work out how much room is left for skills.
constexpr std::string_view kHeading =
    "\n\nSkills (instructions for kinds of task): when a request matches one, read it with "
    "load_skill before acting.";

// The last line of a shortened list, where n counts the skills that were left out. The ellipsis
// takes three bytes in UTF-8, so the line is 51 bytes plus the digits of n: 52 bytes for 1 and 54
// for 284.
std::string closing(std::size_t n) {
    return "\n- \u2026 and " + std::to_string(n) + " more (load_skill reads a skill by name)";
}

TEST(skills_prompt_list, heading_and_one_line_per_skill) {
    // The size is fixed here because the byte counts in the tests below depend on it.
    EXPECT_EQ(kHeading.size(), 109u);
    // Without skills the heading is left out too, so the system prompt gains nothing.
    EXPECT_EQ(skills::prompt_list({}), "");
    // These skills did not pass through the parser, so prompt_list itself must trim the
    // description and turn runs of blank space into one space. A line end left inside would break
    // the rule of one line per skill.
    const std::vector<Skill> list = {skill_of("a", SourceKind::User, " spread \t out\n text "),
                                     skill_of("b", SourceKind::BuiltIn, "Plain.")};
    EXPECT_EQ(skills::prompt_list(list),
              std::string(kHeading) + "\n- a: spread out text" + "\n- b: Plain.");
}

TEST(skills_prompt_list, three_hundred_long_skills_stay_within_the_limit) {
    std::vector<Skill> list;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "skill-%03d", i);
        // One line is 3 bytes for the line end, hyphen and space, 9 for the name, 2 for the colon
        // and space and 1,000 for the description: 1,014 in all. The letter changes from skill to
        // skill, so a mixed-up description would be noticed.
        list.push_back(skill_of(name, SourceKind::User, std::string(1000, 'a' + i % 26)));
    }
    const std::string text = skills::prompt_list(list);
    EXPECT_LE(text.size(), skills::kPromptListBytes);
    ASSERT_TRUE(text.starts_with(kHeading));

    // The listed lines are the first skills, whole and in order.
    std::size_t listed = 0;
    std::string rebuilt(kHeading);
    // Rebuilds the expected text skill by skill and stops at the first line that differs, which
    // should be the closing line. The compare position stays within the text, because `rebuilt`
    // only grows by parts that matched.
    while (listed < list.size()) {
        const std::string line = "\n- " + list[listed].name + ": " + list[listed].description;
        if (text.compare(rebuilt.size(), line.size(), line) != 0) break;
        rebuilt += line;
        ++listed;
    }
    EXPECT_GT(listed, 0u);
    // The heading and 16 lines take 109 + 16 * 1,014 = 16,333 bytes. The closing line for the
    // other 284 skills would add 54, making 16,387, which is over the limit, so the 16th line is
    // removed and the closing line counts 285.
    EXPECT_EQ(text, rebuilt + closing(300 - listed));
    // Each line is 1,014 bytes: 16 lines fit, the closing line then does not.
    EXPECT_EQ(listed, 15u);
}

TEST(skills_prompt_list, lines_removed_whole_for_the_closing_line) {
    // The bytes left for skill lines and the closing line together once the heading is written.
    const std::size_t room = skills::kPromptListBytes - kHeading.size();
    struct Case {
        const char* what;
        // One skill per number, and all of them are named "a", so a line takes the given number
        // plus 6 bytes.
        std::vector<std::size_t> description_bytes;
        std::string tail;  // what follows the heading
    };
    // "\n- a: " takes 6 bytes before the description.
    const std::vector<Case> cases = {
        {"everything fits exactly: no closing line",
         {room - 6},
         "\n- a: " + std::string(room - 6, 'x')},
        {"a full list loses its last line to the closing line", {room - 6, 1}, closing(2)},
        {"the first line too long: nothing listed", {room, 1}, closing(2)},
        {"listing stops at the first line that does not fit",
         {10, room, 1},
         "\n- a: " + std::string(10, 'x') + closing(2)},
        {"two lines removed", {room - 7 - 6, 1, 1000}, closing(3)},
    };
    // In the last case the first two lines take room - 7 and 7 bytes, which fills the room, and
    // the third does not fit. Removing the second frees only 7 bytes, too few for the closing
    // line, so the first goes as well and the closing line counts 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Skill> list;
        for (std::size_t bytes : c.description_bytes) {
            list.push_back(skill_of("a", SourceKind::User, std::string(bytes, 'x')));
        }
        const std::string text = skills::prompt_list(list);
        EXPECT_LE(text.size(), skills::kPromptListBytes);
        EXPECT_EQ(text, std::string(kHeading) + c.tail);
    }
}

TEST(skills_load_skill, tool_definition) {
    const ToolDefinition tool = skills::load_skill_tool();
    EXPECT_EQ(tool.name, "load_skill");
    EXPECT_EQ(tool.description,
              "Read a skill's instructions by name (the system prompt lists the skills). Read it "
              "before doing a task it covers. Results use the configured tool output limit; "
              "truncation is explicit.");
    // nlohmann::json keeps object keys sorted by default, so the dump has a fixed order whatever
    // order the keys were added in.
    EXPECT_EQ(tool.parameters.dump(),
              R"({"properties":{"name":{"description":"The skill's name","type":"string"}},)"
              R"("required":["name"],"type":"object"})");
}

// Names run from s1 to s<count>, and a count of 0 gives an empty list.
std::vector<Skill> numbered(int count) {
    std::vector<Skill> list;
    for (int i = 1; i <= count; ++i) list.push_back(skill_of("s" + std::to_string(i)));
    return list;
}

// The expected list of names in an error: names_up_to(3) gives "s1, s2, s3".
std::string names_up_to(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += (i > 1 ? ", s" : "s") + std::to_string(i);
    return out;
}

TEST(skills_load_skill, finds_by_trimmed_name_or_lists_names) {
    std::vector<Skill> list = numbered(3);
    list.push_back(skill_of("add-data", SourceKind::User, "d", "First body."));
    list.push_back(skill_of("add-data", SourceKind::Plugin, "d", "Second body."));
    const auto found = skills::load_skill(list, " \tadd-data  \n");
    ASSERT_TRUE(found.has_value());
    // Two skills share the name, and the first in the list wins. A list taken from the catalogue
    // has its duplicates merged already, so there this choice does not come up.
    EXPECT_EQ(*found, "First body.");

    struct Case {
        int skills;
        std::string message;
    };
    const std::vector<Case> cases = {
        {25, "no skill 'nope'; available names: " + names_up_to(20) +
                 "; 5 more (see Skills in Settings)"},
        {21, "no skill 'nope'; available names: " + names_up_to(20) +
                 "; 1 more (see Skills in Settings)"},
        {20, "no skill 'nope'; available names: " + names_up_to(20)},
        {1, "no skill 'nope'; available names: s1"},
        {0, "no skill 'nope'; available names: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skills);
        // The error shows the trimmed name. It lists at most 20 names and counts the rest: 25
        // skills give 20 names and "5 more", while exactly 20 give no such ending.
        const auto result = skills::load_skill(numbered(c.skills), "  nope ");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.message);
    }
    // Case matters.
    EXPECT_FALSE(skills::load_skill(list, "Add-Data").has_value());
    // A name from the model is echoed with at most 200 characters.
    const auto long_name = skills::load_skill(numbered(1), std::string(100000, 'x'));
    ASSERT_FALSE(long_name.has_value());
    // The cut mark stands inside the quotes, after the first 200 characters, and gives the full
    // length. This keeps a huge name from filling the reply.
    EXPECT_EQ(long_name.error(),
              "no skill '" + std::string(200, 'x') +
                  "\u2026 (cut: 100000 characters in all)'; available names: s1");
}

TEST(skills_load_skill, reply_to_a_call) {
    const std::vector<Skill> list = {skill_of("maps", SourceKind::BuiltIn, "d", "# Maps\nSteps.")};
    // The reply holds the trimmed name, not the argument as it was sent.
    EXPECT_EQ(skills::load_skill_reply(list, nlohmann::json{{"name", " maps "}}).dump(),
              R"({"markdown":"# Maps\nSteps.","name":"maps"})");
    const std::string missing = R"({"error":"no skill ''; available names: maps"})";
    // Arguments without a usable name are treated as an empty name: an object without the key, a
    // number, a null, an array and a bare string. Each gets the ordinary error with the available
    // names, so a model can correct its call, and no JSON exception escapes.
    for (const nlohmann::json& arguments :
         {nlohmann::json::object(), nlohmann::json{{"name", 5}}, nlohmann::json{{"name", nullptr}},
          nlohmann::json::array({"maps"}), nlohmann::json("maps")}) {
        SCOPED_TRACE(arguments.dump());
        EXPECT_EQ(skills::load_skill_reply(list, arguments).dump(), missing);
    }
    EXPECT_EQ(skills::load_skill_reply(list, nlohmann::json{{"name", "x"}}).dump(),
              R"({"error":"no skill 'x'; available names: maps"})");
}

}  // namespace
}  // namespace orvella::assistant::skill_catalogue_tests
