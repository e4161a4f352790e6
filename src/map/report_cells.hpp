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

// A value as a cell: a number where it reads as one (`Value::as_f64`), else
// its display text.
Cell cell_of(const data::Value& value);

// A report column: the position of the field it shows, or none for a column
// that shows no field of the dataset.
using Column = std::optional<std::size_t>;

// One cell per column for the feature at `feature`: `cell_of` the field's
// value for a field column (a position past the features or the values reads
// as Null), the empty text for any other column.
std::vector<Cell> row_cells(std::span<const Column> columns, const data::Dataset& dataset,
                            std::size_t feature);

// A report row before ordering: its cells, its sort key and the position of
// its feature.
struct Row {
    std::vector<Cell> cells;
    std::optional<Cell> key;  // none when the report sorts by no field
    std::size_t feature = 0;
    bool operator==(const Row&) const = default;
};

// One row per feature index, in order: `row_cells`, and when `sort` names a
// field the feature's value of it as `cell_of` reads it (so a non-finite
// Float, a non-numeric Text and Null key by their display texts). Ordering
// and cutting the rows are the report builder's.
std::vector<Row> rows(std::span<const std::size_t> indices, std::span<const Column> columns,
                      std::optional<std::size_t> sort, const data::Dataset& dataset);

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
