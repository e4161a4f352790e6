#include "assistant/skills/skill_folders.hpp"

#include <string_view>

namespace orvella::assistant::skills {

std::vector<std::string> skill_folders(std::span<const SkillFileEntry> entries) {
    // The install lower-cases paths before it asks, so the name is matched
    // byte for byte here.
    constexpr std::string_view kSkillFile = "skill.md";
    std::vector<std::string> folders;
    folders.reserve(entries.size());
    for (const SkillFileEntry& entry : entries) {
        std::string_view path = entry.path;
        if (path.ends_with(kSkillFile)) path.remove_suffix(kSkillFile.size());
        folders.emplace_back(path);
    }
    return folders;
}

}  // namespace orvella::assistant::skills
