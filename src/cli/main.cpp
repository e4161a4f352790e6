// Program entry of timbrelpro-gis-cli.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Written to standard error exactly as it stands; each ellipsis is U+2026.
constexpr std::string_view kUsage =
    "usage:\n"
    "  timbrelpro-gis-cli commands | tools\n"
    "  timbrelpro-gis-cli plugins [install <file|folder> | uninstall <id> | enable <id> | disable <id> | browse | get <id> | prepare <id>] [--registry URL]\n"
    "  timbrelpro-gis-cli skills [add <SKILL.md|folder|.zip> | remove <name> | enable <name> | disable <name>]\n"
    "  timbrelpro-gis-cli info <data>\n"
    "  timbrelpro-gis-cli logo <out.png|out.ico|out.bmp> [--size N] [--canvas WxH --at X,Y (.bmp only)]\n"
    "  timbrelpro-gis-cli render <data|project> <out.png> [--basemap NAME] [--tiles URL] [--width N] [--height N] [--dpi N] [--worldview auto|default|china]\n"
    "  timbrelpro-gis-cli run [--sample] [--project P] [--data F]\u2026 --cmd 'id={json}'\u2026 [--save P] [--worldview auto|default|china]\n"
    "  timbrelpro-gis-cli ask [--sample] [--project P] [--data F]\u2026 \"request\" [--provider P] [--model M] [--base-url URL] [--yes] [--save P]\n"
    "  timbrelpro-gis-cli ask --models [--provider P]\n"
    "  timbrelpro-gis-cli ask --login [--another-account] [--account CLIENT_ID] | --logout\n"
    "  timbrelpro-gis-cli ask --accounts | --account CLIENT_ID\n"
    "  timbrelpro-gis-cli mcp [--sample] [--project P] [--data F]\u2026 [--yes] [--attach [PORT] [--token-file FILE] [--timeout SECONDS (5-600)]]\n"
    "  timbrelpro-gis-cli mcp-register [--client claude] [--name NAME] [--port PORT]\n"
    "  timbrelpro-gis-cli timbrel projects | create-project | open | pull | publish | status  (TimbrelPro: see the desktop README)\n";

constexpr std::string_view kSubcommands[] = {"commands", "tools", "plugins", "skills",
                                             "info",     "logo",  "render",  "run",
                                             "ask",      "mcp",   "mcp-register", "timbrel"};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
        return 2;
    }
    const std::string& word = args.front();
    for (std::string_view known : kSubcommands) {
        if (word == known) {
            std::fprintf(stderr, "timbrelpro-gis-cli: the %s subcommand is not available yet\n",
                         word.c_str());
            return 1;
        }
    }
    std::fprintf(stderr, "timbrelpro-gis-cli: unknown subcommand '%s'\n", word.c_str());
    return 1;
}
