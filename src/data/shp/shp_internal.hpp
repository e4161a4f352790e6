#pragma once
// The whole-set read with its way of walking the records chosen by the
// caller, so that tests can set the ways side by side on the same set.
#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// How `read` walks a set on disk whose .shp holds at least `from_bytes`: in
// blocks of `block_visits` records (enough to keep every core busy, few
// enough that a .shx of millions of entries never has them all held at
// once), through windows of `shp_window` bytes of the .shp (more for a
// larger record) and the rows of one block of the .dbf, neither file ever
// held whole. A smaller set is read whole, one record after another.
struct ReadWindows {
    std::uint64_t from_bytes = std::uint64_t{1} << 20;
    std::size_t block_visits = 16384;
    std::size_t shp_window = std::size_t{8} << 20;
};

// `read` with the given windows: every way gives the same dataset and warnings.
base::Outcome<ShpReadResult, DataError> read_with_windows(const std::filesystem::path& path,
                                                          std::string_view name,
                                                          const std::optional<Crs>& crs_override,
                                                          const ReadWindows& windows);

}  // namespace orvella::data::shp
