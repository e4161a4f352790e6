// The web tile layer commands: adding, changing, listing, removing and
// zooming to a map's tile layers, and switching the map to another planetary
// body with a basemap of that body.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/dates.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/tile_layers.hpp"
#include "geom/bodies.hpp"
#include "map/style/basemaps.hpp"
#include "map/tile_check.hpp"
#include "tiles/source/cog.hpp"
#include "tiles/source/pmtiles.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

constexpr std::string_view kRibbon = "Home › Add";
// Caps both the zooms the parameters give, in zoom_param, and the top zoom read from an archive,
// in take_archive_zooms, so a layer built here gets no zoom above 24 from either source.
constexpr std::uint8_t kMaxZoomLimit = 24;
// The tile size is clamped to this while it is still a double, because converting a double outside
// the range of uint32_t to that type is undefined.
constexpr double kMaxTileSizeParam = 4096.0;
// How long adding a local archive may wait for its header before the zoom is
// left to a later command.
constexpr auto kLocalHeaderWait = std::chrono::seconds(1);
// Longest body name or id a lookup compares.
constexpr std::size_t kMaxBodyText = 15;

// The Earth's default basemap: the USGS National Map imagery service.
constexpr std::string_view kUsgsBasemapService = "https://basemap.nationalmap.gov";
// A constant that needs no allocation: its text members are views of string literals.
// default_basemap copies them into the owning strings of a BodyBasemap.
struct EarthBasemap {
    std::string_view id;
    std::string_view title;
    std::string_view path;
    std::string_view attribution;
    std::uint8_t max_zoom;
    bool tms;
};
// The values stand in the order of the struct's members. The path starts with a slash and is
// joined to kUsgsBasemapService as it is, and its row {y} comes before its column {x}, so the two
// must not be swapped to match other tile addresses.
constexpr EarthBasemap kEarthBasemap{
    "usgs-imagery",
    "USGS Imagery",
    "/arcgis/rest/services/USGSImageryOnly/MapServer/tile/{z}/{y}/{x}",
    "USGS The National Map",
    16,
    false};

// Reads a zoom as a whole number from 0 to 24. The clamp comes before the cast, so the value fits
// the byte: 14.9 gives 14, -3 gives 0 and 99 gives 24. The fallback stands when the key gives no
// number, and is returned without clamping.
std::uint8_t zoom_param(const json& params, std::string_view key, std::uint8_t fallback) {
    const auto v = params::get_f64(params, key);
    if (!v) return fallback;
    return static_cast<std::uint8_t>(
        std::trunc(std::clamp(*v, 0.0, static_cast<double>(kMaxZoomLimit))));
}

// ---- map.addTiles ----------------------------------------------------------

base::Result<std::array<double, 4>> read_bounds(const json& value) {
    if (!value.is_array() || value.size() != 4)
        return base::fail("bounds must be [west, south, east, north]");
    std::array<double, 4> b{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number()) return base::fail("bounds must be [west, south, east, north]");
        b[i] = value[i].get<double>();
    }
    const bool finite = std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
    // Equal edges are refused too, so a rectangle has some width and height. Half a degree of
    // slack beyond ±180 and ±90 lets through bounds that overshoot the world slightly, such as
    // -180.2, and they are kept as given.
    if (!finite || !(b[0] < b[2]) || !(b[1] < b[3]) || b[0] < -180.5 || b[2] > 180.5 ||
        b[1] < -90.5 || b[3] > 90.5) {
        return base::fail("bounds must be a finite, ordered geographic rectangle");
    }
    return b;
}

// The fill time of a dated address: the slider's current time, after the
// time keys the parameters give have set the slider.
base::Result<double> dated_fill_time(Session& s, const json& params, std::string_view templ) {
    // Just the time keys are copied, so that time.set does not see the layer's own parameters. A
    // key counts as given when it is present, whatever its value, and leaves it to time.set to
    // accept or refuse that value.
    json time_params = json::object();
    for (const char* key : {"start", "end", "unit", "interval", "dates"}) {
        if (const auto it = params.find(key); it != params.end()) time_params[key] = *it;
    }
    // With no time key at all the slider is left untouched and its current time is used. Without a
    // slider there is no date to fill in, so the command is refused rather than a date chosen for
    // the user.
    if (time_params.empty()) {
        const auto& slider = s.map().time;
        if (!slider)
            return base::fail(
                "this address has dates: give its start (and end), or turn the time slider on "
                "first");
        return slider->current;
    }
    // The address itself can tell how fine its dates are, so its unit is used when the parameters
    // name none. A unit that is given wins.
    if (!time_params.contains("unit")) {
        if (const auto unit = data::template_time_unit(templ))
            time_params["unit"] = data::time_unit_name(*unit);
    }
    // Going through the command gives the slider the same checks and effects as a direct time.set.
    // The slider is then read afresh, since the command may have created or changed it; the time
    // is 0.0 if there is still none.
    if (auto r = s.run("time.set", time_params); !r) return base::fail(std::move(r.error()));
    const auto& slider = s.map().time;
    return slider ? slider->current : 0.0;
}

// Brings both accepted forms, JSON text and a JSON array, to one text, so that check_style_layers
// judges them alike and replaces can compare looks as plain strings. Text given as a string is
// kept as written, spacing included.
base::Result<std::string> style_layers_text(const json& value) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else if (value.is_array()) {
        text = value.dump();
    } else {
        return base::fail("styleLayers is a JSON array of MapLibre style layers");
    }
    if (auto ok = map::check_style_layers(text); !ok) return base::fail(std::move(ok.error()));
    return text;
}

// A string is split into one-letter subdomains, so "abc" gives a, b and c; longer names need the
// array form, such as ["t0", "t1"]. Array items that aren't text are skipped, and a value of
// another type gives an empty list.
std::vector<std::string> subdomains_of(const json& value) {
    std::vector<std::string> out;
    if (value.is_string()) {
        for (char c : value.get_ref<const std::string&>()) out.emplace_back(1, c);
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (item.is_string()) out.push_back(item.get<std::string>());
        }
    }
    return out;
}

// An archive says which zooms it holds: they stand where the parameters give
// none. A local archive is read now (a PMTiles header waited for briefly); one
// on the web only when its header is already known. A catalogue's archive
// keeps the catalogue's zooms and is not read here.
void take_archive_zooms(map::TileLayer& layer, const json& params) {
    const bool archive =
        layer.kind == map::TileKind::Pmtiles || layer.kind == map::TileKind::Mbtiles;
    // A layer with an id came from a catalogue, so this must run after add_tiles has set the id.
    // Otherwise the archive's zooms would overwrite the catalogue's.
    if (!archive || !layer.id.empty()) return;
    const bool min_given = params::get_f64(params, "minZoom").has_value();
    const bool max_given = params::get_f64(params, "maxZoom").has_value();
    if (min_given && max_given) return;
    // The result of the wait is ignored because archive_facts is asked straight afterwards: if it
    // has no facts, the function returns and the zooms set from the parameters or their defaults
    // stay.
    if (layer.kind == map::TileKind::Pmtiles && tiles::pmtiles::is_local(layer.url))
        (void)tiles::pmtiles::wait_for_header(layer.url, kLocalHeaderWait);
    const auto answer = tiles::archive_facts(layer);
    const auto* facts = std::get_if<tiles::ArchiveFacts>(&answer);
    if (!facts) return;
    if (!max_given) layer.max_zoom = std::min(facts->max_zoom, kMaxZoomLimit);
    if (!min_given) layer.min_zoom = facts->min_zoom;
    // A given zoom can contradict the archive's. With maxZoom 5 given and an archive that starts
    // at 8, the minimum is lowered from 8 to 5 so that the range is never upside down.
    layer.min_zoom = std::min(layer.min_zoom, layer.max_zoom);
}

// Decides whether an added layer takes the place of an old one. Address, kind and role must match,
// and then either the look or the name. Two layers of one vector address with different styles and
// different names therefore stay side by side, while a new style under the old name, or a new name
// for the same style, replaces the old layer.
bool replaces(const map::TileLayer& old, const map::TileLayer& added) {
    return old.url == added.url && old.kind == added.kind && old.overlay == added.overlay &&
           (old.style_layers == added.style_layers || old.name == added.name);
}

// Builds a layer from the parameters, has it sanitised, and then puts it into the map in place of
// the layers it supersedes. set_body calls this as well, with parameters it writes itself, so a
// change to the keys read here must be matched there.
CommandResult add_tiles(Session& s, const json& params) {
    const auto url = params::get_str(params, "url");
    if (!url || base::text::trim(*url).empty()) return base::fail("url is required");
    const std::string address(base::text::trim(*url));

    map::TileKind kind;
    if (const auto given = params::get_str(params, "kind")) {
        const auto parsed = map::tile_kind_parse(*given);
        if (!parsed) {
            return base::fail("unknown kind '" + std::string(*given) +
                              "' (raster, vector, style, pmtiles or mbtiles)");
        }
        kind = *parsed;
    } else {
        // A kind that is given overrides the guess from the address. The guess sees the trimmed
        // address with its date placeholders still unfilled.
        kind = map::tile_kind_from_address(address);
    }

    // Formatting with any time changes the text when there is a placeholder to fill, so a
    // difference marks the address as dated. The 0.0 is a probe and not the time the layer will
    // show.
    const bool dated = data::format_date_with(address, 0.0) != address;
    double fill_time = 0.0;
    if (dated) {
        if (kind != map::TileKind::Raster && kind != map::TileKind::Vector &&
            kind != map::TileKind::Cog) {
            return base::fail(
                address +
                ": dated addresses work for raster, vector and GeoTIFF tile layers, not " +
                std::string(map::tile_kind_name(kind)));
        }
        // This may run time.set and so move the map's slider, which is why the kind is checked
        // first: a kind that can't be dated is refused before the slider changes.
        auto t = dated_fill_time(s, params, address);
        if (!t) return base::fail(std::move(t.error()));
        fill_time = *t;
    }

    map::TileLayer layer;
    layer.kind = kind;
    // The url holds the address with its dates filled in, ready for fetching. For a dated layer
    // the template is kept beside it in time_url, with the time it was filled for in time_at,
    // because the placeholders can't be recovered from the filled address.
    layer.url = dated ? data::format_date_with(address, fill_time) : address;
    if (const auto v = params::get_str(params, "name")) layer.name = *v;
    if (const auto it = params.find("bounds"); it != params.end() && !it->is_null()) {
        auto b = read_bounds(*it);
        if (!b) return base::fail(std::move(b.error()));
        layer.bounds = *b;
    }
    if (dated) {
        layer.time_url = address;
        layer.time_at = fill_time;
    }
    if (const auto v = params::get_str(params, "attribution")) layer.attribution = *v;
    layer.min_zoom = zoom_param(params, "minZoom", 0);
    // The defaults are 19 for raster and 14 for the other kinds. For an archive without a
    // catalogue id they are provisional, since take_archive_zooms puts the archive's own top zoom
    // in their place once it is known.
    layer.max_zoom = zoom_param(params, "maxZoom", kind == map::TileKind::Raster ? 19 : 14);
    if (const auto v = params::get_f64(params, "tileSize")) {
        layer.tile_size =
            static_cast<std::uint32_t>(std::trunc(std::clamp(*v, 0.0, kMaxTileSizeParam)));
    }
    // Clamped while still a double: a number beyond the float range has no
    // float to convert to.
    if (const auto v = params::get_f64(params, "opacity"))
        layer.opacity = static_cast<float>(std::clamp(*v, 0.0, 1.0));
    layer.tms = params::get_bool(params, "tms").value_or(false);
    layer.overlay = params::get_bool(params, "overlay").value_or(false);
    if (const auto given = params::get_str(params, "blend")) {
        const auto blend = map::parse_blend_mode(*given);
        if (!blend) return base::fail("unknown blend mode '" + std::string(*given) + "'");
        layer.blend = *blend;
    }
    if (const auto it = params.find("layers"); it != params.end() && it->is_array()) {
        for (const auto& item : *it) {
            if (item.is_string()) layer.layers.push_back(item.get<std::string>());
        }
    }
    if (const auto it = params.find("styleLayers"); it != params.end() && !it->is_null()) {
        auto text = style_layers_text(*it);
        if (!text) return base::fail(std::move(text.error()));
        layer.style_layers = std::move(*text);
    }
    if (const auto it = params.find("subdomains"); it != params.end())
        layer.subdomains = subdomains_of(*it);
    if (const auto v = params::get_str(params, "id")) layer.id = *v;

    // Sanitising comes before the steps that read the finished layer: the archive lookup uses its
    // address, and replaces compares it with layers already stored, which went through the same
    // step when this command added them.
    if (auto ok = map::sanitize_tile_layer(layer); !ok) return base::fail(std::move(ok.error()));
    take_archive_zooms(layer, params);

    const bool replace = params::get_bool(params, "replace").value_or(false);
    const bool view = params::get_bool(params, "view").value_or(false);
    // Refused before the map is touched, so a misplaced "view" neither adds the layer nor removes
    // others.
    if (view && layer.kind != map::TileKind::Style) {
        return base::fail("view is read from a MapLibre style's root properties; this is no style");
    }

    map::Map& m = s.map_mut().first;
    // Overlays survive "replace", which clears the tile basemaps alone. The next line runs with or
    // without "replace", and can drop an overlay when the added layer is an overlay that
    // supersedes it.
    if (replace) std::erase_if(m.tiles, [](const map::TileLayer& t) { return !t.overlay; });
    std::erase_if(m.tiles, [&](const map::TileLayer& t) { return replaces(t, layer); });
    // Counted after the removals, so a full map still accepts a layer that takes the place of one
    // it holds.
    if (m.tiles.size() >= map::kMaxTileLayers) {
        return base::fail("a map holds at most " + std::to_string(map::kMaxTileLayers) +
                          " tile layers");
    }
    // Index 0 is the top. An overlay goes there; a basemap goes just above the first existing
    // basemap. In [overlay, overlay, basemap] a new basemap gets index 2, and with no basemap in
    // the list it goes to the end, beneath the overlays.
    std::size_t index = 0;
    if (!layer.overlay) {
        const auto first_basemap = std::find_if(m.tiles.begin(), m.tiles.end(),
                                                [](const map::TileLayer& t) { return !t.overlay; });
        index = static_cast<std::size_t>(first_basemap - m.tiles.begin());
    }
    // The layer is copied in, not moved, because its name, kind and address are still read below
    // for the answer and the pending zoom.
    m.tiles.insert(m.tiles.begin() + static_cast<std::ptrdiff_t>(index), layer);
    // Copied before any zoom is settled, so the pending zoom records the view as it stood when the
    // layer was added.
    const map::Camera camera = m.camera;

    json out = json::object();
    out["name"] = layer.name;
    out["kind"] = map::tile_kind_name(layer.kind);
    out["index"] = index;
    if (dated) {
        out["url"] = layer.url;
        out["dated"] = true;
    }

    // A PMTiles archive from outside a catalogue brings the map to its area without being asked; a
    // style does so just when "view" is given. A catalogue's archive leaves the camera alone.
    const bool archive_zoom = layer.kind == map::TileKind::Pmtiles && layer.id.empty();
    if (archive_zoom || view) {
        if (archive_zoom && tiles::pmtiles::is_local(layer.url)) {
            // A file on this computer answers at once; a failure shows when
            // the layer is drawn, so it is not the command's concern here.
            (void)tiles::pmtiles::wait_for_header(layer.url, kLocalHeaderWait);
        }
        // The request must be stored before settle_tile_zoom is called, since that call receives
        // nothing but a time of zero. It names the layer by its address rather than its index,
        // which later moves and removals would change.
        s.pending_tile_zoom = PendingTileZoom{layer.url, CameraEntry::of(camera)};
        s.settle_tile_zoom(std::chrono::nanoseconds(0));
    }
    return out;
}

// ---- map.setTiles ------------------------------------------------------------

// The display settings given for a GeoTIFF layer, each only when present.
struct DisplayChange {
    std::optional<std::vector<std::uint16_t>> bands;  // 0-based
    // Two levels of optional tell three cases apart: an empty outer one means the range wasn't
    // given, a full outer one around an empty inner one means null was given and the fixed range
    // is dropped, and both full means a new range.
    std::optional<std::optional<std::pair<float, float>>> range;
    std::optional<bool> dequantize;
    bool any() const { return bands || range || dequantize; }
};

// Reads the display keys without touching a layer, so bad values are refused first. Absent keys
// stay empty in the result, which lets merge_display leave those settings as they are.
base::Result<DisplayChange> read_display_change(const json& params) {
    DisplayChange change;
    if (const auto it = params.find("bands"); it != params.end()) {
        const std::string kBadBands = "bands is [red, green, blue] or [band], each from 1";
        // An empty list is accepted on purpose: it replaces the chosen bands with none, which
        // returns the layer to the file's own choice. Two bands, or more than three, are refused.
        if (!it->is_array() || (it->size() != 0 && it->size() != 1 && it->size() != 3))
            return base::fail(kBadBands);
        std::vector<std::uint16_t> bands;
        for (const auto& item : *it) {
            const auto n = params::whole_index(item);
            if (!n || *n < 1 || *n > 65535) return base::fail(kBadBands);
            // Users count bands from 1 and the layer from 0, so [4, 3, 2] is stored as 3, 2, 1.
            // The limit of 65535 above keeps the result within 16 bits.
            bands.push_back(static_cast<std::uint16_t>(*n - 1));
        }
        change.bands = std::move(bands);
    }
    if (const auto it = params.find("range"); it != params.end()) {
        if (it->is_null()) {
            change.range = std::optional<std::pair<float, float>>{};
        } else {
            const std::string kBadRange = "range is [low, high], low below high";
            if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() ||
                !(*it)[1].is_number()) {
                return base::fail(kBadRange);
            }
            const double low_given = (*it)[0].get<double>();
            const double high_given = (*it)[1].get<double>();
            // Refused before narrowing: a double beyond the float range has
            // no float to convert to.
            constexpr double kFloatMax = std::numeric_limits<float>::max();
            if (!(std::fabs(low_given) <= kFloatMax) || !(std::fabs(high_given) <= kFloatMax)) {
                return base::fail(kBadRange);
            }
            const float low = static_cast<float>(low_given);
            const float high = static_cast<float>(high_given);
            // Compared again as floats, because two different doubles can narrow to the same one:
            // 1.0 and 1.00000001 both become 1.0f, which would leave a range of no width.
            if (!(low < high)) return base::fail(kBadRange);
            change.range = std::optional<std::pair<float, float>>(std::pair{low, high});
        }
    }
    // A value that isn't text, null included, is passed over without an error and leaves the
    // setting as it was.
    if (const auto it = params.find("dequantize"); it != params.end() && it->is_string()) {
        const auto& given = it->get_ref<const std::string&>();
        if (given == "aef") {
            change.dequantize = true;
        } else if (given == "none") {
            change.dequantize = false;
        } else {
            return base::fail("unknown dequantize '" + given + "' (aef or none)");
        }
    }
    return change;
}

// Overwrites just the settings that were given. A range given as null copies an empty optional
// over the old one, which is how it gets cleared.
void merge_display(tiles::DisplayParams& into, const DisplayChange& change) {
    if (change.bands) into.bands = *change.bands;
    if (change.range) into.range = *change.range;
    if (change.dequantize) into.dequantize = *change.dequantize;
}

CommandResult set_tiles(Session& s, const json& params) {
    auto target = tiles::target_index(s, params);
    if (!target) return base::fail(std::move(target.error()));
    // The target has two layers: the outer result fails for a bad request, and the inner optional
    // is empty when no layer was named. Here that is an error, whereas remove_tiles takes it to
    // mean every layer.
    if (!*target) return base::fail("name or index is required");

    // Blend and display values are parsed before the map is opened for change, so a bad one is
    // refused with the layer unaltered.
    std::optional<map::BlendMode> blend;
    if (const auto given = params::get_str(params, "blend")) {
        blend = map::parse_blend_mode(*given);
        if (!blend) return base::fail("unknown blend mode '" + std::string(*given) + "'");
    }
    const bool display_given =
        params.contains("bands") || params.contains("range") || params.contains("dequantize");
    DisplayChange change;
    if (display_given) {
        auto read = read_display_change(params);
        if (!read) return base::fail(std::move(read.error()));
        change = std::move(*read);
    }

    map::Map& m = s.map_mut().first;
    const std::size_t index = **target;
    if (index >= m.tiles.size()) return base::fail("no tile layer at that index");
    map::TileLayer& layer = m.tiles[index];

    std::optional<std::string> new_url;
    if (display_given) {
        if (layer.kind != map::TileKind::Cog) {
            return base::fail(
                "bands, range and dequantize are for a cloud-optimised GeoTIFF's layer");
        }
        // A GeoTIFF layer carries its display settings in the fragment of its address. They are
        // taken apart, merged with the change and written back, so changing the range alone keeps
        // the bands chosen earlier.
        auto [base_address, display] = tiles::address::split_fragment(layer.url);
        merge_display(display, change);
        const auto info = tiles::cog::cached_info(layer.url);
        // The band count is checked just when the file's header is already cached. Otherwise the
        // bands are accepted unchecked, so that the command needn't wait for the file.
        if (const auto* file = std::get_if<tiles::cog::SharedFile>(&info); file && *file) {
            const std::uint64_t count = (*file)->layout.bands;
            for (std::uint16_t b : display.bands) {
                // Stored bands count from 0, so band b needs a file of at least b + 1 bands: in a
                // file of 4, b = 3 passes and b = 4 is refused as band 5. The list checked is the
                // merged one, so it includes bands kept from before.
                if (b + 1ull > count) {
                    return base::fail("the GeoTIFF has " + std::to_string(count) + " bands, not " +
                                      std::to_string(b + 1));
                }
            }
        }
        new_url = tiles::address::with_fragment(base_address, display);
    }

    if (const auto v = params::get_bool(params, "visible")) layer.visible = *v;
    if (const auto v = params::get_f64(params, "opacity"))
        layer.opacity = static_cast<float>(std::clamp(*v, 0.0, 1.0));
    if (blend) layer.blend = *blend;
    if (const auto v = params::get_str(params, "rename")) {
        const auto trimmed = base::text::trim(*v);
        // A blank name is ignored and leaves the old one; a longer one is cut to its first 120
        // characters.
        if (!trimmed.empty()) layer.name = std::string(base::text::first_chars(trimmed, 120));
    }
    if (new_url) {
        layer.url = *new_url;
        // The dated template has a fragment of its own and gets the same change. Without this, an
        // address filled from the template for another time would bring back the old display
        // settings.
        if (layer.time_url) {
            auto [template_base, template_display] =
                tiles::address::split_fragment(*layer.time_url);
            merge_display(template_display, change);
            layer.time_url = tiles::address::with_fragment(template_base, template_display);
        }
    }
    if (const auto move = params::get_str(params, "move")) {
        // The list can't be empty here, since the index was checked against its size, so the
        // subtraction doesn't wrap.
        const std::size_t last = m.tiles.size() - 1;
        std::size_t to;
        if (*move == "up") {
            to = index == 0 ? 0 : index - 1;
        } else if (*move == "down") {
            to = std::min(index + 1, last);
        } else if (*move == "top") {
            to = 0;
        } else if (*move == "bottom") {
            to = last;
        } else {
            return base::fail("unknown move '" + std::string(*move) +
                              "' (up, down, top or bottom)");
        }
        // The target is the layer's final index, counted after it has been taken out. For A, B, C,
        // moving A down gives 1: erasing leaves B, C and inserting at 1 gives B, A, C. The
        // reference "layer" names a slot and not the moved layer, so it must not be used from here
        // on.
        map::TileLayer moved = std::move(m.tiles[index]);
        m.tiles.erase(m.tiles.begin() + static_cast<std::ptrdiff_t>(index));
        m.tiles.insert(m.tiles.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    }
    return tiles::list_json(s, false);
}

// ---- map.removeTiles, map.tiles, map.zoomToTiles -------------------------------

CommandResult remove_tiles(Session& s, const json& params) {
    auto target = tiles::target_index(s, params);
    if (!target) return base::fail(std::move(target.error()));
    map::Map& m = s.map_mut().first;
    json removed = json::array();
    if (*target) {
        if (**target >= m.tiles.size()) return base::fail("no tile layer at that index");
        removed.push_back(m.tiles[**target].name);
        m.tiles.erase(m.tiles.begin() + static_cast<std::ptrdiff_t>(**target));
    } else {
        for (const auto& t : m.tiles) removed.push_back(t.name);
        m.tiles.clear();
    }
    return json{{"removed", std::move(removed)}};
}

CommandResult list_tiles(Session& s, const json&) {
    return tiles::list_json(s, false);
}

// Moves the view to one layer and reports the bounds used. For an archive the answer also carries
// the centre its metadata suggests, as information: the view has already been set from the bounds
// by then.
CommandResult zoom_to_tiles(Session& s, const json& params) {
    auto target = tiles::target_index(s, params);
    if (!target) return base::fail(std::move(target.error()));
    if (!*target) return base::fail("give the tile layer's name or index");
    auto bounds = s.zoom_to_tile_layer(**target);
    if (!bounds) return base::fail(std::move(bounds.error()));
    json out = {{"bounds", *bounds}};
    const auto& layer = s.map().tiles[**target];
    if (layer.kind == map::TileKind::Pmtiles || layer.kind == map::TileKind::Mbtiles) {
        const auto answer = tiles::archive_facts(layer);
        // An unreadable archive or one without a centre isn't an error here; the answer then has
        // the bounds alone. The zoom is likewise appended just when known, so "center" has two or
        // three numbers.
        if (const auto* facts = std::get_if<tiles::ArchiveFacts>(&answer); facts && facts->center) {
            const auto& c = *facts->center;
            json center = json::array({c.lon, c.lat});
            if (c.zoom) center.push_back(*c.zoom);
            out["center"] = std::move(center);
        }
    }
    return out;
}

// ---- planetary bodies ----------------------------------------------------------

const geom::PlanetaryBody* body_named(std::string_view text) {
    const auto wanted = base::text::trim(text);
    // Overlong text is turned away before any comparison. A body whose id or name is longer than
    // this limit could not be found by it, so the limit has to grow with such an entry.
    if (wanted.size() > kMaxBodyText) return nullptr;
    for (const auto& body : geom::planetary_bodies()) {
        if (base::text::eq_ignore_ascii_case(body.id, wanted) ||
            base::text::eq_ignore_ascii_case(body.name, wanted)) {
            return &body;
        }
    }
    return nullptr;
}

// For ids already stored, where an answer is needed in any case: an id that is empty or unknown
// counts as the Earth. User input goes through body_named instead, so that a misspelt name is
// reported.
const geom::PlanetaryBody& body_of_id(std::string_view id) {
    const auto* found = body_named(id);
    return found ? *found : geom::earth_body();
}

std::string body_ids() {
    std::string out;
    for (const auto& body : geom::planetary_bodies()) {
        if (!out.empty()) out += ", ";
        out += body.id;
    }
    return out;
}

// The basemap `map.body` adds, as the tile parameters of its layer.
struct BodyBasemap {
    std::string id;
    std::string title;
    std::string url;
    std::string attribution;
    std::uint8_t max_zoom = 0;
    bool tms = false;
};

BodyBasemap from_planet(const map::PlanetBasemap& b) {
    return BodyBasemap{b.id, b.title, b.url, b.attribution, b.max_zoom, b.tms};
}

// The Earth's basemap comes from the constant above and any other body's from the first catalogue
// entry for it, so the order of the catalogue decides the default. A body without an entry gets
// none, and set_body then still switches the body.
std::optional<BodyBasemap> default_basemap(const geom::PlanetaryBody& body) {
    if (body.id == geom::earth_body().id) {
        return BodyBasemap{std::string(kEarthBasemap.id),
                           std::string(kEarthBasemap.title),
                           std::string(kUsgsBasemapService) + std::string(kEarthBasemap.path),
                           std::string(kEarthBasemap.attribution),
                           kEarthBasemap.max_zoom,
                           kEarthBasemap.tms};
    }
    for (const auto& b : map::planet_basemap::catalogue()) {
        if (b.body == body.id) return from_planet(b);
    }
    return std::nullopt;
}

CommandResult set_body(Session& s, const json& params) {
    constexpr std::string_view kRequired = "name or basemap is required";
    if (!params.is_object()) return base::fail(std::string(kRequired));
    const auto basemap_it = params.find("basemap");
    // Just an explicit false means no basemap. Leaving the key out, or giving true or null,
    // selects the body's default.
    const bool no_basemap =
        basemap_it != params.end() && basemap_it->is_boolean() && !basemap_it->get<bool>();
    const map::PlanetBasemap* named = nullptr;
    if (basemap_it != params.end() && basemap_it->is_string()) {
        const auto& given = basemap_it->get_ref<const std::string&>();
        named = map::planet_basemap::find(given);
        if (!named)
            return base::fail("no planetary basemap '" + given + "' (map.bodies lists them)");
    }
    const geom::PlanetaryBody* body = nullptr;
    // A given name decides the body; without one it follows from the named basemap. With neither,
    // the command is refused at the check below, so "basemap": false alone isn't enough.
    if (const auto given = params::get_str(params, "name")) {
        body = body_named(*given);
        if (!body)
            return base::fail("unknown body '" + std::string(*given) + "' (" + body_ids() + ")");
    } else if (named) {
        body = body_named(named->body);
    }
    if (!body) return base::fail(std::string(kRequired));
    // Name and basemap may both be given but must agree. Asking for Mars with a basemap of the
    // Moon is refused here, before the map changes, rather than one of them being preferred.
    if (named && named->body != body->id) {
        return base::fail("'" + named->id + "' is a basemap of " +
                          std::string(body_of_id(named->body).name) + ", not " +
                          std::string(body->name));
    }
    std::optional<BodyBasemap> basemap;
    if (named) {
        basemap = from_planet(*named);
    } else if (!no_basemap) {
        basemap = default_basemap(*body);
    }

    map::Map& m = s.map_mut().first;
    m.body = std::string(body->id);
    // Overlays stay, and so do layers whose id isn't in the planetary catalogue. With a new
    // basemap coming, the planetary basemaps all go; without one, the basemaps of other bodies go
    // and those of this body remain.
    std::erase_if(m.tiles, [&](const map::TileLayer& t) {
        if (t.overlay) return false;
        const auto* planet = map::planet_basemap::find(t.id);
        if (!planet) return false;
        return basemap ? true : planet->body != body->id;
    });
    if (basemap) {
        // Adding through add_tiles gives the basemap the same checks and place in the list as one
        // the user adds. "replace" also removes the ordinary web basemaps that the erasing above
        // spared, and the id is what lets a later call recognise a planetary basemap.
        json sub = json::object();
        sub["url"] = basemap->url;
        sub["kind"] = "raster";
        sub["name"] = std::string(body->name) + " · " + basemap->title;
        sub["attribution"] = basemap->attribution;
        sub["maxZoom"] = basemap->max_zoom;
        sub["tms"] = basemap->tms;
        sub["id"] = basemap->id;
        sub["replace"] = true;
        if (auto r = add_tiles(s, sub); !r) return base::fail(std::move(r.error()));
    }
    json out = json::object();
    out["body"] = body->id;
    out["name"] = body->name;
    out["meanRadius"] = body->mean_radius();
    out["basemap"] = basemap ? json(basemap->id) : json(nullptr);
    return out;
}

CommandResult list_bodies(Session& s, const json&) {
    json out = json::object();
    // Passing the stored id through body_of_id reports the Earth's id when the map's own is empty
    // or unknown, so the answer names an entry of the list beside it.
    out["body"] = body_of_id(s.map().body).id;
    out["bodies"] = bodies::list_json();
    return out;
}

}  // namespace

namespace bodies {

// Groups the basemap catalogue under its bodies, in catalogue order, so the first basemap listed
// for a body other than the Earth is the one default_basemap picks. The Earth's USGS default is a
// separate constant and isn't added here.
nlohmann::json list_json() {
    json out = json::array();
    for (const auto& body : geom::planetary_bodies()) {
        json basemaps = json::array();
        for (const auto& b : map::planet_basemap::catalogue()) {
            if (b.body == body.id) basemaps.push_back(json{{"id", b.id}, {"name", b.title}});
        }
        json o = json::object();
        o["id"] = body.id;
        o["name"] = body.name;
        o["equatorialRadius"] = body.semi_major_axis;
        o["meanRadius"] = body.mean_radius();
        o["basemaps"] = std::move(basemaps);
        out.push_back(std::move(o));
    }
    return out;
}

}  // namespace bodies

// The catalogue entries for the handlers above. Their values are positional and must keep the
// order of CommandSpec's fields. The parameter texts are descriptions that no code here checks
// against the handlers, so a key added to or dropped from a handler has to be changed in its text
// too.
std::vector<CommandSpec> tile_commands() {
    return {
        {"map.addTiles", "Add Tile Layer", kRibbon, "",
         R"~({"url": "https://…/{z}/{x}/{y}.png" | vector tiles ".pbf" or TileJSON | MapLibre style.json | a PMTiles archive (web address or file path) | an MBTiles file path, "kind"?: "raster"|"vector"|"style"|"pmtiles"|"mbtiles" (guessed from the url), "name"?: text, "bounds"?: [west, south, east, north] (longitude/latitude coverage, when known), "attribution"?: text, "minZoom"?: number, "maxZoom"?: number, "tileSize"?: 256|512, "tms"?: bool, "subdomains"?: [text], "layers"?: [vector tile layer names, drawn in colours of their own], "styleLayers"?: [MapLibre style layers drawing vector tiles instead (their source is the tiles')], "opacity"?: 0–1, "blend"?: "normal"|"multiply"|"screen"|"overlay"|"darken"|"lighten"|"difference" (how it combines with what is beneath), "overlay"?: bool (a transparent layer kept on top; one with the same address and role is replaced when it has the same name or the same look), "replace"?: bool (removes the other tile basemaps, not overlays), "id"?: catalog id, "view"?: bool (a MapLibre style: go to the place, zoom, bearing and pitch its root properties give, once it loads), "start"?, "end"?: dates a url with date placeholders ({date:YYYY-MM-DD}, {YYYY}) spans, turning the time slider on (or, when it is on, setting its span), "unit"?, "interval"?, "dates"?: its steps (as in time.set)})~",
         checks::always, add_tiles, true, FileUse::Yes},
        {"map.removeTiles", "Remove Tile Layer", kRibbon, "",
         R"~({"name"?: text, "index"?: number, "id"?: catalog id} (removes every tile layer when none is given))~",
         checks::always, remove_tiles, true, FileUse::No},
        {"map.setTiles", "Tile Layer Properties", kRibbon, "",
         R"~({"name"?: text | "index"?: number (0 = top) | "id"?: catalog id, "visible"?: bool, "opacity"?: 0–1, "blend"?: "normal"|"multiply"|"screen"|"overlay"|"darken"|"lighten"|"difference", "move"?: "up"|"down"|"top"|"bottom", "rename"?: text, "bands"?: [red, green, blue] | [band] (a cloud-optimised GeoTIFF's bands shown, from 1; [] for its own), "range"?: [low, high] (the values shown from black to full colour; null: each band's 2nd–98th percentile), "dequantize"?: "aef" (AlphaEarth's quantised embeddings) | "none"})~",
         checks::always, set_tiles, true, FileUse::No},
        {"map.tiles", "Tile Layers", kRibbon, "", "{}", checks::always, list_tiles, false,
         FileUse::No},
        {"map.zoomToTiles", "Zoom To Tile Layer", kRibbon, "",
         R"~({"name"?: text | "index"?: number (0 = top) | "id"?: catalog id} (advertised service bounds, or the bounds in a PMTiles archive or cloud-optimised GeoTIFF header or an MBTiles file's metadata; an archive's suggested "center" [lon, lat, zoom?] comes with them))~",
         checks::always, zoom_to_tiles, false, FileUse::No},
        {"map.body", "Celestial Body", kRibbon, "",
         R"~({"name"?: "earth"|"moon"|"mars"|"mercury"|"venus"|"io"|"europa"|"ganymede"|"callisto"|"titan"|"pluto"|"charon" (map.bodies lists them; default: the basemap's body), "basemap"?: a planetary basemap's id (default: the body's first; USGS Imagery on the Earth) | false (adds none, keeping the web basemaps but other bodies')})~", checks::always,
         set_body, true, FileUse::No},
        {"map.bodies", "Celestial Bodies", kRibbon, "", "{}", checks::always, list_bodies, false,
         FileUse::No},
    };
}

}  // namespace orvella::engine::cmd
