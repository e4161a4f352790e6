#pragma once
// Sets of files read together: the shapefile sets, MapInfo MIF/MID pairs and
// other vector files of a zip archive imported as layers, and the sorting of
// picked files into main files of sets, companions and others.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/csv/csv.hpp"
#include "data/dataset.hpp"

namespace orvella::data::io {

// Most layers one archive gives.
inline constexpr std::size_t kMaxArchiveLayers = 32;

// The layers of a zip archive: every shapefile set (a .shp with the .shx,
// .prj, .cpg and .dbf of the same name and folder), then every MIF/MID pair,
// then every other vector file, each group in byte order of the entry names,
// 32 layers at most. Each layer's source is the archive name, "/" and its main
// entry's name. Entries that cannot be read are listed in a warning of the
// first layer; the import fails only when the archive is too large, cannot be
// listed, the override cannot be used, or no layer could be read. The
// override applies to the shapefile sets only.
base::Outcome<std::vector<TableRead>, DataError> import_file_set(
    std::string_view archive_name, std::span<const std::uint8_t> bytes,
    const std::optional<Crs>& crs_override);

// Tests on a picked file's path, by its extension alone (ASCII letter case
// ignored; a name such as ".shp" has none): the main file of a shapefile set,
// a MapInfo MIF file, and a file opened on its own, which is anything but a
// set's companion (shp, shx, dbf, prj, cpg, mid); a path without an
// extension, or with an empty one, is opened on its own.
bool is_shp_path(std::string_view path);
bool is_mif_path(std::string_view path);
bool is_standalone_file(std::string_view path);

// The paths that pass `test`, in order.
std::vector<std::string> paths_passing(std::span<const std::optional<std::string>> paths,
                                       bool (*test)(std::string_view));
// The picked files (a path, none once taken, and what travels with it) whose
// path is another file, in order.
template <class T>
std::vector<std::pair<std::string, T>> other_set_files(
    std::span<const std::pair<std::optional<std::string>, T>> files) {
    std::vector<std::pair<std::string, T>> out;
    for (const auto& [path, with] : files)
        if (path && is_standalone_file(*path)) out.emplace_back(*path, with);
    return out;
}

}  // namespace orvella::data::io
