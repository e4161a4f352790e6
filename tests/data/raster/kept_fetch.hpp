#pragma once
// Reading over kept byte ranges as a caller does: try, add the range the
// reader asks for from the whole file, try again.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "data/raster/kept_parts.hpp"

namespace orvella::tests::kept_fetch {

// Gives `reader` the bytes [start, end) of `file`.
inline void add_range(const std::vector<std::uint8_t>& file, data::geotiff::KeptPartsReader& reader,
                      std::uint64_t start, std::uint64_t end) {
    reader = data::geotiff::KeptParts::insert(std::move(reader), start,
                                              std::make_shared<const std::vector<std::uint8_t>>(
                                                  file.begin() + static_cast<std::ptrdiff_t>(start),
                                                  file.begin() + static_cast<std::ptrdiff_t>(end)));
}

// Calls `attempt(reader)` until it fails or gives anything but a request for
// bytes, adding each requested range of `file` to `reader` in between; the
// last result, with `rounds` set to the number of ranges added. A range that
// is empty or runs past the file, or more than `max_rounds` requests, fail
// the test (and the result).
template <class Attempt>
auto fetch_until_ready(const std::vector<std::uint8_t>& file,
                       data::geotiff::KeptPartsReader& reader, Attempt attempt, int max_rounds,
                       int& rounds) -> decltype(attempt(reader)) {
    for (rounds = 0;; ++rounds) {
        auto got = attempt(reader);
        if (!got || !got->needs_bytes()) return got;
        if (rounds >= max_rounds) {
            ADD_FAILURE() << "still asking for bytes after " << max_rounds << " rounds";
            return base::fail("too many rounds");
        }
        const auto need = *got->needs_bytes();
        if (!(need.start < need.end) || need.end > file.size()) {
            ADD_FAILURE() << "asked for bytes " << need.start << ".." << need.end << " of a "
                          << file.size() << "-byte file";
            return base::fail("bad range");
        }
        add_range(file, reader, need.start, need.end);
    }
}

}  // namespace orvella::tests::kept_fetch
