#pragma once
// Vector tiles and archive tiles often arrive compressed: gzip members (from
// servers and PMTiles archives) or zlib streams (from MBTiles writers). This
// turns either back into the plain bytes, bounded so that a small hostile
// blob cannot expand into gigabytes.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace orvella::tiles {

// The most bytes one tile may inflate to: 32 MiB.
inline constexpr std::uint64_t kMaxInflatedBytes = 0x2000000;

// Empty input gives empty output. Input starting with the gzip magic 1F 8B is
// read as one gzip member; input whose first two bytes form a zlib header is
// inflated as zlib; any other input comes back unchanged, as a copy.
// Messages: "unsupported gzip compression method", "truncated gzip header",
// "gzip: {error}" and "zlib: {error}" (the inflater's own text). A gzip
// member's trailer is checked: "gzip: the member ends before its trailer",
// "gzip: the inflated bytes do not match the member's CRC-32" and "gzip: the
// inflated length does not match the member's recorded length".
base::Result<std::vector<std::uint8_t>> inflate_if_compressed(std::span<const std::uint8_t> bytes);

}  // namespace orvella::tiles
