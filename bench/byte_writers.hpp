// Numbers appended to a byte buffer in the byte orders file formats use: the
// tools that write their own input files (shapefile sets and the like).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvella::bench {

inline void put_be32(std::vector<char>& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
}
inline void put_le32(std::vector<char>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}
inline void put_le16(std::vector<char>& b, std::uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
}
inline void put_f64(std::vector<char>& b, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(u >> (8 * i)));
}

}  // namespace orvella::bench
