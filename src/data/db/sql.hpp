#pragma once
// Small SQL text pieces that every database reader writes the same way: an
// identifier in double quotes, the numbered select-list items that feature
// queries read back by position, and the rule by which a user's table name
// designates one geometry column of a catalogue.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::data::sql {

// The note of a database layer whose ids are row numbers of each read.
inline constexpr std::string_view kNumberedNote =
    "no single-column integer key: features are numbered as read, so their ids can change from "
    "one read to the next";

// The text with every `c` replaced by `replacement`: callers pass a quote
// character and that character twice, and write the enclosing quotes
// themselves.
std::string quote(std::string_view text, char c, std::string_view replacement);

// The name enclosed in double quotes, each double quote inside doubled
// (a"b gives "a""b"). Any bytes are accepted.
std::string quote_identifier(std::string_view name);
// The name enclosed in "[" and "]", each "]" inside doubled (a]b gives
// [a]]b]): SQL Server's quoting.
std::string quote_bracketed(std::string_view name);

// One select-list item per expression: the expression, " AS c" and
// first + its position in the list (geom at first 1 gives "geom AS c1").
// The caller joins them with ", ".
std::vector<std::string> select_aliases(std::span<const std::string> expressions,
                                        std::size_t first);

// Whether `name` designates the geometry column `column` of `schema`.`table`.
// The name is split at its first ":" into a table part and a column part.
// The table part must equal `table`, or `schema` "." `table`, with only
// ASCII letters folded; a column part must equal `column` the same way. A
// name ending in ":" names an empty column and matches nothing.
bool table_matches(std::string_view schema, std::string_view table, std::string_view column,
                   std::string_view name);

// The same rule over any catalogue record with `schema`, `table` and
// `column` text fields (the PostGIS and SQL Server table records).
template <class Record>
bool table_matches(const Record& record, std::string_view name) {
    return table_matches(record.schema, record.table, record.column, name);
}

// The pages of `limit` rows that `total` rows fill, rounded up: the step of
// a sampled read (0 for no rows or no limit).
std::uint64_t query_pages(std::uint64_t total, std::uint64_t limit);

}  // namespace orvella::data::sql
