/*
 * Three entry points share one reader: a text in memory goes straight to `read_text`, a file
 * reaches it through a mapping, and the column guess parses just the opening records.
 */
#include "data/csv/csv.hpp"

#include <utility>

#include "base/mapped_text.hpp"
#include "base/text.hpp"

namespace orvella::data::csv {

base::Result<ColumnGuess> inspect_columns(std::string_view text, std::optional<char> delimiter) {
    // The mark has to go before sniffing and parsing, or its bytes would count as part of the
    // first header cell.
    text = base::text::skip_bom(text);
    const char delim = delimiter ? *delimiter : sniff_delimiter(text);
    auto records = parse_records(text, delim, 1000);
    if (!records) return base::fail("CSV: " + records.error());
    ColumnGuess g = guess_columns(records->header, records->rows);
    g.delimiter = delim;
    return g;
}

base::Result<TableRead> read_table(std::string_view text, std::string name,
                                   const DelimitedOptions& options) {
    return read_text(text, std::move(name), options, {});
}

std::variant<TableRead, DataError> read_file(const std::string& path, std::string name,
                                             const DelimitedOptions& options,
                                             std::size_t release_step) {
    auto opened = base::MappedText::open(path);
    if (!opened) return DataError::io(opened.error());
    base::MappedText& map = *opened;
    // The callback holds `map` by reference and `read_text` works on a view of its text, so `map`
    // must stay alive until the call returns.
    auto r = read_text(
        map.text(), std::move(name), options,
        [&map, release_step](std::string_view row) { map.release_before(row, release_step); });
    if (!r) return DataError::message(std::move(r.error()));
    return std::move(*r);
}

}  // namespace orvella::data::csv
