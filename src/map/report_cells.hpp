#pragma once
// The cells a report page draws from a field of a column table: numbers where
// the value reads as one, texts otherwise.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "data/dataset.hpp"

namespace orvella::map::report {

// One column per field, one value per row. A field or row beyond the table
// reads as Null.
using ColumnTable = std::vector<std::vector<data::Value>>;
// A row of the table, or nothing for a position without a row.
using OptionalRow = std::optional<std::size_t>;
using Cell = std::variant<double, std::string>;

// Numbers as numbers (Int, finite Float, Bool as 1 or 0, a Text that reads
// as a finite number once trimmed); everything else as its display text, an
// untrimmed Text as it is and a missing row as the empty text.
std::vector<Cell> cell_number_or_text(const ColumnTable& table, std::size_t field,
                                      std::span<const OptionalRow> rows);
// The same readings as texts: numbers in their shortest plain form, Null and
// missing rows empty.
std::vector<std::string> cell_display_text(const ColumnTable& table, std::size_t field,
                                           std::span<const OptionalRow> rows);
// The display text of each value; Null and missing rows empty.
std::vector<std::string> cell_plain_text(const ColumnTable& table, std::size_t field,
                                         std::span<const OptionalRow> rows);

}  // namespace orvella::map::report
