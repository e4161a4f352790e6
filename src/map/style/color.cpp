/*
 * Turns colour texts into Color values and back, and computes blended and shaded colours. Text is
 * trimmed, then read either as hexadecimal digit pairs or as a separated list of decimal numbers;
 * a malformed part gives an empty optional instead of a partial colour. Arithmetic is done in
 * double and goes back to 8 bits through color::channel_from, so lerp and shade share one rule for
 * rounding and clamping. The functions keep no state between calls.
 */
#include "map/style/color.hpp"

#include <cmath>

#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::map {

namespace {

void append_hex_byte(std::string& out, std::uint8_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0xF]);
}

// The parts of `text` between separators; the part after the last separator
// counts even when empty, and an empty text is one empty part. Calls
// `visit(part)` until it returns false.
template <class Visit>
void for_each_part(std::string_view text, char separator, Visit visit) {
    // Because start may equal text.size() after a final separator, substr then gives the empty
    // last part: "a,b," is visited as "a", "b" and "".
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        const std::string_view part =
            at == std::string_view::npos ? text.substr(start) : text.substr(start, at - start);
        if (!visit(part)) return;
        if (at == std::string_view::npos) return;
        start = at + 1;
    }
}

}  // namespace

std::optional<Color> Color::parse_hex(std::string_view text) {
    std::string_view s = base::text::trim(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // Both accepted lengths are even, so the loop below can read s[i + 1] without a further bounds
    // test.
    if (s.size() != 6 && s.size() != 8) return std::nullopt;
    // Alpha starts at 255 and stays there when only six digits follow, which makes "#RRGGBB"
    // opaque.
    std::uint8_t channels[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = base::text::hex_digit(s[i]);
        const int lo = base::text::hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        channels[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Color{channels[0], channels[1], channels[2], channels[3]};
}

std::optional<Color> Color::parse_hex_or_components(std::string_view text) {
    const std::string_view s = base::text::trim(text);
    if (s.starts_with('#')) return parse_hex(s);
    // The limit of 4 stops the reading before a fifth part is parsed, so "10,20,30,255,rgb" still
    // gives four bytes.
    const auto bytes = color::parse_byte_list(s, ',', 4);
    if (!bytes) return std::nullopt;
    if (bytes->size() == 3) return Color::rgb((*bytes)[0], (*bytes)[1], (*bytes)[2]);
    if (bytes->size() == 4) return Color::rgba((*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]);
    return std::nullopt;
}

std::string Color::to_hex() const {
    std::string out;
    out.reserve(9);
    out.push_back('#');
    append_hex_byte(out, r);
    append_hex_byte(out, g);
    append_hex_byte(out, b);
    // Leaving out an alpha of 255 loses nothing, since parse_hex fills in the same value for six
    // digits.
    if (a != 255) append_hex_byte(out, a);
    return out;
}

Color Color::lerp(Color a, Color b, double t) {
    // A NaN fraction would make every channel 0; it is read as "at a".
    if (!(t >= 0.0)) t = 0.0;
    if (t > 1.0) t = 1.0;
    auto mix = [t](std::uint8_t x, std::uint8_t y) {
        // The difference can be negative, so it is taken in double: from 200 to 100 at t = 0.25
        // gives 200 - 25 = 175.
        const double xd = x;
        return color::channel_from(xd + (static_cast<double>(y) - xd) * t);
    };
    return Color{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

Color Color::shade(double factor) const {
    auto one = [factor](std::uint8_t c) {
        const double cd = c;
        // With a channel of 200, factor 0.6 gives 120 and factor 1.5 gives 200 + 55 * 0.5 = 227.5,
        // rounded to 228. The two formulas meet at factor 1, where the channel is unchanged.
        if (factor < 1.0) return color::channel_from(cd * factor);
        return color::channel_from(cd + (255.0 - cd) * (factor - 1.0));
    };
    return Color{one(r), one(g), one(b), a};
}

namespace color {

std::uint8_t channel_from(double v) {
    if (!(v > 0.0)) return 0;  // also NaN
    const double r = std::round(v);
    // The range is tested before the cast, because converting a double that does not fit the
    // integer type is undefined.
    if (r >= 255.0) return 255;
    return static_cast<std::uint8_t>(r);
}

std::optional<std::vector<std::uint8_t>> parse_byte_list(std::string_view text, char separator,
                                                         std::size_t limit) {
    std::vector<std::uint8_t> out;
    bool ok = true;
    for_each_part(text, separator, [&](std::string_view part) {
        if (out.size() >= limit) return false;
        std::string_view p = base::text::trim(part);
        if (p.starts_with('+')) p.remove_prefix(1);
        if (p.empty()) {
            ok = false;
            return false;
        }
        unsigned value = 0;
        for (const char c : p) {
            if (c < '0' || c > '9') {
                ok = false;
                return false;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Testing after each digit keeps value at 2559 or less (255 * 10 + 9), so a long run
            // of digits cannot overflow. Leading zeros are accepted.
            if (value > 255) {
                ok = false;
                return false;
            }
        }
        out.push_back(static_cast<std::uint8_t>(value));
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::vector<double>> parse_number_list(std::string_view text, char separator,
                                                     std::size_t limit) {
    std::vector<double> out;
    bool ok = true;
    for_each_part(text, separator, [&](std::string_view part) {
        if (out.size() >= limit) return false;
        const std::string_view p = base::text::trim(part);
        // A blank part is passed over without a failure: "1,,2" gives two numbers here, while
        // parse_byte_list rejects it.
        if (p.empty()) return true;
        const auto v = base::parse_f64(p);
        if (!v || !std::isfinite(*v)) {
            ok = false;
            return false;
        }
        out.push_back(*v);
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace color

}  // namespace orvella::map
