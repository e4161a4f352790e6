#pragma once
// The World Atlas sample: a small world map that the program carries, so a
// user, a script or the assistant can try every feature without data at hand.
#include <string_view>

#include "engine/project.hpp"
#include "map/worldview.hpp"

namespace orvella::engine::sample {

// The four layers' GeoJSON texts as embedded (countries follow the worldview).
std::string_view countries_text(map::Worldview view);
std::string_view lakes_text();
std::string_view rivers_text();
std::string_view cities_text();

// The sample project for a worldview: "World Atlas" with one map "World"
// (Ocean basemap) holding Countries, Lakes, Rivers and Cities, styled, with
// five bookmarks and the world camera. Never fails: a layer whose text can't
// be read is left out.
Project world_atlas(map::Worldview view);

}  // namespace orvella::engine::sample
