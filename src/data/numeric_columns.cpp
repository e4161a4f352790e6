/*
 * Picks out a dataset's numeric fields, by type or by requested name, and reads their values as
 * columns. Both ways of choosing give field positions, which the column readers take as input. A
 * column has one entry per feature, so columns of the same dataset line up by index.
 */
#include "data/numeric_columns.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"

namespace orvella::data::explore {

bool is_numeric_field(const Field& field) {
    return field.ty == FieldType::Integer || field.ty == FieldType::Double;
}

std::vector<std::size_t> numeric_fields(const Dataset& dataset) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < dataset.fields.size(); ++i) {
        if (is_numeric_field(dataset.fields[i])) out.push_back(i);
    }
    return out;
}

NumberColumn numeric_column(const Dataset& dataset, std::size_t field) {
    const std::vector<Feature>& features = dataset.features();
    NumberColumn column;
    column.reserve(features.size());
    for (const Feature& f : features) {
        // Features may carry fewer attributes than the dataset has fields; the bounds test turns a
        // missing one into none and keeps the column's length.
        column.push_back(field < f.attrs.size() ? f.attrs[field].as_f64() : std::nullopt);
    }
    return column;
}

std::vector<NumberColumn> numeric_columns(const Dataset& dataset,
                                          std::span<const std::size_t> fields) {
    std::vector<NumberColumn> out;
    out.reserve(fields.size());
    for (const std::size_t field : fields) out.push_back(numeric_column(dataset, field));
    return out;
}

base::Result<std::vector<std::size_t>> numeric_fields_by_name(const Dataset& dataset,
                                                              const nlohmann::json& names) {
    std::vector<std::size_t> out;
    if (!names.is_array()) return out;
    out.reserve(names.size());
    for (const nlohmann::json& item : names) {
        // Checked first because get_ref throws on a JSON value of another type.
        if (!item.is_string()) return base::fail("fields are names");
        const std::string& name = item.get_ref<const std::string&>();
        std::optional<std::size_t> found;
        // Stops at the first match. A text field of the same name is passed over, so a later
        // numeric one can still be found.
        for (std::size_t i = 0; i < dataset.fields.size() && !found; ++i) {
            if (is_numeric_field(dataset.fields[i]) &&
                base::text::eq_ignore_ascii_case(dataset.fields[i].name, name))
                found = i;
        }
        // One unknown name fails the whole request, and the positions gathered so far are dropped.
        if (!found) return base::fail("no numeric field '" + base::text::quoted_prefix(name) + "'");
        out.push_back(*found);
    }
    return out;
}

}  // namespace orvella::data::explore
