#pragma once
// LAZ: the LASzip record that describes how points are compressed, the chunk
// table, and the decoding of one chunk of points back into the point records
// of the header's format. Point formats 0 to 5 are coded point by point
// (items POINT10, GPSTIME11, RGB12, WAVEPACKET13, BYTE); formats 6 to 10 in
// layers (POINT14, RGB14, RGBNIR14, WAVEPACKET14, BYTE14), each layer its own
// arithmetic-coded stream that can be skipped when not needed.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace orvella::data::las {

enum class LazItemType : std::uint16_t {
    Byte = 0,
    Short = 1,
    Int = 2,
    Long = 3,
    Float = 4,
    Double = 5,
    Point10 = 6,
    GpsTime11 = 7,
    Rgb12 = 8,
    WavePacket13 = 9,
    Point14 = 10,
    Rgb14 = 11,
    RgbNir14 = 12,
    WavePacket14 = 13,
    Byte14 = 14,
};

struct LazItem {
    std::uint16_t type = 0;
    std::uint16_t size = 0;
    std::uint16_t version = 0;
};

// The "laszip encoded" record (id 22204).
struct LazInfo {
    std::uint16_t compressor = 0;  // 0 none, 1 pointwise, 2 pointwise chunked, 3 layered chunked
    std::uint16_t coder = 0;       // 0 arithmetic
    std::uint8_t version_major = 0, version_minor = 0;
    std::uint16_t revision = 0;
    std::uint32_t options = 0;
    std::uint32_t chunk_size = 0;  // points per chunk; 0xFFFFFFFF: variable
    std::int64_t special_evlr_count = -1, special_evlr_offset = -1;
    std::vector<LazItem> items;
};

// Reads the record's payload; the items' sizes must add up to the point
// record length and name known item types and versions.
std::variant<LazInfo, std::string> parse_laszip_record(std::span<const std::uint8_t> payload,
                                                       std::uint16_t record_length);

// One chunk of the file: where its bytes start and how many there are, and
// how many points it holds.
struct LazChunk {
    std::uint64_t offset = 0;  // absolute file offset of the chunk's bytes
    std::uint64_t bytes = 0;
    std::uint64_t points = 0;
};

// Decodes the points of one chunk in file order: `first` is the file
// position of the chunk's first point; every point whose position is a
// multiple of `stride` is handed to `keep` as a raw record of the header's
// record length (the callback copies what it needs). Returns the number of
// points decoded (the chunk's count unless its bytes ran out), or an error.
using PointSink = std::function<void(std::uint64_t position, std::span<const std::uint8_t> record)>;
// Which fields of the kept records a decode must give. `Shown`: only what a
// point layer shows (position, returns, intensity, classification, colour);
// layered chunks then leave the other layers (flags, scan angle, user data,
// point source, GPS time, near infrared, wave packets, extra bytes) undecoded
// and those fields hold the chunk's first values. Point-wise chunks code every
// field in one stream, so they always give them all.
enum class LazFields { All, Shown };

std::variant<std::uint64_t, std::string> decode_chunk(const LazInfo& info,
                                                      std::span<const std::uint8_t> chunk,
                                                      std::uint64_t first, std::uint64_t points,
                                                      std::uint16_t record_length,
                                                      std::uint64_t stride, const PointSink& keep,
                                                      LazFields fields = LazFields::All);

// The point data of a file as the codec reads it: the file's length, its
// bytes when the whole file is in memory (chunks are then read in place),
// else `read_at`, which fills the span from the offset and answers false
// when the bytes are not all there. `read_at` is called from several threads
// at once.
struct LazInput {
    std::uint64_t size = 0;
    std::span<const std::uint8_t> whole;
    std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)> read_at;
};

// Kept records are handed on cut to this many bytes: every field a point
// layer takes lies within them.
inline constexpr std::size_t kKeptRecordPrefix = 36;

// Decodes the compressed points of a file: the chunks that hold points at
// positions below `considered`, in parallel, each into its own list of kept
// records, handed to `keep` in file order (the same as a serial decode).
// Every position that is a multiple of `stride` is kept, as the first
// min(record length, kKeptRecordPrefix) bytes of its record. Answers the
// number of points passed (`considered` when every chunk decoded), or an error
// when the points cannot be located at all.
std::variant<std::uint64_t, std::string> decode_points(
    const LazInfo& info, const LazInput& input, std::uint64_t point_data_offset,
    std::uint64_t point_count, std::uint16_t record_length, std::uint64_t considered,
    std::uint64_t stride, const PointSink& keep, LazFields fields = LazFields::All);

namespace detail {
// The two families of `decode_chunk`.
std::variant<std::uint64_t, std::string> decode_pointwise_chunk(
    const LazInfo& info, std::span<const std::uint8_t> chunk, std::uint64_t first,
    std::uint64_t points, std::uint16_t record_length, std::uint64_t stride, const PointSink& keep);
std::variant<std::uint64_t, std::string> decode_layered_chunk(
    const LazInfo& info, std::span<const std::uint8_t> chunk, std::uint64_t first,
    std::uint64_t points, std::uint16_t record_length, std::uint64_t stride, const PointSink& keep,
    LazFields fields = LazFields::All);
}  // namespace detail

}  // namespace orvella::data::las
