/*
 * Finds and reads skills kept in folders on disk, and the saved state that says which skills are
 * on. `shared_dir` works out the paths, `read_folder` lists one level of subfolders and passes
 * each SKILL.md through `read_file` and the parser, and `is_enabled` applies the value from
 * `read_state` to a skill. Trouble with one skill becomes a message and the others still load,
 * while an unreadable state simply counts as empty.
 */
#include "assistant/skills/files.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "base/app_dir.hpp"
#include "base/json.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"

namespace orvella::assistant::skills {

namespace fs = std::filesystem;

namespace {

// Whether `state[key]` is an array holding the text `name`.
bool lists_name(const nlohmann::json& state, const char* key, std::string_view name) {
    // A state of an unexpected shape lists nothing, and array items that are not text are passed
    // over.
    if (!state.is_object()) return false;
    const auto it = state.find(key);
    if (it == state.end() || !it->is_array()) return false;
    return std::any_of(it->begin(), it->end(), [&](const nlohmann::json& v) {
        return v.is_string() && v.get_ref<const std::string&>() == name;
    });
}

}  // namespace

std::string path_message(const fs::path& path, std::string_view what) {
    std::string out = path.string();
    out += ": ";
    out += what;
    return out;
}

// fs::status follows links, so a folder whose SKILL.md is a link to a file counts here. read_file
// then refuses it, which gives the user a message instead of a skill that silently goes missing.
bool holds_skill_file(const fs::path& folder) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder / kSkillFile, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Fills in the paths of every source, not just the shared one. A path stays unset when the
// configuration folder or HOME is unavailable, and its readers take that as no skills or no saved
// state.
SkillPaths shared_dir() {
    SkillPaths paths;
    if (auto config = base::app_dir(base::AppDir::Config)) {
        paths.user_dir = *config / "skills";
        paths.state_file = *config / "skills.json";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        paths.shared_dir = fs::path(home) / ".agents" / "skills";
    }
    return paths;
}

base::Result<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    // symlink_status looks at the link itself; fs::status would report on its target and the next
    // check could never match.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) return base::fail(path_message(path, ec.message()));
    if (fs::is_symlink(status))
        return base::fail(path_message(path, "a link, not a skill's own file"));
    // Reading a folder fails with this error; the open below would accept the
    // folder and only then refuse it as not a regular file.
    if (fs::is_directory(status)) {
        return base::fail(
            path_message(path, std::make_error_code(std::errc::is_a_directory).message()));
    }
    // Refusing links at the open too keeps a link swapped in after the
    // check from being followed.
    auto content = base::read_capped(path, kMaxFileBytes, base::Links::Refuse);
    if (!content) return base::fail(path_message(path, content.error().message));
    if (!*content) return base::fail(path_message(path, "larger than 64 KB"));
    if (!base::text::is_valid_utf8(**content)) {
        return base::fail(path_message(path, kNotUtf8));
    }
    return std::move(**content);
}

// When `texts` is given, one text is appended for each skill returned, so an empty vector ends up
// matching the skills index by index. Files that fail to read or parse add to neither.
FolderRead read_folder(const fs::path& folder, std::vector<std::string>* texts) {
    FolderRead out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be opened gives an empty result without a message.
    if (ec) return out;

    // Only names are kept while listing, so a folder of many entries costs
    // their paths and no more than 200 files are read.
    std::vector<fs::path> folders;
    for (const fs::directory_iterator end{}; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path dir = it->path();
        if (holds_skill_file(dir)) folders.push_back(dir);
    }
    // Directory order is unspecified, so sorting must come before the cut: it fixes both the order
    // of the skills and which folders are dropped. With 205 folders and a limit of 200, the last
    // five by path go.
    std::sort(folders.begin(), folders.end());
    if (folders.size() > kMaxFolders) {
        out.messages.push_back(
            path_message(folder, "more than " + std::to_string(kMaxFolders) +
                                     " skill folders; later folders are ignored"));
        folders.resize(kMaxFolders);
    }

    for (fs::path& dir : folders) {
        const fs::path file = dir / kSkillFile;
        auto content = read_file(file);
        if (!content) {
            out.messages.push_back(std::move(content.error()));
            continue;
        }
        auto skill = parse(*content);
        if (!skill) {
            out.messages.push_back(path_message(file, skill.error()));
            continue;
        }
        // The kind is User for any folder; a caller reading another source sets its own. `dir` can
        // be moved here because `file` was already built from it.
        skill->source = SkillSource{SourceKind::User, {}, std::move(dir)};
        out.skills.push_back(std::move(*skill));
        if (texts != nullptr) texts->push_back(std::move(*content));
    }
    return out;
}

// A state that is unset, missing, too large, not JSON or not an object gives an empty object,
// which leaves shared skills off and the others on.
nlohmann::json read_state(const SkillPaths& paths) {
    nlohmann::json empty = nlohmann::json::object();
    if (!paths.state_file) return empty;
    auto content = base::read_capped(*paths.state_file, kMaxStateBytes);
    if (!content || !*content) return empty;
    auto value = base::json::parse(**content);
    if (!value || !value->is_object()) return empty;
    return std::move(*value);
}

// Shared skills are off until listed under "enabled", the rest are on until listed under
// "disabled". With {"enabled": ["a"], "disabled": ["b"]}, a shared b is off for want of an
// "enabled" entry, and a user skill a is on whatever "enabled" says.
bool is_enabled(const nlohmann::json& state, const Skill& skill) {
    if (skill.source.kind == SourceKind::Shared) return lists_name(state, "enabled", skill.name);
    return !lists_name(state, "disabled", skill.name);
}

}  // namespace orvella::assistant::skills
