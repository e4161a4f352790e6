#pragma once
// Test-only writers of LAS and LAZ files: a LAS 1.2/1.4 file from raw point
// records, and the LASzip point-wise compression of formats 0 to 5 (items
// POINT10, GPSTIME11, RGB12 and BYTE of version 2, WAVEPACKET13 of version 1)
// with its chunk table, mirroring the reader's decoders. The files are
// checked against the LAZ decoders bundled by @loaders.gl/las.
#include <cstdint>
#include <string>
#include <vector>

namespace orvella::data::las::lazenc {

using Bytes = std::vector<std::uint8_t>;

struct TestVlr {
    std::string user_id;
    std::uint16_t record_id = 0;
    Bytes payload;
};

// Where the chunk table goes.
enum class TablePlacement { AfterChunks, AtEndWithPointer, Missing };

struct LasSpec {
    std::uint8_t minor = 2;           // 2 (227-byte header) or 4 (375)
    std::uint8_t format = 0;          // 0 to 10
    std::uint16_t record_length = 0;  // 0: the format's minimum
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0, 0, 0};
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    std::vector<TestVlr> vlrs;
    // Compression (formats 0 to 5).
    bool compressed = false;
    std::uint32_t chunk_size = 50000;  // 0xFFFFFFFF: variable, sizes from `variable_chunks`
    std::vector<std::uint32_t> variable_chunks;
    TablePlacement table = TablePlacement::AfterChunks;
    // Header point count to write instead of the record count (when set).
    std::int64_t point_count_override = -1;
};

std::uint16_t min_record_length(std::uint8_t format);

// A record of `format` (with `length` bytes) from its fields; the rest zero.
struct RecordFields {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t flags = 0;  // byte 14: return number, number of returns, scan flags
    std::uint8_t classification = 0;
    std::uint16_t rgb[3] = {0, 0, 0};
};
Bytes make_record(std::uint8_t format, std::uint16_t length, const RecordFields& f);

// The whole file: header, records, and (compressed) the laszip record and the
// coded chunks. `records` hold record_length bytes each.
Bytes write_las(const LasSpec& spec, const std::vector<Bytes>& records);

// The laszip record payload for a point-wise file of `format` with `extra`
// extra bytes per record.
Bytes laszip_payload(std::uint8_t format, std::uint16_t extra, std::uint32_t chunk_size);

// Varied records of a format: moving coordinates, several return numbers,
// GPS times with jumps and repeats, colours, extra bytes, wave packets;
// `seed` changes them.
std::vector<Bytes> sample_records(std::uint8_t format, std::uint16_t length, std::size_t count,
                                  std::uint32_t seed);

}  // namespace orvella::data::las::lazenc
