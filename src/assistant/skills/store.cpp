#include "assistant/skills/store.hpp"

#include <stdexcept>

namespace orvella::assistant::skills {

// Placeholder until its writer lands.
bool is_reserved_device_name(std::string_view) {
    throw std::logic_error("is_reserved_device_name");
}
base::Result<std::vector<std::string>> install_skill(const SkillPaths&,
                                                     const std::filesystem::path&) {
    throw std::logic_error("install_skill");
}
base::Result<void> remove(const SkillPaths&, std::string_view) {
    throw std::logic_error("remove");
}
base::Result<void> set_enabled(const SkillPaths&, std::string_view, bool) {
    throw std::logic_error("set_enabled");
}

}  // namespace orvella::assistant::skills
