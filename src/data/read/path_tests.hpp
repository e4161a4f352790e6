#pragma once
// Tests on a path that readers make themselves: the extensions a reader
// hands to GDAL or DuckDB, file geodatabase folders, the absolute form of a
// path, and the small file-system tests behind them.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "data/read/names.hpp"

namespace orvella::data {

// Whether the path's extension (`name_extension`) is one of `list`.
template <std::size_t N>
bool extension_in(std::string_view path, const std::array<std::string_view, N>& list) {
    const auto ext = name_extension(path);
    if (!ext) return false;
    for (std::string_view e : list)
        if (*ext == e) return true;
    return false;
}

// The path without its trailing "/" and "\" characters.
std::string_view strip_trailing_separators(std::string_view path);
// A regular file (links followed); false on any error.
bool regular_file_at(const std::filesystem::path& p);
// A folder (links followed); false on any error.
bool is_directory(std::string_view path);

// The path made absolute against the current folder, as text; the path as
// given when that fails (an empty path stays empty).
std::string absolute_text(std::string_view path);
// A file geodatabase folder by its name: the extension of the path without
// its trailing "/" and "\" is "gdb", letters folded.
bool is_gdb_folder(std::string_view path);
// A folder that passes is_gdb_folder holding a00000001.gdbtable as a regular file.
bool is_geodatabase(std::string_view path);

namespace shp {

// The file beside `shp` with the extension `ext` (lower case, no full stop):
// the .shp's name with `ext` when that is a regular file, else with `ext` in
// upper case, else the first (in byte order) regular file of the folder whose
// name is that name in any ASCII letter case; the name with `ext` when there is
// none. Sets written where names ignore letter case (ROADS.SHP beside
// roads.DBF) thus open as one set.
std::filesystem::path side_file(const std::filesystem::path& shp, std::string_view ext);

}  // namespace shp

}  // namespace orvella::data
