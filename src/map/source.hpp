// Layers read in place: where a layer's data lives (a file, a web address,
// bytes kept in the project, a database table) and the run-time state of
// reading it one view at a time under the map's memory budget.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/geometry_family.hpp"
#include "geom/geometry.hpp"
#include "map/projection/projection.hpp"

namespace orvella::data {
class FeatureProvider;
class RemoteFile;
struct FeatureQuery;
struct FeatureQueryResult;
}  // namespace orvella::data

namespace orvella::map {

// One projected geometry (or none) per feature, in feature order.
using GeometryList = std::vector<std::optional<geom::Geometry>>;

// The geometry family of a converted or database layer; "points", "lines",
// "polygons" in messages.
using GeometryFamily = data::GeometryFamily;
using data::geometry_family_name;

// The file was converted through GDAL from `path`.
struct GdalOrigin {
    std::string path;
    std::string layer;
    std::optional<GeometryFamily> family;
    std::optional<std::string> crs;
    bool operator==(const GdalOrigin&) const = default;
};

// The file is a DuckDB query or table result.
struct DuckdbOrigin {
    std::optional<std::string> sql;
    std::optional<std::string> database;
    std::optional<std::string> table;
    std::optional<std::string> crs;
    GeometryFamily family = GeometryFamily::Points;
    bool operator==(const DuckdbOrigin&) const = default;

    // Makes the table result again; the path of the new file.
    base::Result<std::string> reexport() const;
};

// A live database table: the connection address, the table, its family.
struct DatabaseOrigin {
    std::string database;
    std::string table;
    std::optional<GeometryFamily> family;
    std::optional<std::string> crs;
    bool operator==(const DatabaseOrigin&) const = default;
};
struct PostgisOrigin : DatabaseOrigin {};
struct MysqlOrigin : DatabaseOrigin {};
struct SqlServerOrigin : DatabaseOrigin {};

enum class ViewCoverage : std::uint8_t { None = 0, Partial = 1, Complete = 2 };

// The geometry of a view in the map projection, as the reader made it.
struct LoadedView {
    std::string projection_id;
    std::shared_ptr<const GeometryList> projected;
    std::shared_ptr<const std::vector<geom::Extent>> extents;
    std::uint64_t vertices = 0;  // of lines and rings; points are not counted
    std::uint64_t bytes_per_feature = 0;
    std::uint64_t feature_bytes = 0;
    std::uint64_t projected_bytes = 0;
};

// One view as read.
struct ReadResult {
    std::vector<data::Feature> features;
    std::uint64_t total = 0;    // features matching the request
    std::uint64_t skipped = 0;  // matches the provider could not read
    bool complete = true;
    LoadedView view;
};

// Where a background read leaves its outcome; the map's thread polls it.
class ReadSlot {
  public:
    struct Pending {};
    using Outcome = std::variant<Pending, ReadResult, std::string>;

    explicit ReadSlot(geom::Extent request) : request_(request) {}
    const geom::Extent& request() const { return request_; }

    // Replaces whatever the slot holds.
    void store(Outcome outcome);
    // The outcome, leaving Pending behind.
    Outcome take();

  private:
    std::mutex mutex_;
    Outcome outcome_;
    geom::Extent request_;
};

// An open that waits for bytes from the web, shared with the completion of
// the fetch that feeds it.
class PendingOpen {
  public:
    struct Waiting {};
    using Ready = std::shared_ptr<data::FeatureProvider>;
    using State = std::variant<Waiting, Ready, std::string>;

    State get() const;
    void set(State state);

  private:
    mutable std::mutex mutex_;
    State state_;
};

// Where a layer read in place takes its data from, and the state of reading
// it. The saved fields come first; everything after them is run-time state
// that a loaded project starts without.
// The margin, as a share of the view's width and height on each side, that a
// read in wait mode adds to the view.
inline constexpr double kWaitViewMargin = 1.0 / 16.0;

struct SourceLayer {
    std::optional<std::string> path;
    std::optional<std::string> file_name;
    std::optional<std::string> table;
    std::optional<data::Crs> shapefile_crs;
    std::shared_ptr<const std::vector<std::uint8_t>> embedded;
    std::optional<GdalOrigin> gdal;
    std::optional<DuckdbOrigin> duckdb;
    std::optional<PostgisOrigin> postgis;
    std::optional<MysqlOrigin> mysql;
    std::optional<SqlServerOrigin> sqlserver;
    // The live database the layer reads (the first of PostGIS, MySQL and
    // SQL Server that is set), or none.
    const DatabaseOrigin* database_origin() const;

    // ---- run-time ----
    std::shared_ptr<data::FeatureProvider> handle;
    std::shared_ptr<PendingOpen> pending_open;
    std::optional<std::string> last_error;
    bool needs_password = false;
    std::optional<std::size_t> field_count;
    std::vector<std::uint64_t> selected_ids;
    std::optional<LoadedView> loaded_view;
    std::optional<MapProjection> projection;
    geom::Extent view_extent;
    std::uint64_t view_total = 0;
    std::uint64_t view_count = 0;
    ViewCoverage view_coverage = ViewCoverage::None;
    std::shared_ptr<ReadSlot> read_slot;
    std::uint64_t budget = 0;  // 0: the whole map budget
    std::uint64_t bytes_per_feature = 0;
    std::uint64_t feature_limit = 0;  // 0: the default for the source
    bool wait_mode = false;
    std::uint64_t views_installed = 0;

    // Saved fields only.
    bool operator==(const SourceLayer& o) const;

    // A source of a database table with its provider already open.
    static SourceLayer from_postgis(PostgisOrigin origin,
                                    std::shared_ptr<data::FeatureProvider> provider);
    static SourceLayer from_mysql(MysqlOrigin origin,
                                  std::shared_ptr<data::FeatureProvider> provider);
    static SourceLayer from_sqlserver(SqlServerOrigin origin,
                                      std::shared_ptr<data::FeatureProvider> provider);

    // Installs an opened provider, or keeps the failure in `last_error`.
    base::Result<void> apply_open_result(
        std::variant<std::shared_ptr<data::FeatureProvider>, std::string> result);
    // Waits (5 ms steps) while an open waits for bytes, at most `span`.
    void wait_open(std::chrono::nanoseconds span);
    // Drops everything open and read, then opens again.
    base::Result<void> reopen();
    // The open provider when it walks itself in chunks.
    std::shared_ptr<data::FeatureProvider> chunked_provider() const;

    // ---- the view reader ----
    enum class TakeKind : std::uint8_t { Nothing, Running, Loaded, Failed };
    struct Taken {
        TakeKind kind = TakeKind::Nothing;
        std::optional<ReadResult> result;
        geom::Extent request;
        std::string error;
    };
    // Picks up a finished read (waiting up to a minute with `wait`).
    Taken take_read_result(bool wait);
    // Forgets the current view and any read under way.
    void cancel_read();
    // The extent to read for the map view, when a read is needed: the view
    // padded by half its size on each side so that panning finds it read,
    // or in wait mode, where one picture is drawn and the view does not
    // move, by kWaitViewMargin of it.
    std::optional<geom::Extent> read_needed(const geom::Extent& view) const;
    // Whether the features the last read installed are every feature of the
    // source meeting `view` (longitude/latitude): that read was complete and
    // covered the view or the source's whole extent, and no read is under way.
    bool view_holds(const geom::Extent& view) const;

    // Every feature of the open source (at most the whole-read limit).
    base::Result<data::Dataset> read_whole() const;

    // Resets the current view (kept features stay).
    void reset_view();
};

// The text for a connection whose settings are incomplete, and whether it
// was the sign-in that was missing.
std::pair<std::string, bool> connect_again_message(const std::string& error, bool missing_sign_in);

// Counts a finished background open or read and calls the host's hook.
void notify_read_finished();
std::uint64_t reads_finished();
void set_read_finished_hook(std::function<void()> hook);

// Waits for every background reader thread still running. Called at exit so
// no reader outlives the data it uses.
void join_layer_readers();

// ---- opening: the services a host installs ----
// Database tables, GDAL conversions and DuckDB results are opened by the
// subsystems that own them; each installs its opener here.
struct SourceOpenOutcome {
    std::shared_ptr<data::FeatureProvider> provider;
    std::string error;  // when no provider
    // The database asked for a password that was missing or that it refused,
    // so the user may be asked for one. Told by the error's kind, never by
    // its words.
    bool needs_password = false;

    // A failed open: the error's text, and whether a password is wanted.
    static SourceOpenOutcome from_error(const data::DataError& e);
};
struct SourceOpeners {
    std::function<SourceOpenOutcome(const PostgisOrigin&)> postgis;
    std::function<SourceOpenOutcome(const MysqlOrigin&)> mysql;
    std::function<SourceOpenOutcome(const SqlServerOrigin&)> sqlserver;
    // Converts `origin.path` again; the new file's path, or none when the
    // conversion yields no file of the family.
    std::function<base::Result<std::optional<std::string>>(const GdalOrigin&)> gdal_convert;
    // Refuses a table of a PostgreSQL connection with kTableResultLost.
    std::function<base::Result<std::string>(const DuckdbOrigin&)> duckdb_reexport;
};
inline constexpr const char* kTableResultLost =
    "the table's result is no longer in the cache: add it again (Add Data › Database…)";
void set_source_openers(SourceOpeners openers);
// The openers installed now (a test puts them back after its own).
SourceOpeners source_openers();

// ---- views under the memory budget ----

inline constexpr std::uint64_t kMapViewBudget = 134217728;  // 128 MiB per map
inline constexpr const char* kRowOverBudget =
    "one attribute row exceeds the view memory budget; load it explicitly for full processing";
inline constexpr const char* kProjectedOverBudget =
    "one projected feature exceeds the view memory budget; load it explicitly for full processing";
inline constexpr const char* kReadFailedUnexpectedly = "the read failed unexpectedly";

// The map's projection for a projection text as views store it.
struct ProjectedFeatures {
    std::shared_ptr<GeometryList> list;
    std::shared_ptr<std::vector<geom::Extent>> extents;
    std::uint64_t vertices = 0;
};
// Each feature's geometry in the projection (null: Web Mercator), split at the
// seam, with its extent.
ProjectedFeatures project_features(const Projection* projection,
                                   const std::vector<data::Feature>& features);

// One view of a provider: in wait mode everything the query gives, else a
// probe, a sized read and thinning until the view fits three quarters of the
// budget. Runs on any thread; uses nothing of the layer.
std::variant<ReadResult, std::string> read_view(const data::FeatureProvider& provider,
                                                const data::FeatureQuery& query,
                                                std::uint64_t budget,
                                                std::optional<std::size_t> field_count,
                                                const MapProjection& projection,
                                                std::uint64_t bytes_per_feature, bool wait_mode);
// The budgeted `load_view` of the providers the map builds.
std::variant<data::FeatureQueryResult, std::string> budgeted_load_view(
    const data::FeatureProvider& provider, const data::FeatureQuery& query, std::uint64_t budget);
// Keeps as many rows as the budget affords (24 bytes a field plus 64 a row),
// spread evenly, each cut or padded to the field count. Without a field count
// nothing changes. Returns whether rows were dropped.
base::Result<bool> fit_rows_to_budget(std::optional<std::size_t> field_count, std::uint64_t budget,
                                      std::vector<data::Feature>& rows);

// Starts a read of `extent` for the source (at once on this thread in wait
// mode, on a reader thread otherwise, through the remote read driver for a
// source read by byte ranges).
void start_layer_reader(SourceLayer& source, const geom::Extent& extent, bool wait);

}  // namespace orvella::map
