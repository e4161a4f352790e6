// The navigation module's commands in their fixed catalogue order: camera
// moves, basemap and display switches, bookmarks and the project's maps. A row
// without a handler stays out of the catalogue until its road is built.
#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

// The enabled check for map.prevExtent: no value means the command may run, while a text is the
// reason it may not. The returned view points at a string literal, so it stays valid after the
// call.
std::optional<std::string_view> can_go_back(const Session& s) {
    if (!s.can_go_back()) return std::string_view("no previous extent");
    return std::nullopt;
}

// The counterpart for map.nextExtent, with the same meaning of the result: no value when there is
// a later view to return to, otherwise the reason.
std::optional<std::string_view> can_go_forward(const Session& s) {
    if (!s.can_go_forward()) return std::string_view("no next extent");
    return std::nullopt;
}

// Constant-initialised, so it is ready before the command table below is built from it, whatever
// the order of other initialisers.
constexpr std::string_view kNoParams = "{}";

// The world view: what a map shows when there is nothing else to fit.
constexpr geom::Extent kWorldView{-170.0, -58.0, 180.0, 78.0};

// Fits the view to the visible data of the active map: layers hidden
// themselves or in a hidden group count for nothing, nor do empty extents.
CommandResult zoom_full(Session& s, const nlohmann::json&) {
    // Relies on a default Extent being empty: with no visible layer it reaches the end of the
    // function untouched, and the world view is used instead.
    geom::Extent full;
    {
        // The reference to the map lives only in this block, so none is held when the zoom below
        // changes the session.
        const map::Map& m = s.map();
        for (const map::Layer& layer : m.layers) {
            if (!layer.visible) continue;
            // Null for a layer outside any group; such a layer depends on its own flag alone.
            const map::LayerGroup* group = m.group_containing(layer.id);
            if (group && !group->visible) continue;
            const geom::Extent x = layer.extent();
            // While nothing has been found, the layer's extent is taken over as it is, even an
            // empty one, which just leaves the next layer to take this branch again. Visible
            // layers with the extents empty, (0, 0, 10, 10) and (5, 5, 20, 8) give empty, then (0,
            // 0, 10, 10), then (0, 0, 20, 10).
            if (full.is_empty()) {
                full = x;
            } else if (!x.is_empty()) {
                full.include(x);
            }
        }
    }
    // Both choices go through the same call, so the layers' extents have to be in the units of
    // kWorldView, degrees of longitude and latitude.
    s.zoom_to_extent(full.is_empty() ? kWorldView : full);
    return nlohmann::json(nullptr);
}

// Sets the map's basemap style; the web tile basemaps over it go too, unless
// kept, while overlays stay in their order.
CommandResult set_basemap(Session& s, const nlohmann::json& params) {
    const auto name = params::get_str(params, "name");
    if (!name) return base::fail("name is required");
    map::Map& m = s.map_mut().first;
    const auto style = map::parse_basemap(*name);
    // Returns before the assignments below, so an unknown name leaves the basemap style and the
    // tile layers as they were.
    if (!style) return base::fail("unknown basemap '" + std::string(*name) + "'");
    m.basemap = *style;
    // The parameter is optional, and a missing value also differs from true. So {} and
    // {"keepTiles": false} both drop the tile basemaps; only an explicit true keeps them.
    if (params::get_bool(params, "keepTiles") != true) {
        std::erase_if(m.tiles, [](const map::TileLayer& t) { return !t.overlay; });
    }
    return nlohmann::json(nullptr);
}

}  // namespace

// Checks the point before anything moves, so a refused point leaves the view
// and the project as they were; the map "Map" is added only once the point
// is known to project.
CommandResult go_to_xy(Session& s, const nlohmann::json& params) {
    // "x" is read only when "lon" gives no number, so "lon" wins when both are sent. Either way
    // the value is a longitude in degrees, not a projected coordinate.
    auto lon = params::get_f64(params, "lon");
    if (!lon) lon = params::get_f64(params, "x");
    if (!lon) return base::fail("lon is required");
    // Chosen independently of the longitude's name, so a mix such as {"lon": 10, "y": 50} is
    // accepted.
    auto lat = params::get_f64(params, "lat");
    if (!lat) lat = params::get_f64(params, "y");
    if (!lat) return base::fail("lat is required");
    // The limits themselves pass: 180 and 90 are accepted, 180.5 is refused rather than wrapped
    // round to -179.5.
    if (std::fabs(*lon) > 180.0 || std::fabs(*lat) > 90.0) {
        return base::fail("longitude must be within ±180 and latitude within ±90");
    }
    const auto xy = s.map().project_lon_lat(*lon, *lat);
    // Being in range is not enough. In a Mercator projection, for example, the poles lie at
    // infinity, so latitude 90 passes the check above yet may have no finite place on the map.
    if (!xy || !std::isfinite(xy->x) || !std::isfinite(xy->y)) {
        return base::fail("that point is outside the map's projection");
    }
    // Noting the view first keeps a camera moved since the last noted view
    // (a walk, say) as the view to go back to.
    s.note_view_change();
    // Follows the last failing return, since this call may add a map to the project. Nothing below
    // returns an error, so the camera is never left half moved.
    map::Map& m = s.map_mut().first;
    map::Camera& camera = m.camera;
    // In the projection's units, not degrees. It has to be set before the scale, because the
    // resolution for a scale can depend on the place: in Web Mercator at latitude 60, a metre on
    // the ground spans about two map units, against one at the equator.
    camera.center = {xy->x, xy->y};
    // The resolution for the scale at the new centre; 0 or less keeps it.
    if (const auto scale = params::get_f64(params, "scale")) m.set_scale(*scale);
    // An omitted bearing or pitch keeps the camera's current value, so a plain move does not turn
    // or tilt the view.
    if (const auto bearing = params::get_f64(params, "bearing")) camera.bearing = *bearing;
    if (const auto pitch = params::get_f64(params, "pitch")) camera.pitch = *pitch;
    // Bearing and pitch were stored just as given, so this comes after both and before the view is
    // noted; the history then holds the normalised camera.
    camera.normalize();
    // Notes the destination. Together with the call before the move, it puts the old and the new
    // view in the history as separate steps.
    s.note_view_change();
    return nlohmann::json(nullptr);
}

namespace {

// Each row fills CommandSpec by position: id, label, ribbon place, shortcut, parameter text,
// enabled check, handler, mutating flag, file use. Swapping two neighbouring texts still compiles,
// so keep the order with care. The array size must follow the rows: too many do not compile, while
// too few leave default-made entries at the end. Camera moves are not marked mutating, whereas
// changes to the basemap, bookmarks or the set of maps are.
const std::array<CommandSpec, 34> kNavigateCommands = {{
    {"map.zoomFull", "Full Extent", "Home › Navigate", "", kNoParams, checks::always, zoom_full,
     false, FileUse::No},
    {"map.zoomIn", "Fixed Zoom In", "Home › Navigate", "Mod+=", kNoParams, checks::always, nullptr,
     false, FileUse::No},
    {"map.zoomOut", "Fixed Zoom Out", "Home › Navigate", "Mod+-", kNoParams, checks::always,
     nullptr, false, FileUse::No},
    {"map.prevExtent", "Previous Extent", "Home › Navigate", "", kNoParams, can_go_back, nullptr,
     false, FileUse::No},
    {"map.nextExtent", "Next Extent", "Home › Navigate", "", kNoParams, can_go_forward, nullptr,
     false, FileUse::No},
    {"map.zoomWorld", "Zoom To World", "Home › Navigate", "", kNoParams, checks::always, nullptr,
     false, FileUse::No},
    {"map.extent", "View Extent", "Home › Navigate", "", kNoParams, checks::always, nullptr, false,
     FileUse::No},
    {"map.zoomToExtent", "Zoom To Extent", "Home › Navigate", "",
     R"~({"extent": [minLon, minLat, maxLon, maxLat]})~", checks::always, nullptr, false,
     FileUse::No},
    {"map.goToXY", "Go To XY", "Home › Navigate", "",
     R"~({"lon" | "x": number, "lat" | "y": number, "scale"?: number, "bearing"?: degrees clockwise from north, "pitch"?: degrees of tilt (0 to 85)})~",
     checks::always, go_to_xy, false, FileUse::No},
    {"map.goToLink", "Go To Map Link", "Home › Navigate", "",
     R"~({"url": a map link ending in #zoom/lat/lon[/bearing[/pitch]] (as MapLibre writes them; also #map=…), or just zoom/lat/lon[/bearing[/pitch]]})~",
     checks::always, nullptr, false, FileUse::No},
    {"map.link", "Map Link", "Home › Navigate", "", kNoParams, checks::always, nullptr, false,
     FileUse::No},
    {"map.setBearing", "Rotate Map", "Home › Navigate", "",
     R"~({"bearing": degrees clockwise from north (the direction the top of the view faces) | "by": degrees to turn it further})~",
     checks::always, nullptr, false, FileUse::No},
    {"map.setPitch", "Tilt Map", "Home › Navigate", "",
     R"~({"pitch": degrees of tilt from looking straight down (0 to 85) | "by": degrees to tilt it further})~",
     checks::always, nullptr, false, FileUse::No},
    {"map.resetNorth", "Reset North", "Home › Navigate", "", kNoParams, checks::always, nullptr,
     false, FileUse::No},
    {"map.setScale", "Set Scale", "Status Bar", "", R"~({"scale": number})~", checks::always,
     nullptr, false, FileUse::No},
    {"map.basemap", "Basemap", "Home › Add", "",
     R"~({"name": "paper"|"midnight"|"ocean"|"atlas"|"blank", "keepTiles"?: bool (keeps the web tile basemaps over it)})~",
     checks::always, set_basemap, true, FileUse::No},
    {"map.graticule", "Graticule", "View › Display", "",
     R"~({"on"?: bool (toggles when omitted)})~", checks::always, nullptr, true, FileUse::No},
    {"map.reloadWebLayers", "Reload Web Layers", "View › Display", "", kNoParams, checks::always,
     nullptr, false, FileUse::No},
    {"map.projection", "Globe", "View › View", "",
     R"~({"type"?: "mercator"|"globe"|preset id (with parameters: "robinson +lon_0=150")|"EPSG:<code>"|"ESRI:<code>" (toggles the globe when omitted), "lon_0"?: degrees (a preset's central meridian), "lat_1"?, "lat_2"?: degrees (a conic preset's standard parallels; these apply to the map's own preset when type is omitted)})~",
     checks::always, nullptr, true, FileUse::No},
    {"map.projections", "Projections", "View › View", "", kNoParams, checks::always, nullptr, false,
     FileUse::No},
    {"bookmark.add", "New Bookmark", "Home › Navigate › Bookmarks", "",
     R"~({"name"?: string (a number is added when another bookmark has it), "description"?: string, "map"?: name (default: the active map; its current view)})~",
     checks::always, nullptr, true, FileUse::No},
    {"bookmark.go", "Go To Bookmark", "Home › Navigate › Bookmarks", "",
     R"~({"name": string, "map"?: name (the bookmark's map), "pan"?: bool (keep the current scale)})~",
     checks::always, nullptr, false, FileUse::No},
    {"bookmark.remove", "Remove Bookmark", "Home › Navigate › Bookmarks", "",
     R"~({"name": string, "map"?: name (default: the active map)})~", checks::always, nullptr, true,
     FileUse::No},
    {"bookmark.rename", "Rename Bookmark", "Bookmarks", "",
     R"~({"name": string, "newName": string (a number is added when another bookmark has it), "map"?: name})~",
     checks::always, nullptr, true, FileUse::No},
    {"bookmark.update", "Update Bookmark", "Bookmarks", "",
     R"~({"name": string (it takes the current view; its map must be in view), "map"?: name})~",
     checks::always, nullptr, true, FileUse::No},
    {"bookmark.describe", "Bookmark Description", "Bookmarks", "",
     R"~({"name": string, "description": string (empty clears it), "map"?: name})~", checks::always,
     nullptr, true, FileUse::No},
    {"bookmark.move", "Move Bookmark", "Bookmarks", "",
     R"~({"name": string, "to": index (0: first; past the end: last), "map"?: name})~",
     checks::always, nullptr, true, FileUse::No},
    {"bookmark.save", "Export Bookmarks", "Home › Navigate › Bookmarks", "",
     R"~({"path": "*.ovrabookmarks"})~", checks::always, nullptr, false, FileUse::Yes},
    {"bookmark.import", "Import Bookmarks", "Home › Navigate › Bookmarks", "",
     R"~({"path"?: "*.ovrabookmarks", "text"?: bookmarks JSON, "data"?: base64 file})~",
     checks::always, nullptr, true, FileUse::Yes},
    {"map.new", "New Map", "Home › Project", "", R"~({"name"?: string})~", checks::always, nullptr,
     true, FileUse::No},
    {"map.activate", "Activate Map", "Browser", "", R"~({"name": string})~", checks::always,
     nullptr, false, FileUse::No},
    {"map.rename", "Rename Map", "Layers", "",
     R"~({"name": string (the new name; a number is added when another map has it), "map"?: name (default: the active map)})~",
     checks::always, nullptr, true, FileUse::No},
    {"map.duplicate", "Duplicate Map", "Browser", "",
     R"~({"map"?: name (default: the active map), "name"?: string (default: "<map> copy"; a number is added when another map has it)})~",
     checks::always, nullptr, true, FileUse::No},
    {"map.remove", "Delete Map", "Browser", "", R"~({"name": string})~", checks::always, nullptr,
     true, FileUse::No},
}};

}  // namespace

// Hands out a copy in table order, so a caller may change its list without touching the table.
// Nothing is filtered here: rows with a null handler are included, and the caller has to expect
// them.
std::vector<CommandSpec> navigate_commands() {
    // The braces pick the vector's range constructor, since an iterator does not convert to a
    // CommandSpec.
    return {kNavigateCommands.begin(), kNavigateCommands.end()};
}

}  // namespace orvella::engine::cmd
