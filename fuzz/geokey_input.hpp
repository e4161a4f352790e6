// The GeoKey lists of a fuzz input, shared by the targets that read keys.
//
// Input layout: a 16-bit little-endian count n, then n 16-bit little-endian
// directory values; one byte m, then m 64-bit little-endian doubles; the rest
// is the ASCII parameter text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvella::fuzz {

struct GeoKeyInput {
    std::vector<std::uint16_t> directory;
    std::vector<double> doubles;
    std::string ascii;
};

inline GeoKeyInput read_geokey_input(const std::uint8_t* p, std::size_t left) {
    GeoKeyInput in;
    const auto u16 = [&](std::uint16_t& out) {
        if (left < 2) return false;
        out = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        p += 2;
        left -= 2;
        return true;
    };
    const auto f64 = [&](double& out) {
        if (left < 8) return false;
        std::uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
        std::memcpy(&out, &bits, sizeof out);
        p += 8;
        left -= 8;
        return true;
    };
    std::uint16_t n = 0;
    if (!u16(n)) return in;
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint16_t v = 0;
        if (!u16(v)) break;
        in.directory.push_back(v);
    }
    if (left > 0) {
        const std::uint8_t m = *p;
        ++p;
        --left;
        for (std::uint8_t i = 0; i < m; ++i) {
            double d = 0;
            if (!f64(d)) break;
            in.doubles.push_back(d);
        }
    }
    in.ascii.assign(reinterpret_cast<const char*>(p), left);
    return in;
}

}  // namespace orvella::fuzz
