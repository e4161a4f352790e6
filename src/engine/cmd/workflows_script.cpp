// script.run: the lines of a script run in order inside this one command, so
// the whole script is one snapshot and one undo step, and a failing line puts
// the project back as it was before the first.
#include <cstdint>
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

// The undo and redo stacks set aside while the lines run. A line that runs a
// command of its own through the session (an import, say) would push a step
// of its own mid-script, and say that step stands for the whole call; the
// script's one step, taken around all lines, covers it. Set aside, an undo
// inside the script cannot reach steps from before it either.
class ScriptStacksAside {
  public:
    explicit ScriptStacksAside(Session& s)
        : s_(s),
          generation_(s.history.generation),
          undo_(std::exchange(s.history.undo_stack, {})),
          redo_(std::exchange(s.history.redo_stack, {})) {
        ++s_.running.scripts;
    }
    ScriptStacksAside(const ScriptStacksAside&) = delete;
    ScriptStacksAside& operator=(const ScriptStacksAside&) = delete;
    ~ScriptStacksAside() {
        --s_.running.scripts;
        s_.running.no_undo_step = false;
        if (s_.history.generation == generation_) {
            s_.history.undo_stack = std::move(undo_);
            s_.history.redo_stack = std::move(redo_);
            return;
        }
        // A line installed another project: the old project's state was
        // parked when it did (with the stacks as they stood aside), and comes
        // back from there if the script fails. The new project keeps the
        // fresh history it came with.
        if (s_.parked_state && s_.parked_state->history.generation == generation_) {
            s_.parked_state->history.undo_stack = std::move(undo_);
            s_.parked_state->history.redo_stack = std::move(redo_);
        }
    }

  private:
    Session& s_;
    std::uint64_t generation_;
    std::vector<UndoSnapshot> undo_;
    std::vector<UndoSnapshot> redo_;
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
    const ScriptStacksAside aside(s);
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
