#pragma once
// The brace tokens texts on layouts and graphics may hold ({map}, {crs},
// {date}, {time}, {scale}, {layers}, {center}), filled with what the caller
// knows of the map being shown. Nothing here fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "geom/geometry.hpp"

namespace orvella::map::layout {

struct PlaceholderContext {
    std::string map{};         // the map's name
    std::string crs{};         // its coordinate system or projection as text
    double scale = 0.0;        // scale denominator
    std::uint64_t layers = 0;  // layers that are not graphics layers
    geom::Coord center{};      // longitude, latitude in degrees
    std::uint64_t time = 0;    // seconds since 1970-01-01 UTC
};

// The text with every known token replaced; an unknown name in braces and
// an unclosed "{" stay as they are. Names are exact (letter case counts).
std::string expand_placeholders(std::string_view text, const PlaceholderContext& context);
// The UTC date ("YYYY-MM-DD", the year at least four digits) and time
// ("HH:MM") of a Unix time.
std::pair<std::string, std::string> date_time_text(std::uint64_t time);
// A scale denominator held within 0..1e15, rounded to a whole number (an
// exact half to the even one) with "," before every group of three digits:
// 25000 gives 25,000.
std::string scale_text(double scale);

}  // namespace orvella::map::layout
