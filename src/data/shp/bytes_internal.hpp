#pragma once
// Fixed-size numbers read from shapefile and dBase bytes, the one set the
// folder shares. The .shp and .shx mix big-endian numbers (file code,
// lengths, offsets) with little-endian ones (shape types, counts,
// coordinates); dBase headers and binary cells are little-endian. Callers
// check the bounds before they read.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvella::data::shp {

using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t le_u16(ByteView b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le_u32(ByteView b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
inline std::int32_t le_i32(ByteView b, std::size_t at) {
    return static_cast<std::int32_t>(le_u32(b, at));
}
inline std::uint64_t le_u64(ByteView b, std::size_t at) {
    return std::uint64_t{le_u32(b, at)} | std::uint64_t{le_u32(b, at + 4)} << 32;
}
inline std::int64_t le_i64(ByteView b, std::size_t at) {
    return static_cast<std::int64_t>(le_u64(b, at));
}
inline double le_f64(ByteView b, std::size_t at) {
    return std::bit_cast<double>(le_u64(b, at));
}

inline std::int32_t be_i32(ByteView b, std::size_t at) {
    return static_cast<std::int32_t>(std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
                                     std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]});
}

}  // namespace orvella::data::shp
