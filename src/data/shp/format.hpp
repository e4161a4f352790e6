#pragma once
// Shapefile sets as the format registry sees them: the .shp that names a set,
// and the other files of a set, which are never opened on their own.
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "data/read/format.hpp"

namespace orvella::data {

namespace io {
struct WrittenPiece;
}  // namespace io

namespace shp {

extern const FormatDescriptor kFormat;
extern const FormatDescriptor kSetMemberFormat;

// The rename step of `commit_set`, replaceable so that a test makes a chosen
// step fail.
using RenameFn =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;

// Commits the files of a shapefile set beside `main_path` as one transaction:
// every piece is staged under a temporary name first, the main file is
// replaced last, replaced files are kept as backups until every piece is in
// place and restored when any step fails. Side files of an older set that
// this set does not write (.prj, .cpg, .shx, .dbf and the spatial indexes, in
// either letter case) are removed inside the same transaction.
format::Result<std::monostate> commit_set(const std::filesystem::path& main_path,
                                          std::vector<io::WrittenPiece> pieces,
                                          const RenameFn& rename);
// The same with the system's rename.
format::Result<std::monostate> commit_set(const std::filesystem::path& main_path,
                                          std::vector<io::WrittenPiece> pieces);

}  // namespace shp

}  // namespace orvella::data
