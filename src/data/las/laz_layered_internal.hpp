#pragma once
// Shared by the layered chunk decoder and the test encoder that mirrors it:
// the fields of a LAS 1.4 point as the point item codes them, the context
// tables of returns and the GPS time codes.
#include <cstdint>

#include "base/bytes.hpp"

namespace orvella::data::las::detail::layered {

// GPS time codes of the layered point item.
inline constexpr std::int32_t kL14GpsMulti = 500;
inline constexpr std::int32_t kL14GpsMultiMinus = -10;
inline constexpr std::int32_t kL14GpsCodeFull = kL14GpsMulti - kL14GpsMultiMinus + 1;     // 511
inline constexpr std::uint32_t kL14GpsMultiTotal = kL14GpsMulti - kL14GpsMultiMinus + 5;  // 515
// A damaged stream could switch GPS sequences forever; a sound one switches
// once before coding the time.
constexpr int kMaxSequenceSwitches = 4;

// The context of the X/Y differences by return, [number of returns][return
// number]: single returns, first, last and middle returns of a pulse, with
// the odd combinations that files do hold (zeros, return past the count)
// folded into the same six.
inline constexpr std::uint8_t kReturnMap6[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
    {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// The context of Z by how far the return is from the last: |n - r|, at most 7.
constexpr std::uint32_t return_level8(std::uint32_t n, std::uint32_t r) {
    const std::uint32_t d = n > r ? n - r : r - n;
    return d > 7 ? 7 : d;
}

// The fields of a LAS 1.4 point as the point item codes them.
struct Point14 {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t return_number = 0, number_of_returns = 0;
    std::uint8_t class_flags = 0, scanner_channel = 0, scan_direction = 0, edge = 0;
    std::uint8_t classification = 0, user_data = 0;
    std::int16_t scan_angle = 0;
    std::uint16_t point_source = 0;
    std::uint64_t gps_bits = 0;
    bool gps_time_change = false;

    void read(const std::uint8_t* p) {
        x = static_cast<std::int32_t>(base::load_le<std::uint32_t>(p));
        y = static_cast<std::int32_t>(base::load_le<std::uint32_t>(p + 4));
        z = static_cast<std::int32_t>(base::load_le<std::uint32_t>(p + 8));
        intensity = base::load_le<std::uint16_t>(p + 12);
        return_number = p[14] & 0x0F;
        number_of_returns = p[14] >> 4;
        class_flags = p[15] & 0x0F;
        scanner_channel = (p[15] >> 4) & 3;
        scan_direction = (p[15] >> 6) & 1;
        edge = p[15] >> 7;
        classification = p[16];
        user_data = p[17];
        scan_angle = static_cast<std::int16_t>(base::load_le<std::uint16_t>(p + 18));
        point_source = base::load_le<std::uint16_t>(p + 20);
        gps_bits = base::load_le<std::uint64_t>(p + 22);
    }
    void write(std::uint8_t* p) const {
        base::store_le<std::uint32_t>(p, static_cast<std::uint32_t>(x));
        base::store_le<std::uint32_t>(p + 4, static_cast<std::uint32_t>(y));
        base::store_le<std::uint32_t>(p + 8, static_cast<std::uint32_t>(z));
        base::store_le<std::uint16_t>(p + 12, intensity);
        p[14] = static_cast<std::uint8_t>((return_number & 0x0F) | (number_of_returns << 4));
        p[15] = static_cast<std::uint8_t>((class_flags & 0x0F) | (scanner_channel << 4) |
                                          (scan_direction << 6) | (edge << 7));
        p[16] = classification;
        p[17] = user_data;
        base::store_le<std::uint16_t>(p + 18, static_cast<std::uint16_t>(scan_angle));
        base::store_le<std::uint16_t>(p + 20, point_source);
        base::store_le<std::uint64_t>(p + 22, gps_bits);
    }
};

}  // namespace orvella::data::las::detail::layered
