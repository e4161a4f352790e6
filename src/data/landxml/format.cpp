/*
 * Describes LandXML to the format registry: content is claimed by a search for the tag's text in
 * the decoded head, and opening hands the bytes to the reader and wraps its result as the registry
 * expects.
 */
#include "data/landxml/format.hpp"

#include <array>

#include "data/landxml/landxml.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::landxml {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"landxml"};
constexpr std::array<std::string_view, 1> kClaimed{"xml"};

bool claims(std::span<const std::uint8_t> head) {
    return is_landxml_text(format::decoded_head(head));
}

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions& options) {
    // Of the options only the coordinate system is passed on; it overrides the one the file names.
    return format::from_reader(LandXmlReader::read(name, bytes, format::crs_of(options)));
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "landxml",
    .extensions = kExtensions,
    .claimed_extensions = kClaimed,
    .claims = claims,
    .opens = format::Opens::Layers,
    .caps = {.several_layers = true, .by_content_only = true, .crs_override = true},
    .open_bytes = open_bytes,
};

}  // namespace orvella::data::landxml
