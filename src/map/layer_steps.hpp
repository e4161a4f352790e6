#pragma once
// Walking a map's layer list for the layer clipboard and the service-group
// commands.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "map/layer.hpp"

namespace orvella::map::layer_paste {

// The next layer at or after `position` whose id is a member of the first
// group with id `group_id`; `position` then points just past it, so that
// successive calls walk all the members in layer order. Null (and `position`
// at the end) when no layer is left or no group has that id.
const Layer* first_group_member(std::span<const Layer> layers, std::span<const LayerGroup> groups,
                                std::uint32_t group_id, std::size_t& position);

}  // namespace orvella::map::layer_paste

namespace orvella::map::service_group {

// (true, position) of the first entry whose two texts equal the pair byte for
// byte; (false, the number of entries) when none does.
std::pair<bool, std::size_t> position_of(
    std::span<const std::pair<std::string, std::string>> entries,
    std::pair<std::string_view, std::string_view> wanted);

}  // namespace orvella::map::service_group
