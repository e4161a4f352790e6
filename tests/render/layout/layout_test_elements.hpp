// Layout elements for the page tests: an element of any kind at its place
// on the page (millimetres), visible.
#pragma once
#include <cstdint>
#include <utility>

#include "map/layout/layout.hpp"

namespace orvella::tests::layout_elements {

inline map::Element placed_element(std::uint32_t id, double x, double y, double w, double h,
                                   map::ElementKind kind) {
    map::Element e;
    e.id = id;
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    e.kind = std::move(kind);
    return e;
}

}  // namespace orvella::tests::layout_elements
