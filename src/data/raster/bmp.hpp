#pragma once
// A small decoder of Windows bitmaps (BMP) with an info header of 40 bytes or
// longer: 1, 4 and 8-bit palettes, 16, 24 and 32-bit pixels, bottom-up or
// top-down rows, uncompressed or with bit-field masks.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvella::data::bmp {

// True when the bytes start like a bitmap file.
bool looks_like_bmp(std::span<const std::uint8_t> bytes);

// The limits every picture decoder honours (the other formats share them).
struct Limits {
    // 0: any width or height.
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    // The decoded pixels may take at most this many bytes.
    std::uint64_t max_bytes = 0;
};

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // 3 (red, green, blue) or 4 (with alpha, from an alpha mask).
    std::uint32_t channels = 3;
    // Rows from the top, channels interleaved.
    std::vector<std::uint8_t> pixels;
};

struct Failure {
    // The decoded pixels would pass `Limits::max_bytes`.
    bool over_limit = false;
    std::string text;
};

// Fills `failure` and gives false, for `return fail_with(failure, "...");`.
bool fail_with(Failure& failure, std::string text, bool over_limit = false);

// Checks a picture's stated size and decoded bytes per pixel against the
// limits before anything is allocated; false with `failure` set.
bool within_limits(std::uint32_t width, std::uint32_t height, std::uint64_t bytes_per_pixel,
                   const Limits& limits, Failure& failure);

// Decodes the whole bitmap; every size the file states is checked against the
// limits and the bytes present before anything is allocated.
bool decode(std::span<const std::uint8_t> bytes, const Limits& limits, Image& out,
            Failure& failure);

}  // namespace orvella::data::bmp
