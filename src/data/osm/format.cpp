#include "data/osm/format.hpp"

#include <array>

#include "data/osm/layers.hpp"
#include "data/osm/pbf.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::osm {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"pbf"};

// An OpenStreetMap extract starts with a blob of type "OSMHeader"; vector
// tiles, which share the extension, do not.
format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions&) {
    if (!is_pbf(bytes)) {
        return DataError::unsupported_file_type(
            std::string(name) +
            ": a .pbf that isn't OpenStreetMap data (vector tiles are added with Add Tile Layer)");
    }
    return OsmPbfReader::read(name, bytes);
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "osm",
    .extensions = kExtensions,
    .opens = format::Opens::Layers,
    .caps = {.several_layers = true},
    .open_bytes = open_bytes,
};

}  // namespace orvella::data::osm
