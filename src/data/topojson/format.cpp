/*
 * Connects the TopoJSON reader to the format registry through one descriptor of callbacks. The
 * opening and listing callbacks view the bytes as text, refuse it if it is not UTF-8, and turn the
 * reader's failures into DataError messages.
 */
#include "data/topojson/format.hpp"

#include <array>

#include "base/text.hpp"
#include "data/read/format_support.hpp"
#include "data/topojson/topojson.hpp"

namespace orvella::data::topojson {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"topojson"};
// A .json file is TopoJSON when its opening text says so, GeoJSON otherwise.
constexpr std::array<std::string_view, 1> kClaimed{"json"};

// Does no UTF-8 check: a file with bad bytes can still be claimed here and is then refused on
// opening.
bool claims(std::span<const std::uint8_t> head) {
    return is_topology(format::as_text(head));
}

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions& options) {
    const std::string_view text = format::as_text(bytes);
    if (!base::text::is_valid_utf8(text)) return format::not_utf8(name);
    // The requested layer is passed on unexamined; choosing it, or failing to find it, is up to
    // the reader.
    auto r = read(name, text, options.layer);
    if (!r) return DataError::message(r.error());
    return format::as_layers(std::move(*r));
}

// The layers' names, each of which (or its object's name) picks it.
format::Result<std::vector<std::string>> list_layers(std::string_view name,
                                                     std::span<const std::uint8_t> bytes) {
    const std::string_view text = format::as_text(bytes);
    if (!base::text::is_valid_utf8(text)) return format::not_utf8(name);
    auto r = layer_names(name, text);
    if (!r) return DataError::message(r.error());
    return std::move(*r);
}

}  // namespace

// The name and byte callbacks have internal linkage, so this object is their only way out.
const FormatDescriptor kFormat{
    .id = "topojson",
    .extensions = kExtensions,
    .claimed_extensions = kClaimed,
    .claims = claims,
    .opens = format::Opens::Layers,
    .caps = {.several_layers = true},
    .open_bytes = open_bytes,
    .list_layers_bytes = list_layers,
};

}  // namespace orvella::data::topojson
