#pragma once
// The web map page's pieces, shared by its builder and its template.
#include <string>

#include "map/style/color.hpp"

namespace orvella::engine::web_map {

// The texts filled into the page template, each already safe where it goes.
struct PageValues {
    std::string title;   // HTML-escaped
    std::string layers;  // the layer list as script-safe JSON
    std::string lon;     // the starting centre, JavaScript numbers
    std::string lat;
    std::string resolution;  // metres per pixel
    std::string background;  // a CSS colour
};

// The whole page: head, heading, canvas, layer panel, pop-up and script.
std::string fill_template(const PageValues& values);

// "rgba(R,G,B,A)" with A the alpha / 255 written with three decimals.
std::string rgba_text(map::Color c);

}  // namespace orvella::engine::web_map
