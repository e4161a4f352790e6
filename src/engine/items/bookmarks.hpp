#pragma once
// The bookmarks file: a map's bookmarks as places on the earth (longitude,
// latitude and ground metres per pixel), so that they mean the same in a map
// of any projection.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "base/result.hpp"
#include "map/map.hpp"

namespace orvella::engine::bookmarks {

// The file's bytes: {"bookmarks": [...], "type": "orvellaBookmarks"},
// indented by two spaces, keys in byte order. "the map has no bookmarks; save
// one with New Bookmark", "none of the map's bookmarks has a place on the
// earth".
base::Result<std::vector<std::uint8_t>> file_bytes(const map::Map& map);

}  // namespace orvella::engine::bookmarks
