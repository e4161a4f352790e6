#include "engine/session.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/adding.hpp"
#include "engine/catalog.hpp"
#include "engine/lookups.hpp"
#include "engine/redact.hpp"
#include "engine/source_openers.hpp"
#include "render/tiles/style/basemap.hpp"
#include "tiles/fetch/remote_fetcher.hpp"
#include "tiles/source/tile_source.hpp"

namespace orvella::engine {

PluginBridgeFn Session::plugin_bridge = nullptr;

// Files named by a web address are read through the tile fetchers; the first
// session puts that fetcher into the data layer's hook (once per process),
// and the archive tile readers into the tile fetch cache.
Session::Session(Project p) : project(std::move(p)), catalog(commands::catalog()) {
    install_source_openers();
    tiles::remote::install();
    tiles::install_sources();
    render::install_style_drawing();
}

Session::Session(Project p, std::vector<CommandSpec> c)
    : project(std::move(p)), catalog(std::move(c)) {
    install_source_openers();
    tiles::remote::install();
    tiles::install_sources();
    render::install_style_drawing();
}

Session::~Session() = default;

// ---------------------------------------------------------------------------
// Per-project state
// ---------------------------------------------------------------------------

ParkedSessionState Session::take_project_state() {
    ParkedSessionState s;
    s.generation = project_generation;
    s.undo_stack = std::exchange(undo_stack, {});
    s.redo_stack = std::exchange(redo_stack, {});
    s.undo_group = std::exchange(undo_group, std::nullopt);
    s.last_undo_group = std::exchange(last_undo_group, std::nullopt);
    s.last_view = std::exchange(last_view, std::nullopt);
    s.back_views = std::exchange(back_views, {});
    s.forward_views = std::exchange(forward_views, {});
    s.layer_selection = std::exchange(layer_selection, {});
    s.selection_anchor = std::exchange(selection_anchor, std::nullopt);
    s.active_layer = active_layer;
    s.table_view_layer = table_view_layer;
    s.active_table = active_table;
    s.work = std::exchange(work, ProjectWorkState{});
    s.unsaved = std::exchange(unsaved, false);
    s.project_path = project_path;
    s.view_history_key = view_history_key;
    return s;
}

void Session::park_project_state() {
    if (change_depth > 0 && !parked_state) {
        parked_state = std::make_unique<ParkedSessionState>(take_project_state());
    }
}

void Session::restore_parked_state(std::uint64_t generation) {
    if (!parked_state || parked_state->generation != generation) return;
    ParkedSessionState s = std::move(*parked_state);
    parked_state.reset();
    undo_stack = std::move(s.undo_stack);
    redo_stack = std::move(s.redo_stack);
    undo_group = std::move(s.undo_group);
    last_undo_group = std::move(s.last_undo_group);
    last_view = s.last_view;
    back_views = std::move(s.back_views);
    forward_views = std::move(s.forward_views);
    layer_selection = std::move(s.layer_selection);
    selection_anchor = s.selection_anchor;
    active_layer = s.active_layer;
    table_view_layer = s.table_view_layer;
    active_table = s.active_table;
    work = std::move(s.work);
    unsaved = s.unsaved;
    project_path = std::move(s.project_path);
    view_history_key = std::move(s.view_history_key);
}

void Session::set_layer_selection(const std::vector<std::uint32_t>& ids,
                                  std::optional<std::uint32_t> preferred) {
    std::vector<std::uint32_t> unique;
    unique.reserve(ids.size());
    for (auto id : ids) {
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    }
    std::optional<std::uint32_t> chosen;
    if (preferred && std::find(unique.begin(), unique.end(), *preferred) != unique.end()) {
        chosen = preferred;
    } else if (!unique.empty()) {
        chosen = unique.back();
    }
    layer_selection = std::move(unique);
    active_layer = chosen;
    selection_anchor = chosen;
}

// ---------------------------------------------------------------------------
// Message log
// ---------------------------------------------------------------------------

void Session::message(std::string text, MessageLevel level) {
    const bool full = log.size() >= kLogLimit;
    log.push_back(LogEntry{redact_text(text), level});
    ++log_count;
    if (full) log.erase(log.begin());
}

void Session::message_text(std::string_view text, MessageLevel level) {
    message(std::string(text), level);
}

std::vector<LogEntry> Session::entries_since(std::uint64_t noted) const {
    const std::uint64_t grown = log_count > noted ? log_count - noted : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(grown, log.size()));
    return std::vector<LogEntry>(log.end() - static_cast<std::ptrdiff_t>(n), log.end());
}

void Session::withdraw_failed_entries(std::uint64_t noted) {
    const std::uint64_t grown = log_count > noted ? log_count - noted : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(grown, log.size()));
    const auto first = log.end() - static_cast<std::ptrdiff_t>(n);
    const auto kept = std::stable_partition(
        first, log.end(), [](const LogEntry& e) { return e.level == MessageLevel::Error; });
    const auto removed = static_cast<std::uint64_t>(log.end() - kept);
    log.erase(kept, log.end());
    log_count -= std::min(removed, log_count);
}

// ---------------------------------------------------------------------------
// Running commands
// ---------------------------------------------------------------------------

namespace {

// What a project-changing run keeps to put back when it fails.
struct RunSnapshot {
    Project project;
    std::optional<std::size_t> active_layout;
    std::uint64_t generation = 0;
    std::map<std::uint32_t, EditCounts> edit_counts;
};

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

CommandResult Session::run(std::string_view id, const nlohmann::json& params) {
    // A zoom waiting for a tile layer's source gets one look, never a wait.
    if (pending_tile_zoom) settle_tile_zoom(std::chrono::nanoseconds(0));
    // The undo-group key belongs to the outermost run.
    std::optional<std::string> key;
    if (depth == 0) key = std::exchange(undo_group, std::nullopt);

    if (id.size() >= 7 && id.starts_with("plugin:")) {
        undo_group = std::move(key);
        if (plugin_bridge) return plugin_bridge(*this, id, params);
        return base::fail("unknown command '" + std::string(id) + "'");
    }

    const CommandSpec* found = commands::find(catalog, id);
    if (!found) return base::fail("unknown command '" + std::string(id) + "'");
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
    const auto previous_active = active_layer;
    if (named_layer) active_layer = named_layer;
    std::optional<std::string> reason;
    if (spec.enabled) {
        try {
            if (auto r = spec.enabled(*this)) reason = std::string(*r);
        } catch (...) {
            reason = "unavailable";
        }
    }
    active_layer = previous_active;
    if (reason) return base::fail(std::string(spec.label) + ": " + *reason);

    if (auto refusal = check_editing(spec.id, spec.mutating, spec.label,
                                     named_layer ? named_layer : previous_active)) {
        message(*refusal, MessageLevel::Error);
        return base::fail(redact_text(*refusal));
    }

    std::optional<RunSnapshot> snap;
    if (spec.mutating) {
        snap = RunSnapshot{project, active_layout, project_generation, work.edit_counts};
    }
    ++depth;
    if (spec.mutating) ++change_depth;
    no_undo_step = false;
    error_logged = false;
    const std::uint64_t noted = log_count;

    CommandResult result = nlohmann::json();
    bool handled = false;
    if (spec.run) {
        try {
            result = spec.run(*this, params);
            handled = true;
        } catch (...) {
        }
    }
    if (!handled)
        result =
            base::fail(std::string(spec.label) + " failed unexpectedly; the project was restored");
    if (depth > 0) --depth;
    if (spec.mutating && change_depth > 0) --change_depth;

    if (snap && result) {
        if (auto layer = check_read_in_place(snap->project.maps, project.maps)) {
            result = base::fail(
                std::string(spec.label) + ": " + *layer +
                " is read in place from its file; Load All Features (layer.loadAll) to edit it");
        }
    }

    if (snap && !result) {
        project = std::move(snap->project);
        active_layout = snap->active_layout;
        if (project_generation != snap->generation) {
            restore_parked_state(snap->generation);
            project_generation = snap->generation;
        }
        work.edit_counts = std::move(snap->edit_counts);
        withdraw_failed_entries(noted);
    } else if (snap) {
        if (no_undo_step) {
            no_undo_step = false;
        } else {
            layer_bookkeeping(snap->project);
            const bool merge =
                key && last_undo_group && *key == *last_undo_group && !undo_stack.empty();
            if (!merge) {
                undo_stack.push_back(UndoSnapshot{std::move(snap->project), snap->active_layout,
                                                  std::string(spec.label)});
                if (undo_stack.size() > kUndoLimit) undo_stack.erase(undo_stack.begin());
            }
            if (depth == 0) last_undo_group = key;
            redo_stack.clear();
            unsaved = true;
        }
    }

    // What a successful adding command opened joins the recent sources; the
    // recording never changes the command's result.
    if (result) {
        try {
            if (auto source = remember_source(spec.id, params))
                source_lists.push_recent(std::move(*source));
        } catch (...) {
        }
    }

    if (!result) {
        result = base::fail(redact_text(result.error()));
        if (!error_logged) message(result.error(), MessageLevel::Error);
    }
    error_logged = false;

    if (depth == 0 && parked_state) parked_state.reset();

    fix_active();
    ++run_count;
    return result;
}

CommandResult Session::run_without_history(std::string_view id, const nlohmann::json& params) {
    auto saved_undo = std::exchange(undo_stack, {});
    auto saved_redo = std::exchange(redo_stack, {});
    CommandResult result = nlohmann::json();
    try {
        result = run(id, params);
    } catch (...) {
        undo_stack = std::move(saved_undo);
        redo_stack = std::move(saved_redo);
        throw;
    }
    undo_stack = std::move(saved_undo);
    redo_stack = std::move(saved_redo);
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
