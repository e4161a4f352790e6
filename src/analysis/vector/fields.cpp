/*
 * Reads attribute values through one numeric reading and builds summaries from them: a profile of
 * one field, the mean and deviation of several fields, and z-scores. The pairs from field_mean_sd
 * are meant to go to z_scores with the same fields in the same order, since the two lists are
 * matched by position only. Two further groups stand apart, one parsing separated numbers from
 * text and one carrying ring lists into Web Mercator. Nothing changes between calls; the one
 * shared object is a constant Null value.
 */
#include "analysis/vector/fields.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "analysis/order.hpp"
#include "analysis/vector/params.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "geom/web_mercator.hpp"

namespace orvella::analysis {
namespace {

// The type as tables show it: integers are "Long", the others by their names.
const char* profile_type_name(data::FieldType type) {
    return type == data::FieldType::Integer ? "Long" : data::field_type_name(type);
}

// Needs static lifetime because field_value hands out a reference to it; a temporary in its place
// would dangle.
const data::Value kNull;

// The value of the field in the feature; Null when the feature holds fewer.
const data::Value& field_value(const data::Feature& feature, std::size_t field) {
    return field < feature.attrs.size() ? feature.attrs[field] : kNull;
}

// No point is dropped or added, so a ring whose last point repeats its first stays closed.
planar::Ring mercator_ring(const geom::Ring& ring) {
    planar::Ring out;
    out.reserve(ring.size());
    for (const geom::Coord c : ring) out.push_back(geom::web_mercator_forward(c.x, c.y));
    return out;
}

}  // namespace

FieldProfile field_profile(const data::Dataset& dataset, std::size_t field) {
    FieldProfile out;
    data::FieldType type = data::FieldType::Text;
    // An index past the field list leaves the name empty and the type Text, so no min, max or mean
    // is worked out.
    if (field < dataset.fields.size()) {
        out.name = dataset.fields[field].name;
        type = dataset.fields[field].ty;
    }
    out.type = profile_type_name(type);
    const bool numeric = type == data::FieldType::Integer || type == data::FieldType::Double;

    const std::vector<data::Feature>& features = dataset.features();
    out.count = features.size();
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    std::uint64_t readings = 0;
    std::unordered_map<std::string, std::uint64_t> texts;
    std::string text;
    for (const data::Feature& feature : features) {
        const data::Value& value = field_value(feature, field);
        if (value.is_null()) {
            ++out.nulls;
            continue;
        }
        if (numeric) {
            if (const std::optional<double> number = value_number(value)) {
                // The first reading seeds both bounds; starting from the initial 0 would give a
                // field of -5 and -3 a maximum of 0.
                min = readings == 0 ? *number : std::min(min, *number);
                max = readings == 0 ? *number : std::max(max, *number);
                sum += *number;
                ++readings;
            }
        }
        // This comes after the numeric step, so min, max and mean still cover every feature once
        // the cap is reached. The text counts all stop there, including those of texts already
        // held.
        if (out.capped || texts.size() >= kMostProfileTexts) {
            out.capped = true;
            continue;
        }
        text.clear();
        value.fmt(text);
        ++texts[text];
    }
    if (readings > 0) {
        out.min = min;
        out.max = max;
        out.mean = sum / static_cast<double>(readings);
    }
    out.distinct = texts.size();
    std::vector<TextCount> counts;
    counts.reserve(texts.size());
    for (auto& [seen, count] : texts) counts.push_back({seen, count});
    const std::size_t kept = std::min(counts.size(), kProfileTopEntries);
    // The map's iteration order is unspecified, so the tie-break on text is what keeps the list
    // the same from run to run. Only the kept entries need sorting.
    std::partial_sort(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(kept),
                      counts.end(), ByCountThenText{});
    counts.resize(kept);
    out.top = std::move(counts);
    return out;
}

std::vector<MeanSd> field_mean_sd(const data::Dataset& dataset,
                                  std::span<const std::size_t> fields) {
    std::vector<MeanSd> out;
    out.reserve(fields.size());
    for (const std::size_t field : fields) {
        const std::vector<double> numbers =
            field_numbers(dataset, field, 0, dataset.feature_count());
        if (numbers.empty()) {
            // With this pair z_scores gives a reading back unscaled: 4 stays 4.
            out.push_back({-0.0, 1.0});
            continue;
        }
        const double n = static_cast<double>(numbers.size());
        double sum = 0.0;
        for (const double v : numbers) sum += v;
        const double mean = sum / n;
        double squares = 0.0;
        // A second pass, as the mean must be known first. Readings 1 and 3 have mean 2 and squares
        // 1 + 1, so the deviation is sqrt(2 / 2) = 1.
        for (const double v : numbers) squares += (v - mean) * (v - mean);
        const double sd = std::sqrt(squares / n);
        // Keeps z_scores from dividing by zero: in a field holding only 5, a 5 scores (5 - 5) / 1
        // = 0.
        out.push_back({mean, sd > 0.0 ? sd : 1.0});
    }
    return out;
}

std::optional<std::vector<double>> z_scores(const data::Dataset& dataset, std::size_t position,
                                            std::span<const std::size_t> fields,
                                            std::span<const MeanSd> standards) {
    const std::vector<data::Feature>& features = dataset.features();
    // Must come before the loop, which indexes both lists with the same i.
    if (fields.size() != standards.size()) return std::nullopt;
    std::vector<double> out;
    out.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A position past the features reads Null in every field.
        const std::optional<double> v =
            position < features.size() ? value_number(field_value(features[position], fields[i]))
                                       : std::nullopt;
        // One missing reading voids the whole answer, so entry i of a result always belongs to
        // fields[i].
        if (!v) return std::nullopt;
        out.push_back((*v - standards[i].mean) / standards[i].sd);
    }
    return out;
}

std::optional<std::vector<double>> parse_number_list(std::string_view text, char separator) {
    std::vector<double> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // For "1;2" split at ';' the first piece has start 0 and end 1; the second starts at 2,
        // finds no separator and runs to the end of the text.
        const std::string_view piece =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        const std::optional<double> number = base::parse_f64(base::text::trim(piece));
        if (!number || !std::isfinite(*number)) return std::nullopt;
        out.push_back(*number);
        if (end == std::string_view::npos) break;
        // After a trailing separator start equals the text's length, which substr accepts, giving
        // an empty last piece.
        start = end + 1;
    }
    return out;
}

std::vector<planar::Ring> mercator_rings(std::span<const geom::Ring> rings) {
    std::vector<planar::Ring> out;
    out.reserve(rings.size());
    for (const geom::Ring& ring : rings) out.push_back(mercator_ring(ring));
    return out;
}

std::vector<std::vector<planar::Ring>> mercator_polygon_rings(
    std::span<const geom::Polygon> polygons) {
    std::vector<std::vector<planar::Ring>> out;
    out.reserve(polygons.size());
    for (const geom::Polygon& polygon : polygons) out.push_back(mercator_rings(polygon));
    return out;
}

}  // namespace orvella::analysis
