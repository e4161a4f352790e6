/*
 * Builds pieces of SQL as plain strings and decides whether a name typed by a user means a given
 * catalogue entry. Both identifier quoters go through one helper that doubles the closing mark, so
 * a name can't end its own quoting. The other functions work alone, and nothing here keeps state,
 * so calls may come in any order.
 */
#include "data/db/sql.hpp"

#include "base/text.hpp"

namespace orvella::data::sql {

namespace {

std::string enclosed(std::string_view name, char open, char close) {
    std::string out;
    out.reserve(name.size() + 2);
    out += open;
    for (const char c : name) {
        // Only the closing mark is doubled; an opening bracket inside the name is left as it is,
        // so a[b]c becomes [a[b]]c].
        if (c == close) out += close;
        out += c;
    }
    out += close;
    return out;
}

}  // namespace

std::string quote(std::string_view text, char c, std::string_view replacement) {
    return base::text::replace_all(text, std::string_view(&c, 1), replacement);
}

std::string quote_identifier(std::string_view name) {
    return enclosed(name, '"', '"');
}

std::string quote_bracketed(std::string_view name) {
    return enclosed(name, '[', ']');
}

std::vector<std::string> select_aliases(std::span<const std::string> expressions,
                                        std::size_t first) {
    std::vector<std::string> out;
    out.reserve(expressions.size());
    for (std::size_t i = 0; i < expressions.size(); ++i)
        out.push_back(expressions[i] + " AS c" + std::to_string(first + i));
    return out;
}

bool table_matches(std::string_view schema, std::string_view table, std::string_view column,
                   std::string_view name) {
    using base::text::eq_ignore_ascii_case;
    std::string_view table_part = name;
    std::string_view column_part;
    const std::size_t colon = name.find(':');
    const bool has_column = colon != std::string_view::npos;
    if (has_column) {
        // Later colons stay in the column part: "roads:geom:x" gives "roads" and "geom:x".
        table_part = name.substr(0, colon);
        column_part = name.substr(colon + 1);
    }
    // "schema.table" compared piece by piece, without building the text.
    const bool qualified = table_part.size() == schema.size() + 1 + table.size() &&
                           table_part[schema.size()] == '.' &&
                           eq_ignore_ascii_case(table_part.substr(0, schema.size()), schema) &&
                           eq_ignore_ascii_case(table_part.substr(schema.size() + 1), table);
    if (!eq_ignore_ascii_case(table_part, table) && !qualified) return false;
    if (!has_column) return true;
    return !column_part.empty() && eq_ignore_ascii_case(column_part, column);
}

std::uint64_t query_pages(std::uint64_t total, std::uint64_t limit) {
    if (limit == 0) return 0;
    // Dividing before adding keeps large totals from overflowing, as total + limit - 1 could: 10
    // rows at limit 4 give 2 + 1 = 3.
    return total / limit + (total % limit != 0 ? 1 : 0);
}

}  // namespace orvella::data::sql
