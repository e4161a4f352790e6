#include "data/shp/format.hpp"

#include <array>

#include "data/read/format_support.hpp"
#include "data/read/names.hpp"
#include "data/shp/shp.hpp"
#include "data/shp/source.hpp"

namespace orvella::data::shp {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"shp"};
constexpr std::array<std::string_view, 4> kMemberExtensions{"dbf", "shx", "prj", "cpg"};

// A .shp needs the files beside it: its bytes alone are no set.
format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view, std::span<const std::uint8_t>,
                                                    const format::OpenOptions&) {
    return DataError::unsupported_file_type(
        "shp on its own: add it together with its .dbf, which it needs, and its .shx and .prj "
        "if it has them "
        "(pick or drop them at once), or add them zipped");
}

// The reader checks the sizes of the .shp and of the side files it finds (in
// any letter case) itself.
format::Result<TableRead> open_path(const std::filesystem::path& path,
                                    const format::OpenOptions& options) {
    auto read = shp::read(path, layer_name_of(path.native()), format::crs_of(options));
    if (!read) return read.error();
    return TableRead{std::move(read->dataset), std::move(read->warnings), 0};
}

// Read in place by its .shp, in the system its .prj names unless the options
// give one.
format::ProviderResult source_path(const std::string& path, const format::OpenOptions& options) {
    return open_source(path, format::layer_name(path, options), format::crs_of(options));
}

format::Result<std::vector<OpenedLayer>> open_member_bytes(std::string_view name,
                                                           std::span<const std::uint8_t>,
                                                           const format::OpenOptions&) {
    return DataError::unsupported_file_type(name_extension(name).value_or(std::string()) +
                                            " on its own: it is part of a Shapefile; add it "
                                            "together "
                                            "with its .shp");
}

// On disk a member file is only recognised, never read.
format::Result<TableRead> open_member_path(const std::filesystem::path& path,
                                           const format::OpenOptions&) {
    return DataError::unsupported_file_type(name_extension(path.native()).value_or(std::string()));
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "shp",
    .extensions = kExtensions,
    .opens = format::Opens::Layers,
    .caps = {.side_files = true, .reads_in_place = true, .crs_override = true},
    .open_bytes = open_bytes,
    .open_path = open_path,
    .source_path = source_path,
    .write_crs = format::WriteCrs::Any,
};

const FormatDescriptor kSetMemberFormat{
    .id = "shp-member",
    .extensions = kMemberExtensions,
    .opens = format::Opens::SetMember,
    .caps = {.side_files = true},
    .open_bytes = open_member_bytes,
    .open_path = open_member_path,
};

}  // namespace orvella::data::shp
