#pragma once
// The layered LAZ encoder of LAS 1.4 point formats 6 to 10, for tests and
// benchmarks: it mirrors the chunk decoder item for item, and writes whole
// LAZ files (header, "laszip encoded" record, chunks, chunk table) that
// other LAZ readers can check.
#include <cstdint>
#include <span>
#include <vector>

#include "data/las/laz.hpp"

namespace orvella::data::las::lazenc {

// The items of point format 6 to 10 with `extra` extra bytes (version 3).
std::vector<LazItem> layered_items(std::uint8_t format, std::uint16_t extra);
// The record length of those items.
std::uint16_t layered_record_length(std::uint8_t format, std::uint16_t extra);

// One chunk: the first record raw, the count, the layer sizes, the layers.
// `records` holds `count` records back to back.
std::vector<std::uint8_t> encode_layered_chunk(std::span<const LazItem> items,
                                               std::span<const std::uint8_t> records,
                                               std::size_t count);

struct Laz14File {
    std::vector<std::uint8_t> bytes;
    LazInfo info;
    std::vector<LazChunk> chunks;
};

// A LAS 1.4 LAZ file of the records in chunks of `chunk_size` points; the
// header's bounds come from the records with scale 0.01 and offset 0.
Laz14File write_laz14(std::uint8_t format, std::uint16_t extra,
                      std::span<const std::uint8_t> records, std::size_t count,
                      std::uint32_t chunk_size);

}  // namespace orvella::data::las::lazenc
