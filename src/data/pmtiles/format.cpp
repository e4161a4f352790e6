/*
 * Defines the constant descriptor that pairs the extension, written without its dot, with opening
 * as a tile archive.
 */
#include "data/pmtiles/format.hpp"

#include <array>

namespace orvella::data::pmtiles {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"pmtiles"};

}  // namespace

const FormatDescriptor kFormat{
    .id = "pmtiles",
    .extensions = kExtensions,
    .opens = format::Opens::TileArchive,
};

}  // namespace orvella::data::pmtiles
