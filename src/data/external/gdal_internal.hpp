#pragma once
// Reading the conversion cache's own files without following links: a key or
// data file that is a symbolic link (or anything but a regular file) counts
// as absent, so a link planted in the cache folder can neither point a
// reader at another file nor make a conversion look finished.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvella::data::gdal {

// The whole content of a regular file that is not a link, at most `cap`
// bytes; none when it is missing, a link, not a regular file, larger than
// the cap or unreadable.
std::optional<std::string> read_cache_file(const std::filesystem::path& path, std::uint64_t cap);

// A regular file (not a link) holding at least one byte.
bool is_nonempty_cache_file(const std::filesystem::path& path);
// A regular file (not a link), of any size.
bool is_cache_file(const std::filesystem::path& path);

}  // namespace orvella::data::gdal
