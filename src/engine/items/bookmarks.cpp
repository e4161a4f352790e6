#include "engine/items/bookmarks.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "map/projection/projection.hpp"

namespace orvella::engine::bookmarks {
namespace {

// A number as the file writes it: not finite is null.
nlohmann::json number(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

std::optional<nlohmann::json> entry_with(const map::Bookmark& bookmark,
                                         const map::Projection* projection) {
    const double x = bookmark.camera.center[0];
    const double y = bookmark.camera.center[1];
    // A centre with no longitude and latitude gives no entry; the rest is
    // the view's one conversion to ground terms.
    if (!(projection ? projection->inverse(x, y) : map::mercator_inverse(x, y)))
        return std::nullopt;
    const map::projection::GroundView ground =
        map::projection::view_to_ground(projection, x, y, bookmark.camera.res);
    nlohmann::json entry = nlohmann::json::object();
    entry["name"] = bookmark.name;
    entry["lon"] = number(ground.lon);
    entry["lat"] = number(ground.lat);
    entry["metresPerPixel"] = number(ground.resolution);
    if (bookmark.camera.bearing != 0.0) entry["bearing"] = number(bookmark.camera.bearing);
    if (bookmark.camera.pitch != 0.0) entry["pitch"] = number(bookmark.camera.pitch);
    if (!bookmark.description.empty()) entry["description"] = bookmark.description;
    return entry;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> file_bytes(const map::Map& map) {
    if (map.bookmarks.empty())
        return base::fail("the map has no bookmarks; save one with New Bookmark");
    const auto projection = map::projection::cached(map.projection);
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& bookmark : map.bookmarks) {
        if (auto entry = entry_with(bookmark, projection.get()))
            entries.push_back(std::move(*entry));
    }
    if (entries.empty()) return base::fail("none of the map's bookmarks has a place on the earth");
    const nlohmann::json file = {{"bookmarks", std::move(entries)}, {"type", "orvellaBookmarks"}};
    // Names and descriptions come from users: bytes that are not UTF-8 are
    // written as U+FFFD rather than failing the whole file.
    const std::string text = file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace orvella::engine::bookmarks
