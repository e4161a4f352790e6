/*
 * Turns encoded polyline text into coordinates by summing deltas. `decode` trims the text and
 * calls `read_value` in turn for a latitude and a longitude delta, and the shared cursor carries
 * the position from one call to the next. Running integer totals are divided by the precision's
 * power of ten only for output, so rounding does not build up.
 */
#include "data/polyline/polyline.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "base/numtext.hpp"
#include "base/text.hpp"

namespace orvella::data::polyline {

namespace {

constexpr unsigned char kFirstChar = 63;
constexpr unsigned char kLastChar = 126;
constexpr std::uint64_t kContinues = 0x20;

bool is_polyline_char(unsigned char b) {
    return b >= kFirstChar && b <= kLastChar;
}

// The failure for the byte at `at` when a value still needs a character there.
std::string cut_value_error(std::string_view text, std::size_t at) {
    if (at >= text.size()) return "the polyline ends in the middle of a number";
    std::string shown;
    // The byte is shown as the character with that code (a lone UTF-8 byte as
    // its Latin-1 letter).
    base::text::append_utf8(shown, static_cast<char32_t>(static_cast<unsigned char>(text[at])));
    return "'" + base::text::quoted_prefix(shown) + "' isn't part of an encoded polyline";
}

// Overflow needs two operands of the same sign, so the sign of `b` alone tells which limit was
// passed. Even at precision 10 either limit scales to about 9.2e8 degrees, which the range check
// in `decode` refuses.
std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

base::Result<std::optional<std::int64_t>> PolylineCodec::read_value(PolylineCursor& cursor) {
    const std::string_view text = cursor.text;
    if (cursor.at >= text.size()) return std::optional<std::int64_t>();
    std::uint64_t n = 0;
    for (std::size_t i = 0;; ++i) {
        if (cursor.at >= text.size() ||
            !is_polyline_char(static_cast<unsigned char>(text[cursor.at])))
            return base::fail(cut_value_error(text, cursor.at));
        // Stops at 13 characters, which keeps the shift below at 60 or less; shifting a 64-bit
        // value by 64 or more is undefined.
        if (i == kMaxValueChars) return base::fail("a number in the polyline is too long");
        const std::uint64_t chunk = static_cast<unsigned char>(text[cursor.at]) - kFirstChar;
        ++cursor.at;
        n |= (chunk & 0x1F) << (5 * i);
        if ((chunk & kContinues) == 0) break;
    }
    // Undoes the zig-zag: the lowest bit selects an all-ones mask for negatives. 'A' gives n = 2
    // and so 1; '@' gives n = 1 and so -1.
    const std::uint64_t decoded = (n >> 1) ^ (std::uint64_t{0} - (n & 1));
    return std::optional<std::int64_t>(static_cast<std::int64_t>(decoded));
}

base::Result<std::vector<geom::Coord>> PolylineCodec::decode(std::string_view text, int precision) {
    if (precision < 1 || precision > 10) return base::fail("precision is 1 to 10 (usually 5 or 6)");
    const double factor = std::pow(10.0, precision);
    PolylineCursor cursor{base::text::trim(text), 0};
    std::vector<geom::Coord> out;
    std::int64_t lat = 0;
    std::int64_t lon = 0;
    for (;;) {
        auto dlat = read_value(cursor);
        if (!dlat) return base::fail(std::move(dlat.error()));
        // Running out of text is a normal end only here, before a latitude.
        if (!*dlat) break;
        auto dlon = read_value(cursor);
        if (!dlon) return base::fail(std::move(dlon.error()));
        if (!*dlon) return base::fail("the polyline ends after a latitude");
        lat = add_saturating(lat, **dlat);
        lon = add_saturating(lon, **dlon);
        const double y = static_cast<double>(lat) / factor;
        const double x = static_cast<double>(lon) / factor;
        // Tested on every point, since a wrong precision shows up as scale: 38.5 written with 6
        // decimals but read with 5 becomes 385.
        if (!(std::fabs(y) <= 90.0 && std::fabs(x) <= 180.0)) {
            return base::fail("the polyline leaves longitude/latitude (" + base::plain_number(x) +
                              ", " + base::plain_number(y) + "): is its precision " +
                              (precision == 5 ? "6" : "5") + "?");
        }
        if (out.size() >= kMaxCoordinates) return base::fail("the polyline is too long");
        out.push_back({x, y});
    }
    return out;
}

}  // namespace orvella::data::polyline
