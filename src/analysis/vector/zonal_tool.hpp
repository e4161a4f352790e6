#pragma once
// The parameter readers of the Zonal Statistics tool: which statistics and
// which bands it writes, and the empty output it fills.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis::zonal {

// The statistics in their fixed order.
enum class Stat : std::uint8_t { Mean = 0, Min = 1, Max = 2, Sum = 3, Count = 4, StdDev = 5 };

// The field-name suffix of a statistic ("mean", ..., "stddev").
std::string_view stat_suffix(Stat stat);

// The `stats` parameter: absent or null gives all six; a text is a list
// separated by "," or ";" (in brackets and quotes or not); an array holds one
// name per element. Repeats are dropped, first appearances kept in order.
base::Result<std::vector<Stat>> parse_stats(const nlohmann::json& params);
// One name, trimmed and ASCII lower-cased: "mean", "min", "max", "sum",
// "count", "stddev" (also "std", "std_dev") or "all" for all six.
base::Result<std::vector<Stat>> parse_stat_name(std::string_view name);

// The `bands` value as zero-based indices without repeats: null is band 1, a
// number one band, a text a band selection, an array numbers and texts.
base::Result<std::vector<std::size_t>> parse_bands(const nlohmann::json& value,
                                                   std::uint64_t band_count);

// A dataset of that name and kind with a copy of the zones' fields and no
// features, source or coordinate system.
data::Dataset empty_output(std::string name, const data::Dataset& zones, geom::GeometryType kind);

}  // namespace orvella::analysis::zonal
