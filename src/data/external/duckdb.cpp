/*
 * Runs the duckdb command-line program to list tables, preview queries and convert query results
 * into Parquet files in a cache folder. An operation gets the cache folder and a Runner, builds a
 * preamble that loads extensions and attaches the database as src, and hands it with a query to
 * run_script, which has DuckDB write the rows to a temporary JSON file and reads them back.
 * materialize splits a result into one Parquet file per geometry dimension. open_table adds reuse
 * for database files: a key file, written after the conversion is complete, names the parts that
 * belong to a given state of the database.
 */
#include "data/external/duckdb.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/json.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/db/hide.hpp"
#include "data/db/session_passwords.hpp"
#include "data/db/sql.hpp"
#include "data/external/duckdb_internal.hpp"
#include "data/external/format.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"

namespace orvella::data {

// The schema is left out for main: roads in main reads "roads", in geo it reads "geo.roads".
// find_table compares names with this form.
std::string TableRef::display_name() const {
    if (schema == "main") return table;
    return schema + "." + table;
}

namespace duckdb {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Numbers the rows files and the conversions of this process.
std::atomic<std::uint64_t> g_row_files{0};
std::atomic<std::uint64_t> g_conversions{0};

// Key files hold a path, two names and a few lines.
constexpr std::uint64_t kMaxKeyFileBytes = 1ull << 20;

// Paths reach scripts only after a UTF-8 check (the cache folder in
// bridge_cache_folder, a database in preamble), so nothing is replaced here.
std::string displayed(const fs::path& path) {
    return base::text::decode_lossy(path.native());
}

DataError not_utf8(const fs::path& path) {
    return DataError::message(displayed(path) + ": the path is not valid UTF-8");
}

// Paths go through the same quoting as other text, so a quote in a folder name cannot end the
// literal early.
std::string path_literal(const fs::path& path) {
    return quote_literal(displayed(path));
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

DataError no_cache_folder() {
    return DataError::message(kNoCacheFolder);
}
// A missing program and a MySQL or SQL Server target are reported as an unsupported file type, not
// as a plain message, so callers can tell them from a failed query.
DataError program_missing() {
    return DataError::unsupported_file_type(kMissing);
}
DataError not_for_mysql() {
    return DataError::unsupported_file_type(kNotForMysql);
}

// Removes a file or link, never following it; failures are of no interest.
void remove_quietly(const fs::path& path) {
    // The error_code form does not throw on file system errors, which matters because destructors
    // call this.
    std::error_code ec;
    fs::remove(path, ec);
}

// True for an empty text too, so the caller must check the length itself.
bool all_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return base::text::hex_digit(c) >= 0; });
}

bool is_family_name(std::string_view s) {
    return is_kind_name(kLayerKinds, s);
}

// Takes "{digits}." off the front of `s`.
bool take_number_dot(std::string_view& s) {
    std::size_t i = 0;
    while (i < s.size() && base::text::is_ascii_digit(s[i])) ++i;
    // Without a digit, or without a dot after the digits, `s` is left as it was. "41.7.rows"
    // becomes "7.rows".
    if (i == 0 || i >= s.size() || s[i] != '.') return false;
    s.remove_prefix(i + 1);
    return true;
}

// A missing member, a null or a value that is not a string gives nullopt, and the row parsers then
// drop the whole row.
std::optional<std::string> text_member(const json& row, const char* name) {
    if (!row.is_object()) return std::nullopt;
    const auto it = row.find(name);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Feeds the hash that names a conversion. The wrapping words keep a missing target apart from a
// target with any address.
std::string target_text(const std::optional<db::SourceKind>& target) {
    if (!target) return "None";
    return "Some(" + target->address() + ")";
}

// A clock set before 1970 would give a negative count, which is taken as 0.
std::uint64_t now_nanos() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Removes terminal escape sequences: an ESC and everything up to and
// including the next ASCII letter.
std::string without_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\x1b') {
            out += text[i];
            continue;
        }
        // Steps over the ESC, then up to the next letter, which the outer loop's own increment
        // skips. ESC[31mError leaves "Error"; an ESC with no letter after it drops the rest of the
        // text.
        ++i;
        while (i < text.size() && !base::text::is_ascii_letter(text[i])) ++i;
    }
    return out;
}

// The command's password for a PostgreSQL target, kept under the text the
// connection carries.
std::optional<std::string> postgres_password(const db::SourceKind& target) {
    const auto* pg = std::get_if<db::SourceKind::Postgres>(&target.kind);
    if (pg == nullptr) return std::nullopt;
    return db::SessionPasswords::get(target.password_key());
}

// Deletes the temporary parts of one conversion on every way out, and the
// finished parts too when the conversion did not complete.
struct PartFiles {
    std::vector<fs::path> temp;
    std::vector<fs::path> finished;
    bool done = false;
    // A part that was renamed no longer exists under its temporary name, so removing the temporary
    // names after success does nothing to it.
    ~PartFiles() {
        for (const auto& p : temp) remove_quietly(p);
        if (!done)
            for (const auto& p : finished) remove_quietly(p);
    }
};

// Covers the early returns of run_script, so the rows file goes away after a failed run as well as
// after a read one.
struct RemoveOnExit {
    fs::path path;
    ~RemoveOnExit() { remove_quietly(path); }
};

}  // namespace

// ---- text pieces -------------------------------------------------------------

namespace {

// The text between two `quote` characters, each one inside doubled.
std::string quoted(std::string_view text, char quote) {
    std::string out(1, quote);
    for (char c : text) {
        if (c == quote) out += quote;
        out += c;
    }
    out += quote;
    return out;
}

}  // namespace

// Makes an SQL string literal: O'Hare becomes 'O''Hare'. User queries, paths and connection texts
// enter a script through this.
std::string quote_literal(std::string_view text) {
    return quoted(text, '\'');
}

base::Outcome<std::string, DataError> check_query(std::string_view query) {
    // Trailing semicolons and the blanks between them are all taken off, so
    // that a text of nothing but blanks and semicolons counts as empty.
    std::string_view q = base::text::trim(query);
    // Semicolons and blanks may alternate, so both are stripped until the length stops changing:
    // "SELECT 1 ; ;" loses one semicolon and one blank per pass and ends as "SELECT 1". A
    // semicolon left at the end would break the places where the query is put inside another.
    for (;;) {
        const std::size_t before = q.size();
        while (!q.empty() && q.back() == ';') q.remove_suffix(1);
        q = base::text::trim_end(q);
        if (q.size() == before) break;
    }
    if (q.empty()) return DataError::message("the query is empty");
    // Measured in bytes and after trimming, so trailing blanks and semicolons do not count.
    if (q.size() > kMaxQueryBytes)
        return DataError::message("the query is longer than " + std::to_string(kMaxQueryBytes) +
                                  " characters");
    // The script travels as a command-line argument, and such an argument ends at its first NUL.
    if (q.find('\0') != std::string_view::npos)
        return DataError::message("the query holds a NUL character");
    return std::string(q);
}

// Recognises the names given to key files, finished parts, rows files and temporary parts. The
// cache is pruned by this test and key files are checked with it, so a change to a name built in
// run_script, materialize or temp_result_path must be made here too; otherwise leftovers would
// stay and cached parts would be refused.
bool is_cache_file_name(std::string_view name) {
    // A name starts with 16 hex digits and a dot, 17 characters, before the part that tells the
    // forms apart. init.sql fails here and so is not pruned.
    if (name.size() < 17 || !all_hex(name.substr(0, 16)) || name[16] != '.') return false;
    std::string_view rest = name.substr(17);
    if (rest == "key") return true;
    for (std::string_view family : kFamilyNames)
        if (rest.size() == family.size() + 8 && rest.starts_with(family) &&
            rest.ends_with(".parquet"))
            return true;
    if (!take_number_dot(rest)) return false;
    // A copy, because the rows form and the temporary part form both go on from this point. For
    // "41.7.rows.tmp.json" it holds "7.rows.tmp.json", and the text after the digit is compared as
    // a whole.
    std::string_view after = rest;
    // digits "." digits ".rows.tmp.json"
    {
        std::size_t i = 0;
        while (i < after.size() && base::text::is_ascii_digit(after[i])) ++i;
        if (i > 0 && after.substr(i) == ".rows.tmp.json") return true;
    }
    // digits "." digits "." family ".tmp.parquet"
    if (!take_number_dot(rest)) return false;
    if (!rest.ends_with(".tmp.parquet")) return false;
    // 12 is the length of ".tmp.parquet"; what stands before it must be exactly a family name.
    return is_family_name(rest.substr(0, rest.size() - 12));
}

// Columns of these types are copied unchanged by select_list, and others are cast to text. The
// names are compared whole, so a list type such as INTEGER[] is not plain, while DECIMAL is
// accepted with its parameters, as in DECIMAL(18,3).
bool is_plain_column_type(std::string_view type) {
    static constexpr std::array<std::string_view, 11> kPlain{
        "BOOLEAN",   "TINYINT",  "SMALLINT", "INTEGER", "BIGINT", "UTINYINT",
        "USMALLINT", "UINTEGER", "FLOAT",    "DOUBLE",  "VARCHAR"};
    if (std::find(kPlain.begin(), kPlain.end(), type) != kPlain.end()) return true;
    return type.starts_with("DECIMAL(");
}

// Accepts the bare type and one with a parameter, such as GEOMETRY('EPSG:3857'), but not a list of
// geometries.
bool is_geometry_type(std::string_view type) {
    return type == "GEOMETRY" || type.starts_with("GEOMETRY(");
}

// The enum's value is the index into kFamilyNames, so the two must keep the same order.
std::string_view kind_name(LayerKind kind) {
    return kFamilyNames[static_cast<std::size_t>(kind)];
}

// A number above 2 gives Polygons instead of reading past the table.
LayerKind kind_of_family(std::uint8_t family) {
    return family < 3 ? kLayerKinds[family] : LayerKind::Polygons;
}

// The first geometry column becomes the layer's geometry; select_list turns later ones into text.
std::optional<std::size_t> find_geometry_column(std::span<const Column> columns) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (is_geometry_type(columns[i].second)) return i;
    return std::nullopt;
}

// Compares exactly, so a caller that wants case ignored must pass names already lower-cased, as
// materialize does.
bool has_dim_column(std::span<const std::string> names) {
    return std::find(names.begin(), names.end(), kDimColumn) != names.end();
}

bool is_kind_name(std::span<const LayerKind> kinds, std::string_view text) {
    return std::any_of(kinds.begin(), kinds.end(),
                       [&](LayerKind k) { return kind_name(k) == text; });
}

// DuckDB accepts a query that starts with FROM and reads it as SELECT *, so this text alone serves
// as the query of open_table. Both names are quoted, which keeps case, blanks and keywords in them
// intact.
std::string from_clause(std::string_view schema, std::string_view table) {
    return "FROM \"" + sql::quote(schema, '"', "\"\"") + "\".\"" + sql::quote(table, '"', "\"\"") +
           "\"";
}

fs::path temp_result_path(const fs::path& folder, std::string_view key, std::uint64_t number,
                          LayerKind kind) {
    // The process id keeps processes that share the cache folder apart, and the number keeps
    // conversions within one process apart.
    return folder / (std::string(key) + "." + std::to_string(::getpid()) + "." +
                     std::to_string(number) + "." + std::string(kind_name(kind)) + ".tmp.parquet");
}

// Gives one item per column, in the same order and under the same name, so the result keeps the
// shape of the query. `expression` replaces the chosen geometry column, reduced to two dimensions.
std::vector<std::string> select_list(const std::vector<Column>& columns,
                                     std::optional<std::size_t> geometry,
                                     std::string_view expression) {
    std::vector<std::string> items;
    items.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string q = sql::quote_identifier(columns[i].first);
        const std::string& type = columns[i].second;
        // Tested before the type, because the chosen column is a geometry too and would otherwise
        // be turned into text.
        if (geometry && *geometry == i)
            items.push_back("ST_Force2D(" + std::string(expression) + ") AS " + q);
        else if (is_geometry_type(type))
            items.push_back("ST_AsText(" + q + ") AS " + q);
        else if (is_plain_column_type(type))
            items.push_back(q);
        else
            items.push_back("CAST(" + q + " AS VARCHAR) AS " + q);
    }
    return items;
}

// Shapes columns for a JSON preview: long texts and geometries are cut to kPreviewTextChars so
// that wide values do not fill the result. The items are aliased by number rather than by name,
// and result_rows finds them as c0, c1 and so on, so repeated column names do not collide.
std::vector<std::string> preview_expressions(const std::vector<Column>& columns,
                                             std::size_t first) {
    static constexpr std::array<std::string_view, 8> kAsIs{
        "SMALLINT", "UTINYINT", "UINTEGER", "BIGINT", "BOOLEAN", "TINYINT", "INTEGER", "USMALLINT"};
    const std::string cut = std::to_string(kPreviewTextChars);
    std::vector<std::string> items;
    items.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string q = sql::quote_identifier(columns[i].first);
        const std::string& type = columns[i].second;
        std::string e;
        if (std::find(kAsIs.begin(), kAsIs.end(), type) != kAsIs.end())
            e = q;
        else if (type == "DOUBLE" || type == "FLOAT")
            e = "CASE WHEN isfinite(" + q + ") THEN " + q + " END";
        else if (is_geometry_type(type))
            e = "left(ST_AsText(" + q + "), " + cut + ")";
        else
            e = "left(CAST(" + q + " AS VARCHAR), " + cut + ")";
        items.push_back(std::move(e));
    }
    return sql::select_aliases(items, first);
}

// The paths come in the order of `families`. materialize asks for 0, 1, 2 and relies on index f
// being the file of family f.
std::vector<fs::path> part_file_paths(const fs::path& folder, std::string_view stem,
                                      std::uint64_t sequence,
                                      const std::vector<std::uint8_t>& families) {
    std::vector<fs::path> out;
    out.reserve(families.size());
    for (std::uint8_t f : families)
        out.push_back(temp_result_path(folder, stem, sequence, kind_of_family(f)));
    return out;
}

std::string bad_crs_text(std::string_view crs) {
    return "crs '" + base::text::quoted_prefix(crs) + "': give a code such as EPSG:2263";
}

// Allows 1 to 64 letters, digits, dots, underscores and colons. EPSG:2263 passes, while a PROJ
// string with "+" or blanks is refused.
bool is_crs_code(std::string_view crs) {
    if (crs.empty() || crs.size() > 64) return false;
    return std::all_of(crs.begin(), crs.end(), [](char c) {
        return base::text::is_ascii_letter(c) || base::text::is_ascii_digit(c) || c == '.' ||
               c == '_' || c == ':';
    });
}

// Builds the statements that come before each query. The order matters: extensions are loaded and
// the database attached first, because after the confining settings DuckDB refuses outside files
// and further changes of configuration.
base::Outcome<std::string, DataError> preamble(const fs::path& cache,
                                               const std::optional<db::SourceKind>& target,
                                               bool confine) {
    std::string s =
        "INSTALL spatial; LOAD spatial; SET geometry_always_xy = true; SET enable_progress_bar = "
        "false;";
    if (target) {
        if (target->is_mysql_or_sqlserver()) return not_for_mysql();
        if (const auto* pg = std::get_if<db::SourceKind::Postgres>(&target->kind)) {
            // USE src lets queries name tables without the database. The listings look for the
            // name src, so the alias must not change alone.
            s += " INSTALL postgres; LOAD postgres; ATTACH " + quote_literal(pg->text) +
                 " AS src (TYPE postgres, READ_ONLY); USE src;";
        } else if (const auto* file = std::get_if<db::SourceKind::File>(&target->kind)) {
            const fs::path absolute = absolute_source(fs::path(file->path));
            if (!base::text::is_valid_utf8(absolute.native())) return not_utf8(absolute);
            std::error_code ec;
            // Checked before DuckDB runs, so a missing file or a folder gives a short message with
            // the path as it was given.
            if (!fs::is_regular_file(absolute, ec))
                return DataError::message(file->path + ": no such database");
            s += " ATTACH " + path_literal(absolute) + " AS src (READ_ONLY); USE src;";
        }
    }
    if (confine) {
        // The cache folder stays open because the rows, the parts and the spill files are written
        // there. allowed_directories has to be set while external access is still on, and the lock
        // comes last because it blocks later SET statements.
        s += " SET allowed_directories = [" + quote_literal(displayed(cache) + "/") +
             "]; SET enable_external_access = false; SET lock_configuration = true;";
    }
    return s;
}

// Builds the SELECT that brings the geometry to longitude and latitude and adds a helper column
// with its dimension. `relation` is put in as SQL, so it must already be a finished table
// expression.
base::Outcome<GeometrySelect, DataError> geometry_select(const std::vector<Column>& columns,
                                                         const std::optional<std::string>& crs,
                                                         std::string_view relation) {
    const std::optional<std::size_t> index = find_geometry_column(columns);
    if (!index)
        return DataError::message(
            "the query returns no geometry column: select one (such as ST_Point(lon, lat) AS "
            "geom)");
    const std::string& name = columns[*index].first;
    const std::string& type = columns[*index].second;
    const std::string g = sql::quote_identifier(name);

    // The system a type such as GEOMETRY('EPSG:3857') declares.
    std::string declared;
    // The 12 characters around the code are GEOMETRY(' in front and ') behind.
    // GEOMETRY('EPSG:3857') has 21, so 9 are taken from position 10: EPSG:3857.
    if (type.size() >= 12 && type.starts_with("GEOMETRY('") && type.ends_with("')"))
        declared = type.substr(10, type.size() - 12);

    std::string e;
    // A system given by the caller wins over the one the type declares; the cast to plain GEOMETRY
    // removes the declared one first. A declared system is converted unless it is already
    // longitude/latitude.
    if (crs)
        e = "ST_Transform(" + g + "::GEOMETRY, " + quote_literal(*crs) + ", 'EPSG:4326')";
    else if (!declared.empty() && (base::text::eq_ignore_ascii_case(declared, "OGC:CRS84") ||
                                   base::text::eq_ignore_ascii_case(declared, "EPSG:4326")))
        e = g;
    else if (!declared.empty())
        e = "ST_Transform(" + g + ", 'EPSG:4326')";
    else
        e = g;  // taken as longitude/latitude

    GeometrySelect out;
    // The outer SELECT sees the geometry under its old name but already converted, so the
    // dimension is that of the stored shape: 0 for points, 1 for lines, 2 for polygons.
    out.select = "SELECT *, ST_Dimension(" + g + ") AS " + std::string(kDimColumn) +
                 " FROM (SELECT " + join(select_list(columns, index, e), ", ") + " FROM " +
                 std::string(relation) + ")";
    out.geometry = name;
    return out;
}

// ---- error output -------------------------------------------------------------

std::vector<std::string> output_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = base::text::trim(text.substr(start, end - start));
        if (!line.empty()) out.emplace_back(line);
        start = end + 1;
    }
    return out;
}

std::vector<std::string> error_excerpt(const std::vector<std::string>& lines, std::size_t start) {
    std::vector<std::string> out;
    // Takes at most three lines and stops at "LINE ", where DuckDB starts to quote the script,
    // which is mostly text the user did not write.
    for (std::size_t i = start; i < lines.size() && out.size() < 3; ++i) {
        if (lines[i].starts_with("LINE ")) break;
        out.push_back(lines[i]);
    }
    return out;
}

// Starts at the first line that contains "Error", or at the first line if there is none, which
// skips notices printed before it. When no text is left the exit code is reported, so the message
// is not empty.
std::string failure_text(std::string_view err, std::int32_t exit_code) {
    const std::vector<std::string> lines =
        output_lines(without_escapes(base::text::decode_lossy(err)));
    std::size_t start = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("Error") != std::string::npos) {
            start = i;
            break;
        }
    const std::string excerpt = join(error_excerpt(lines, start), " ");
    if (excerpt.empty()) return "DuckDB: duckdb failed (" + std::to_string(exit_code) + ")";
    return "DuckDB: " + excerpt;
}

// ---- result rows --------------------------------------------------------------

std::vector<std::vector<json>> result_rows(json&& result, std::size_t columns) {
    std::vector<std::vector<json>> out;
    if (!result.is_array()) return out;
    out.reserve(result.size());
    for (json& row : result) {
        std::vector<json> values(columns);
        if (row.is_object())
            for (std::size_t i = 0; i < columns; ++i)
                if (const auto it = row.find("c" + std::to_string(i)); it != row.end())
                    values[i] = std::move(*it);
        out.push_back(std::move(values));
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> parse_table_row(const json& row) {
    auto schema = text_member(row, "schema_name");
    auto table = text_member(row, "table_name");
    if (!schema || !table) return std::nullopt;
    return std::pair{std::move(*schema), std::move(*table)};
}

// Reads a row of DESCRIBE output; a row without both texts is dropped by column_rows.
std::optional<std::pair<std::string, std::string>> parse_column_row(const json& row) {
    auto name = text_member(row, "column_name");
    auto type = text_member(row, "column_type");
    if (!name || !type) return std::nullopt;
    return std::pair{std::move(*name), std::move(*type)};
}

std::optional<ColumnRef> parse_column_ref(const json& row) {
    auto schema = text_member(row, "schema_name");
    auto table = text_member(row, "table_name");
    auto column = text_member(row, "column_name");
    if (!schema || !table || !column) return std::nullopt;
    return ColumnRef{std::move(*schema), std::move(*table), std::move(*column)};
}

std::optional<std::pair<std::string, std::string>> parse_table_column_row(const json& row) {
    auto ref = parse_column_ref(row);
    if (!ref) return std::nullopt;
    // Pairs the column with the table's display name, so tables in main appear without their
    // schema.
    return std::pair{TableRef{ref->schema, ref->table}.display_name(), std::move(ref->column)};
}

std::vector<std::pair<std::string, std::string>> table_rows(const json& result) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!result.is_array()) return out;
    for (const json& row : result)
        if (auto r = parse_table_row(row)) out.push_back(std::move(*r));
    return out;
}

std::vector<Column> column_rows(const json& result, std::optional<std::size_t> limit) {
    std::vector<Column> out;
    if (!result.is_array()) return out;
    for (const json& row : result) {
        // The limit counts accepted columns, not rows read, and is tested before a row is parsed.
        // Without a limit, columns are taken to the end.
        if (limit && out.size() >= *limit) break;
        if (auto r = parse_column_row(row)) out.push_back(std::move(*r));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> table_column_rows(const json& result) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!result.is_array()) return out;
    for (const json& row : result)
        if (auto r = parse_table_column_row(row)) out.push_back(std::move(*r));
    return out;
}

// ---- running ------------------------------------------------------------------

base::Outcome<fs::path, DataError> bridge_cache_folder() {
    // The operations ask for the folder before anything else, so a missing cache folder is
    // reported ahead of other problems.
    auto folder = cache_folder(kCacheVariable, "duckdb");
    if (!folder) return no_cache_folder();
    // Scripts name paths in quoted UTF-8 literals: a path that isn't valid
    // UTF-8 would be quoted as another path.
    if (!base::text::is_valid_utf8(folder->native())) return not_utf8(*folder);
    return std::move(*folder);
}

base::Outcome<Runner, DataError> prepare_runner(const fs::path& cache) {
    // The program is looked for first, so that no folder is created when duckdb is not installed.
    auto program = find_program(kBinVariable, "duckdb");
    if (!program) return program_missing();
    if (auto failed = prepare_cache_folder(cache)) return *failed;
    // The init file is empty on purpose: with -init DuckDB reads this file instead of the user's
    // own .duckdbrc, whose settings could change the results or the output.
    Runner out{std::move(*program), cache, cache / "init.sql"};
    if (!is_regular_cache_file(out.init)) {
        auto written = base::write_atomic(out.init, "");
        if (!written) return DataError::io(written.error());
    }
    return out;
}

// Runs the preamble and then one query whose rows DuckDB writes as a JSON array to a file, which
// is read back up to `cap` bytes. Going through a file keeps the rows apart from whatever the
// program prints. `preamble` may hold further statements, such as the table and the COPY commands
// of materialize; they run before the query.
base::Outcome<json, DataError> run_script(const Runner& runner, std::string_view preamble,
                                          const std::optional<db::SourceKind>& target,
                                          std::string_view query, std::uint64_t limit_seconds,
                                          std::uint64_t cap) {
    // Tells apart runs of the same query in this process, whose hash and process id are equal.
    // Relaxed order is enough because only the uniqueness of the number matters.
    const std::uint64_t n = g_row_files.fetch_add(1, std::memory_order_relaxed);
    const fs::path rows = runner.cache / (fnv1a_hex(query) + "." + std::to_string(::getpid()) +
                                          "." + std::to_string(n) + ".rows.tmp.json");
    const auto script_for = [&](const fs::path& spill) {
        // Comes before the preamble because a confined preamble ends by locking the configuration,
        // after which temp_directory could not be set.
        std::string script = "SET temp_directory = " + path_literal(spill) + "; ";
        script += preamble;
        script += " COPY (";
        script += query;
        script += ") TO " + path_literal(rows) + " (FORMAT json, ARRAY true);";
        return script;
    };
    // Measured before anything is made: the spill folder's name has the
    // pattern's length.
    if (script_for(runner.cache / "spill-XXXXXX").size() > kMaxScriptBytes)
        return DataError::message(
            "the query's table has too many columns to convert: its DuckDB script is longer than " +
            std::to_string(kMaxScriptBytes) + " bytes");

    // Nothing may stand at the name before the run (a link there would have
    // duckdb write through it), and nothing stays after it.
    remove_quietly(rows);
    const RemoveOnExit cleanup{rows};
    // A private spill folder, removed with everything in it however the run
    // ended, a time-out kill included.
    auto spill = PrivateFolder::make(runner.cache, "spill-");
    if (!spill) return spill.error();
    std::string script = script_for(spill->path());

    ProgramCommand command;
    command.program = runner.program;
    command.args = {"-init", runner.init.string(), "-c", std::move(script)};
    std::optional<std::string> password;
    if (target) password = postgres_password(*target);
    // The password goes through the environment, where the PostgreSQL client library looks for
    // PGPASSWORD, and so stays out of the script and the argument list.
    if (password) command.env.emplace_back("PGPASSWORD", *password);

    RunOptions options;
    options.limit_seconds = limit_seconds;
    options.display_name = "DuckDB";
    auto ran = ProgramRunner::run(command, options);
    if (!ran) return ran.error();
    if (ran->exit_code != 0) {
        const std::string_view err(reinterpret_cast<const char*>(ran->err.data()), ran->err.size());
        // DuckDB's words may quote the connection it was given.
        return db::error::hide_password(DataError::message(failure_text(err, ran->exit_code)),
                                        password.value_or(""));
    }
    auto bytes = read_cache_file(rows, cap);
    // A failed read has three causes told apart here: no file, a regular file over the limit, or
    // something else under that name. symlink_status does not follow links, so a broken link
    // counts as present.
    if (!bytes) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(rows, ec)))
            return DataError::io(displayed(rows) + ": DuckDB wrote no result file");
        if (is_regular_cache_file(rows))
            return DataError::message("DuckDB: the result is larger than its " +
                                      std::to_string(cap >> 20) + " MiB limit");
        return DataError::io(displayed(rows) + ": the DuckDB result is not a regular file");
    }
    auto parsed = base::json::parse(*bytes);
    if (!parsed) return DataError::message("DuckDB: unreadable result (" + parsed.error() + ")");
    return std::move(*parsed);
}

// ---- conversions --------------------------------------------------------------

base::Outcome<Described, DataError> describe(const Runner& runner, const QueryRequest& request,
                                             bool confine, std::optional<std::size_t> limit) {
    // Asks DuckDB for the names and types of the query's columns. The head and the relation are
    // returned with them, so the later run uses the same setup and the same query text.
    auto checked = check_query(request.query);
    if (!checked) return checked.error();
    auto head = preamble(runner.cache, request.database, confine);
    if (!head) return head.error();
    Described out;
    out.head = std::move(*head);
    // The user's query reaches DuckDB only as a literal.
    out.relation = "query(" + quote_literal(*checked) + ")";
    auto described =
        run_script(runner, out.head, request.database,
                   "SELECT column_name, column_type FROM (DESCRIBE FROM " + out.relation + ")",
                   kLongLimitSeconds, kListRowsBytes);
    if (!described) return described.error();
    out.columns = column_rows(*described, limit);
    return out;
}

// Converts a query into Parquet files, one per geometry dimension that has rows. They are written
// under temporary names and renamed after DuckDB has succeeded, and a failure on the way removes
// what was made.
base::Outcome<QueryParts, DataError> materialize(const Runner& runner, const QueryRequest& request,
                                                 bool confine) {
    // The code is checked before any script is built, and a wrong one costs no DuckDB run.
    if (request.crs && !is_crs_code(*request.crs))
        return DataError::message(bad_crs_text(*request.crs));
    prune_cache_folder(runner.cache, is_cache_file_name, kCacheMaxAgeSeconds, 0);
    auto described = describe(runner, request, confine, std::nullopt);
    if (!described) return described.error();
    const std::vector<Column>& columns = described->columns;
    const std::string& relation = described->relation;
    const fs::path& cache = runner.cache;
    // DuckDB compares names ignoring ASCII case, so a column __ORVELLA_DIM
    // would clash with the helper column as surely as __orvella_dim: the
    // names are compared folded.
    std::vector<std::string> folded;
    folded.reserve(columns.size());
    for (const auto& c : columns) folded.push_back(base::text::ascii_lowercase(c.first));
    if (has_dim_column(folded))
        return DataError::message("the query returns a column named " + std::string(kDimColumn));

    auto selected = geometry_select(columns, request.crs, relation);
    if (!selected) return selected.error();
    const std::string g = sql::quote_identifier(selected->geometry);
    // For a geometry column geom the box is called geom_bbox. If the query already returns a
    // column of that name, in any ASCII case, no box is added, since the file would hold the name
    // twice.
    const std::string bbox_name = selected->geometry + "_bbox";
    std::string bbox;
    if (std::none_of(columns.begin(), columns.end(), [&](const Column& c) {
            return base::text::eq_ignore_ascii_case(c.first, bbox_name);
        })) {
        bbox = ", struct_pack(xmin := ST_XMin(" + g + "), ymin := ST_YMin(" + g +
               "), xmax := ST_XMax(" + g + "), ymax := ST_YMax(" + g + ")) AS " +
               sql::quote_identifier(bbox_name);
    }

    const std::uint64_t m = g_conversions.fetch_add(1, std::memory_order_relaxed);
    // The time, the process id and the counter make the stem new for each conversion. A repeated
    // query therefore writes new files and leaves alone the parts that an earlier key file names.
    const std::string stem =
        fnv1a_hex(relation + "\n" + target_text(request.database) + "\n" +
                  optional_key_text(request.crs) + "\n" + std::to_string(now_nanos()) + "\n" +
                  std::to_string(::getpid()) + "\n" + std::to_string(m));

    PartFiles files;
    files.temp = part_file_paths(cache, stem, m, {0, 1, 2});
    for (const auto& p : files.temp) remove_quietly(p);

    // The result is stored in a temporary table, so the query runs once while three COPY
    // statements and the count read from it. All of them see the same rows, even if the source
    // changes meanwhile.
    std::string script = described->head + " CREATE TEMP TABLE r AS " + selected->select + ";";
    // Writes a file for each dimension, with or without rows, and leaves out the helper column.
    // Ordering along a Hilbert curve puts neighbouring shapes into the same row groups, so that
    // the boxes of a group cover a small area.
    for (std::uint8_t f = 0; f < 3; ++f) {
        script += " COPY (SELECT * EXCLUDE (" + std::string(kDimColumn) + ")" + bbox +
                  " FROM r WHERE " + std::string(kDimColumn) + " = " + std::to_string(f) +
                  " ORDER BY ST_Hilbert(" + g +
                  ", {'min_x': -180, 'min_y': -90, 'max_x': 180, 'max_y': 90}::BOX_2D)) TO " +
                  path_literal(files.temp[f]) + " (FORMAT parquet, ROW_GROUP_SIZE 16384);";
    }
    // The whole script goes in as the preamble and the count is its final query, so counts come
    // back only after the files have been written.
    auto counted = run_script(
        runner, script, request.database,
        "SELECT " + std::string(kDimColumn) + " AS dim, count(*)::BIGINT AS n FROM r GROUP BY ALL",
        kLongLimitSeconds, kCountRowsBytes);
    if (!counted) return counted.error();

    std::array<std::uint64_t, 3> counts{};
    std::uint64_t skipped = 0;
    if (counted->is_array()) {
        for (const json& row : *counted) {
            if (!row.is_object()) continue;
            std::uint64_t n = 0;
            if (const auto it = row.find("n"); it != row.end()) {
                if (it->is_number_unsigned())
                    n = it->get<std::uint64_t>();
                else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
                    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
            }
            std::optional<std::uint64_t> dim;
            if (const auto it = row.find("dim"); it != row.end() && it->is_number_integer()) {
                if (it->is_number_unsigned())
                    dim = it->get<std::uint64_t>();
                else if (it->get<std::int64_t>() >= 0)
                    dim = static_cast<std::uint64_t>(it->get<std::int64_t>());
            }
            // Dimensions 0 to 2 are counted for their part. A null dimension, which a missing
            // geometry gives, goes to skipped. Rows of 5 with dimension 0, 3 with 2 and 1 with
            // null give counts 5, 0, 3 and skipped 1. The sums stop at the largest value instead
            // of wrapping round.
            if (dim && *dim < 3 && n > 0)
                counts[*dim] = counts[*dim] > UINT64_MAX - n ? UINT64_MAX : counts[*dim] + n;
            else
                skipped = skipped > UINT64_MAX - n ? UINT64_MAX : skipped + n;
        }
    }

    QueryParts out;
    out.skipped = skipped;
    for (std::uint8_t f = 0; f < 3; ++f) {
        // A family without rows gets no part, and its empty temporary file is removed when `files`
        // goes out of scope.
        if (counts[f] == 0) continue;
        ResultPart part;
        part.path = cache / (stem + "." + std::string(kFamilyNames[f]) + ".parquet");
        part.count = counts[f];
        part.family = f;
        out.parts.push_back(std::move(part));
    }
    // An empty result and one whose rows all lack a geometry get different messages.
    if (out.parts.empty()) {
        if (skipped > 0)
            return DataError::message("none of the query's " + std::to_string(skipped) +
                                      " rows has a geometry");
        return DataError::message(kNoRows);
    }
    for (const auto& part : out.parts) {
        std::error_code ec;
        // Source and target lie in the same folder, so a rename does not copy data and readers do
        // not see a half-written part.
        fs::rename(files.temp[part.family], part.path, ec);
        if (ec) return DataError::io(displayed(part.path) + ": " + ec.message());
        // Noted after each rename, so that if a later one fails the parts already in place are
        // removed again.
        files.finished.push_back(part.path);
    }
    // Must stay after the last rename; from here on the destructor keeps the finished parts.
    files.done = true;
    return out;
}

// The key holds what decides a conversion: the database path, the table, the coordinate system,
// and the size and change time of the database and its write-ahead log. A change to one of them
// gives another key, and the old entry is no longer found.
std::string table_key_text(const fs::path& database, const TableRef& table,
                           const std::optional<std::string>& crs, const SourceFingerprint& file,
                           const SourceFingerprint& wal) {
    return join({displayed(database), table.schema, table.table, optional_key_text(crs),
                 std::to_string(file.size), u128_text(file.modified_ns), std::to_string(wal.size),
                 u128_text(wal.modified_ns)},
                "\n");
}

// Reads what key_entry_text wrote: the key, then "part" lines with family, count and file name,
// and a "skipped" line. Whatever does not fit gives nullopt, and open_table then converts the
// table again.
std::optional<QueryParts> read_key_entry(std::string_view content, std::string_view key,
                                         const fs::path& cache) {
    // The file name is just a hash of the key, so the full key is compared as well; two keys with
    // the same hash are not mixed up.
    if (content.size() <= key.size() || !content.starts_with(key) || content[key.size()] != '\n')
        return std::nullopt;
    std::string_view rest = content.substr(key.size() + 1);
    QueryParts out;
    bool any_part = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::vector<std::string_view> words;
        std::size_t start = 0;
        // Splits at single spaces, so two in a row give an empty word, which then fails the checks
        // below.
        for (;;) {
            const std::size_t space = line.find(' ', start);
            words.push_back(line.substr(
                start, space == std::string_view::npos ? std::string_view::npos : space - start));
            if (space == std::string_view::npos) break;
            start = space + 1;
        }
        if (words.size() == 2 && words[0] == "skipped") {
            const auto n = base::parse_u64(words[1], false);
            if (!n) return std::nullopt;
            out.skipped = *n;
        } else if (words.size() >= 4 && words[0] == "part") {
            const std::string_view family = words[1];
            const auto n = base::parse_u64(words[2], false);
            const std::string_view file = words[3];
            // The name must have a cache file's form, which has no slash, so the path stays inside
            // the cache folder.
            if (!is_family_name(family) || !n || !is_cache_file_name(file)) return std::nullopt;
            if (!file.ends_with("." + std::string(family) + ".parquet")) return std::nullopt;
            const fs::path path = cache / std::string(file);
            // Pruning may have removed a part. One missing part makes the whole entry unusable,
            // since the layer would otherwise lack rows without notice.
            if (!is_regular_cache_file(path)) return std::nullopt;
            ResultPart part;
            part.path = path;
            part.count = *n;
            part.family = static_cast<std::uint8_t>(
                std::find(std::begin(kFamilyNames), std::end(kFamilyNames), family) -
                std::begin(kFamilyNames));
            out.parts.push_back(std::move(part));
            any_part = true;
        } else {
            return std::nullopt;
        }
    }
    // A finished conversion has at least one part, so an entry with nothing but a skipped line is
    // not a hit.
    if (!any_part) return std::nullopt;
    return out;
}

// Writes the form read_key_entry expects, so the two must change together. Parts are stored by
// file name, without the folder, and read back relative to the cache.
std::string key_entry_text(std::string_view key, const QueryParts& parts) {
    std::string out(key);
    for (const auto& part : parts.parts) {
        out += "\npart ";
        out += kFamilyNames[part.family < 3 ? part.family : 2];
        out += ' ';
        out += std::to_string(part.count);
        out += ' ';
        out += part.path.filename().string();
    }
    out += "\nskipped ";
    out += std::to_string(parts.skipped);
    return out;
}

// ---- operations ---------------------------------------------------------------

bool is_database_path(std::string_view path) {
    return duckdb::is_database_name(path);
}

namespace {

// A listing of the attached database's catalogue: confined, with the
// listings' time limit.
base::Outcome<json, DataError> run_listing(const db::SourceKind& target, std::string_view query) {
    const auto cache = bridge_cache_folder();
    if (!cache) return cache.error();
    // Tested before the program is looked for, so such a target gets its own message even where
    // duckdb is not installed.
    if (target.is_mysql_or_sqlserver()) return not_for_mysql();
    auto runner = prepare_runner(*cache);
    if (!runner) return runner.error();
    auto head = preamble(*cache, target, true);
    if (!head) return head.error();
    return run_script(*runner, *head, target, query, kListLimitSeconds, kListRowsBytes);
}

}  // namespace

// Looks in the catalogue of src, the name under which preamble attaches the database. DISTINCT is
// needed because a table with two geometry columns gives two rows. Results past kListRowLimit are
// left out without an error.
base::Outcome<std::vector<TableRef>, DataError> list_geometry_tables(const db::SourceKind& target) {
    auto rows = run_listing(
        target,
        "SELECT DISTINCT schema_name, table_name FROM duckdb_columns() WHERE database_name = "
        "'src' AND starts_with(data_type, 'GEOMETRY') ORDER BY ALL LIMIT " +
            std::to_string(kListRowLimit));
    if (!rows) return rows.error();
    std::vector<TableRef> out;
    for (auto& [schema, table] : table_rows(*rows))
        out.push_back(TableRef{std::move(schema), std::move(table)});
    return out;
}

base::Outcome<std::vector<TableRef>, DataError> list_file_tables(std::string_view path) {
    return list_geometry_tables(db::SourceKind{db::SourceKind::File{std::string(path)}});
}

// Accepts the display name or the bare table name, ignoring ASCII case. The list is sorted by
// schema, so with a.roads and b.roads the name "roads" finds the one in a; the other needs its
// schema.
base::Outcome<TableRef, DataError> find_table(const db::SourceKind& target, std::string_view name) {
    auto tables = list_geometry_tables(target);
    if (!tables) return tables.error();
    for (auto& t : *tables)
        if (base::text::eq_ignore_ascii_case(t.display_name(), name) ||
            base::text::eq_ignore_ascii_case(t.table, name))
            return t;
    return DataError::message("no table '" + std::string(name) + "' with a geometry column");
}

// Covers tables without a geometry too. Sorting by column_index keeps columns in table order
// rather than by name.
base::Outcome<std::vector<ColumnRef>, DataError> list_columns(const db::SourceKind& target) {
    auto rows = run_listing(
        target,
        "SELECT schema_name, table_name, column_name FROM duckdb_columns() WHERE database_name = "
        "'src' ORDER BY schema_name, table_name, column_index LIMIT " +
            std::to_string(kListRowLimit));
    if (!rows) return rows.error();
    std::vector<ColumnRef> out;
    if (rows->is_array())
        for (const json& row : *rows)
            if (auto c = parse_column_ref(row)) out.push_back(std::move(*c));
    return out;
}

base::Outcome<QueryParts, DataError> run_query(const QueryRequest& request) {
    const auto cache = bridge_cache_folder();
    if (!cache) return cache.error();
    if (request.database && request.database->is_mysql_or_sqlserver()) return not_for_mysql();
    auto checked = check_query(request.query);
    if (!checked) return checked.error();
    if (request.crs && !is_crs_code(*request.crs))
        return DataError::message(bad_crs_text(*request.crs));
    auto runner = prepare_runner(*cache);
    if (!runner) return runner.error();
    // Passing false leaves the run unconfined, so a query can read files outside the cache folder;
    // open_table and the listings pass true.
    return materialize(*runner, request, false);
}

base::Outcome<QueryPreview, DataError> preview(const QueryRequest& request, std::uint64_t count) {
    const auto cache = bridge_cache_folder();
    if (!cache) return cache.error();
    if (request.database && request.database->is_mysql_or_sqlserver()) return not_for_mysql();
    auto checked = check_query(request.query);
    if (!checked) return checked.error();
    auto runner = prepare_runner(*cache);
    if (!runner) return runner.error();
    // The columns are cut to kPreviewMaxColumns here, and the SELECT below is built from them, so
    // further columns are not fetched.
    auto described = describe(*runner, request, false, kPreviewMaxColumns);
    if (!described) return described.error();
    const std::vector<Column>& columns = described->columns;
    if (columns.empty()) return DataError::message("the query returns no columns");

    // One row more than wanted is fetched to learn whether there are others. For a count of 100
    // within the limit, LIMIT is 101; if 101 rows come back, truncated is set and the last is
    // dropped. A count of 0 is raised to 1.
    const std::uint64_t n = std::clamp<std::uint64_t>(count, 1, kPreviewMaxRows);
    auto fetched = run_script(*runner, described->head, request.database,
                              "SELECT " + join(preview_expressions(columns, 0), ", ") + " FROM " +
                                  described->relation + " LIMIT " + std::to_string(n + 1),
                              kLongLimitSeconds, kPreviewRowsBytes);
    if (!fetched) return fetched.error();
    auto rows = result_rows(std::move(*fetched), columns.size());

    QueryPreview out;
    out.truncated = rows.size() > n;
    if (out.truncated) rows.resize(static_cast<std::size_t>(n));
    out.has_geometry = std::any_of(columns.begin(), columns.end(),
                                   [](const Column& c) { return is_geometry_type(c.second); });
    out.columns = columns;
    out.rows.reserve(rows.size());
    for (auto& row : rows) {
        json array = json::array();
        for (auto& v : row) array.push_back(std::move(v));
        // With the replace handler, text that is not valid UTF-8 gets replacement characters; the
        // default handler would throw.
        out.rows.push_back(array.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    return out;
}

}  // namespace duckdb

base::Outcome<QueryParts, DataError> DuckDbBridge::open_table(
    const db::SourceKind& target, const TableRef& table, const std::optional<std::string>& crs) {
    namespace fs = std::filesystem;
    // Database files go through the key file: an entry that matches the current state of the file
    // is reused, and otherwise the table is converted and a new entry written. A PostgreSQL target
    // has no file to take a fingerprint of, so it skips this.
    const auto cache = duckdb::bridge_cache_folder();
    if (!cache) return cache.error();
    if (target.is_mysql_or_sqlserver()) return duckdb::not_for_mysql();
    if (crs && !duckdb::is_crs_code(*crs)) return DataError::message(duckdb::bad_crs_text(*crs));

    QueryRequest request;
    request.query = duckdb::from_clause(table.schema, table.table);
    request.database = target;
    request.crs = crs;

    const auto* file = std::get_if<db::SourceKind::File>(&target.kind);
    if (file == nullptr) {
        // PostgreSQL tables are converted anew every time.
        auto runner = duckdb::prepare_runner(*cache);
        if (!runner) return runner.error();
        return duckdb::materialize(*runner, request, true);
    }

    const fs::path database = absolute_source(fs::path(file->path));
    // Checked before the key is made: a changed path could share another's key.
    if (!base::text::is_valid_utf8(database.native())) return duckdb::not_utf8(database);
    // Taken before the conversion. If the database changes while it runs, the entry carries the
    // old state and the next open converts again instead of reusing outdated parts.
    auto fingerprint = source_fingerprint(database);
    if (!fingerprint) return fingerprint.error();
    fs::path wal_path = database;
    // DuckDB keeps recent changes in a log beside the database, named with .wal added, so a change
    // may show there while the main file is the same. Without a log, an empty fingerprint stands
    // in the key.
    wal_path += ".wal";
    auto wal = source_fingerprint(wal_path);
    const SourceFingerprint wal_print = wal ? *wal : SourceFingerprint{};

    const std::string key = duckdb::table_key_text(database, table, crs, *fingerprint, wal_print);
    const fs::path key_file = *cache / (fnv1a_hex(key) + ".key");
    if (const auto content = read_cache_file(key_file, duckdb::kMaxKeyFileBytes)) {
        if (auto hit = duckdb::read_key_entry(*content, key, *cache)) {
            // Pruning goes by age, so a used entry and its parts are marked as fresh; touching
            // just the key file would let the parts expire under it.
            touch_file(key_file);
            for (const auto& part : hit->parts) touch_file(part.path);
            return *hit;
        }
    }

    // A key file exists only for a completed conversion.
    duckdb::remove_quietly(key_file);
    auto runner = duckdb::prepare_runner(*cache);
    if (!runner) return runner.error();
    auto parts = duckdb::materialize(*runner, request, true);
    if (!parts) return parts.error();
    // Written last, once the parts have their final names, so that an interrupted conversion
    // leaves no entry pointing to missing files.
    auto written = base::write_atomic(key_file, duckdb::key_entry_text(key, *parts));
    if (!written) return DataError::io(written.error());
    return parts;
}

}  // namespace orvella::data
