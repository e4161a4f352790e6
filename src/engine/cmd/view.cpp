// The view module's commands in their fixed catalogue order: how the active
// map is seen (effects, terrain, the camera and walking) and the scene
// switches whose handlers come with the navigation commands. A row without a
// handler stays out of the catalogue until its road is built.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/describe.hpp"
#include "engine/params.hpp"
#include "engine/project/doc_view.hpp"
#include "engine/session.hpp"
#include "map/projection/globe.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;
namespace text = base::text;

// ---------------------------------------------------------------------------
// Walking and the camera
// ---------------------------------------------------------------------------

constexpr double kMaxWalkSteps = 100.0;
// Twenty steps of height give a factor of 0.8^20, about 0.0115, so one call changes the scale by
// at most about 87 times either way.
constexpr double kMaxRiseSteps = 20.0;
// A step up zooms out by 1 / 0.8 = 1.25; a step down zooms in by 0.8.
constexpr double kRiseZoom = 0.8;

// A missing step count is 0, so each direction may be given alone. The limit holds on both sides:
// with a limit of 100, forward 250 becomes 100 and -250 becomes -100.
double steps(const json& params, std::string_view key, double limit) {
    return std::clamp(params::get_f64(params, key).value_or(0.0), -limit, limit);
}

// x carries the longitude and y the latitude. Both go through number_or_null because JSON has no
// way to write NaN or infinity.
json lon_lat_json(const geom::Coord& c) {
    return json{{"lon", number_or_null(c.x)}, {"lat", number_or_null(c.y)}};
}

// Moves the camera as a first-person walk does: steps of a tenth of the
// view's shorter side along and across the heading, and steps of height that
// zoom about the view's centre. Not an undo step and not a view to go back to.
CommandResult run_walk(Session& s, const json& params) {
    // All three counts are limited before the camera is touched, so large input can't throw it
    // arbitrarily far in one call.
    const double forward = steps(params, "forward", kMaxWalkSteps);
    const double right = steps(params, "right", kMaxWalkSteps);
    const double up = steps(params, "up", kMaxRiseSteps);
    map::Map& m = s.map_mut().first;
    const double w = s.export_size[0];
    const double h = s.export_size[1];
    // On an 800 by 600 view a step is 60 pixels: forward 2 gives dy = 120 and right 1 gives dx =
    // -60. As the step is in pixels, the same walk covers less ground when the camera is zoomed
    // in.
    const double step = 0.1 * (std::isnan(h) ? w : std::min(w, h));
    // Dragging the content left and down carries the camera right and forward.
    const double dx = -right * step;
    const double dy = forward * step;
    // A globe has its own panning, which also needs the view's size; the flat projections shift
    // the camera by pixels alone.
    if (m.projection.is_globe()) {
        map::pan_globe(m.camera, dx, dy, w, h);
    } else {
        m.camera.pan_pixels(dx, dy);
    }
    // The pan comes first, so dx and dy count pixels at the scale before the height changes.
    // Zooming first would make the same step cover a different distance. Up 2 gives a factor of
    // 0.64 and up -1 gives 1.25, both about the middle of the view.
    if (up != 0.0) m.camera.zoom_about(std::pow(kRiseZoom, up), w / 2.0, h / 2.0, w, h);
    // Normalizing comes after both the pan and the zoom, and before the position is read, so the
    // reported centre is that of the camera as it stays.
    m.camera.normalize();
    return lon_lat_json(m.center_lon_lat());
}

// Places the camera through map.goToXY when a position or a scale is given
// (the missing coordinate is the current one), then reports where it is.
CommandResult run_camera(Session& s, const json& params) {
    // Each of the three is optional. With none of them the command only reads the camera and
    // reports it.
    const auto lon = params::get_f64(params, "lon");
    const auto lat = params::get_f64(params, "lat");
    const auto scale = params::get_f64(params, "scale");
    if (lon || lat || scale) {
        // The centre is read before the move to fill in what was left out: {"scale": 50000} keeps
        // the place and changes the scale, while {"lat": 10} keeps the longitude.
        const geom::Coord here = s.map().center_lon_lat();
        json place{{"lon", lon.value_or(here.x)}, {"lat", lat.value_or(here.y)}};
        // The key is added only when a scale was given, so go_to_xy can tell a plain move from one
        // that also sets the scale.
        if (scale) place["scale"] = *scale;
        if (auto moved = go_to_xy(s, place); !moved) return moved;
    }
    // Read again after the move, so the answer holds the position and scale the camera really has
    // and not the ones asked for.
    const map::Map& m = s.map();
    json out = lon_lat_json(m.center_lon_lat());
    out["scale"] = number_or_null(s.map_scale());
    out["projection"] = m.projection.title();
    return out;
}

// ---------------------------------------------------------------------------
// Effects
// ---------------------------------------------------------------------------

constexpr std::array<std::pair<std::string_view, map::Weather>, 5> kWeatherWords = {{
    {"none", map::Weather::None},
    {"haze", map::Weather::Haze},
    {"fog", map::Weather::Fog},
    {"rain", map::Weather::Rain},
    {"snow", map::Weather::Snow},
}};

// Ties a parameter's key to the bool it sets through a pointer to member, so run_effects handles
// the switches in one loop. A further switch needs only a row in the table, with the array's size
// raised to match.
struct EffectFlag {
    std::string_view key;
    bool map::ViewEffects::*field;
};
constexpr std::array<EffectFlag, 5> kEffectFlags = {{
    {"vignette", &map::ViewEffects::vignette},
    {"edges", &map::ViewEffects::edges},
    {"stars", &map::ViewEffects::stars},
    {"tiltShift", &map::ViewEffects::tilt_shift},
    {"grain", &map::ViewEffects::grain},
}};

// Like EffectFlag, for effects with a strength. Only the lower bound differs from row to row; the
// upper bound of 100 is fixed in run_effects.
struct EffectLevel {
    std::string_view key;
    double map::ViewEffects::*field;
    double low;
};
constexpr std::array<EffectLevel, 4> kEffectLevels = {{
    {"brightness", &map::ViewEffects::brightness, -100.0},
    {"contrast", &map::ViewEffects::contrast, -100.0},
    {"saturation", &map::ViewEffects::saturation, -100.0},
    {"sepia", &map::ViewEffects::sepia, 0.0},
}};

// The present time as seconds since 1970, to 100 nanoseconds; 0 for a clock
// set before 1970.
double seconds_now() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // A tick is a ten-millionth of a second, so the count is divided by 1e7 to give seconds:
    // 15,000,000 ticks are 1.5. The clock's own tick length varies by platform, hence the cast to
    // a fixed one.
    const auto ticks =
        std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    return ticks.count() < 0 ? 0.0 : static_cast<double>(ticks.count()) / 1e7;
}

// The sun time a "sunTime" value asks for (nothing: no sun time), or why not.
base::Result<std::optional<double>> read_sun_time(const json& value) {
    // An empty optional inside a successful result means "clear the sun time", which keeps null
    // apart from a failure.
    if (value.is_null()) return std::optional<double>();
    if (value.is_number() && std::isfinite(value.get<double>()))
        return std::optional<double>(value.get<double>());
    // The type test must stand first, as get_ref throws on a value that isn't a string. Only the
    // exact lowercase word counts. It is turned into a fixed number here, so the stored sun time
    // doesn't follow the clock afterwards.
    if (value.is_string() && value.get_ref<const std::string&>() == "now")
        return std::optional<double>(seconds_now());
    return base::fail(R"(sunTime is seconds since 1970, "now" or null)");
}

// Edits the active map's scene and picture effects; the checks come before
// anything is stored.
CommandResult run_effects(Session& s, const json& params) {
    // A working copy: every failure below returns before map_mut is called, so a bad weather word
    // also discards a sun time already read in the same call.
    map::ViewEffects e = s.map().view.effects;
    // The reset runs first and the other parameters apply on top of it: {"reset": true, "sepia":
    // 30} leaves the defaults with sepia at 30.
    if (params::get_bool(params, "reset") == true) e = map::ViewEffects{};
    if (params.is_object()) {
        // A missing key keeps the sun time, whereas null removes it, so the key is looked up here
        // instead of being read as an optional number.
        if (const auto it = params.find("sunTime"); it != params.end()) {
            auto sun = read_sun_time(*it);
            if (!sun) return base::fail(std::move(sun.error()));
            e.sun_time = *sun;
        }
        if (const auto it = params.find("weather"); it != params.end() && it->is_string()) {
            const auto& word = it->get_ref<const std::string&>();
            // The projection compares only the word of each pair. The match is exact, so "Fog" is
            // refused though "fog" is known. A weather value that isn't a string never gets here
            // and changes nothing.
            const auto found = std::ranges::find(kWeatherWords, std::string_view(word),
                                                 &std::pair<std::string_view, map::Weather>::first);
            if (found == kWeatherWords.end())
                return base::fail("unknown weather '" + text::quoted_prefix(word) + "'");
            e.weather = found->second;
        }
    }
    for (const EffectFlag& flag : kEffectFlags) {
        if (const auto on = params::get_bool(params, flag.key)) e.*flag.field = *on;
    }
    // Levels out of range are pulled in and not refused: brightness 250 is stored as 100 and sepia
    // -5 as 0.
    for (const EffectLevel& level : kEffectLevels) {
        if (const auto v = params::get_f64(params, level.key))
            e.*level.field = std::clamp(*v, level.low, 100.0);
    }
    // Built from the edited copy, so the caller sees the complete set of effects after clamping,
    // not just the ones it sent.
    json out = doc::to_value(e);
    s.map_mut().first.view.effects = e;
    return out;
}

// ---------------------------------------------------------------------------
// Terrain
// ---------------------------------------------------------------------------

constexpr double kMaxExaggeration = 20.0;

// Gives the words that the "encoding" parameter's error text names. Every value but Mapbox reads
// as "terrarium", so a new encoding needs its own case here.
std::string_view encoding_word(map::TerrainEncoding encoding) {
    return encoding == map::TerrainEncoding::Mapbox ? "mapbox" : "terrarium";
}

// Describes a terrain as the command's answer, with the source's keys telling which kind it is:
// "tiles" with "encoding", or "layer" alone. std::get throws if the variant holds anything else,
// so a third kind of source needs a branch here.
json terrain_json(const map::Terrain& t) {
    json source;
    if (const auto* tiles = std::get_if<map::Terrain::Tiles>(&t.source)) {
        source = json{{"tiles", tiles->url}, {"encoding", encoding_word(tiles->encoding)}};
    } else {
        source = json{{"layer", std::get<map::Terrain::Layer>(t.source).name}};
    }
    return json{{"source", std::move(source)}, {"exaggeration", t.exaggeration}};
}

using TerrainSource = decltype(map::Terrain::source);

// A DEM layer of the active map, found by its name with ASCII case ignored.
base::Result<TerrainSource> layer_source(const Session& s, std::string_view name) {
    // The name may differ from the layer's in case, so the result takes the layer's own spelling.
    // The terrain keeps that name, not a pointer to the layer.
    const map::Layer* layer = s.map().find_layer_by_name(name);
    if (!layer) return base::fail("no layer '" + text::quoted_prefix(name) + "'");
    if (!layer->is_raster()) {
        return base::fail("'" + text::quoted_prefix(name) +
                          "' isn't a raster layer (a DEM of heights in metres)");
    }
    return TerrainSource(map::Terrain::Layer{layer->name});
}

// Elevation tiles at an XYZ web address, kept trimmed and in its own case.
base::Result<TerrainSource> tile_source(const json& params, std::string_view address) {
    // A view into the caller's text, valid only while that text lives; the result therefore copies
    // it into a string of its own.
    const std::string_view url = text::trim(address);
    if (!map::is_http_address(url)) return base::fail("tiles is a web address (http or https)");
    const auto has = [&](std::string_view token) { return url.find(token) != url.npos; };
    // {-y} needs its own test because it doesn't contain the text {y}. Either form of the row will
    // do, but {z} and {x} are both required.
    if (!has("{z}") || !has("{x}") || (!has("{y}") && !has("{-y}")))
        return base::fail("tiles is an XYZ URL with {z}, {x} and {y}");
    auto encoding = map::TerrainEncoding::Terrarium;
    if (const auto word = params::get_str(params, "encoding")) {
        const auto parsed = map::parse_terrain_encoding(*word);
        if (!parsed) {
            return base::fail("unknown encoding '" + text::quoted_prefix(*word) +
                              "' (terrarium or mapbox)");
        }
        encoding = *parsed;
    }
    return TerrainSource(map::Terrain::Tiles{std::string(url), encoding});
}

// Drapes the active map over a DEM layer or elevation tiles, changes the
// exaggeration of the terrain it has, or turns the terrain off.
CommandResult run_terrain(Session& s, const json& params) {
    // Both stay empty unless given, which lets the end of the function tell a new source from a
    // change of exaggeration alone. Nothing is stored until both have been checked.
    std::optional<TerrainSource> source;
    std::optional<double> exaggeration;
    if (params.is_object() && !params.empty()) {
        // Turning off wins over everything else in the call, so the other parameters aren't even
        // checked. It also succeeds when there is no terrain. "off": false counts as not given.
        if (const auto off = params.find("off");
            off != params.end() && off->is_boolean() && off->get<bool>()) {
            s.map_mut().first.view.terrain.reset();
            return json{{"terrain", nullptr}};
        }
        // Null counts as not given, while any other value that can't be read as a number is an
        // error. 50 is held at 20 and -1 at 0.
        if (const auto it = params.find("exaggeration"); it != params.end() && !it->is_null()) {
            const auto v = params::get_f64(params, "exaggeration");
            if (!v) return base::fail("exaggeration must be a number");
            exaggeration = std::clamp(*v, 0.0, kMaxExaggeration);
        }
        const auto layer = params::get_str(params, "layer");
        const auto tiles = params::get_str(params, "tiles");
        if (layer && tiles) return base::fail("give a layer or tiles, not both");
        if (layer || tiles) {
            // The encoding is read only on the tiles side; given along with a layer it has no
            // effect.
            auto found = layer ? layer_source(s, *layer) : tile_source(params, *tiles);
            if (!found) return base::fail(std::move(found.error()));
            source = std::move(*found);
        }
    }
    const std::optional<map::Terrain>& current = s.map().view.terrain;
    map::Terrain next;
    if (source) {
        next.source = std::move(*source);
        // A new source inherits the exaggeration of the terrain it replaces: a map at 3 stays at 3
        // when only the layer changes. Without a terrain it starts at 1.
        next.exaggeration = exaggeration.value_or(current ? current->exaggeration : 1.0);
    } else {
        if (!current) {
            return base::fail(
                "layer (a DEM raster layer) or tiles (an elevation tile URL) is required");
        }
        // Starting from a copy keeps the source. A call without parameters thus stores the terrain
        // as it was and returns its description, but fails when there is none.
        next = *current;
        if (exaggeration) next.exaggeration = *exaggeration;
    }
    // The answer must be made before the next line moves the terrain away, as a moved-from source
    // may have lost its text.
    json out = terrain_json(next);
    s.map_mut().first.view.terrain = std::move(next);
    return out;
}

// ---------------------------------------------------------------------------
// The module's table
// ---------------------------------------------------------------------------

const std::array<CommandSpec, 12> kViewCommands = {{
    {"map.effects", "View Effects", "View › Effects", "",
     R"~({"sunTime"?: seconds since 1970|"now"|null (illumination), "weather"?: "none"|"haze"|"fog"|"rain"|"snow", "vignette"?, "edges"?, "stars"?: bool (visual effects; stars around the globe), "tiltShift"?, "grain"?: bool (camera effects), "brightness"?, "contrast"?, "saturation"?: -100..100, "sepia"?: 0..100 (post-processing), "reset"?: bool})~",
     checks::always, run_effects, true, FileUse::No},
    {"map.colorVision", "Color Vision Simulator", "View › Accessibility", "",
     R"~({"mode": "normal"|"protanopia"|"deuteranopia"|"tritanopia"|"achromatopsia"})~",
     checks::always, nullptr, false, FileUse::No},
    {"layer.priority", "Depth Priority", "View › Scene", "",
     R"~({"layer"?, "value": integer (higher draws on top)})~", checks::active_layer, nullptr, true,
     FileUse::No},
    {"map.drawingMode", "Drawing Mode", "View › Scene", "", R"~({"mode": "standard"|"wireframe"})~",
     checks::always, nullptr, true, FileUse::No},
    {"map.clipping", "View Clipping", "View › View Clipping", "",
     R"~({"mode": "none"|"distance", "distance"?: metres from the view's centre})~", checks::always,
     nullptr, true, FileUse::No},
    {"map.terrain", "Terrain", "View › Scene", "",
     R"~({"layer"?: a DEM raster layer (heights in metres) | "tiles"?: elevation tile URL with {z}/{x}/{y}, "encoding"?: "terrarium"|"mapbox" (tiles; default terrarium), "exaggeration"?: 0 to 20 (default 1, or the terrain's), "off"?: true})~",
     checks::always, run_terrain, true, FileUse::No},
    {"map.displayType", "Display Type", "View › Options", "", R"~({"mode": "quality"|"speed"})~",
     checks::always, nullptr, false, FileUse::No},
    {"map.navigator", "Navigator", "View › Navigation", "", R"~({"on"?: bool})~", checks::always,
     nullptr, false, FileUse::No},
    {"map.camera", "Camera", "View › Navigation", "",
     R"~({"lon"?, "lat"?, "scale"? (the camera's position when omitted)})~", checks::always,
     run_camera, false, FileUse::No},
    {"map.navigation", "Navigation Mode", "Home › Navigate", "",
     R"~({"mode": "planar"|"firstPerson"})~", checks::always, nullptr, true, FileUse::No},
    {"map.viewMode", "View", "View › View", "",
     R"~({"mode": "global" (a globe)|"local" (a flat view centred here; not in the web app)})~",
     checks::always, nullptr, true, FileUse::No},
    {"map.walk", "Walk", "Home › Navigate", "",
     R"~({"forward"?: steps, "right"?: steps, "up"?: steps (first-person navigation)})~",
     checks::always, run_walk, false, FileUse::No},
}};

}  // namespace

// Hands out a copy of the table in its written order. The eight rows with a null handler are
// included, so whoever takes the list must check the handler before calling it.
std::vector<CommandSpec> view::commands() {
    return {kViewCommands.begin(), kViewCommands.end()};
}

}  // namespace orvella::engine::cmd
