#pragma once
// Between straight RGBA samples (pictures, encoders) and the premultiplied
// words of a Pixmap: one rounding rule each way.
#include <array>
#include <cstdint>
#include <optional>

#include "render/pixmap.hpp"

namespace orvella::render::picture {

// A pixmap of straight RGBA8 samples, `width` x `height`, rows from the top
// (each channel multiplied by alpha, rounded); nothing when the pixmap can't
// be made.
std::optional<Pixmap> pixmap_of_rgba8(const std::uint8_t* rgba, std::uint32_t width,
                                      std::uint32_t height);

// Straight channel values of premultiplied ones, by alpha 0..254: c / (a /
// 255) + 0.5, truncated, clamped to 0..255, 0 where undefined.
using StraightTable = std::array<std::array<std::uint8_t, 256>, 255>;
const StraightTable& straight_table();

// The straight value of premultiplied `c` under `alpha` (255 keeps it).
inline std::uint8_t straight_channel(std::uint32_t c, std::uint32_t alpha) {
    return alpha == 255 ? static_cast<std::uint8_t>(c) : straight_table()[alpha][c & 0xFF];
}

}  // namespace orvella::render::picture
