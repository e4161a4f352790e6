#include "engine/session.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "base/text.hpp"
#include "engine/adding/adding.hpp"
#include "engine/catalog.hpp"
#include "engine/gp/run.hpp"
#include "engine/lookups.hpp"
#include "engine/redact.hpp"
#include "engine/session/panels.hpp"
#include "engine/source_openers.hpp"
#include "plugins/runtime/tools.hpp"
#include "render/tiles/style/basemap.hpp"
#include "tiles/fetch/remote_fetcher.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::engine {

PluginBridgeFn Session::plugin_bridge = [](Session& s, std::string_view id,
                                           const nlohmann::json& params) {
    return s.run_plugin_command(id, params);
};

// Files named by a web address are read through the tile fetchers; the first
// session puts that fetcher into the data layer's hook (once per process),
// and the archive tile readers into the tile fetch cache. Every session can
// list and run the enabled plugins' tools (the provider is registered once).
Session::Session(Project p) : project(std::move(p)), catalog(commands::catalog()) {
    plugins::plugin_tools::register_provider();
    install_source_openers();
    tiles::remote::install();
    tiles::install_sources();
    render::install_style_drawing();
}

Session::Session(Project p, std::vector<CommandSpec> c)
    : project(std::move(p)), catalog(std::move(c)) {
    plugins::plugin_tools::register_provider();
    install_source_openers();
    tiles::remote::install();
    tiles::install_sources();
    render::install_style_drawing();
}

Session::~Session() = default;

// ---------------------------------------------------------------------------
// Per-project state
// ---------------------------------------------------------------------------

// The generation, the view history's projection, the active layer and table
// and the project's path stay; the rest starts empty.
ParkedSessionState Session::take_project_state() {
    ParkedSessionState s;
    s.history = std::exchange(history, UndoHistory{});
    history.generation = s.history.generation;
    s.views = std::exchange(views, ViewHistory{});
    views.key = s.views.key;
    s.selection = selection;
    selection.layers.clear();
    selection.anchor.reset();
    s.project_state.path = project_state.path;
    s.project_state.work = std::exchange(project_state.work, ProjectWorkState{});
    s.project_state.unsaved = std::exchange(project_state.unsaved, false);
    return s;
}

void Session::park_project_state() {
    if (running.change_depth > 0 && !parked_state) {
        parked_state = std::make_unique<ParkedSessionState>(take_project_state());
    }
}

void Session::restore_parked_state(std::uint64_t generation) {
    if (!parked_state || parked_state->history.generation != generation) return;
    ParkedSessionState s = std::move(*parked_state);
    parked_state.reset();
    history = std::move(s.history);
    views = std::move(s.views);
    selection = std::move(s.selection);
    project_state.work = std::move(s.project_state.work);
    project_state.unsaved = s.project_state.unsaved;
    project_state.path = std::move(s.project_state.path);
}

void Session::set_layer_selection(const std::vector<std::uint32_t>& ids,
                                  std::optional<std::uint32_t> preferred) {
    selection.set(ids, preferred);
}

// ---------------------------------------------------------------------------
// Message log
// ---------------------------------------------------------------------------

void Session::message(std::string text, MessageLevel level) {
    log.add(LogEntry{redact_text(text), level});
}

void Session::message_text(std::string_view text, MessageLevel level) {
    message(std::string(text), level);
}

std::vector<LogEntry> Session::entries_since(std::uint64_t noted) const {
    return log.since(noted);
}

// ---------------------------------------------------------------------------
// Running commands
// ---------------------------------------------------------------------------

namespace {

std::string ignored_notice(std::string_view id, const std::vector<std::string>& accepted,
                           const nlohmann::json& params) {
    std::vector<std::string> unknown;
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (std::find(accepted.begin(), accepted.end(), it.key()) == accepted.end())
            unknown.push_back(it.key());
    }
    if (unknown.empty()) return {};
    std::string keys;
    const std::size_t shown = std::min<std::size_t>(unknown.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) keys += ", ";
        keys += unknown[i];
    }
    if (unknown.size() > 5) keys += ", " + std::to_string(unknown.size() - 5) + " more";
    std::string reads;
    if (accepted.empty()) {
        reads = "no parameters";
    } else {
        for (std::size_t i = 0; i < accepted.size(); ++i) {
            if (i) reads += ", ";
            reads += accepted[i];
        }
    }
    return std::string(id) + " ignores " + keys + " (it reads " + reads + ")";
}

}  // namespace

std::string unknown_command(std::string_view id) {
    return "unknown command '" + base::text::quoted_prefix(id, kShownIdChars) + "'";
}

CommandResult Session::run(std::string_view id, const nlohmann::json& params) {
    // A zoom waiting for a tile layer's source gets one look, never a wait.
    if (pending_tile_zoom) settle_tile_zoom(std::chrono::nanoseconds(0));

    // However an outermost run ends (refused before its frame opens, failed
    // or thrown), the undo-group key it was offered is used up; a frame takes
    // it first, so a plugin command's frame gets it through the bridge.
    struct KeyUsed {
        Session& session;
        bool outermost;
        ~KeyUsed() {
            if (outermost) session.history.group.reset();
        }
    } key_used{*this, running.depth == 0};

    if (id.size() >= 7 && id.starts_with("plugin:")) {
        if (plugin_bridge) return plugin_bridge(*this, id, params);
        return base::fail(unknown_command(id));
    }

    const CommandSpec* found = commands::find(catalog, id);
    if (!found) return base::fail(unknown_command(id));
    // A copy: the record is small, and a handler that runs commands must not
    // leave this run holding a reference into the catalogue.
    const CommandSpec spec = *found;

    // Parameters the command will not read: a notice, never an error.
    if (params.is_object()) {
        if (const auto accepted = CommandSpec::param_names(spec.params)) {
            std::string notice = ignored_notice(spec.id, *accepted, params);
            if (!notice.empty()) message(std::move(notice), MessageLevel::Info);
        }
    }

    // The layer the parameters name is the active one while availability is asked.
    std::optional<std::uint32_t> named_layer;
    if (params.is_object()) {
        const auto it = params.find("layer");
        if (it != params.end()) {
            if (it->is_array()) {
                if (!it->empty()) {
                    nlohmann::json first = nlohmann::json::object();
                    first["layer"] = it->front();
                    if (auto r = layer_param(first)) named_layer = *r;
                }
            } else if (auto r = layer_param(params)) {
                named_layer = *r;
            }
        }
    }
    const auto previous_active = selection.active_layer;
    if (named_layer) selection.active_layer = named_layer;
    const std::optional<std::string> reason = commands::unavailable_reason(spec, *this);
    selection.active_layer = previous_active;
    if (reason) return base::fail(std::string(spec.label) + ": " + *reason);

    if (auto refusal = check_editing(spec.id, spec.mutating, spec.label,
                                     named_layer ? named_layer : previous_active)) {
        message(*refusal, MessageLevel::Error);
        return base::fail(redact_text(*refusal));
    }

    CommandResult result = run_in_frame(spec.mutating, spec.label, [&]() -> CommandResult {
        // A spec without a handler fails like a handler that threw.
        if (!spec.run) throw std::logic_error("no handler");
        return spec.run(*this, params);
    });

    // What a successful adding command opened joins the recent sources; the
    // recording never changes the command's result.
    if (result) {
        try {
            if (auto source = remember_source(spec.id, params))
                source_lists.push_recent(std::move(*source));
        } catch (...) {
        }
    }
    return result;
}

CommandResult Session::run_in_frame(bool mutating, std::string_view label,
                                    const std::function<CommandResult()>& body) {
    // The undo-group key belongs to the outermost run.
    std::optional<std::string> key;
    if (running.depth == 0) key = std::exchange(history.group, std::nullopt);
    std::optional<RunSnapshot> snap;
    if (mutating) snap = snapshot_run();
    ++running.depth;
    if (mutating) ++running.change_depth;
    running.no_undo_step = false;
    log.error_logged = false;
    const std::uint64_t noted = log.count;

    CommandResult result = nlohmann::json();
    bool handled = false;
    try {
        result = body();
        handled = true;
    } catch (...) {
    }
    if (!handled)
        result = base::fail(std::string(label) + " failed unexpectedly; the project was restored");
    if (running.depth > 0) --running.depth;
    if (mutating && running.change_depth > 0) --running.change_depth;

    if (snap && result) {
        if (auto layer = check_read_in_place(snap->project.maps, project.maps)) {
            result = base::fail(
                std::string(label) + ": " + *layer +
                " is read in place from its file; Load All Features (layer.loadAll) to edit it");
        }
    }

    if (snap && !result) {
        restore_run(*snap, noted);
    } else if (snap) {
        if (running.no_undo_step) {
            running.no_undo_step = false;
        } else {
            layer_bookkeeping(snap->project);
            // A step is one hand's: runs of another agent (or of the user)
            // never fold into it, so undo by owner stays exact.
            const bool merge = key && history.last_group && *key == *history.last_group &&
                               !history.undo_stack.empty() &&
                               history.undo_stack.back().agent == acting_agent;
            if (!merge) {
                history.push(UndoSnapshot{std::move(snap->project), snap->open_layout,
                                          std::string(label), acting_agent});
            }
            if (running.depth == 0) history.last_group = key;
            history.redo_stack.clear();
            project_state.unsaved = true;
        }
    }

    if (!result) {
        result = base::fail(redact_text(result.error()));
        if (!log.error_logged) message(result.error(), MessageLevel::Error);
    }
    log.error_logged = false;

    if (running.depth == 0 && parked_state) parked_state.reset();

    fix_active();
    ++running.count;
    return result;
}

RunSnapshot Session::snapshot_run() const {
    return RunSnapshot{project, open_layout, history.generation, project_state.work.edit_counts};
}

void Session::restore_run(RunSnapshot& snap, std::uint64_t noted) {
    project = std::move(snap.project);
    open_layout = snap.open_layout;
    if (history.generation != snap.generation) {
        restore_parked_state(snap.generation);
        history.generation = snap.generation;
    }
    project_state.work.edit_counts = std::move(snap.edit_counts);
    log.withdraw_since(noted);
}

InnerRunSnapshot Session::snapshot_inner_run() const {
    return InnerRunSnapshot{snapshot_run(), project_state.unsaved, log.count};
}

void Session::restore_inner_run(InnerRunSnapshot snap) {
    restore_run(snap.run, snap.noted);
    project_state.unsaved = snap.unsaved;
}

CommandResult Session::run_without_history(std::string_view id, const nlohmann::json& params) {
    const UndoStacksAside aside(*this);
    return run(id, params);
}

UndoStacksAside::UndoStacksAside(Session& s)
    : s_(s),
      generation_(s.history.generation),
      undo_(std::exchange(s.history.undo_stack, {})),
      redo_(std::exchange(s.history.redo_stack, {})) {}

UndoStacksAside::~UndoStacksAside() {
    if (s_.history.generation == generation_) {
        s_.history.undo_stack = std::move(undo_);
        s_.history.redo_stack = std::move(redo_);
        return;
    }
    if (s_.parked_state && s_.parked_state->history.generation == generation_) {
        s_.parked_state->history.undo_stack = std::move(undo_);
        s_.parked_state->history.redo_stack = std::move(redo_);
    }
}

CommandResult Session::run_delegated(std::string_view id, const nlohmann::json& params) {
    auto result = run(id, params);
    if (!result) {
        // The inner run has logged its error already.
        log.error_logged = true;
        return result;
    }
    // The inner run took the one undo step the outer run makes.
    running.no_undo_step = true;
    return result;
}

void Session::layer_bookkeeping(Project& snapshot) {
    for (std::size_t mi = 0; mi < project.maps.size(); ++mi) {
        auto& m = project.maps[mi];
        const map::Map* before = nullptr;
        if (mi < snapshot.maps.size() && snapshot.maps[mi].name == m.name)
            before = &snapshot.maps[mi];
        const auto window = m.time_window();
        for (auto& layer : m.layers) {
            if (!layer.time) continue;
            const map::Layer* old = before ? before->find_layer(layer.id) : nullptr;
            const bool changed = !old || !layer.dataset.shares_features_with(old->dataset) ||
                                 layer.dataset.fields != old->dataset.fields || !old->time;
            if (changed) layer.refresh_time_filter(window);
        }
    }
    // The step keeps no loaded view: a read-in-place layer reads its view
    // again if the step is ever restored.
    for (auto& m : snapshot.maps) {
        for (auto& layer : m.layers) {
            if (!layer.is_read_in_place()) continue;
            layer.forget_loaded_view();
            layer.dataset.set_features({});
            layer.selection.clear();
            ++layer.revision;
        }
    }
}

}  // namespace orvella::engine
