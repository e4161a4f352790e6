#include "data/zarr/store_file.hpp"

#include <system_error>

#include "base/read_file.hpp"

namespace orvella::data::zarr {

namespace {

base::Result<void> too_large(const std::filesystem::path& path) {
    return base::fail(path.string() + " is too large");
}

}  // namespace

base::Result<void> read_store_file(StoreFiles& files, std::string key, std::filesystem::path path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // A size that cannot be read is taken as small; the read below is capped anyway.
    if (!ec && size > kMaxStoreFileBytes) return too_large(path);
    auto read = base::read_capped(path, kMaxStoreFileBytes);
    if (!read) return {};  // unreadable: the store simply lacks this file
    // The file grew past the limit between the size check and the read.
    if (!*read) return too_large(path);
    files.emplace_back(std::move(key), std::move(**read));
    return {};
}

}  // namespace orvella::data::zarr
