#pragma once
// Pearson correlation between the numeric fields of a dataset, as the data
// exploration answer shows it.
#include <optional>
#include <vector>

namespace orvella::data::explore {

// One numeric field: a number per record, or none where the record has none.
using NumberColumn = std::vector<std::optional<double>>;

// The correlation of `column` with each of `columns`, in order. An entry is
// none when fewer than 3 records have numbers in both, or when either side is
// constant over them (so a constant column correlates with nothing, itself
// included).
std::vector<std::optional<double>> correlation_row(const NumberColumn& column,
                                                   const std::vector<NumberColumn>& columns);
// The n x n matrix of every column against every column.
std::vector<std::vector<std::optional<double>>> correlation_matrix(
    const std::vector<NumberColumn>& columns);

}  // namespace orvella::data::explore
