// The catalogue lookups of a session: every spatial column it can see, the
// column a name designates, and the geometry families a column holds.
#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "data/mysql/catalogue.hpp"
#include "data/mysql/session.hpp"

namespace orvella::data::mysql {

namespace {

// The server's numbers for a statement stopped by its time limit (MySQL's
// MAX_EXECUTION_TIME, MariaDB's max_statement_time).
constexpr unsigned kMysqlTimeLimitHit = 3024;
constexpr unsigned kMariadbTimeLimitHit = 1969;

}  // namespace

base::Outcome<std::vector<MysqlTable>, DataError> list_tables(MysqlSession& session) {
    auto rows = session.query(catalogue_statement());
    if (!rows) return rows.error();
    return catalogue_columns(*rows);
}

base::Outcome<MysqlTable, DataError> find_table(MysqlSession& session, std::string_view name) {
    auto tables = list_tables(session);
    if (!tables) return tables.error();
    for (const MysqlTable& t : *tables)
        if (base::text::eq_ignore_ascii_case(t.label(), name)) return t;
    for (const MysqlTable& t : *tables)
        if (t.matches_name(name)) return t;
    // A long name is quoted by its beginning.
    return DataError::message("no table '" + base::text::quoted_prefix(name, 200) +
                              "' with a geometry column");
}

base::Outcome<std::vector<GeometryFamily>, DataError> geometry_dimensions(MysqlSession& session,
                                                                          const MysqlTable& table) {
    if (auto fixed = type_dimension(table.geometry_type))
        return std::vector<GeometryFamily>{*fixed};
    const std::string column = quote_name(table.geometry_column);
    const std::string statement = "SELECT DISTINCT ST_Dimension(" + column + ") FROM " +
                                  table.sql_name() + " WHERE " + column + " IS NOT NULL";
    ClientError last;
    auto rows = session.query(with_time_limit(statement, true, kProbeLimitSeconds, session), &last);
    if (!rows) {
        // A column too large to scan in time may hold anything.
        if (last.kind == ClientError::Kind::Server &&
            (last.code == kMysqlTimeLimitHit || last.code == kMariadbTimeLimitHit))
            return std::vector<GeometryFamily>{GeometryFamily::Points, GeometryFamily::Lines,
                                               GeometryFamily::Polygons};
        return rows.error();
    }
    std::vector<std::uint8_t> dimensions = dimension_values(*rows);
    std::sort(dimensions.begin(), dimensions.end());
    dimensions.erase(std::unique(dimensions.begin(), dimensions.end()), dimensions.end());
    std::vector<GeometryFamily> out;
    out.reserve(dimensions.size());
    for (std::uint8_t d : dimensions) {
        if (const auto family = geometry_family_of_code(d)) out.push_back(*family);
    }
    return out;
}

}  // namespace orvella::data::mysql
