/*
 * Passes each request on to the reader or writer of one format and keeps no state between calls.
 * Most functions return that format's result untouched. Where a format has a result type of its
 * own, as shapefiles, ground overlays and geodatabases do, the parts are moved into the types
 * declared for callers, so that those never see the format's own types.
 */
#include "data/io/facades.hpp"

#include <utility>

#include "data/filegdb/filegdb.hpp"
#include "data/geojson/geojson.hpp"
#include "data/gpx/gpx_write.hpp"
#include "data/kml/kml.hpp"
#include "data/kml/kml_write.hpp"
#include "data/shp/shp.hpp"
#include "data/spreadsheet/spreadsheet.hpp"

namespace orvella::data::io {

// All five ways of opening a format must be empty. A further way added to the descriptor has to be
// tested here too, or a format that has only that one would count as having no reader.
bool known_without_reader(const FormatDescriptor& format) {
    return !format.open_bytes && !format.open_path && !format.source_path && !format.source_bytes &&
           !format.source_remote;
}

base::Result<TableRead> read_geojson_text(std::string_view text, std::string name) {
    return geojson::read(text, std::move(name));
}

// This text comes as a Result that the caller has to check, while the KML and GPX functions return
// a plain string.
base::Result<std::string> write_delimited_text(const Dataset& dataset) {
    return csv::write_table(dataset);
}

std::string write_kml_text(const Dataset& dataset, std::optional<std::size_t> name_field) {
    return kml::KmlWriter::write(dataset, name_field);
}

std::string write_gpx_text(const Dataset& dataset, std::optional<std::size_t> name_field) {
    return gpx::GpxWriter::write(dataset, name_field);
}

DataResult<TableRead> read_shapefile(const std::string& path, std::string_view name,
                                     const std::optional<Crs>& crs) {
    auto read = shp::read(path, name, crs);
    if (!read) return std::move(read.error());
    return TableRead{std::move(read->dataset), std::move(read->warnings), 0};
}

// The cheap question comes first and spares the listing when the answer is no. That answer and a
// failed listing both give nullopt, so a caller cannot tell them apart; a listing that succeeds is
// returned even if its list is empty.
std::optional<GroundOverlays> ground_overlays(std::string_view source,
                                              std::span<const std::uint8_t> bytes) {
    if (!kml::may_hold_overlays(source, bytes)) return std::nullopt;
    auto listed = kml::read_ground_overlays(source, bytes);
    if (!listed) return std::nullopt;
    return GroundOverlays{std::move(listed->overlays), listed->left_out};
}

DataResult<GeodatabaseRead> read_geodatabase(std::string_view path,
                                             std::optional<std::string_view> layer) {
    auto read = filegdb::read_folder(path, layer);
    if (!read) return std::move(read.error());
    GeodatabaseRead out;
    out.tables = std::move(read->tables);
    out.left_out.reserve(read->left_out.size());
    // The reader's LeftOut and the one declared for callers are different types, so the entries
    // are rebuilt one at a time, while the tables above move over as a whole.
    for (filegdb::LeftOut& left : read->left_out)
        out.left_out.push_back({std::move(left.table), std::move(left.reason)});
    return out;
}

base::Result<TableRead> read_workbook_sheet(std::span<const std::uint8_t> bytes,
                                            std::string_view name,
                                            std::optional<std::string_view> sheet,
                                            const DelimitedOptions& options) {
    return SpreadsheetReader::read_dataset(bytes, name, sheet, options);
}

base::Result<TableRead> read_delimited_text(std::string_view text, std::string name,
                                            const DelimitedOptions& options) {
    return csv::read_table(text, std::move(name), options);
}

base::Result<ColumnGuess> sheet_columns(std::span<const std::uint8_t> bytes,
                                        std::optional<std::string_view> sheet) {
    auto table = SpreadsheetReader::read_sheet(bytes, sheet);
    if (!table) return base::fail(std::move(table.error()));
    ColumnGuess guess = csv::guess_columns(table->headers, table->rows);
    // The guesser is shared with delimited text; clearing the field keeps a delimiter from being
    // reported for a sheet.
    guess.delimiter.reset();
    return guess;
}

base::Result<ColumnGuess> delimited_columns(std::string_view text, std::optional<char> delimiter) {
    return csv::inspect_columns(text, delimiter);
}

}  // namespace orvella::data::io
