#pragma once
// Vector tiles and archive tiles often arrive compressed: gzip members (from
// servers and PMTiles archives) or zlib streams (from MBTiles writers). This
// turns either back into the plain bytes, bounded so that a small hostile
// blob cannot expand into gigabytes. One inflater serves every caller.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace orvella::tiles {

// The most bytes a tile may inflate to.
inline constexpr std::uint64_t kMaxTileInflated = 33554432;

// Whether the bytes begin with the gzip magic 1F 8B.
bool starts_gzip(std::span<const std::uint8_t> bytes);
// Whether the first two bytes form a zlib header: compression method 8,
// window bits at most 7, and the pair a multiple of 31.
bool starts_zlib(std::span<const std::uint8_t> bytes);

// Bytes that begin with 1F 8B as one gzip member, inflated to at most
// `kMaxTileInflated` bytes. "unsupported gzip compression method",
// "truncated gzip header", "gzip: " and the inflater's status name
// ("FailedCannotMakeProgress", "BadParam", "Adler32Mismatch", "Failed",
// "NeedsMoreInput", "HasMoreOutput": output past the cap). The member's
// trailer is checked as well, so that a damaged body that still inflates
// does not pass: "gzip: the member ends before its trailer", "gzip: the
// inflated bytes do not match the member's CRC-32" and "gzip: the inflated
// length does not match the member's recorded length".
base::Result<std::vector<std::uint8_t>> inflate_gzip(std::span<const std::uint8_t> bytes);
// A zlib stream (header, deflate data, Adler-32 trailer) inflated to at most
// `kMaxTileInflated` bytes; "zlib: " and the status name on failure.
base::Result<std::vector<std::uint8_t>> inflate_zlib(std::span<const std::uint8_t> bytes);
// Gzip or zlib bytes inflated; empty input gives empty bytes and any other
// bytes come back as an unchanged copy.
base::Result<std::vector<std::uint8_t>> inflate_tile_bytes(std::span<const std::uint8_t> bytes);

}  // namespace orvella::tiles
