#pragma once
// How people name raster bands: by 1-based numbers, alone or in a list. The
// raster operations take zero-based indices; messages show the number again.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace orvella::analysis::rasterops {

// Band indices in the order of their first mention, without repeats; adding
// an index takes the same time however long the list is.
class BandList {
  public:
    explicit BandList(std::uint64_t band_count)
        : seen_(static_cast<std::size_t>(band_count), false) {}
    // Appends the index unless it is there already (or not below the count).
    void add(std::size_t index) {
        if (index >= seen_.size() || seen_[index]) return;
        seen_[index] = true;
        list_.push_back(index);
    }
    bool empty() const { return list_.empty(); }
    bool full() const { return list_.size() == seen_.size(); }
    std::vector<std::size_t> take() { return std::move(list_); }

  private:
    std::vector<bool> seen_;
    std::vector<std::size_t> list_;
};

// The zero-based index of a 1-based band number, checked in this order: not
// finite, at most 0, not whole, beyond 2^64 or the band count.
base::Result<std::size_t> band_index(double number, std::uint64_t band_count);

// A selection such as "all", "1", "[1, 3]", "2; 1" or "1 3": the indices in the
// order of their first mention, without repeats, never empty. Blank text and
// "all" (any ASCII case) select every band; "all" inside a list appends the
// bands not named yet in ascending order.
base::Result<std::vector<std::size_t>> parse_band_selection(std::string_view text,
                                                            std::uint64_t band_count);

}  // namespace orvella::analysis::rasterops
