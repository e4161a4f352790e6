// The listing subcommands: the command catalogue, the geoprocessing tools,
// plugins and skills.
#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "engine/session.hpp"

namespace orvella::cli {

namespace {

base::Result<void> print_command(engine::Session& session, std::string_view id) {
    auto r = run_command(session, id, nullptr);
    if (!r) return base::fail(std::move(r.error()));
    print_result(*r);
    return {};
}

}  // namespace

base::Result<void> commands_subcommand(const Args&, engine::Session& session) {
    return print_command(session, "info.commands");
}

base::Result<void> tools_subcommand(const Args&, engine::Session& session) {
    return print_command(session, "gp.tools");
}

// Plugin management and the assistant's skills live in subsystems this build
// does not include; answering with an empty listing would claim there is
// nothing installed, so both refuse instead.
base::Result<void> plugins_subcommand(const Args&, engine::Session&) {
    return base::fail("plugins: the plugin system is not available in this build");
}

base::Result<void> skills_subcommand(const Args&, engine::Session&) {
    return base::fail("skills: the assistant's skills are not available in this build");
}

}  // namespace orvella::cli
