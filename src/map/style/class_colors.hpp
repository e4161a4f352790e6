#pragma once
// Classes coloured from a ramp. Every class a symbology builder makes takes its
// colour from `RampName::class_color` (the one rule: the Harbour palette in
// turn, a custom ramp's own stops when it has one per class or is
// qualitative, otherwise the ramp sampled evenly, or at 0.6 for a lone class);
// the builders here apply that rule to vector value classes and raster break
// classes, and write a ramp's stops back as colour texts.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "geom/geometry.hpp"
#include "map/style/ramp.hpp"
#include "map/style/raster_style.hpp"
#include "map/style/renderer.hpp"

namespace orvella::map::symbology {

// One class per value text, in order, class index i counting up from `first`:
// colour c = class_color(i, n) turned into a symbol by `derive_class_symbol`
// (polygons: fill c with the template fill's alpha, stroke c darkened to 0.6;
// lines: fill and stroke c; points and tables: fill c, the template stroke).
// Appended to `out`.
void append_value_classes(std::vector<std::string> values, std::size_t first, std::size_t n,
                          const RampName& ramp, const Symbol& base, geom::GeometryType geometry,
                          std::vector<Renderer::UniqueClass>& out);

// One class per break value, in order, at most `max_classes` of them, class
// index i counting up from `first`, coloured class_color(i, n). Appended to
// `out`.
void append_break_classes(std::span<const double> values, std::size_t first, std::size_t n,
                          const RampName& ramp, std::size_t max_classes,
                          std::vector<UniqueValue>& out);

// The stops as saved: each colour as "#RRGGBB" (opaque) or "#RRGGBBAA",
// upper-case; with its position unless only colours are asked for.
std::vector<StopFile> stop_texts(std::span<const RampStop> stops, bool colors_only);

}  // namespace orvella::map::symbology
