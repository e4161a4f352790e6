// The folder part of each skill file's path in a package.
#include "assistant/skills/skill_folders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvella::assistant::skill_folders_tests {
namespace {

using skills::SkillFileEntry;

TEST(skills_folders, folder_part_of_each_skill_file) {
    const std::vector<SkillFileEntry> entries = {
        {0, "skill.md"},
        {7, "maps/skill.md"},
        {2, "a/b/c/skill.md"},
        {3, "kill.md"},        // shorter than the name
        {4, "maps/Skill.md"},  // one byte differs
        {5, "maps/skill.mdx"},
        {6, "maps/myskill.md"},  // the name need not follow a "/"
        {1, ""},
    };
    const std::vector<std::string> folders = {
        "", "maps/", "a/b/c/", "kill.md", "maps/Skill.md", "maps/skill.mdx", "maps/my", ""};
    EXPECT_EQ(skills::skill_folders(entries), folders);
    EXPECT_TRUE(skills::skill_folders({}).empty());
}

}  // namespace
}  // namespace orvella::assistant::skill_folders_tests
