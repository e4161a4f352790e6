// The pure pieces of the catalogue: names, labels, the catalogue statement
// and the reading of its rows. The lookups that run statements live in
// catalogue_lookup.cpp.
#include "data/mysql/catalogue.hpp"

#include <array>
#include <map>
#include <utility>

#include "base/text.hpp"
#include "data/db/sql.hpp"

namespace orvella::data::mysql {

namespace text = orvella::base::text;

namespace {

// Spliced by catalogue_statement into its NOT IN list, so the server drops these schemas before
// the row limit applies.
constexpr std::array<std::string_view, 4> kSystemSchemas = {"mysql", "information_schema",
                                                            "performance_schema", "sys"};
// Columns beyond this many are not listed.
constexpr std::size_t kCatalogueLimit = 10000;

// Builds the inside of an SQL IN list: mysql and sys become 'mysql', 'sys'. The caller adds the
// parentheses, and an empty array would leave them empty, which MySQL rejects.
template <std::size_t N>
std::string quoted_list(const std::array<std::string_view, N>& items) {
    std::string out;
    for (const std::string_view item : items) {
        if (!out.empty()) out += ", ";
        out += '\'';
        out += sql::quote(item, '\'', "''");
        out += '\'';
    }
    return out;
}

// Lets the row readers index a short row without checking its length. The reference points into
// the row or at one shared static, so it must not outlive the row.
const Value& value_at(const Row& row, std::size_t i) {
    static const Value kNull;
    return i < row.size() ? row[i] : kNull;
}

}  // namespace

// Doubling keeps a backtick inside a name from ending the identifier early, so names can be
// spliced into statements as text.
std::string quote_name(std::string_view name) {
    std::string out = "`";
    out += sql::quote(name, '`', "``");
    out += '`';
    return out;
}

std::optional<GeometryFamily> type_dimension(std::string_view type) {
    std::string_view rest;
    // rest is only a view, so this lowered copy must stay alive until the last comparison.
    const std::string lower = text::ascii_lowercase(type);
    rest = lower;
    // multipoint becomes point and shares its family; a bare multi leaves an empty text that
    // matches nothing.
    if (rest.size() >= 5 && rest.starts_with("multi")) rest.remove_prefix(5);
    if (rest == "point") return GeometryFamily::Points;
    if (rest == "linestring") return GeometryFamily::Lines;
    if (rest == "polygon") return GeometryFamily::Polygons;
    return std::nullopt;
}

std::string MysqlTable::sql_name() const {
    // The parts are quoted separately, so a dot inside either name is not taken for the separator.
    return quote_name(schema) + "." + quote_name(table);
}

std::string MysqlTable::label() const {
    std::string out = in_default_database ? table : schema + "." + table;
    if (column_named) {
        out += ':';
        out += geometry_column;
    }
    return out;
}

bool MysqlTable::matches_name(std::string_view name) const {
    // The shared rule, except that a name ending in its first ":" names the
    // column whose name is empty (the shared rule matches nothing there).
    const std::size_t colon = name.find(':');
    // For "roads:" the colon is at 5 and the size is 6, so "roads" goes to the shared rule. In
    // "a:b:" the first colon is not last, so the whole text goes there.
    if (colon != std::string_view::npos && colon + 1 == name.size())
        return geometry_column.empty() &&
               sql::table_matches(schema, table, geometry_column, name.substr(0, colon));
    return sql::table_matches(schema, table, geometry_column, name);
}

std::optional<MysqlCatalogueRow> parse_catalogue_row(const Row& row) {
    std::array<std::string, 4> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::optional<std::string> t = mysql_value_text(value_at(row, i));
        if (!t) return std::nullopt;
        texts[i] = std::move(*t);
    }
    MysqlCatalogueRow out;
    out.schema = std::move(texts[0]);
    out.table = std::move(texts[1]);
    out.geometry_column = std::move(texts[2]);
    out.geometry_type = text::ascii_lowercase(texts[3]);
    // With no default database the comparison in the statement yields NULL, not 0; that gives no
    // flag and counts as false.
    const std::optional<std::int64_t> flag = mysql_value_as_i64(value_at(row, 4));
    out.in_default_database = flag && *flag == 1;
    return out;
}

std::string catalogue_statement() {
    // parse_catalogue_row reads these five columns by position, so their order must match it.
    // ORDINAL_POSITION keeps a table's columns in declared order, which decides the first match in
    // find_table.
    return "SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, DATA_TYPE, TABLE_SCHEMA = DATABASE() "
           "FROM information_schema.COLUMNS WHERE LOWER(DATA_TYPE) IN (" +
           quoted_list(kSpatialTypes) + ") AND TABLE_SCHEMA NOT IN (" +
           quoted_list(kSystemSchemas) +
           ") AND (DATABASE() IS NULL OR TABLE_SCHEMA = DATABASE()) ORDER BY TABLE_SCHEMA, "
           "TABLE_NAME, ORDINAL_POSITION LIMIT " +
           std::to_string(kCatalogueLimit);
}

std::vector<MysqlTable> catalogue_columns(std::span<const Row> rows) {
    std::vector<MysqlTable> out;
    std::map<std::pair<std::string, std::string>, std::size_t> counts;
    for (const Row& row : rows) {
        std::optional<MysqlCatalogueRow> r = parse_catalogue_row(row);
        if (!r) continue;
        // Counted before the strings are moved out below; afterwards the key would be built from
        // moved-from names.
        ++counts[{r->schema, r->table}];
        out.push_back(MysqlTable{std::move(r->schema), std::move(r->table),
                                 std::move(r->geometry_column), std::move(r->geometry_type),
                                 r->in_default_database, false});
    }
    // Needs a second pass: the first of two columns of a table is stored while its count is still
    // 1.
    for (MysqlTable& t : out) t.column_named = counts[{t.schema, t.table}] > 1;
    return out;
}

std::vector<std::uint8_t> dimension_values(std::span<const Row> rows) {
    std::vector<std::uint8_t> out;
    for (const Row& row : rows) {
        const std::optional<std::int64_t> d = mysql_value_as_i64(value_at(row, 0));
        // The range is checked before narrowing, since 256 would wrap to 0 and pass as a
        // dimension. Duplicates stay; geometry_dimensions sorts and removes them.
        if (d && *d >= 0 && *d <= 2) out.push_back(static_cast<std::uint8_t>(*d));
    }
    return out;
}

}  // namespace orvella::data::mysql
