// Skills on disk: one SKILL.md, a skills folder, the store's paths and its
// state file.
#include "assistant/skills/files.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::assistant::skill_files_tests {
namespace {

namespace fs = std::filesystem;
using tests::ScopedEnv;
using tests::TempDir;

// A valid SKILL.md text. The body can be chosen so that a test can check how blank space around it
// is treated.
std::string document(std::string_view name, std::string_view body = "Body.") {
    return "---\nname: " + std::string(name) + "\ndescription: About " + std::string(name) +
           ".\n---\n" + std::string(body) + "\n";
}

// A skill folder `dir` in `root` holding `content` as its SKILL.md.
fs::path put_skill(const fs::path& root, const std::string& dir, std::string_view content) {
    fs::create_directories(root / dir);
    std::ofstream(root / dir / "SKILL.md", std::ios::binary) << content;
    // Returns the skill's folder, so a caller can append SKILL.md to get the path that an expected
    // message starts with.
    return root / dir;
}

TEST(skills_read_file, sizes_links_and_encoding) {
    TempDir tmp;
    const std::string head = document("a");
    // Pads the text to exactly 65,536 bytes, the largest size that is accepted. The next file has
    // one byte more and must be refused, so the pair fixes the limit on both sides.
    const fs::path exact = tmp.put("exact.md", head + std::string(65536 - head.size(), 'x'));
    const fs::path over = tmp.put("over.md", head + std::string(65537 - head.size(), 'x'));
    const fs::path bom = tmp.put("bom.md", "\xEF\xBB\xBF" + head);
    // The byte C3 opens a two-byte character, but "(" cannot continue one, so the text is not
    // valid UTF-8.
    const fs::path invalid = tmp.put("invalid.md", head + "\xC3(");
    const fs::path link = tmp.dir / "link.md";
    // The target is a file that reads without error, so a refusal can only come from the path
    // being a link.
    fs::create_symlink(exact, link);
    const fs::path missing = tmp.dir / "missing.md";

    const auto read_exact = skills::read_file(exact);
    ASSERT_TRUE(read_exact.has_value()) << read_exact.error();
    EXPECT_EQ(read_exact->size(), 65536u);
    const auto read_bom = skills::read_file(bom);
    ASSERT_TRUE(read_bom.has_value());
    // Reading returns the bytes unchanged. Dropping the byte-order mark is left to the parser.
    EXPECT_EQ(*read_bom, "\xEF\xBB\xBF" + head);  // the mark stays

    struct Case {
        fs::path path;
        std::string message;
    };
    // Each message starts with the path, so a list of messages from many skills still shows which
    // file is meant. A missing file and a folder give the system's own error text.
    const std::vector<Case> failures = {
        {over, over.string() + ": larger than 64 KB"},
        {link, link.string() + ": a link, not a skill's own file"},
        {invalid, invalid.string() + ": stream did not contain valid UTF-8"},
        {missing, missing.string() + ": No such file or directory"},
        {tmp.dir, tmp.dir.string() + ": Is a directory"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.path.string());
        const auto result = skills::read_file(c.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.message);
    }
}

TEST(skills_read_file, a_link_to_a_missing_file_is_still_a_link) {
    TempDir tmp;
    const fs::path link = tmp.dir / "SKILL.md";
    // The target does not exist, so following the link would report a missing file. The expected
    // message shows that the path itself is examined before it is opened.
    fs::create_symlink(tmp.dir / "nowhere", link);
    const auto result = skills::read_file(link);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), link.string() + ": a link, not a skill's own file");
}

TEST(skills_read_folder, reads_skill_folders_in_name_order) {
    TempDir tmp;
    // The folders are made out of order, so the sorted result cannot come from the order of
    // creation.
    put_skill(tmp.dir, "b", document("bee"));
    put_skill(tmp.dir, "a", document("ay", "  Steps.\n\n"));
    put_skill(tmp.dir, "B", document("capital-bee"));
    // The folder's name need not match the skill's.
    put_skill(tmp.dir, "c-folder", document("other-name"));
    fs::create_directories(tmp.dir / "empty");                     // no SKILL.md
    fs::create_directories(tmp.dir / "folder-file" / "SKILL.md");  // SKILL.md is a folder
    tmp.put("SKILL.md", document("loose"));                        // a file, not a folder
    const fs::path broken = put_skill(tmp.dir, "broken", "no front matter") / "SKILL.md";
    const fs::path bad_name = put_skill(tmp.dir, "bad", document("Bad")) / "SKILL.md";
    // A linked SKILL.md counts as present and is refused when read.
    fs::create_directories(tmp.dir / "linked");
    const fs::path linked = tmp.dir / "linked" / "SKILL.md";
    fs::create_symlink(tmp.dir / "a" / "SKILL.md", linked);
    // A link to a missing file does not count.
    fs::create_directories(tmp.dir / "dangling");
    fs::create_symlink(tmp.dir / "nowhere", tmp.dir / "dangling" / "SKILL.md");

    const skills::FolderRead read = skills::read_folder(tmp.dir);
    std::vector<std::string> names;
    for (const auto& skill : read.skills) names.push_back(skill.name);
    // The order follows the folder names compared by byte, where upper case comes before lower
    // case: "B", "a", "b", "c-folder". The names of the skills play no part in it.
    EXPECT_EQ(names, (std::vector<std::string>{"capital-bee", "ay", "bee", "other-name"}));
    ASSERT_EQ(read.skills.size(), 4u);
    // The source records the skill's folder, not the path of its SKILL.md, and the kind is User
    // with an empty label.
    EXPECT_EQ(read.skills[1].source,
              (skills::SkillSource{skills::SourceKind::User, "", tmp.dir / "a"}));
    EXPECT_EQ(read.skills[1].body, "Steps.");
    // Messages follow the same folder order: "bad", "broken", "linked". The empty folder, the one
    // whose SKILL.md is a folder, the loose file and the dangling link give neither a skill nor a
    // message.
    EXPECT_EQ(
        read.messages,
        (std::vector<std::string>{
            bad_name.string() + ": 'Bad': a skill's name is lower case letters, digits and hyphens",
            broken.string() + ": a skill starts with front matter between --- lines",
            linked.string() + ": a link, not a skill's own file",
        }));
}

TEST(skills_read_folder, keeps_the_first_200_folders_with_the_message_first) {
    TempDir tmp;
    for (int i = 0; i < 201; ++i) {
        char dir[8];
        // The zero padding makes name order equal number order. Without it "s10" would sort before
        // "s2" and a different set of folders would be kept.
        std::snprintf(dir, sizeof dir, "s%03d", i);
        put_skill(tmp.dir, dir, document("skill-" + std::to_string(i)));
    }
    // The last folder in name order is broken: its message must not appear,
    // since it is never read.
    put_skill(tmp.dir, "z-broken", "no front matter");
    const skills::FolderRead read = skills::read_folder(tmp.dir);
    // There are 202 folders: s000 to s200 and z-broken. The first 200 in name order are s000 to
    // s199, so the last skill read is skill-199.
    ASSERT_EQ(read.skills.size(), 200u);
    EXPECT_EQ(read.skills.front().name, "skill-0");
    EXPECT_EQ(read.skills.back().name, "skill-199");
    EXPECT_EQ(read.messages,
              (std::vector<std::string>{
                  tmp.dir.string() + ": more than 200 skill folders; later folders are ignored"}));
}

TEST(skills_read_folder, a_folder_that_cannot_be_listed_gives_nothing) {
    TempDir tmp;
    // One path does not exist and the other is a plain file. Both give an empty result without a
    // message, so a user who has no skills folder sees no error.
    for (const fs::path& folder : {tmp.dir / "missing", tmp.put("file", "x")}) {
        const skills::FolderRead read = skills::read_folder(folder);
        EXPECT_TRUE(read.skills.empty());
        EXPECT_TRUE(read.messages.empty());
    }
}

TEST(skills_shared_dir, paths_from_the_settings_folder_and_home) {
    TempDir tmp;
    {
        ScopedEnv config("ORVELLA_CONFIG_DIR", (tmp.dir / "config").string());
        ScopedEnv home("HOME", (tmp.dir / "home").string());
        // Despite its name, this returns all three paths: the user's skills folder, the shared
        // folder and the state file.
        const skills::SkillPaths paths = skills::shared_dir();
        EXPECT_EQ(paths.user_dir, tmp.dir / "config" / "skills");
        EXPECT_EQ(paths.state_file, tmp.dir / "config" / "skills.json");
        EXPECT_EQ(paths.shared_dir, tmp.dir / "home" / ".agents" / "skills");
    }
    {
        // No home: the settings folder still comes from its own variable.
        ScopedEnv config("ORVELLA_CONFIG_DIR", (tmp.dir / "config").string());
        // Here the variable is set but empty, which must count as no home. Otherwise the shared
        // folder would become a path relative to the working folder.
        ScopedEnv home("HOME", std::string());
        const skills::SkillPaths paths = skills::shared_dir();
        EXPECT_EQ(paths.user_dir, tmp.dir / "config" / "skills");
        EXPECT_FALSE(paths.shared_dir.has_value());
    }
    {
        ScopedEnv config("ORVELLA_CONFIG_DIR", std::nullopt);
        // Cleared as well, so that a value from the account running the test cannot supply a
        // settings folder.
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        const skills::SkillPaths paths = skills::shared_dir();
        EXPECT_FALSE(paths.user_dir.has_value());
        EXPECT_FALSE(paths.state_file.has_value());
        EXPECT_FALSE(paths.shared_dir.has_value());
    }
    // Computing the paths created nothing.
    EXPECT_TRUE(tmp.names().empty());
}

TEST(skills_read_state, anything_but_an_object_is_the_empty_object) {
    TempDir tmp;
    const nlohmann::json empty = nlohmann::json::object();
    struct Case {
        const char* what;
        // No value means that the file is absent, which is a different case from a file that is
        // there but empty.
        std::optional<std::string> content;  // none: no file
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt},
        {"not JSON", "{\"disabled\": [\"a\""},
        {"an array", "[\"a\"]"},
        {"a string", "\"a\""},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = tmp.dir / "skills.json";
        // Removes what the previous case wrote, so that the case without a file really has none.
        // Removing a missing file is not an error.
        fs::remove(file);
        if (c.content) tmp.put("skills.json", *c.content);
        EXPECT_EQ(skills::read_state(skills::SkillPaths{std::nullopt, std::nullopt, file}), empty);
    }
    // Without a path to a state file the result is the same empty object, so callers need no
    // separate check for it.
    EXPECT_EQ(skills::read_state(skills::SkillPaths{}), empty);

    // A valid object comes back unchanged, including the number among the names and the key that
    // is not known here. Values of the wrong type are skipped later, when a skill's flag is looked
    // up.
    tmp.put("skills.json", R"({"disabled": ["a", 3], "other": {"kept": true}})");
    const nlohmann::json state =
        skills::read_state(skills::SkillPaths{std::nullopt, std::nullopt, tmp.dir / "skills.json"});
    EXPECT_EQ(state, nlohmann::json::parse(R"({"disabled": ["a", 3], "other": {"kept": true}})"));
}

}  // namespace
}  // namespace orvella::assistant::skill_files_tests
