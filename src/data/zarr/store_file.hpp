#pragma once
// Loading one metadata file of a Zarr store (".zarray", ".zattrs", "zarr.json"
// and the like) for the store reader.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace orvella::data::zarr {

// A store's loaded metadata files, in the order they were loaded: the key the
// caller chose (a file name or a path inside the store) and the whole file's bytes.
using StoreFiles = std::vector<std::pair<std::string, std::string>>;

// A metadata file larger than this is refused.
inline constexpr std::uint64_t kMaxStoreFileBytes = 33554432;

// Appends (key, bytes) of the file at `path`. A file over kMaxStoreFileBytes
// fails with "{path} is too large" and adds nothing. A file that cannot be
// read (missing, unreadable, not a regular file) adds nothing and is no
// error: the store simply lacks it.
base::Result<void> read_store_file(StoreFiles& files, std::string key, std::filesystem::path path);

}  // namespace orvella::data::zarr
