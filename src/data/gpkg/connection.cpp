// The SQLite connection of the GeoPackage reader and writer, its step budget,
// statements, and the value and blob rules they share.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "data/gpkg/sqlite_internal.hpp"

namespace orvella::data::gpkg {

namespace {

// Instructions between two calls of the progress handler.
constexpr int kProgressInterval = 1000;
// Progress calls between two looks at the clock.
constexpr std::uint64_t kClockEvery = 16;
// The longest string or blob a statement may make: well above any geometry a
// GeoPackage holds, while a view computing huge values fails at once.
constexpr int kMaxValueBytes = 512 << 20;

// Open connections don't follow the first two settings: open_connection copies both into the new
// ConnectionState. The scan switch is instead read by a query at the moment it scans a whole
// table. Relaxed order is enough because each value is read by itself and guards no other data.
std::atomic<std::uint64_t> g_step_budget{kDefaultStepBudget};
std::atomic<std::chrono::milliseconds::rep> g_query_time_limit{kDefaultQueryTimeLimit.count()};
std::atomic<bool> g_whole_scans_in_parallel{true};

// SQLite calls this from inside a running statement, with the ConnectionState that open_connection
// registered. The work is counted in calls, not exact instructions, so `used` grows in steps of
// 1000.
int on_progress(void* context) {
    auto* c = static_cast<ConnectionState*>(context);
    c->used += kProgressInterval;
    // The comparison is strict: a budget of 5000 lets the fifth call pass and stops the statement
    // at the sixth, when `used` is 6000.
    bool stop = c->used > c->budget;
    // A step that gives its row within a few thousand instructions never
    // reads the clock; a longer one is timed from its first call.
    const std::uint64_t calls = c->used / kProgressInterval;
    // `calls` is 1 at 1000 instructions, which starts the clock. The clock is then read at calls
    // 16, 32, 48 and so on, so a time limit can only take effect at multiples of 16,000
    // instructions.
    if (calls == 1) {
        c->started = ConnectionState::Clock::now();
    } else if (calls % kClockEvery == 0) {
        stop = stop || ConnectionState::Clock::now() - c->started > c->time_limit;
    }
    if (!stop) return 0;
    // Without this mark message() would give SQLite's bare text for an interrupt, and the opening
    // code could not tell a stopped statement from an ordinary failure.
    c->stopped = true;
    return 1;  // interrupts the running statement
}

// The file's size, or none when it cannot be read.
std::uint64_t size_of_file(const std::string& path) {
    // The error_code overload does not throw. A size of 0 on failure leaves the time limit without
    // an allowance for size, and the open that follows reports the real problem with the path.
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

void set_step_budget(std::uint64_t instructions) {
    g_step_budget.store(instructions, std::memory_order_relaxed);
}
std::uint64_t step_budget() {
    return g_step_budget.load(std::memory_order_relaxed);
}

void set_query_time_limit(std::chrono::milliseconds limit) {
    g_query_time_limit.store(limit.count(), std::memory_order_relaxed);
}
std::chrono::milliseconds query_time_limit() {
    return std::chrono::milliseconds(g_query_time_limit.load(std::memory_order_relaxed));
}

void set_whole_scans_in_parallel(bool on) {
    g_whole_scans_in_parallel.store(on, std::memory_order_relaxed);
}
bool whole_scans_in_parallel() {
    return g_whole_scans_in_parallel.load(std::memory_order_relaxed);
}

// Unlike sqlite3_close, the v2 call does not refuse while statements are still unfinalized; it
// puts off the release until the last of them is gone. `db` is null here after a successful
// Connection::close().
ConnectionState::~ConnectionState() {
    if (db) sqlite3_close_v2(db);
}

// The stop is looked at first because the library's own text would not say why the statement
// ended.
std::string ConnectionState::message() const {
    if (stopped) return "a query ran too long and was stopped";
    return db ? sqlite3_errmsg(db) : "no database connection";
}

// These members are defined here because the header only declares ConnectionState, and unique_ptr
// needs the complete type to delete it.
Connection::Connection() = default;
Connection::Connection(std::unique_ptr<ConnectionState> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

// sqlite3_close fails when statements of the connection are still unfinalized. The handle then
// stays open, so the caller may finish them and call again.
std::optional<std::string> Connection::close() {
    if (!state_ || !state_->db) return std::nullopt;
    const int rc = sqlite3_close(state_->db);
    if (rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(state_->db);
        return message;  // the handle stays and is closed with the state
    }
    // The pointer is cleared before the state goes, or ~ConnectionState would close the same
    // handle a second time.
    state_->db = nullptr;
    state_.reset();
    return std::nullopt;
}

// Ownership is given up before the delete, so a second call does nothing. The error_code overload
// keeps a failed delete from throwing out of a noexcept function.
void TempFile::remove_owned() noexcept {
    if (!owned_) return;
    owned_ = false;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

DataError sqlite_error(std::string_view message) {
    return DataError::message("GeoPackage: " + std::string(message));
}

// For "/data/roads.gpkg" the text names "roads.gpkg-journal". A path with no file name, such as
// one ending in a slash, falls back to "a journal".
std::string unfinished_write_text(std::string_view path) {
    std::string journal = base::text::decode_lossy(std::filesystem::path(path).filename().string());
    journal = journal.empty() ? std::string("a journal") : journal + "-journal";
    return "the file has an unfinished write (" + journal +
           " beside it, left by a program that stopped while writing): open it once in a program "
           "that may write "
           "to it, such as sqlite3, which rolls that write back; removing the journal instead "
           "would leave the file "
           "damaged";
}

std::variant<Connection, DataError> open_connection(const std::string& path, int flags) {
    // The path goes to SQLite as a C string, so a NUL inside it would cut it short and a different
    // file would be opened.
    if (!base::text::is_valid_utf8(path) || path.find('\0') != std::string::npos)
        return sqlite_error("the path is not valid text");
    auto state = std::make_unique<ConnectionState>();
    state->budget = step_budget();
    // The qualified call is another function than the getter passed to it: it takes the base limit
    // and the file's size and gives this connection's limit.
    state->time_limit = data::query_time_limit(query_time_limit(), size_of_file(path));
    const int rc = sqlite3_open_v2(path.c_str(), &state->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when the open fails, and its message is the more
        // exact one; the handle is null when it could not be allocated. The text is copied before
        // `state` goes out of scope and closes the handle.
        std::string message = state->db ? sqlite3_errmsg(state->db) : sqlite3_errstr(rc);
        return sqlite_error(message);
    }
    sqlite3_extended_result_codes(state->db, 1);
    sqlite3_limit(state->db, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    // The handler keeps the raw address of the state. Moving a Connection moves only the
    // unique_ptr, so the address holds for as long as the handle is open.
    sqlite3_progress_handler(state->db, kProgressInterval, on_progress, state.get());
    return Connection(std::move(state));
}

// The length is passed because a string_view need not end in NUL. A failed prepare leaves `stmt_`
// null and its reason on the connection, so callers should read the error before they run another
// statement there.
Statement::Statement(ConnectionState& connection, std::string_view sql) : connection_(connection) {
    connection_.arm();
    if (sqlite3_prepare_v2(connection_.db, sql.data(), static_cast<int>(sql.size()), &stmt_,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

// The storage class is tested before the value is fetched, because sqlite3_column_text would turn
// a number into text. None therefore means either another class or ill-formed UTF-8.
std::optional<std::string> Statement::text(int i) const {
    if (sqlite3_column_type(stmt_, i) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    const std::string_view v(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    if (!base::text::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::int64_t> Statement::integer(int i) const {
    if (sqlite3_column_type(stmt_, i) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(stmt_, i);
}

// Whole numbers are accepted too, since a coordinate such as a recorded extent may be stored as
// INTEGER. Beyond 2^53 the conversion can round.
std::optional<double> Statement::real(int i) const {
    const int type = sqlite3_column_type(stmt_, i);
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, i));
    if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, i);
    return std::nullopt;
}

// The span points into SQLite's own memory and ends with the next step, reset or finalize, so a
// caller that keeps the bytes must copy them.
std::optional<std::span<const std::uint8_t>> Statement::blob(int i) const {
    if (sqlite3_column_type(stmt_, i) != SQLITE_BLOB) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
    // SQLite gives a null pointer for a blob of length zero. The empty span keeps that apart from
    // none, which means the value is no blob.
    if (!p) return std::span<const std::uint8_t>();
    return std::span<const std::uint8_t>(p, n);
}

// Rows the SQL gives are discarded. The error text is chosen in order: the stop, then the message
// sqlite3_exec allocated, then the connection's last error.
std::optional<DataError> exec(ConnectionState& connection, const char* sql) {
    connection.arm();
    char* message = nullptr;
    if (sqlite3_exec(connection.db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return std::nullopt;
    std::string text = connection.stopped ? connection.message()
                       : message          ? std::string(message)
                                          : connection.message();
    // The message belongs to the caller of sqlite3_exec and has been copied by now; freeing null
    // does nothing.
    sqlite3_free(message);
    return sqlite_error(text);
}

// Rows whose name is not well-formed text are passed over. The names are copies, so they outlive
// the statement.
std::vector<std::string> feature_table_names(Statement& statement) {
    std::vector<std::string> names;
    while (statement.step() == SQLITE_ROW) {
        if (auto name = statement.text(0)) names.push_back(std::move(*name));
    }
    // The reset ends the read, so the statement holds no lock on the file while its owner goes on
    // to other queries.
    statement.reset();
    return names;
}

std::variant<std::vector<std::string>, DataError> list_feature_tables(Connection& connection) {
    if (!connection) return sqlite_error("no database connection");
    Statement statement(connection.state(),
                        "SELECT table_name FROM gpkg_geometry_columns ORDER BY table_name");
    if (!statement.ok())
        return DataError::message("not a GeoPackage: " + connection.state().message());
    std::vector<std::string> names = feature_table_names(statement);
    // The tables of rows without geometry, registered as attributes; a file
    // without the contents table simply has none.
    auto attributes = list_attribute_tables(connection);
    // std::unique only drops neighbours, so the sort has to come first: {b, d} with attributes {a,
    // b} gives {a, b, d}. The order matters to open_geopackage, which takes the first name when
    // none is asked for.
    if (!attributes.empty()) {
        names.insert(names.end(), attributes.begin(), attributes.end());
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
    }
    return names;
}

// The prepare fails when either table named in the query is missing, and that counts as no
// attribute tables, not as an error.
std::vector<std::string> list_attribute_tables(Connection& connection) {
    if (!connection) return {};
    Statement statement(connection.state(),
                        "SELECT table_name FROM gpkg_contents WHERE lower(data_type) = "
                        "'attributes' AND table_name NOT IN (SELECT table_name FROM "
                        "gpkg_geometry_columns) ORDER BY table_name");
    if (!statement.ok()) return {};
    return feature_table_names(statement);
}

namespace {

// A REAL that an Integer field keeps as Int: whole and below 9e15.
Value real_in_integer_field(double r) {
    // 3.0 gives Int 3, while 3.5 and 1e16 stay Float. The bound lies below 2^53, so the cast is
    // exact; NaN fails the first test and infinity the second.
    if (std::trunc(r) == r && std::fabs(r) < 9e15)
        return Value::integer(static_cast<std::int64_t>(r));
    return Value::real(r);
}

Value text_value(std::string_view bytes, FieldType type) {
    std::string text =
        base::text::is_valid_utf8(bytes) ? std::string(bytes) : base::text::decode_lossy(bytes);
    if (type == FieldType::Text) return Value::text(std::move(text));
    return Value::parse_typed(text, type);
}

// SQLite may store an INTEGER in a column of any declared type. In a Text field it stays Int and
// is not turned into text; in a Boolean field any value but 0, such as 2, is true.
Value integer_value(std::int64_t i, FieldType type) {
    switch (type) {
        case FieldType::Double:
            return Value::real(static_cast<double>(i));
        case FieldType::Boolean:
            return Value::boolean(i != 0);
        case FieldType::Integer:
        case FieldType::Text:
            break;
    }
    return Value::integer(i);
}

}  // namespace

namespace {

// Bytes travel as Base64 text, the one form a field keeps them in; in a
// field of another type a BLOB says nothing.
Value blob_value(std::span<const std::uint8_t> bytes, FieldType type) {
    if (type != FieldType::Text) return Value::null();
    return Value::text(base::base64_encode(bytes));
}

}  // namespace

// The cell only borrows `stored.bytes`; cell_value builds its own string from them before it
// returns.
Value column_value(const StoredValue& stored, FieldType type) {
    return cell_value(
        Cell{stored.type, stored.integer, stored.real, base::text::as_bytes(stored.bytes)}, type);
}

// A cell's bytes are a view into SQLite's memory and hold only until the statement moves on, which
// is why scan_whole copies them into its batch.
Cell cell_at(sqlite3_stmt* stmt, int i, bool binary) {
    Cell cell;
    const auto bytes_of = [&](const void* p) {
        // The size is read after the pointer was fetched: fetching text may convert its encoding,
        // and the size must be that of the converted form.
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        return p ? std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p), n)
                 : std::span<const std::uint8_t>();
    };
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            cell.type = StoredValue::Class::Integer;
            cell.integer = sqlite3_column_int64(stmt, i);
            break;
        case SQLITE_FLOAT:
            cell.type = StoredValue::Class::Real;
            cell.real = sqlite3_column_double(stmt, i);
            break;
        case SQLITE_TEXT:
            cell.type = StoredValue::Class::Text;
            // sqlite3_column_text converts to UTF-8, sqlite3_column_blob does not. In a UTF-16LE
            // database the text "A" gives the bytes 41 00 when `binary` is set and 41 otherwise.
            cell.bytes = bytes_of(binary ? sqlite3_column_blob(stmt, i)
                                         : static_cast<const void*>(sqlite3_column_text(stmt, i)));
            break;
        case SQLITE_BLOB:
            cell.type = StoredValue::Class::Blob;
            cell.bytes = bytes_of(sqlite3_column_blob(stmt, i));
            break;
        default:
            break;
    }
    return cell;
}

Value cell_value(const Cell& cell, FieldType type) {
    switch (cell.type) {
        case StoredValue::Class::Integer:
            return integer_value(cell.integer, type);
        case StoredValue::Class::Real:
            // Only an Integer field looks at whether a REAL is whole; in Boolean and Text fields
            // it stays Float.
            return type == FieldType::Integer ? real_in_integer_field(cell.real)
                                              : Value::real(cell.real);
        case StoredValue::Class::Text:
            return text_value(std::string_view(reinterpret_cast<const char*>(cell.bytes.data()),
                                               cell.bytes.size()),
                              type);
        case StoredValue::Class::Blob:
            return blob_value(cell.bytes, type);
        case StoredValue::Class::Null:
            break;
    }
    return Value::null();
}

// TEXT in a BLOB column is encoded like a blob, so "abc" gives "YWJj" and a reader of the field
// meets one form. Numbers keep their own kind.
Value binary_cell_value(const Cell& cell) {
    // Both give their bytes as they are stored.
    if (cell.type == StoredValue::Class::Blob || cell.type == StoredValue::Class::Text)
        return blob_value(cell.bytes, FieldType::Text);
    return cell_value(cell, FieldType::Text);
}

Value column_value_at(sqlite3_stmt* stmt, int i, FieldType type) {
    return cell_value(cell_at(stmt, i, false), type);
}

Value binary_value_at(sqlite3_stmt* stmt, int i) {
    return binary_cell_value(cell_at(stmt, i, true));
}

namespace {

// Building the number by shifts makes the result independent of the machine's byte order, and `p`
// need not be aligned. In big-endian input the first byte is shifted by 56, in little-endian input
// by 0. The caller must have checked that 8 bytes are there.
double read_f64(const std::uint8_t* p, bool little) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) {
        const unsigned shift =
            little ? 8u * static_cast<unsigned>(k) : 8u * static_cast<unsigned>(7 - k);
        bits |= std::uint64_t{p[k]} << shift;
    }
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

std::optional<geom::Extent> GpkgHeader::envelope() const {
    if (status != Status::Envelope) return std::nullopt;
    return geom::Extent{min_x, min_y, max_x, max_y};
}

// The status starts as Unusable, so a bare early return rejects the blob. The length is tested
// before each part is read, because the blob may end anywhere.
GpkgHeader geometry_header(std::span<const std::uint8_t> blob) {
    GpkgHeader h;
    if (blob.size() < 2) return h;
    if (blob[0] != 'G' || blob[1] != 'P') {
        h.status = GpkgHeader::Status::NoEnvelope;
        h.wkb = blob;
        return h;
    }
    if (blob.size() < 4) return h;
    const std::uint8_t flags = blob[3];
    // Indexed by the envelope code: 8 fixed bytes plus an envelope of 0, 4, 6, 6 or 8 doubles.
    // Flags of 0x03 mean little-endian with code 1, so the header takes 8 + 32 = 40 bytes and the
    // WKB starts at byte 40.
    static constexpr std::size_t kHeaderBytes[] = {8, 40, 56, 56, 72};
    const unsigned code = (flags >> 1) & 0x7;
    // This has to come before the lookup: the three bits can hold up to 7, but the table ends at
    // index 4.
    if (code > 4 || (flags & 0x10) != 0) return h;
    const std::size_t header = kHeaderBytes[code];
    if (blob.size() < header) return h;
    h.status = GpkgHeader::Status::NoEnvelope;
    h.wkb = blob.subspan(header);
    if (code == 0) return h;
    const bool little = (flags & 0x01) != 0;
    // The first 32 bytes of the envelope hold x and y for codes 1 to 4; further ranges, if any,
    // come after them and are not read.
    const std::uint8_t* e = blob.data() + 8;
    h.min_x = read_f64(e, little);
    h.max_x = read_f64(e + 8, little);
    h.min_y = read_f64(e + 16, little);
    h.max_y = read_f64(e + 24, little);
    // An envelope out of order only costs the quick rejection by box: the status stays NoEnvelope
    // and the WKB is still decoded.
    if (h.min_x <= h.max_x && h.min_y <= h.max_y) h.status = GpkgHeader::Status::Envelope;
    return h;
}

}  // namespace orvella::data::gpkg

namespace orvella::data {

std::variant<gpkg::Connection, DataError> open_sqlite_readonly(const std::string& path) {
    // NOMUTEX turns off the library's own locking of the connection, so callers must keep to one
    // thread at a time, as GeoPackageSource does by holding its mutex for a whole query.
    auto opened = gpkg::open_connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (auto* e = std::get_if<DataError>(&opened)) return std::move(*e);
    gpkg::Connection& c = std::get<gpkg::Connection>(opened);
    sqlite3* db = c.state().db;
    // The file is not ours: its schema may not call application functions
    // and its bytes may not be able to corrupt the reader. Failures of these
    // settings leave the library's defaults.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    (void)gpkg::exec(c.state(), "PRAGMA cache_size = -65536; PRAGMA query_only = ON;");
    // The first read takes the file's shared lock, where the library finds a
    // hot journal. Rolling it back needs a writing connection, which a reader
    // of files from outside never is; the journal belongs to the user's data
    // and stays as it is. Other failures here are told by the queries after.
    if (gpkg::exec(c.state(), "PRAGMA schema_version;") &&
        sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK)
        return gpkg::sqlite_error(gpkg::unfinished_write_text(path));
    return opened;
}

}  // namespace orvella::data
