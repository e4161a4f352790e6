#pragma once
// A protobuf wire reader over a span of hostile bytes: varints of at most 10
// bytes, field keys whose number lies in 1..4,294,967,295, and the skipping
// of unwanted fields. Nothing reads past the end it was given; a reader that
// fails leaves its position unspecified, and callers stop reading.
#include <cstdint>
#include <span>

namespace orvella::tiles::wire {

enum : std::uint8_t { kVarint = 0, kFixed64 = 1, kLength = 2, kFixed32 = 5 };

struct Reader {
    const std::uint8_t* at = nullptr;
    const std::uint8_t* end = nullptr;

    explicit Reader(std::span<const std::uint8_t> bytes) : at(bytes.data()), end(bytes.data() + bytes.size()) {}
    Reader(const std::uint8_t* from, const std::uint8_t* to) : at(from), end(to) {}

    bool done() const { return at >= end; }
    std::size_t left() const { return static_cast<std::size_t>(end - at); }

    // Little-endian groups of 7 bits; a tenth byte that still continues, or a
    // varint cut by the end, fails.
    bool varint(std::uint64_t& out) {
        if (at < end && *at < 0x80) {  // most varints of a tile are one byte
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

}  // namespace orvella::tiles::wire
