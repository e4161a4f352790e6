#pragma once
// What the whole-archive reader (zip.cpp) and the streaming reader
// (archive.cpp) share: finding the end record, walking the central directory,
// locating a member's data behind its local header, the CRC-32 and raw
// inflating in bounded pieces. Each reader words its own errors.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace orvella::data::zip::detail {

inline constexpr std::uint32_t kLocalSignature = 0x04034B50;
// The fixed part of a central-directory header, the smallest one there is.
inline constexpr std::uint64_t kCentralFixed = 46;
// The fixed part of a local file header.
inline constexpr std::uint64_t kLocalFixed = 30;

// The end-of-central-directory record.
struct EndRecord {
    std::uint64_t at = 0;          // where it starts
    std::uint16_t disk = 0;        // number of this disk
    std::uint16_t dir_disk = 0;    // disk where the directory starts
    std::uint32_t count = 0;       // entries in the whole directory
    std::uint64_t dir_offset = 0;  // where the directory starts
};

// The end record nearest the end of the bytes (it sits before a comment of at
// most 65,535 bytes); none when there is none.
std::optional<EndRecord> find_end_record(std::span<const std::uint8_t> bytes);

// One central-directory header, fields as stored; `name` points into the bytes.
struct CentralHeader {
    std::string_view name;
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t packed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t external = 0;
    std::uint64_t local_offset = 0;

    // A Unix archiver stored it as a symbolic link: host byte 3 in "version
    // made by", S_IFLNK in the high half of the external attributes.
    bool is_link() const;
};

// The header at `at`, moving `at` past it (name, extra field and comment);
// none when the signature is wrong or the fixed part or name runs past the end.
std::optional<CentralHeader> read_central_header(std::span<const std::uint8_t> bytes,
                                                 std::uint64_t& at);

// Where a member's data starts, read from its local header (its signature
// is not looked at); none when the header or the data would run past the end
// of the bytes.
std::optional<std::uint64_t> member_data_offset(std::span<const std::uint8_t> bytes,
                                                std::uint64_t local_offset,
                                                std::uint64_t packed_size);

// The running CRC-32 of the zip format after `bytes`, from `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// Inflated bytes are handed on in pieces of at most this size.
inline constexpr std::size_t kPieceBytes = 1u << 16;

enum class InflateEnd {
    End,        // the stream ended with at most `cap` bytes produced
    Cap,        // `cap` bytes were produced and the stream goes on
    Stopped,    // the taker asked to stop
    Truncated,  // the input ran out before the final block
    Corrupt,    // not a valid deflate stream
};

// Inflates a raw deflate stream (no zlib header), handing each piece to
// `take` (false stops); never produces more than `cap` bytes and never holds
// more than one piece, whatever the stream would give.
InflateEnd inflate_pieces(std::span<const std::uint8_t> in, std::uint64_t cap,
                          const std::function<bool(std::span<const std::uint8_t>)>& take);

}  // namespace orvella::data::zip::detail
