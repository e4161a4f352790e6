#pragma once
// Per-item steps over the project's maps for the connection, sharing and
// download commands.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/project.hpp"
#include "geom/geometry.hpp"
#include "map/map.hpp"

namespace orvella::engine::s3 {

// The tile layers of all maps whose address, or else whose time address,
// equals one of `addresses` byte for byte; each layer counts once.
std::size_t count_tile_references(std::span<const map::Map> maps,
                                  std::span<const std::string> addresses);

}  // namespace orvella::engine::s3

namespace orvella::engine::link_chart {

// The first relationship, over the maps and their editing settings in order,
// named `wanted` (ASCII letter case ignored); without a wanted name, the
// first relationship of the first map that has one. Null when none matches.
const map::Relationship* find_relationship(std::span<const map::Map> maps,
                                           std::optional<std::string_view> wanted);

}  // namespace orvella::engine::link_chart

namespace orvella::engine::download {

// The running extent grown by the extent of the active map's layer whose id
// is `layer_id` (a whole number from 0 to 2^32 - 1). Anything else, a layer
// that is not there, or a layer without a valid extent leaves it as it is.
geom::Extent unite_layer_extent(const Project& project, const geom::Extent& running,
                                const nlohmann::json& layer_id);

}  // namespace orvella::engine::download
