/*
 * Recognises a Zarr store by a metadata file directly inside a folder and puts that test into the
 * format descriptor.
 */
#include "data/zarr/format.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace orvella::data::zarr {

bool is_store(std::string_view path) {
    // With an error code these calls return false instead of throwing when the path cannot be
    // examined.
    std::error_code ec;
    const std::filesystem::path dir{std::string(path)};
    if (!std::filesystem::is_directory(dir, ec)) return false;
    for (const char* name : {"zarr.json", ".zmetadata", ".zarray", ".zgroup"})
        if (std::filesystem::is_regular_file(dir / name, ec)) return true;
    return false;
}

const FormatDescriptor kFormat{
    .id = "zarr",
    .form = is_store,
    .opens = format::Opens::Folder,
    .caps = {.several_layers = true},
};

}  // namespace orvella::data::zarr
