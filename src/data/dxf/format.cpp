/*
 * Connects the DXF reader to the format registry: opening a drawing turns the registry's general
 * options into DxfOptions and hands name and bytes to DxfReader::read, whose result or error is
 * returned as it is, while listing goes straight to layer_names, which needs no options.
 */
#include "data/dxf/format.hpp"

#include <array>

#include "data/dxf/dxf.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::dxf {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"dxf"};

format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions& options) {
    DxfOptions dxf;
    dxf.crs = format::crs_of(options);
    dxf.layer = options.layer;
    dxf.paper_space = options.paper_space;
    return DxfReader::read(name, bytes, dxf);
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "dxf",
    .extensions = kExtensions,
    .opens = format::Opens::Layers,
    .caps = {.several_layers = true, .crs_override = true},
    .open_bytes = open_bytes,
    .list_layers_bytes = layer_names,
};

}  // namespace orvella::data::dxf
