#include "assistant/skills/store.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>

#include "assistant/skills/archive.hpp"
#include "assistant/skills/catalogue.hpp"
#include "assistant/skills/skill.hpp"
#include "base/atomic_file.hpp"
#include "base/text.hpp"

namespace orvella::assistant::skills {
namespace {

namespace fs = std::filesystem;
namespace text = base::text;

constexpr std::string_view kNewFileName = "SKILL.md.new";
constexpr std::string_view kNoSettingsFolder = "there is no settings folder";

// A file name ending in ".zip" in any letter case; ".zip" alone is a hidden
// file without an extension.
bool is_zip_name(const fs::path& source) {
    return text::eq_ignore_ascii_case(source.filename().extension().string(), ".zip");
}

base::Result<std::vector<std::string>> read_source_folder(const fs::path& folder) {
    if (holds_skill_file(folder)) {
        auto doc = read_file(folder / kSkillFile);
        if (!doc) return base::fail(std::move(doc.error()));
        return std::vector<std::string>{std::move(*doc)};
    }
    // The documents as read and checked, each read once.
    std::vector<std::string> texts;
    FolderRead found = read_folder(folder, &texts);
    // A folder past the folder limit is refused whole rather than installed
    // in part.
    if (!found.messages.empty()) return base::fail(std::move(found.messages.front()));
    return texts;
}

base::Result<std::vector<std::string>> read_source(const fs::path& source) {
    std::error_code ec;
    if (fs::is_directory(source, ec)) return read_source_folder(source);
    if (is_zip_name(source)) return read_archive(source);
    auto doc = read_file(source);
    if (!doc) return base::fail(std::move(doc.error()));
    return std::vector<std::string>{std::move(*doc)};
}

// The parsed skills, or the first parse message, a repeated name or a
// reserved one.
base::Result<std::vector<Skill>> check_texts(const fs::path& source,
                                             const std::vector<std::string>& texts) {
    if (texts.empty()) return base::fail(source.string() + ": no SKILL.md found");
    std::vector<Skill> parsed;
    parsed.reserve(texts.size());
    for (const std::string& doc : texts) {
        auto skill = parse(doc);
        if (!skill) return base::fail(std::move(skill.error()));
        parsed.push_back(std::move(*skill));
    }
    for (std::size_t i = 0; i < parsed.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (parsed[j].name == parsed[i].name)
                return base::fail("two of the skills are named '" + parsed[i].name + "'");
    for (const Skill& skill : parsed) {
        if (is_reserved_device_name(skill.name)) {
            return base::fail(
                "'" + skill.name +
                "': reserved Windows device name; rename the skill before installing");
        }
    }
    return parsed;
}

// Each new skill's folder: an installed skill of the same name keeps its
// folder, else the folder named after the skill, unless another installed
// skill lives there.
base::Result<std::vector<fs::path>> choose_folders(const fs::path& user_dir,
                                                   const std::vector<Skill>& skills) {
    const std::vector<Skill> installed = read_folder(user_dir).skills;
    std::vector<fs::path> folders;
    folders.reserve(skills.size());
    for (const Skill& skill : skills) {
        // Of two installed skills with one name the catalogue shows the later,
        // so that is the one replaced.
        const Skill* same_name = nullptr;
        for (const Skill& have : installed)
            if (have.name == skill.name) same_name = &have;
        if (same_name != nullptr) {
            folders.push_back(same_name->source.folder);
            continue;
        }
        const fs::path folder = user_dir / skill.name;
        for (const Skill& have : installed) {
            if (have.source.folder.lexically_normal() == folder.lexically_normal()) {
                return base::fail("'" + skill.name + "': its folder " + folder.string() +
                                  " holds your skill '" + have.name + "'");
            }
        }
        folders.push_back(folder);
    }
    return folders;
}

// What phase one of an install made, so that a failure can take it back.
struct Staged {
    std::vector<fs::path> new_files;
    std::vector<fs::path> created_folders;

    void discard_from(std::size_t first) const {
        std::error_code ec;
        for (std::size_t i = first; i < new_files.size(); ++i) fs::remove(new_files[i], ec);
        // fs::remove takes a folder only when it is empty.
        for (const fs::path& folder : created_folders) fs::remove(folder, ec);
    }
};

base::Result<void> stage(const std::vector<fs::path>& folders,
                         const std::vector<std::string>& texts, Staged& staged) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const fs::path& folder = folders[i];
        std::error_code ec;
        if (!fs::exists(folder, ec)) {
            fs::create_directories(folder, ec);
            if (ec) return base::fail(path_message(folder, ec.message()));
            staged.created_folders.push_back(folder);
        }
        const fs::path new_file = folder / kNewFileName;
        // A leftover of an install that was cut short.
        fs::remove(new_file, ec);
        auto written = base::write_file(new_file, texts[i]);
        if (!written) return base::fail(path_message(new_file, written.error().message));
        staged.new_files.push_back(new_file);
    }
    return {};
}

// The key's array without `name`, with it appended when it is added;
// other elements, strings or not, stay in their order.
nlohmann::json edited_array(const nlohmann::json& state, const char* key, std::string_view name,
                            bool add) {
    nlohmann::json out = nlohmann::json::array();
    if (const auto it = state.find(key); it != state.end() && it->is_array()) {
        for (const nlohmann::json& element : *it)
            if (!(element.is_string() && element.get_ref<const std::string&>() == name))
                out.push_back(element);
    }
    if (add) out.push_back(std::string(name));
    return out;
}

}  // namespace

bool is_reserved_device_name(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (std::string_view plain : kPlain)
        if (name == plain) return true;
    if (name.size() != 4 || name[3] < '1' || name[3] > '9') return false;
    const std::string_view stem = name.substr(0, 3);
    return stem == "com" || stem == "lpt";
}

base::Result<std::vector<std::string>> install_skill(const SkillPaths& paths,
                                                     const fs::path& source) {
    auto texts = read_source(source);
    if (!texts) return base::fail(std::move(texts.error()));
    auto skills = check_texts(source, *texts);
    if (!skills) return base::fail(std::move(skills.error()));
    if (!paths.user_dir) return base::fail(std::string(kNoSettingsFolder));
    auto folders = choose_folders(*paths.user_dir, *skills);
    if (!folders) return base::fail(std::move(folders.error()));

    Staged staged;
    if (auto ok = stage(*folders, *texts, staged); !ok) {
        staged.discard_from(0);
        return base::fail(std::move(ok.error()));
    }

    std::vector<std::string> names;
    names.reserve(skills->size());
    for (std::size_t i = 0; i < folders->size(); ++i) {
        const fs::path target = (*folders)[i] / kSkillFile;
        std::error_code ec;
        fs::rename(staged.new_files[i], target, ec);
        if (ec) {
            staged.discard_from(i);
            return base::fail(path_message(target, ec.message()) +
                              "; already installed before this failure: [" +
                              text::join(names, ", ") + "]");
        }
        names.push_back((*skills)[i].name);
    }
    return names;
}

base::Result<void> remove(const SkillPaths& paths, std::string_view name) {
    if (!paths.user_dir) return base::fail(std::string(kNoSettingsFolder));
    const std::vector<Skill> installed = read_folder(*paths.user_dir).skills;
    // Of two installed skills with one name the catalogue shows the later,
    // so that is the one removed.
    const Skill* found = nullptr;
    for (const Skill& skill : installed)
        if (skill.name == name) found = &skill;
    if (found == nullptr) {
        return base::fail("'" + std::string(name) +
                          "' isn't one of your skills (others can be switched off)");
    }
    const fs::path file = found->source.folder / kSkillFile;
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return base::fail(path_message(file, ec.message()));
    // Only an empty folder goes; other files the user keeps there stay.
    fs::remove(found->source.folder, ec);
    return {};
}

base::Result<void> set_enabled(const SkillPaths& paths, std::string_view name, bool on) {
    std::optional<SkillSource> chosen;
    for (const SkillEntry& entry : all(paths).entries) {
        if (entry.skill.name != name) continue;
        if (!chosen) chosen = entry.skill.source;
        // Of a built-in skill and a switched-off shared skill of one name, the
        // one the switch changes.
        if (entry.on != on) {
            chosen = entry.skill.source;
            break;
        }
    }
    if (!chosen) return base::fail("no skill '" + std::string(name) + "'");

    // The skills may have changed while the catalogue was read; the source
    // must still hold the skill. Built-in sources carry no label or folder and
    // plugin sources no folder, so equal sources are the same place.
    bool still_there = false;
    for (const SkillEntry& entry : all(paths).entries)
        still_there = still_there || (entry.skill.name == name && entry.skill.source == *chosen);
    if (!still_there) return base::fail("no skill '" + std::string(name) + "' from that source");

    // A state file too large to read would count as empty, and rewriting it
    // would drop what the user or another program keeps in it.
    if (paths.state_file) {
        std::error_code size_ec;
        const std::uintmax_t size = fs::file_size(*paths.state_file, size_ec);
        if (!size_ec && size > kMaxStateBytes) {
            return base::fail(path_message(*paths.state_file, "larger than 4 MB"));
        }
    }
    nlohmann::json state = read_state(paths);
    const bool shared = chosen->kind == SourceKind::Shared;
    const char* key = shared ? "enabled" : "disabled";
    state[key] = edited_array(state, key, name, shared ? on : !on);

    if (!paths.state_file) return base::fail(std::string(kNoSettingsFolder));
    const fs::path& file = *paths.state_file;
    const fs::path folder = file.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec) return base::fail(path_message(folder, ec.message()));
    }
    // Other programs' keys may hold any text; bytes that are not UTF-8 are
    // written as U+FFFD rather than failing the switch.
    const std::string doc =
        state.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    auto written = base::write_atomic(file, doc);
    if (!written) return base::fail(path_message(file, written.error().message));
    return {};
}

}  // namespace orvella::assistant::skills
