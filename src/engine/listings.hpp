#pragma once
// The JSON objects with which the topology and deep-learning families list
// their records (the tile layer listing is `tiles::layer_json`,
// engine/tile_layers.hpp): one object per record, in list order, appended to
// an array the caller owns.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "map/editing.hpp"

namespace orvella::engine {

namespace topology {
// The rule kind's title ("Must Not Overlap", ...); empty for a kind this
// build does not know.
std::string_view rule_title(map::TopologyRule::Kind kind);
// {"index", "rule" (the rule's title), "layer"}; a covering rule lists the
// layer it checks, not the layer that covers it.
void rules_json(std::span<const map::TopologyRule> rules, std::size_t first, nlohmann::json& out);
}  // namespace topology

namespace deeplearning {
// {"value" (position + 1 + first), "name"} per class name.
void classes_json(std::span<const std::string> names, std::size_t first, nlohmann::json& out);
}  // namespace deeplearning

}  // namespace orvella::engine
