#pragma once
// The skills store the user manages: installing skills from a SKILL.md file,
// a folder or a zip archive into the user's skills folder, removing a user
// skill, and switching any skill on or off in skills.json.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/skills/files.hpp"
#include "base/result.hpp"

namespace orvella::assistant::skills {

// The limits of one install.
inline constexpr std::uint64_t kMaxArchiveBytes = 16777216;  // "16 MB"
inline constexpr std::size_t kMaxArchiveSkillFiles = 800;
inline constexpr std::size_t kMaxArchiveSkills = 200;

// con, prn, aux, nul, com1..com9, lpt1..lpt9 (names are lower case already).
bool is_reserved_device_name(std::string_view name);

// Installs the skills `source` holds and gives their names in order. Each
// skill's text goes to SKILL.md.new in its folder and is then renamed over
// SKILL.md; a failure before the renames leaves every installed skill as it
// was and removes what the install created.
base::Result<std::vector<std::string>> install_skill(const SkillPaths& paths,
                                                     const std::filesystem::path& source);

// Deletes a user skill's SKILL.md (and its folder when that is left empty).
base::Result<void> remove(const SkillPaths& paths, std::string_view name);

// Switches a skill on or off by rewriting skills.json atomically.
base::Result<void> set_enabled(const SkillPaths& paths, std::string_view name, bool on);

}  // namespace orvella::assistant::skills
