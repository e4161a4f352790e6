// Placeholder until its writer lands.
#include "assistant/skills/skill_folders.hpp"

#include <stdexcept>
namespace orvella::assistant::skills {
std::vector<std::string> skill_folders(std::span<const SkillFileEntry>) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::skills
