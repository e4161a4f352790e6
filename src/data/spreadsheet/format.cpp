/*
 * Connects workbooks to the format registry by pairing an extension list and a path test with two
 * adapters, one listing sheet names and one reading a single sheet as a layer, both handing the
 * bytes to SpreadsheetReader and converting its result with format::from_reader.
 */
#include "data/spreadsheet/format.hpp"

#include <array>

#include "data/read/format_support.hpp"
#include "data/read/names.hpp"
#include "data/spreadsheet/spreadsheet.hpp"

namespace orvella::data::spreadsheet {

namespace {

constexpr std::array<std::string_view, 5> kExtensions{"xlsx", "xlsm", "xlsb", "xls", "ods"};

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions& options) {
    static const DelimitedOptions kNone{};
    std::optional<std::string_view> sheet;
    // Without a layer option the sheet stays unset and the reader takes the workbook's first one;
    // without delimited options the defaults in kNone apply.
    if (options.layer) sheet = *options.layer;
    return format::one_layer(format::from_reader(SpreadsheetReader::read_dataset(
        bytes, layer_name_of(name), sheet, options.delimited ? *options.delimited : kNone)));
}

format::Result<std::vector<std::string>> sheets(std::string_view,
                                                std::span<const std::uint8_t> bytes) {
    return format::from_reader(SpreadsheetReader::sheet_names(bytes));
}

}  // namespace

// A workbook is told by the final component of its path alone, after "/" or
// "\\" alike.
const FormatDescriptor kFormat{
    .id = "workbook",
    .extensions = kExtensions,
    .names = is_spreadsheet_path,
    .opens = format::Opens::Workbook,
    .caps = {.several_layers = true},
    .open_bytes = open_bytes,
    .list_layers_bytes = sheets,
};

}  // namespace orvella::data::spreadsheet
