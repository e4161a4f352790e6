/*
 * Turns stored values into the cells and texts of a report. Values come from a column table,
 * indexed by field and then row, or from a dataset, indexed by feature and then field; both
 * lookups answer a position out of range with Null, so the functions above them check no bounds.
 * cell_of decides between number and text for all but cell_plain_text, which skips the number
 * reading.
 */
#include "map/report_cells.hpp"

#include <cmath>
#include <utility>

#include "base/numtext.hpp"

namespace orvella::map::report {

namespace {

const data::Value& value_at(const ColumnTable& table, std::size_t field, std::size_t row) {
    static const data::Value kNull;
    // The row is checked against its own column, so columns may differ in length. The static Null
    // gives the returned reference something lasting to point at.
    if (field >= table.size() || row >= table[field].size()) return kNull;
    return table[field][row];
}

// One result per row: the empty text for a position without a row, else `f` of
// the value there.
template <class T, class F>
std::vector<T> per_row(const ColumnTable& table, std::size_t field,
                       std::span<const OptionalRow> rows, F&& f) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (const auto& row : rows)
        out.push_back(row ? f(value_at(table, field, *row)) : T(std::string()));
    return out;
}

// The value of a feature's field; Null past the features or the values.
const data::Value& feature_value(const data::Dataset& dataset, std::size_t feature,
                                 std::size_t field) {
    static const data::Value kNull;
    const std::vector<data::Feature>& features = dataset.features();
    // The second test is made per feature, so one with fewer values than the dataset has fields
    // reads as Null there.
    if (feature >= features.size() || field >= features[feature].attrs.size()) return kNull;
    return features[feature].attrs[field];
}

}  // namespace

Cell cell_of(const data::Value& v) {
    if (const auto x = v.as_f64()) return *x;
    return v.to_text();
}

std::vector<Cell> row_cells(std::span<const Column> columns, const data::Dataset& dataset,
                            std::size_t feature) {
    std::vector<Cell> cells;
    cells.reserve(columns.size());
    // A column without a field still adds a cell, which keeps cells and columns at the same
    // positions.
    for (const Column& column : columns) {
        if (column)
            cells.push_back(cell_of(feature_value(dataset, feature, *column)));
        else
            cells.emplace_back(std::string());
    }
    return cells;
}

std::vector<Row> rows(std::span<const std::size_t> indices, std::span<const Column> columns,
                      std::optional<std::size_t> sort, const data::Dataset& dataset) {
    std::vector<Row> out;
    out.reserve(indices.size());
    for (const std::size_t i : indices) {
        Row row{row_cells(columns, dataset, i), std::nullopt, i};
        // The key is read from the feature and not from the cells, so a report can sort by a field
        // it does not show.
        if (sort) row.key = cell_of(feature_value(dataset, i, *sort));
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<Cell> cell_number_or_text(const ColumnTable& table, std::size_t field,
                                      std::span<const OptionalRow> rows) {
    // Null is not singled out here: it gives its display text, while a missing row gives the empty
    // text.
    return per_row<Cell>(table, field, rows, cell_of);
}

std::vector<std::string> cell_display_text(const ColumnTable& table, std::size_t field,
                                           std::span<const OptionalRow> rows) {
    return per_row<std::string>(table, field, rows, [](const data::Value& v) {
        // Null must be caught before cell_of, which would return its display text.
        if (v.is_null()) return std::string();
        const Cell cell = cell_of(v);
        if (const double* x = std::get_if<double>(&cell)) return base::plain_number(*x);
        return std::get<std::string>(cell);
    });
}

std::vector<std::string> cell_plain_text(const ColumnTable& table, std::size_t field,
                                         std::span<const OptionalRow> rows) {
    return per_row<std::string>(table, field, rows, [](const data::Value& v) {
        // Without the number reading, a Text of 12 with spaces around it keeps them, where
        // cell_display_text gives 12.
        return v.is_null() ? std::string() : v.to_text();
    });
}

}  // namespace orvella::map::report
