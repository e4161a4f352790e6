// The manifest checks and the choice of a process plugin's program.
#include "plugins/checks.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "base/text.hpp"
#include "plugins/text_rules.hpp"

namespace orvella::plugins {

namespace text = base::text;

namespace {

// The count includes the program itself, so a list of 64 elements is one program with 63
// arguments; the message in `check_run_list` subtracts one for that reason.
constexpr std::size_t kMaxRunElements = 64;
constexpr std::size_t kMaxPythonVersionBytes = 16;
constexpr std::size_t kMaxSkills = 32;
constexpr std::size_t kMaxCommands = 256;
constexpr std::size_t kMaxTools = 64;
constexpr std::size_t kMaxParams = 32;
constexpr std::size_t kMaxChoices = 64;
constexpr std::size_t kMaxExtensions = 16;
constexpr std::size_t kMaxExtensionChars = 16;
constexpr std::size_t kMaxLanguages = 64;
// A total over the languages of one manifest, not a limit for each of them; see `check_i18n`.
constexpr std::size_t kMaxTranslations = 20'000;

// Matched byte for byte, so "pointLayer" is accepted and "pointlayer" is not. In `check_param` two
// kinds carry rules of their own: "choice" needs choices and "file" needs a permission.
constexpr std::string_view kParamKinds[] = {
    "text",   "bool",       "file",        "layer",        "field",       "number",
    "choice", "pointLayer", "vectorLayer", "polygonLayer", "numericField"};

// Takes the extension without its dot: "shp" passes, ".shp" fails on the dot. The lower bound is
// needed because `all_of` is true for an empty text.
bool is_extension(std::string_view extension) {
    const std::size_t chars = extension.size();  // ASCII only, so bytes are characters
    return chars >= 1 && chars <= kMaxExtensionChars &&
           std::all_of(extension.begin(), extension.end(),
                       [](char c) { return text::is_ascii_letter(c) || text::is_ascii_digit(c); });
}

// Dot-separated runs of 1 to 3 ASCII digits, the first exactly "3".
bool is_python_version(std::string_view version) {
    if (version.size() > kMaxPythonVersionBytes) return false;
    // Without a dot `find` gives npos and `substr` keeps the whole text, so a plain "3" passes.
    // "31.2" is cut to "31" and refused, and the empty text fails here too.
    if (version.substr(0, version.find('.')) != "3") return false;
    // Digits read since the last dot. The `++run > 3` below both counts a digit and tests the
    // count, so "3.123" passes and "3.1234" fails at its last digit.
    std::size_t run = 0;
    for (const char c : version) {
        if (c == '.') {
            // A dot must close a run that has digits: "3..1" fails at its second dot.
            if (run == 0) return false;
            run = 0;
        } else if (!text::is_ascii_digit(c) || ++run > 3) {
            return false;
        }
    }
    // The loop judges a run when it meets the dot after it, so the last run is judged here: "3."
    // ends with a run of 0 and is refused.
    return run > 0;
}

// Shared by the WebAssembly and skills branches of `check_runtime`, the two runtimes that start no
// program.
base::Result<void> check_no_process_keys(const Manifest& m) {
    if (m.run || m.python) {
        return fail_manifest(
            "'run' and 'python' are for process plugins (\"runtime\": \"process\")");
    }
    return {};
}

// Judges one program with its arguments by its text alone; nothing is looked up on disk, so a
// program that doesn't exist still passes.
base::Result<void> check_run_list(const ArgList& list) {
    // The order matters: the emptiness test comes first because `front()` on an empty list is
    // undefined. The program may not be blank, while later arguments may be empty.
    const bool bounded =
        !list.empty() && list.size() <= kMaxRunElements && !text::trim(list.front()).empty() &&
        std::all_of(list.begin(), list.end(), [](const std::string& element) {
            // The length is in bytes. A NUL is refused because program arguments are passed to the
            // system as NUL-terminated strings, and the rest of the element would be lost.
            return element.size() <= kMaxTextLength && element.find('\0') == std::string::npos;
        });
    if (!bounded) {
        return fail_manifest("'run' must be a program and at most " +
                             std::to_string(kMaxRunElements - 1) + " arguments");
    }
    const std::string& program = list.front();
    // A bare name such as "python3" is done here and left to PATH. The backslash counts as a
    // separator too, so "bin\tool" isn't taken for a bare name and must pass the path test below.
    if (program.find_first_of("/\\") == std::string::npos) return {};
    // Absolute on this platform (Linux): it begins with a slash.
    if (program.front() == '/' || is_package_path(program)) return {};
    return fail_manifest("'run' names '" + quoted_value(program) +
                         "': a program in the plugin's folder (forward slashes, no '..'), one on "
                         "PATH, or a full path");
}

base::Result<void> check_runtime(const Manifest& m) {
    switch (m.runtime) {
        case Runtime::Wasm: {
            const std::string_view entry = m.entry;
            // The suffix is compared with regard to case, so "plugin.WASM" is refused.
            if (!is_package_path(entry) || entry.size() < 5 || !entry.ends_with(".wasm")) {
                return fail_manifest(
                    "entry must be a relative path to a .wasm file inside the package");
            }
            return check_no_process_keys(m);
        }
        case Runtime::Process: {
            // `python` is optional and comes on top of `run`: a manifest with a good `python` part
            // still fails below when `run` is absent.
            if (m.python) {
                if (!is_python_version(m.python->version)) {
                    return fail_manifest("python version '" + quoted_value(m.python->version) +
                                         "' must look like 3.12");
                }
                // Empty requirements mean that no file is named, which is allowed.
                if (!m.python->requirements.empty() && !is_package_path(m.python->requirements)) {
                    return fail_manifest(
                        "python requirements must be a file in the plugin's folder");
                }
            }
            if (!m.run)
                return fail_manifest("a process plugin needs 'run': its program and arguments");
            // The lists of the other platforms are checked as well as the one used here, so a
            // blank program in the Windows list makes the manifest fail on Linux too. The pointers
            // lead into `m.run` and hold while the manifest is unchanged.
            const std::vector<const ArgList*> lists = m.run->programs();
            // Reached when `run` is given by platform and no platform is filled in. A plain list
            // that is empty still counts as one list and is refused by `check_run_list` instead.
            if (lists.empty()) return fail_manifest("'run' names no program");
            for (const ArgList* list : lists) {
                if (auto ok = check_run_list(*list); !ok) return ok;
            }
            return {};
        }
        case Runtime::Skills: {
            if (auto ok = check_no_process_keys(m); !ok) return ok;
            if (!m.commands.empty() || !m.tools.empty() || !m.permissions.empty() || m.tab ||
                m.panel) {
                return fail_manifest(
                    "a skills package (\"runtime\": \"skills\") has no commands, tools, tab, "
                    "panel or permissions");
            }
            // Skills are required for this runtime alone; the ids and their number are checked for
            // every runtime in `check_skills`.
            if (m.skills.empty()) {
                return fail_manifest(
                    "a skills package (\"runtime\": \"skills\") lists its skills in 'skills'");
            }
            return {};
        }
    }
    return {};
}

base::Result<void> check_skills(const Manifest& m) {
    if (m.skills.size() > kMaxSkills) {
        return fail_manifest("at most " + std::to_string(kMaxSkills) + " skills");
    }
    // The set holds views into `m.skills`, not copies, which is sound because the manifest is
    // const and outlives the set.
    std::set<std::string_view> seen;
    for (const std::string& skill : m.skills) {
        // `insert` runs only for a valid id, and its `second` is false when the id was there
        // already: of "a", "b", "a" the third is refused.
        if (!is_valid_id(skill) || !seen.insert(skill).second) {
            return fail_manifest(
                "skill '" + quoted_value(skill) +
                "' is invalid or repeated (lower-case letters, digits and hyphens)");
        }
    }
    return {};
}

base::Result<void> check_versions(const Manifest& m) {
    // Equality is required, so a plugin built for a newer ABI is refused just like one built for
    // an older one.
    if (m.abi != kPluginAbi) {
        return base::fail(m.name + " was built for plugin ABI " + std::to_string(m.abi) +
                          "; this Orvella runs ABI " + std::to_string(kPluginAbi));
    }
    if (m.min_orvella_version.empty()) return {};
    // Parsed first, so that `compare_versions` below is given a minimum that is known to be
    // readable.
    if (!parse_version(m.min_orvella_version)) {
        return fail_manifest("minOrvellaVersion is not a version number");
    }
    // Negative means that the program is older than the minimum; an equal version is accepted.
    if (compare_versions(kProgramVersion, m.min_orvella_version) < 0) {
        return base::fail(m.name + " needs Orvella " + quoted_value(m.min_orvella_version) +
                          " or newer (this is " + std::string(kProgramVersion) + ")");
    }
    return {};
}

// Ids must be unique among the commands. `check_tools` keeps a set of its own, so a tool may share
// its id with a command.
base::Result<void> check_commands(const Manifest& m) {
    std::set<std::string_view> seen;
    for (const CommandDecl& command : m.commands) {
        if (!is_valid_id(command.id) || !seen.insert(command.id).second) {
            return fail_manifest("command id '" + quoted_value(command.id) +
                                 "' is invalid or repeated");
        }
        if (auto ok = check_text("command label", command.label); !ok) return ok;
        if (auto ok = check_length("command help", command.help); !ok) return ok;
        if (auto ok = check_length("command params", command.params); !ok) return ok;
        if (auto ok = check_length("command icon", command.icon); !ok) return ok;
    }
    return {};
}

// `seen` belongs to the caller, which passes one set for the parameters of one tool; a name that
// passes is added to it.
base::Result<void> check_param(const Manifest& m, const ToolDecl& tool, const ParamDecl& param,
                               std::set<std::string_view>& seen) {
    // The prefix is built only for a parameter that fails.
    auto fail_param = [&tool](const std::string& message) {
        return fail_manifest(quoted_value(tool.name) + ": " + message);
    };
    if (!is_valid_id(param.name, true) || !seen.insert(param.name).second) {
        return fail_param("parameter '" + quoted_value(param.name) + "' is invalid or repeated");
    }
    if (auto ok = check_text("parameter label", param.label); !ok) return ok;
    if (auto ok = check_length("parameter help", param.help); !ok) return ok;
    if (std::find(std::begin(kParamKinds), std::end(kParamKinds), param.kind) ==
        std::end(kParamKinds)) {
        return fail_param("unknown parameter kind '" + quoted_value(param.kind) + "'");
    }
    // The number of choices is tested for this kind alone, while the loop below checks the text of
    // choices whatever the kind.
    if (param.kind == "choice" && (param.choices.empty() || param.choices.size() > kMaxChoices)) {
        return fail_param("'" + quoted_value(param.name) + "' needs 1 to " +
                          std::to_string(kMaxChoices) + " choices");
    }
    for (const std::string& choice : param.choices) {
        if (auto ok = check_text("choice", choice); !ok) return ok;
    }
    if (param.kind == "file" && !m.has_permission(Permission::Files)) {
        return fail_param("'" + quoted_value(param.name) +
                          "' is a file, which needs the 'files' permission");
    }
    // No extensions at all is valid, as `all_of` is true for an empty list.
    if (param.extensions.size() > kMaxExtensions ||
        !std::all_of(param.extensions.begin(), param.extensions.end(),
                     [](const std::string& e) { return is_extension(e); })) {
        return fail_param("'" + quoted_value(param.name) + "' has invalid extensions (at most " +
                          std::to_string(kMaxExtensions) + ", letters and digits without the dot)");
    }
    if (param.default_value) {
        // Invalid UTF-8 in a text built in code must not throw here.
        const std::string compact = param.default_value->get().dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The size is that of the default written as compact JSON, in bytes, quotes and escapes
        // included: the text ab counts as 4.
        if (compact.size() > kMaxTextLength) {
            return fail_param("'" + quoted_value(param.name) + "' has too long a default");
        }
    }
    return {};
}

base::Result<void> check_tools(const Manifest& m) {
    std::set<std::string_view> seen;
    for (const ToolDecl& tool : m.tools) {
        if (!is_valid_id(tool.id) || !seen.insert(tool.id).second) {
            return fail_manifest("tool id '" + quoted_value(tool.id) + "' is invalid or repeated");
        }
        if (auto ok = check_text("tool name", tool.name); !ok) return ok;
        if (auto ok = check_length("tool summary", tool.summary); !ok) return ok;
        if (auto ok = check_length("toolbox", tool.toolbox); !ok) return ok;
        if (tool.params.size() > kMaxParams) {
            return fail_manifest(quoted_value(tool.name) + " has more than " +
                                 std::to_string(kMaxParams) + " parameters");
        }
        // A new set for each tool, so two tools may both have a parameter called "input", but one
        // tool may not have it twice.
        std::set<std::string_view> names;
        for (const ParamDecl& param : tool.params) {
            if (auto ok = check_param(m, tool, param, names); !ok) return ok;
        }
    }
    return {};
}

// Both limits are tested before any text is looked at. The languages share the total: 40 languages
// of 500 strings make 20,000 and pass, and one string more is refused.
base::Result<void> check_i18n(const Manifest& m) {
    std::size_t translations = 0;
    for (const auto& [language, texts] : m.i18n) translations += texts.size();
    if (m.i18n.size() > kMaxLanguages || translations > kMaxTranslations) {
        return fail_manifest("too many translations");
    }
    for (const auto& [language, texts] : m.i18n) {
        if (auto ok = check_text("language", language); !ok) return ok;
        for (const auto& [source, translation] : texts) {
            if (auto ok = check_text("translated string", source); !ok) return ok;
            if (auto ok = check_length("translation", translation); !ok) return ok;
        }
    }
    return {};
}

}  // namespace

// Stops at the first fault and returns its message, so the order of the checks decides which fault
// is reported when a manifest has several.
base::Result<void> validate_manifest(const Manifest& m) {
    if (!is_valid_id(m.id)) {
        return fail_manifest(
            "id '" + quoted_value(m.id) +
            "' must be lower-case letters, digits and hyphens, starting with a letter");
    }
    // Must stay ahead of `check_versions`, which puts the name into its messages without
    // `quoted_value`.
    if (auto ok = check_text("name", m.name); !ok) return ok;
    if (auto ok = check_length("description", m.description); !ok) return ok;
    if (auto ok = check_length("author", m.author); !ok) return ok;
    if (auto ok = check_length("homepage", m.homepage); !ok) return ok;
    if (auto ok = check_length("license", m.license); !ok) return ok;
    if (!parse_version(m.version)) {
        return fail_manifest("version '" + quoted_value(m.version) +
                             "' is not a version number like 1.0.0");
    }
    if (auto ok = check_runtime(m); !ok) return ok;
    if (auto ok = check_skills(m); !ok) return ok;
    if (auto ok = check_versions(m); !ok) return ok;
    // The counts are tested before the loops over commands and tools, so an oversized manifest is
    // refused without walking them.
    if (m.commands.size() > kMaxCommands || m.tools.size() > kMaxTools) {
        return fail_manifest("at most " + std::to_string(kMaxCommands) + " commands and " +
                             std::to_string(kMaxTools) + " tools");
    }
    if (auto ok = check_commands(m); !ok) return ok;
    if (auto ok = check_tools(m); !ok) return ok;
    if (m.panel) {
        if (has_command(m, "panel")) {
            return fail_manifest(
                "a plugin with a panel can't have a command called 'panel' (a tab's 'panel' "
                "opens the panel)");
        }
        // The panel is given a lookup for command ids instead of the manifest. The lambda holds
        // `m` by reference, so it must not be kept after the call.
        auto ok = m.panel->validate([&m](std::string_view id) { return has_command(m, id); });
        if (!ok) return ok;
    }
    if (m.tab) {
        if (auto ok = m.tab->validate(m); !ok) return ok;
    }
    return check_i18n(m);
}

// Reads first, then validates. The prefix is added here to reading errors only; a message from
// `validate_manifest` is passed on as it stands.
base::Result<Manifest> Manifest::from_json(std::string_view text) {
    auto manifest = Manifest::parse(text);
    if (!manifest) return base::fail(std::string(kManifestPrefix) + manifest.error());
    if (auto ok = validate_manifest(*manifest); !ok) return base::fail(std::move(ok.error()));
    return manifest;
}

// The pointers lead into this object, so they must not outlive it or a change to `form`. Platforms
// that aren't filled in are skipped; a plain list gives exactly one pointer, even if it is empty.
std::vector<const ArgList*> RunDecl::programs() const {
    if (const auto* list = std::get_if<ArgList>(&form)) return {list};
    const auto& by = std::get<RunByPlatform>(form);
    std::vector<const ArgList*> lists;
    for (const auto* list : {&by.windows, &by.macos, &by.linux_list, &by.fallback}) {
        // The first star gives the optional, the second the list inside it, and the address is of
        // that list, not of a copy.
        if (*list) lists.push_back(&**list);
    }
    return lists;
}

// The choice for Linux: its own list, else the fallback. Null is possible for a manifest that
// passed the checks, for example one with only a Windows list, so callers must test for it.
const ArgList* RunDecl::chosen() const {
    if (const auto* list = std::get_if<ArgList>(&form)) return list;
    const auto& by = std::get<RunByPlatform>(form);
    if (by.linux_list) return &*by.linux_list;
    if (by.fallback) return &*by.fallback;
    return nullptr;
}

base::Result<ProcessCommand> RunDecl::program(const ArgList& list,
                                              const std::filesystem::path& folder) {
    // Guards `front()` and `begin() + 1` below, neither of which is defined for an empty list.
    if (list.empty()) return base::fail("'run' names no program");
    if (folder.empty()) {
        return base::fail(folder.string() + ": cannot make an empty path absolute");
    }
    std::error_code error;
    // A relative folder is resolved against the working directory at the time of the call:
    // "plugins/a" under "/srv" becomes "/srv/plugins/a". This overload reports failure through
    // `error` instead of throwing, and doesn't require the folder to exist.
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) return base::fail(folder.string() + ": " + error.message());
    ProcessCommand command;
    // Copied as written: a program such as "bin/tool" isn't joined to the folder here, and the
    // absolute folder travels beside it in the command.
    command.program = list.front();
    command.args.assign(list.begin() + 1, list.end());
    command.folder = std::move(absolute);
    return command;
}

}  // namespace orvella::plugins
