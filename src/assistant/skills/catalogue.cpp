/*
 * Gathers skills from four sources, settles clashes of name between them, and offers the result as
 * a catalogue, a prompt text and a tool. `all_with` reads the folders, the plugins and the saved
 * switches, then merges from the weakest source to the strongest; `enabled` reduces that to the
 * skills that are on. `prompt_list`, `load_skill` and `load_skill_reply` work on whatever list
 * they are given, so a model can load by name even a skill the prompt had no room for, provided
 * both get the same list. Nothing is cached here: each call of `all` reads the sources again.
 */
#include "assistant/skills/catalogue.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "analysis/tools.hpp"
#include "assistant/skills/builtin.hpp"
#include "assistant/tools/args.hpp"
#include "base/text.hpp"
#include "plugins/list.hpp"

namespace orvella::assistant::skills {

namespace text = base::text;

namespace {

constexpr std::string_view kPromptHeading =
    "\n\nSkills (instructions for kinds of task): when a request matches one, read it with "
    "load_skill before acting.";

// Appends `later` to `list` as if each of its skills in turn removed every
// skill of its name already in the list and was then appended: an earlier
// skill of a later name goes, and within `later` the last of one name stays.
void merge(std::vector<Skill>& list, std::vector<Skill> later) {
    // The views point into `later`, so the erase below must finish before any of its skills is
    // moved. Walking backwards makes the first insert of a name its last occurrence. For example,
    // list [a, b] and later [b1, c, b2], where b1 and b2 are both named b, give last = [false,
    // true, true] and the result [a, c, b2].
    std::unordered_set<std::string_view> later_names;
    std::vector<bool> last(later.size(), false);
    for (std::size_t i = later.size(); i-- > 0;) last[i] = later_names.insert(later[i].name).second;
    std::erase_if(list, [&](const Skill& s) { return later_names.contains(s.name); });
    for (std::size_t i = 0; i < later.size(); ++i) {
        if (last[i]) list.push_back(std::move(later[i]));
    }
}

// An unset folder counts as a source without skills. read_folder marks each skill as a user skill,
// so the kind is set again here; is_enabled later depends on it.
std::vector<Skill> read_source(const std::optional<std::filesystem::path>& folder, SourceKind kind,
                               std::vector<std::string>& messages) {
    if (!folder) return {};
    FolderRead read = read_folder(*folder);
    for (Skill& skill : read.skills) skill.source.kind = kind;
    std::move(read.messages.begin(), read.messages.end(), std::back_inserter(messages));
    return std::move(read.skills);
}

std::string closing_line(std::size_t unlisted) {
    return "\n- \u2026 and " + std::to_string(unlisted) +
           " more (load_skill reads a skill by name)";
}

}  // namespace

// Switched-off plugins are included with their flag, and read_plugin_skills leaves them out. The
// ids and texts are copied, so the result does not depend on the plugin handles afterwards.
std::vector<PluginSkills> loaded_plugin_skills() {
    std::vector<PluginSkills> out;
    for (const plugins::PluginHandle& plugin : plugins::all()) {
        if (plugin->skills.empty()) continue;
        out.push_back(PluginSkills{plugin->id(), plugin->enabled, plugin->skills});
    }
    return out;
}

// One bad document costs only itself: it leaves a message and the loop goes on with the plugin's
// next skill.
std::vector<Skill> read_plugin_skills(std::span<const PluginSkills> plugins,
                                      std::vector<std::string>& messages) {
    std::vector<Skill> skills;
    for (const PluginSkills& plugin : plugins) {
        if (!plugin.enabled) continue;
        for (const auto& [declared, document] : plugin.skills) {
            const std::string label = plugin.id + ":" + declared;
            auto skill = parse(document);
            if (!skill) {
                messages.push_back(label + ": " + skill.error());
                continue;
            }
            // The declared name must equal the parsed one exactly, since the label is built from
            // the declared name while merging and loading go by the parsed one.
            if (skill->name != declared) {
                messages.push_back(label + ": its SKILL.md is named '" + skill->name + "'");
                continue;
            }
            skill->source = SkillSource{SourceKind::Plugin, label, {}};
            skills.push_back(std::move(*skill));
        }
    }
    return skills;
}

SkillCatalogue all(const SkillPaths& paths) {
    const std::vector<PluginSkills> plugins = loaded_plugin_skills();
    return all_with(paths, plugins);
}

// The order of entries is that of the merge, with the remaining switched-off shared skills at the
// end. Messages come in the order shared, user, plugin.
SkillCatalogue all_with(const SkillPaths& paths, std::span<const PluginSkills> plugins) {
    SkillCatalogue catalogue;
    std::vector<Skill> shared =
        read_source(paths.shared_dir, SourceKind::Shared, catalogue.messages);
    std::vector<Skill> user = read_source(paths.user_dir, SourceKind::User, catalogue.messages);
    std::vector<Skill> plugin = read_plugin_skills(plugins, catalogue.messages);
    const nlohmann::json state = read_state(paths);

    // Shared skills are split before the merge so that a switched-off one cannot push out a
    // built-in skill of the same name.
    std::vector<Skill> shared_on;
    std::vector<Skill> shared_off;
    for (Skill& skill : shared) {
        (is_enabled(state, skill) ? shared_on : shared_off).push_back(std::move(skill));
    }
    // A switched-off shared skill is hidden by a user skill of its name even
    // when a plugin skill replaced that user skill in the merge.
    std::unordered_set<std::string> user_names;
    // Collected now, because the merge below moves the user skills away.
    for (const Skill& skill : user) user_names.insert(skill.name);

    // Each merge overrides the ones before it: a plugin skill beats a user skill, which beats a
    // switched-on shared skill, which beats a built-in one. A replaced skill gives up its place,
    // and the winner stands where its own source was appended.
    std::vector<Skill> list = parse_all(builtin());
    merge(list, std::move(shared_on));
    merge(list, std::move(user));
    merge(list, std::move(plugin));

    catalogue.entries.reserve(list.size() + shared_off.size());
    for (Skill& skill : list) {
        // Judged after the merge, so a switched-off user or plugin skill still hides the weaker
        // skill it replaced. The flag has to be read before the skill is moved into the entry.
        const bool on = is_enabled(state, skill);
        catalogue.entries.push_back(SkillEntry{std::move(skill), on});
    }
    for (Skill& skill : shared_off) {
        // Only user names are checked, so a switched-off shared skill can appear beside a built-in
        // or plugin skill of the same name; names in the catalogue are therefore not unique.
        if (user_names.contains(skill.name)) continue;
        catalogue.entries.push_back(SkillEntry{std::move(skill), false});
    }
    return catalogue;
}

std::vector<Skill> enabled(std::vector<std::string>* messages) {
    SkillCatalogue catalogue = all(shared_dir());
    if (messages != nullptr) std::ranges::move(catalogue.messages, std::back_inserter(*messages));
    std::vector<Skill> skills;
    for (SkillEntry& entry : catalogue.entries) {
        if (entry.on) skills.push_back(std::move(entry.skill));
    }
    return skills;
}

// The list is a prefix of `skills`, so what is left out is always the tail. The heading and the
// closing line count towards kPromptListBytes, which is measured in bytes, not characters.
std::string prompt_list(std::span<const Skill> skills) {
    if (skills.empty()) return {};
    std::string out(kPromptHeading);
    std::vector<std::size_t> starts;
    std::size_t listed = 0;
    for (const Skill& skill : skills) {
        // White space in the description is collapsed so that a description with line breaks still
        // takes one line.
        std::string line =
            "\n- " + skill.name + ": " + text::collapse_white_space(skill.description);
        // Stops at the first line that does not fit, even if a later, shorter one would. Room for
        // the closing line is not reserved here; the loop further down makes it.
        if (out.size() + line.size() > kPromptListBytes) break;
        starts.push_back(out.size());
        out += line;
        ++listed;
    }
    if (listed == skills.size()) return out;

    std::string closing = closing_line(skills.size() - listed);
    // Drops whole lines from the end, using their recorded starts, until the closing line fits. It
    // is rebuilt each time because its count grows and may gain a digit: going from 99 to 100
    // unlisted skills makes it one byte longer.
    while (out.size() + closing.size() > kPromptListBytes && !starts.empty()) {
        out.resize(starts.back());
        starts.pop_back();
        --listed;
        closing = closing_line(skills.size() - listed);
    }
    out += closing;
    return out;
}

ToolDefinition load_skill_tool() {
    nlohmann::json name = nlohmann::json::object();
    name["type"] = "string";
    name["description"] = "The skill's name";
    nlohmann::json parameters = nlohmann::json::object();
    parameters["type"] = "object";
    parameters["properties"] = nlohmann::json::object({{"name", std::move(name)}});
    parameters["required"] = nlohmann::json::array({"name"});
    return ToolDefinition{
        "load_skill",
        "Read a skill's instructions by name (the system prompt lists the skills). Read it before "
        "doing a task it covers. Results use the configured tool output limit; truncation is "
        "explicit.",
        std::move(parameters)};
}

// Names are compared exactly, letter case included, and the first match wins. The error lists
// names so that the model can try again with a real one.
base::Result<std::string> load_skill(std::span<const Skill> skills, std::string_view name) {
    const std::string_view wanted = text::trim(name);
    for (const Skill& skill : skills) {
        if (skill.name == wanted) return skill.body;
    }
    // The name comes from the model, so a long one is cut in the echo.
    std::string message =
        "no skill '" + tools::cut_text(wanted, analysis::kEchoChars) + "'; available names: ";
    // With 25 skills and a limit of 20, twenty names are listed, followed by "; 5 more".
    const std::size_t shown = std::min(skills.size(), kLoadSkillNames);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) message += ", ";
        message += skills[i].name;
    }
    if (skills.size() > shown) {
        message += "; " + std::to_string(skills.size() - shown) + " more (see Skills in Settings)";
    }
    return base::fail(std::move(message));
}

nlohmann::json load_skill_reply(std::span<const Skill> skills, const nlohmann::json& arguments) {
    // Stays empty when the arguments are not an object or "name" is not text; such a call then
    // goes through load_skill like an unknown name. Otherwise it is a view into `arguments`.
    std::string_view requested;
    if (arguments.is_object()) {
        const auto it = arguments.find("name");
        if (it != arguments.end() && it->is_string()) requested = it->get_ref<const std::string&>();
    }
    auto body = load_skill(skills, requested);
    nlohmann::json reply = nlohmann::json::object();
    if (body) {
        reply["markdown"] = std::move(*body);
        reply["name"] = std::string(text::trim(requested));
    } else {
        reply["error"] = std::move(body.error());
    }
    return reply;
}

}  // namespace orvella::assistant::skills
