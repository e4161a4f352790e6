#pragma once
// The codec's private pieces shared by its files and its tests: the decode
// error thrown inside a page decoder (caught where a column is read and
// turned into its text), the varint reader, the RLE/bit-packed hybrid
// decoder and the value decoders of each encoding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/parquet/reader.hpp"

namespace orvella::data::parquet::detail {

// The Thrift compact protocol's type codes, shared by the footer reader and
// the writer.
namespace thrift {
enum : std::uint8_t {
    kStop = 0,
    kTrue = 1,
    kFalse = 2,
    kByte = 3,
    kI16 = 4,
    kI32 = 5,
    kI64 = 6,
    kDouble = 7,
    kBinary = 8,
    kList = 9,
    kSet = 10,
    kMap = 11,
    kStruct = 12,
};
}  // namespace thrift

// A fault in the bytes of a footer or page; only ever thrown and caught
// inside the codec.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message);

// An unsigned LEB128 varint of at most 10 bytes at `p`; `p` moves past it.
std::uint64_t read_uleb(const std::uint8_t*& p, const std::uint8_t* end);

// The zigzag encoding of signed numbers, undone (two's complement bits).
inline std::uint64_t unzigzag(std::uint64_t v) {
    return (v >> 1) ^ (~(v & 1) + 1);
}

// Bits needed for values up to `max`.
inline int bit_width_of(std::uint64_t max) {
    return max == 0 ? 0 : 64 - __builtin_clzll(max);
}

// Reads `n` values of `bit_width` bits (LSB first, as the format packs them)
// from `in` into `out`; the caller has checked that the bytes hold them.
void unpack_bits(const std::uint8_t* in, int bit_width, std::size_t n, std::uint64_t* out);
void unpack_bits32(const std::uint8_t* in, int bit_width, std::size_t n, std::uint32_t* out);

// The RLE / bit-packed hybrid of levels, dictionary indexes and booleans.
// Runs are read only as far as the values asked for; a run longer than what
// is asked costs nothing.
class RleHybridDecoder {
  public:
    RleHybridDecoder(std::span<const std::uint8_t> bytes, int bit_width);
    // The next `n` values; throws when the bytes end first.
    void get(std::uint32_t* out, std::size_t n);

  private:
    void next_run();
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    int bit_width_;
    bool packed_ = false;
    std::uint64_t left_ = 0;                   // values left in the current run
    std::uint32_t rle_value_ = 0;              // the repeated value of an RLE run
    const std::uint8_t* packed_at_ = nullptr;  // next group of 8 packed values
    std::uint32_t group_[8] = {};
    unsigned group_pos_ = 8;
    unsigned group_valid_ = 8;  // values of the current group its bytes hold
};

// `n` levels of a data page v1 (or v2 with `prefixed` false) in `encoding`
// (RLE with a 4-byte length when prefixed, or the deprecated MSB-first
// BIT_PACKED); returns the bytes consumed.
std::size_t decode_levels(std::span<const std::uint8_t> bytes, Encoding encoding, int max_level,
                          std::size_t n, bool prefixed, std::int16_t* out);

// Value decoders: each appends `n` values of `type` to `out` and returns the
// bytes consumed.
std::size_t decode_plain(std::span<const std::uint8_t> bytes, PhysicalType type,
                         std::int32_t type_length, std::size_t n, ColumnValues& out);
// PLAIN values of which only those whose keep flag is set are appended (the
// others are checked and skipped).
std::size_t decode_plain_kept(std::span<const std::uint8_t> bytes, PhysicalType type,
                              std::int32_t type_length, std::size_t n, const std::uint8_t* keep,
                              ColumnValues& out);
std::size_t decode_rle_booleans(std::span<const std::uint8_t> bytes, std::size_t n,
                                ColumnValues& out);
// DELTA_BINARY_PACKED: `out64` gets the values (wrapped to 32 bits by the
// caller for INT32); returns the bytes consumed (to the end of the last
// miniblock holding a value).
std::size_t decode_delta_binary_packed(std::span<const std::uint8_t> bytes, std::size_t n,
                                       std::vector<std::int64_t>& out64);
// DELTA_BINARY_PACKED values of an INT32 or INT64 column appended to
// `out` (INT32 wraps at 32 bits).
std::size_t decode_delta_integers(std::span<const std::uint8_t> bytes, PhysicalType type,
                                  std::size_t n, ColumnValues& out);
std::size_t decode_delta_length_byte_array(std::span<const std::uint8_t> bytes, std::size_t n,
                                           ColumnValues& out);
std::size_t decode_delta_byte_array(std::span<const std::uint8_t> bytes, PhysicalType type,
                                    std::int32_t type_length, std::size_t n, ColumnValues& out);
std::size_t decode_byte_stream_split(std::span<const std::uint8_t> bytes, PhysicalType type,
                                     std::int32_t type_length, std::size_t n, ColumnValues& out);
// Appends the dictionary entries at `indexes` whose keep flag is set (all
// when `keep` is null); an index past the dictionary is an error.
void gather_dictionary(const ColumnValues& dict, std::size_t dict_size,
                       const std::uint32_t* indexes, std::size_t n, const std::uint8_t* keep,
                       ColumnValues& out);
// Number of values held in a ColumnValues of `type`.
std::size_t values_held(const ColumnValues& v, PhysicalType type);

}  // namespace orvella::data::parquet::detail
