#include "data/kml/format.hpp"

#include <array>

#include "data/kml/kml.hpp"
#include "data/kml/kml_write.hpp"
#include "data/read/format_support.hpp"
#include "data/read/names.hpp"
#include "data/zip/zip.hpp"

namespace orvella::data::kml {

namespace {

constexpr std::array<std::string_view, 2> kExtensions{"kml", "kmz"};
constexpr std::array<std::string_view, 1> kClaimed{"xml"};

std::optional<std::string_view> sniff(const format::ContentHead& head) {
    if (format::markup_names(head, "<kml")) return "kml";
    return std::nullopt;
}

bool claims(std::span<const std::uint8_t> head) {
    return format::decoded_head(head).find("<kml") != std::string::npos;
}

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions& options) {
    return format::from_reader(read_document(name, bytes, options.left_out));
}

// A KMZ's document is held whole to be compressed, and no archive reader
// takes more out of one entry.
constexpr std::uint64_t kMaxKmzTextBytes = zip::kMaxBudget;

// KMZ: the KML text as the archive's single entry "doc.kml", written straight
// into the entry's bytes.
format::Result<std::uint64_t> write_kmz(const Dataset& ds, const std::filesystem::path& path) {
    std::vector<zip::ZipMember> members(1);
    members[0].name = "doc.kml";
    std::vector<std::uint8_t>& bytes = members[0].bytes;
    const xml::TextSink sink = [&](std::string_view piece) -> base::Result<void> {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return {};
    };
    if (auto w =
            KmlWriter::write_to(ds, format::name_field_index(ds.fields), sink, kMaxKmzTextBytes);
        !w)
        return DataError::message(std::move(w.error()));
    auto archive = zip::write_archive(members);
    if (!archive) return DataError::message(archive.error());
    members.clear();
    if (auto w = format::write_whole(path, std::move(*archive)); !w) return w.error();
    return format::features_without_geometry(ds);
}

format::Result<std::uint64_t> write(const Dataset& ds, const std::filesystem::path& path,
                                    const Crs&) {
    if (name_extension(path.native()) == std::optional<std::string>("kmz"))
        return write_kmz(ds, path);
    return format::stream_text(ds, path, KmlWriter::write_to);
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "kml",
    .extensions = kExtensions,
    .claimed_extensions = kClaimed,
    .claims = claims,
    .sniff = sniff,
    .opens = format::Opens::Layers,
    .caps = {.several_layers = true},
    .open_bytes = open_bytes,
    .write = write,
    .written_extensions = kExtensions,
};

}  // namespace orvella::data::kml
