#include "map/report_cells.hpp"

#include <cmath>

#include "base/numtext.hpp"

namespace orvella::map::report {

namespace {

const data::Value& value_at(const ColumnTable& table, std::size_t field, std::size_t row) {
    static const data::Value kNull;
    if (field >= table.size() || row >= table[field].size()) return kNull;
    return table[field][row];
}

// A number wherever the value reads as one (Value::as_f64), else the
// value's display text.
Cell cell_of(const data::Value& v) {
    if (const auto x = v.as_f64()) return *x;
    return v.to_text();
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

}  // namespace

std::vector<Cell> cell_number_or_text(const ColumnTable& table, std::size_t field,
                                      std::span<const OptionalRow> rows) {
    return per_row<Cell>(table, field, rows, cell_of);
}

std::vector<std::string> cell_display_text(const ColumnTable& table, std::size_t field,
                                           std::span<const OptionalRow> rows) {
    return per_row<std::string>(table, field, rows, [](const data::Value& v) {
        if (v.is_null()) return std::string();
        const Cell cell = cell_of(v);
        if (const double* x = std::get_if<double>(&cell)) return base::plain_number(*x);
        return std::get<std::string>(cell);
    });
}

std::vector<std::string> cell_plain_text(const ColumnTable& table, std::size_t field,
                                         std::span<const OptionalRow> rows) {
    return per_row<std::string>(table, field, rows, [](const data::Value& v) {
        return v.is_null() ? std::string() : v.to_text();
    });
}

}  // namespace orvella::map::report
