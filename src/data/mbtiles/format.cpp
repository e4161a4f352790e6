#include "data/mbtiles/format.hpp"

#include <array>

namespace orvella::data::mbtiles {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{"mbtiles"};

}  // namespace

// An SQLite file too, but its content test would take every GeoPackage: the
// extension alone tells it.
const FormatDescriptor kFormat{
    .id = "mbtiles",
    .extensions = kExtensions,
    .opens = format::Opens::TileArchive,
};

}  // namespace orvella::data::mbtiles
