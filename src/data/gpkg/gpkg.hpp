#pragma once
// GeoPackage files read through the SQLite library: the feature tables of a
// file, and one table served as a streamed layer. Queries answer from the
// database on demand, through the table's R-tree when it has one; features
// are handed out in longitude/latitude. Files come from outside: they are
// opened read-only, their schema may not call application functions, the
// defensive setting is on, and a statement that runs too long without giving
// a row is stopped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/provider.hpp"
#include "data/read/limits.hpp"
#include "data/source_crs.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {

namespace gpkg {

// An open SQLite connection; the library's handle stays inside the reader.
struct ConnectionState;
class Connection {
  public:
    Connection();
    explicit Connection(std::unique_ptr<ConnectionState> state);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    explicit operator bool() const { return state_ != nullptr; }
    ConnectionState& state() const { return *state_; }
    // Closes the connection explicitly: the library's error text when the
    // close fails. An empty connection closes without error.
    std::optional<std::string> close();

  private:
    std::unique_ptr<ConnectionState> state_;
};

// A file that is deleted when the value goes (a failure to delete is
// ignored), unless it was released.
class TempFile {
  public:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), owned_(o.owned_) {
        o.owned_ = false;
    }
    TempFile& operator=(TempFile&& o) noexcept {
        if (this != &o) {
            remove_owned();
            path_ = std::move(o.path_);
            owned_ = o.owned_;
            o.owned_ = false;
        }
        return *this;
    }
    TempFile(const TempFile&) = delete;
    ~TempFile() { remove_owned(); }

    const std::filesystem::path& path() const { return path_; }
    // Keeps the file: it is no longer deleted with the value.
    void release() { owned_ = false; }

  private:
    void remove_owned() noexcept;

    std::filesystem::path path_;
    bool owned_ = true;
};

// The most virtual-machine instructions one statement may run between two of
// its rows (or before its first) before it is stopped. A feature table that
// is a view over an endless recursive query would otherwise never answer.
inline constexpr std::uint64_t kDefaultStepBudget = 2'000'000'000;
// Sets the budget of connections opened from now on (tests lower it).
void set_step_budget(std::uint64_t instructions);
std::uint64_t step_budget();

// The longest one statement may run between two of its rows (or before its
// first) before it is stopped, for a file of no size: a cross join of small
// tables never passes the step budget's count in a time anyone waits. Each
// connection adds the allowance of its file's size (`query_time_limit` of
// data/read_limits.hpp), so that an aggregate over a large file is not cut.
// The clock starts with the statement's first thousand instructions, so a
// statement that gives its rows quickly is never timed.
inline constexpr std::chrono::milliseconds kDefaultQueryTimeLimit = kQueryTimeBase;
// Sets that base for connections opened from now on (tests lower it).
void set_query_time_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds query_time_limit();

// Whether a read of a whole table decodes its rows side by side while the
// next ones are read (the default); tests turn it off to compare with the
// one-row-at-a-time read, which gives the same answer.
void set_whole_scans_in_parallel(bool on);
bool whole_scans_in_parallel();

// "GeoPackage: " and the database library's text.
DataError sqlite_error(std::string_view message);

// The names of the feature tables and of the attribute tables (rows without
// geometry), sorted by name. A file without gpkg_geometry_columns fails with
// "not a GeoPackage: " and the library's text.
std::variant<std::vector<std::string>, DataError> list_feature_tables(Connection& connection);
// The attribute tables alone: gpkg_contents rows of data type "attributes"
// (ASCII case ignored) without a geometry column, sorted; none when the
// contents table cannot be read.
std::vector<std::string> list_attribute_tables(Connection& connection);

// A value as SQLite stores it: its storage class and content (text and blob
// bytes in `bytes`).
struct StoredValue {
    enum class Class : std::uint8_t { Null, Integer, Real, Text, Blob };
    Class type = Class::Null;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string bytes;
};
// The attribute value of a stored value for a field type: NULL gives Null; a
// BLOB gives its bytes as Base64 text in a Text field and Null in others; an
// INTEGER gives Float in a Double field, Bool in a Boolean field and
// Int otherwise; a REAL gives Int in an Integer field when it is whole and
// below 9e15 in magnitude, else Float; a TEXT (ill-formed UTF-8 replaced)
// gives Text in a Text field and is read with `Value::parse_typed` otherwise.
Value column_value(const StoredValue& stored, FieldType type);

// What the header in front of a GeoPackage geometry allows. Bytes not
// beginning with "GP" are WKB from the first byte, without an envelope. A
// "GP" blob is unusable when it is 2 or 3 bytes long, its envelope code is
// above 4, its empty-geometry flag is set or it is shorter than its header.
// The envelope (min x, max x, min y, max y in the byte order of flag bit 0)
// counts only when min x <= max x and min y <= max y; a NaN fails both.
struct GpkgHeader {
    enum class Status : std::uint8_t { NoEnvelope, Envelope, Unusable };
    Status status = Status::Unusable;
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
    // The WKB after the header (the whole blob when it has none); empty
    // when unusable.
    std::span<const std::uint8_t> wkb;

    // The envelope when the status is Envelope.
    std::optional<geom::Extent> envelope() const;
};
GpkgHeader geometry_header(std::span<const std::uint8_t> blob);

}  // namespace gpkg

// Opens a database read-only for reading a file from outside. Errors:
// "GeoPackage: " and the library's (or the path check's) text; for a file
// with a hot journal beside it (a writer stopped in the middle of a
// transaction, which only a writing connection may roll back), what happened
// and what to do, the journal left as it is.
std::variant<gpkg::Connection, DataError> open_sqlite_readonly(const std::string& path);

// One feature table of a GeoPackage as a streamed layer; an attribute table
// is a layer without geometry (a table) whose rows answer every query, a box
// leaving none out (as GDAL ignores a spatial filter on such a table). The description never
// changes after the open; the connection sits behind a lock that each query
// holds from start to end, so one source serves many threads, one query at a
// time. A query that fails by an exception while holding the lock leaves the
// connection poisoned for good.
class GeoPackageSource final : public FeatureProvider {
  public:
    GeoPackageSource(GeoPackageSource&&) noexcept;
    GeoPackageSource& operator=(GeoPackageSource&&) = delete;
    // Closes the connection, then deletes the temporary copy, if any.
    ~GeoPackageSource() override;

    // Kind "GeoPackage"; `has_index` when extent queries use the R-tree.
    const SourceInfo& info() const override { return info_; }
    // The features meeting the box (all without one), at most the smaller of
    // the limit and 2,000,000, evenly spread over the matches when there are
    // more. Rows whose geometry cannot be read count as unreadable; rows
    // without geometry, with an empty one, or outside the box are left out.
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override;

    // The layer kind of the first readable geometry among the first 16
    // non-NULL ones; None (a table) when none reads or the connection is
    // unusable.
    geom::GeometryType sample_geometry_type() const;
    // The notes on what reading does to the table's geometries: how many
    // have arcs linearised, how many parts of mixed collections are left out
    // (geom/wkb.hpp); none when nothing is changed. Reads every row, and
    // gives their count in `rows` when asked.
    std::variant<std::vector<std::string>, DataError> reading_notes(
        std::optional<std::uint64_t>* rows = nullptr) const;

    // Test hook: marks the connection's lock as broken, as an exception
    // escaping a query would.
    void poison_for_test() const;

    struct Guarded;  // the connection, its lock and the temporary file

  private:
    friend std::variant<GeoPackageSource, DataError> open_geopackage(
        gpkg::Connection, const std::optional<std::string>&, std::optional<gpkg::TempFile>);
    GeoPackageSource(SourceInfo info, std::string table, std::string geometry_column,
                     std::optional<std::string> fid_column, std::optional<std::string> rtree,
                     source_crs::SourceCrs crs, std::unique_ptr<Guarded> guarded);

    SourceInfo info_;
    std::string table_;
    std::string geometry_column_;
    std::optional<std::string> fid_column_;
    std::optional<std::string> rtree_;
    source_crs::SourceCrs crs_;
    // Per field: declared BLOB, its bytes read as Base64 text whatever the
    // storage class of a value.
    std::vector<bool> binary_fields_;
    // The count is the one the file keeps beside the table, which other
    // programs may have left stale: a whole read takes no stride or room
    // from it.
    bool count_kept_ = false;
    std::unique_ptr<Guarded> guarded_;
};

// Opens a feature table (the one named, ASCII case ignored, else the
// alphabetically first) of an open connection, which the source takes over
// with the temporary file, if any.
std::variant<GeoPackageSource, DataError> open_geopackage(gpkg::Connection connection,
                                                          const std::optional<std::string>& table,
                                                          std::optional<gpkg::TempFile> temp_file);
// The same for the bytes of a whole file, copied first to a private temporary
// file of the system's temporary folder that is deleted with the source.
std::variant<GeoPackageSource, DataError> open_geopackage_bytes(
    std::span<const std::uint8_t> bytes, const std::optional<std::string>& table);

}  // namespace orvella::data
