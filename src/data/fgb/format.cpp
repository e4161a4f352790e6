/*
 * Connects the FlatGeobuf source and writer to the format registry through kFormat. Each of the
 * three openers builds a FlatGeobufSource and boxes it as a provider; path and bytes take their
 * layer name from format::layer_name, while a remote file uses the name it is given. Writing
 * encodes the dataset first and then hands the result to write_whole.
 */
#include "data/fgb/format.hpp"

#include <array>

#include "data/fgb/source.hpp"
#include "data/fgb/write.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::fgb {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"fgb"};

std::optional<std::string_view> sniff(const format::ContentHead& head) {
    if (head.starts_with("fgb")) return "fgb";
    return std::nullopt;
}

format::ProviderResult source_path(const std::string& path, const format::OpenOptions& options) {
    return format::boxed(FlatGeobufSource::open_file(path, format::layer_name(path, options)));
}

// The shared pointer is moved on, so the source shares the buffer instead of copying it.
format::ProviderResult source_bytes(std::string_view name,
                                    std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                    const format::OpenOptions& options) {
    return format::boxed(
        FlatGeobufSource::open_bytes(std::move(bytes), format::layer_name(name, options)));
}

format::ProviderResult source_remote(const std::shared_ptr<RemoteFile>& file,
                                     const std::string& name) {
    return format::boxed(FlatGeobufSource::open_remote(file, name));
}

// The geometry is already in `target`, which the header names. The rows
// without geometry are left out, and counted.
format::Result<std::uint64_t> write(const Dataset& ds, const std::filesystem::path& path,
                                    const Crs& target) {
    auto written = format::write_whole(path, write_dataset(ds, target));
    // Only a failure is passed on from here; a success reports the rows left out, such as 2 for
    // ten rows of which two lack geometry.
    if (!written) return written;
    return format::features_without_geometry(ds);
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "fgb",
    .extensions = kExtensions,
    .sniff = sniff,
    .opens = format::Opens::InPlace,
    .caps = {.reads_in_place = true},
    .source_path = source_path,
    .source_bytes = source_bytes,
    .source_remote = source_remote,
    .write = write,
    .written_extensions = kExtensions,
    .write_crs = format::WriteCrs::Coded,
};

}  // namespace orvella::data::fgb
