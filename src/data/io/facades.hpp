#pragma once
// What the layers above data (the engine, the map model, the renderer) need of
// single formats beyond what their descriptors give: the program's own GeoJSON
// texts, the ground overlays of a KML document, the tables of a file
// geodatabase read whole, shapefile sets, workbook sheets and delimited text
// read under the caller's layer name, and the columns of a sheet or of
// delimited text. They ask here, so that no format's folder is theirs to include.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/csv/csv.hpp"
#include "data/dataset.hpp"
#include "data/read/format.hpp"
#include "data/read/opened.hpp"

namespace orvella::data::io {

// ---- formats ----

// A format the registry knows without a reader of this build: no road reads a
// file of it (its refusal is "unsupported file type: {extension}").
bool known_without_reader(const FormatDescriptor& format);

// ---- GeoJSON ----

// GeoJSON text read whole into one layer of that name; the reader's message
// when the text is none.
base::Result<TableRead> read_geojson_text(std::string_view text, std::string name);
// One feature's GeoJSON object, its properties named by `fields`, and the
// compact GeoJSON text of a dataset appended to `out` (the GeoJSON writer's,
// declared here for the callers above data).
nlohmann::json feature_to_geojson(std::span<const Field> fields, const Feature& feature);
void write_geojson_text(const Dataset& dataset, std::string& out);
// Appends the compact GeoJSON text of one geometry to `out`, as that text
// writes a feature's geometry.
void write_geometry_text(const geom::Geometry& g, std::string& out);

// ---- layer texts ----

// The dataset as comma-separated text (the delimited-text writer's: point
// layers get longitude and latitude columns, others a first WKT column).
base::Result<std::string> write_delimited_text(const Dataset& dataset);
// The dataset as a KML 2.2 document and as a GPX 1.1 document, features
// without geometry left out, each named by its value of `name_field` (by its
// id without one).
std::string write_kml_text(const Dataset& dataset, std::optional<std::size_t> name_field);
std::string write_gpx_text(const Dataset& dataset, std::optional<std::size_t> name_field);

// ---- shapefiles ----

// The set of the .shp at `path` read whole as a layer of that name, in the
// system `crs` gives or else the one its .prj names.
DataResult<TableRead> read_shapefile(const std::string& path, std::string_view name,
                                     const std::optional<Crs>& crs);

// ---- KML ground overlays ----

// At most 256 ground overlays of a document with a picture reference and a
// valid box, in document order, and the count of the others.
struct GroundOverlays {
    std::vector<GroundOverlay> overlays;
    std::size_t left_out = 0;
};
// The ground overlays of a KML or KMZ file; none when it cannot hold any (a
// bare document whose text never names the element) or they cannot be listed.
std::optional<GroundOverlays> ground_overlays(std::string_view source,
                                              std::span<const std::uint8_t> bytes);

// ---- file geodatabases ----

// The tables of a geodatabase read whole (only `layer` when given), and the
// tables left out with the reason the built-in reader gives.
struct GeodatabaseRead {
    struct LeftOut {
        std::string table;
        std::string reason;
    };
    std::vector<TableRead> tables;
    std::vector<LeftOut> left_out;
};
DataResult<GeodatabaseRead> read_geodatabase(std::string_view path,
                                             std::optional<std::string_view> layer);

// ---- workbooks and delimited text ----

// One sheet of a workbook (`sheet`, trimmed and ASCII case ignored, or the
// first) read as a layer named `name`, plus the sheet's name when the workbook
// has several, its geometry columns as `options` give them or as guessed.
base::Result<TableRead> read_workbook_sheet(std::span<const std::uint8_t> bytes,
                                            std::string_view name,
                                            std::optional<std::string_view> sheet,
                                            const DelimitedOptions& options);
// Delimited text (valid UTF-8) read as a layer of that name with the given
// columns, system or delimiter.
base::Result<TableRead> read_delimited_text(std::string_view text, std::string name,
                                            const DelimitedOptions& options);
// The columns of one sheet of a workbook (the first when none is named) and
// the geometry columns guessed from them; a sheet has no delimiter.
base::Result<ColumnGuess> sheet_columns(std::span<const std::uint8_t> bytes,
                                        std::optional<std::string_view> sheet);
// The columns of delimited text (its header) and the geometry columns guessed
// from them and the first rows; the delimiter sniffed when none is given.
base::Result<ColumnGuess> delimited_columns(std::string_view text, std::optional<char> delimiter);

}  // namespace orvella::data::io
