// Feature times of time-bound layers: reading a field's values as instants
// and deciding which features the slider's window shows.
#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "map/map.hpp"

namespace orvella::map {

namespace {

// Lives as long as the program, so value_at can return a reference to it when there is no value to
// refer to.
const data::Value kNull{};

const data::Value& value_at(const data::Dataset& dataset, std::uint64_t row, std::size_t field) {
    const auto& features = dataset.features();
    // A row past the end and a feature with too few attributes both read as Null, so callers need
    // no bounds checks of their own.
    if (row >= features.size()) return kNull;
    const auto& attrs = features[static_cast<std::size_t>(row)].attrs;
    return field < attrs.size() ? attrs[field] : kNull;
}

}  // namespace

// Covers positions from `from` up to but not including `to`. Entry 0 of the result belongs to
// position `from`, and a value with no readable time gives an empty entry.
std::vector<std::optional<double>> Layer::time_values(const data::Dataset& dataset,
                                                      std::size_t field, data::TimeEncoding mode,
                                                      std::uint64_t from, std::uint64_t to) {
    std::vector<std::optional<double>> out;
    if (to <= from) return out;
    // Positions past the features all read as Null, so the list never needs
    // to be longer than the features plus what the caller asked for; refuse
    // absurd spans rather than allocate them.
    const std::uint64_t span = to - from;
    const std::uint64_t n = dataset.feature_count();
    // With 1000 features, spans of up to 1,049,576 positions are accepted. Longer ones return an
    // empty list, just as a reversed range does.
    if (span > n + (std::uint64_t{1} << 20)) return out;
    out.reserve(static_cast<std::size_t>(span));
    for (std::uint64_t i = from; i < to; ++i)
        out.push_back(data::time_value_ms(value_at(dataset, i, field), mode));
    return out;
}

std::optional<std::pair<data::TimeEncoding, double>> detect_time_encoding(
    const data::Dataset& dataset, std::size_t field, std::size_t sample) {
    std::size_t looked = 0, ms = 0, secs = 0, years = 0, texts = 0;
    for (const data::Feature& f : dataset.features()) {
        // The limit counts values looked at, not rows, so a column that starts with many Nulls is
        // still sampled further down.
        if (looked >= sample) break;
        const data::Value& v = field < f.attrs.size() ? f.attrs[field] : kNull;
        if (v.is_null()) continue;
        if (const std::string* t = v.as_text(); t && base::text::trim(*t).empty()) continue;
        // Counted before the value is classified: one that fits no encoding still lowers the share
        // returned at the end.
        ++looked;
        // An unrecognised value is given a number outside the four cases, so it falls to the
        // default branch and adds to no count.
        switch (data::time_encoding_of(v).value_or(static_cast<data::TimeEncoding>(0xFF))) {
            case data::TimeEncoding::EpochMilliseconds:
                ++ms;
                break;
            case data::TimeEncoding::EpochSeconds:
                ++secs;
                break;
            case data::TimeEncoding::Year:
                ++years;
                break;
            case data::TimeEncoding::DateText:
                ++texts;
                break;
            default:
                break;
        }
    }
    data::TimeEncoding number = data::TimeEncoding::EpochMilliseconds;
    std::size_t number_count = ms;
    // Ties go to years first, then to seconds over milliseconds.
    if (years >= ms && years >= secs) {
        number = data::TimeEncoding::Year;
        number_count = years;
    } else if (secs >= ms) {
        number = data::TimeEncoding::EpochSeconds;
        number_count = secs;
    }
    data::TimeEncoding winner = number;
    std::size_t count = number_count;
    // Once dates written as text turn up, years are counted on their side. With 6 texts, 3 years
    // and 1 millisecond value, DateText wins with 9 of 10, a share of 0.9. With 2 texts and 8
    // second values, seconds win with 0.8.
    if (texts > 0) {
        const std::size_t epoch = std::max(secs, ms);
        const bool number_wins = texts < epoch && years < epoch;
        if (number_wins) {
            // Years never win here: they are below the epoch counts.
            winner = secs >= ms ? data::TimeEncoding::EpochSeconds
                                : data::TimeEncoding::EpochMilliseconds;
            count = epoch;
        } else {
            winner = data::TimeEncoding::DateText;
            count = texts + years;
        }
    }
    // Guards the division below, and also covers a column in which nothing was recognised.
    if (count == 0 || looked == 0) return std::nullopt;
    return std::pair{winner, static_cast<double>(count) / static_cast<double>(looked)};
}

std::vector<std::uint8_t> time_visibility(
    const std::optional<std::vector<std::optional<double>>>& times, std::size_t count, double start,
    double end) {
    std::vector<std::uint8_t> flags(count, 1);
    // Having no list of times at all means there is no time filter, so everything shows. That
    // differs from a list with an empty entry, which hides that one feature.
    if (!times) return flags;
    // A window whose start equals its end would contain nothing under the half-open test below, so
    // a single instant is matched by equality.
    const bool instant = start == end;
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<double> t = i < times->size() ? (*times)[i] : std::nullopt;
        if (!t) {
            flags[i] = 0;
        } else if (instant) {
            flags[i] = *t == start ? 1 : 0;
        } else {
            // The end is left out so that adjoining windows do not show a feature twice: for 1000
            // to 2000, a time of 1000 shows and 2000 waits for the next window.
            flags[i] = (start <= *t && *t < end) ? 1 : 0;
        }
    }
    return flags;
}

std::optional<std::vector<std::optional<double>>> field_times(const data::Dataset& dataset,
                                                              std::string_view field) {
    const auto index = dataset.field_index(field);
    if (!index) return std::nullopt;
    // Judged from up to 500 usable values, then applied to the whole column. If the field is
    // missing or no encoding is found, the empty result makes time_visibility show every feature.
    const auto encoding = detect_time_encoding(dataset, *index, 500);
    if (!encoding) return std::nullopt;
    return Layer::time_values(dataset, *index, encoding->first, 0, dataset.feature_count());
}

std::vector<std::uint8_t> field_time_visibility(const data::Dataset& dataset,
                                                std::string_view field, double start, double end) {
    // Reads the whole column again on each call; refresh_time_filter keeps a table to avoid that
    // when the window moves.
    return time_visibility(field_times(dataset, field), dataset.feature_count(), start, end);
}

bool TimeBinding::Table::made_for(const data::Dataset& dataset,
                                  std::string_view binding_field) const {
    // Times are stored by feature position and read through a field's index, so a change to the
    // features, the field list or the bound field makes the table stale.
    return built_for.shares_features_with(dataset) && built_for.fields == dataset.fields &&
           field == binding_field;
}

void Layer::refresh_time_filter(std::optional<std::pair<double, double>> new_window) {
    if (!time) return;
    time->window = new_window;
    // Clears the flags but keeps the table, so setting a window again on unchanged data need not
    // read the column anew.
    if (!new_window) {
        time->flags.reset();
        return;
    }
    if (!time->table || !time->table->made_for(dataset, time->field)) {
        auto table = std::make_shared<TimeBinding::Table>();
        // Kept for made_for to compare with the layer's dataset on the next call.
        table->built_for = dataset;
        table->field = time->field;
        table->times = field_times(dataset, time->field);
        time->table = std::move(table);
    }
    // A new list is made for each window, so a holder of the earlier flags does not see them
    // change.
    time->flags = std::make_shared<const std::vector<std::uint8_t>>(time_visibility(
        time->table->times, dataset.feature_count(), new_window->first, new_window->second));
}

}  // namespace orvella::map

namespace orvella::map {

void TileLayer::apply_time_window(std::optional<std::pair<double, double>> window,
                                  std::optional<double> current) {
    if (!time_urls.empty()) {
        const std::pair<double, std::string>* chosen = nullptr;
        if (window) {
            // There is no early exit, so the last match in list order wins: entries at 1, 2 and 3
            // with a window from 1 to 3 choose 2.
            for (const auto& entry : time_urls) {
                if (window->first <= entry.first && entry.first < window->second) chosen = &entry;
            }
        } else {
            // Without a window the last entry in the list is shown.
            chosen = &time_urls.back();
        }
        if (!chosen) {
            // The address and time_at stay as they were; only the flag tells that nothing fits the
            // window.
            out_of_time = true;
            return;
        }
        out_of_time = false;
        const double t = chosen->first;
        url = chosen->second;  // copied before `time_at` so `chosen` stays valid
        time_at = t;
        return;
    }
    // Used only when there is no list of timed addresses. Without a current time, the address is
    // formatted again for the time already held.
    if (time_url && is_http_address(*time_url)) {
        const double t = current.value_or(time_at);
        url = data::format_date_with(*time_url, t);
        time_at = t;
    }
}

}  // namespace orvella::map
