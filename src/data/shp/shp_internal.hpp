#pragma once
// The whole-set read with its way of walking the records chosen by the
// caller, so that tests can set both ways side by side on the same set.
#include <cstddef>
#include <optional>
#include <string_view>

#include "data/shp/shp.hpp"

namespace orvella::data::shp {

// `read_parts` walking the records in blocks of `block_visits` records, the
// shapes and rows of each block decoded in parallel; 0 walks them one after
// another. Every way gives the same dataset and warnings.
base::Outcome<ShpReadResult, DataError> read_parts_in_blocks(const ShpParts& parts,
                                                             std::string_view name,
                                                             const std::optional<Crs>& crs_override,
                                                             std::size_t block_visits);

}  // namespace orvella::data::shp
