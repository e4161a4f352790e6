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
base::Outcome<std::vector<TableRead>, DataError> import_file_set(std::string_view archive_name,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 const std::optional<Crs>& crs_override);

// The paths whose extension is `ext` (ASCII case ignored), in order.
std::vector<std::string> set_files_with_extension(std::span<const std::optional<std::string>> paths,
                                                  std::string_view ext);
// A path that is no companion of a set: its extension is none of shp, shx,
// dbf, prj, cpg and mid (a path without an extension counts).
bool is_other_set_file(std::string_view path);
// The picked files (a path, none once taken, and what travels with it) whose
// path is another file, in order.
template <class T>
std::vector<std::pair<std::string, T>> other_set_files(std::span<const std::pair<std::optional<std::string>, T>> files) {
    std::vector<std::pair<std::string, T>> out;
    for (const auto& [path, with] : files)
        if (path && is_other_set_file(*path)) out.emplace_back(*path, with);
    return out;
}

}  // namespace orvella::data::io
