// The value and level decoders of data pages: bit unpacking, the RLE /
// bit-packed hybrid, PLAIN, DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY,
// DELTA_BYTE_ARRAY, BYTE_STREAM_SPLIT and dictionary gathers. Each checks the
// bytes it needs before reading or growing anything for them.
#include <algorithm>
#include <cstring>

#include "base/bytes.hpp"
#include "base/saturate.hpp"
#include "data/parquet/codec_internal.hpp"

namespace orvella::data::parquet::detail {

// It throws and so does not return, which lets read_uleb and decode_plain end in a call to it
// without a return value.
void fail(const std::string& message) {
    throw DecodeError(message);
}

// Reads seven bits a byte, the lowest first, until a byte without its top bit, and leaves `p`
// after the number. The bytes 0x96 0x01 give 22 + (1 << 7) = 150.
std::uint64_t read_uleb(const std::uint8_t*& p, const std::uint8_t* end) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
        if (p == end) fail("a number ends early");
        std::uint8_t b = *p++;
        // The tenth byte lands at bit 63, where one bit of a 64-bit number is left, so any higher
        // payload bit would be lost.
        if (shift == 63 && (b & 0x7e) != 0) fail("a number too large");
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) return v;
    }
    fail("a number too long");
}

// Values are packed from the lowest bit of each byte upward. The caller must have checked that (n
// * bit_width + 7) / 8 bytes are there, as nothing is checked here. With width 3, the byte 0x88
// starts with 0 and 1, and its top two bits are the low bits of the third value.
void unpack_bits(const std::uint8_t* in, int bit_width, std::size_t n, std::uint64_t* out) {
    if (bit_width == 0) {
        std::fill(out, out + n, std::uint64_t{0});
        return;
    }
    // A shift by 64 is undefined in C++, so the full width gets its own mask.
    const std::uint64_t mask =
        bit_width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bit_width) - 1;
    // Up to 63 bits can be waiting when another byte is added, which makes 71 and would overflow
    // 64 bits.
    unsigned __int128 acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (bits < bit_width) {
            acc |= static_cast<unsigned __int128>(*in++) << bits;
            bits += 8;
        }
        out[i] = static_cast<std::uint64_t>(acc) & mask;
        acc >>= bit_width;
        bits -= bit_width;
    }
}

// The narrower twin of unpack_bits, for widths up to 32. At most 31 bits wait when a byte is
// added, so 39 bits are the most it holds and a 64-bit accumulator is enough. The caller again
// answers for the input length.
void unpack_bits32(const std::uint8_t* in, int bit_width, std::size_t n, std::uint32_t* out) {
    if (bit_width == 0) {
        std::fill(out, out + n, std::uint32_t{0});
        return;
    }
    const std::uint64_t mask = (std::uint64_t{1} << bit_width) - 1;
    std::uint64_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (bits < bit_width) {
            acc |= static_cast<std::uint64_t>(*in++) << bits;
            bits += 8;
        }
        out[i] = static_cast<std::uint32_t>(acc & mask);
        acc >>= bit_width;
        bits -= bit_width;
    }
}

RleHybridDecoder::RleHybridDecoder(std::span<const std::uint8_t> bytes, int bit_width)
    : p_(bytes.data()), end_(bytes.data() + bytes.size()), bit_width_(bit_width) {
    // Values are handed out as 32-bit numbers, and the buffers for one group of eight hold no
    // wider ones.
    if (bit_width < 0 || bit_width > 32) fail("a bit width above 32");
}

// The lowest header bit tells the kinds of run apart and the rest is a count. A header of 3 means
// one packed group of eight values; a header of 10 means one value repeated five times.
void RleHybridDecoder::next_run() {
    if (p_ == end_) fail("the levels or indexes end early");
    std::uint64_t header = read_uleb(p_, end_);
    if (header & 1) {
        std::uint64_t groups = header >> 1;
        packed_ = true;
        // Saturating keeps a huge group count huge, where a wrapped product could pass for a short
        // run.
        left_ = base::sat_mul_u64(groups, 8);
        // The packed values are read later through this pointer, while `p_` moves on to the header
        // of the next run.
        packed_at_ = p_;
        std::uint64_t bytes = base::sat_mul_u64(groups, static_cast<std::uint64_t>(bit_width_));
        // The last run may stop short of its declared groups; what is asked
        // of it is checked group by group.
        p_ += std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(end_ - p_));
        // A position of 8 says that no unpacked values are waiting in `group_`, so the next read
        // starts on a fresh group.
        group_pos_ = 8;
    } else {
        packed_ = false;
        // A count of 0 is accepted: get() finds nothing left and reads the next header. Each
        // header takes at least one byte, so this comes to an end.
        left_ = header >> 1;
        // The repeated value fills whole bytes, the lowest first: one byte for widths 1 to 8, two
        // for width 9 and none for width 0.
        int nbytes = (bit_width_ + 7) / 8;
        if (end_ - p_ < nbytes) fail("the levels or indexes end early");
        std::uint32_t v = 0;
        for (int i = 0; i < nbytes; ++i) v |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
        p_ += nbytes;
        // The width test comes first because shifting a 32-bit value by 32 is undefined.
        if (bit_width_ < 32 && (v >> bit_width_) != 0)
            fail("a repeated value wider than its bit width");
        rle_value_ = v;
    }
}

// Fills `out` with the next `n` values, across as many runs as that takes. The place within a run
// or group is kept between calls, so a caller may read in pieces of any size. Running out of bytes
// throws, and `out` may be partly filled by then.
void RleHybridDecoder::get(std::uint32_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (left_ == 0) {
            next_run();
            continue;
        }
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, n - done));
        if (!packed_) {
            std::fill(out + done, out + done + take, rle_value_);
            done += take;
            left_ -= take;
            continue;
        }
        // Whole groups straight from the bytes when they are all present.
        if (group_pos_ == 8) {
            std::size_t whole = take / 8;
            // Eight values of `bit_width_` bits take exactly `bit_width_` bytes, so the division
            // counts the complete groups still present. Width 0 takes no bytes and must not reach
            // the division.
            std::size_t avail =
                bit_width_ == 0 ? whole : static_cast<std::size_t>(end_ - packed_at_) / bit_width_;
            whole = std::min(whole, avail);
            if (whole > 0) {
                unpack_bits32(packed_at_, bit_width_, whole * 8, out + done);
                packed_at_ += whole * bit_width_;
                done += whole * 8;
                left_ -= whole * 8;
                continue;
            }
            // Fewer than eight values are wanted or the group is cut short. Unpacking reads a full
            // group's bytes, so they go through a zeroed copy that is large enough for width 32.
            std::uint8_t tmp[32] = {};
            std::size_t have =
                std::min<std::size_t>(static_cast<std::size_t>(end_ - packed_at_), bit_width_);
            std::memcpy(tmp, packed_at_, have);
            packed_at_ += have;
            unpack_bits32(tmp, bit_width_, 8, group_);
            group_pos_ = 0;
            // Counts the values whose bits are all present: two bytes at width 3 hold 16 / 3 = 5
            // of them. The others come from the zero padding and must not be handed out.
            group_valid_ =
                bit_width_ == 0
                    ? 8
                    : static_cast<unsigned>(std::min<std::size_t>(8, have * 8 / bit_width_));
        }
        std::size_t from_group = std::min<std::size_t>(take, 8 - group_pos_);
        // Values past the bytes present cannot be asked for, in this call or
        // a later one.
        if (group_pos_ + from_group > group_valid_) fail("the levels or indexes end early");
        std::copy(group_ + group_pos_, group_ + group_pos_ + from_group, out + done);
        // At 8 the group is used up and whole groups can again be unpacked straight from the
        // bytes.
        group_pos_ += static_cast<unsigned>(from_group);
        done += from_group;
        left_ -= from_group;
    }
}

// Writes `n` levels to `out` and returns how many bytes they took, which tells where the data
// after them begins. Without a length prefix the RLE form counts all of `bytes` as used, so the
// caller must pass the levels alone.
std::size_t decode_levels(std::span<const std::uint8_t> bytes, Encoding encoding, int max_level,
                          std::size_t n, bool prefixed, std::int16_t* out) {
    // A column that can have no other level than 0 stores no level bytes, so none are consumed.
    if (max_level == 0) {
        std::fill(out, out + n, std::int16_t{0});
        return 0;
    }
    const int bw = bit_width_of(static_cast<std::uint64_t>(max_level));
    std::uint32_t buf[1024];
    if (encoding == Encoding::BitPacked) {
        // The deprecated form packs from the most significant bit.
        std::uint64_t need = (base::sat_mul_u64(n, static_cast<std::uint64_t>(bw)) + 7) / 8;
        // This one check covers each byte the loop below reads, since it takes exactly `n` times
        // `bw` bits.
        if (need > bytes.size()) fail("the levels end early");
        std::uint64_t bit = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t v = 0;
            for (int b = 0; b < bw; ++b, ++bit) {
                // The first bit read becomes the highest of the level. At width 2 the byte 0x1B
                // gives 0, 1, 2, 3.
                v = (v << 1) | ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1u);
            }
            // The width can hold more than the maximum: two bits for a maximum of 2 can also say
            // 3.
            if (v > static_cast<std::uint32_t>(max_level))
                fail("a level above its column's maximum");
            out[i] = static_cast<std::int16_t>(v);
        }
        return static_cast<std::size_t>(need);
    }
    if (encoding != Encoding::Rle) fail("levels in an unsupported encoding");
    std::span<const std::uint8_t> body = bytes;
    std::size_t used = bytes.size();
    // The prefix is a four-byte little-endian length of the levels, and it counts towards the
    // bytes used.
    if (prefixed) {
        if (bytes.size() < 4) fail("the levels end early");
        std::uint32_t len = base::load_le<std::uint32_t>(bytes.data());
        // Comparing with the remainder avoids a sum that could overflow; the size check above
        // keeps the subtraction from going below zero.
        if (len > bytes.size() - 4) fail("levels longer than their page");
        body = bytes.subspan(4, len);
        used = 4 + static_cast<std::size_t>(len);
    }
    RleHybridDecoder dec(body, bw);
    for (std::size_t done = 0; done < n;) {
        // The levels pass through a fixed buffer of 1024, so a large count needs no extra heap
        // memory. The decoder carries its place from one piece to the next.
        std::size_t k = std::min<std::size_t>(n - done, std::size(buf));
        dec.get(buf, k);
        for (std::size_t i = 0; i < k; ++i) {
            if (buf[i] > static_cast<std::uint32_t>(max_level))
                fail("a level above its column's maximum");
            out[done + i] = static_cast<std::int16_t>(buf[i]);
        }
        done += k;
    }
    return used;
}

namespace {

// Divides instead of multiplying, because `n` times `width` could overflow for a count taken from
// the file.
void check_room(std::size_t n, std::size_t width, std::size_t have) {
    if (width != 0 && n > have / width) fail("a page holds fewer values than it declares");
}

// Copies the stored bytes as they are. The input needs no alignment, but the host must be
// little-endian like the format. Room for `n` values must have been checked before.
template <class T>
void append_raw(std::vector<T>& v, const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;  // `p` may be null then
    std::size_t at = v.size();
    v.resize(at + n);
    std::memcpy(v.data() + at, p, n * sizeof(T));
}

// Called with the size the bytes would reach, before they grow.
void check_blob(std::uint64_t size) {
    if (size > kMaxColumnBytes) fail("a column chunk's values are too large to read");
}

// Appends `n` values of one width to the shared byte store. `ends` holds for each value the offset
// just after it, and a value starts where the one before it ends. Two INT96 values in an empty
// column give the ends 12 and 24.
void append_fixed(ColumnValues& out, const std::uint8_t* p, std::size_t n, std::size_t width) {
    check_blob(base::sat_add_u64(out.bytes.size(), base::sat_mul_u64(n, width)));
    std::uint64_t end = out.ends.empty() ? 0 : out.ends.back();
    out.bytes.insert(out.bytes.end(), p, p + n * width);
    out.ends.reserve(out.ends.size() + n);
    for (std::size_t i = 0; i < n; ++i) out.ends.push_back(end += width);
}

// Returns the bytes of one value, or 0 for booleans and variable-length byte arrays, which have no
// fixed width in bytes.
std::size_t fixed_width(PhysicalType type, std::int32_t type_length) {
    switch (type) {
        case PhysicalType::Int32:
        case PhysicalType::Float:
            return 4;
        case PhysicalType::Int64:
        case PhysicalType::Double:
            return 8;
        case PhysicalType::Int96:
            return 12;
        case PhysicalType::FixedLenByteArray:
            if (type_length <= 0) fail("a fixed-length column without a positive length");
            return static_cast<std::size_t>(type_length);
        default:
            return 0;
    }
}

}  // namespace

// Appends `n` values to the vector that belongs to the type and returns the bytes they took. Each
// case checks its input before it grows that vector, and values already in `out` stay in front of
// the new ones.
std::size_t decode_plain(std::span<const std::uint8_t> bytes, PhysicalType type,
                         std::int32_t type_length, std::size_t n, ColumnValues& out) {
    const std::uint8_t* p = bytes.data();
    switch (type) {
        case PhysicalType::Boolean: {
            // Rounds up without adding to `n` first, which could overflow: nine booleans need 1 +
            // 1 = 2 bytes.
            std::size_t need = n / 8 + (n % 8 != 0);
            if (need > bytes.size()) fail("a page holds fewer values than it declares");
            std::size_t at = out.booleans.size();
            out.booleans.resize(at + n);
            for (std::size_t i = 0; i < n; ++i) out.booleans[at + i] = (p[i >> 3] >> (i & 7)) & 1u;
            return need;
        }
        case PhysicalType::Int32:
            check_room(n, 4, bytes.size());
            append_raw(out.int32s, p, n);
            return n * 4;
        case PhysicalType::Int64:
            check_room(n, 8, bytes.size());
            append_raw(out.int64s, p, n);
            return n * 8;
        case PhysicalType::Float:
            check_room(n, 4, bytes.size());
            append_raw(out.floats, p, n);
            return n * 4;
        case PhysicalType::Double:
            check_room(n, 8, bytes.size());
            append_raw(out.doubles, p, n);
            return n * 8;
        case PhysicalType::Int96:
        case PhysicalType::FixedLenByteArray: {
            std::size_t w = fixed_width(type, type_length);
            check_room(n, w, bytes.size());
            append_fixed(out, p, n, w);
            return n * w;
        }
        case PhysicalType::ByteArray: {
            // Even an empty value has a four-byte length, so an impossible count is refused before
            // the loop.
            check_room(n, 4, bytes.size());
            const std::uint8_t* q = p;
            const std::uint8_t* end = p + bytes.size();
            // One pass to find the values' extent, then one copy of them all.
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (end - q < 4) fail("a page holds fewer values than it declares");
                std::uint32_t len = base::load_le<std::uint32_t>(q);
                // The four length bytes are known to be there, so the subtraction cannot go below
                // zero.
                if (len > static_cast<std::size_t>(end - q) - 4)
                    fail("a value longer than its page");
                q += 4 + len;
                total += len;
            }
            check_blob(base::sat_add_u64(out.bytes.size(), total));
            std::size_t at = out.bytes.size();
            // Growing once for all values avoids repeated reallocation. The second pass repeats
            // the same steps over lengths that the first has checked.
            out.bytes.resize(at + total);
            out.ends.reserve(out.ends.size() + n);
            std::uint64_t e = out.ends.empty() ? 0 : out.ends.back();
            q = p;
            for (std::size_t i = 0; i < n; ++i) {
                std::uint32_t len = base::load_le<std::uint32_t>(q);
                std::memcpy(out.bytes.data() + at, q + 4, len);
                at += len;
                q += 4 + len;
                out.ends.push_back(e += len);
            }
            return static_cast<std::size_t>(q - p);
        }
    }
    fail("an unknown physical type");
}

namespace {

// Counts the kept values first so that the vector grows once, to exactly the size the loop fills.
template <class T>
void append_kept(std::vector<T>& v, const std::uint8_t* p, std::size_t n,
                 const std::uint8_t* keep) {
    std::size_t at = v.size();
    v.resize(at + static_cast<std::size_t>(
                      std::count_if(keep, keep + n, [](std::uint8_t k) { return k != 0; })));
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i]) std::memcpy(v.data() + at++, p + i * sizeof(T), sizeof(T));
    }
}

}  // namespace

// Works as decode_plain does, but appends just the values whose `keep` byte is not 0. Dropped
// values are still stepped over and counted in the result: three INT32 values with keep 1, 0, 1
// append two numbers and return 12. `keep` must have `n` entries.
std::size_t decode_plain_kept(std::span<const std::uint8_t> bytes, PhysicalType type,
                              std::int32_t type_length, std::size_t n, const std::uint8_t* keep,
                              ColumnValues& out) {
    const std::uint8_t* p = bytes.data();
    switch (type) {
        case PhysicalType::Boolean: {
            std::size_t need = n / 8 + (n % 8 != 0);
            if (need > bytes.size()) fail("a page holds fewer values than it declares");
            for (std::size_t i = 0; i < n; ++i) {
                if (keep[i]) out.booleans.push_back((p[i >> 3] >> (i & 7)) & 1u);
            }
            return need;
        }
        case PhysicalType::Int32:
            check_room(n, 4, bytes.size());
            append_kept(out.int32s, p, n, keep);
            return n * 4;
        case PhysicalType::Int64:
            check_room(n, 8, bytes.size());
            append_kept(out.int64s, p, n, keep);
            return n * 8;
        case PhysicalType::Float:
            check_room(n, 4, bytes.size());
            append_kept(out.floats, p, n, keep);
            return n * 4;
        case PhysicalType::Double:
            check_room(n, 8, bytes.size());
            append_kept(out.doubles, p, n, keep);
            return n * 8;
        case PhysicalType::Int96:
        case PhysicalType::FixedLenByteArray: {
            std::size_t w = fixed_width(type, type_length);
            check_room(n, w, bytes.size());
            std::uint64_t e = out.ends.empty() ? 0 : out.ends.back();
            for (std::size_t i = 0; i < n; ++i) {
                // A dropped value gets neither bytes nor an end, so `ends` keeps one entry per
                // value held.
                if (!keep[i]) continue;
                check_blob(base::sat_add_u64(out.bytes.size(), w));
                out.bytes.insert(out.bytes.end(), p + i * w, p + (i + 1) * w);
                out.ends.push_back(e += w);
            }
            return n * w;
        }
        case PhysicalType::ByteArray: {
            check_room(n, 4, bytes.size());
            const std::uint8_t* q = p;
            const std::uint8_t* end = p + bytes.size();
            std::uint64_t e = out.ends.empty() ? 0 : out.ends.back();
            for (std::size_t i = 0; i < n; ++i) {
                if (end - q < 4) fail("a page holds fewer values than it declares");
                std::uint32_t len = base::load_le<std::uint32_t>(q);
                // The length is checked for dropped values too, because the next value is found
                // through it.
                if (len > static_cast<std::size_t>(end - q) - 4)
                    fail("a value longer than its page");
                if (keep[i]) {
                    check_blob(base::sat_add_u64(out.bytes.size(), len));
                    out.bytes.insert(out.bytes.end(), q + 4, q + 4 + len);
                    out.ends.push_back(e += len);
                }
                q += 4 + len;
            }
            return static_cast<std::size_t>(q - p);
        }
    }
    fail("an unknown physical type");
}

// The booleans are a hybrid run of width 1 behind a four-byte length. The returned size comes from
// that length and not from how far the decoder got, so unread padding is passed over.
std::size_t decode_rle_booleans(std::span<const std::uint8_t> bytes, std::size_t n,
                                ColumnValues& out) {
    if (bytes.size() < 4) fail("the boolean values end early");
    std::uint32_t len = base::load_le<std::uint32_t>(bytes.data());
    if (len > bytes.size() - 4) fail("boolean values longer than their page");
    RleHybridDecoder dec(bytes.subspan(4, len), 1);
    std::uint32_t buf[1024];
    for (std::size_t done = 0; done < n;) {
        std::size_t k = std::min<std::size_t>(n - done, std::size(buf));
        dec.get(buf, k);
        for (std::size_t i = 0; i < k; ++i)
            out.booleans.push_back(static_cast<std::uint8_t>(buf[i]));
        done += k;
    }
    return 4 + static_cast<std::size_t>(len);
}

namespace {

// DELTA_BINARY_PACKED, handing each value to `sink` as it is decoded (so
// no count-sized temporary is needed).
template <class Sink>
std::size_t delta_binary_packed(std::span<const std::uint8_t> bytes, std::size_t n, Sink&& sink) {
    // The header holds the block size, the miniblocks per block, the value count and the first
    // value; each block then gives a smallest delta and the packed excess over it. A first value
    // of 10 with smallest delta 2 and packed 0, 1, 0 gives 10, 12, 15, 17.
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* end = p + bytes.size();
    std::uint64_t block = read_uleb(p, end);
    std::uint64_t minis = read_uleb(p, end);
    std::uint64_t total = read_uleb(p, end);
    std::uint64_t zz = read_uleb(p, end);
    std::uint64_t last = unzigzag(zz);
    // A miniblock must hold a multiple of eight values, so that it fills whole bytes at any width.
    // This also makes each one at least eight values long, so the loop below always advances.
    if (block == 0 || minis == 0 || block % minis != 0 || block > (std::uint64_t{1} << 20) ||
        (block / minis) % 8 != 0) {
        fail("a delta encoding with a malformed block size");
    }
    // More values than asked for are accepted, and decoding stops after `n`.
    if (total < n) fail("a delta encoding holds fewer values than its page");
    const std::size_t per_mini = static_cast<std::size_t>(block / minis);
    // The header is consumed even when no value is wanted, and the sink is not called.
    if (n == 0) return static_cast<std::size_t>(p - bytes.data());
    // The first value comes from the header, so `n` values need `n - 1` deltas.
    sink(last);
    std::size_t remaining = n - 1;
    std::uint64_t buf[256];
    while (remaining > 0) {
        std::uint64_t mzz = read_uleb(p, end);
        std::uint64_t min_delta = unzigzag(mzz);
        // Each miniblock has one width byte, and all of them stand in front of the packed data.
        // They must be present before the pointer is moved past them.
        if (static_cast<std::uint64_t>(end - p) < minis) fail("a delta block ends early");
        const std::uint8_t* widths = p;
        p += minis;
        // Stops as soon as the values are complete, so the widths of unused miniblocks are not
        // looked at.
        for (std::uint64_t m = 0; m < minis && remaining > 0; ++m) {
            int bw = widths[m];
            if (bw > 64) fail("a delta bit width above 64");
            std::size_t take = std::min(per_mini, remaining);
            // Asks for no more than the values taken need, so a last miniblock without its padding
            // can be read: five values at width 3 need two bytes.
            std::size_t need = (take * static_cast<std::size_t>(bw) + 7) / 8;
            if (static_cast<std::size_t>(end - p) < need) fail("a delta miniblock ends early");
            for (std::size_t done = 0; done < take;) {
                std::size_t k = std::min<std::size_t>(take - done, std::size(buf));
                // `done` is a multiple of 256 here, so dividing by 8 is exact and each piece
                // starts on a byte boundary.
                unpack_bits(p + done / 8 * static_cast<std::size_t>(bw), bw, k, buf);
                for (std::size_t i = 0; i < k; ++i) {
                    // The unsigned sum wraps modulo 2^64, which gives the right result for
                    // negative deltas too.
                    last += min_delta + buf[i];
                    sink(last);
                }
                done += k;
            }
            // The next miniblock starts after the full declared size, padding included. The step
            // is cut at the end of the data in case the last padding is absent.
            std::size_t full = per_mini * static_cast<std::size_t>(bw) / 8;
            p += std::min<std::size_t>(full, static_cast<std::size_t>(end - p));
            remaining -= take;
        }
    }
    return static_cast<std::size_t>(p - bytes.data());
}

// A value length (or prefix length) within 0..2^31.
std::uint32_t checked_length(std::uint64_t v) {
    // Lengths arrive as unsigned 64-bit numbers, so a negative one shows up as a huge value and is
    // refused here as well.
    if (v > 0x7fffffffu) fail("a value length out of range");
    return static_cast<std::uint32_t>(v);
}

}  // namespace

std::size_t decode_delta_binary_packed(std::span<const std::uint8_t> bytes, std::size_t n,
                                       std::vector<std::int64_t>& out) {
    return delta_binary_packed(
        bytes, n, [&](std::uint64_t v) { out.push_back(static_cast<std::int64_t>(v)); });
}

std::size_t decode_delta_integers(std::span<const std::uint8_t> bytes, PhysicalType type,
                                  std::size_t n, ColumnValues& out) {
    if (type == PhysicalType::Int64) {
        return delta_binary_packed(
            bytes, n, [&](std::uint64_t v) { out.int64s.push_back(static_cast<std::int64_t>(v)); });
    }
    if (type != PhysicalType::Int32) fail("DELTA_BINARY_PACKED values of a non-integer column");
    // INT32 deltas wrap at 32 bits.
    return delta_binary_packed(bytes, n, [&](std::uint64_t v) {
        // The running sum is 64 bits wide, but its low 32 bits equal those of a 32-bit sum, so
        // cutting it down gives the wrapped result.
        out.int32s.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
    });
}

// All lengths come first as one delta stream, then the bytes of all values in a row. Lengths 3, 0,
// 2 in an empty column give the ends 3, 3, 5, followed by one copy of five bytes.
std::size_t decode_delta_length_byte_array(std::span<const std::uint8_t> bytes, std::size_t n,
                                           ColumnValues& out) {
    // The lengths become the value ends straight away, then the bytes are
    // checked and copied at once.
    const std::size_t first = out.ends.size();
    std::uint64_t e = out.ends.empty() ? 0 : out.ends.back();
    const std::uint64_t start = e;
    std::size_t used = delta_binary_packed(
        bytes, n, [&](std::uint64_t v) { out.ends.push_back(e += checked_length(v)); });
    const std::uint64_t total = e - start;
    // `used` never exceeds the size of `bytes`, so the subtraction cannot wrap.
    if (total > bytes.size() - used) {
        // Takes back the ends pushed above, as the bytes they point to will not be added.
        out.ends.resize(first);
        fail("values longer than their page");
    }
    check_blob(base::sat_add_u64(out.bytes.size(), total));
    const std::uint8_t* p = bytes.data() + used;
    out.bytes.insert(out.bytes.end(), p, p + total);
    return used + static_cast<std::size_t>(total);
}

// Each value is stored as the length it shares with the start of the value before it, plus the
// rest. "apple" then "apply" are the prefixes 0 and 4 with the suffixes "apple" and "y". The
// stream of prefix lengths comes first, followed by the suffixes as a delta-length byte array.
std::size_t decode_delta_byte_array(std::span<const std::uint8_t> bytes, PhysicalType type,
                                    std::int32_t type_length, std::size_t n, ColumnValues& out) {
    std::vector<std::uint32_t> prefixes;
    std::size_t used = delta_binary_packed(
        bytes, n, [&](std::uint64_t v) { prefixes.push_back(checked_length(v)); });
    ColumnValues suffixes;
    // The suffixes go into a holder of their own, since their bytes must be joined with the
    // prefixes before they reach `out`.
    used += decode_delta_length_byte_array(bytes.subspan(used), n, suffixes);
    // The value before the first of this page is not shared across pages.
    std::uint64_t prev_begin = 0, prev_len = 0;
    std::uint64_t e = out.ends.empty() ? 0 : out.ends.back();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t pre = static_cast<std::uint64_t>(prefixes[i]);
        // The previous length starts at 0, so the first value of a page must have a prefix of 0.
        if (pre > prev_len) fail("a shared prefix longer than the value before it");
        std::uint64_t s0 = i == 0 ? 0 : suffixes.ends[i - 1];
        std::uint64_t slen = suffixes.ends[i] - s0;
        std::uint64_t len = pre + slen;
        // The encoding stores no fixed width, so the joined length must be compared with the
        // column's. Each value of such a column has to match it.
        if (type == PhysicalType::FixedLenByteArray &&
            len != static_cast<std::uint64_t>(type_length)) {
            fail("a fixed-length value of another length");
        }
        check_blob(base::sat_add_u64(out.bytes.size(), len));
        std::size_t at = out.bytes.size();
        out.bytes.resize(at + len);
        // The prefix is copied from the previous value, which is already complete in `out`. It is
        // found by offset and not by pointer, because the resize above may have moved the bytes.
        if (pre) std::memmove(out.bytes.data() + at, out.bytes.data() + prev_begin, pre);
        if (slen) std::memcpy(out.bytes.data() + at + pre, suffixes.bytes.data() + s0, slen);
        out.ends.push_back(e += len);
        prev_begin = at;
        prev_len = len;
    }
    return used;
}

// The page holds the first byte of every value, then the second byte of every value, and so on.
// For two 4-byte values, byte 2 of value 1 is at 2 * 2 + 1 = 5 and goes to 1 * 4 + 2 = 6 in the
// joined bytes.
std::size_t decode_byte_stream_split(std::span<const std::uint8_t> bytes, PhysicalType type,
                                     std::int32_t type_length, std::size_t n, ColumnValues& out) {
    std::size_t w = fixed_width(type, type_length);
    // A width of 0 stands for booleans and variable-length byte arrays, which cannot be split into
    // a fixed number of streams.
    if (w == 0 || type == PhysicalType::Int96) fail("BYTE_STREAM_SPLIT of an unsupported type");
    // Must come before the joined buffer is made, so that a false count cannot make it larger than
    // the page.
    check_room(n, w, bytes.size());
    std::vector<std::uint8_t> joined(n * w);
    const std::uint8_t* p = bytes.data();
    for (std::size_t k = 0; k < w; ++k) {
        const std::uint8_t* stream = p + k * n;
        for (std::size_t i = 0; i < n; ++i) joined[i * w + k] = stream[i];
    }
    switch (type) {
        case PhysicalType::Int32:
            append_raw(out.int32s, joined.data(), n);
            break;
        case PhysicalType::Int64:
            append_raw(out.int64s, joined.data(), n);
            break;
        case PhysicalType::Float:
            append_raw(out.floats, joined.data(), n);
            break;
        case PhysicalType::Double:
            append_raw(out.doubles, joined.data(), n);
            break;
        default:
            // Of the types let through above, FIXED_LEN_BYTE_ARRAY is the one left for this case.
            append_fixed(out, joined.data(), n, w);
            break;
    }
    return n * w;
}

// Types kept in the shared byte store are counted by their ends, because the number of bytes says
// nothing about how many values there are.
std::size_t values_held(const ColumnValues& v, PhysicalType type) {
    switch (type) {
        case PhysicalType::Boolean:
            return v.booleans.size();
        case PhysicalType::Int32:
            return v.int32s.size();
        case PhysicalType::Int64:
            return v.int64s.size();
        case PhysicalType::Float:
            return v.floats.size();
        case PhysicalType::Double:
            return v.doubles.size();
        default:
            return v.ends.size();
    }
}

namespace {

// Appends the dictionary entry for each index, or just for the kept ones when `keep` is given. A
// null `keep` takes them all. An index is checked even if its value is dropped, so a bad one fails
// in either case.
template <class T>
void gather(const std::vector<T>& dict, std::size_t dict_size, const std::uint32_t* idx,
            std::size_t n, const std::uint8_t* keep, std::vector<T>& out) {
    for (std::size_t i = 0; i < n; ++i) {
        if (idx[i] >= dict_size) fail("a dictionary index past the dictionary");
        if (keep == nullptr || keep[i]) out.push_back(dict[idx[i]]);
    }
}

}  // namespace

// Looks up `n` indexes in a decoded dictionary and appends the entries to `out`. The dictionary's
// own type picks the vector, so `out` should be of the same type. `dict_size` must not exceed the
// number of entries `dict` holds, as it is the bound the indexes are checked against.
void gather_dictionary(const ColumnValues& dict, std::size_t dict_size, const std::uint32_t* idx,
                       std::size_t n, const std::uint8_t* keep, ColumnValues& out) {
    switch (dict.type) {
        case PhysicalType::Boolean:
            return gather(dict.booleans, dict_size, idx, n, keep, out.booleans);
        case PhysicalType::Int32:
            return gather(dict.int32s, dict_size, idx, n, keep, out.int32s);
        case PhysicalType::Int64:
            return gather(dict.int64s, dict_size, idx, n, keep, out.int64s);
        case PhysicalType::Float:
            return gather(dict.floats, dict_size, idx, n, keep, out.floats);
        case PhysicalType::Double:
            return gather(dict.doubles, dict_size, idx, n, keep, out.doubles);
        default:
            break;
    }
    // One pass to check the indexes and size the values, then one copy each.
    std::uint64_t total = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (idx[i] >= dict_size) fail("a dictionary index past the dictionary");
        if (keep != nullptr && !keep[i]) continue;
        // An entry's length is the distance from the end before it, or from 0 for the first. With
        // the ends 3, 3, 5, index 1 is empty and index 2 has two bytes.
        total += dict.ends[idx[i]] - (idx[i] == 0 ? 0 : dict.ends[idx[i] - 1]);
        ++kept;
    }
    check_blob(base::sat_add_u64(out.bytes.size(), total));
    std::size_t at = out.bytes.size();
    // The size is the sum found above, so the copies below fill the new part exactly.
    out.bytes.resize(at + static_cast<std::size_t>(total));
    out.ends.reserve(out.ends.size() + kept);
    std::uint64_t e = out.ends.empty() ? 0 : out.ends.back();
    for (std::size_t i = 0; i < n; ++i) {
        // Must skip the same values as the first pass, or the copies would no longer match the
        // size reserved for them. The indexes need no second check.
        if (keep != nullptr && !keep[i]) continue;
        std::uint64_t b = idx[i] == 0 ? 0 : dict.ends[idx[i] - 1];
        std::uint64_t len = dict.ends[idx[i]] - b;
        std::memcpy(out.bytes.data() + at, dict.bytes.data() + b, static_cast<std::size_t>(len));
        at += static_cast<std::size_t>(len);
        // The end is pushed even for an empty entry, so that `ends` gains one entry for each value
        // kept.
        out.ends.push_back(e += len);
    }
}

}  // namespace orvella::data::parquet::detail
