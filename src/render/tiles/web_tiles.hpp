#pragma once
// Web tile layers in a frame: each drawable tile layer of a map resolved to
// its tile source and drawn bottom first with its opacity and blend mode, in
// Web Mercator straight into the frame, or through a Mercator canvas warped
// into a custom projection or the globe. Also the tile source description of
// a layer and the opening view of a style layer, for the engine.
#include <string>
#include <variant>

#include "map/model.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::render {

// The fields of a layer its tile source is resolved from, copied as they are.
tiles::TileSourceSpec source_spec(const map::TileLayer& layer);

// The opening view a style layer's document gives at its root: every member
// absent for a layer of another kind (without resolving anything), Loading
// while the style is fetched, or the resolver's message.
struct StyleViewLoading {};
using StyleViewAnswer = std::variant<tiles::StyleView, StyleViewLoading, std::string>;
StyleViewAnswer style_view(const map::TileLayer& layer);

}  // namespace orvella::render
