#pragma once
// The one colour value of the system: symbols, labels, layout elements, raster
// colour tables and colour ramps all hold a `Color`. Colour texts are
// "#RRGGBB" (opaque) or "#RRGGBBAA", written in upper case.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::map {

// Four 8-bit channels laid out as the bytes of an RGBA pixel: red first. The
// packed 32-bit form is R + G*2^8 + B*2^16 + A*2^24. Alpha 255 is opaque.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return Color{r, g, b, 255};
    }
    static constexpr Color rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        return Color{r, g, b, a};
    }
    // 0xRRGGBB as written in colour tables, opaque.
    static constexpr Color from_rgb24(std::uint32_t rrggbb) {
        return Color{static_cast<std::uint8_t>(rrggbb >> 16),
                     static_cast<std::uint8_t>(rrggbb >> 8), static_cast<std::uint8_t>(rrggbb),
                     255};
    }
    static constexpr Color from_packed(std::uint32_t v) {
        return Color{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
    constexpr std::uint32_t packed() const {
        return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16) |
               (std::uint32_t{a} << 24);
    }

    // Reads "#RRGGBB" or "#RRGGBBAA": the ends trimmed of white space, any
    // number of leading '#' (also none), then exactly 6 or 8 hexadecimal
    // digits. Nothing for any other text; callers word their own message.
    static std::optional<Color> parse_hex(std::string_view text);
    // A QGIS colour attribute: "#..." through parse_hex, otherwise comma
    // separated decimal bytes of which the first four parts are read (three
    // give an opaque colour, four include alpha; later parts such as a colour
    // space suffix are ignored). Nothing for anything else.
    static std::optional<Color> parse_hex_or_components(std::string_view text);
    // "#RRGGBB", or "#RRGGBBAA" when alpha is not 255; upper-case digits.
    std::string to_hex() const;

    // The colour a fraction t (clamped to 0..1) of the way from a to b, all
    // four channels, rounded half away from zero.
    static Color lerp(Color a, Color b, double t);
    // Darkened (factor below 1: channel * factor) or lightened toward white
    // (factor 1 or more: channel + (255 - channel) * (factor - 1)); alpha kept.
    Color shade(double factor) const;

    constexpr bool operator==(const Color&) const = default;
};

// Fallback of the ramps: opaque mid grey.
inline constexpr Color kFallbackGrey = Color::rgb(128, 128, 128);

namespace color {

// A channel computed from a number: rounded half away from zero, clamped to
// 0..255 (NaN gives 0).
std::uint8_t channel_from(double v);

// Up to `limit` byte values from text cut at `separator`. Each part read is
// trimmed and must be an optional '+' and decimal digits worth at most 255;
// otherwise (empty part, sign only, minus, other characters, above 255) the
// whole result is nothing. Parts after the limit are not looked at.
std::optional<std::vector<std::uint8_t>> parse_byte_list(std::string_view text, char separator,
                                                         std::size_t limit);
// Up to `limit` finite numbers from text cut at `separator`; blank parts are
// skipped and do not count. A part that is not a finite number makes the whole
// result nothing. Parts after the limit are not looked at.
std::optional<std::vector<double>> parse_number_list(std::string_view text, char separator,
                                                     std::size_t limit);

}  // namespace color

}  // namespace orvella::map
