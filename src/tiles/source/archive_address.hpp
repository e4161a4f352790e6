#pragma once
// Tile addresses of archive readers: "{prefix}{z}/{x}/{y}@{archive}", where z
// is at most 30 and x and y fit in 32 bits (an optional leading "+" on each).
#include <optional>
#include <string>
#include <string_view>

#include "tiles/source/tile_url.hpp"

namespace orvella::tiles::address {

struct ArchiveTileAddress {
    TileAddress tile;
    std::string archive;  // everything after the first "@"
};

// Whether a fourth "/" piece before the "@" is ignored or makes the address
// unreadable.
enum class ExtraPieces : bool { Ignore, Refuse };

std::optional<ArchiveTileAddress> parse_archive_tile(std::string_view text, std::string_view prefix,
                                                     ExtraPieces extra = ExtraPieces::Ignore);

}  // namespace orvella::tiles::address
