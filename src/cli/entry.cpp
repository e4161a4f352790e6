// Program entry: start-up, choice of subcommand and exit status.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "cli/cli.hpp"
#include "cli/mcp.hpp"
#include "data/dataset.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "map/worldview.hpp"
#include "plugins/list.hpp"
#include "plugins/load.hpp"

namespace orvella::cli {

namespace {

// Written to standard error exactly as it stands; each ellipsis is U+2026.
constexpr std::string_view kUsage =
    "usage:\n"
    "  timbrelpro-gis-cli commands | tools\n"
    "  timbrelpro-gis-cli plugins [install <file|folder> | uninstall <id> | enable <id> | disable "
    "<id> | browse | get <id> | prepare <id>] [--registry URL]\n"
    "  timbrelpro-gis-cli skills [add <SKILL.md|folder|.zip> | remove <name> | enable <name> | "
    "disable <name>]\n"
    "  timbrelpro-gis-cli info <data>\n"
    "  timbrelpro-gis-cli logo <out.png|out.ico|out.bmp> [--size N] [--canvas WxH --at X,Y (.bmp "
    "only)]\n"
    "  timbrelpro-gis-cli render <data|project> <out.png> [--basemap NAME] [--tiles URL] [--width "
    "N] [--height N] [--dpi N] [--worldview auto|default|china]\n"
    "  timbrelpro-gis-cli run [--sample] [--project P] [--data F]\u2026 --cmd 'id={json}'\u2026 "
    "[--save P] [--worldview auto|default|china]\n"
    "  timbrelpro-gis-cli ask [--sample] [--project P] [--data F]\u2026 \"request\" [--provider P] "
    "[--model M] [--base-url URL] [--yes] [--save P]\n"
    "  timbrelpro-gis-cli ask --models [--provider P]\n"
    "  timbrelpro-gis-cli ask --login [--another-account] [--account CLIENT_ID] | --logout\n"
    "  timbrelpro-gis-cli ask --accounts | --account CLIENT_ID\n"
    "  timbrelpro-gis-cli mcp [--sample] [--project P] [--data F]\u2026 [--yes] [--attach [PORT] "
    "[--token-file FILE] [--timeout SECONDS (5-600)]]\n"
    "  timbrelpro-gis-cli mcp-register [--client claude] [--name NAME] [--port PORT]\n"
    "  timbrelpro-gis-cli timbrel projects | create-project | open | pull | publish | status  "
    "(TimbrelPro: see the desktop README)\n";

// Subcommands whose machinery (the TimbrelPro link) is not part of this
// build yet: they are known words and refuse honestly.
constexpr std::string_view kNotBuilt[] = {"timbrel"};

// The subcommands and what runs each, by their exact word.
struct Subcommand {
    std::string_view word;
    base::Result<void> (*run)(const Args&, engine::Session&);
};
constexpr Subcommand kSubcommands[] = {
    {"commands", commands_subcommand},
    {"tools", tools_subcommand},
    {"plugins", plugins_subcommand},
    {"skills", skills_subcommand},
    {"info", info_subcommand},
    {"render", render_subcommand},
    {"logo", logo_subcommand},
    {"run", run_subcommand},
    {"ask", ask_subcommand},
    {"mcp", mcp_subcommand},
    {"mcp-register", mcp_register_subcommand},
};

}  // namespace

std::string_view usage_text() {
    return kUsage;
}

base::Result<void> dispatch_subcommand(const Args& args, engine::Session& session) {
    const std::string& word = args.front();
    for (const Subcommand& sub : kSubcommands) {
        if (word == sub.word) return sub.run(args, session);
    }
    for (std::string_view known : kNotBuilt) {
        if (word == known)
            return base::fail("the " + word + " subcommand is not available in this build");
    }
    return base::fail("unknown subcommand '" + word + "'");
}

namespace {

// The process ends right after the front end: the features and drawn
// geometry of the project's layers (plain memory, often millions of small
// allocations) are handed back with the address space instead of freed one
// by one. Everything else of the session (open sources, temporary files,
// connections) is still destroyed in order. Kept reachable, so a leak
// checker sees held memory, not lost memory.
void leave_layer_data_to_exit(engine::Session& session) noexcept {
    struct Parked {
        std::vector<data::Dataset> datasets;
        std::vector<std::shared_ptr<const void>> lists;
    };
    static Parked* parked = nullptr;
    try {
        if (!parked) parked = new Parked;
        for (const map::Map& m : session.project.maps) {
            for (const map::Layer& layer : m.layers) {
                parked->datasets.push_back(layer.dataset);
                parked->lists.push_back(layer.projected);
                parked->lists.push_back(layer.projected_extents);
                parked->lists.push_back(layer.simplified);
            }
        }
    } catch (...) {
        // Without room to park them the layers are freed as usual.
    }
}

}  // namespace

int cli_main(const Args& args) {
    if (args.empty()) {
        write_err(kUsage);
        return 2;
    }

    // Warnings from below the engine (an unreadable built-in outline, say)
    // take the program's own form.
    base::log::set_warning_sink([](std::string_view text) {
        write_err(std::string(kPrefix) + "warning: " + std::string(text) + "\n");
    });

    // Plugins: the installed ones first (each failure a warning, the run goes
    // on), then each one named with --plugin for this run only, whose first
    // failure ends the program before any session exists.
    const bool skip_installed = std::find(args.begin(), args.end(), "--no-plugins") != args.end();
    if (!skip_installed) {
        for (const std::string& warning : plugins::load_installed())
            write_err(std::string(kPrefix) + "warning: " + warning + "\n");
    }
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--plugin") continue;
        const std::string& path = args[i + 1];
        auto source = plugins::load_path(path);
        base::Result<plugins::Plugin> plugin =
            source ? plugins::Plugin::load(std::move(*source), path)
                   : base::Result<plugins::Plugin>(base::fail(std::move(source.error())));
        if (!plugin) {
            write_err(std::string(kPrefix) + path + ": " + plugin.error() + "\n");
            return 1;
        }
        plugins::register_plugin(std::move(*plugin));
    }

    // The worldview, once, before the session exists.
    map::Worldview view = map::Worldview::Default;
    const std::optional<std::string> asked = option_value(args, "--worldview");
    if (!asked || *asked == "auto") {
        view = map::Worldview::detect();
    } else if (auto parsed = map::Worldview::parse(*asked)) {
        view = *parsed;
    } else {
        write_err(std::string(kPrefix) + "--worldview " + *asked +
                  ": expected auto, default or china\n");
        return 2;
    }
    map::worldview::set(view);

    engine::Session session(engine::Project::create("Untitled"));
    // Declared after the session, so it runs before the session goes, on
    // every way out of this function.
    struct StopBackground {
        engine::Session& session;
        ~StopBackground() {
            stop_background_work();
            leave_layer_data_to_exit(session);
        }
    } stop_background{session};
    const base::Result<void> outcome = dispatch_subcommand(args, session);
    if (!outcome) {
        write_err(std::string(kPrefix) + outcome.error() + "\n");
        return 1;
    }
    return 0;
}

}  // namespace orvella::cli
