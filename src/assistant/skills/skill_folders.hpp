#pragma once
// Where the skills of a package sit: the folder part of each skill file's
// path inside the package.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvella::assistant::skills {

// A skill file found in a package: its position there and its path, with
// "/" between components and ASCII letters already lower-cased.
struct SkillFileEntry {
    std::uint64_t position = 0;
    std::string path;
};

// Each entry's path without its final "skill.md" (a path not ending so is
// copied whole), in the entries' order.
std::vector<std::string> skill_folders(std::span<const SkillFileEntry> entries);

}  // namespace orvella::assistant::skills
