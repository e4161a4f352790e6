/*
 * Ties zip archives into the format registry through one descriptor. Opening hands the bytes to
 * the file-set importer and wraps the tables it returns as layers, while writing builds a
 * shapefile set, packs it into an archive and only then writes to disk.
 */
#include "data/io/format.hpp"

#include <array>

#include "data/io/file_set.hpp"
#include "data/read/format_support.hpp"
#include "data/read/rules.hpp"
#include "data/shp/write.hpp"
#include "data/zip/zip.hpp"

namespace orvella::data::io {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"zip"};

// Looks at the content alone: the four bytes open a zip local file header, so other zip-based
// files, such as KMZ, match as well, while an archive with no entries starts differently and does
// not.
std::optional<std::string_view> sniff(const format::ContentHead& head) {
    if (head.starts_with("PK\x03\x04")) return "zip";
    return std::nullopt;
}

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions& options) {
    return format::as_layers(import_file_set(name, bytes, format::crs_of(options)));
}

// A shapefile set zipped: the members are named after the dataset, so the
// archive opens as the same layer whatever the archive's own name.
format::Result<std::uint64_t> write(const Dataset& ds, const std::filesystem::path& path,
                                    const Crs& target) {
    auto set = shp::write_dataset(ds, target);
    if (!set) return set.error();
    std::vector<exports::Piece> pieces;
    pieces.reserve(set->files.size());
    for (WrittenPiece& f : set->files) pieces.push_back({std::move(f.ext), std::move(f.bytes)});
    auto archive = zip::write_archive(
        exports::zip_members(exports::zip_member_stem(ds.name), std::move(pieces)));
    if (!archive) return DataError::message(archive.error());
    // The path is first used here, once the whole archive is in memory, so a failure in the steps
    // above leaves an existing file there untouched.
    if (auto w = format::write_whole(path, std::move(*archive)); !w) return w.error();
    // Still valid after the loop above, which moved only the names and bytes out of the set's
    // files.
    return set->left_out;
}

}  // namespace

const FormatDescriptor kZippedSetFormat{
    .id = "zip",
    .extensions = kExtensions,
    .sniff = sniff,
    .opens = format::Opens::Layers,
    .caps = {.several_layers = true, .crs_override = true},
    .open_bytes = open_bytes,
    .write = write,
    .written_extensions = kExtensions,
    .write_crs = format::WriteCrs::Any,
};

}  // namespace orvella::data::io
