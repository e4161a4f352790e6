#pragma once
// The SKILL.md texts of a zip archive of skills: one per skill folder, the
// documents nested in another skill's folder left to that skill.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace orvella::assistant::skills {

// The texts, in archive order, exactly as stored (a byte-order mark and
// carriage returns kept). Only entries whose last name part is SKILL.md (any
// letter case) count; one under a ".." part, an absolute or drive-letter
// name, or a link is refused with "{name}: parent path is not allowed".
// Messages name the archive or the lower-cased entry: "{archive}: larger than
// 16 MB", "{archive}: not a zip archive: {reader's text}", "{archive}: more
// than 800 SKILL.md files", "{archive}: {name} is in it twice",
// "{archive}: more than 200 skills", "{name}: larger than 64 KB",
// "{name}: {error}".
base::Result<std::vector<std::string>> read_archive(const std::filesystem::path& archive);

}  // namespace orvella::assistant::skills
