// Reads arbitrary bytes as a typed place and as the parts of a map link.
// Nothing may crash; a place is within its ranges and a map position within
// its ranges, with bearing and pitch finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "engine/cmd/route_link.hpp"
#include "tiles/catalogs/lat_lon.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace link = orvella::engine::link;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto place = orvella::tiles::catalogs::parse_lat_lon(text)) {
        fuzz::check(std::abs(place->first) <= 180.0 && std::abs(place->second) <= 90.0);
    }

    // Lines are parts; in a line, what comes before the first "=" is the key
    // and a line without one is a bare part.
    std::vector<link::LinkPart> parts;
    std::size_t start = 0;
    while (start <= text.size() && parts.size() < 16) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            parts.emplace_back(std::nullopt, std::string(line));
        } else {
            parts.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        }
        start = end + 1;
    }
    if (const auto p = link::map_position(parts)) {
        fuzz::check(p->zoom >= 0.0 && p->zoom <= 30.0);
        fuzz::check(p->lat >= -90.0 && p->lat <= 90.0);
        fuzz::check(p->lon >= -180.0 && p->lon <= 180.0);
        fuzz::check(std::isfinite(p->bearing) && std::isfinite(p->pitch));
        // The part it came from reads alone as the same position.
        bool found = false;
        for (const link::LinkPart& part : parts) {
            const link::LinkPart one[] = {part};
            if (link::map_position(one) == p) found = true;
        }
        fuzz::check(found);
    }
    return 0;
}
