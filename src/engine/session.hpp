#pragma once
// The session: the engine's one mutable state. It owns the project, the
// command catalogue, the message log, the undo and redo stacks, the active
// items and the view history; `Session::run` is the single road by which
// anything changes the project. A session is used from one thread at a time.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "engine/command.hpp"
#include "engine/map_tool.hpp"
#include "engine/project.hpp"
#include "engine/session/log.hpp"
#include "engine/session/project_state.hpp"
#include "engine/session/run_state.hpp"
#include "engine/session/selection.hpp"
#include "engine/session/undo.hpp"
#include "engine/session/views.hpp"
#include "engine/sources.hpp"
#include "map/map.hpp"
#include "map/style/ramp.hpp"
#include "render/picture_format.hpp"

namespace orvella::plugins {
struct PanelDecl;
struct PanelState;
}  // namespace orvella::plugins

namespace orvella::engine {

// A query result the host ran for its SQL pane (engine/adding/adding.hpp).
struct SqlRun;
// The host's store of secrets (engine/secret_store.hpp).
class SecretStore;
namespace gp {
// The tool runs a host finished outside a command (engine/gp/run.hpp).
struct FinishedRuns;
}  // namespace gp
// The plugins' panel states, keyed by plugin id (engine/session/panels.hpp).
struct PanelStates;

// How `Session::select_features` combines the given rows with a layer's
// selection.
enum class SelectMethod : std::uint8_t { New = 0, Add = 1, Remove = 2, KeepCommon = 3 };

// What `Session::take_project_state` moves out of a session: its undo
// history, view history, selection and project state as they were.
struct ParkedSessionState {
    UndoHistory history;
    ViewHistory views;
    LayerSelection selection;
    ProjectState project_state;
};

// What a project-changing run keeps to put back when it fails.
struct RunSnapshot {
    Project project;
    std::optional<std::size_t> open_layout;
    std::uint64_t generation = 0;
    std::map<std::uint32_t, EditCounts> edit_counts;
};

// What a changing command run inside another one without a frame of its own
// (a plugin's request) keeps, so that its failure leaves the session as it
// was before it: the run's snapshot, the unsaved flag and the message log's
// running count. The undo and redo stacks are set aside around such a run
// (`UndoStacksAside`) rather than copied. The parked state is not kept:
// every command that installs another project is refused to plugins
// (`is_reserved_command`), so such a run never parks one.
struct InnerRunSnapshot {
    RunSnapshot run;
    bool unsaved = false;
    std::uint64_t noted = 0;
};

// The road to plugin commands ("plugin:<plugin>/<command>"): by default
// `Session::run_plugin_command`; without one such ids name no command.
using PluginBridgeFn = CommandResult (*)(Session&, std::string_view id,
                                         const nlohmann::json& params);

class Session {
  public:
    // A session around the project with the full command catalogue.
    explicit Session(Project project);
    // The same with a catalogue of the caller's (hosts and tests that serve a
    // chosen set of commands).
    Session(Project project, std::vector<CommandSpec> catalog);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // ---- project and active items ----
    Project project;
    std::optional<std::size_t> open_layout;
    std::optional<std::size_t> active_report;
    std::optional<std::size_t> active_presentation;
    std::optional<std::size_t> active_notebook;
    LayerSelection selection;
    MapTool map_tool = MapTool::Explore;
    // The file, unsaved flag and working state of the project held.
    ProjectState project_state;

    // ---- command machinery ----
    std::vector<CommandSpec> catalog;
    MessageLog log;
    UndoHistory history;
    RunState running;
    std::unique_ptr<ParkedSessionState> parked_state;
    // The agent on whose behalf commands run, recorded on each undo step they
    // take; none when the user acts (the program itself never names one).
    std::optional<std::string> acting_agent;

    // ---- view ----
    std::array<double, 2> export_size{1200.0, 720.0};
    ViewHistory views;
    // The zoom `map.addTiles` asked for, until its source answers.
    std::optional<PendingTileZoom> pending_tile_zoom;

    // ---- working state that stays when the project is replaced ----
    // The layers `layer.copy` copied, so they can be pasted into another project.
    std::vector<map::Layer> layer_clipboard;
    // The saved, favourite and recent data sources; they end with the session.
    SourceLists source_lists;
    // The default raster style (`raster.setDefaultStyle`): given to every
    // raster layer added later whose style would be the built-in grey stretch.
    map::RasterDefaults default_raster_style;
    // Query results the host ran for its SQL pane, each added as layers once
    // by `layer.addSql` with "ran" (the host fills the list).
    std::vector<SqlRun> sql_runs;
    // Geoprocessing runs a host finished outside a command, waiting for
    // gp.finish (engine/gp/run.hpp); never saved.
    std::unique_ptr<gp::FinishedRuns> finished_runs;
    // Where the host keeps secrets such as remembered connection keys; none
    // on the command line, so nothing can be remembered there.
    std::shared_ptr<SecretStore> secret_store;
    // Each plugin's panel state while the program runs; never saved, and
    // undo and redo leave it alone. Made at the first use.
    std::unique_ptr<PanelStates> panel_states;

    // `run` hands every "plugin:" id to it (a test may put another in).
    static PluginBridgeFn plugin_bridge;

    // ---- installing a project (session_project.cpp) ----
    // Installs a new project: the old one's history, unsaved flag, edit counts
    // and per-project lists go (parked first when a changing command runs), the
    // first layer of the active map becomes active and the map tool Explore.
    void replace_project(Project next);
    // Names the project after a path's file stem (trimmed, at most 200
    // characters); changes nothing when there is no usable stem.
    void name_from_path(std::string_view path);

    // ---- per-project state ----
    ParkedSessionState take_project_state();
    void park_project_state();
    void restore_parked_state(std::uint64_t generation);
    // Stores a Layers-pane multi-selection (repeats dropped, first kept) and
    // makes `preferred` (when listed) or the last id active.
    void set_layer_selection(const std::vector<std::uint32_t>& ids,
                             std::optional<std::uint32_t> preferred);

    // ---- message log ----
    // Appends an entry (passwords in connection texts masked), counts it and
    // drops the oldest entry beyond 200.
    void message(std::string text, MessageLevel level);
    void message_text(std::string_view text, MessageLevel level);
    // The entries added since the count was `noted`.
    std::vector<LogEntry> entries_since(std::uint64_t noted) const;

    // ---- running commands ----
    CommandResult run(std::string_view id, const nlohmann::json& params);
    // `run` with the undo and redo stacks set aside: whatever the run leaves
    // on them is dropped and the saved stacks come back.
    CommandResult run_without_history(std::string_view id, const nlohmann::json& params);
    // For a handler whose whole work is another command: runs it, and its
    // result is the handler's, its undo step the handler's only one and its
    // error told once.
    CommandResult run_delegated(std::string_view id, const nlohmann::json& params);

    // ---- plugin commands and panels (cmd/plugin_fetch.cpp) ----
    // Runs a "plugin:<plugin>/<command>" id in the frame `run` gives built-in
    // commands; undo steps carry the command's declared label. Errors: "the
    // plugin {name} is disabled", "unknown command '{id}'" (neither logged),
    // the plugin's "{label}: {reason}".
    CommandResult run_plugin_command(std::string_view id, const nlohmann::json& params);
    // The stored panel state of a plugin, for changing: made from `decl`
    // when there is none, made again (values back to their defaults) when it
    // was made from another declaration.
    ::orvella::plugins::PanelState& panel_state(std::string_view plugin_id,
                                                const ::orvella::plugins::PanelDecl& decl);
    // The panel state of a loaded, enabled plugin with a panel; otherwise any
    // state stored for the id goes and the answer is none.
    ::orvella::plugins::PanelState* current_panel_state(std::string_view plugin_id);

    // ---- a changing command run inside another one (session.cpp) ----
    InnerRunSnapshot snapshot_inner_run() const;
    // Puts back everything the snapshot holds (the non-error entries logged
    // since it was taken are withdrawn); the caller mends the active items.
    void restore_inner_run(InnerRunSnapshot snapshot);

    // ---- undo and redo ----
    bool undo();
    bool redo();
    void restore_active_layout(const std::optional<std::string>& name,
                               std::optional<std::size_t> step_layout);
    void carry_time_positions(const std::vector<map::Map>& displaced);

    // ---- active map, layer and table ----
    const map::Map& map() const;
    std::pair<map::Map&, std::size_t> map_mut();
    void zoom_to_extent(const geom::Extent& lonlat);
    base::Result<std::uint32_t> layer_param(const nlohmann::json& params) const;
    base::Result<std::size_t> table_param(const nlohmann::json& params) const;
    base::Result<map::RampName> find_ramp(std::string_view name) const;
    void fix_active();
    double map_scale() const;

    // ---- layouts (session_layout.cpp) ----
    // The layout a layout command works on: "layout" as a name (ASCII case
    // ignored, the first match) or an index, else the open layout, else the
    // project's only layout. Never changes the open layout.
    base::Result<std::size_t> layout_param(const nlohmann::json& params) const;
    // The same layout taken for changing.
    base::Result<map::Layout*> layout_param_mut(const nlohmann::json& params);

    // ---- the layer list (session_layers.cpp) ----
    // Adds a dataset as a layer of the active map under a name made distinct
    // from the other layers' ("Roads (2)"), makes it active, returns its id.
    std::uint32_t add_layer(data::Dataset dataset);
    // Removes the listed layers of the active map (unknown ids ignored) and
    // mends the legends that excluded them by name.
    void remove_layers(const std::vector<std::uint32_t>& ids);
    // Mends the legends' excluded layer names after a layer named `old_name`
    // was removed (no new name) or renamed.
    void update_layer_name_refs(std::string_view old_name,
                                std::optional<std::string_view> new_name);
    // The layers a multi-layer command acts on: "layer" as a name, an id or a
    // list of them, else the layer selection in effect.
    base::Result<std::vector<std::uint32_t>> layer_list_param(const nlohmann::json& params) const;
    // The layer "layer" names (default: the active layer) in the active map
    // taken for changing; "no such layer" when the map has no layer with its id.
    base::Result<map::Layer*> layer_to_change(const nlohmann::json& params);
    // Moves the layer named by "layer" one step up (-1) or down (+1).
    CommandResult move_layer_step(const nlohmann::json& params, int step);
    // The name made distinct from the active map's layer names ("Roads (2)").
    std::string unique_layer_name(std::string_view name) const;
    // Changes the selection of the active map's layer `layer` by feature
    // positions (those beyond its feature count dropped, repeats kept once):
    // New clears every layer's selection first and selects the rows, Add
    // appends the rows not yet selected, Remove unselects them, KeepCommon
    // keeps only the selected rows among them. False when the active map
    // has no layer with that id (nothing changes then).
    bool select_features(std::uint32_t layer, std::span<const std::uint64_t> positions,
                         SelectMethod method);

    // ---- recent data sources (sources.cpp) ----
    // The data source a successful command opened, for the recent list.
    std::optional<DataSource> remember_source(std::string_view id,
                                              const nlohmann::json& params) const;

    // ---- the view as pictures and extents ----
    // The part of the world the active map's view (at the export size) shows,
    // in degrees: the box of 9 x 9 ground samples taken back through the map's
    // projection; an empty extent when none converts (session_extent.cpp).
    geom::Extent view_extent_lonlat() const;
    // `running` widened by the data extents (`map::Layer::data_extent`) of the
    // active map's layers whose ids `values` lists: the items of an array, or
    // the one value. Only whole numbers from 0 to 4294967295 written without
    // fraction or sign are ids; other values, ids of no layer and empty
    // extents are skipped. An empty `running` is replaced by the first
    // extent found (session_extent.cpp).
    geom::Extent extent_of_layer_ids(geom::Extent running, const nlohmann::json& values) const;

    // ---- pictures (session_render.cpp) ----
    // The active map drawn as PNG, or as `format` says (session_render.cpp). A given width or
    // height rescales the camera so the ground the export size showed stays in
    // view; dpi sets the pixel ratio (dpi / 96 within 0.5 to 6). Adds the map
    // "Map" to a project without maps and mends the active map index.
    base::Result<std::vector<std::uint8_t>> render_active_map(
        std::optional<double> width, std::optional<double> height, std::optional<double> dpi,
        render::PictureFormat format = render::PictureFormat::Png);

    // ---- tile layer views (tile_layers.cpp) ----
    // Fits the view to the ground of the active map's tile layer at `index`;
    // the bounds zoomed to (west, south, east, north in degrees).
    base::Result<std::array<double, 4>> zoom_to_tile_layer(std::size_t index);
    // Finishes a pending tile zoom once its source has answered, looking at
    // most nine times within `limit` (0: one look, no waiting). True when the
    // view changed.
    bool settle_tile_zoom(std::chrono::nanoseconds limit);
    // Moves the active map's view to a place (longitude, latitude; default:
    // the view centre), a web zoom level (default: the ground scale kept),
    // bearing and pitch (default: kept).
    base::Result<void> go_to_view(std::optional<std::pair<double, double>> place,
                                  std::optional<double> zoom, std::optional<double> bearing,
                                  std::optional<double> pitch);

    // ---- view history ----
    void note_view_change();
    bool back_extent();
    bool next_extent();
    bool can_go_back() const;
    bool can_go_forward() const;
    void sync_view_history();
    void sync_linked_views();

    // ---- editing guard ----
    std::optional<std::string> check_editing(std::string_view id, bool mutating,
                                             std::string_view label,
                                             std::optional<std::uint32_t> layer) const;
    static std::optional<std::string> check_read_in_place(const std::vector<map::Map>& before,
                                                          const std::vector<map::Map>& after);

  private:
    void layer_bookkeeping(Project& snapshot);
    // The snapshot a changing run takes before its body, and its restore
    // after a failure (the non-error entries logged since `noted` withdrawn).
    RunSnapshot snapshot_run() const;
    void restore_run(RunSnapshot& snap, std::uint64_t noted);
    // The frame of every command run, built-in or plugin (session.cpp): takes
    // the undo-group key of an outermost run, a snapshot when `mutating`,
    // counts the run and notes the log; runs `body`, a throw becoming "{label}
    // failed unexpectedly; the project was restored"; then checks layers read
    // in place, restores the snapshot on an error (keeping only the run's
    // Error entries) or makes the undo step labelled `label`, logs an error
    // not logged yet, releases the parked state of an outermost run, mends
    // the active items and counts the run.
    CommandResult run_in_frame(bool mutating, std::string_view label,
                               const std::function<CommandResult()>& body);
};

// The undo and redo stacks moved out of the session's history while runs go
// on whose own undo steps must not stay: a run inside a script line or a
// plugin's request may push a step of its own and say that it stands for the
// whole call, while the outer command's one step, taken around them, covers
// it. Set aside, an undo among those runs cannot reach older steps either.
// When the aside ends, whatever the runs pushed is dropped and the stacks
// come back; if a run installed another project, that project keeps the
// fresh history it came with and the stacks go to the old project's parked
// state (taken when it was installed), to come back from there if the outer
// command fails.
class UndoStacksAside {
  public:
    explicit UndoStacksAside(Session& s);
    UndoStacksAside(const UndoStacksAside&) = delete;
    UndoStacksAside& operator=(const UndoStacksAside&) = delete;
    ~UndoStacksAside();

  private:
    Session& s_;
    std::uint64_t generation_;
    std::vector<UndoSnapshot> undo_;
    std::vector<UndoSnapshot> redo_;
};

// "unknown command '{id}'", the id cut to its first kShownIdChars characters
// (an id may come from an agent or a script of any length).
inline constexpr std::size_t kShownIdChars = 200;
std::string unknown_command(std::string_view id);

// The text with at most n characters, else its first n characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

}  // namespace orvella::engine
