#pragma once
// Layout texts filled for the page they are drawn on ({page}, {pages},
// {pageName}, {layout} and the map tokens of `map::layout::expand_placeholders`),
// and the number texts of generated labels, which follow the layout's
// decimal-comma setting.
#include <string>
#include <string_view>

#include "render/layout/page.hpp"

namespace orvella::map {
struct Map;
struct Layout;
}  // namespace orvella::map

namespace orvella::render::layout {

// The map frame a text refers to: its map (none when the text refers to no
// map) and its camera's centre (map units) and resolution (map units per
// layout pixel).
struct FrameContext {
    const map::Map* map = nullptr;
    double center_x = 0.0;
    double center_y = 0.0;
    double resolution = 0.0;
};

// The text to draw. Reads the clock for {date} and {time}; never fails.
std::string fill_text(std::string_view text, const map::Layout& layout, const PageInfo& page,
                      const FrameContext& frame);
// A tick value with the decimals its step needs, trailing zeros dropped.
std::string format_by_step(double value, double step);

}  // namespace orvella::render::layout

namespace orvella::render::text {

// Every "." written as "," and every "," as ".".
std::string swap_separators(std::string_view text);
// The text unchanged when `on` is false, else with its separators swapped.
std::string decimal_comma(std::string text, bool on);

}  // namespace orvella::render::text
