/*
 * Connects the GPX reader and writer to the format registry through one constant descriptor, whose
 * callbacks recognise a document by its opening markup, open it as layers and write a dataset out.
 */
#include "data/gpx/format.hpp"

#include <array>

#include "data/gpx/gpx.hpp"
#include "data/gpx/gpx_write.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::gpx {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"gpx"};
constexpr std::array<std::string_view, 1> kClaimed{"xml"};

// A document naming both vocabularies is KML's to sniff (and GPX's to claim
// as .xml, the claims running in the registry's order).
std::optional<std::string_view> sniff(const format::ContentHead& head) {
    if (format::markup_names(head, "<gpx") && head.text.find("<kml") == std::string_view::npos)
        return "gpx";
    return std::nullopt;
}

// A plain substring search of the decoded head, so the tag has to start within those bytes.
bool claims(std::span<const std::uint8_t> head) {
    return format::decoded_head(head).find("<gpx") != std::string::npos;
}

// The options are ignored. One file yields up to four layers, empty ones left out, and a file
// without any feature is an error.
format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions&) {
    return format::from_reader(GpxReader::read(name, bytes));
}

// The Crs is dropped here, so coordinates must already be longitude and latitude in degrees.
format::Result<std::uint64_t> write(const Dataset& ds, const std::filesystem::path& path,
                                    const Crs&) {
    return format::stream_text(ds, path, GpxWriter::write_to);
}

}  // namespace

// The extern declaration in format.hpp gives this const external linkage.
const FormatDescriptor kFormat{
    .id = "gpx",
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

}  // namespace orvella::data::gpx
