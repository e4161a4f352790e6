#pragma once
// Delimited text (comma, semicolon, tab or pipe separated) to a dataset and a
// dataset back to comma-separated text. Geometry comes from a pair of
// coordinate columns or from a column of WKT/EWKT text, named by the caller or
// guessed from the header and the first rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/mapped_text.hpp"
#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/read/opened.hpp"
#include "data/read/table.hpp"

namespace orvella::data {

namespace csv {

// Reads a whole delimited text (already known to be UTF-8).
base::Result<TableRead> read_table(std::string_view text, std::string name,
                                   const DelimitedOptions& options);
// Reads a delimited text file as `read_table` reads its text, keeping each
// part of the text only until the building walk has passed it (the file is
// read into private pages that are given back, every `release_step` bytes,
// behind the row being built; tests pass a small step).
// The error is of the input/output kind when the file cannot be read or is not
// UTF-8, otherwise a plain message with `read_table`'s text.
std::variant<TableRead, DataError> read_file(
    const std::string& path, std::string name, const DelimitedOptions& options,
    std::size_t release_step = base::MappedText::kReleaseStep);
// Header and first 1000 records only: the guessed columns and the delimiter.
base::Result<ColumnGuess> inspect_columns(std::string_view text, std::optional<char> delimiter);

// The dataset as comma-separated text; point layers get longitude and latitude
// columns, line and polygon layers a first "WKT" column of well-known text.
base::Result<std::string> write_table(const Dataset& dataset);
// One value's cell text (Text values starting with + - = @ tab CR get an apostrophe).
std::string cell_text(const Value& value);

}  // namespace csv

}  // namespace orvella::data
