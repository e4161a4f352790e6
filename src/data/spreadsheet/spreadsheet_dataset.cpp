/*
 * Reads one sheet of a workbook from its bytes, then hands the headers and rows to the csv
 * builder; a failure of either step ends the import with that step's error. Other sheets of the
 * workbook are named in a warning on the result.
 */
#include "data/spreadsheet/spreadsheet.hpp"

namespace orvella::data {

base::Result<TableRead> SpreadsheetReader::read_dataset(std::span<const std::uint8_t> bytes,
                                                        std::string_view name,
                                                        std::optional<std::string_view> sheet,
                                                        const DelimitedOptions& options) {
    auto table = read_sheet(bytes, sheet);
    if (!table) return base::fail(table.error());
    std::string layer(name);
    // A lone sheet leaves the name as given; with two or more, "book" and sheet "Q1" become "book
    // Q1".
    if (table->sheets.size() >= 2) layer += " " + table->sheet;
    auto read = csv::build_dataset(table->headers, table->rows, 0, std::move(layer), options);
    if (!read) return base::fail(read.error());
    const auto others = spreadsheet::other_sheet_names(table->sheets, table->sheet);
    if (!others.empty()) {
        std::string list;
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (i) list += ", ";
            list += others[i];
        }
        read->warnings.push_back("the workbook has more sheets (" + list +
                                 "): add one with \"layer\"");
    }
    return read;
}

}  // namespace orvella::data
