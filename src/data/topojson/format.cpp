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

bool claims(std::span<const std::uint8_t> head) {
    return is_topology(format::as_text(head));
}

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions&) {
    const std::string_view text = format::as_text(bytes);
    if (!base::text::is_valid_utf8(text)) return format::not_utf8(name);
    auto r = read(name, text);
    if (!r) return DataError::message(r.error());
    return format::as_layers(std::move(*r));
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "topojson",
    .extensions = kExtensions,
    .claimed_extensions = kClaimed,
    .claims = claims,
    .opens = format::Opens::Layers,
    .caps = {.several_layers = true},
    .open_bytes = open_bytes,
};

}  // namespace orvella::data::topojson
