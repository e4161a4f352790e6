#pragma once
// Symbol candidates of styled vector tiles as label candidates of the frame:
// text cleaned of lines the label font cannot draw and wrapped at the
// candidate's width, sizes in points, the anchor moved by the text offset.
#include <span>
#include <vector>

#include "render/tiles/web_tiles.hpp"
#include "tiles/vector/symbols.hpp"

namespace orvella::render {

// One frame candidate per usable symbol candidate, in order (a candidate
// without drawable text and without an icon is dropped).
std::vector<TileLabelCandidate> frame_label_candidates(
    std::span<const tiles::SymbolCandidate> symbols);

}  // namespace orvella::render
