#pragma once
// Shared between the LAZ chunk driver, the point-wise item decoders and the
// test encoder that mirrors them: the tables and small helpers of the
// point-wise items, and the point-wise chunk decode that also tells how many
// bytes the chunk took (used to walk chunks when the chunk table is lost).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "data/las/laz.hpp"

namespace orvella::data::las::detail {

// The context of a return: [number of returns][return number].
extern const std::uint8_t kNumberReturnMap[8][8];
extern const std::uint8_t kNumberReturnLevel[8][8];

// The streaming median of the last five values.
struct Median5 {
    std::int32_t values[5] = {0, 0, 0, 0, 0};
    bool high = true;
    void add(std::int32_t v);
    std::int32_t get() const { return values[2]; }
};

inline std::int32_t fold_u8(std::int32_t n) {
    return n < 0 ? n + 256 : (n > 255 ? n - 256 : n);
}
inline std::int32_t clamp_u8(std::int32_t n) {
    return n < 0 ? 0 : (n > 255 ? 255 : n);
}
// Wrapping 32-bit arithmetic of the coded integers.
inline std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrap_mul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Coded extra bytes per record, at most: each keeps a 256-symbol model
// (about 2.4 KB, and four of them in layered chunks, one per scanner
// channel), and a fresh model decodes about a symbol per input byte, so
// without a bound a record of 64 KiB extra bytes turns each input byte into
// kilobytes of models.
inline constexpr std::size_t kMaxCodedExtraBytes = 4096;
inline constexpr const char* kTooManyExtraBytes = "too many coded extra bytes in a point record";

// GPS time codes.
inline constexpr std::int32_t kGpsMulti = 500;
inline constexpr std::int32_t kGpsMultiMinus = -10;
inline constexpr std::int32_t kGpsMultiUnchanged = kGpsMulti - kGpsMultiMinus + 1;
inline constexpr std::int32_t kGpsMultiCodeFull = kGpsMulti - kGpsMultiMinus + 2;
inline constexpr std::int32_t kGpsMultiTotal = kGpsMulti - kGpsMultiMinus + 6;

// `decode_pointwise_chunk` that also sets `consumed` to the bytes the chunk
// took (its raw first point and the coded rest), when every point decoded.
std::variant<std::uint64_t, std::string> decode_pointwise_chunk_measured(
    const LazInfo& info, std::span<const std::uint8_t> chunk, std::uint64_t first,
    std::uint64_t points, std::uint16_t record_length, std::uint64_t stride, const PointSink& keep,
    std::uint64_t& consumed);

}  // namespace orvella::data::las::detail
