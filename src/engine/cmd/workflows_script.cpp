// script.run: the lines of a script run in order inside this one command, so
// the whole script is one snapshot and one undo step, and a failing line puts
// the project back as it was before the first.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/lookups.hpp"
#include "engine/script.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// A script under way: counted, so that it cannot nest, and with the undo
// and redo stacks set aside while its lines run (a line's own steps fold into
// the script's one step).
class ScriptRunning {
  public:
    explicit ScriptRunning(Session& s) : s_(s), aside_(s) { ++s_.running.scripts; }
    ScriptRunning(const ScriptRunning&) = delete;
    ScriptRunning& operator=(const ScriptRunning&) = delete;
    ~ScriptRunning() {
        --s_.running.scripts;
        s_.running.no_undo_step = false;
    }

  private:
    Session& s_;
    UndoStacksAside aside_;
};

}  // namespace

CommandResult run_script(Session& s, const json& params) {
    if (s.running.scripts > 0) return base::fail(std::string("'script.run' can't run in a script"));
    const json* given = nullptr;
    if (params.is_object()) {
        const auto it = params.find("script");
        if (it != params.end() && it->is_string()) given = &*it;
    }
    if (!given) return base::fail(std::string("script is required"));
    std::string_view unread_part;
    auto entries = script::parse(given->get_ref<const std::string&>(), unread_part);
    if (!entries) return base::fail(std::move(entries.error()));

    json ran = json::array();
    const ScriptRunning under_way(s);
    for (const script::ScriptEntry& entry : *entries) {
        const std::string at = "line " + std::to_string(entry.line) + ": ";
        const CommandSpec* found = commands::find(s.catalog, entry.id);
        if (!found || !found->run) {
            return base::fail(at + "unknown command '" + base::text::quoted_prefix(entry.id) + "'");
        }
        // A copy: a line may change the catalogue under us.
        const CommandSpec spec = *found;
        const json& line_params = entry.params.get();

        commands::InnerStop stop{};
        CommandResult result = commands::run_inner(s, spec, line_params, stop);
        if (!result) {
            if (stop == commands::InnerStop::Editing) return base::fail(at + result.error());
            return base::fail(at + entry.id + ": " + result.error());
        }
        s.running.no_undo_step = false;
        s.fix_active();
        ran.push_back(
            json{{"line", entry.line}, {"command", entry.id}, {"result", std::move(*result)}});
    }
    // Lines past the limit are not run; the user hears of them.
    if (const std::size_t unread = script::unread_commands(unread_part)) {
        s.message("script.run: only the first " + std::to_string(script::kMaxLines) +
                      " lines of the script were read; " + std::to_string(unread) +
                      " command line" + (unread == 1 ? "" : "s") + " after them did not run",
                  MessageLevel::Info);
    }
    return json{{"ran", std::move(ran)}};
}

}  // namespace orvella::engine::cmd
