/*
 * Works out the labels and colours of a colour bar and the lines of a text element, from the
 * arguments alone. colorbar_labels and colorbar_colors choose by the kind of key. A ramp's values
 * pass through tick_values, get compact or fixed-decimal texts, and become fractions of the bar in
 * tick_positions; classes and single values are placed by index instead. The decimal comma comes
 * last, on finished texts. svg_text_lines adds baselines to the lines text_element_lines finds.
 */
#include "render/layout/ticks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <variant>

#include "map/style/labels.hpp"
#include "map/style/raster_source.hpp"
#include "render/layout/tokens.hpp"

namespace orvella::render::layout {

namespace {

// Lines a text element holds at most.
constexpr std::size_t kMaxTextLines = 200;
// A continuous bar labels between these many values, both ends included.
constexpr std::uint64_t kMinBarTicks = 2;
constexpr std::uint64_t kMaxBarTicks = 21;
// From this magnitude on tick values are written in the compact form.
constexpr double kCompactFrom = 1'000'000.0;

// Prints with a point whatever the locale, and without one at 0 decimals, so 3 gives "3".
std::string fixed_text(double v, int decimals) {
    // The largest double has 309 integer digits; six decimals and a sign fit.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (res.ec != std::errc{}) return "0";
    return std::string(buf, res.ptr);
}

// A ramp from 0 to 10 with 5 ticks has step 2.5 and tolerance 0.125. One decimal is enough for
// that, so the texts are 0.0, 2.5, 5.0, 7.5 and 10.0 at 0, 0.25, 0.5, 0.75 and 1. A bound that is
// not finite gives no labels.
std::vector<std::pair<float, std::string>> continuous_labels(double minimum, double maximum,
                                                             std::uint64_t ticks) {
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) return {};
    // Kept when the minimum is not below the maximum: a single label then shows the maximum, in
    // the middle of the bar.
    std::uint64_t n = 1;
    double step = 0.0;
    if (minimum < maximum) {
        // At least two ticks, so the division by n - 1 below can't be by zero.
        n = std::clamp(ticks, kMinBarTicks, kMaxBarTicks);
        step = (maximum - minimum) / static_cast<double>(n - 1);
    }
    const std::vector<double> values = tick_values(minimum, maximum, step, n);
    // One large value switches the whole bar to the compact form, so that its labels don't mix two
    // styles.
    const bool compact = std::any_of(values.begin(), values.end(),
                                     [](double v) { return std::fabs(v) >= kCompactFrom; });
    std::vector<std::pair<double, std::string>> texts;
    if (compact) {
        texts = compact_ticks(values);
    } else {
        // Texts may be off by a twentieth of the step, which keeps neighbours apart. A single
        // label has no step and uses a thousandth of the minimum's size; the floor of 1e-9 keeps a
        // tolerance when the minimum is 0.
        const double epsilon =
            step > 0.0 ? 0.05 * step : std::max(std::fabs(minimum) * 0.001, 1e-9);
        texts = format_ticks(values, tick_decimals(values, epsilon));
    }
    return tick_positions(texts, minimum, maximum - minimum);
}

// Labels and colours are both built from this list in the order of the entries, so label i belongs
// to colour i.
std::vector<ClassRecord> records_of(const map::ColorKey::Values& values) {
    std::vector<ClassRecord> out;
    out.reserve(values.entries.size());
    for (const auto& e : values.entries) out.push_back(ClassRecord{e.value, e.color});
    return out;
}

// A count used as a divisor, kept from being zero for a key without colours or entries.
float at_least_one(std::size_t n) {
    return static_cast<float>(std::max<std::size_t>(n, 1));
}

}  // namespace

// The last value is set rather than computed, as rounding could miss it: 3 * 0.1 is slightly more
// than 0.3. A count of 1 gives just the maximum, and 0 gives an empty list.
std::vector<double> tick_values(double minimum, double maximum, double step, std::uint64_t count) {
    std::vector<double> out;
    for (std::uint64_t k = 0; k < count; ++k) {
        out.push_back(k + 1 == count ? maximum : minimum + static_cast<double>(k) * step);
    }
    return out;
}

std::vector<std::pair<double, std::string>> compact_ticks(const std::vector<double>& values) {
    std::vector<std::pair<double, std::string>> out;
    out.reserve(values.size());
    for (const double v : values) out.emplace_back(v, map::format_compact_number(v));
    return out;
}

// Values are rounded before printing because std::to_chars would turn 2.5 into "2" at 0 decimals,
// while std::round makes it 3. At one decimal -0.04 becomes "0.0".
std::vector<std::pair<double, std::string>> format_ticks(const std::vector<double>& values,
                                                         int decimals) {
    const int d = std::clamp(decimals, 0, 6);
    const double scale = std::pow(10.0, d);
    std::vector<std::pair<double, std::string>> out;
    out.reserve(values.size());
    for (const double v : values) {
        // std::round takes halves away from zero; adding 0 makes -0 plain 0.
        const double rounded = std::round(v * scale) / scale + 0.0;
        // The unrounded value goes with the text, so tick_positions places the tick exactly even
        // though its label is rounded.
        out.emplace_back(v, fixed_text(rounded, d));
    }
    return out;
}

std::vector<std::pair<float, std::string>> tick_positions(
    const std::vector<std::pair<double, std::string>>& ticks, double minimum, double range) {
    std::vector<std::pair<float, std::string>> out;
    out.reserve(ticks.size());
    const bool spread = range > 0.0;  // false for NaN too
    for (const auto& [value, text] : ticks) {
        // Subtracted and divided as doubles and narrowed only at the end, so large values close
        // together stay apart. Value 15 on a bar from 10 over 20 lands at 0.25.
        const float t = spread ? static_cast<float>((value - minimum) / range) : 0.5f;
        out.emplace_back(t, text);
    }
    return out;
}

// Tries 0 decimals first and stops at the first count that suits all values. For 0.25 and 0.5 with
// epsilon 0.0125, one decimal turns 0.25 into 0.3, which is too far off, so the result is 2. An
// empty list gives 0, and a NaN value leads to 6.
int tick_decimals(const std::vector<double>& values, double epsilon) {
    double scale = 1.0;
    for (int d = 0; d <= 5; ++d, scale *= 10.0) {
        const bool exact = std::all_of(values.begin(), values.end(), [&](double v) {
            return std::fabs(std::round(v * scale) / scale - v) <= epsilon;
        });
        if (exact) return d;
    }
    return 6;
}

std::vector<std::pair<float, std::string>> with_decimal_comma(
    std::vector<std::pair<float, std::string>> ticks, bool on) {
    for (auto& tick : ticks) tick.second = text::decimal_comma(std::move(tick.second), on);
    return ticks;
}

// The half puts a label in the middle of its colour's band: four classes with n = 4 sit at 0.125,
// 0.375, 0.625 and 0.875. n must not be zero, which colorbar_labels ensures through at_least_one.
std::vector<std::pair<float, std::string>> class_label_positions(
    const std::vector<ClassRecord>& classes, float n) {
    std::vector<std::pair<float, std::string>> out;
    out.reserve(classes.size());
    for (std::size_t i = 0; i < classes.size(); ++i) {
        out.emplace_back((static_cast<float>(i) + 0.5f) / n,
                         map::format_compact_number(classes[i].value));
    }
    return out;
}

std::vector<map::Color> class_colors(const std::vector<ClassRecord>& classes) {
    std::vector<map::Color> out;
    out.reserve(classes.size());
    for (const auto& c : classes) out.push_back(c.color);
    return out;
}

// Breaks lie on the edges between bands, so there is no half here. Five breaks over n = 4 colours
// sit at 0, 0.25, 0.5, 0.75 and 1.
std::vector<std::pair<float, std::string>> break_label_positions(const std::vector<double>& breaks,
                                                                 float n) {
    std::vector<std::pair<float, std::string>> out;
    out.reserve(breaks.size());
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        out.emplace_back(static_cast<float>(i) / n, map::format_compact_number(breaks[i]));
    }
    return out;
}

// `ticks` matters for a ramp only, as the other kinds label what the key itself lists. A key of no
// handled kind gives no labels.
std::vector<std::pair<float, std::string>> colorbar_labels(const map::ColorKey& key,
                                                           std::uint64_t ticks,
                                                           bool decimal_comma) {
    std::vector<std::pair<float, std::string>> labels;
    if (const auto* ramp = std::get_if<map::ColorKey::Ramp>(&key.value)) {
        labels = continuous_labels(ramp->min, ramp->max, ticks);
    } else if (const auto* classes = std::get_if<map::ColorKey::Classes>(&key.value)) {
        labels = break_label_positions(classes->bounds, at_least_one(classes->colors.size()));
    } else if (const auto* values = std::get_if<map::ColorKey::Values>(&key.value)) {
        labels = class_label_positions(records_of(*values), at_least_one(values->entries.size()));
    }
    return with_decimal_comma(std::move(labels), decimal_comma);
}

// Handles the same kinds of key as colorbar_labels; the two must stay in step, since label
// positions assume these colours in this order.
std::vector<map::Color> colorbar_colors(const map::ColorKey& key) {
    if (const auto* ramp = std::get_if<map::ColorKey::Ramp>(&key.value)) return ramp->colors;
    if (const auto* classes = std::get_if<map::ColorKey::Classes>(&key.value))
        return classes->colors;
    if (const auto* values = std::get_if<map::ColorKey::Values>(&key.value))
        return class_colors(records_of(*values));
    return {};
}

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", while "\n"
// alone gives one empty line.
std::vector<std::string_view> text_element_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Testing start against the size is what leaves out an empty line after a final line feed;
    // blank lines in between are kept.
    while (start < text.size() && lines.size() < kMaxTextLines) {
        const std::size_t lf = text.find('\n', start);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        // A carriage return before a line feed belongs to the break.
        if (lf != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

// Baselines start 0.6 of the size below the top and are 1.25 sizes apart. With top 10, height 8
// and size 4 the limit is 22, so the lines at 12.4 and 17.4 stay and one at 22.4 is cut. The lines
// are copied, so the result does not depend on `text`.
std::vector<std::pair<double, std::string>> svg_text_lines(std::string_view text, double top,
                                                           double height, double size) {
    std::vector<std::pair<double, std::string>> out;
    const double limit = top + height + size;
    for (const std::string_view line : text_element_lines(text)) {
        // out.size() is the index of the current line, as each pass adds exactly one.
        const double baseline = top + (1.25 * static_cast<double>(out.size()) + 0.6) * size;
        // Not a number counts as past the box: nothing sensible is placed there.
        if (!(baseline <= limit)) break;
        out.emplace_back(baseline, std::string(line));
    }
    return out;
}

}  // namespace orvella::render::layout
