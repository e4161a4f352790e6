#pragma once
// Writing one dataset as a new GeoPackage 1.4 file: the four metadata tables,
// one feature table (or an attribute table for a dataset without geometry),
// its R-tree filled directly with the seven maintenance triggers created
// after the rows, and the R-tree extension's registration. Everything is
// written in one transaction into a private temporary file beside the
// target, flushed once and moved into place without replacing anything: a
// target that exists, or has SQLite side files, is refused before and after.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "data/gpkg/gpkg.hpp"

namespace orvella::data {

namespace gpkg {

// Refuses a target that exists, or whose "-wal", "-shm" or "-journal" file
// exists (links are not followed: a dangling link counts), with an
// already-exists error: "GeoPackage export cannot replace {path} or its
// SQLite journals. Choose a new filename to preserve existing data." Any
// other failure to look at one of the paths is that error, unchanged.
std::optional<DataError> check_replaceable(const std::filesystem::path& target);

// The first of `base`, `base`_1, `base`_2, ... that no field bears (ASCII
// letters compared without regard to case).
std::string unique_column_name(std::span<const Field> fields, std::string_view base);

// The quoted columns of the row insert: the row id, the geometry (when there
// is one) and the fields.
std::vector<std::string> insert_columns(std::string_view fid,
                                        const std::optional<std::string>& geometry,
                                        std::span<const std::string> fields);

// The table a dataset's name gives: control characters removed and white
// space trimmed, "layer" when nothing is left, and "layer_" before a name
// that begins with gpkg_, sqlite_ or rtree_ (any letter case).
std::string table_name_of(std::string_view dataset_name);

// The columns of the user table: row id, geometry and one per field. A table
// without geometry has no geometry column, but its name "geom" is still held
// back from the fields.
struct ColumnNames {
    std::string fid;
    std::string geometry;
    std::vector<std::string> fields;
};
ColumnNames column_names(std::span<const Field> fields, bool has_geometry);

// The fixed start of the schema batch, which ends by opening the transaction.
std::string_view schema_text();
// The batch that creates the R-tree's seven triggers.
std::string trigger_text(std::string_view table, std::string_view geometry, std::string_view fid,
                         std::string_view rtree);

}  // namespace gpkg

// Writes the whole dataset into the empty database of `connection`, in one
// transaction that it commits. Errors: "GeoPackage: " and the library's text.
std::optional<DataError> write_geopackage(gpkg::Connection& connection, const Dataset& dataset,
                                          const Crs& crs);

// Writes the dataset (its coordinates in `crs`) as a new file at `target`.
// Errors: the refusal of `gpkg::check_replaceable` (made again just before
// the move, which never replaces), an input/output error, or "GeoPackage: "
// and the library's text. On failure nothing is left behind.
std::optional<DataError> export_geopackage(const Dataset& dataset,
                                           const std::filesystem::path& target, const Crs& crs);

}  // namespace orvella::data
