// Takes arbitrary bytes as a catalogue record and a user's table name (four
// lines: schema, table, column, name) and runs the SQL text pieces over them.
// Nothing may crash; a quoted identifier must unquote to the name again; a
// record must match its own table name and its schema.table:column form
// whenever those forms are unambiguous; and the WHERE text must begin with
// the geometry test on the quoted column.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "data/db/sql.hpp"
#include "data/geometry_family.hpp"
#include "data/postgis/table.hpp"

namespace {

namespace sql = orvella::data::sql;
namespace postgis = orvella::data::postgis;

std::string_view next_line(std::string_view& rest) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
}

std::string unquote(std::string_view quoted, char open, char close) {
    fuzz::check(quoted.size() >= 2 && quoted.front() == open && quoted.back() == close);
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        out += quoted[i];
        if (quoted[i] == close) {
            fuzz::check(quoted[i + 1] == close);
            ++i;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    postgis::PostgisTable t;
    t.schema = next_line(rest);
    t.table = next_line(rest);
    t.column = next_line(rest);
    t.type = next_line(rest);
    const std::string_view name = next_line(rest);
    t.geography = !t.type.empty() && (t.type.back() & 1);
    t.srid = static_cast<std::int32_t>(t.schema.size());

    fuzz::check(unquote(sql::quote_identifier(name), '"', '"') == name);
    fuzz::check(unquote(sql::quote_bracketed(name), '[', ']') == name);

    (void)sql::table_matches(t, name);
    if (t.table.find(':') == std::string::npos) fuzz::check(sql::table_matches(t, t.table));
    if (t.table.find(':') == std::string::npos && t.schema.find(':') == std::string::npos &&
        !t.column.empty())
        fuzz::check(sql::table_matches(t, t.schema + "." + t.table + ":" + t.column));
    // A name whose only ":" ends it names no column.
    if (name.find(':') == std::string_view::npos)
        fuzz::check(!sql::table_matches(t, std::string(name) + ":"));

    // The family passed comes from the input, so that a mixed column gets its dimension filter.
    const std::uint8_t family_byte = size > 0 ? data[size - 1] % 4 : 3;
    const auto family = orvella::data::geometry_family_of_code(family_byte);
    const std::string g = t.geometry_sql();
    const std::string where = postgis::where_clause(t, 2263, family, !name.empty());
    fuzz::check(where.starts_with(g + " IS NOT NULL AND NOT ST_IsEmpty(" + g + ")"));
    if (family && !postgis::geometry_family(t.type))
        fuzz::check(where.ends_with(std::string(" IN (") +
                                    std::string(orvella::data::dimension_list(*family)) + ")"));
    (void)t.label();
    (void)t.qualified_name();
    return 0;
}
