/*
 * Writes gathered analysis results as JSON arrays of small records, passing floats through
 * number_or_null so that NaN and infinities come out as null. Histograms take the most work:
 * field_histograms pairs each chosen field with its column, histogram_record finds the extremes
 * and counts, and histogram_bin places a single value. Topology findings take two steps, first
 * into TopologyError values carrying the rule and layer names, then into JSON up to a limit. The
 * functions share no state and only read the spans they are given.
 */
#include "engine/workflows/records.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/describe.hpp"
#include "engine/listings.hpp"

namespace orvella::engine::workflows {

namespace {

using nlohmann::json;

// Stands in for an empty optional, so a missing statistic takes the same path through
// number_or_null as one that is not finite.
constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();

// The bin of `v` among `bins` equal bins spanning [min, max], max > min and
// all three finite. A span too wide for a double is measured in halves.
std::size_t histogram_bin(double v, double min, double max, std::size_t bins) {
    // From 0 to 10 in 5 bins, the value 4 gives 5 * 0.4 = 2 and so bin 2, while 10 gives 5 and is
    // held to bin 4.
    double span = max - min;
    double offset = v - min;
    if (!std::isfinite(span) || !std::isfinite(offset)) {
        // Both lengths are halved together, which leaves their ratio unchanged. From -1e308 to
        // 1e308 the plain span overflows to infinity; in halves it is 1e308, and the value 0 has
        // offset 5e307, the middle of the axis.
        span = max / 2 - min / 2;
        offset = v / 2 - min / 2;
    }
    const double t = static_cast<double>(bins) * (offset / span);
    // Written as a negated test so that NaN also ends in bin 0; converting a NaN or a negative
    // number to an unsigned index is undefined.
    if (!(t > 0.0)) return 0;
    // At or beyond the largest index: the last bin (the largest value lands
    // there by definition).
    if (t >= static_cast<double>(bins - 1)) return bins - 1;
    return static_cast<std::size_t>(t);
}

json histogram_record(const data::Field* field, std::span<const std::optional<double>> column,
                      std::size_t bins) {
    // The extremes start the wrong way round. If no finite value turns up, max stays below min,
    // which skips the counting below and leaves two infinities that are written as null.
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    // A NaN or an infinity has no place on a finite axis: counted as absent,
    // like a null, so one such value cannot stretch every bin to nothing.
    for (const std::optional<double>& v : column) {
        if (!v || !std::isfinite(*v)) continue;
        min = std::min(min, *v);
        max = std::max(max, *v);
    }
    std::vector<std::uint64_t> counts(bins, 0);
    // With zero bins there is no slot to increment, not even the first, so counting is skipped
    // while min and max are still reported.
    if (bins > 0 && max >= min) {
        for (const std::optional<double>& v : column) {
            // This must be the same filter as in the first pass, since histogram_bin relies on
            // values that are finite and within the extremes. The counts then add up to the number
            // of finite values.
            if (!v || !std::isfinite(*v)) continue;
            // When all values are equal the span is zero and the bin formula would divide zero by
            // zero, so the first bin is chosen directly.
            ++counts[max > min ? histogram_bin(*v, min, max, bins) : 0];
        }
    }
    json out = json::object();
    out["counts"] = std::move(counts);
    out["field"] = field ? json(field->name) : json();
    out["max"] = number_or_null(max);
    out["min"] = number_or_null(min);
    return out;
}

}  // namespace

json field_histograms(std::span<const data::Field> fields, std::span<const std::size_t> chosen,
                      std::span<const std::vector<std::optional<double>>> columns,
                      std::size_t bins) {
    json out = json::array();
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        // An index outside the fields loses only the name: its column, if there is one, is still
        // counted.
        const data::Field* field = chosen[i] < fields.size() ? &fields[chosen[i]] : nullptr;
        // A missing column becomes an empty one rather than a skipped record, so record i in the
        // answer always belongs to chosen[i].
        const std::span<const std::optional<double>> column =
            i < columns.size() ? std::span<const std::optional<double>>(columns[i])
                               : std::span<const std::optional<double>>();
        out.push_back(histogram_record(field, column, bins));
    }
    return out;
}

json field_profile_record(const analysis::FieldProfile& profile) {
    json top = json::array();
    // Since top is an array, each braced pair is appended as a two-item array such as ["oak", 12].
    // On a JSON object the same call would add a member instead.
    for (const analysis::TextCount& entry : profile.top) top.push_back({entry.text, entry.count});
    json out = json::object();
    out["count"] = profile.count;
    out["distinct"] = profile.distinct;
    out["field"] = profile.name;
    out["max"] = number_or_null(profile.max.value_or(kAbsent));
    out["mean"] = number_or_null(profile.mean.value_or(kAbsent));
    out["min"] = number_or_null(profile.min.value_or(kAbsent));
    out["nulls"] = profile.nulls;
    out["top"] = std::move(top);
    out["truncated"] = profile.capped;
    out["type"] = profile.type;
    return out;
}

json field_profile_records(std::span<const analysis::FieldProfile> profiles) {
    json out = json::array();
    for (const analysis::FieldProfile& p : profiles) out.push_back(field_profile_record(p));
    return out;
}

std::vector<TopologyError> topology_errors(map::TopologyRule::Kind kind, std::string_view layer,
                                           std::span<const analysis::TopologyFinding> findings) {
    // The title depends only on the kind, so it is made once and copied into each error.
    const std::string rule(topology::rule_title(kind));
    std::vector<TopologyError> out;
    out.reserve(findings.size());
    for (const analysis::TopologyFinding& f : findings) {
        // Filled by position in the member order of TopologyError: x becomes lon and y becomes
        // lat. Swapping those two members would exchange the coordinates without a compile error.
        out.push_back({rule, std::string(layer), f.positions, f.location.x, f.location.y});
    }
    return out;
}

json topology_error_records(std::span<const TopologyError> errors, std::size_t most) {
    json out = json::array();
    // first() requires a count no larger than the span, hence the minimum: with a limit of 1000
    // and 3 errors, it takes 3.
    for (const TopologyError& e : errors.first(std::min(most, errors.size()))) {
        json record = json::object();
        record["lat"] = number_or_null(e.lat);
        record["layer"] = e.layer;
        record["lon"] = number_or_null(e.lon);
        record["rows"] = e.rows;
        record["rule"] = e.rule;
        out.push_back(std::move(record));
    }
    return out;
}

json class_entries(std::span<const std::string> names, std::span<const std::uint64_t> pixels) {
    json out = json::array();
    // The shorter list sets the length, so neither index runs past its end. Four names with three
    // pixel counts give three entries, with values 1 to 3.
    const std::size_t n = std::min(names.size(), pixels.size());
    for (std::size_t i = 0; i < n; ++i) {
        json entry = json::object();
        entry["class"] = names[i];
        entry["pixels"] = pixels[i];
        entry["value"] = static_cast<std::uint64_t>(i) + 1;
        out.push_back(std::move(entry));
    }
    return out;
}

json top_value_records(std::span<const analysis::TextCount> values, std::size_t most) {
    json out = json::array();
    // Nothing is sorted here: the limit keeps the front of the list, so the caller's order decides
    // which values survive.
    for (const analysis::TextCount& v : values.first(std::min(most, values.size()))) {
        json entry = json::object();
        entry["count"] = v.count;
        entry["value"] = v.text;
        out.push_back(std::move(entry));
    }
    return out;
}

json time_field_records(std::span<const std::pair<std::string, double>> shares) {
    json out = json::array();
    for (const auto& [field, share] : shares) {
        json entry = json::object();
        entry["field"] = field;
        // A share that is not finite, such as the result of 0.0 / 0.0, becomes null and its field
        // stays listed.
        entry["share"] = number_or_null(share);
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace orvella::engine::workflows

namespace orvella::engine::similar {

nlohmann::json rows_json(std::span<const analysis::SimilarRow> rows) {
    nlohmann::json out = nlohmann::json::array();
    for (const analysis::SimilarRow& r : rows) {
        nlohmann::json entry = nlohmann::json::object();
        // A distance that is not finite does not drop the entry; the row is still reported, with
        // null beside it.
        entry["distance"] = number_or_null(r.distance);
        entry["row"] = r.row;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace orvella::engine::similar
