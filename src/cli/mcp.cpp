// The mcp subcommand's server loop over the standard streams, and
// mcp-register.
#include "cli/mcp.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "assistant/mcp/relay.hpp"
#include "assistant/mcp/server.hpp"
#include "assistant/skills/catalogue.hpp"
#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/numparse.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "data/external/runner.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"

namespace orvella::cli {

namespace {

namespace mcp = assistant::mcp;
namespace relay = assistant::relay;
using nlohmann::json;

std::string_view access_words(bool yes) {
    return yes ? "allowed" : "off, --yes allows it";
}

// One reply and its line feed on standard output. The process ignores
// SIGPIPE, so a closed standard output is a failed write here.
bool write_reply(std::string reply) {
    reply += '\n';
    return base::write_all(STDOUT_FILENO, reply).has_value();
}

// The standard-stream server over the session.
void serve_stdio(engine::Session& session, bool yes) {
    mcp::McpServer server;
    // A skill that cannot be read is not offered, and the user is told why.
    std::vector<std::string> skill_messages;
    server.skills = assistant::skills::enabled(&skill_messages);
    for (const std::string& message : skill_messages)
        write_err(std::string(kPrefix) + message + "\n");
    server.allow_outside = yes;

    const map::Map* shown = session.project.active_map_or_first();
    const std::size_t layers = shown ? shown->layers.size() : 0;
    write_err(std::string(kPrefix) + "MCP server ready (" + std::to_string(layers) +
              " layers; file and network access " + std::string(access_words(yes)) + ")\n");

    // Replies go straight to the descriptor: nothing may wait in a buffer.
    (void)std::fflush(stdout);
    LineReader input(STDIN_FILENO);
    while (std::optional<std::string> line = next_agent_line(input, true)) {
        std::optional<std::string> reply;
        try {
            reply = mcp::handle_line(server, session, *line);
        } catch (...) {
            write_err(std::string(kPrefix) +
                      "a request failed unexpectedly; the project may be partly changed\n");
            reply = internal_error_reply(*line);
        }
        if (reply && !write_reply(std::move(*reply))) break;
    }
}

// The first occurrence of `name` is the last argument or is followed by
// another option.
bool lacks_value(const Args& args, std::string_view name) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) return i + 1 == args.size() || is_option(args[i + 1]);
    }
    return false;
}

// Runs `claude mcp add …` and waits for it; what it wrote is passed on to
// standard error.
base::Result<void> register_with_claude(const std::string& name, const std::string& address,
                                        const std::string& header) {
    write_err(std::string(kPrefix) +
              "passing the MCP token to `claude mcp add` (other users of this computer can see a "
              "running program's arguments for that moment)\n");
    auto not_started = [](const std::string& why) {
        return base::fail("running claude: " + why + " (is Claude Code installed?)");
    };
    // No variable of its own names claude's folder: PATH alone is searched.
    // The claude.cmd wrapper is a Windows install's; there is none here.
    const std::optional<std::filesystem::path> program = data::find_program("", "claude");
    if (!program) return not_started(std::error_code(ENOENT, std::generic_category()).message());
    base::SpawnRequest request;
    request.program = *program;
    request.args = {"mcp", "add", "--transport", "http", name, address, "--header", header};
    // What claude says is shown, not kept: a mebibyte of each stream is plenty.
    request.out_cap = 1 << 20;
    request.err_cap = 1 << 20;
    auto started = base::ChildProcess::start(request);
    if (!started) return not_started(started.error().message());
    base::ChildProcess child = std::move(*started);
    constexpr std::chrono::milliseconds kPoll{100};
    std::optional<base::ExitStatus> status;
    while (!status) {
        child.pump(kPoll);
        auto ended = child.try_wait();
        if (!ended) {
            child.kill_group();
            return base::fail("running claude: " + ended.error().message());
        }
        status = *ended;
    }
    // Its group is gone, so the pipes end once what is in them has been read.
    while (!child.streams_closed()) child.pump(kPoll);
    for (const std::vector<std::uint8_t>* bytes : {&child.out(), &child.err()}) {
        write_err(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    if (status->code != 0 || status->signal)
        return base::fail("claude mcp add failed (" + base::exit_status_text(*status) + ")");
    write_err(std::string(kPrefix) + "registered " + name + " (" + address +
              ") with Claude Code; Orvella serves it while agents are turned on in the app\n");
    return {};
}

}  // namespace

std::string internal_error_reply(std::string_view line) {
    json id = nullptr;
    // Read under the same nesting limit as every message.
    const base::Result<json> message = base::json::parse(line);
    if (message && message->is_object()) {
        const auto found = message->find("id");
        if (found != message->end() && (found->is_number() || found->is_string())) id = *found;
    }
    return mcp::error_reply(id, mcp::kInternalError, "internal error")
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

base::Result<void> run_mcp(engine::Session& session, const Args& args) {
    const bool yes = has_flag(args, "--yes");
    if (has_flag(args, "--attach")) return run_relay_client(args, yes);
    if (has_flag(args, "--timeout"))
        return base::fail(
            "mcp --timeout sets how long calls wait for the open app; use it with --attach");
    serve_stdio(session, yes);
    return {};
}

base::Result<void> mcp_subcommand(const Args& args, engine::Session& session) {
    // Attached, the project is the app's: nothing of ours is opened.
    if (!has_flag(args, "--attach")) {
        if (auto r = load_inputs(session, args); !r) return r;
    }
    return run_mcp(session, args);
}

base::Result<void> mcp_register_subcommand(const Args& args, engine::Session&) {
    for (std::string_view option : {"--client", "--name", "--port"}) {
        if (lacks_value(args, option))
            return base::fail("mcp-register " + std::string(option) + ": expected a value");
    }
    std::uint16_t port = relay::http_port();
    if (const std::optional<std::string> text = option_value(args, "--port")) {
        const std::optional<std::uint16_t> read = base::parse_u16(*text);
        if (!read || *read == 0)
            return base::fail("mcp-register --port " + *text +
                              ": expected a port number (1 to 65535)");
        port = *read;
    }
    const std::string name = option_value(args, "--name").value_or("orvella-live");
    if (name.empty() || name.front() == '-' || base::text::trim(name).empty())
        return base::fail("mcp-register --name " + name + ": expected a name, not an option");
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    base::Result<std::string> token = relay::http_token();
    if (!token) return base::fail(token.error());
    const std::string bearer = "Bearer " + *token;

    if (const std::optional<std::string> client = option_value(args, "--client")) {
        if (*client != "claude")
            return base::fail("mcp-register --client " + *client +
                              ": only claude is run for you; leave --client out to print the "
                              "configuration");
        return register_with_claude(name, address, "Authorization: " + bearer);
    }
    json entry = {{"headers", {{"Authorization", bearer}}}, {"type", "http"}, {"url", address}};
    print_result(json{{"mcpServers", {{name, std::move(entry)}}}});
    const std::optional<std::filesystem::path> kept = relay::http_token_path();
    write_err(std::string(kPrefix) + "the token is kept in " + (kept ? kept->string() : "") +
              "; deleting it makes a new one (re-register then)\n");
    return {};
}

}  // namespace orvella::cli
