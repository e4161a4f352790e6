#pragma once
// A map as one self-contained HTML page: its visible vector layers as
// features with their symbols, its visible rasters as inlined PNG pictures,
// and a small script that draws them with pan, zoom, a layer list and
// pop-ups. The page needs no server and no network.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orvella::map {
struct Map;
}

namespace orvella::engine::web_map {

// The most features a page holds over all its layers.
inline constexpr std::size_t kMaxPageFeatures = 200'000;
// The most PNG bytes of all its pictures together.
inline constexpr std::size_t kMaxPagePictureBytes = 67'108'864;

// What a page holds besides its text: the features left out past the cap.
struct Page {
    std::string html;
    std::size_t features_left_out = 0;
};

// The page of `map` under `title`; reads the map and changes nothing. Fails
// with the drawing error of a raster, or when the pictures are too large.
base::Result<Page> build_page(const map::Map& map, std::string_view title);

}  // namespace orvella::engine::web_map
