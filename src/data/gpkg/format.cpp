#include "data/gpkg/format.hpp"

#include <array>

#include "data/gpkg/gpkg.hpp"
#include "data/gpkg/write.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::gpkg {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"gpkg"};

std::optional<std::string_view> sniff(const format::ContentHead& head) {
    if (head.starts_with(std::string_view("SQLite format 3\0", 16))) return "gpkg";
    return std::nullopt;
}

// A table read in place through its own read-only connection.
format::ProviderResult source_path(const std::string& path, const format::OpenOptions& options) {
    auto connection = open_sqlite_readonly(path);
    if (auto* e = std::get_if<DataError>(&connection)) return std::move(*e);
    return format::boxed(
        open_geopackage(std::get<Connection>(std::move(connection)), options.layer, std::nullopt));
}

// A GeoPackage held in memory, read through a private temporary copy.
format::ProviderResult source_bytes(std::string_view,
                                    std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                    const format::OpenOptions& options) {
    return format::boxed(open_geopackage_bytes(*bytes, options.layer));
}

// The feature tables, sorted by name, on a connection of their own.
format::Result<std::vector<std::string>> list_layers(const std::string& path) {
    auto connection = open_sqlite_readonly(path);
    if (auto* e = std::get_if<DataError>(&connection)) return std::move(*e);
    return format::from_variant(list_feature_tables(std::get<Connection>(connection)));
}

// A new GeoPackage, never written over an existing file.
format::Result<std::uint64_t> write(const Dataset& ds, const std::filesystem::path& path,
                                    const Crs& target) {
    if (auto e = export_geopackage(ds, path, target)) return std::move(*e);
    return std::uint64_t{0};
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "gpkg",
    .extensions = kExtensions,
    .sniff = sniff,
    .opens = format::Opens::InPlace,
    .caps = {.several_layers = true, .reads_in_place = true},
    .source_path = source_path,
    .source_bytes = source_bytes,
    .write = write,
    .written_extensions = kExtensions,
    .write_crs = format::WriteCrs::Coded,
    .list_layers = list_layers,
};

}  // namespace orvella::data::gpkg
