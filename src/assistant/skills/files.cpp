#include "assistant/skills/files.hpp"

#include <stdexcept>

namespace orvella::assistant::skills {

// Placeholder until its writer lands.
SkillPaths shared_dir() {
    throw std::logic_error("shared_dir");
}
base::Result<std::string> read_file(const std::filesystem::path&) {
    throw std::logic_error("read_file");
}
FolderRead read_folder(const std::filesystem::path&) {
    throw std::logic_error("read_folder");
}
nlohmann::json read_state(const SkillPaths&) {
    throw std::logic_error("read_state");
}
bool is_enabled(const nlohmann::json&, const Skill&) {
    throw std::logic_error("is_enabled");
}

}  // namespace orvella::assistant::skills
