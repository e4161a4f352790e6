#include "map/time_steps.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/saturate.hpp"
#include "data/dates.hpp"

namespace orvella::map {

namespace {

constexpr double kMsPerDay = 86'400'000.0;

// Index of the last step at or before t; 0 when t lies before every step.
std::size_t last_step_at_or_before(const std::vector<double>& steps, double t) {
    const auto it = std::upper_bound(steps.begin(), steps.end(), t);
    return it == steps.begin() ? 0 : static_cast<std::size_t>(it - steps.begin()) - 1;
}

std::uint8_t encoding_rank(data::TimeEncoding e) {
    switch (e) {
        case data::TimeEncoding::DateText: return 0;
        case data::TimeEncoding::EpochMilliseconds: return 1;
        case data::TimeEncoding::EpochSeconds:
        case data::TimeEncoding::Year: break;
    }
    return 2;
}

}  // namespace

bool time_slider_step(TimeSlider& slider, std::int64_t steps, bool wrap) {
    const std::vector<double> list = slider.step_times();
    const auto n = static_cast<std::int64_t>(list.size());
    const auto at = static_cast<std::int64_t>(last_step_at_or_before(list, slider.current));
    std::int64_t to;
    if (wrap) {
        // Reduced first so that no sum can overflow.
        to = ((at + steps % n) % n + n) % n;
    } else {
        to = std::clamp<std::int64_t>(base::sat_add_i64(at, steps), 0, n - 1);
    }
    const double old = slider.current;
    slider.current = list[static_cast<std::size_t>(to)];
    // NaN never equals itself, so a NaN current always counts as changed.
    return !(slider.current == old);
}

TimeSlider time_slider_for_span(double a, double b) {
    const double low = std::fmin(a, b);
    const double high = std::fmax(a, b);
    const double days = (high - low) / kMsPerDay;
    TimeUnit unit = TimeUnit::Year;
    if (days <= 2) {
        unit = TimeUnit::Hour;
    } else if (days <= 120) {
        unit = TimeUnit::Day;
    } else if (days <= 1098) {
        unit = TimeUnit::Month;
    }
    TimeSlider s;
    s.unit = unit;
    s.start = data::truncate_date(low, static_cast<data::TimeUnit>(unit));
    s.end = high;
    s.current = s.start;
    s.interval = 1;
    s.before = 0;
    s.after = 1;
    s.cumulative = false;
    s.speed_ms = 800;
    s.loop = true;
    s.format.reset();
    s.dates.clear();
    return s;
}

std::optional<std::pair<double, double>> field_time_span(const data::Dataset& dataset, std::string_view field) {
    const auto index = dataset.field_index(field);
    if (!index) return std::nullopt;
    const auto encoding = detect_time_encoding(dataset, *index, kTimeSample);
    if (!encoding) return std::nullopt;
    std::optional<std::pair<double, double>> span;
    for (const data::Feature& f : dataset.features()) {
        if (*index >= f.attrs.size()) continue;
        const auto t = data::time_value_ms(f.attrs[*index], encoding->first);
        if (!t || std::isnan(*t)) continue;
        if (!span) {
            span = std::pair{*t, *t};
        } else {
            span->first = std::min(span->first, *t);
            span->second = std::max(span->second, *t);
        }
    }
    return span;
}

std::optional<TimeFieldCandidate> time_field_candidate(const data::Dataset& dataset, std::size_t field) {
    if (field >= dataset.fields.size()) return std::nullopt;
    const auto encoding = detect_time_encoding(dataset, field, kTimeSample);
    if (!encoding || !(encoding->second >= kMinTimeShare)) return std::nullopt;
    std::unordered_set<std::string> distinct;
    const auto& features = dataset.features();
    const std::size_t n = std::min(features.size(), kTimeSample);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& attrs = features[i].attrs;
        distinct.insert(field < attrs.size() ? attrs[field].to_text() : data::Value::null().to_text());
    }
    return TimeFieldCandidate{dataset.fields[field].name, encoding->second, encoding_rank(encoding->first),
                              distinct.size()};
}

std::vector<std::pair<std::string, double>> time_field_candidates(const data::Dataset& dataset) {
    std::vector<TimeFieldCandidate> found;
    for (std::size_t i = 0; i < dataset.fields.size(); ++i) {
        if (auto c = time_field_candidate(dataset, i)) found.push_back(std::move(*c));
    }
    std::stable_sort(found.begin(), found.end(), [](const TimeFieldCandidate& a, const TimeFieldCandidate& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.share != b.share) return a.share > b.share;
        return a.distinct > b.distinct;
    });
    std::vector<std::pair<std::string, double>> out;
    out.reserve(found.size());
    for (auto& c : found) out.emplace_back(std::move(c.name), c.share);
    return out;
}

}  // namespace orvella::map
