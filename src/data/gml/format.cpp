/*
 * Connects the GML reader to the format registry: the descriptor's open function passes the name
 * and bytes to read() and converts the outcome with from_reader.
 */
#include "data/gml/format.hpp"

#include <array>

#include "data/gml/gml.hpp"
#include "data/read/format_support.hpp"

namespace orvella::data::gml {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"gml"};

// The open options are left unnamed because they have no effect on reading GML.
format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view name,
                                                    std::span<const std::uint8_t> bytes,
                                                    const format::OpenOptions&) {
    return format::from_reader(read(name, bytes));
}

}  // namespace

const FormatDescriptor kFormat{
    .id = "gml",
    .extensions = kExtensions,
    .opens = format::Opens::Layers,
    .caps = {.several_layers = true},
    .open_bytes = open_bytes,
};

}  // namespace orvella::data::gml
