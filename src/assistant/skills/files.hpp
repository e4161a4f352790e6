#pragma once
// Skills on disk: one SKILL.md file, a skills folder of skill folders, the
// three places of the skills store and its on/off state file.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/skills/skill.hpp"
#include "base/result.hpp"

namespace orvella::assistant::skills {

// The name of a skill's own document in its folder.
inline constexpr std::string_view kSkillFile = "SKILL.md";
// The error text of a document that is not UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// "{path}: {what}", the form of every message about one file or folder.
std::string path_message(const std::filesystem::path& path, std::string_view what);

// Whether `folder` holds a SKILL.md that is not a folder (links followed:
// a link is refused later, when the file is read).
bool holds_skill_file(const std::filesystem::path& folder);

// The places of the skills store, each absent when it cannot be known:
// `user_dir` is "skills" in the settings folder, `state_file` "skills.json"
// there, `shared_dir` ".agents/skills" in the home folder. Computing them
// creates nothing.
struct SkillPaths {
    std::optional<std::filesystem::path> user_dir;
    std::optional<std::filesystem::path> shared_dir;
    std::optional<std::filesystem::path> state_file;
};

// The paths of this user (the settings folder from base::app_dir Config,
// the shared folder from HOME).
SkillPaths shared_dir();

// The text of one SKILL.md: not a link, at most 64 KB, valid UTF-8 (a
// byte-order mark kept). Messages: "{path}: a link, not a skill's own file",
// "{path}: larger than 64 KB", "{path}: {system error}",
// "{path}: stream did not contain valid UTF-8".
base::Result<std::string> read_file(const std::filesystem::path& path);

// The skills of a skills folder: the first 200 subfolders holding a SKILL.md
// in name order, each parsed skill with source user and its folder; one
// message per document that failed and for the 200 limit (first). A folder
// that cannot be listed gives nothing. With `texts`, each kept skill's
// document is appended there too, in the same order, so that a caller that
// copies the documents reads each file once.
struct FolderRead {
    std::vector<Skill> skills;
    std::vector<std::string> messages;
};
FolderRead read_folder(const std::filesystem::path& folder,
                       std::vector<std::string>* texts = nullptr);

// The state file is a short list of names; one larger than this is not read.
inline constexpr std::uint64_t kMaxStateBytes = 4u << 20;  // "4 MB"

// The state file's object; an empty object when the path is absent or the
// file unreadable, larger than 4 MB, not JSON or not an object.
nlohmann::json read_state(const SkillPaths& paths);

// A shared skill is on when `enabled` names it; any other skill is on unless
// `disabled` names it.
bool is_enabled(const nlohmann::json& state, const Skill& skill);

}  // namespace orvella::assistant::skills
