#pragma once
// A map's time slider, a layer's binding to it, and the per-feature times and
// visibility they make.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/dataset.hpp"
#include "data/dates.hpp"

namespace orvella::map {

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

enum class TimeUnit : std::uint8_t { Hour = 0, Day = 1, Month = 2, Year = 3 };

// Instants are milliseconds since 1970 (UTC).
struct TimeSlider {
    double start = 0.0;
    double end = 0.0;
    double current = 0.0;
    TimeUnit unit = TimeUnit::Day;
    std::uint32_t interval = 1;
    std::vector<double> dates;  // irregular steps; when set they are the steps
    std::uint32_t before = 0;
    std::uint32_t after = 1;
    bool cumulative = false;
    std::uint32_t speed_ms = 800;
    bool loop = true;
    std::optional<std::string> format;

    static constexpr std::size_t kMaxSteps = 20000;

    // `t` moved by `n` units: hours and days are fixed lengths, months and
    // years move the calendar month and keep the day within the target month.
    static double add_steps(double t, TimeUnit unit, std::int64_t n);
    // The step instants, ascending, never empty.
    std::vector<double> step_times() const;
    // [start, end) of the current window.
    std::pair<double, double> window() const;
    // Brings every setting into range and snaps `current` to a step.
    void normalize();
    // Moves `current` by `steps` steps from the last step not later than it
    // (the first step when it is earlier than all), wrapping around the step
    // list or stopping at its ends. True when `current` changed.
    bool step(std::int64_t steps, bool wrap);
    // A slider over the span of two instants, in the unit that suits the span
    // (hours up to 2 days, days up to 120, months up to 1,098, then years),
    // starting at the lower instant cut back to the start of that unit.
    static TimeSlider for_span(double a, double b);

    bool operator==(const TimeSlider&) const = default;
};

// A layer's binding to its map's time slider: the field whose values place
// each feature in time, and the window last applied.
struct TimeBinding {
    std::string field;
    // The window last given to the layer (nothing: the map has no slider).
    std::optional<std::pair<double, double>> window;
    // Per-feature visibility for `window`, rebuilt from the field's values on
    // demand; empty after the window, the features or the fields change.
    std::shared_ptr<const std::vector<std::uint8_t>> flags;
    // Per-feature times converted once for a feature list (kept shared by
    // `built_for`, with a copy of its fields) and binding field; reused for
    // every window until one of them changes. `times` is absent when the
    // field is missing or holds no time encoding.
    struct Table {
        data::Dataset built_for;
        std::string field;
        std::optional<std::vector<std::optional<double>>> times;
        // Whether the times were converted from this very feature list, field
        // list and binding field.
        bool made_for(const data::Dataset& dataset, std::string_view binding_field) const;
    };
    std::shared_ptr<const Table> table;

    bool operator==(const TimeBinding& o) const { return field == o.field && window == o.window; }
};

// The time encoding most of a field's first `sample` non-empty values use
// (Null and blank texts are skipped), with its share of the values looked
// at; nothing when no value reads as a time.
std::optional<std::pair<data::TimeEncoding, double>> detect_time_encoding(
    const data::Dataset& dataset, std::size_t field, std::size_t sample);
// One flag per feature (1 shown): without times every feature shows; with
// times a feature shows when start <= t < end, or t == start when the window
// is a single instant; a feature without a time never shows.
std::vector<std::uint8_t> time_visibility(
    const std::optional<std::vector<std::optional<double>>>& times, std::size_t count, double start,
    double end);
// The per-feature times of a field found by name (ASCII case ignored) under
// its detected encoding; nothing when the field is missing or holds no times.
std::optional<std::vector<std::optional<double>>> field_times(const data::Dataset& dataset,
                                                              std::string_view field);
// `time_visibility` of the field's times.
std::vector<std::uint8_t> field_time_visibility(const data::Dataset& dataset,
                                                std::string_view field, double start, double end);

}  // namespace orvella::map
