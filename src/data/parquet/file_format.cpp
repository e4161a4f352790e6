/*
 * Describes Parquet to the format layer as one constant table of callbacks that recognise the
 * content, open it from a path, a shared buffer or a remote file, and write a dataset. The
 * callbacks keep no state: each opener passes what its open function returns through
 * `format::boxed`.
 */
#include "data/parquet/file_format.hpp"

#include <array>

#include "data/parquet/source.hpp"
#include "data/parquet/write.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::parquet {

namespace {

constexpr std::array<std::string_view, 2> kExtensions{"parquet", "geoparquet"};

// Goes by the leading magic alone, so GeoParquet content also comes back as "parquet", and content
// without it gives none whatever its extension.
std::optional<std::string_view> sniff(const format::ContentHead& head) {
    if (head.starts_with("PAR1")) return "parquet";
    return std::nullopt;
}

format::ProviderResult source_path(const std::string& path, const format::OpenOptions& options) {
    return format::boxed(open_local_chunked(path, format::layer_name(path, options)));
}

format::ProviderResult source_bytes(std::string_view name,
                                    std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                    const format::OpenOptions& options) {
    // Moving the pointer hands on this reference to the buffer; the bytes aren't copied here.
    return format::boxed(open_local(std::move(bytes), format::layer_name(name, options)));
}

// No open options arrive here, so the caller's name is used as it stands, without
// `format::layer_name`.
format::ProviderResult source_remote(const std::shared_ptr<RemoteFile>& file,
                                     const std::string& name) {
    return format::boxed(open_remote(file, name));
}

// GeoParquet holds longitude/latitude only; any other target was refused.
format::Result<std::uint64_t> write(const Dataset& ds, const std::filesystem::path& path,
                                    const Crs&) {
    return format::write_whole(path, write_dataset(ds));
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "parquet",
    .extensions = kExtensions,
    .sniff = sniff,
    .opens = format::Opens::InPlace,
    .caps = {.reads_in_place = true},
    .source_path = source_path,
    .source_bytes = source_bytes,
    .source_remote = source_remote,
    .write = write,
    .written_extensions = kExtensions,
};

}  // namespace orvella::data::parquet
