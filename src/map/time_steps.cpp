/*
 * Finds which fields of a dataset can drive a time slider and what span of time a field covers.
 * Both questions start with detect_time_encoding on a sample of the field's values. The span then
 * reads every feature under that one encoding, while the candidate list scores each field and
 * sorts the scores.
 */
#include "map/time_steps.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/saturate.hpp"
#include "data/dates.hpp"

namespace orvella::map {

namespace {

// A lower rank sorts first in time_field_candidates.
std::uint8_t encoding_rank(data::TimeEncoding e) {
    switch (e) {
        case data::TimeEncoding::DateText:
            return 0;
        case data::TimeEncoding::EpochMilliseconds:
            return 1;
        case data::TimeEncoding::EpochSeconds:
        case data::TimeEncoding::Year:
            break;
    }
    return 2;
}

}  // namespace

std::optional<std::pair<double, double>> field_time_span(const data::Dataset& dataset,
                                                         std::string_view field) {
    const auto index = dataset.field_index(field);
    if (!index) return std::nullopt;
    const auto encoding = detect_time_encoding(dataset, *index, kTimeSample);
    if (!encoding) return std::nullopt;
    std::optional<std::pair<double, double>> span;
    for (const data::Feature& f : dataset.features()) {
        // A feature may carry fewer attributes than the dataset has fields; it is skipped here.
        if (*index >= f.attrs.size()) continue;
        const auto t = data::time_value_ms(f.attrs[*index], encoding->first);
        // A NaN must not start the span: no later comparison with it would be true, so it would
        // stay there.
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

std::optional<TimeFieldCandidate> time_field_candidate(const data::Dataset& dataset,
                                                       std::size_t field) {
    if (field >= dataset.fields.size()) return std::nullopt;
    const auto encoding = detect_time_encoding(dataset, field, kTimeSample);
    // Written as a negated >= so that a NaN share is refused too.
    if (!encoding || !(encoding->second >= kMinTimeShare)) return std::nullopt;
    std::unordered_set<std::string> distinct;
    const auto& features = dataset.features();
    const std::size_t n = std::min(features.size(), kTimeSample);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& attrs = features[i].attrs;
        // A missing attribute counts as a null value, so all such features together add at most
        // one distinct text.
        distinct.insert(field < attrs.size() ? attrs[field].to_text()
                                             : data::Value::null().to_text());
    }
    return TimeFieldCandidate{dataset.fields[field].name, encoding->second,
                              encoding_rank(encoding->first), distinct.size()};
}

std::vector<std::pair<std::string, double>> time_field_candidates(const data::Dataset& dataset) {
    std::vector<TimeFieldCandidate> found;
    for (std::size_t i = 0; i < dataset.fields.size(); ++i) {
        if (auto c = time_field_candidate(dataset, i)) found.push_back(std::move(*c));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const TimeFieldCandidate& a, const TimeFieldCandidate& b) {
                         // Rank outweighs share: date texts with a share of 0.7 come before
                         // millisecond numbers with a share of 1.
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
