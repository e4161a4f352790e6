#pragma once
// Private to render/layout: what chart and table elements work out from a
// layer before they draw: the bars of a chart, the grid of a table and the
// shortening of their texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/layout/page.hpp"

namespace orvella::data {
class Dataset;
}  // namespace orvella::data

namespace orvella::render::layout {

// The most bars a chart shows.
inline constexpr std::size_t kChartMaxBars = 20;

// One bar of a chart: the value and its label (empty without a label field).
struct ChartBar {
    double value = 0.0;
    std::string label;
};
// A bar for every feature whose value at `value_field` reads as a finite
// number, largest first (equal values in feature order), at most 20.
std::vector<ChartBar> chart_bars(const data::Dataset& dataset, std::size_t value_field,
                                 std::optional<std::size_t> label_field);

// The first `max_chars` characters of a text, shortened one character at a
// time until its width at `size_pt` (bold or regular) is at most `max_width`
// pixels; may end empty.
std::string fit_cell_text(std::string_view text, std::size_t max_chars, float size_pt, bool bold,
                          double max_width);

// The grid of a table element: column width and count, row height and the
// number of feature rows shown under the header.
struct TableGrid {
    double cw = 0.0;
    std::size_t columns = 1;
    double rh = 0.0;
    std::size_t rows = 0;
};
TableGrid table_grid(const PixelRect& rect, double r, std::size_t fields, std::size_t features,
                     std::uint64_t max_rows);

}  // namespace orvella::render::layout
