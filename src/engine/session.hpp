#pragma once
// The session: the engine's one mutable state. It owns the project, the
// command catalogue, the message log, the undo and redo stacks, the active
// items and the view history; `Session::run` is the single road by which
// anything changes the project. A session is used from one thread at a time.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "engine/command.hpp"
#include "engine/map_tool.hpp"
#include "engine/project.hpp"
#include "engine/sources.hpp"
#include "map/model.hpp"
#include "map/style/ramp.hpp"

namespace orvella::data {
class FeatureProvider;
}

namespace orvella::engine {

// What the add roads hand to the session (engine/adding.hpp).
struct StyledDataset;
struct NamedRaster;
struct ProviderSource;
struct ResultLayer;
struct SqlRun;

enum class MessageLevel : std::uint8_t { Info = 0, Error = 1 };

struct LogEntry {
    std::string text;
    MessageLevel level = MessageLevel::Info;
    bool operator==(const LogEntry&) const = default;
};

// One recorded view: centre x, centre y (map units), resolution, bearing and
// pitch, the quantities of a map's camera.
struct CameraEntry {
    double x = 0.0;
    double y = 0.0;
    double res = 0.0;
    double bearing = 0.0;
    double pitch = 0.0;

    static CameraEntry of(const map::Camera& c) {
        return CameraEntry{c.center[0], c.center[1], c.res, c.bearing, c.pitch};
    }
    void apply_to(map::Camera& c) const {
        c.center = {x, y};
        c.res = res;
        c.bearing = bearing;
        c.pitch = pitch;
    }
    bool operator==(const CameraEntry&) const = default;
};

// One undo or redo step: the whole project as it was, the active layout index
// then, and the label of the command that made the step.
struct UndoSnapshot {
    Project project;
    std::optional<std::size_t> active_layout;
    std::string label;
};

// Unsaved edits counted per layer by the editing commands.
struct EditCounts {
    std::uint64_t added = 0;
    std::uint64_t changed = 0;
    std::uint64_t deleted = 0;
    bool operator==(const EditCounts&) const = default;
};

// The working state the command families keep for one project. It leaves the
// session with the project when the project is replaced and comes back with
// it when that replacement is rolled back. Of all of it only the editing
// counts belong to a run's snapshot.
struct ProjectWorkState {
    std::map<std::uint32_t, EditCounts> edit_counts;
    // The tasks made in this session from the caller's own steps, by name in
    // ASCII lower case: only they may run steps that touch files.
    std::set<std::string> local_tasks;
    // How many geoprocessing runs the project's history held when the
    // project was installed (runs that came with an opened project).
    std::size_t history_at_install = 0;
};

// What `Session::take_project_state` moves out of a session.
struct ParkedSessionState {
    std::uint64_t generation = 0;
    std::vector<UndoSnapshot> undo_stack;
    std::vector<UndoSnapshot> redo_stack;
    std::optional<std::string> undo_group;
    std::optional<std::string> last_undo_group;
    std::optional<CameraEntry> last_view;
    std::vector<CameraEntry> back_views;
    std::vector<CameraEntry> forward_views;
    std::vector<std::uint32_t> layer_selection;
    std::optional<std::uint32_t> selection_anchor;
    std::optional<std::uint32_t> active_layer;
    std::optional<std::uint32_t> table_view_layer;
    std::optional<std::uint32_t> active_table;
    ProjectWorkState work;
    bool unsaved = false;
    std::optional<std::string> project_path;
    std::string view_history_key;
};

// A zoom to a just-added tile layer that waits for the layer's source (an
// archive header or a style document): the layer's address and the camera of
// the active map when it was asked for. Never saved.
struct PendingTileZoom {
    std::string url;
    CameraEntry camera;
};

// Long-running handlers report through it: a label (their command id) and the
// fraction done, 1 or more at the end.
using ProgressFn = void (*)(std::string_view label, double fraction);

// The road to plugin commands ("plugin:<plugin>/<command>"), installed by the
// plugin bridge; without it such ids name no command.
using PluginBridgeFn = CommandResult (*)(Session&, std::string_view id,
                                         const nlohmann::json& params);

inline constexpr std::size_t kLogLimit = 200;
inline constexpr std::size_t kUndoLimit = 40;
inline constexpr std::size_t kViewHistoryLimit = 50;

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
    std::optional<std::size_t> active_layout;
    std::optional<std::size_t> active_report;
    std::optional<std::size_t> active_presentation;
    std::optional<std::size_t> active_notebook;
    std::optional<std::uint32_t> active_layer;
    std::vector<std::uint32_t> layer_selection;
    std::optional<std::uint32_t> selection_anchor;
    std::optional<std::uint32_t> table_view_layer;
    std::optional<std::uint32_t> active_table;
    MapTool map_tool = MapTool::Explore;
    // Rises whenever `replace_project` installs a project.
    std::uint64_t installation_count = 0;

    // ---- command machinery ----
    std::vector<CommandSpec> catalog;
    std::vector<LogEntry> log;  // oldest first, at most 200
    std::uint64_t log_count = 0;
    std::vector<UndoSnapshot> undo_stack;  // newest last, at most 40
    std::vector<UndoSnapshot> redo_stack;
    std::optional<std::string> undo_group;
    std::optional<std::string> last_undo_group;
    std::uint32_t depth = 0;
    std::uint32_t change_depth = 0;
    std::uint64_t run_count = 1;
    std::uint64_t project_generation = 0;
    std::unique_ptr<ParkedSessionState> parked_state;
    bool no_undo_step = false;
    bool error_logged = false;
    bool unsaved = false;
    ProgressFn progress = nullptr;

    // ---- view ----
    std::array<double, 2> export_size{1200.0, 720.0};
    std::optional<CameraEntry> last_view;
    std::vector<CameraEntry> back_views;  // oldest first, at most 50
    std::vector<CameraEntry> forward_views;
    std::string view_history_key;
    std::optional<std::string> project_path;
    // The zoom `map.addTiles` asked for, until its source answers.
    std::optional<PendingTileZoom> pending_tile_zoom;

    // ---- per-project working state of the command families ----
    ProjectWorkState work;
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

    // Installed once by the plugin bridge.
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

    // ---- the layer list (session_layers.cpp) ----
    // Adds a dataset as a layer of the active map under a name made distinct
    // from the other layers' ("Roads (2)"), makes it active, returns its id.
    std::uint32_t add_layer(data::Dataset dataset);
    // The shared tail of the add commands: a dataset without geometry becomes
    // a standalone table, anything else a layer (the first layer of a map is
    // zoomed to). Answers {"layer", "features"} or {"table", "id"}.
    CommandResult add_dataset(const nlohmann::json& params, data::Dataset dataset,
                              std::vector<std::string> notes);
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

    // ---- adding read data (session_add.cpp) ----
    // Several read datasets and rasters at once, answered as one object.
    CommandResult add_datasets(const nlohmann::json& params, std::string_view label,
                               std::vector<StyledDataset> datasets,
                               std::vector<NamedRaster> rasters);
    // The tables of a source read through a provider: in place, or loaded
    // whole when small. `provider`, when given, serves the first table.
    CommandResult add_provider_layers(const nlohmann::json& params, const ProviderSource& source,
                                      std::shared_ptr<data::FeatureProvider> provider);
    // The layers of a result an outside program wrote, one file each
    // (session_results.cpp): each added through `add_provider_layers`, its
    // origin recorded, the map zoomed to them when it was empty. Answers
    // {"layer", "layers", "features", "streamed"}.
    CommandResult add_result_layers(const nlohmann::json& params, std::string_view label,
                                    std::string_view source_text, std::vector<ResultLayer> layers);
    // A vector file only GDAL reads, converted layer by layer (session_gdal.cpp).
    CommandResult add_gdal_vector(const nlohmann::json& params, const std::string& path);
    // A file geodatabase folder: read by the program's own reader, with GDAL
    // (when installed) taking the whole folder when that reader fails and
    // each table it leaves out (session_gdal.cpp).
    CommandResult add_geodatabase(const nlohmann::json& params, const std::string& path);

    // ---- recent data sources (sources.cpp) ----
    // The data source a successful command opened, for the recent list.
    std::optional<DataSource> remember_source(std::string_view id,
                                              const nlohmann::json& params) const;

    // ---- the view as pictures and extents ----
    // The part of the world the active map's view (at the export size) shows,
    // in degrees: the box of 9 x 9 ground samples taken back through the map's
    // projection; an empty extent when none converts (session_extent.cpp).
    geom::Extent view_extent_lonlat() const;

    // ---- raster layers (session_raster.cpp) ----
    // Adds a raster layer to the active map: a raster without coordinates is
    // placed over the current view, the default raster style applied, the
    // name made distinct; the layer becomes active and the map's first layer
    // is zoomed to. Answers {"layer", "width", "height", "bands"} (and
    // "georeferenced", "placedOver", "note", "overviewOf" when they apply).
    CommandResult add_raster_layer(std::string name, map::RasterLayer layer);
    // A raster computed in memory, kept as the GeoTIFF it is written to.
    CommandResult add_raster_grid(std::string name, data::RasterGrid grid);
    // A raster file the build reads itself, kept by its absolute path; with
    // `scan` its coordinates are dropped and it is placed like a picture.
    CommandResult add_raster_file(const std::string& path, const std::optional<std::string>& name,
                                  bool scan);
    // A raster only GDAL reads, converted into the GDAL cache first; reads
    // "layer" (a variable), "crs" and "name".
    CommandResult add_gdal_raster(const nlohmann::json& params, const std::string& path);
    // The active map drawn as PNG (session_render.cpp). A given width or
    // height rescales the camera so the ground the export size showed stays in
    // view; dpi sets the pixel ratio (dpi / 96 within 0.5 to 6). Adds the map
    // "Map" to a project without maps and mends the active map index.
    base::Result<std::vector<std::uint8_t>> render_active_map(std::optional<double> width,
                                                              std::optional<double> height,
                                                              std::optional<double> dpi);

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
    void withdraw_failed_entries(std::uint64_t noted);
};

// The text with at most n characters, else its first n characters and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

}  // namespace orvella::engine
