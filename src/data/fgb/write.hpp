#pragma once
// Writing a dataset as a FlatGeobuf file with a packed Hilbert R-tree index
// (node size 16): features are stored in the index's order.
#include <cstdint>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"

namespace orvella::data::fgb {

// The whole file's bytes, or why it cannot be written: a Table dataset is
// "unsupported file type: a table without geometry as FlatGeobuf"; anything
// the encoder refuses is "FlatGeobuf: " and the reason. Features without
// geometry are left out (the export counts them); a file without features
// has no index (node size 0).
std::variant<std::vector<std::uint8_t>, DataError> write_dataset(const Dataset& dataset,
                                                                 const Crs& crs);

}  // namespace orvella::data::fgb
