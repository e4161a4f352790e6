#pragma once
// The short lists colour bars, SVG texts and PDF page trees are built from:
// colour bar tick values, texts and positions, SVG text lines and PDF page
// references. Each keeps its input order and never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "map/style/color.hpp"

namespace orvella::map {
struct ColorKey;
}  // namespace orvella::map

namespace orvella::render::layout {

// `count` values from `minimum` in steps of `step`, the last exactly `maximum`.
std::vector<double> tick_values(double minimum, double maximum, double step, std::uint64_t count);
// Each value with its compact number text.
std::vector<std::pair<double, std::string>> compact_ticks(const std::vector<double>& values);
// Each value with its text at `decimals` (0..6) decimals, halves away from
// zero, never a negative zero.
std::vector<std::pair<double, std::string>> format_ticks(const std::vector<double>& values,
                                                         int decimals);
// (value, text) pairs placed along a bar from `minimum` over `range`; 0.5
// for every tick when the range is not positive.
std::vector<std::pair<float, std::string>> tick_positions(
    const std::vector<std::pair<double, std::string>>& ticks, double minimum, double range);
// The decimals (0..6) every value shows: the fewest of 0..5 that keep each
// value within `epsilon` of itself, else 6.
int tick_decimals(const std::vector<double>& values, double epsilon);
// Every tick text with its separators swapped when `on` (a decimal comma);
// the positions unchanged.
std::vector<std::pair<float, std::string>> with_decimal_comma(
    std::vector<std::pair<float, std::string>> ticks, bool on);

// A class of a unique-value key: its value and colour.
struct ClassRecord {
    double value = 0.0;
    map::Color color;
};
// Class i at (i + 0.5) / n with its value's compact text.
std::vector<std::pair<float, std::string>> class_label_positions(
    const std::vector<ClassRecord>& classes, float n);
std::vector<map::Color> class_colors(const std::vector<ClassRecord>& classes);
// Break i at i / n with its value's compact text.
std::vector<std::pair<float, std::string>> break_label_positions(const std::vector<double>& breaks,
                                                                 float n);

// The labels of a colour bar over `key` with `ticks` requested (a
// continuous key labels 2..21 evenly spaced values, classes their bounds,
// single values each value), at fractions 0..1 from the bar's first colour.
std::vector<std::pair<float, std::string>> colorbar_labels(const map::ColorKey& key,
                                                           std::uint64_t ticks, bool decimal_comma);
// The colours along a colour bar over `key`, first colour first.
std::vector<map::Color> colorbar_colors(const map::ColorKey& key);

// The lines of a text element, in the picture and in SVG alike: split at
// line feeds, a carriage return before a line feed dropped, no empty line
// after a final line feed (an empty text has none), at most 200.
std::vector<std::string_view> text_element_lines(std::string_view text);
// The lines of an SVG text element with their baselines: the text element's
// lines, cut where a baseline passes top + height + size.
std::vector<std::pair<double, std::string>> svg_text_lines(std::string_view text, double top,
                                                           double height, double size);
// "4 0 R", "7 0 R", ... for page indexes first .. last - 1.
std::vector<std::string> pdf_page_refs(std::uint64_t first, std::uint64_t last);

}  // namespace orvella::render::layout
