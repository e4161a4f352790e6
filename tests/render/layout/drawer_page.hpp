// A page picture with everything an element drawer is handed (the layout,
// the maps, the frame views, the page and its scale r), for the tests that
// call one drawer directly. The page is w x h pixels, filled with `back`,
// and the layout is as large as that at r.
#pragma once
#include <cstdint>
#include <vector>

#include "map/map.hpp"
#include "render/layout/draw_internal.hpp"

namespace orvella::render::layout::test_pages {

struct DrawerPage {
    Pixmap page;
    map::Layout layout;
    std::vector<map::Map> maps;
    std::vector<FrameView> frames;
    PageInfo info;
    double r = 1.0;

    DrawerPage(std::uint32_t w, std::uint32_t h, map::Color back, double scale = 1.0)
        : page(*Pixmap::create(w, h)), r(scale) {
        page.fill(back);
        layout.width = w * kMmPerPx / r;
        layout.height = h * kMmPerPx / r;
    }
    DrawContext context() {
        return DrawContext{page, layout, maps, info, PageScale{kPxPerMm * r, r}, frames};
    }
};

}  // namespace orvella::render::layout::test_pages
