#pragma once
// Encoded polylines: the compact text form of a latitude/longitude list used
// by routing services. Each number is the zig-zag form of a delta, written in
// 5-bit chunks, least significant first, as characters '?' (63) to '~' (126).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::polyline {

struct PolylineCursor {
    std::string_view text;
    std::size_t at = 0;  // byte offset of the next character
};

struct PolylineCodec {
    // At most this many coordinates are decoded.
    static constexpr std::size_t kMaxCoordinates = 5'000'000;
    // One number spans at most this many characters.
    static constexpr std::size_t kMaxValueChars = 13;

    // The next number, or none at the end of the text; the cursor moves past it.
    static base::Result<std::optional<std::int64_t>> read_value(PolylineCursor& cursor);

    // The coordinates (x longitude, y latitude) of a polyline written with
    // `precision` decimals (1 to 10; services use 5 or 6). The text is trimmed
    // of white space; an empty text gives no coordinates. Nothing is returned
    // partially: any fault is the whole result.
    static base::Result<std::vector<geom::Coord>> decode(std::string_view text, int precision);
};

}  // namespace orvella::data::polyline
