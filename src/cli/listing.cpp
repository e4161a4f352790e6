// The listing subcommands: the command catalogue, the geoprocessing tools,
// plugins and skills.
#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "engine/session.hpp"

namespace orvella::cli {

namespace {

geom::Result<void> print_command(engine::Session& session, std::string_view id) {
    auto r = run_command(session, id, nullptr);
    if (!r) return geom::fail(std::move(r.error()));
    print_result(*r);
    return {};
}

}  // namespace

geom::Result<void> commands_subcommand(const Args&, engine::Session& session) {
    return print_command(session, "info.commands");
}

geom::Result<void> tools_subcommand(const Args&, engine::Session& session) {
    return print_command(session, "gp.tools");
}

// Plugin management and the assistant's skills live in subsystems this build
// does not include; answering with an empty listing would claim there is
// nothing installed, so both refuse instead.
geom::Result<void> plugins_subcommand(const Args&, engine::Session&) {
    return geom::fail("plugins: the plugin system is not available in this build");
}

geom::Result<void> skills_subcommand(const Args&, engine::Session&) {
    return geom::fail("skills: the assistant's skills are not available in this build");
}

}  // namespace orvella::cli
