#pragma once
// The one road from files and byte strings to datasets, and from datasets back
// to files: content sniffing, the choice of reader by extension, the export by
// extension with its coordinate-system rules, and the whole-dataset coordinate
// conversions that export and "define projection" rely on.
//
// The XML vector formats (KML/KMZ, GPX, GML, LandXML and GeoRSS/Atom/RSS
// feeds), OpenStreetMap PBF extracts and ASCII DXF drawings are read here by
// extension, and an .xml file by its opening text. Readers that are not part
// of this build (the streamed formats) are still recognised; opening or
// writing them answers with the unsupported-file-type error naming the
// extension, never an empty layer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/csv/csv.hpp"
#include "data/dataset.hpp"
#include "data/read/limits.hpp"
#include "data/read/names.hpp"
#include "data/read/opened.hpp"
#include "data/read/reasons.hpp"
#include "data/read/rings.hpp"
#include "data/read/written.hpp"
#include "data/shp/dbase_values.hpp"
#include "geom/geometry.hpp"

namespace orvella::data {

// The kind word of some bytes ("jp2", "j2k", "tif", "zip", "parquet", "fgb",
// "gpkg", "las", "laz", "kml", "gpx", "geojson", "csv"), or none. Looks at the
// first 4,096 bytes at most.
std::optional<std::string_view> sniff_format(std::span<const std::uint8_t> bytes);

// True for the extensions whose files may hold several layers and are opened
// through `io::open_by_content`.
bool is_sniffed_vector_path(std::string_view path);

namespace io {

// A named byte string that may hold several layers; never an empty list.
// When nothing can be drawn: "{name}: nothing to draw", with the reasons
// `left_out` (what the caller already left out of the file, such as ground
// overlays whose pictures it refused) and then the reader's own.
DataResult<std::vector<OpenedLayer>> open_by_content(std::string_view name,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::span<const std::string> left_out = {});
// Only the first of those layers; a warning names the others.
DataResult<TableRead> open_first_by_content(std::string_view name,
                                            std::span<const std::uint8_t> bytes);
// A named byte string read by the reader its extension selects.
DataResult<TableRead> open_vector_file(std::string_view name, std::span<const std::uint8_t> bytes);
// A byte string of a streamed format (FlatGeobuf, GeoPackage, GeoParquet, LAS/LAZ).
DataResult<TableRead> open_indexed_bytes(std::string_view name, std::vector<std::uint8_t> bytes);
// A file on disk.
DataResult<TableRead> open_path(const std::filesystem::path& path);

// The first of "mid", "MID", "Mid" beside a .mif that is an existing file.
std::optional<std::filesystem::path> find_mid_file(const std::filesystem::path& mif);
// ---- coordinate systems of whole datasets ----

// A copy in the target system (sharing features for a LonLat target); the
// copy's `crs` member is unchanged.
DataResult<Dataset> dataset_to_crs(const Dataset& dataset, const Crs& target);
// A copy whose coordinates are the file's numbers read in `new_crs`.
DataResult<Dataset> redefine_crs(const Dataset& dataset, const Crs& new_crs);
// The system an export writes in when the command names none.
Crs default_export_crs(const Dataset& dataset, std::string_view extension);

// ---- export ----

// The position of the first field named "name" (ASCII case ignored).
std::optional<std::size_t> name_field_index(std::span<const Field> fields);

// Commits the files of a shapefile set beside `main_path` as one transaction:
// every piece is staged under a temporary name first, the main file is
// replaced last, replaced files are kept as backups until every piece is in
// place and restored when any step fails. Side files of an older set that
// this set does not write (.prj, .cpg, .shx, .dbf and the spatial indexes, in
// either letter case) are removed inside the same transaction, so a stale .prj
// or .cpg can never describe the new data.
DataResult<std::monostate> commit_file_set(const std::filesystem::path& main_path,
                                           std::vector<WrittenPiece> pieces);

// Writes the dataset (coordinates in longitude/latitude) to the format the
// path's extension names, in the system `target`. The count of features left
// out for want of a geometry the format can hold.
DataResult<std::uint64_t> export_dataset(const Dataset& dataset, const std::filesystem::path& path,
                                         const Crs& target);

}  // namespace io

}  // namespace orvella::data
