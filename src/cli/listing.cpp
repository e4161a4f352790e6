// The listing subcommands: the command catalogue, the geoprocessing tools,
// plugins and skills.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/skills/catalogue.hpp"
#include "assistant/skills/store.hpp"
#include "base/text.hpp"
#include "cli/cli.hpp"
#include "engine/session.hpp"
#include "plugins/install.hpp"
#include "plugins/list.hpp"
#include "plugins/runtime/pyenv.hpp"

namespace orvella::cli {

namespace {

// Sends null as the parameters and prints only on success. A failure goes up unprinted, already
// led by the command id from `run_command` (as in "gp.tools: ..."), so standard output stays empty
// and `cli_main` writes the one error line.
base::Result<void> print_command(engine::Session& session, std::string_view id) {
    auto r = run_command(session, id, nullptr);
    if (!r) return base::fail(std::move(r.error()));
    print_result(*r);
    return {};
}

// The argument of a verb: the third argument, by position. An option there
// ("--" and at least one more character) means the argument was left out;
// an empty argument is an argument.
base::Result<std::string> verb_argument(const Args& args, std::string_view family,
                                        std::string_view verb) {
    // The size test must come first, since `args[2]` exists only with three arguments or more. In
    // "plugins install --registry URL" the third argument is "--registry", so the verb is refused
    // instead of taking the option's name as a path; a lone "-" passes.
    if (args.size() < 3 || is_option(args[2])) {
        return base::fail(std::string(family) + " " + std::string(verb) + " needs an argument");
    }
    return args[2];
}

nlohmann::json skill_listing(const assistant::skills::SkillEntry& entry) {
    namespace skills = assistant::skills;
    const skills::Skill& skill = entry.skill;
    // Only user and shared skills report a folder; any other kind gets a null "folder", so the key
    // is present in every entry.
    const bool has_folder = skill.source.kind == skills::SourceKind::User ||
                            skill.source.kind == skills::SourceKind::Shared;
    return {
        {"name", skill.name},
        {"description", skill.description},
        {"source", skills::source_word(skill.source.kind)},
        {"folder", has_folder ? nlohmann::json(skill.source.folder.string()) : nullptr},
        {"on", entry.on},
    };
}

base::Result<void> list_skills(const assistant::skills::SkillPaths& paths) {
    const assistant::skills::SkillCatalogue catalogue = assistant::skills::all(paths);
    // Catalogue messages go to standard error and do not stop the listing: the entries that were
    // found are still printed.
    for (const std::string& message : catalogue.messages) {
        write_err(std::string(kPrefix) + message + "\n");
    }
    // Made an array explicitly, because a default json value is null: with no skills the output is
    // "[]" rather than "null".
    nlohmann::json listing = nlohmann::json::array();
    for (const assistant::skills::SkillEntry& entry : catalogue.entries) {
        listing.push_back(skill_listing(entry));
    }
    print_result(listing);
    return {};
}

// Shows a process plugin's notice on standard error while it lives; the
// hook is cleared however the installation ends, a throw included, so no
// later installation in this process prints through a stale one.
class InstallNoticeShown {
  public:
    InstallNoticeShown() {
        // The lambda captures nothing, so the hook holds no reference to this object; only the
        // destructor's reset ties the two together.
        plugins::set_install_notice([](const plugins::Plugin& plugin) {
            write_err(std::string(kPrefix) + "warning: " + plugins::unsandboxed_notice(plugin) +
                      "\n");
        });
    }
    ~InstallNoticeShown() { plugins::set_install_notice(nullptr); }
    // A copy's destructor would clear the hook while the original still counts on it, so copying
    // is ruled out.
    InstallNoticeShown(const InstallNoticeShown&) = delete;
    InstallNoticeShown& operator=(const InstallNoticeShown&) = delete;
};

}  // namespace

// Further arguments are ignored: "commands x" prints the same as "commands".
base::Result<void> commands_subcommand(const Args&, engine::Session& session) {
    return print_command(session, "info.commands");
}

base::Result<void> tools_subcommand(const Args&, engine::Session& session) {
    return print_command(session, "gp.tools");
}

// The plugin verbs: each one engine command of the plugin family, its
// parameters built from the verb's argument and the registry address.
base::Result<void> plugins_subcommand(const Args& args, engine::Session& session) {
    // Looked up anywhere in the arguments and whatever the verb, but only "browse" and "get" send
    // it on. When it is missing, or is the last word with no value, those two send a null "url".
    const std::optional<std::string> given_registry = option_value(args, "--registry");
    const nlohmann::json registry =
        given_registry ? nlohmann::json(*given_registry) : nlohmann::json(nullptr);
    if (args.size() < 2 || args[1] == "list") return print_command(session, "plugin.list");

    const std::string& verb = args[1];
    std::string id;
    nlohmann::json params;
    if (verb == "browse") {
        id = "plugin.registry";
        params = {{"url", registry}};
    } else if (verb == "install" || verb == "uninstall" || verb == "enable" || verb == "disable" ||
               verb == "get" || verb == "prepare") {
        // Asked for only once the verb is known, so a misspelt verb is reported as unknown even
        // when its argument is missing too.
        auto given = verb_argument(args, "plugins", verb);
        if (!given) return base::fail(std::move(given.error()));
        // The one verb here that runs no engine command: it prepares the environment directly,
        // prints {"python": folder} and returns before `id` and `params` are needed.
        if (verb == "prepare") {
            auto folder = prepare_plugin_python(*given);
            if (!folder) return base::fail(std::move(folder.error()));
            print_result(nlohmann::json{{"python", *folder}});
            return {};
        }
        if (verb == "install") {
            id = "plugin.install";
            params = {{"path", *given}};
        } else if (verb == "uninstall") {
            id = "plugin.uninstall";
            params = {{"id", *given}};
        } else if (verb == "get") {
            id = "plugin.installFromRegistry";
            params = {{"id", *given}, {"url", registry}};
        } else {
            id = "plugin.enable";
            // Both verbs share one command and differ only in this flag: "disable abc" sends
            // {"id": "abc", "enabled": false}.
            params = {{"id", *given}, {"enabled", verb == "enable"}};
        }
    } else {
        return base::fail("unknown plugins subcommand '" + base::text::quoted_prefix(verb) + "'");
    }

    const bool installs = verb == "install" || verb == "get";
    // A process plugin runs with the user's rights whatever it declares: say
    // so before it is written, while the install can still be refused by
    // interrupting.
    std::optional<InstallNoticeShown> notice;
    // Held in an optional so that the hook is set for the two installing verbs alone and can be
    // taken down right after the command, before any Python environment is prepared.
    if (installs) notice.emplace();
    auto result = run_command(session, id, std::move(params));
    notice.reset();
    if (!result) return base::fail(std::move(result.error()));

    if (installs && result->is_object()) {
        // The id is taken from the command's result, not from the argument, which for "install" is
        // a path. A result without a text "id" skips the preparation.
        const auto plugin_id = result->find("id");
        if (plugin_id != result->end() && plugin_id->is_string()) {
            const std::string installed = plugin_id->get<std::string>();
            // Three states are told apart: only a status that is present and false leads to
            // preparation. An empty status and a true one both compare unequal, so testing with a
            // plain `!` would mix up "empty" and "false".
            if (plugins::pyenv::env_status(installed) == std::optional<bool>(false)) {
                auto folder = prepare_plugin_python(installed);
                if (!folder) return base::fail(std::move(folder.error()));
            }
        }
    }
    // Printed last, so a failed preparation returns its error with no JSON on standard output,
    // although the install command itself has already succeeded.
    print_result(*result);
    return {};
}

// Works on the skill store directly, so the session is left unused and no engine command or log
// entry is involved.
base::Result<void> skills_subcommand(const Args& args, engine::Session&) {
    namespace skills = assistant::skills;
    using Verb = base::Result<nlohmann::json> (*)(const skills::SkillPaths&, const std::string&);
    // Lambdas without captures convert to plain function pointers, which lets the table be
    // constexpr. Each one turns its store call's own result type into the same JSON result, so the
    // loop below treats all verbs alike; a new verb needs only a row here.
    static constexpr std::pair<std::string_view, Verb> kVerbs[] = {
        {"add",
         [](const skills::SkillPaths& paths,
            const std::string& source) -> base::Result<nlohmann::json> {
             auto added = skills::install_skill(paths, source);
             if (!added) return base::fail(std::move(added.error()));
             return nlohmann::json{{"added", *added}};
         }},
        {"remove",
         [](const skills::SkillPaths& paths,
            const std::string& name) -> base::Result<nlohmann::json> {
             auto removed = skills::remove(paths, name);
             if (!removed) return base::fail(std::move(removed.error()));
             return nlohmann::json{{"removed", name}};
         }},
        {"enable",
         [](const skills::SkillPaths& paths,
            const std::string& name) -> base::Result<nlohmann::json> {
             auto switched = skills::set_enabled(paths, name, true);
             if (!switched) return base::fail(std::move(switched.error()));
             return nlohmann::json{{"name", name}, {"on", true}};
         }},
        {"disable",
         [](const skills::SkillPaths& paths,
            const std::string& name) -> base::Result<nlohmann::json> {
             auto switched = skills::set_enabled(paths, name, false);
             if (!switched) return base::fail(std::move(switched.error()));
             return nlohmann::json{{"name", name}, {"on", false}};
         }},
    };

    const skills::SkillPaths paths = skills::shared_dir();
    if (args.size() < 2 || args[1] == "list") return list_skills(paths);
    const std::string& verb = args[1];
    // A matching word always returns from inside the loop, so reaching the end means that no verb
    // matched.
    for (const auto& [word, run] : kVerbs) {
        if (word != verb) continue;
        auto argument = verb_argument(args, "skills", verb);
        if (!argument) return base::fail(std::move(argument.error()));
        auto printed = run(paths, *argument);
        if (!printed) return base::fail(std::move(printed.error()));
        print_result(*printed);
        return {};
    }
    return base::fail("unknown skills subcommand '" + base::text::quoted_prefix(verb) + "'");
}

}  // namespace orvella::cli

namespace orvella::cli {

// Used by "plugins prepare" and after an install that left the environment unprepared. All
// progress goes to standard error, leaving standard output to the caller's JSON.
base::Result<std::string> prepare_plugin_python(std::string_view id) {
    // An id that names no plugin is refused before the line that names it.
    const plugins::PluginHandle plugin = plugins::find(id);
    if (!plugin) return base::fail(plugins::no_plugin(id));
    write_err(std::string(kPrefix) + "preparing " + plugin->id() +
              "'s Python environment (the first time downloads Python and its packages)\n");
    auto folder = plugins::prepare_python_env(id, [](std::string_view message) {
        write_err(std::string(kPrefix) + std::string(message) + "\n");
    });
    if (!folder) return base::fail(std::move(folder.error()));
    // A path's bytes need not be UTF-8 while JSON text must be, so the folder is decoded before it
    // goes into a result.
    return base::text::decode_lossy(folder->string());
}

}  // namespace orvella::cli
