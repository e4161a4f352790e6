#pragma once
// The one bounded inflater of gzip members and zlib streams: vector tiles
// from servers, PMTiles and MBTiles archives, and the blocks of OpenStreetMap
// PBF extracts. Output is capped so that a small hostile blob cannot expand
// into gigabytes; it grows as data arrives and is never sized from a header.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace orvella::data {

// The most bytes a tile or an OSM PBF block may inflate to (32 MiB).
inline constexpr std::uint64_t kMaxInflated = 33554432;

// Whether the bytes begin with the gzip magic 1F 8B.
bool starts_gzip(std::span<const std::uint8_t> bytes);
// Whether the first two bytes form a zlib header: compression method 8,
// window bits at most 7, and the pair a multiple of 31.
bool starts_zlib(std::span<const std::uint8_t> bytes);

// Bytes that begin with 1F 8B as one gzip member, inflated to at most
// `kMaxInflated` bytes. "unsupported gzip compression method",
// "truncated gzip header", "gzip: " and the inflater's status name
// ("FailedCannotMakeProgress", "BadParam", "Adler32Mismatch", "Failed",
// "NeedsMoreInput", "HasMoreOutput": output past the cap). The member's
// trailer is checked as well, so that a damaged body that still inflates
// does not pass: "gzip: the member ends before its trailer", "gzip: the
// inflated bytes do not match the member's CRC-32" and "gzip: the inflated
// length does not match the member's recorded length".
base::Result<std::vector<std::uint8_t>> inflate_gzip(std::span<const std::uint8_t> bytes);
// A zlib stream (header, deflate data, Adler-32 trailer) inflated to at most
// `limit` bytes (an output of exactly `limit` bytes is accepted); "zlib: "
// and the status name on failure. `size_hint`, the size the caller expects,
// only sizes the first allocation and is believed no further than deflate's
// greatest expansion of the input.
base::Result<std::vector<std::uint8_t>> inflate_zlib(std::span<const std::uint8_t> bytes,
                                                     std::uint64_t limit = kMaxInflated,
                                                     std::uint64_t size_hint = 0);
// Gzip or zlib bytes inflated; empty input gives empty bytes and any other
// bytes come back as an unchanged copy.
base::Result<std::vector<std::uint8_t>> inflate_if_compressed(std::span<const std::uint8_t> bytes);

}  // namespace orvella::data
