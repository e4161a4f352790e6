#pragma once
// Tests on a path's form that decide which road a file takes when it is
// added: extension groups, the file stem, file geodatabase folders, Zarr
// stores and a shapefile's index count, plus the delimiter option of
// delimited text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"

namespace orvella::data {

// Rasters read natively: tif, tiff, asc, png, jpg, jpeg, pdf.
bool is_raster_path(std::string_view path);
// Rasters read only through GDAL (jp2, j2k, img, hgt, dem, nc, hdf, ...).
bool is_gdal_raster_path(std::string_view path);
// JPEG 2000 files: jp2, j2k.
bool is_jpeg2000_path(std::string_view path);
// Vectors read only through GDAL: dwg, gdb, tab, osm, gmt, geojsonl,
// geojsons (trailing "/" and "\" of the path ignored).
bool is_gdal_vector_path(std::string_view path);
// DuckDB databases: ddb, duckdb.
bool is_duckdb_path(std::string_view path);
// MBTiles archives: mbtiles.
bool is_mbtiles_path(std::string_view path);

// Why a local tile archive's address (a path, bare or after "file://") is
// refused: too long (over 4096 bytes) or holding a control character; not a
// full path on this computer (a network share, a relative path, or after
// "file://" anything not starting with "/"); or not ending in the archive's
// extension (ASCII case ignored). `path` is the address without "file://".
struct ArchivePathProblem {
    enum class Kind : std::uint8_t { TooLongOrControl, NotFull, WrongExtension } kind;
    std::string_view path;
};
// Nothing when the address is acceptable; `extension` includes its dot.
std::optional<ArchivePathProblem> archive_path_problem(std::string_view address,
                                                       std::string_view extension);
// A photo: the text ends in ".jpg" or ".jpeg", ASCII case ignored.
bool is_jpeg_name(std::string_view path);
// Delimited text: the whole text ends in ".csv", ".tsv" or ".txt", ASCII
// case ignored (a test on the text, not on the extension).
bool is_delimited_text_name(std::string_view name);

// The file geodatabase folder when the path's final component is one of the
// folder's own files ("gdb", "timestamps", or a lower-case "a", eight
// hexadecimal digits, "." and one of the extensions atx, spx, horizon,
// gdbtable, gdbtablx, freelist or gdbindexes, letters folded in the extension
// only) and the parent folder passes is_gdb_folder.
std::optional<std::string> gdb_folder_of(std::string_view path);
// A folder holding Zarr metadata (zarr.json, .zmetadata, .zarray or .zgroup).
bool is_zarr_store(std::string_view path);
// The record count of the .shx index beside a .shp file (its name in any
// letter case, as `shp::side_file` finds it), (size - 100) / 8, when the index
// exists and holds its 100-byte header.
std::optional<std::uint64_t> shx_record_count(std::string_view shp_path);

// The "delimiter" option: none given (the reader sniffs), a tab for a tab
// character, the two characters backslash and "t", or the word "tab"; any
// other single ASCII character except line feed, carriage return and double
// quote as itself. Anything else fails with "delimiter '{text}': give one
// character, such as ; or \t".
base::Result<std::optional<char>> parse_delimiter_option(std::optional<std::string_view> text);

}  // namespace orvella::data
