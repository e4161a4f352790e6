#pragma once
// The small records that the data and analysis commands list in their
// answers: field histograms, field profiles, topology errors, classes of a
// classified raster, frequent values and time fields. Each writer turns the
// list a command gathered into a JSON array, one object per entry in the
// list's order. Objects list their keys in byte order; counts are unsigned
// integers; a float that is missing or not finite is written as null.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/features/similar.hpp"
#include "analysis/topology/topology.hpp"
#include "analysis/vector/fields.hpp"
#include "data/dataset.hpp"
#include "map/editing.hpp"

namespace orvella::engine::workflows {

// ---- field histograms ----

// {"counts", "field", "max", "min"} for each chosen field, in the order
// chosen. `columns[i]` holds the values of the field `chosen[i]` (an absent
// value is a missing or non-numeric one; values that are not finite count as
// absent too); a chosen index that is not a field of `fields` gets the field
// name null. `counts` has `bins` entries: the values spread over equal bins
// from the smallest to the largest, the largest in the last bin, or all in
// the first bin when they are all equal. Chosen fields without a column are
// written with no values.
nlohmann::json field_histograms(std::span<const data::Field> fields,
                                std::span<const std::size_t> chosen,
                                std::span<const std::vector<std::optional<double>>> columns,
                                std::size_t bins);

// ---- field profiles ----

// {"count", "distinct", "field", "max", "mean", "min", "nulls", "top" (a list
// of [text, count] pairs in the profile's order), "truncated" (the profile
// stopped counting different texts), "type"}.
nlohmann::json field_profile_record(const analysis::FieldProfile& profile);
nlohmann::json field_profile_records(std::span<const analysis::FieldProfile> profiles);

// ---- topology errors ----

// The most topology errors the validation command lists.
inline constexpr std::size_t kMostListedTopologyErrors = 1000;

struct TopologyError {
    std::string rule;   // the rule's display name
    std::string layer;  // the checked layer's name
    std::vector<std::uint64_t> rows;
    double lon = 0.0;
    double lat = 0.0;
    bool operator==(const TopologyError&) const = default;
};

// The errors one rule of that kind found on a layer: each finding's feature
// positions and location (longitude x, latitude y) under the rule's display
// name ("Must Be Covered By" without the covering layer).
std::vector<TopologyError> topology_errors(map::TopologyRule::Kind kind, std::string_view layer,
                                           std::span<const analysis::TopologyFinding> findings);
// {"lat", "layer", "lon", "rows", "rule"} for the first `most` errors.
nlohmann::json topology_error_records(std::span<const TopologyError> errors, std::size_t most);

// ---- classes, frequent values, time fields ----

// {"class", "pixels", "value" (the position in the class list plus one)}
// for as many classes as both lists have.
nlohmann::json class_entries(std::span<const std::string> names,
                             std::span<const std::uint64_t> pixels);
// {"count", "value"} for the first `most` pairs.
nlohmann::json top_value_records(std::span<const analysis::TextCount> values, std::size_t most);
// {"field", "share"} per (field name, share) pair.
nlohmann::json time_field_records(std::span<const std::pair<std::string, double>> shares);

}  // namespace orvella::engine::workflows

namespace orvella::engine::similar {

// {"distance" (null when not finite), "row"} per found feature, in order.
nlohmann::json rows_json(std::span<const analysis::SimilarRow> rows);

}  // namespace orvella::engine::similar
