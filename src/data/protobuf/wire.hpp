#pragma once
// The one reader of the Protocol Buffers wire encoding (base-128 varints,
// field keys, wire types) over views of hostile bytes. Nothing reads past the
// end it was given and no payload is copied on its way through nested
// messages.
//
// Two faces share the varint code:
// - `Reader`, the pointer-pair reader of the vector-tile and PMTiles readers:
//   it answers false on a fault and refuses field number 0 in a key;
// - `next_field` and its companions, the walk of the OpenStreetMap PBF
//   reader: a fault is a `DataError` naming the piece that failed, and field
//   number 0 is not refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data::protobuf {

enum : std::uint8_t { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

// The most values one packed list may hold (2^20).
inline constexpr std::size_t kMaxPackedValues = 1048576;
// What every fault of `next_field` starts with.
inline constexpr std::string_view kUnreadable = "not a readable OSM PBF file: ";

// One varint read at `at`, never past `end`: little-endian groups of 7 bits,
// at most 10 bytes; the tenth byte gives only its lowest bit (the others are
// dropped without complaint). False, with `at` left anywhere up to `end`, when
// the bytes end inside the varint or the tenth byte still continues.
inline bool read_varint(const std::uint8_t*& at, const std::uint8_t* end, std::uint64_t& out) {
    if (at < end && *at < 0x80) {  // most varints are one byte
        out = *at++;
        return true;
    }
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 10; ++i) {
        if (at >= end) return false;
        const std::uint8_t b = *at++;
        v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if (b < 0x80) {
            out = v;
            return true;
        }
    }
    return false;
}

struct Reader {
    const std::uint8_t* at = nullptr;
    const std::uint8_t* end = nullptr;

    explicit Reader(std::span<const std::uint8_t> bytes)
        : at(bytes.data()), end(bytes.data() + bytes.size()) {}
    Reader(const std::uint8_t* from, const std::uint8_t* to) : at(from), end(to) {}

    bool done() const { return at >= end; }
    std::size_t left() const { return static_cast<std::size_t>(end - at); }

    bool varint(std::uint64_t& out) { return read_varint(at, end, out); }

    // A field key: the number (key >> 3) must be 1..4,294,967,295.
    bool key(std::uint32_t& field, std::uint8_t& type) {
        std::uint64_t k = 0;
        if (!varint(k)) return false;
        const std::uint64_t number = k >> 3;
        if (number == 0 || number > 0xFFFFFFFFull) return false;
        field = static_cast<std::uint32_t>(number);
        type = static_cast<std::uint8_t>(k & 7);
        return true;
    }

    // A length-delimited body: its length varint, then that many bytes, all
    // inside the reader.
    bool bytes(std::span<const std::uint8_t>& out) {
        std::uint64_t n = 0;
        if (!varint(n) || n > left()) return false;
        out = std::span<const std::uint8_t>(at, static_cast<std::size_t>(n));
        at += n;
        return true;
    }

    bool fixed32(std::uint32_t& out) {
        if (left() < 4) return false;
        out = static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
              (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
        at += 4;
        return true;
    }

    bool fixed64(std::uint64_t& out) {
        if (left() < 8) return false;
        out = 0;
        for (int i = 7; i >= 0; --i) out = (out << 8) | at[i];
        at += 8;
        return true;
    }

    // Passes over a field of the given wire type; groups (3, 4) and the
    // undefined types 6 and 7 cannot be passed over.
    bool skip(std::uint8_t type) {
        switch (type) {
            case kVarint: {
                std::uint64_t v;
                return varint(v);
            }
            case kFixed64:
                if (left() < 8) return false;
                at += 8;
                return true;
            case kLength: {
                std::span<const std::uint8_t> b;
                return bytes(b);
            }
            case kFixed32:
                if (left() < 4) return false;
                at += 4;
                return true;
            default:
                return false;
        }
    }
};

// The bytes of one message and the position of the next unread byte. A new
// cursor is made over the payload of every nested message; it owns nothing.
struct ProtoCursor {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;

    explicit ProtoCursor(std::span<const std::uint8_t> message) : bytes(message) {}
};

// One value of the walk: a varint (wire type 0), a view of a length-delimited
// payload (wire type 2, valid as long as the message's bytes are), or a
// fixed-width field passed over (wire types 1 and 5).
struct ProtoValue {
    enum class Kind : std::uint8_t { Varint, Bytes, Skipped };
    Kind kind = Kind::Skipped;
    std::uint64_t varint = 0;
    std::span<const std::uint8_t> bytes;
};

struct ProtoField {
    std::uint64_t number = 0;  // the key shifted right by 3
    ProtoValue value;
};

// The next field of the message, nothing once it is exhausted (the cursor is
// then unchanged), or the fault: "not a readable OSM PBF file: " and "a field
// key", "a varint", "a 64-bit field", "a length", "a length past the end", "a
// 32-bit field" or "a field of an unknown wire type".
base::Outcome<std::optional<ProtoField>, DataError> next_field(ProtoCursor& cursor);

// The values packed back to back in a payload. A varint cut off by the end
// (or whose tenth byte still continues) ends the list quietly; more than
// 2^20 values fail with "an OSM PBF block holds a list of more than 1048576
// values".
base::Outcome<std::vector<std::uint64_t>, DataError> packed_varints(
    std::span<const std::uint8_t> payload);
// The same into a list the caller reuses (cleared first); the fault, if any.
std::optional<DataError> packed_varints_into(std::span<const std::uint8_t> payload,
                                             std::vector<std::uint64_t>& out);

// The signed value of a zigzag-encoded sint64.
constexpr std::int64_t zigzag(std::uint64_t n) {
    return static_cast<std::int64_t>((n >> 1) ^ (~(n & 1) + 1));
}

// Absolute values from zigzag-encoded differences: a running sum from 0 in
// wrapping two's-complement arithmetic.
std::vector<std::int64_t> delta_decode(std::span<const std::uint64_t> values);
// The same into a list the caller reuses (cleared first).
void delta_decode_into(std::span<const std::uint64_t> values, std::vector<std::int64_t>& out);

}  // namespace orvella::data::protobuf
